#pragma once
// The download manager's entry list, the list file that keeps it between runs and the session
// folders the downloads land in.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class IDownloadHost;
class IDownloadLink;
class QIODevice;

// One session download.
struct DownloadSessionType
{
    IDownloadLink *instrument = nullptr; // not owned; null until found by its serial text
    QString InstFolder;                  // the instrument's serial text, also its folder name
    QString SesFolder;
    QString InstName;
    QString SesName;
    uint16_t SesNum = 0;
    uint64_t TotalBytes = 0;
    uint64_t DownloadedBytes = 0;
    int Paused = 0;
    int Stopped = 0;
    int Error = 0;                       // 0, or why the entry cannot go on (below)
    uint32_t StartAddress = 0;
    int Info1 = 0;
    int Info2 = 0;

    // Error values. Any of them keeps the entry paused until the user resumes it.
    static constexpr int kErrorEntry = 1;    // the entry or its files cannot be used
    static constexpr int kErrorNoAnswer = 2; // the logger's link gave no block through reconnect after reconnect

    bool IsComplete() const { return DownloadedBytes >= TotalBytes; }
    bool IsActive() const { return !IsComplete() && !Paused; }
};

namespace DownloadFileKind {
inline constexpr int Session = 0;    // "session.snx"
inline constexpr int Info = 1;       // "sessionInfo.dat"
inline constexpr int Trend = 2;      // "trendData.dat"
} // namespace DownloadFileKind

class CDownloadList
{
public:
    // Loggers hold far less; a bigger total in a list file is taken as damage.
    static constexpr uint64_t kMaxSessionBytes = uint64_t(256) << 20;
    // More entries than anyone queues; the rest of such a file is not read.
    static constexpr int kMaxEntries = 4096;
    static constexpr int kMaxLineLength = 1022;

    std::vector<DownloadSessionType> Entries;

    // Applies one key=value line to the entry.
    static void ParseListLine(DownloadSessionType &entry, const QString &line);
    // The whole list file for these entries, byte-order mark first.
    static QByteArray FormatListFile(const std::vector<DownloadSessionType> &entries);
    // Reads a list file's entries. False (and nothing read) when the byte-order mark is missing.
    static bool ReadListFile(QIODevice &file, std::vector<DownloadSessionType> &out);

    // A folder name taken from outside must stay one plain level below the download folder.
    static bool IsSafeFolderName(const QString &name);

    // "<DatabaseDirectory>/Tessaro II/TsrDownloadList.txt".
    static QString ListFilePath();
    // "<DownloadDirectory>/Tessaro II".
    static QString DownloadRoot();
    // The entry's session folder with a trailing '/', or empty for an unsafe folder name.
    static QString SessionFolder(const DownloadSessionType &entry, bool create);
    static QString SessionFilePath(const DownloadSessionType &entry, int kind, bool create = true);

    // Path of one file of entry idx's folder, creating the folders; std::out_of_range for a bad index.
    QString GetSessionFilePath(int idx, int kind) const;

    // Writes the list file whole and replaces the old one. Shows message 2443 and keeps the old
    // file when it cannot be written. A list file that exists but was never loaded is left alone.
    bool SaveDownloadList();
    // Appends the entries of the list file; with a host, entries whose folder holds nothing are
    // dropped and unfinished ones are paused with the length of their trend file. Returns the
    // number of entries appended.
    int LoadDownloadList(IDownloadHost *host);

    bool HasActiveDownloads() const;
    bool HasPausedDownloads() const;
    bool IsLoaded() const { return m_loaded; }

private:
    bool m_loaded = false;
};
