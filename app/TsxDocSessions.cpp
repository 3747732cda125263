// The document's session files: opening, saving under the session's own name or a new one,
// closing, and the questions about modified sessions before the program closes.

#include "app/TsxDoc.h"

#include "app/FileExists.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "app/TsxDocSessionOpen.h"
#include "util/FileNameBytes.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/SiblingPrograms.h"
#include "util/ui/FileDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


Q_LOGGING_CATEGORY(lcSessionOpen, "tsr.app.sessions", QtWarningMsg)

namespace {

QString WithArgs(unsigned id, const QString &first, const QString &second = QString())
{
    return FormatResString(id, {first, second});
}

// One form of a path for every comparison: the open check, the in-use check and the name field.
QString FullPath(const QString &path) { return AbsoluteFileName(path); }

// What makes two names one file: the device and inode of an existing file, else the name's bytes.
struct SessionFileKey
{
    QByteArray name;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

SessionFileKey KeyOf(const QString &full)
{
    SessionFileKey key;
    key.name = FileNameToBytes(full);
    struct stat st {};
    if (!key.name.isEmpty() && ::stat(key.name.constData(), &st) == 0) {
        key.exists = true;
        key.device = st.st_dev;
        key.inode = st.st_ino;
    }
    return key;
}

bool SameFile(const SessionFileKey &a, const SessionFileKey &b)
{
    if (a.exists && b.exists)
        return a.device == b.device && a.inode == b.inode;
    return a.name == b.name;
}

// A display name may hold characters a file name cannot.
QString FileNameSafe(QString name)
{
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            c = u'_';
    }
    return name.trimmed();
}

} // namespace

bool CTsxDoc::OpenSessionFile(const QString &path)
{
    QueueSessionFileOpen(path);
    return true;
}

void CTsxDoc::QueueSessionFileOpen(const QString &path, SessionOpenDone done)
{
    std::vector<SessionOpenAsker> askers;
    askers.push_back({path, std::move(done)});
    QueueSessionOpenFor(path, std::move(askers));
}

void CTsxDoc::QueueSessionOpenFor(const QString &path, std::vector<SessionOpenAsker> askers)
{
    const QString full = FullPath(path);
    // Read once: a second read of the name could only end behind the first and find it open.
    if (SessionOpenJob *same = FindSessionOpen(full)) {
        for (SessionOpenAsker &asker : askers)
            same->askers.push_back(std::move(asker));
        return;
    }
    auto job = std::make_unique<SessionOpenJob>();
    job->serial = ++m_openSerial;
    job->path = path;
    job->full = full;
    job->askers = std::move(askers);
    m_openQueue.push_back(std::move(job));
    StartNextSessionOpen();
}

// By name, as an open session is found: a second name of the file is a session of its own.
CTsxDoc::SessionOpenJob *CTsxDoc::FindSessionOpen(const QString &full) const
{
    if (m_openRunning && m_openRunning->full == full)
        return m_openRunning.get();
    for (const auto &job : m_openQueue) {
        if (job->full == full)
            return job.get();
    }
    return nullptr;
}

// By the file itself: a save under any of its names would cross the read.
bool CTsxDoc::IsSessionFileOnItsWay(const QString &full) const
{
    const SessionFileKey key = KeyOf(full);
    if (m_openRunning && SameFile(KeyOf(m_openRunning->full), key))
        return true;
    if (m_openFinishing && SameFile(KeyOf(m_openFinishing->full), key))
        return true;
    return std::any_of(m_openQueue.begin(), m_openQueue.end(),
                       [&key](const auto &job) { return SameFile(KeyOf(job->full), key); });
}

void CTsxDoc::QueueSessionOpensAgain(std::vector<SessionOpenAsker> askers)
{
    // Each under the name he gave: those of a name already on its way join that read.
    for (SessionOpenAsker &asker : askers) {
        const QString path = asker.path;
        std::vector<SessionOpenAsker> one;
        one.push_back(std::move(asker));
        QueueSessionOpenFor(path, std::move(one));
    }
}

std::vector<CTsxDoc::SessionOpenAsker> CTsxDoc::TakeSessionOpensOf(const QString &full, std::uint64_t upTo)
{
    std::vector<SessionOpenAsker> taken;
    const SessionFileKey key = KeyOf(full);
    const auto take = [&taken](SessionOpenJob &job) {
        for (SessionOpenAsker &asker : job.askers)
            taken.push_back(std::move(asker));
        job.askers.clear();
    };
    if (m_openRunning && m_openRunning->serial <= upTo && SameFile(KeyOf(m_openRunning->full), key)) {
        take(*m_openRunning);
        // Its worker stops at its next piece; its completion only clears it away.
        m_openRunning->cancel = true;
        m_openDropped.push_back(std::move(m_openRunning));
    }
    for (auto it = m_openQueue.begin(); it != m_openQueue.end();) {
        if ((*it)->serial <= upTo && SameFile(KeyOf((*it)->full), key)) {
            take(**it);
            it = m_openQueue.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void CTsxDoc::StartNextSessionOpen()
{
    // One at a time, none while a completion is under way (its boxes serve events), and none
    // while a session file is written: it would show the file as it was.
    if (m_openRunning || m_finishingOpen || m_opensHeld || m_savingSessions > 0 || m_openQueue.empty())
        return;
    m_openRunning = std::move(m_openQueue.front());
    m_openQueue.pop_front();
    SessionOpenJob *job = m_openRunning.get();
    job->snx.SetCancelFlag(&job->cancel);
    const std::uint64_t serial = job->serial;
    job->beforeRead = m_sessionReadHook;
    // The document outlives the worker: its end lets go of every job, which waits for its worker.
    job->worker = std::thread([this, job, serial] {
        if (job->beforeRead)
            job->beforeRead(job->cancel);
        if (!job->cancel && OpenRegularFileForReading(job->full, job->file)) {
            job->snx.Attach(&job->file);
            try {
                job->snx.ParseFile();
                job->parsed = true;
            } catch (...) {
                job->parsed = false;
            }
        }
        QMetaObject::invokeMethod(this, [this, serial] { OnSessionFileRead(serial); }, Qt::QueuedConnection);
    });
}

void CTsxDoc::OnSessionFileRead(std::uint64_t serial)
{
    for (auto it = m_openDropped.begin(); it != m_openDropped.end(); ++it) {
        if ((*it)->serial == serial) {
            m_openDropped.erase(it);
            return;
        }
    }
    if (!m_openRunning || m_openRunning->serial != serial)
        return;
    std::unique_ptr<SessionOpenJob> job = std::move(m_openRunning);
    // Its last step was to post this: the join is at once.
    job->worker.join();
    m_finishingOpen = true;
    m_openFinishing = job.get();
    const bool opened = FinishSessionFileOpen(*job);
    job->snx.Detach();
    job->file.close();
    m_openFinishing = nullptr;
    m_finishingOpen = false;
    qCDebug(lcSessionOpen, "session file \"%s\" %s", qPrintable(FileNameForDisplay(job->full)),
            opened ? "opened" : "not opened");
    for (SessionOpenAsker &asker : job->askers) {
        if (asker.done)
            asker.done(opened);
        emit SessionFileOpened(asker.path, opened);
    }
    StartNextSessionOpen();
}

void CTsxDoc::DropPendingSessionOpens()
{
    m_openQueue.clear();
    if (m_openRunning) {
        // Its worker stops at its next piece; its completion only clears it away.
        m_openRunning->cancel = true;
        m_openDropped.push_back(std::move(m_openRunning));
    }
}

void CTsxDoc::HoldSessionOpens()
{
    m_opensHeld = true;
    if (!m_openRunning)
        return;
    // The read under way is begun again afterwards, first in line: nothing of it reaches the
    // document while the questions of closing are asked.
    auto again = std::make_unique<SessionOpenJob>();
    again->serial = ++m_openSerial;
    again->path = m_openRunning->path;
    again->full = m_openRunning->full;
    again->askers = std::move(m_openRunning->askers);
    m_openRunning->cancel = true;
    m_openDropped.push_back(std::move(m_openRunning));
    m_openQueue.push_front(std::move(again));
}

void CTsxDoc::ReleaseSessionOpens()
{
    m_opensHeld = false;
    StartNextSessionOpen();
}

bool CTsxDoc::FinishSessionFileOpen(SessionOpenJob &job)
{
    const QString shown = FileNameForDisplay(job.path);
    const QString &full = job.full;
    CSnxFile &snx = job.snx;
    if (!job.parsed) {
        AppMessageBox(WithArgs(Str::k601_NoPuedeAbrir, shown), MB_OK);
        return false;
    }
    const int refused = CheckSessionFileAcceptance(snx);
    if (refused == 623) {
        AppMessageBox(WithArgs(Str::k623_ArchivoContieneDatos, shown), MB_OK);
        return false;
    }
    if (refused != 0) {
        QString app;
        snx.GetString(app, QStringLiteral("AppName"));
        // A file that names no program at all is no session file of any: there is no program
        // to name as the one it belongs to.
        if (app.trimmed().isEmpty())
            AppMessageBox(WithArgs(Str::k623_ArchivoContieneDatos, shown), MB_OK);
        else
            AppMessageBox(WithArgs(Str::k624_ArchivoNoCompatible, shown, app), MB_OK);
        return false;
    }
    if (ActivateOpenSession(full))
        return true;

    CRecSession *session = CreateSession();
    if (!session)
        return false;
    const int id = session->GetSessionId();
    session->SetSessionName(full);
    session->SetFirmwareText(QString());
    const int read = ReadSessionFileInto(snx, *session, true);
    if (read != 1) {
        if (read == CRecSession::kLoadTooLarge)
            AppMessageBox(WithArgs(Str::k625_ArchivoNoPuede, shown, QStringLiteral("1 GB")), MB_OK);
        else
            AppMessageBox(WithArgs(Str::k3593_NoPuedeDescodificar, shown), MB_OK);
        // Nothing of the session is kept: the other sessions and the file stay as they were.
        m_Sessions.erase(id);
        return false;
    }
    session->m_modified = false;
    session->SetRecordFilePath(full);
    ViewHintPayload payload;
    payload.session = session;
    payload.id = id;
    NotifyViews(nullptr, ViewHint::SessionListChanged, payload);
    SetPathName(full, true);
    ActivateOpenSession(full);
    return true;
}

void CTsxDoc::ReloadOpenSession(const QString &path)
{
    const QString full = FullPath(path);
    // The file was rewritten: opens of it asked for before read it as it was, and one of them
    // ending after the reload would show that. They are read again after it.
    std::vector<SessionOpenAsker> waiting = TakeSessionOpensOf(full, m_openSerial);
    CRecSession *open = nullptr;
    for (const auto &[id, session] : m_Sessions) {
        if (session->GetSessionName() == full) {
            open = session.get();
            break;
        }
    }
    if (open) {
        // A modified copy's changes are the user's: they are offered before the copy goes.
        bool closed = true;
        if (open->m_modified)
            closed = CloseSessionWithPrompt(open) == 1;
        else
            CloseSession(open);
        if (closed)
            OpenSessionFile(full);
    }
    QueueSessionOpensAgain(std::move(waiting));
}

bool CTsxDoc::SaveSession(const QString &path, CRecSession *session, bool keepOpen)
{
    if (!session)
        return false;
    const QString target = path;
    // The opens asked for until now read the file as it was; those asked while it is written
    // (a box of the export serves events) wait for its end.
    const std::uint64_t askedBefore = m_openSerial;
    ++m_savingSessions;
    const bool written = session->ExportSessionFile(&target);
    --m_savingSessions;
    if (!written) {
        // The file is as it was: what waited reads it so.
        StartNextSessionOpen();
        return false;
    }
    // Whoever asked for this file before the write gets it as written, from a read after it: an
    // earlier read would end first and leave the window showing the old file.
    std::vector<SessionOpenAsker> waiting = TakeSessionOpensOf(FullPath(target), askedBefore);
    if (CRecSession *same = FindSession(session->GetSessionId()))
        same->m_modified = false;
    if (!keepOpen) {
        // The file opened again is the same session to the user: it keeps its place and its
        // selection in the tree, not the end of the list.
        const SessionItemPlace place = m_pTree ? m_pTree->GetSessionItemPlace(session->GetSessionId()) : SessionItemPlace {};
        CloseSession(session);
        QueueSessionFileOpen(target, [this, place, target](bool opened) {
            if (!opened || !m_pTree || place.row < 0)
                return;
            for (const auto &[id, open] : m_Sessions) {
                if (open->GetSessionName() == FullPath(target)) {
                    m_pTree->RestoreSessionItemPlace(id, place);
                    break;
                }
            }
        });
    }
    // Those of the written name join the reopen; another name of the file is read after it.
    QueueSessionOpensAgain(std::move(waiting));
    StartNextSessionOpen();
    return true;
}

void CTsxDoc::GetSessionsDirectory(QString &out) const
{
    out = SharedDirectoryPath(SharedDirectory::Database) + LoadResString(Str::k138_TessaroII);
}

void CTsxDoc::GetSessionDisplayName(QString &out, CRecSession *session) const
{
    out.clear();
    if (!session)
        return;
    out = session->GetDisplayName();
    if (!out.isEmpty())
        return;
    if (const CInstConfig *config = session->GetConfig()) {
        out = config->InstrumentName;
        return;
    }
    // A recording to the PC has no decoded data yet: its own name, which names the logger and
    // the day, else the logger alone. Never nothing, which would offer the file name ".snx".
    out = session->GetSessionName();
    if (out.isEmpty())
        out = session->GetInstrumentName();
}

QString CTsxDoc::RunSaveFileDialog(const QString &defaultName, const QString &folder)
{
    QFileDialog dialog(m_pMainFrame.data(), QString(), folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The overwrite question is ours.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilters(DialogNameFilters(LoadResString(Str::k621_ArchivosQuadrelSnx)));
    dialog.setDefaultSuffix(LoadResString(Str::k622_Snx));
    dialog.selectFile(defaultName);
    if (!RunFileDialog(dialog, kHelpSaveSessionFile) || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().front();
}

int CTsxDoc::AskFileExists(const QString &path)
{
    CFileExists dialog(m_pMainFrame.data());
    dialog.m_strFileName = path;
    return dialog.DoModal();
}

void CTsxDoc::PromptSessionFileName(QString &out, CRecSession *session)
{
    out.clear();
    if (!session)
        return;
    QString folder;
    GetSessionsDirectory(folder);
    QString name;
    GetSessionDisplayName(name, session);
    name = FileNameSafe(name);
    const QString defaultName =
        MakeUniqueFileName(QDir(folder).filePath(name + u'.' + LoadResString(Str::k622_Snx)));
    const QString start = QFileInfo(folder).isDir() ? folder : QString();
    for (;;) {
        // The dialog decodes folder names that are no UTF-8 lossily: the folder on disk it meant.
        const QString chosen = FileNameOnDisk(FullPath(RunSaveFileDialog(defaultName, start)));
        if (chosen.isEmpty())
            return;
        const QByteArray bytes = FileNameToBytes(chosen);
        struct stat st {};
        if (IsSessionFileInUse(chosen)) {
            AppMessageBox(LoadResString(Str::k367_EsteNombreArchivo), MB_OK);
            continue;
        }
        if (::stat(bytes.constData(), &st) == 0) {
            // Opened for appending, so the test itself changes nothing of the old file.
            const int probe = ::open(bytes.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
            if (probe < 0) {
                AppMessageBox(WithArgs(Str::k602_NoPuedeAbrir, FileNameForDisplay(chosen)), MB_OK | MB_ICONSTOP);
                continue;
            }
            ::close(probe);
            // One the user may not replace is named with the reason before anything is asked.
            if (RefuseReplacement(chosen))
                continue;
            // An existing file is never replaced without the user's word.
            const int answer = AskFileExists(chosen);
            if (answer == CFileExists::IDC_OVERWRITE)
                out = chosen;
            if (answer == CFileExists::IDC_OTHER_FILE)
                continue;
            return;
        }
        // The folder must take a new file; the test file goes again, so a failed save
        // leaves nothing behind.
        const int probe = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (probe < 0)
            return;
        ::close(probe);
        ::unlink(bytes.constData());
        out = chosen;
        return;
    }
}

bool CTsxDoc::DoFileSave()
{
    CRecSession *session = GetSelectedSession();
    if (!session)
        return false;
    if (session->GetSessionName().endsWith(QLatin1String(".snx"), Qt::CaseSensitive))
        return SaveSession(session->GetSessionName(), session, false);
    return DoSave(QString(), true);
}

bool CTsxDoc::DoSave(const QString &, bool)
{
    QString path;
    PromptSessionFileName(path, GetSelectedSession());
    if (path.isEmpty())
        return false;
    if (!OnSaveDocument(path))
        return false;
    SetPathAndTitle(path);
    return true;
}

bool CTsxDoc::OnSaveDocument(const QString &path)
{
    CRecSession *session = GetSelectedSession();
    return session && SaveSession(path, session, false);
}

int CTsxDoc::CloseSessionWithPrompt(CRecSession *session)
{
    if (!session)
        return 2;
    if (session->m_modified) {
        const int answer = AppMessageBox(WithArgs(Str::k844_HaModificadoSesion, session->GetDisplayName()),
                                         MB_YESNOCANCEL);
        if (answer != IDYES && answer != IDNO)
            return 2;
        if (answer == IDYES) {
            QString path;
            PromptSessionFileName(path, session);
            // Closing after a save that did not happen would lose the changes.
            if (path.isEmpty() || !SaveSession(path, session, true))
                return 2;
            SetPathName(path, true);
        }
    }
    RemoveRealtimeRecordingFile(session->GetSessionName());
    CloseSession(session);
    NotifyViews(nullptr, ViewHint::SessionListChanged, ViewHintPayload {});
    return 1;
}

void CTsxDoc::OnFileClose()
{
    if (!m_pTree)
        return;
    if (CRecSession *session = FindSession(m_pTree->GetSelectedSessionKey()))
        CloseSessionWithPrompt(session);
    if (!FindSession(m_pTree->GetSelectedSessionKey()))
        SetPathAndTitle(QString());
}

bool CTsxDoc::SaveModified()
{
    std::vector<int> ids;
    for (const auto &[id, session] : m_Sessions) {
        if (session->m_modified)
            ids.push_back(id);
    }
    for (int id : ids) {
        CRecSession *session = FindSession(id);
        if (!session || !session->m_modified)
            continue;
        const int answer = AppMessageBox(WithArgs(Str::k844_HaModificadoSesion, session->GetDisplayName()),
                                         MB_YESNOCANCEL);
        if (answer == IDNO)
            continue;
        if (answer != IDYES)
            return false;
        QString path;
        PromptSessionFileName(path, session);
        // No file chosen or a failed save: the program stays, with the changes.
        if (path.isEmpty() || !SaveSession(path, session, true))
            return false;
    }
    return true;
}
