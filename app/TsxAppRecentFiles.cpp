// The recent-file list of the File menu, kept in the own profile as the framework always kept
// it: section "Recent File List", values File1 (the newest) to File4.

#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "util/AppProfile.h"

namespace {
const QString kRecentSection = QStringLiteral("Recent File List");
QString EntryName(int i) { return QStringLiteral("File%1").arg(i); }
} // namespace

void CTsxApp::SaveRecentFileList() const
{
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString path = i <= m_recentFiles.size() ? m_recentFiles[i - 1] : QString();
        TsrProfile().WriteProfileString(kRecentSection, EntryName(i), path);
    }
}

void CTsxApp::AddToRecentFileList(const QString &path)
{
    if (path.isEmpty())
        return;
    m_recentFiles.removeAll(path);
    m_recentFiles.prepend(path);
    while (m_recentFiles.size() > kRecentFileCount)
        m_recentFiles.removeLast();
    SaveRecentFileList();
    if (m_recentFilesChanged)
        m_recentFilesChanged();
}

void CTsxApp::RemoveFromRecentFileList(int index)
{
    if (index < 0 || index >= m_recentFiles.size())
        return;
    m_recentFiles.removeAt(index);
    SaveRecentFileList();
    if (m_recentFilesChanged)
        m_recentFilesChanged();
}

bool CTsxApp::OpenRecentFile(int index)
{
    if (index < 0 || index >= m_recentFiles.size())
        return false;
    const QString path = m_recentFiles[index];
    if (!m_pDoc) {
        RemoveFromRecentFileList(index);
        return false;
    }
    m_pDoc->QueueSessionFileOpen(path, [this, path](bool opened) {
        // The file went or is no session file any more: the menu stops offering it.
        if (!opened)
            RemoveFromRecentFileList(int(m_recentFiles.indexOf(path)));
    });
    return true;
}
