/*
 * Fills a Word template once per chosen session, behind a modal progress dialog. DoModal() starts
 * a worker thread whose RunJob() collects a session's texts, tables and pictures under the keys of
 * the template, lets m_docx write the document beside its target and keeps it pending. When the
 * worker is done, Finish() puts the pending documents in place on the dialog's thread, or drops
 * them all after a cancel. The two threads meet in m_cancelled, which the dialog sets and the job
 * watches, and m_percent, which the job sets and the dialog polls; the result lists are read only
 * after the join.
 */
#include "report/ui/SaveDocx.h"

#include "data/ChannelDefTable.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RangeOptionTable.h"
#include "data/RecSession.h"
#include "report/Zip.h"
#include "res/StringIds.h"
#include "util/DateTimeText.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cfloat>

namespace {

constexpr int kModelVoltAmp = 5450;

// Null when the session has no data or no channels. The pointer leads into the session's own
// channel list, so it must not be kept beyond a change of that list.
const CChannelInfo *FirstSeries(const CRecSession *session)
{
    const ConfigStat *stat = session->GetSessionData();
    return stat && !stat->Channels.empty() ? &stat->Channels.front().Series : nullptr;
}

void PointDateTime(const CRecSession *session, int point, QString &date, QString &time, bool withFraction)
{
    CTime t;
    double fraction = 0.0;
    session->FindDatapointTimeAndFraction(t, fraction, point);
    date = FormatDateText(t.GetTime());
    // Milliseconds appear only when the caller asks for them and the point does not fall on a
    // whole second; otherwise the plain time is used.
    const bool fractional = withFraction && fraction > 0.0;
    time = fractional ? FormatTimeWithMilliseconds(t.GetTime(), fraction) : FormatTimeText(t.GetTime(), 0.0, 0);
}

// The label of configuration row r.
QString ChannelLabel(CInstConfig *config, int r)
{
    if (!config)
        return {};
    // Row 2 of this model takes its label from the derived-quantity table. If the table has no
    // entry or no label for it, the general channel label below is used.
    if (config->InstrumentModel == kModelVoltAmp && r == 2) {
        DerivedQuantityType row{};
        if (FindDerivedQuantity(0, kModelVoltAmp, row) >= 0 && row.label)
            return QString::fromUtf16(row.label);
    }
    return GetChannelDefLabel(config->GetChannelDefIndex(r));
}

// The channel records that the report shows, with the configuration row each came from: a
// record of a switched-off row is left out.
struct ReportedChannel
{
    // Index into the session data's Channels, for reading values.
    int record;
    // Row in the configuration, for labels, precision and the number in the template key. The two
    // differ as soon as the data does not hold a record for every row.
    int row;
};

// With records for rows 0, 1 and 2 and row 1 switched off, the result is {0, 0} and {2, 2}. A
// record is kept when there is no configuration or its row lies outside the table, as nothing then
// says it is off. Without session data the result is empty.
std::vector<ReportedChannel> ReportedChannels(CRecSession *session)
{
    std::vector<ReportedChannel> out;
    const ConfigStat *stat = session->GetSessionData();
    CInstConfig *config = session->GetConfig();
    if (!stat)
        return out;
    for (int i = 0; i < int(stat->Channels.size()); ++i) {
        const int r = stat->Channels[size_t(i)].Series.GetChannelNumber();
        if (config && r >= 0 && r < int(config->FunctionTable.Channels.size())
            && !config->FunctionTable.Channels[size_t(r)].Enabled)
            continue;
        out.push_back({i, r});
    }
    return out;
}

QString ValueCell(double value, int decimals, const QString &unit)
{
    // A negative precision would not be a number of decimals, so it counts as 0: the value 7 with
    // -1 decimals and the unit "V" gives "7 V".
    return FormatLocaleText("%.*f ", std::max(0, decimals), value) + unit;
}

// Why the temporary folder failed, in the user's words where there are any.
QString TemporaryCause(int error)
{
    // Causes that the user can act on share a text: a full disk, a used-up quota and a file grown
    // too big all read as lack of space. Other errors show their number with the system's own
    // description.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return LoadResString(Str::k3586_NoQuedaEspacio);
    case EACCES:
    case EPERM:
        return LoadResString(Str::k3587_NoHayPermiso);
    case EROFS:
        return LoadResString(Str::k3588_DiscoSoloLectura);
    default:
        return FormatResString(Str::k3589_SistemaDaError, {QString::number(error), qt_error_string(error)});
    }
}

// Why a document could not be made, for the user: the template and its part when the
// template is at fault, the document when it could not be written; empty for other failures.
QString FailureCause(const DOCX &docx, const QString &templatePath, const QString &document)
{
    const QString name = QFileInfo(templatePath).fileName();
    switch (docx.LastFailure()) {
    case DOCX::Failure::NotAPackage:
        return FormatResString(Str::k3580_PlantillaNoPuede, {name});
    case DOCX::Failure::UnreadablePart:
        return FormatResString(Str::k3581_PlantillaNoPuede, {name, docx.FailedPart()});
    case DOCX::Failure::MissingPart:
        return FormatResString(Str::k3582_PlantillaNoPuede, {name, docx.FailedPart()});
    case DOCX::Failure::BrokenPart:
        return FormatResString(Str::k3583_PlantillaNoPuede, {name, docx.FailedPart()});
    case DOCX::Failure::OutputNotWritten:
        return FormatResString(Str::k3584_NoHaPodido, {document});
    case DOCX::Failure::TemporaryFolder:
        return FormatResString(Str::k3585_CarpetaTemporalNo,
                               {QDir::toNativeSeparators(QDir::tempPath()), TemporaryCause(docx.TemporaryErrno())});
    case DOCX::Failure::TooDeep:
        return FormatResString(Str::k3573_PlantillaNoPuede, {name, docx.FailedPart(), QString::number(DOCX::kMaxDepth)});
    case DOCX::Failure::PartTooLarge:
        return FormatResString(Str::k3570_PlantillaNoPuede, {name, docx.FailedPart(), QString::number(DOCX::kMaxTemplatePart >> 20)});
    case DOCX::Failure::TemplateTooLarge:
        return FormatResString(Str::k3571_PlantillaNoPuede, {name, QString::number(DOCX::kMaxTemplateTotal >> 20)});
    case DOCX::Failure::DuplicatePart:
        return FormatResString(Str::k3572_PlantillaNoPuede, {name, docx.FailedPart()});
    case DOCX::Failure::TooManyParts:
        return FormatResString(Str::k3578_PlantillaNoPuede,
                               {name, QString::number(docx.FailedPartCount()), QString::number(CZip::kMaxEntries)});
    default:
        return QString();
    }
}

} // namespace

CSaveDocx::CSaveDocx(QWidget *parent) : QDialog(parent)
{
    InstallHelpKey(this, 0x20000 + IDD);
    setWindowTitle(QStringLiteral("Guardando el archivo"));
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setMinimumWidth(320);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &CSaveDocx::reject);
    // The writer gets the address of the flag, not its value, so a cancel set later by the dialog
    // also stops a document that is half written.
    m_docx.SetCancelFlag(&m_cancelled);
}

// A std::thread destroyed while joinable ends the program, so the job is told to stop and waited
// for. The wait also matters because the job uses members of this object.
CSaveDocx::~CSaveDocx()
{
    m_cancelled = true;
    if (m_worker.joinable())
        m_worker.join();
    if (m_timer)
        killTimer(m_timer);
}

// Returns IDABORT when any document failed, even if the user cancelled afterwards, then IDCANCEL,
// then IDOK. Failures while putting documents in place count too, so the result is taken after
// Finish().
int CSaveDocx::DoModal()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_done = false;
    m_written.clear();
    m_failures.clear();
    m_failureTexts.clear();
    m_timer = startTimer(TimerPeriod);
    m_poll = startTimer(50);
    // The job starts on the dialog's first pass through its event loop.
    QMetaObject::invokeMethod(this, [this] { StartWorker(); }, Qt::QueuedConnection);
    exec();
    for (int *timer : {&m_timer, &m_poll}) {
        if (*timer)
            killTimer(*timer);
        *timer = 0;
    }
    // The dialog ends only once the worker has left the job (or never began it).
    m_started = true;
    // No thread may be running when Finish() reads the lists that RunJob() fills.
    if (m_worker.joinable())
        m_worker.join();
    Finish();
    if (!m_failures.isEmpty())
        return IDABORT;
    return m_cancelled ? IDCANCEL : IDOK;
}

void CSaveDocx::Finish()
{
    // Nothing of a cancelled job replaces anything. A document that failed left nothing to
    // move; those of the other sessions were written whole and are kept.
    if (m_cancelled)
        m_pending.clear();
    // Each document is committed on its own, so one target that cannot be replaced does not hold
    // back the others. The target is copied first, for use in the lists after the commit.
    for (CFileReplacement &document : m_pending) {
        const QString target = document.Target();
        if (document.Commit()) {
            m_written << target;
        } else {
            m_failures << target;
            m_failureTexts << FormatResString(Str::k3584_NoHaPodido, {target});
        }
    }
    // The replacements are let go before the folder is removed, because rmdir() takes only an
    // empty folder. For the same reason it leaves alone a folder in which something else was put
    // meanwhile.
    m_pending.clear();
    // A job folder made for documents none of which was kept goes too.
    if (!m_madeFolder.isEmpty() && m_written.isEmpty())
        QDir().rmdir(m_madeFolder);
    m_madeFolder.clear();
}

void CSaveDocx::StartWorker()
{
    // DoModal() sets m_started once its event loop has ended, so a queued call that arrives after
    // an early cancel starts nothing.
    if (m_started)
        return;
    m_started = true;
    // The worker must not touch widgets. Its last act is to queue OnWorkerFinished(), which then
    // runs in the dialog's thread.
    m_worker = std::thread([this] {
        RunJob();
        QMetaObject::invokeMethod(this, [this] { OnWorkerFinished(); }, Qt::QueuedConnection);
    });
}

// Closes the dialog, which lets exec() in DoModal() return. Documents are not in place yet at this
// point; that is left to Finish().
void CSaveDocx::OnWorkerFinished()
{
    // The thread has left the job; joining it takes no time.
    if (m_worker.joinable())
        m_worker.join();
    m_done = true;
    m_progress->setValue(m_percent.load());
    if (m_cancelled)
        QDialog::reject();
    else
        accept();
}

void CSaveDocx::timerEvent(QTimerEvent *event)
{
    // The poll timer carries the job's percentage to the bar, since only this thread may change a
    // widget.
    if (event->timerId() == m_poll) {
        if (m_progress->value() != m_percent.load())
            m_progress->setValue(m_percent.load());
    } else if (event->timerId() == m_timer && m_done) {
        accept();
    }
}

// The Cancel button, Escape and the close box all come here. While the job runs the dialog stays
// open with its button greyed, and OnWorkerFinished() closes it; before the start or after the end
// it closes at once.
void CSaveDocx::reject()
{
    m_cancelled = true;
    // A job in progress stops within milliseconds and the dialog ends once it has.
    if (!m_started || m_done)
        QDialog::reject();
    else
        m_cancel->setEnabled(false);
}

// The value is stored whatever the thread. The bar is changed directly only when the job runs in
// the dialog's own thread, as when RunJob() is called without DoModal().
void CSaveDocx::SetProgress(int percent)
{
    m_percent = percent;
    // Called from the job's thread, the bar follows on the poll timer.
    if (QThread::currentThread() == thread() && m_progress->value() != percent)
        m_progress->setValue(percent);
}

// Joins the known causes, one to a line. FailureCause() gives an empty text for failures it has no
// words for; these are left out, and if nothing remains the message names the failed paths
// instead.
QString CSaveDocx::FailureText() const
{
    QStringList texts = m_failureTexts;
    texts.removeAll(QString());
    if (texts.isEmpty())
        return FormatResString(Str::k601_NoPuedeAbrir, {m_failures.join(QStringLiteral(", "))});
    return texts.join(u'\n');
}

void CSaveDocx::ClearLists() { m_docx.EmptyLists(); }

void CSaveDocx::AddText(const QString &key, const QString &value) { m_docx.StringList().append({key, value}); }

// Both ends at 0 stand for the whole session: with 500 data points the period becomes 0 to 499. An
// end before the start is raised to it, so 20 to 5 becomes the single point 20 and callers can
// count on at least one point.
void CSaveDocx::ReportPeriod(const CRecSession *session, int &first, int &last)
{
    first = session->m_reportFirstPoint;
    last = session->m_reportLastPoint;
    if (first == 0 && last == 0) {
        const CChannelInfo *series = FirstSeries(session);
        last = series ? std::max(0, series->GetNumDatapoints() - 1) : 0;
    }
    if (last < first)
        last = first;
}

// Point 150 in a period from 100 to 300 gives 50 / 200, that is 25. A period of one point is
// complete at once, which also avoids a division by zero.
int CSaveDocx::ProgressPercent(int p, int first, int last)
{
    if (last <= first)
        return 100;
    return int(double(p - first) / double(last - first) * 100.0);
}

// Returns one entry per session in the same order, since RunJob() pairs them by index; an empty
// entry marks a session without data. A single session uses the chosen path itself. For several,
// the chosen name becomes a folder, which is only named here and not created.
QStringList CSaveDocx::DocumentPaths(const QString &outputPath, const std::vector<CRecSession *> &sessions, QString *folderOut)
{
    QStringList out;
    if (sessions.size() == 1) {
        out << (sessions.front()->HasSessionData() ? outputPath : QString());
        return out;
    }
    const QFileInfo chosen(outputPath);
    const QString base = chosen.absolutePath() + u'/' + chosen.completeBaseName();
    QString folder = base;
    // With "Marzo.docx" chosen and "Marzo" already there, the folder is "Marzo_1", then "Marzo_2",
    // so documents from an earlier run are not mixed with new ones.
    for (int n = 1; QFileInfo::exists(folder); ++n)
        folder = base + QStringLiteral("_%1").arg(n);
    if (folderOut)
        *folderOut = folder;
    QSet<QString> used;
    int unnamed = 0;
    for (CRecSession *session : sessions) {
        if (!session->HasSessionData()) {
            out << QString();
            continue;
        }
        QString name = session->GetDisplayName();
        // A display name may hold characters a file name cannot.
        MakeFileNameSafe(name);
        // A session whose name is empty after cleaning takes the chosen name and a counter of its
        // own: "Marzo_1.docx", "Marzo_2.docx".
        QString path = name.isEmpty() ? folder + QStringLiteral("/%1_%2.docx").arg(chosen.completeBaseName()).arg(++unnamed)
                                      : folder + u'/' + name + QStringLiteral(".docx");
        // Five characters are the length of ".docx". Names are compared in lower case because some
        // file systems do not tell case apart: after "Red.docx", a session called "RED" gets
        // "RED_1.docx".
        const QString stem = path.left(path.size() - 5);
        for (int n = 1; used.contains(path.toLower()); ++n)
            path = stem + QStringLiteral("_%1.docx").arg(n);
        used.insert(path.toLower());
        out << path;
    }
    return out;
}

// Runs in the worker thread. A session that fails is recorded and the loop goes on with the next;
// a cancel ends it before the next session. Only a folder that cannot be made stops the whole job,
// as no document would have a place.
bool CSaveDocx::RunJob()
{
    m_written.clear();
    m_failures.clear();
    m_failureTexts.clear();
    m_pending.clear();
    m_madeFolder.clear();
    QString folder;
    const QStringList paths = DocumentPaths(m_strOutputPath, m_sessions, &folder);
    if (m_sessions.size() > 1) {
        if (!QDir().mkpath(folder)) {
            m_failures << folder;
            m_failureTexts << FormatResString(Str::k3584_NoHaPodido, {folder});
            return false;
        }
        // Remembered so that Finish() can remove the folder if no document ends up in it.
        m_madeFolder = folder;
    }
    for (size_t k = 0; k < m_sessions.size() && !m_cancelled; ++k) {
        CRecSession *session = m_sessions[k];
        // The lists belong to m_docx and last from one document to the next. Without this, one
        // session's texts and pictures would still be there for the following one.
        ClearLists();
        if (!session->HasSessionData() || paths[qsizetype(k)].isEmpty())
            continue;
        AddSessionTexts(session);
        AddPeriodTexts(session);
        AddChannelLabels(session);
        AddChannelInfoTable(session);
        // The key is supplied even when the table is not wanted, with an empty text, so that its
        // place in the template has a value.
        if (session->m_includeMeasurementTable)
            AddMeasurementTable(session);
        else
            AddText(QStringLiteral("Measurement_Table"), QString());
        AddPictures(session);
        const QString path = paths[qsizetype(k)];
        // Written beside its target; it takes the target's place when the dialog has ended.
        CFileReplacement document(path, CFileReplacement::ByName);
        if (!document.Pending()) {
            // A file the user may not replace, or no new file can be made in the target's folder.
            m_failures << path;
            m_failureTexts << (document.Refusal() != ReplaceRefusal::None ? ReplaceRefusalText(path, document.Refusal())
                                                                          : FormatResString(Str::k3584_NoHaPodido, {path}));
            continue;
        }
        // The rows of the measurement table are asked for during this call, so the session must
        // stay unchanged until it returns.
        const bool filled = m_docx.FillTemplate(m_strTemplatePath, document.Path());
        if (filled) {
            // The finished file is only held here; moving it into m_pending keeps it alive past
            // this pass of the loop, for Finish() to commit.
            m_pending.push_back(std::move(document));
        } else if (m_docx.LastFailure() != DOCX::Failure::Cancelled) {
            m_failures << path;
            m_failureTexts << FailureCause(m_docx, m_strTemplatePath, path);
        }
    }
    // Lets go of the last session's pictures and of the row source, which holds a pointer to that
    // session.
    ClearLists();
    SetProgress(100);
    return m_failures.isEmpty();
}

// Adds the fixed captions, then the instrument and header values. Every key is added on every run,
// with an empty text where the session has no configuration to take it from.
void CSaveDocx::AddSessionTexts(CRecSession *session)
{
    static const std::pair<const char *, unsigned> titles[] = {
        {"Title_Session", Str::k356_Sesion},        {"Title_Location", Str::k337_Ubicacion},
        {"Title_Inst_Model", Str::k208_Modelo},     {"Title_Inst_Serial", Str::k873_NumeroSerie},
        {"Title_Inst_Name", Str::k642_Nombre},      {"Title_Operator", Str::k340_Operador},
        {"Title_Company", Str::k443_Empresa},       {"Title_Address", Str::k444_Direccion},
        {"Title_Phone", Str::k445_Telefono},        {"Title_Fax", Str::k446_Fax},
        {"Title_Email", Str::k447_Mail},            {"Title_Comments", Str::k375_Comentarios},
        {"Title_Site", Str::k339_Sitio},            {"Title_Contact", Str::k448_Contacto},
    };
    for (const auto &[key, id] : titles)
        AddText(QString::fromLatin1(key), LoadResString(id));

    CInstConfig *config = session->GetConfig();
    AddText(QStringLiteral("Session_Name"), session->GetDisplayName());
    AddText(QStringLiteral("Location"), config ? config->InstrumentLocation : QString());
    AddText(QStringLiteral("Inst_Model"), session->GetModelName());
    AddText(QStringLiteral("Inst_SN"), config ? config->GetSerialNumberText() : QString());
    // The name in the configuration comes first; the session's own is used when that is empty or
    // there is no configuration.
    const QString name = config && !config->InstrumentName.isEmpty() ? config->InstrumentName : session->GetInstrumentName();
    AddText(QStringLiteral("Inst_Name"), name);

    CSessionHeader h;
    h.CopyFrom(session->Header());
    // The table holds pointers into the local copy h, so it can be used only within this function;
    // AddText() copies each text into the list.
    const std::pair<const char *, const QString *> fields[] = {
        {"Op_Operator", &h.OperatorName},       {"Op_Company", &h.CompanyName},
        {"Op_Address1", &h.OperatorAddress1},   {"Op_Address2", &h.OperatorAddress2},
        {"Op_City", &h.OperatorCity},           {"Op_State", &h.OperatorState},
        {"Op_Zip", &h.OperatorZipCode},         {"Op_Phone", &h.OperatorPhoneNumber},
        {"Op_Fax", &h.OperatorFaxNumber},       {"Op_Email", &h.OperatorEMailAddress},
        {"Si_Site", &h.SiteName},               {"Si_Contact", &h.ContactName},
        {"Si_Address1", &h.SiteAddress1},       {"Si_Address2", &h.SiteAddress2},
        {"Si_City", &h.SiteCity},               {"Si_State", &h.SiteState},
        {"Si_Zip", &h.SiteZipCode},             {"Si_Phone", &h.SitePhoneNumber},
        {"Si_Fax", &h.SiteFaxNumber},           {"Si_Email", &h.SiteEMailAddress},
        {"Si_Comments", &h.Comments},
    };
    for (const auto &[key, value] : fields)
        AddText(QString::fromLatin1(key), *value);
}

// The session times are those of the whole recording, the period times those of the part chosen
// for the report. Both pairs pass through the same two variables, so each must be added before the
// next call overwrites them.
void CSaveDocx::AddPeriodTexts(CRecSession *session)
{
    AddText(QStringLiteral("Title_Session_Info"), LoadResString(Str::k6002_PropiedadesSesion));
    AddText(QStringLiteral("Title_Session_Start_Time"), LoadResString(Str::k907_HoraInicioRegistro));
    AddText(QStringLiteral("Title_Session_End_Time"), LoadResString(Str::k910_HoraFinRegistro));
    AddText(QStringLiteral("Title_Period_Start_Time"), LoadResString(Str::k449_HoraInicioPeriodo));
    AddText(QStringLiteral("Title_Period_End_Time"), LoadResString(Str::k450_HoraFinalPeriodo));
    QString date, time;
    session->GetStartDateTimeText(date, time);
    AddText(QStringLiteral("Session_Start_Date"), date);
    AddText(QStringLiteral("Session_Start_Time"), time);
    session->GetEndDateTimeText(date, time);
    AddText(QStringLiteral("Session_End_Date"), date);
    AddText(QStringLiteral("Session_End_Time"), time);
    int first = 0, last = 0;
    ReportPeriod(session, first, last);
    PointDateTime(session, first, date, time, false);
    AddText(QStringLiteral("Period_Start_Date"), date);
    AddText(QStringLiteral("Period_Start_Time"), time);
    PointDateTime(session, last, date, time, false);
    AddText(QStringLiteral("Period_End_Date"), date);
    AddText(QStringLiteral("Period_End_Time"), time);
}

void CSaveDocx::AddChannelLabels(CRecSession *session)
{
    const ConfigStat *stat = session->GetSessionData();
    CInstConfig *config = session->GetConfig();
    for (const ReportedChannel &c : ReportedChannels(session)) {
        // The number comes from the configuration row, not from the position in the list, so a
        // template can rely on it: with row 1 switched off, rows 0 and 2 still give Label_V01 and
        // Label_V03.
        const QString number = QString::asprintf("%02i", c.row + 1);
        AddText(QStringLiteral("Label_V") + number, ChannelLabel(config, c.row));
        // stat needs no test here, because ReportedChannels() returns an empty list when it is
        // null and the loop does not run.
        AddText(QStringLiteral("Unit_V") + number, stat->Channels[size_t(c.record)].Series.GetUnit());
    }
}

// One row per reported channel with its minimum, maximum and average over the report period, below
// a bold heading row.
void CSaveDocx::AddChannelInfoTable(CRecSession *session)
{
    const ConfigStat *stat = session->GetSessionData();
    CInstConfig *config = session->GetConfig();
    TableSubType table;
    table.key = QStringLiteral("Channel_Info_Table");
    table.firstRowBold = 1;
    table.rows.append({{LoadResString(Str::k119_Canal)}, {LoadResString(Str::k608_MIN)},
                       {LoadResString(Str::k609_MAX)}, {LoadResString(Str::k607_AVG)}});
    const int from = session->m_reportFirstPoint, to = session->m_reportLastPoint;
    for (const ReportedChannel &c : ReportedChannels(session)) {
        const CChannelInfo &series = stat->Channels[size_t(c.record)].Series;
        double mn = 0, mx = 0, avg = 0;
        series.GetMinMaxAvgValues(mn, mx, avg, true, from, to);
        // The configured precision of the row is preferred; without a matching row the precision
        // of the series serves, with negative values raised to 0.
        const int decimals = config && c.row >= 0 && c.row < int(config->FunctionTable.Channels.size())
                                 ? config->GetChannelPrecision(c.row)
                                 : std::max(0, series.GetPrecisionExp());
        // These extremes are the opposite ends of the number range, which no real minimum or
        // maximum reaches; they mean that no value was found, and all three cells then read N/A.
        const bool none = mn == DBL_MAX || mx == -DBL_MAX;
        const QString na = QStringLiteral("N/A");
        table.rows.append({{ChannelLabel(config, c.row)},
                           {none ? na : ValueCell(mn, decimals, series.GetUnit())},
                           {none ? na : ValueCell(mx, decimals, series.GetUnit())},
                           {none ? na : ValueCell(avg, decimals, series.GetUnit())}});
    }
    m_docx.TableList().append(table);
}

// Needs session data: RunJob() has passed over sessions without it before coming here. Only the
// heading is built now; the rows follow while the document is written.
void CSaveDocx::AddMeasurementTable(CRecSession *session)
{
    const ConfigStat *stat = session->GetSessionData();
    CInstConfig *config = session->GetConfig();
    // The heading and the row source use this same count, so every row has as many cells as the
    // heading.
    const int records = std::min<int>(int(stat->Channels.size()), kMaxTableChannels);
    TableSubType table;
    table.key = QStringLiteral("Measurement_Table");
    table.firstRowBold = 1;
    QList<CellType> header = {{QString()}, {LoadResString(Str::k700_Fecha)}, {LoadResString(Str::k701_Hora)}};
    for (int i = 0; i < records; ++i)
        header.append({ChannelLabel(config, stat->Channels[size_t(i)].Series.GetChannelNumber())});
    table.rows.append(header);

    int first = 0, last = 0;
    ReportPeriod(session, first, last);
    // A period from 20 to 24 gives 5 rows, numbered 0 to 4, for the points 20 to 24.
    table.streamedRows = FirstSeries(session) ? last - first + 1 : 0;
    // The rows are made as the document part is written, never all at once.
    table.rowSource = [this, session, first, last, records](int row, QList<CellType> &cells) {
        if (m_cancelled)
            return false;
        const int p = first + row;
        // Progress follows the rows of the current document, so with several sessions the bar
        // starts again for each one.
        SetProgress(ProgressPercent(p, first, last));
        QString date, time;
        PointDateTime(session, p, date, time, true);
        cells.append({QString::number(row)});
        cells.append({date});
        cells.append({time});
        const ConfigStat *data = session->GetSessionData();
        for (int i = 0; i < records; ++i) {
            const CChannelInfo &series = data->Channels[size_t(i)].Series;
            const int v = series.GetValue(p)[0];
            // The two limits may come in either order, so they are sorted first. A reading equal
            // to a limit counts as out of range: with -100 and 100, the reading 100 is out and 99
            // is shown.
            const int lo = std::min(series.GetLowerLimit(), series.GetUpperLimit());
            const int hi = std::max(series.GetLowerLimit(), series.GetUpperLimit());
            if (!(v > lo && v < hi))
                cells.append({LoadResString(Str::k611_FueraRango)});
            else
                cells.append({ValueCell(double(v) * series.GetSampleMultiplier(), series.GetPrecisionExp(), series.GetUnit())});
        }
        return true;
    };
    m_docx.TableList().append(table);
}

// Each of the two keys receives either a picture or an empty text, whichever way the function
// leaves.
void CSaveDocx::AddPictures(CRecSession *session)
{
    ImageSubType graph;
    graph.key = QStringLiteral("Graph");
    graph.type = ImageSubType::Bmp;
    if (!session->GetReportGraphPath().isEmpty())
        graph.picture.load(session->GetReportGraphPath());
    // A chart picture that could not be made leaves its place empty rather than sized from nothing.
    if (graph.picture.isNull() || graph.picture.width() <= 0) {
        AddText(graph.key, QString());
    } else {
        graph.width = kGraphWidth;
        // The width is fixed and the height follows the proportions: a picture of 800 by 400 is
        // made half as high as it is wide. The test above keeps the divisor from being 0.
        graph.height = int(double(graph.picture.height()) / double(graph.picture.width()) * kGraphWidth);
        m_docx.ImageList().append(graph);
    }

    const QString userKey = QStringLiteral("User_Picture");
    if (!session->m_includePicture) {
        AddText(userKey, QString());
        return;
    }
    const QString path = session->GetPicturePath();
    // The picture type comes from the file's extension alone, in any case; one that is not listed
    // gives -1 and is handled like a missing picture.
    const QString extension = QFileInfo(path).suffix().toLower();
    ImageSubType user;
    user.key = userKey;
    if (extension == QLatin1String("png"))
        user.type = ImageSubType::Png;
    else if (extension == QLatin1String("bmp"))
        user.type = ImageSubType::Bmp;
    else if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        user.type = ImageSubType::Jpeg;
    else
        user.type = -1;
    // The tests run from left to right, so the file is loaded only once its type is known and it
    // exists.
    if (user.type < 0 || !QFileInfo(path).isFile() || !user.picture.load(path) || user.picture.width() <= 0) {
        AddText(userKey, QString());
        return;
    }
    user.width = kUserPictureWidth;
    user.height = int(double(user.picture.height()) / double(user.picture.width()) * kUserPictureWidth);
    m_docx.ImageList().append(user);
}
