// The document's session files: opening, saving under the session's own name or a new one,
// closing, and the questions about modified sessions before the program closes.

#include "app/TsxDoc.h"

#include "app/FileExists.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/SiblingPrograms.h"
#include "util/ui/FileDialogs.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <exception>
#include <thread>
#include <vector>

namespace {

QString WithArgs(unsigned id, const QString &first, const QString &second = QString())
{
    return FormatResString(id, {first, second});
}

// One form of a path for every comparison: the open check, the in-use check and the name field.
QString FullPath(const QString &path) { return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath(); }

// A display name may hold characters a file name cannot.
QString FileNameSafe(QString name)
{
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            c = u'_';
    }
    return name.trimmed();
}

// Reads and splits the attached file on a worker while the window goes on painting and the
// timers and links go on being served; the user's input waits until it is done. A file of
// millions of records takes its time there, not the window's. False when it cannot be read or
// is another program's.
bool ParseAside(CSnxFile &snx)
{
    bool ok = false;
    QEventLoop loop;
    std::thread worker([&snx, &ok, &loop] {
        try {
            snx.ParseFile();
            ok = true;
        } catch (...) {
            ok = false;
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    return ok;
}

} // namespace

bool CTsxDoc::OpenSessionFile(const QString &path)
{
    const QString full = FullPath(path);
    QFile file(full);
    CSnxFile snx;
    bool parsed = !full.isEmpty() && file.open(QIODevice::ReadOnly);
    if (parsed) {
        snx.Attach(&file);
        parsed = ParseAside(snx);
    }
    if (!parsed) {
        AppMessageBox(WithArgs(Str::k601_NoPuedeAbrir, path), MB_OK);
        return false;
    }
    const int refused = CheckSessionFileAcceptance(snx);
    if (refused == 623) {
        AppMessageBox(WithArgs(Str::k623_ArchivoContieneDatos, path), MB_OK);
        return false;
    }
    if (refused != 0) {
        QString app;
        snx.GetString(app, QStringLiteral("AppName"));
        // A file that names no program at all is no session file of any: there is no program
        // to name as the one it belongs to.
        if (app.trimmed().isEmpty())
            AppMessageBox(WithArgs(Str::k623_ArchivoContieneDatos, path), MB_OK);
        else
            AppMessageBox(WithArgs(Str::k624_ArchivoNoCompatible, path, app), MB_OK);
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
            AppMessageBox(WithArgs(Str::k625_ArchivoNoPuede, path, QStringLiteral("1 GB")), MB_OK);
        else
            AppMessageBox(WithArgs(Str::k3593_NoPuedeDescodificar, path), MB_OK);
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
    CRecSession *open = nullptr;
    for (const auto &[id, session] : m_Sessions) {
        if (session->GetSessionName() == full) {
            open = session.get();
            break;
        }
    }
    if (!open)
        return;
    // A modified copy's changes are the user's: they are offered before the copy goes.
    if (open->m_modified) {
        if (CloseSessionWithPrompt(open) != 1)
            return;
    } else {
        CloseSession(open);
    }
    OpenSessionFile(full);
}

bool CTsxDoc::SaveSession(const QString &path, CRecSession *session, bool keepOpen)
{
    if (!session)
        return false;
    const QString target = path;
    if (!session->ExportSessionFile(&target))
        return false;
    if (CRecSession *same = FindSession(session->GetSessionId()))
        same->m_modified = false;
    if (!keepOpen) {
        // The file opened again is the same session to the user: it keeps its place and its
        // selection in the tree, not the end of the list.
        const SessionItemPlace place = m_pTree ? m_pTree->GetSessionItemPlace(session->GetSessionId()) : SessionItemPlace {};
        CloseSession(session);
        OpenSessionFile(target);
        if (m_pTree && place.row >= 0) {
            for (const auto &[id, open] : m_Sessions) {
                if (open->GetSessionName() == FullPath(target)) {
                    m_pTree->RestoreSessionItemPlace(id, place);
                    break;
                }
            }
        }
    }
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
        const QString chosen = FullPath(RunSaveFileDialog(defaultName, start));
        if (chosen.isEmpty())
            return;
        if (IsSessionFileInUse(chosen)) {
            AppMessageBox(LoadResString(Str::k367_EsteNombreArchivo), MB_OK);
            continue;
        }
        if (QFileInfo::exists(chosen)) {
            // Opened for appending, so the test itself changes nothing of the old file.
            QFile probe(chosen);
            if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
                AppMessageBox(WithArgs(Str::k602_NoPuedeAbrir, chosen), MB_OK | MB_ICONSTOP);
                continue;
            }
            probe.close();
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
        QFile probe(chosen);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        probe.close();
        probe.remove();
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
