/*
 * Fetches a small sectioned text from the update server and uses it to offer newer software and
 * newer logger firmware. The fetch writes into a line parser, and a complete text is shared out:
 * installer and updater values go to the update component, program, suite and firmware values stay
 * here. A menu check, the start-up checks and a check for one instrument all come through the same
 * read and go on in callbacks, so none of them waits. A firmware list that is not empty marks the
 * text as already read. At start-up the firmware check queues behind a software check that is
 * still running, and nothing more is offered once the updater was started.
 */
#include "app/UpdateCheck.h"

#include "app/HttpFetch.h"
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/FirmwareUpdateListDlg.h"
#include "data/InstModelTable.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <memory>

// Shares its category name with the update component, so one logging rule switches both.
Q_LOGGING_CATEGORY(lcUpdateCheck, "tsr.update", QtWarningMsg)

namespace {

// Limits for one line of the versions text: bytes kept of the line, then characters kept of its
// key and of its value.
constexpr int kLineLimit = 4095;
constexpr int kKeyLimit = 62;
constexpr int kValueLimit = 638;

// Reads blanks, then digits up to the first other character; no digits give 0. The cap of 2^20 is
// applied at each digit, so the next multiplication by ten still fits an int, and an overlong
// number still comes out far above 255 for ParseServerFirmware to refuse.
int LeadingInt(QStringView text)
{
    int value = 0;
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(value * 10 + (text[i].unicode() - u'0'), 1 << 20);
    return value;
}

// Where the fetch writes the versions text: straight into its parser.
class ParserSink : public QIODevice
{
public:
    // Opened here because a QIODevice takes no writes until it is open.
    explicit ParserSink(const QString &productKey) : m_parser(productKey) { open(QIODevice::WriteOnly); }
    VersionsTextParser &Parser() { return m_parser; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Reports all bytes as taken even when the parser drops some past its line limit; a smaller
    // count would tell the writer that the write fell short.
    qint64 writeData(const char *data, qint64 size) override
    {
        m_parser.Feed(QByteArrayView(data, size));
        return size;
    }

private:
    VersionsTextParser m_parser;
};

} // namespace

QString VersionsTextPath(int distType)
{
    switch (distType) {
    case 2: return QStringLiteral("/quelt-software/updates/versionsmv.txt");
    case 1: return QStringLiteral("/quelt-software/updates/versions.txt");
    default: return QStringLiteral("/quelt-software/updates/version.txt");
    }
}

// Parses a text already held whole, through the same parser as the fetch, so both read a text
// alike.
VersionsTextData ParseVersionsText(const QByteArray &text, const QString &productKey)
{
    VersionsTextParser parser(productKey);
    parser.Feed(text);
    return parser.Finish();
}

// Pieces may break anywhere: m_line carries the unfinished line from one call to the next, so
// "[Set" followed by "up]" and a line feed is still one section line.
void VersionsTextParser::Feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        const QByteArrayView part = lf < 0 ? bytes : bytes.first(lf);
        // What passes the line's limit is dropped, not carried into the next line.
        const qsizetype room = kLineLimit - m_line.size();
        // With 4090 bytes already held, a part of 20 adds only 5, so m_line never grows past 4095
        // however long the line is.
        if (room > 0)
            m_line.append(part.first(std::min(room, part.size())));
        if (lf < 0)
            return;
        TakeLine();
        bytes = bytes.sliced(lf + 1);
    }
}

// Takes the last line, which may have no line feed. The data is moved out, so a parser gives its
// result once.
VersionsTextData VersionsTextParser::Finish()
{
    TakeLine();
    return std::move(m_data);
}

void VersionsTextParser::TakeLine()
{
    // Cuts at the first carriage return, which handles CR LF line ends; whatever follows it on the
    // line is dropped.
    const int cr = int(m_line.indexOf('\r'));
    if (cr >= 0)
        m_line.truncate(cr);
    const QString line = QString::fromLatin1(m_line);
    // Emptied before the early returns below, or a section line would run into the line after it.
    m_line.clear();
    // The section is kept with its brackets and compared whole, so a blank after "]" makes it an
    // unknown section whose lines are ignored.
    if (line.startsWith(u'[')) {
        m_section = line;
        return;
    }
    const int equals = int(line.indexOf(u'='));
    if (equals < 0)
        return;
    // Split at the first "=" only: "a=b=c" has key "a" and value "b=c". Neither side is trimmed,
    // so a blank before the "=" belongs to the key and keeps it from matching.
    const QString key = line.left(std::min(equals, kKeyLimit));
    const QString value = line.mid(equals + 1, kValueLimit);
    // A repeated key here or in "[Setup]" replaces the earlier value, while firmware lines are all
    // kept in order, and version lookups take the first match.
    if (m_section == QLatin1String("[Software]")) {
        if (key == QLatin1String("Tsr"))
            m_data.LatestProgram = value;
        else if (key == QLatin1String("Quadrel"))
            m_data.LatestSuite = value;
    } else if (m_section == QLatin1String("[Firmware]")) {
        m_data.Firmware.emplace_back(key, value);
    } else if (m_section == QLatin1String("[Setup]")) {
        // Keys of this section match in any case, unlike the others.
        if (key.compare(m_productKey, Qt::CaseInsensitive) == 0)
            m_data.Installer = value;
        else if (key.compare(QLatin1String("UpdateQD"), Qt::CaseInsensitive) == 0)
            m_data.Updater = value;
    }
}

// Three model codes have a firmware line of their own; other models share one key.
QString FirmwareKeyOfModel(int modelId)
{
    const QString code = GetInstModelCode(modelId);
    if (code == QLatin1String("QZ742") || code == QLatin1String("QZ732") || code == QLatin1String("QY620"))
        return code;
    return QStringLiteral("Ts2");
}

void ParseServerFirmware(const QString &value, std::uint16_t &main, std::uint16_t &second)
{
    QStringView rest(value);
    const int semicolon = int(rest.indexOf(u';'));
    if (semicolon >= 0)
        rest = rest.left(semicolon);
    int parts[4] = {0, 0, 0, 0};
    for (int &part : parts) {
        const int dot = int(rest.indexOf(u'.'));
        const QStringView text = (dot < 0 ? rest : rest.left(dot)).trimmed();
        // Each part fills one byte of its version: a sign or a part past 255 would wrap into
        // its neighbour, so the server's versions are then none at all.
        part = LeadingInt(text);
        // An empty part passes as 0; "1.300" or "1.-2" sets both versions to 0, which no logger's
        // version is below, so nothing is offered.
        if ((!text.isEmpty() && (text[0] < u'0' || text[0] > u'9')) || part > 255) {
            main = second = 0;
            return;
        }
        if (dot < 0)
            break;
        rest = rest.mid(dot + 1);
    }
    main = std::uint16_t(parts[0] * 256 + parts[1]);
    second = std::uint16_t(parts[2] * 256 + parts[3]);
}

// Returns 2 when there is no firmware list (names and keys are then left as they were), 1 when
// some connected logger is older, 0 when none is. keys runs parallel to names and may repeat a
// key.
int GetFirmwareUpdateCandidates(const CTsxDoc &doc, const FirmwareVersionList &list, QStringList &names,
                                QStringList *keys)
{
    if (list.empty())
        return 2;
    names.clear();
    if (keys)
        keys->clear();
    for (const auto &[id, entry] : doc.Instruments()) {
        if (!entry || !entry->IsPortOpen())
            continue;
        const CInstCommTsr *comm = entry->GetInstComm();
        const QString key = FirmwareKeyOfModel(comm->m_Config.InstrumentModel);
        const auto pair = std::find_if(list.begin(), list.end(), [&key](const auto &p) { return p.first == key; });
        // No line for this family: nothing newer is known for it.
        if (pair == list.end())
            continue;
        std::uint16_t newestMain = 0;
        std::uint16_t newestSecond = 0;
        ParseServerFirmware(pair->second, newestMain, newestSecond);
        std::uint16_t main = 0;
        std::uint16_t second = 0;
        entry->ParseFirmwareVersions(main, second);
        // The two versions are compared separately, and one being older is enough: 517 and 266
        // against the server's 517 and 267 makes a candidate.
        if (main < newestMain || second < newestSecond) {
            names << entry->GetInstrumentName();
            if (keys)
                *keys << key;
        }
    }
    return names.isEmpty() ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------

CUpdateCheck::CUpdateCheck(QObject *parent) : QObject(parent), m_server(kDefaultServer)
{
    m_component.SetUpdateServer(m_server);
}

// Both copies change together: m_server is the base of the next read, the component's copy is what
// update addresses are measured against.
void CUpdateCheck::SetServer(const QUrl &base)
{
    m_server = base;
    m_component.SetUpdateServer(base);
}

CUpdateCheck &CUpdateCheck::ForApplication()
{
    QCoreApplication *app = QCoreApplication::instance();
    const QString name = QStringLiteral("tsr-update-check");
    // The object is a named child of the application, so it goes with it, and a later application
    // in the same process gets a fresh one.
    if (auto *existing = app ? app->findChild<CUpdateCheck *>(name, Qt::FindDirectChildrenOnly) : nullptr)
        return *existing;
    static CUpdateCheck *orphan = nullptr;
    if (!app) {
        if (!orphan)
            orphan = new CUpdateCheck;
        return *orphan;
    }
    auto *check = new CUpdateCheck(app);
    // The name is what the search above goes by; without it each call would create another object.
    check->setObjectName(name);
    return *check;
}

void CUpdateCheck::SetTransferTimeout(int ms) { m_component.SetTransferTimeout(ms); }

// An edition of 0 means none was set here, and the application's own type decides.
int CUpdateCheck::Edition() const
{
    if (m_edition != 0)
        return m_edition;
    const CTsxApp *app = CTsxApp::Instance();
    return app ? app->DistType() : 1;
}

void CUpdateCheck::ReadVersionsText(Done done)
{
    // The waiting list doubles as the mark of a running fetch: the first caller starts it, later
    // ones only join and get the same answer.
    m_waiting.push_back(std::move(done));
    if (m_waiting.size() > 1)
        return;
    QUrl url = m_server;
    url.setPath(VersionsTextPath(Edition()));
    ++m_reads;
    // The text is parsed as it comes, never held whole.
    auto sink = std::make_shared<ParserSink>(m_component.m_productKey);
    HttpFetchLimits limits;
    limits.StallMs = m_component.TransferTimeout();
    limits.DeadlineMs = m_deadlineMs;
    limits.MaxBytes = kVersionsTextLimit;
    // The callback holds the sink, so it outlives the transfer that writes to it through a plain
    // pointer.
    CHttpFetch::Get(url, "text/plain, text/html", sink.get(), limits, this,
                    [this, url, sink](const HttpFetchResult &got) {
                        // A text cut short could hand on half an address; it counts as not read.
                        const bool read = got.Complete;
                        // A failed read changes none of the stored values, so those of an earlier
                        // read stay in use.
                        if (!read) {
                            qCWarning(lcUpdateCheck) << "versions text not read:" << url.toString() << got.Error.left(256);
                        } else {
                            VersionsTextData data = sink->Parser().Finish();
                            // Updates are taken from this host only.
                            m_component.SetUpdateServer(url);
                            m_latestProgram = data.LatestProgram;
                            m_latestSuite = data.LatestSuite;
                            m_component.m_installerValue = data.Installer;
                            m_component.m_updaterValue = data.Updater;
                            m_firmware = std::move(data.Firmware);
                        }
                        std::vector<Done> waiting;
                        // Swapped out before the calls, because a done may ask for another read:
                        // that one must find the list empty to start a fetch, and must not grow
                        // the list being walked.
                        waiting.swap(m_waiting);
                        for (const Done &d : waiting)
                            if (d)
                                d(read);
                    });
}

// Answers at once when a firmware list is held. A text without firmware lines leaves the list
// empty, so the next check fetches again.
void CUpdateCheck::CheckForUpdates(Done done)
{
    if (!m_firmware.empty()) {
        if (done)
            done(true);
        return;
    }
    ReadVersionsText([done = std::move(done)](bool read) {
        if (!read)
            AppMessageBoxId(Str::k2456_NoPuedeLeer, MB_OK);
        if (done)
            done(read);
    });
}

// done is called without a test, so it must not be empty.
void CUpdateCheck::ReadForAutomaticCheck(Done done)
{
    if (!m_firmware.empty()) {
        done(true);
        return;
    }
    ReadVersionsText([this, done = std::move(done)](bool read) {
        // Checks the user did not ask for report a server out of reach once a run, and the
        // window stays usable meanwhile.
        if (!read && !m_failureNoticeShown) {
            m_failureNoticeShown = true;
            AppNoticeBoxId(Str::k2456_NoPuedeLeer);
        }
        done(read);
    });
}

void CUpdateCheck::CheckSoftwareAtStart(Done done)
{
    // Set before the read, which may answer within the call; until the offer has ended,
    // CheckFirmwareUpdatesAtStart queues itself instead of running.
    m_startUpAttempted = true;
    m_startUpPending = true;
    ReadForAutomaticCheck([this, done = std::move(done)](bool read) {
        m_startUpRead = read;
        // Made after a failed read too: values never read are empty, parse as version 0 and offer
        // nothing.
        m_component.OfferSoftwareUpdate(LoadResString(Str::k308_1050009), m_latestProgram, m_latestSuite,
                                        [this, done](bool offered) {
                                            // Cleared before done and the queued steps run, so a
                                            // firmware check started from there goes ahead instead
                                            // of queueing again.
                                            m_startUpPending = false;
                                            if (done)
                                                done(offered);
                                            RunAfterStartUpRead();
                                        });
    });
}

void CUpdateCheck::RunAfterStartUpRead()
{
    std::vector<Then> after;
    // Swapped out so that each step runs once and a step queued meanwhile does not disturb the
    // loop.
    after.swap(m_afterStartUpRead);
    for (const Then &then : after)
        then();
}

// A function set in m_runFirmwareDialog stands in for the dialog; either way the callers go on
// only with IDOK.
int CUpdateCheck::RunFirmwareDialog(const QStringList &names)
{
    if (m_runFirmwareDialog)
        return m_runFirmwareDialog(names);
    CTsxApp *app = CTsxApp::Instance();
    CFirmwareUpdateListDlg dialog(app ? app->MainFrame() : nullptr);
    dialog.m_names = names;
    return dialog.DoModal();
}

void CUpdateCheck::OpenFirmwarePages(const QStringList &keys, int limit)
{
    QSet<QString> opened;
    // Pages open in the order of the server's list, not of keys, so a key given twice does no
    // harm.
    for (const auto &[key, value] : m_firmware) {
        if (!keys.contains(key))
            continue;
        QString page = UpdateCP::GetSecondField(value);
        // Cut before the duplicate test, so addresses that differ only past the limit count as one
        // page. A limit of 0 leaves the address as it is.
        if (limit > 0)
            page.truncate(limit);
        if (page.isEmpty() || opened.contains(page))
            continue;
        // A versions text may list any number of pages; the browser gets a few at most.
        if (opened.size() >= kMostFirmwarePages) {
            qCWarning(lcUpdateCheck) << "firmware pages beyond" << kMostFirmwarePages << "not opened";
            break;
        }
        opened.insert(page);
        UpdateCP::OpenInShell(page);
    }
}

void CUpdateCheck::OnHelpCheckUpdates(Then done)
{
    // The menu item chosen again while its check runs: that check answers once.
    if (m_helpPending) {
        if (done)
            done();
        return;
    }
    m_helpPending = true;
    // The read's result is not looked at: CheckForUpdates has already reported a failure, and the
    // offer works with the values held.
    CheckForUpdates([this, done = std::move(done)](bool) {
        m_component.OfferSoftwareUpdate(LoadResString(Str::k308_1050009), m_latestProgram, m_latestSuite,
                                        [this, done](bool offered) {
                                            // Cleared before the firmware dialogs, so choosing the
                                            // menu item from then on starts a new check.
                                            m_helpPending = false;
                                            AfterHelpOffer(offered);
                                            if (done)
                                                done();
                                        });
    });
}

void CUpdateCheck::AfterHelpOffer(bool offered)
{
    if (m_component.UpdaterLaunched())
        return;
    // Without a document or any logger in it, only the result of the software check is left to
    // report.
    if (!m_doc || (!m_doc->IsAnyInstrumentConnected() && !m_doc->IsAnyInstrumentDisconnected())) {
        if (!offered)
            AppMessageBoxId(Str::k383_Actualizar, MB_OK);
        return;
    }
    QStringList names;
    QStringList keys;
    switch (GetFirmwareUpdateCandidates(*m_doc, m_firmware, names, &keys)) {
    case 1:
        if (RunFirmwareDialog(names) == IDOK)
            OpenFirmwarePages(keys, kFirmwarePageLimit);
        break;
    case 2: AppMessageBoxId(Str::k401_NoPuedenLeer, MB_OK); break;
    default:
        // Loggers that are not connected were not checked: only the software is known current.
        if (!offered)
            AppMessageBoxId(m_doc->IsAnyInstrumentDisconnected() ? Str::k383_Actualizar : Str::k2451_HanActualizadoSoftware,
                            MB_OK);
        break;
    }
}

void CUpdateCheck::CheckFirmwareUpdatesAtStart(Then done)
{
    // The common end of all the ways through this method: it records the result, offers firmware
    // where that still makes sense, and calls done in each case.
    auto finish = [this, done = std::move(done)](bool read) {
        m_startUpAttempted = true;
        m_startUpRead = read;
        // The updater is replacing the program; nothing more is offered.
        if (!m_component.UpdaterLaunched() && m_doc) {
            QStringList names;
            QStringList keys;
            // Only result 1 leads to a dialog; a missing list stays silent here, unlike in the
            // menu check.
            if (GetFirmwareUpdateCandidates(*m_doc, m_firmware, names, &keys) == 1 && RunFirmwareDialog(names) == IDOK)
                OpenFirmwarePages(keys, 0);
        }
        if (done)
            done();
    };
    // Start-up asks the server once: a failed read was reported by the software check, which
    // this waits for when it has not ended.
    if (m_startUpPending) {
        // m_startUpRead is looked up when the step runs, since the software check may not have set
        // it yet.
        m_afterStartUpRead.push_back([this, finish] { finish(m_startUpRead); });
        return;
    }
    if (m_component.UpdaterLaunched())
        return finish(m_startUpRead);
    // A start-up read that failed is not tried again; finish then works with the list as it
    // stands.
    if (m_startUpAttempted)
        return finish(m_startUpRead);
    ReadForAutomaticCheck(finish);
}

void CUpdateCheck::OfferFirmwareUpdate(CInstConnected *instrument, Then done)
{
    // The id is taken now because the instrument may be gone when the read answers.
    const int id = instrument ? instrument->m_nInstrumentId : -1;
    const QPointer<CTsxDoc> doc = m_doc;
    // Tells "there was no document" from "the document was destroyed meanwhile", as the guarded
    // pointer is null in both cases. In the first case the instrument pointer itself is used
    // later, so the caller must keep it alive until done.
    const bool fromDocument = doc != nullptr;
    ReadForAutomaticCheck([this, instrument, id, doc, fromDocument, done = std::move(done)](bool) {
        // With a document the entry is taken from it again: it may have gone meanwhile.
        CInstConnected *entry = !fromDocument ? instrument : doc ? doc->FindInstrument(id) : nullptr;
        OfferFirmwareFor(entry);
        if (done)
            done();
    });
}

void CUpdateCheck::OfferFirmwareFor(CInstConnected *instrument)
{
    if (!instrument || m_firmware.empty())
        return;
    const CInstCommTsr *comm = instrument->GetInstComm();
    const QString key = FirmwareKeyOfModel(comm ? comm->m_Config.InstrumentModel : 0);
    // Stays 0 when the server has no line for this key, and the comparison below then ends the
    // offer.
    std::uint16_t newestMain = 0;
    std::uint16_t newestSecond = 0;
    const auto pair = std::find_if(m_firmware.begin(), m_firmware.end(), [&key](const auto &p) { return p.first == key; });
    if (pair != m_firmware.end())
        ParseServerFirmware(pair->second, newestMain, newestSecond);
    if (!instrument->IsPortOpen())
        return;
    std::uint16_t main = 0;
    std::uint16_t second = 0;
    instrument->ParseFirmwareVersions(main, second);
    // Stops only when both versions have reached the server's, the exact opposite of the test in
    // GetFirmwareUpdateCandidates, so both agree on what is outdated.
    if (newestMain <= main && newestSecond <= second)
        return;
    if (RunFirmwareDialog({instrument->GetInstrumentName()}) == IDOK)
        OpenFirmwarePages({key}, 0);
}
