/*
 * Lets the user pick the part of a session to export and, depending on the mode, a template and
 * the Word options. The constructor takes over the session's stored point range, builds the
 * controls and hands over to OnInitDialog, which hides what the mode does not use. m_start and
 * m_end hold the working period: a picker edit goes through ReadControls, a Keep function that
 * corrects it and ShowDuration, which estimates the points and writes the controls back. While
 * that writing goes on, m_updating holds off the change signals. OnOK makes its checks first and
 * then stores the choice in the session.
 */
#include "report/ui/SelectDataToSave.h"

#include "app/TsxDoc.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "report/DefaultWordTemplate.h"
#include "report/ui/PeriodPickers.h"
#include "report/ui/ReportTemplates.h"
#include "util/AppProfile.h"
#include "util/DateTimeText.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SiblingPrograms.h"
#include "util/ui/FileDialogs.h"
#include "util/ui/HelpLayer.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Reads the date and time as local time. The time is rebuilt from hour, minute and second, so
// milliseconds a picker may carry are dropped.
CTime FromLocal(const QDate &date, const QTime &time)
{
    return CTime(std::int64_t(QDateTime(date, QTime(time.hour(), time.minute(), time.second())).toSecsSinceEpoch()));
}

// The time of a point, one second on when it has a fraction: the period then still holds it.
CTime PointTimeRoundedUp(const CChannelInfo &series, int point)
{
    CTime t;
    double fraction = 0.0;
    series.GetDatapointTime(t, fraction, point);
    // A fraction up to 1e-11 counts as zero. A point at 10:00:05 with fraction 0.5 gives 10:00:06;
    // with fraction 0 it stays 10:00:05.
    return fraction > 1e-11 ? t + std::int64_t(1) : t;
}

// Gives a widget the object name "ctl" plus its id, so id 12 becomes "ctl12", and returns the same
// pointer so that creating, naming and storing fit in one expression.
template <typename T>
T *Named(T *w, int id)
{
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    return w;
}

} // namespace

// The suite mode has no case of its own and takes the default number.
int CSelectDataToSave::HelpContext(int mode)
{
    switch (mode) {
    case kModeWord: return 131425;
    case kModeSpreadsheet: return 131423;
    default: return 131422;
    }
}

// The job, its session and the document are kept as plain pointers and used until the dialog
// closes, so they must live at least that long. Both job and document may be null.
CSelectDataToSave::CSelectDataToSave(int mode, CTime firstTime, CTime lastTime, ExportJobType *job, QWidget *parent,
                                     CTsxDoc *document)
    : QDialog(parent), m_mode(mode), m_job(job), m_document(document), m_firstTime(firstTime), m_lastTime(lastTime)
{
    if (m_job) {
        m_job->runPhase1 = 1;
        m_job->runPhase2 = 1;
    }
    // The whole record is the starting period. It stays in force without a session, without
    // decoded channels, or when the stored last point lies below the first.
    m_start = firstTime;
    m_end = lastTime;
    CRecSession *session = m_job ? m_job->session : nullptr;
    if (session && session->GetSessionData() && !session->GetSessionData()->Channels.empty()) {
        const CChannelInfo &series = session->GetSessionData()->Channels.front().Series;
        if (session->m_reportLastPoint >= session->m_reportFirstPoint) {
            double fraction = 0.0;
            // The fraction of the first point is dropped and the last point is rounded up, so the
            // period in whole seconds still encloses both. Points at 10:00:00.4 and 10:00:09.6
            // give 10:00:00 to 10:00:10.
            series.GetDatapointTime(m_start, fraction, session->m_reportFirstPoint);
            m_end = PointTimeRoundedUp(series, session->m_reportLastPoint);
        }
    }
    if (session) {
        m_includePicture = session->m_includePicture ? 1 : 0;
        m_includeTable = session->m_includeMeasurementTable ? 1 : 0;
        m_picturePath = session->GetPicturePath();
    }

    setWindowTitle(QStringLiteral("Selección de los datos para exportar"));
    setObjectName(QStringLiteral("dlg%1").arg(int(IDD)));
    auto *layout = new QVBoxLayout(this);

    auto *period = new QGroupBox(QStringLiteral("Período exportado"), this);
    auto *grid = new QGridLayout(period);
    m_startDate = Named(new QDateEdit(period), IDC_START_DATE);
    m_startTime = Named(new QTimeEdit(period), IDC_START_TIME);
    m_endDate = Named(new QDateEdit(period), IDC_END_DATE);
    m_endTime = Named(new QTimeEdit(period), IDC_END_TIME);
    for (QDateEdit *d : {m_startDate, m_endDate}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    }
    for (QTimeEdit *t : {m_startTime, m_endTime})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    grid->addWidget(new QLabel(QStringLiteral("Inicio:"), period), 0, 0);
    grid->addWidget(m_startDate, 0, 1);
    grid->addWidget(m_startTime, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Fin:"), period), 1, 0);
    grid->addWidget(m_endDate, 1, 1);
    grid->addWidget(m_endTime, 1, 2);
    m_wholeButton = Named(new QPushButton(QStringLiteral("Duración total"), period), IDC_WHOLE_DURATION);
    grid->addWidget(m_wholeButton, 0, 3, 2, 1);
    m_totalLabel = Named(new QLabel(period), IDC_TOTAL_TEXT);
    m_exportLabel = Named(new QLabel(period), IDC_EXPORT_TEXT);
    m_limitLabel = Named(new QLabel(period), IDC_LIMIT_TEXT);
    m_limitLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    grid->addWidget(m_totalLabel, 2, 0, 1, 4);
    grid->addWidget(m_exportLabel, 3, 0, 1, 4);
    grid->addWidget(m_limitLabel, 4, 0, 1, 4);
    layout->addWidget(period);

    auto *sessionButtons = new QHBoxLayout;
    m_addressButton = Named(new QPushButton(QStringLiteral("Abrir la libreta de direcciones"), this), IDC_ADDRESS_BOOK);
    m_exceptionButton =
        Named(new QPushButton(QStringLiteral("Establecer nivel de excepción"), this), IDC_EXCEPTION_LEVELS);
    sessionButtons->addWidget(m_addressButton);
    sessionButtons->addWidget(m_exceptionButton);
    sessionButtons->addStretch(1);
    layout->addLayout(sessionButtons);

    m_templateGroup = Named(new QGroupBox(QStringLiteral("Plantilla"), this), IDC_TEMPLATE_GROUP);
    auto *templateLayout = new QVBoxLayout(m_templateGroup);
    m_list = Named(new QListWidget(m_templateGroup), IDC_TEMPLATE_LIST);
    m_list->setMinimumHeight(90);
    templateLayout->addWidget(m_list);
    layout->addWidget(m_templateGroup);

    m_wordGroup = Named(new QGroupBox(QStringLiteral("Opciones del informe Word (*.docx)"), this), IDC_WORD_GROUP);
    auto *word = new QGridLayout(m_wordGroup);
    m_includeTableBox =
        Named(new QCheckBox(QStringLiteral("Incluir tabla de medida en el informe DOCX"), m_wordGroup), IDC_INCLUDE_TABLE);
    m_includePictureBox =
        Named(new QCheckBox(QStringLiteral("Incluir imagen en el informe DOCX"), m_wordGroup), IDC_INCLUDE_PICTURE);
    m_pictureLabel = Named(new QLabel(QStringLiteral("Ruta de acceso de la imagen:"), m_wordGroup), IDC_PICTURE_LABEL);
    m_picturePathEdit = Named(new QLineEdit(m_wordGroup), IDC_PICTURE_PATH);
    m_picturePathEdit->setMinimumWidth(260);
    m_browseButton = Named(new QPushButton(QStringLiteral("Examinar"), m_wordGroup), IDC_BROWSE_PICTURE);
    word->addWidget(m_includeTableBox, 0, 0, 1, 3);
    word->addWidget(m_includePictureBox, 1, 0, 1, 3);
    word->addWidget(m_pictureLabel, 2, 0);
    word->addWidget(m_picturePathEdit, 2, 1);
    word->addWidget(m_browseButton, 2, 2);
    layout->addWidget(m_wordGroup);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = Named(new QPushButton(QStringLiteral("Aceptar"), this), IDOK);
    m_cancel = Named(new QPushButton(QStringLiteral("Cancelar"), this), IDCANCEL);
    m_ok->setDefault(true);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    // The dialog closes with IDOK only when OnOK accepts the input; on false it stays open with
    // what was entered.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (OnOK())
            done(IDOK);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
    connect(m_wholeButton, &QPushButton::clicked, this, &CSelectDataToSave::OnWholeDuration);
    connect(m_addressButton, &QPushButton::clicked, this, &CSelectDataToSave::OnEditSession);
    connect(m_exceptionButton, &QPushButton::clicked, this, &CSelectDataToSave::OnSessionParameters);
    connect(m_browseButton, &QPushButton::clicked, this, &CSelectDataToSave::OnBrowsePicture);
    connect(m_startDate, &QDateEdit::dateChanged, this, [this] { OnPickerChanged(IDC_START_DATE); });
    connect(m_startTime, &QTimeEdit::timeChanged, this, [this] { OnPickerChanged(IDC_START_TIME); });
    connect(m_endDate, &QDateEdit::dateChanged, this, [this] { OnPickerChanged(IDC_END_DATE); });
    connect(m_endTime, &QTimeEdit::timeChanged, this, [this] { OnPickerChanged(IDC_END_TIME); });

    // Has to come last: it works on the controls built above, and setting the date ranges can
    // raise the change signals just connected.
    OnInitDialog();
}

CSelectDataToSave::~CSelectDataToSave() = default;

// Escape or the window's close button ends exec() with a value other than IDOK, and that counts as
// a cancel too.
int CSelectDataToSave::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }

// F1 arrives here when the focused control leaves the key unhandled. Returning true ends its
// handling, so it is not passed on to the parent window.
bool CSelectDataToSave::event(QEvent *e)
{
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_F1) {
        OpenHelpContext(HelpContext(m_mode));
        return true;
    }
    return QDialog::event(e);
}

// Sets up the dialog for its mode. The order matters: m_template is set before FillTemplateList,
// which marks and selects that name, and m_initialised is set before the first ShowDuration but
// after the date ranges.
void CSelectDataToSave::OnInitDialog()
{
    // Exception levels are offered for a high-volume job only; without a job the button goes too.
    if (!m_job || !m_job->highVolume) {
        m_exceptionButton->setEnabled(false);
        m_exceptionButton->hide();
    }
    m_templateFolder = ReportTemplateFolder();
    const auto hideWord = [this] {
        for (QWidget *w : {static_cast<QWidget *>(m_includeTableBox), static_cast<QWidget *>(m_includePictureBox),
                           static_cast<QWidget *>(m_browseButton), static_cast<QWidget *>(m_picturePathEdit),
                           static_cast<QWidget *>(m_wordGroup), static_cast<QWidget *>(m_pictureLabel)})
            w->hide();
    };
    // The spreadsheet export uses no template, so the list stays unfilled and OnOK skips its
    // template check in this mode.
    if (m_mode == kModeSpreadsheet) {
        m_templateGroup->hide();
        m_list->hide();
        hideWord();
    } else if (m_mode == kModeSuite) {
        // The default as the template sheet may just have stored it; the document's copy
        // when the profile has none.
        {
            // The inner block ends the shared scope right after this read, before the list is
            // filled.
            SharedProfileScope shared;
            m_template = TemplateFileNamePart(
                TsrProfile().GetProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultTemplate")));
        }
        if (m_template.isEmpty() && m_document)
            m_template = TemplateFileNamePart(m_document->DefaultTemplate());
        FillTemplateList(m_templateFolder);
        hideWord();
    } else {
        // A folder without any Word template gets the program's own, so a first report works.
        InstallDefaultWordTemplate(m_templateFolder);
        // Asked after the installation, so that a template just placed in the folder can be found
        // as the default.
        m_template = DefaultWordTemplateName(m_templateFolder);
        FillTemplateList(m_templateFolder);
    }
    const QDate first = PickerDateTime(m_firstTime).date();
    const QDate last = PickerDateTime(m_lastTime).date();
    // Narrowing the range can move the date a picker holds and so raise dateChanged; the flag
    // keeps that from being taken for an edit by the user.
    m_updating = true;
    // Limits the dates alone; the time of day within the first and last date is checked later by
    // the Keep functions. The std::max keeps the range valid if the last date lies before the
    // first.
    for (QDateEdit *d : {m_startDate, m_endDate})
        d->setDateRange(first, std::max(first, last));
    m_updating = false;
    m_initialised = true;
    ShowDuration();
}

// Row i of the list stands for m_templateNames[i], and OnOK relies on this to find the file name.
// The list must therefore not be sorted or filtered on its own.
void CSelectDataToSave::FillTemplateList(const QString &folder)
{
    m_list->clear();
    m_templateNames = m_mode == kModeWord ? ListWordTemplates(folder) : ListSuiteTemplates(folder);
    int selected = -1;
    for (int i = 0; i < m_templateNames.size(); ++i) {
        QString text = m_templateNames[i];
        if (text == m_template) {
            // The mark goes into the displayed text alone; m_templateNames keeps the plain name
            // that is later used as the choice.
            text += QStringLiteral(" (*)");
            selected = i;
        }
        m_list->addItem(text);
    }
    // When the default is not in the folder the first template is selected. With an empty folder
    // the row stays -1, which clears the selection and makes OnOK report the missing template.
    if (selected < 0 && !m_templateNames.isEmpty())
        selected = 0;
    m_list->setCurrentRow(selected);
}

// Gives 0 when there is no job, session, decoded data or channel, so a caller need not check these
// first.
int CSelectDataToSave::FirstChannelPoints() const
{
    const CRecSession *session = m_job ? m_job->session : nullptr;
    if (!session || !session->GetSessionData() || session->GetSessionData()->Channels.empty())
        return 0;
    return session->GetSessionData()->Channels.front().Series.GetNumDatapoints();
}

// Estimates the points in the period, sets m_overLimit when they exceed the limit, and works out
// the hours the limit allows. No data is read for this; it rests on even spacing of the points.
void CSelectDataToSave::EstimateSize(std::int64_t limit)
{
    // Seconds per point: the storage period, else the session's mean spacing.
    double period = m_job ? m_job->storagePeriod : 0.0;
    if (period <= 0.0) {
        const std::int64_t points = m_job ? m_job->pointTotalB : 0;
        const double whole = double((m_lastTime - m_firstTime).GetTotalSeconds());
        // N points have N - 1 gaps between them: 101 points over 1000 seconds give 10 seconds per
        // point. With fewer than two points there is no gap to measure, so one second is assumed.
        period = points > 1 ? whole / double(points - 1) : 1.0;
    }
    // Catches a record whose first and last time are equal, which would otherwise cause a division
    // by zero below.
    if (period <= 0.0)
        period = 1.0;
    const double span = double(std::max<std::int64_t>(GetSpan(), 0));
    // Both ends of the period count, hence the one added: 3600 seconds at 60 seconds per point
    // make 61 points.
    const double points = std::floor(span / period) + 1.0;
    m_overLimit = points > double(limit) ? 1 : 0;
    // Rounded up to full hours for display, so it can go past the limit. With a limit of 1000 and
    // 10 seconds per point, 9990 seconds are 2.775 hours and show as 3. OnOK therefore applies the
    // exact number of seconds as well.
    const double hours = std::ceil(double(limit - 1) * period / 3600.0);
    // The clamp keeps the value within 32 bits, since converting a double outside the range of
    // unsigned is undefined.
    m_hoursLimit = unsigned(std::clamp(hours, 0.0, 4294967295.0));
}

// The common last step of a period change. The estimate comes before the texts because the limit
// text contains m_hoursLimit, and WriteControls comes last because it shows the finished texts.
void CSelectDataToSave::ShowDuration()
{
    if (m_job) {
        m_job->runPhase2 = 1;
        ExportJobType::SetReportRange(m_job->session, m_job);
    }
    // OnOK picks the limit by the same rule when it shortens the period; the two must stay alike,
    // or the warning and the cut would disagree.
    const std::int64_t limit = m_job && m_job->highVolume ? kHighVolumePointLimit : kPointLimit;
    EstimateSize(limit);
    m_limitLabel->setEnabled(m_overLimit);
    m_limitLabel->setVisible(m_overLimit);
    // The resource text holds a printf-style %u, which is filled in here by plain text
    // replacement.
    m_limitText = LoadResString(Str::k6018_DuracionMaximaPosible).replace(QLatin1String("%u"), QString::number(m_hoursLimit));
    const QString duration = m_job && m_job->session ? m_job->session->GetDurationText() : QString();
    m_totalText = FormatResString(Str::k6019_LongitudTotalRegistro, {duration});
    QString span;
    const std::int64_t seconds = GetSpan();
    FormatTimeSpanHms(span, &seconds);
    m_exportText = FormatResString(Str::k6020_DuracionRegistroExportara, {span});
    WriteControls();
}

void CSelectDataToSave::WriteControls()
{
    // The setters below raise change signals. Without the flag, the first changed picker would
    // call ReadControls while the others still show old values, and these would overwrite the
    // members not yet written.
    m_updating = true;
    ShowPeriodInPickers(m_startDate, m_startTime, m_endDate, m_endTime, m_start, m_end);
    m_limitLabel->setText(m_limitText);
    m_totalLabel->setText(m_totalText);
    m_exportLabel->setText(m_exportText);
    m_includeTableBox->setChecked(m_includeTable != 0);
    m_includePictureBox->setChecked(m_includePicture != 0);
    m_picturePathEdit->setText(m_picturePath);
    m_updating = false;
}

// Copies the controls into the members as they stand, with no correction of the period;
// OnPickerChanged follows it with a Keep function for that.
void CSelectDataToSave::ReadControls()
{
    m_start = FromLocal(m_startDate->date(), m_startTime->time());
    m_end = FromLocal(m_endDate->date(), m_endTime->time());
    m_includeTable = m_includeTableBox->isChecked() ? 1 : 0;
    m_includePicture = m_includePictureBox->isChecked() ? 1 : 0;
    m_picturePath = m_picturePathEdit->text();
}

void CSelectDataToSave::OnPickerChanged(int id)
{
    if (m_updating || !m_initialised)
        return;
    ReadControls();
    // The side the user edited keeps its value where possible and the other side gives way.
    if (id == IDC_START_DATE || id == IDC_START_TIME)
        KeepEndAfterStart();
    else
        KeepStartBeforeEnd();
    ShowDuration();
}

// A start set from code gets the same correction and refresh as one entered in the pickers.
void CSelectDataToSave::SetStart(CTime t)
{
    m_start = t;
    KeepEndAfterStart();
    ShowDuration();
}

void CSelectDataToSave::SetEnd(CTime t)
{
    m_end = t;
    KeepStartBeforeEnd();
    ShowDuration();
}

// Holds the start within the record and the period at one second or more. In a record from
// 10:00:00 to 12:00:00, a start of 11:00:00 with the end at 10:30:00 moves the end to 11:00:01. A
// start of 12:00:00 leaves no room behind it, so the period becomes 11:59:59 to 12:00:00.
void CSelectDataToSave::KeepEndAfterStart()
{
    if (m_start < m_firstTime)
        m_start = m_firstTime;
    if (!(m_start < m_end)) {
        m_end = m_start + std::int64_t(1);
        if (m_end > m_lastTime) {
            m_end = m_lastTime;
            m_start = m_lastTime - std::int64_t(1);
        }
    }
}

// The mirror image for an edited end. In a record that begins at 10:00:00, an end of 10:00:00
// would push the start to 09:59:59, so the period becomes 10:00:00 to 10:00:01.
void CSelectDataToSave::KeepStartBeforeEnd()
{
    if (m_end > m_lastTime)
        m_end = m_lastTime;
    if (!(m_start < m_end)) {
        m_start = m_end - std::int64_t(1);
        if (m_start < m_firstTime) {
            m_start = m_firstTime;
            m_end = m_firstTime + std::int64_t(1);
        }
    }
}

void CSelectDataToSave::OnWholeDuration()
{
    m_start = m_firstTime;
    m_end = m_lastTime;
    ShowDuration();
}

bool CSelectDataToSave::OnOK()
{
    ReadControls();
    // A picture was asked for without a path. Yes goes on without the picture; another answer
    // returns to the dialog.
    if (m_includePicture && m_picturePath.isEmpty()) {
        if (AppMessageBoxId(Str::k406_NoHaSeleccionado, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return false;
        m_includePicture = 0;
    }
    // Every check that can keep the dialog open comes before anything goes into the session.
    QString chosen = m_template;
    if (m_mode == kModeWord || m_mode == kModeSuite) {
        const int row = m_list->currentRow();
        // The current row is -1 when nothing is selected, as with an empty list.
        if (row < 0 || row >= m_templateNames.size()) {
            // The dialog stays open, and says why.
            if (m_templateNames.isEmpty() && m_mode == kModeSuite)
                AppMessageBox(NoSuiteTemplateText(m_templateFolder), MB_OK | MB_ICONEXCLAMATION);
            else if (m_templateNames.isEmpty())
                AppMessageBox(FormatResString(Str::k864_NoEncuentraArchivo,
                                              {QDir::toNativeSeparators(m_templateFolder + u'/' +
                                                                        QString::fromUtf8(kDefaultWordTemplateName))}),
                              MB_OK | MB_ICONEXCLAMATION);
            else
                AppMessageBoxId(Str::k3535_ElijaModeloLista, MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        chosen = m_templateNames[row];
    }
    // Brings m_overLimit and m_hoursLimit up to date for the period just read, before the test
    // below uses them.
    ShowDuration();
    CTime end = m_end;
    if (m_overLimit) {
        const int answer = ShowMessageBox(LoadResString(Str::k6021_ArchivoExportadoSera), GetAppCaption(),
                                          MB_OKCANCEL | MB_ICONWARNING);
        if (answer != IDOK) {
            m_accepted = 0;
            return false;
        }
        // The shortened period ends within the point limit, whatever the rounding of the hours.
        const std::int64_t limit = m_job && m_job->highVolume ? kHighVolumePointLimit : kPointLimit;
        double period = m_job ? m_job->storagePeriod : 0.0;
        if (period <= 0.0)
            period = 1.0;
        // Widened to 64 bits before multiplying, because a large hour count times 3600 does not
        // fit in 32.
        const std::int64_t byHours = std::int64_t(m_hoursLimit) * 3600;
        const std::int64_t byPoints = std::int64_t(std::floor(double(limit - 1) * period));
        // The smaller bound wins. With a limit of 1000 and 10 seconds per point, 3 hours are 10800
        // seconds but the points allow 9990, so the end falls 9990 seconds after the start, which
        // is exactly 1000 points. The period is kept at one second or more.
        end = m_start + std::max<std::int64_t>(1, std::min(byHours, byPoints));
    }
    m_accepted = 1;
    m_template = chosen;
    m_end = end;
    CRecSession *session = m_job ? m_job->session : nullptr;
    // The period is stored as point indices of the first channel, taken from m_end after any
    // shortening. Without decoded channels the session keeps its previous range, while the options
    // below are still stored.
    if (session && session->GetSessionData() && !session->GetSessionData()->Channels.empty()) {
        const CChannelInfo &series = session->GetSessionData()->Channels.front().Series;
        session->m_reportFirstPoint = series.GetNearestDatapoint(m_start, false);
        session->m_reportLastPoint = series.GetNearestDatapoint(m_end, true);
    }
    if (session) {
        session->m_includePicture = m_includePicture != 0;
        session->m_checked = true;
        session->m_includeMeasurementTable = m_includeTable != 0;
        session->SetPicturePath(m_picturePath);
        session->m_exportOptionsSet = true;
    }
    // Runs SetReportRange again now that the session holds the new points, and shows the period as
    // accepted.
    ShowDuration();
    return true;
}

void CSelectDataToSave::OnEditSession()
{
    if (m_document)
        m_document->OnEditAddressBook();
}

void CSelectDataToSave::OnSessionParameters()
{
    // Does nothing when no editor function has been set or there is no job.
    if (m_editExceptionLimits && m_job)
        m_editExceptionLimits(m_job->session);
}

// An empty result means that the dialog was cancelled or returned no file; OnBrowsePicture then
// keeps the old path.
QString CSelectDataToSave::RunPictureDialog(const QString &filter)
{
    QFileDialog dialog(this, QString(), m_picturePath);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(DialogNameFilters(filter));
    if (!RunFileDialog(dialog, kHelpPictureFile) || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().front();
}

void CSelectDataToSave::OnBrowsePicture()
{
    // Saves what is in the controls first, since WriteControls below rewrites them from the
    // members and would otherwise undo boxes ticked since the last read.
    ReadControls();
    const QString path = RunPictureDialog(LoadResString(Str::k378_ArchivosImagenPng));
    if (!path.isEmpty()) {
        m_picturePath = path;
        WriteControls();
    }
}
