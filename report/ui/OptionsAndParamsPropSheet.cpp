/*
 * Builds the tabbed dialog in which a session's names, exception limits, address texts and report
 * range are shown and changed. The caller adds the tabs it needs and fills the page fields, with
 * LoadFromSession for the report page, before the first show, because the widgets take their
 * contents from those fields when a page appears. The two address pages read one header held by
 * the sheet and change it through the document's address book. OK runs the session, exception and
 * report pages in that order: the exception page can stop it, and the report page then writes
 * straight into the session.
 */
#include "report/ui/OptionsAndParamsPropSheet.h"

#include "app/TsxDoc.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "report/ui/PeriodPickers.h"
#include "res/StringIds.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SessionProperties.h"
#include "util/ui/FileDialogs.h"
#include "util/ui/HelpLayer.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Null when there is no session, no session data or no channel; callers treat that as a session
// without points.
const CChannelInfo *FirstSeries(const CRecSession *session)
{
    const ConfigStat *stat = session ? session->GetSessionData() : nullptr;
    return stat && !stat->Channels.empty() ? &stat->Channels.front().Series : nullptr;
}

// The session must not be null here; LoadFromSession tests it before each call.
CTime PointTime(const CRecSession *session, int point)
{
    CTime t;
    session->FindDatapointTime(t, point);
    return t;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Session page.

CPropPageSessionParams::CPropPageSessionParams(QWidget *parent) : QWidget(parent)
{
    // 0x20000 + 318 = 131390, the same number the operator and site pages carry as HelpContext, so
    // these three pages share one help topic.
    SetHelpContext(this, 0x20000 + IDD);
    setWindowTitle(LoadResString(Str::k896_Sesion));
    m_instrument = new QLineEdit(this);
    m_location = new QLineEdit(this);
    m_session = new QLineEdit(this);
    m_instrument->setMaxLength(kMaxInstrumentName);
    m_location->setMaxLength(kMaxLocation);
    m_session->setMaxLength(kMaxSessionName);
    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("Nombre del instrumento:"), m_instrument);
    form->addRow(QStringLiteral("Ubicación:"), m_location);
    form->addRow(QStringLiteral("Nombre de la sesión:"), m_session);
    for (QLineEdit *edit : {m_instrument, m_location, m_session}) {
        edit->setMinimumWidth(260);
        // setText emits textChanged as well, so without the m_loading test filling the edits would
        // already mark the page as modified.
        connect(edit, &QLineEdit::textChanged, this, [this] {
            if (!m_loading)
                m_modified = true;
        });
    }
}

void CPropPageSessionParams::showEvent(QShowEvent *event)
{
    DoDataExchange(false);
    QWidget::showEvent(event);
}

// With save set, the edits are copied into the public strings; otherwise the strings fill the
// edits. Nothing goes to the session from here, the strings are where the result is left.
void CPropPageSessionParams::DoDataExchange(bool save)
{
    if (save) {
        // The sheet's OnOK calls this even if the tab was never opened. The edits are still empty
        // then, and reading them would wipe the names the caller put in.
        if (!m_loaded)
            return;
        m_strInstrumentName = m_instrument->text();
        m_strLocation = m_location->text();
        m_strSessionName = m_session->text();
        return;
    }
    m_loading = true;
    // Longer texts are cut to the edit's limit: a 45-character instrument name appears as its
    // first 39, and a later save stores those 39.
    m_instrument->setText(m_strInstrumentName.left(kMaxInstrumentName));
    m_location->setText(m_strLocation.left(kMaxLocation));
    m_session->setText(m_strSessionName.left(kMaxSessionName));
    m_loading = false;
    // From here on the edits hold real contents, so a save may read them.
    m_loaded = true;
}

// ---------------------------------------------------------------------------------------------
// Operator and site pages.

CPropPageAddress::CPropPageAddress(const QString &title, const std::vector<Field> &fields, QWidget *parent)
    : QWidget(parent), m_fields(fields)
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    // m_edits is built in step with m_fields: entry k of one belongs to entry k of the other,
    // which Edit and OnActivate rely on.
    for (const Field &f : m_fields) {
        if (f.id == CPropPageSite::IDC_COMMENTS) {
            m_comments = new QPlainTextEdit(this);
            m_comments->setReadOnly(true);
            m_comments->setFixedHeight(60);
            // The comments box is not a QLineEdit, so a null keeps its place in m_edits. Without
            // it the fields after it would be paired with the wrong edits.
            m_edits.push_back(nullptr);
            form->addRow(QString::fromUtf8(f.label), m_comments);
            continue;
        }
        auto *edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
        edit->setMinimumWidth(260);
        m_edits.push_back(edit);
        form->addRow(QString::fromUtf8(f.label), edit);
    }
    layout->addLayout(form);
    m_editButton = new QPushButton(QStringLiteral("Edición"), this);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_editButton);
    layout->addLayout(row);
    connect(m_editButton, &QPushButton::clicked, this, [this] { OnEdit(); });
}

// Null for an id the page does not have, and also for the comments field, whose entry in m_edits
// is null.
QLineEdit *CPropPageAddress::Edit(int id) const
{
    for (size_t k = 0; k < m_fields.size(); ++k) {
        if (m_fields[k].id == id)
            return m_edits[k];
    }
    return nullptr;
}

void CPropPageAddress::showEvent(QShowEvent *event)
{
    OnActivate();
    QWidget::showEvent(event);
}

// Copies the header texts into the widgets on each show, so a change made through one address page
// is also seen when the other one is opened.
void CPropPageAddress::OnActivate()
{
    // m_pSheet is set by AddAddressAndReportPages; a page shown without a sheet has no header to
    // read and stays blank.
    if (!m_pSheet)
        return;
    const CSessionHeader &h = m_pSheet->m_header;
    for (size_t k = 0; k < m_fields.size(); ++k) {
        // The field table holds pointers to members of CSessionHeader, so this one loop serves
        // both the operator and the site page.
        const QString &text = h.*(m_fields[k].member);
        if (m_edits[k])
            m_edits[k]->setText(text);
        else if (m_comments)
            m_comments->setPlainText(text);
    }
}

void CPropPageAddress::OnEdit()
{
    if (!m_pDoc || !m_pSheet)
        return;
    // The order matters: the address book runs first, then the sheet's header is read again, and
    // only then are the widgets refreshed, since OnActivate looks at nothing but that header.
    m_pDoc->OnEditAddressBook();
    LoadSessionProperties(m_pSheet->m_header);
    OnActivate();
}

CPropPageOperator::CPropPageOperator(QWidget *parent)
    : CPropPageAddress(LoadResString(Str::k340_Operador),
                       {{1241, "Empresa:", &CSessionHeader::CompanyName},
                        {1242, "Operador:", &CSessionHeader::OperatorName},
                        {1094, "Dirección:", &CSessionHeader::OperatorAddress1},
                        {1095, "", &CSessionHeader::OperatorAddress2},
                        {1096, "Ciudad:", &CSessionHeader::OperatorCity},
                        {1097, "Estado:", &CSessionHeader::OperatorState},
                        {1098, "C.P:", &CSessionHeader::OperatorZipCode},
                        {1099, "Teléfono:", &CSessionHeader::OperatorPhoneNumber},
                        {1100, "Fax:", &CSessionHeader::OperatorFaxNumber},
                        {1101, "E-mail:", &CSessionHeader::OperatorEMailAddress}},
                       parent)
{
    SetHelpContext(this, HelpContext);
}

// The ids 1094 to 1101 are used by the operator page too but stand for the site's texts here, so
// an id passed to Edit has a meaning only together with its page.
CPropPageSite::CPropPageSite(QWidget *parent)
    : CPropPageAddress(LoadResString(Str::k339_Sitio),
                       {{1239, "Sitio:", &CSessionHeader::SiteName},
                        {1240, "Contacto:", &CSessionHeader::ContactName},
                        {1094, "Dirección:", &CSessionHeader::SiteAddress1},
                        {1095, "", &CSessionHeader::SiteAddress2},
                        {1096, "Ciudad:", &CSessionHeader::SiteCity},
                        {1097, "Estado:", &CSessionHeader::SiteState},
                        {1098, "C.P:", &CSessionHeader::SiteZipCode},
                        {1099, "Teléfono:", &CSessionHeader::SitePhoneNumber},
                        {1100, "Fax:", &CSessionHeader::SiteFaxNumber},
                        {1101, "E-mail:", &CSessionHeader::SiteEMailAddress},
                        {IDC_COMMENTS, "Comentarios:", &CSessionHeader::Comments}},
                       parent)
{
    SetHelpContext(this, HelpContext);
}

// ---------------------------------------------------------------------------------------------
// Report page.

CPropPageReport::CPropPageReport(QWidget *parent) : QWidget(parent)
{
    SetHelpContext(this, HelpContext);
    setWindowTitle(LoadResString(Str::k377_Informe));
    m_startDate = new QDateEdit(this);
    m_startTime = new QTimeEdit(this);
    m_endDate = new QDateEdit(this);
    m_endTime = new QTimeEdit(this);
    for (QDateEdit *d : {m_startDate, m_endDate})
        d->setCalendarPopup(true);
    for (QTimeEdit *t : {m_startTime, m_endTime})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_includeSession = new QCheckBox(QStringLiteral("Incluir sesión en el informe"), this);
    m_includeTable = new QCheckBox(QStringLiteral("Incluir tabla de medida en el informe DOCX"), this);
    m_includePicture = new QCheckBox(QStringLiteral("Incluir imagen en el informe DOCX"), this);
    m_estimate = new QLabel(this);
    m_estimate->setWordWrap(true);
    m_estimate->setMinimumWidth(380);
    m_picture = new QLineEdit(this);
    auto *whole = new QPushButton(QStringLiteral("Duración total"), this);
    auto *browse = new QPushButton(QStringLiteral("Examinar"), this);

    auto *period = new QGroupBox(QStringLiteral("Periodo del informe"), this);
    auto *grid = new QGridLayout(period);
    grid->addWidget(new QLabel(QStringLiteral("Inicio:"), period), 0, 0);
    grid->addWidget(m_startDate, 0, 1);
    grid->addWidget(m_startTime, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Fin:"), period), 1, 0);
    grid->addWidget(m_endDate, 1, 1);
    grid->addWidget(m_endTime, 1, 2);
    grid->addWidget(whole, 0, 3);

    auto *pictureRow = new QHBoxLayout;
    pictureRow->addWidget(m_picture, 1);
    pictureRow->addWidget(browse);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_includeSession);
    layout->addWidget(period);
    layout->addWidget(m_estimate);
    layout->addWidget(m_includeTable);
    layout->addWidget(m_includePicture);
    layout->addLayout(pictureRow);
    layout->addStretch(1);

    // ShowPeriod sets the pickers, and their change signals would come back here. The m_showing
    // test keeps such changes from being taken for the user's, which would mark an end as moved
    // and start another recompute.
    auto startChanged = [this] {
        if (!m_showing)
            OnPeriodStartChanged(PickedTime(m_startDate, m_startTime));
    };
    auto endChanged = [this] {
        if (!m_showing)
            OnPeriodEndChanged(PickedTime(m_endDate, m_endTime));
    };
    connect(m_startDate, &QDateEdit::dateChanged, this, startChanged);
    connect(m_startTime, &QTimeEdit::timeChanged, this, startChanged);
    connect(m_endDate, &QDateEdit::dateChanged, this, endChanged);
    connect(m_endTime, &QTimeEdit::timeChanged, this, endChanged);
    connect(whole, &QPushButton::clicked, this, [this] { OnWholeDuration(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // clicked is emitted for the user's clicks but not for setChecked, so OnInitDialog can set the
    // boxes without marking the page as modified.
    for (QCheckBox *check : {m_includeSession, m_includeTable, m_includePicture})
        connect(check, &QCheckBox::clicked, this, [this] { m_modified = true; });
}

int CPropPageReport::MeasurementCount(const CChannelInfo *series, int first, int last)
{
    // The period holds both its first and its last point.
    if (!series || series->GetNumDatapoints() <= 0 || last < first)
        return 0;
    // Points 10 to 53 give 53 - 10 + 1 = 44 measures, just one page of 44 rows; with point 54 it
    // is 45 measures and PageCount gives (45 + 43) / 44 = 2.
    return last - first + 1;
}

// Fills the page's fields and leaves the widgets alone. OnInitDialog copies the fields into the
// widgets once, at the first show, so this has to run before that.
void CPropPageReport::LoadFromSession(CRecSession *session)
{
    m_pSession = session;
    const CChannelInfo *series = FirstSeries(session);
    const int last = series ? std::max(0, series->GetNumDatapoints() - 1) : 0;
    m_SessionStart = session ? PointTime(session, 0) : CTime();
    m_SessionEnd = session ? PointTime(session, last) : CTime();
    int first = session ? session->m_reportFirstPoint : 0;
    int end = session ? session->m_reportLastPoint : 0;
    // Taken before the 0 and 0 case below is widened, so confirming an untouched page leaves 0 and
    // 0 in the session instead of 0 and the last point.
    m_firstPoint = first;
    m_lastPoint = end;
    m_startMoved = m_endMoved = false;
    // A stored range of 0 and 0 is shown as the whole session: with 1000 points the estimate
    // covers points 0 to 999, which is 1000 measures and (1000 + 43) / 44 = 23 pages.
    if (first == 0 && end == 0)
        end = last;
    m_PeriodStart = session ? PointTime(session, first) : CTime();
    m_PeriodEnd = session ? PointTime(session, end) : CTime();
    m_bIncludeSession = session && session->m_checked;
    m_bIncludePicture = session && session->m_includePicture;
    m_bIncludeTable = session && session->m_includeMeasurementTable;
    m_nMeasurements = MeasurementCount(series, first, end);
    m_nPages = PageCount(m_nMeasurements);
    // The resource text is itself the printf format, so each translation must keep two int
    // conversions, measures first and pages second.
    m_strEstimate = QString::asprintf(LoadResString(Str::k376_PeriodoSeleccionadoContiene).toUtf8().constData(),
                                      m_nMeasurements, m_nPages);
    m_strPicturePath = session ? session->GetPicturePath() : QString();
}

void CPropPageReport::showEvent(QShowEvent *event)
{
    // Runs once only. Changing tabs shows the page again, and filling the widgets a second time
    // would undo what the user had ticked or typed.
    if (!m_initialised)
        OnInitDialog();
    QWidget::showEvent(event);
}

void CPropPageReport::OnInitDialog()
{
    m_initialised = true;
    // setDateRange can move a picker's date into the range and so emit dateChanged; the flag keeps
    // that from counting as a change of the period.
    m_showing = true;
    const QDateTime from = PickerDateTime(m_SessionStart), to = PickerDateTime(m_SessionEnd);
    // This limits the days only. On the first and last day a time outside the session can still be
    // picked, which the OnPeriod handlers correct.
    for (QDateEdit *d : {m_startDate, m_endDate})
        d->setDateRange(from.date(), to.date());
    m_includeSession->setChecked(m_bIncludeSession);
    m_includeTable->setChecked(m_bIncludeTable);
    m_includePicture->setChecked(m_bIncludePicture);
    m_picture->setText(m_strPicturePath);
    // ShowPeriod raises and clears the same flag itself, so it comes last, after all other widgets
    // are set.
    m_showing = false;
    ShowPeriod();
}

CTime CPropPageReport::PickedTime(QDateEdit *date, QTimeEdit *time) const
{
    // Date and time are joined as local time and converted to whole seconds since 1970, so a
    // picked time has no fraction.
    return CTime(QDateTime(date->date(), time->time()).toSecsSinceEpoch());
}

void CPropPageReport::ShowPeriod()
{
    m_showing = true;
    ShowPeriodInPickers(m_startDate, m_startTime, m_endDate, m_endTime, m_PeriodStart, m_PeriodEnd);
    m_estimate->setText(m_strEstimate);
    m_showing = false;
}

int CPropPageReport::PointShownFrom(const CChannelInfo &series, CTime start)
{
    const int n = series.GetNumDatapoints();
    if (n <= 0)
        return 0;
    // The second output of GetDatapointTime is dropped, so points are compared by the CTime alone,
    // as the pickers show them.
    auto shown = [&series](int p) {
        CTime t;
        double f = 0.0;
        series.GetDatapointTime(t, f, p);
        return t;
    };
    // Halving the range needs ascending times. Without them the points are tried one by one from
    // the front, and the last point is the answer if none is late enough.
    if (!series.IsTimeOrdered()) {
        for (int p = 0; p < n; ++p)
            if (!(shown(p) < start))
                return p;
        return n - 1;
    }
    // Points below lo are earlier than start, points from hi on are not. With points shown at 10,
    // 10, 11 and 13 and start 11, mid 2 sets hi to 2, mid 0 or 1 then moves lo up to 2, and point
    // 2 is returned.
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (shown(mid) < start)
            lo = mid + 1;
        else
            hi = mid;
    }
    // If all points are earlier than start, lo ends at n, which is no valid index, so the last
    // point is used.
    return std::min(lo, n - 1);
}

int CPropPageReport::PointShownUntil(const CChannelInfo &series, CTime end)
{
    const int n = series.GetNumDatapoints();
    if (n <= 0)
        return 0;
    auto shown = [&series](int p) {
        CTime t;
        double f = 0.0;
        series.GetDatapointTime(t, f, p);
        return t;
    };
    // Same fallback as in PointShownFrom but searched from the back, so that the last matching
    // point wins; point 0 is the answer if none matches.
    if (!series.IsTimeOrdered()) {
        for (int p = n - 1; p >= 0; --p)
            if (!(end < shown(p)))
                return p;
        return 0;
    }
    // With points shown at 10, 10, 11 and 13 and end 10, the loop stops at lo = 2 and the result
    // is point 1, the later of the two points sharing second 10.
    int lo = 0, hi = n;   // the first point shown after the end
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (end < shown(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    // An end before the first point leaves lo at 0, and the result is held at 0 instead of -1.
    return std::max(lo - 1, 0);
}

// RecomputeEstimate and OnOK both get their points from here and from EndPoint, so the count shown
// after a change belongs to the range that OK writes.
int CPropPageReport::StartPoint() const
{
    const CChannelInfo *series = FirstSeries(m_pSession);
    return m_startMoved && series ? PointShownFrom(*series, m_PeriodStart) : m_firstPoint;
}

int CPropPageReport::EndPoint() const
{
    const CChannelInfo *series = FirstSeries(m_pSession);
    return m_endMoved && series ? PointShownUntil(*series, m_PeriodEnd) : m_lastPoint;
}

void CPropPageReport::RecomputeEstimate()
{
    // Set without any test, so this may be called for changes of the period only, not while
    // loading.
    m_modified = true;
    const CChannelInfo *series = FirstSeries(m_pSession);
    m_nMeasurements = MeasurementCount(series, StartPoint(), EndPoint());
    m_nPages = PageCount(m_nMeasurements);
    m_strEstimate = QString::asprintf(LoadResString(Str::k376_PeriodoSeleccionadoContiene).toUtf8().constData(),
                                      m_nMeasurements, m_nPages);
    // Before the first show the pickers have no date range yet; the new values wait in the fields
    // until OnInitDialog shows them. Later on, this puts a corrected period back into the pickers.
    if (m_initialised)
        ShowPeriod();
}

void CPropPageReport::OnPeriodStartChanged(CTime start)
{
    const CTime endBefore = m_PeriodEnd;
    m_startMoved = true;
    m_PeriodStart = start;
    if (m_PeriodStart < m_SessionStart)
        m_PeriodStart = m_SessionStart;
    // The period must last at least one second, and the end just picked has priority. In a session
    // from 100 to 200 with the end at 150, a start of 160 pushes the end to 161; a start of 200
    // would need 201, so the period becomes 199 to 200.
    if (!(m_PeriodStart < m_PeriodEnd)) {
        m_PeriodEnd = m_PeriodStart + 1;
        if (m_SessionEnd < m_PeriodEnd) {
            m_PeriodEnd = m_SessionEnd;
            m_PeriodStart = m_SessionEnd - 1;
        }
    }
    // An end that was pushed along counts as moved; otherwise EndPoint would go on returning the
    // stored point, which no longer fits the period shown.
    if (m_PeriodEnd != endBefore)
        m_endMoved = true;
    RecomputeEstimate();
}

void CPropPageReport::OnPeriodEndChanged(CTime end)
{
    const CTime startBefore = m_PeriodStart;
    m_endMoved = true;
    m_PeriodEnd = end;
    if (m_SessionEnd < m_PeriodEnd)
        m_PeriodEnd = m_SessionEnd;
    // Mirror of the start case. In a session from 100 to 200 with the start at 150, an end of 140
    // pulls the start to 139; an end of 100 would need 99, so the period becomes 100 to 101.
    if (!(m_PeriodStart < m_PeriodEnd)) {
        m_PeriodStart = m_PeriodEnd - 1;
        if (m_PeriodStart < m_SessionStart) {
            m_PeriodStart = m_SessionStart;
            m_PeriodEnd = m_SessionStart + 1;
        }
    }
    if (m_PeriodStart != startBefore)
        m_startMoved = true;
    RecomputeEstimate();
}

void CPropPageReport::OnWholeDuration()
{
    m_PeriodStart = m_SessionStart;
    m_PeriodEnd = m_SessionEnd;
    // Without both marks StartPoint and EndPoint would still return the stored points, and the
    // button would change the pickers but not the range.
    m_startMoved = m_endMoved = true;
    RecomputeEstimate();
}

void CPropPageReport::OnBrowse()
{
    QString path;
    // When m_browse is set it replaces the file dialog; an empty string from it means cancelled.
    if (m_browse) {
        path = m_browse();
    } else {
        QFileDialog dialog(this, QString(), m_strPicturePath);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("Archivos de imagen (*.png *.jpg *.bmp)"));
        if (RunFileDialog(dialog, kHelpPictureFile) && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().front();
    }
    // No choice was made, so the earlier path and the modified flag stay as they are.
    if (path.isEmpty())
        return;
    m_strPicturePath = path;
    m_picture->setText(path);
    m_modified = true;
}

void CPropPageReport::ReadControls()
{
    // If the tab was never opened, the boxes are unticked and the path is empty. Keeping the
    // loaded fields lets OnOK write the session's own values back.
    if (!m_initialised)
        return;
    m_bIncludeSession = m_includeSession->isChecked();
    m_bIncludeTable = m_includeTable->isChecked();
    m_bIncludePicture = m_includePicture->isChecked();
    m_strPicturePath = m_picture->text();
}

void CPropPageReport::OnOK(CTsxDoc *doc)
{
    ReadControls();
    if (!m_pSession)
        return;
    m_pSession->m_includeMeasurementTable = m_bIncludeTable;
    m_pSession->m_includePicture = m_bIncludePicture;
    m_pSession->m_checked = m_bIncludeSession;
    // Called after m_checked is stored, so the document counts with the new state of this session.
    if (doc)
        doc->CountCheckedSessions();
    m_pSession->SetPicturePath(m_strPicturePath);
    // Only what the user moved changes: the pickers' whole seconds cannot say which point of a
    // second an end that was only looked at stood on.
    m_pSession->m_reportFirstPoint = StartPoint();
    // Both points are worked out from the page's own fields, so having just written the first one
    // into the session does not affect this one.
    m_pSession->m_reportLastPoint = EndPoint();
}

// ---------------------------------------------------------------------------------------------
// The sheet.

COptionsAndParamsPropSheet::COptionsAndParamsPropSheet(QWidget *parent) : QDialog(parent)
{
    // F1 opens the help of the page shown.
    InstallHelpKey(this, CPropPageOperator::HelpContext);
    setWindowTitle(LoadResString(Str::k6002_PropiedadesSesion));
    // Loaded before any page can be shown, since the address pages take their texts from m_header.
    LoadSessionProperties(m_header);
    m_tabs = new QTabWidget(this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    // OK goes to OnOK instead of accept, so a page can refuse and keep the sheet open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A refused limit may lie on a tab that is hidden at the time, so that tab is brought to the
    // front.
    connect(&m_exceptionPage, &CPropPageExceptionLevels::limitRefused, this,
            [this] { m_tabs->setCurrentWidget(&m_exceptionPage); });
}

void COptionsAndParamsPropSheet::AddSessionPage()
{
    // The pages are members and exist whether added or not; these flags tell OnOK which of them
    // take part.
    m_hasSession = true;
    // addTab makes the page a child of the tab widget, yet it stays a member of the sheet. Members
    // are destroyed before the QDialog base deletes its children, and a destroyed page leaves its
    // parent, so it is not deleted twice.
    m_tabs->addTab(&m_sessionPage, m_sessionPage.windowTitle());
}

void COptionsAndParamsPropSheet::AddExceptionLevelsPage(const QStringList &units)
{
    m_hasException = true;
    m_exceptionPage.m_units = units;
    m_tabs->addTab(&m_exceptionPage, m_exceptionPage.windowTitle());
}

void COptionsAndParamsPropSheet::AddAddressAndReportPages(CTsxDoc *doc)
{
    m_pDoc = doc;
    // Both pointers are set before the tab is added, because OnActivate and OnEdit do nothing
    // without them. The casts give the braced list one common element type.
    for (CPropPageAddress *page : {static_cast<CPropPageAddress *>(&m_operatorPage), static_cast<CPropPageAddress *>(&m_sitePage)}) {
        page->m_pDoc = doc;
        page->m_pSheet = this;
        m_tabs->addTab(page, page->windowTitle());
    }
    m_hasReport = true;
    m_tabs->addTab(&m_reportPage, m_reportPage.windowTitle());
}

// Counts the tabs of the sheet; CPropPageReport::PageCount is the one that counts pages of the
// report.
int COptionsAndParamsPropSheet::PageCount() const { return m_tabs->count(); }

int COptionsAndParamsPropSheet::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void COptionsAndParamsPropSheet::OnOK()
{
    // This changes only strings of the session page, so it does no harm if the exception page then
    // refuses and the sheet stays open.
    if (m_hasSession)
        m_sessionPage.DoDataExchange(true);
    // A refused limit keeps the sheet open on its page; nothing is taken over yet.
    if (m_hasException && !m_exceptionPage.OnOK())
        return;
    // Comes after the last step that can refuse, because it writes into the session at once and
    // cannot be taken back by Cancel.
    if (m_hasReport)
        m_reportPage.OnOK(m_pDoc);
    accept();
}
