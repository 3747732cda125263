/*
 * Keeps the queue of session downloads between runs as a UTF-16 little-endian text file of
 * Start/End blocks, and maps entries to their folders and files. LoadDownloadList parses the file,
 * checks the entries against the disk and appends those it keeps to Entries; SaveDownloadList
 * formats Entries and replaces the file. Loading comes first: m_loaded, set once the file was
 * read, found absent or saved, is what permits overwriting an existing list. InstFolder comes from
 * the file and becomes part of a path, so it is checked before a path is built from it.
 */
#include "comm/DownloadList.h"

#include "comm/DownloadHost.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>
#include <stdexcept>

namespace {

// Leading blanks, a sign and digits, as the C runtime's wide-string conversion reads them;
// saturates instead of overflowing.
int64_t ReadDecimal(QStringView text)
{
    int i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const unsigned digit = text[i].unicode() - u'0';
        // The test runs before the multiplication, so the value cannot pass the int64 maximum. At
        // 922337203685477580 a following 7 still fits, while an 8 saturates.
        if (value > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / 10) {
            value = uint64_t(std::numeric_limits<int64_t>::max());
            break;
        }
        value = value * 10 + digit;
    }
    // The magnitude is at most the int64 maximum, so negating it cannot overflow. Text without
    // digits gives 0.
    return negative ? -int64_t(value) : int64_t(value);
}

int ReadInt(QStringView text)
{
    const int64_t v = ReadDecimal(text);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}

void AppendLine(QByteArray &out, const QString &line)
{
    const QString text = line + QStringLiteral("\r\n");
    for (QChar c : text) {
        // Low byte first, to agree with the FF FE mark FormatListFile puts at the start.
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
}

} // namespace

void CDownloadList::ParseListLine(DownloadSessionType &entry, const QString &line)
{
    QString key;
    QStringView value;
    if (!SplitKeyValueLine(line, 30, key, value))
        return;
    // An unknown key changes nothing. SesNum keeps the low 16 bits of its number, so 65537 would
    // become 1.
    if (key == u"InstFolder")
        entry.InstFolder = value.toString();
    else if (key == u"SesFolder")
        entry.SesFolder = value.toString();
    else if (key == u"InstName")
        entry.InstName = value.toString();
    else if (key == u"SesName")
        entry.SesName = value.toString();
    else if (key == u"SesNum")
        entry.SesNum = uint16_t(ReadInt(value));
    else if (key == u"Entry") {
        // The first number carries the session's start address in logger memory (older files: 0).
        const int comma = value.indexOf(u',');
        // "4096,1000" means start 4096 and 1000 bytes. Without a comma the whole value is the size
        // and StartAddress stays as it was.
        QStringView size = value;
        if (comma >= 0) {
            entry.StartAddress = uint32_t(ReadInt(value.left(comma)));
            size = value.mid(comma + 1);
        }
        // Sizes of several Entry lines add up. The cut to 32 bits undoes the signed form used for
        // writing: 3000000000 is stored as -1294967296 and comes back as 3000000000.
        entry.TotalBytes += uint32_t(uint64_t(ReadDecimal(size)));
    } else if (key == u"Done")
        entry.DownloadedBytes = (!value.isEmpty() && value[0] == u'1') ? entry.TotalBytes : 0;
}

QByteArray CDownloadList::FormatListFile(const std::vector<DownloadSessionType> &entries)
{
    QByteArray out("\xFF\xFE", 2);
    for (const DownloadSessionType &e : entries) {
        AppendLine(out, QStringLiteral("Start"));
        AppendLine(out, QStringLiteral(" InstFolder=") + e.InstFolder);
        AppendLine(out, QStringLiteral(" SesFolder=") + e.SesFolder);
        AppendLine(out, QStringLiteral(" InstName=") + e.InstName);
        AppendLine(out, QStringLiteral(" SesName=") + e.SesName);
        AppendLine(out, QStringLiteral(" SesNum=%1").arg(e.SesNum));
        // Both numbers are written as signed 32-bit values because ReadInt clamps to the int
        // range: address 0x80000000 survives as -2147483648, whereas 2147483648 would be read back
        // as 2147483647.
        AppendLine(out, QStringLiteral(" Entry=%1,%2").arg(int32_t(e.StartAddress)).arg(int32_t(uint32_t(e.TotalBytes))));
        AppendLine(out, QStringLiteral(" Done=%1").arg(e.IsComplete() ? 1 : 0));
        AppendLine(out, QStringLiteral("End"));
    }
    return out;
}

bool CDownloadList::ReadListFile(QIODevice &file, std::vector<DownloadSessionType> &out)
{
    const QByteArray bom = file.read(2);
    if (bom != QByteArray("\xFF\xFE", 2))
        return false;
    DownloadSessionType entry;
    QString line;
    while (ReadTextLine(file, line, kMaxLineLength) > 0) {
        if (line == u"Start") {
            // TotalBytes must return to 0 here because Entry lines add to it. The texts and SesNum
            // keep the previous block's values until their own lines replace them.
            entry.Paused = entry.Stopped = entry.Error = 0;
            entry.instrument = nullptr;
            entry.TotalBytes = entry.DownloadedBytes = 0;
            entry.StartAddress = 0;
        } else if (line == u"End") {
            // An entry is stored at its End line, so a block cut off by the end of the file is
            // dropped. Reaching the limit still counts as a successful read.
            if (int(out.size()) >= kMaxEntries)
                break;
            out.push_back(entry);
        } else
            ParseListLine(entry, line);
    }
    return true;
}

bool CDownloadList::IsSafeFolderName(const QString &name)
{
    // The ".." test also turns down names such as "a..b".
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u"..") || name.size() > 200)
        return false;
    for (QChar c : name) {
        // Either separator would add a path level, and a colon can name a drive or a stream on
        // Windows.
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            return false;
    }
    return true;
}

QString CDownloadList::ListFilePath()
{
    return ProgramSubfolder(SharedDirectory::Database) + QStringLiteral("/TsrDownloadList.txt");
}

QString CDownloadList::DownloadRoot()
{
    return ProgramSubfolder(SharedDirectory::Download);
}

QString CDownloadList::SessionFolder(const DownloadSessionType &entry, bool create)
{
    if (!IsSafeFolderName(entry.InstFolder))
        return {};
    // Session 7 gives "Ses00007"; five digits hold the largest 16-bit number, 65535.
    const QString folder =
        DownloadRoot() + u'/' + entry.InstFolder + QStringLiteral("/Ses%1").arg(entry.SesNum, 5, 10, QChar(u'0'));
    if (create)
        QDir().mkpath(folder); // errors show up when the files are written
    return folder + u'/';
}

QString CDownloadList::SessionFilePath(const DownloadSessionType &entry, int kind, bool create)
{
    const QString folder = SessionFolder(entry, create);
    if (folder.isEmpty())
        return {};
    switch (kind) {
    case DownloadFileKind::Session:
        return folder + QStringLiteral("session.snx");
    case DownloadFileKind::Info:
        return folder + QStringLiteral("sessionInfo.dat");
    case DownloadFileKind::Trend:
        return folder + QStringLiteral("trendData.dat");
    default:
        // Any other kind yields the folder itself, with its trailing slash.
        return folder;
    }
}

QString CDownloadList::GetSessionFilePath(int idx, int kind) const
{
    if (idx < 0 || idx >= int(Entries.size()))
        throw std::out_of_range("download entry index");
    return SessionFilePath(Entries[size_t(idx)], kind, true);
}

bool CDownloadList::SaveDownloadList()
{
    const QString path = ListFilePath();
    // Without a load the list in memory says nothing about the file: keep what is there.
    if (!m_loaded && QFileInfo::exists(path))
        return false;
    // QSaveFile does not create missing folders, so the path has to exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QByteArray bytes = FormatListFile(Entries);
    // The bytes go to a temporary file, so a failed open, a short write or a failed commit leaves
    // the old list in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !CommitSaveFile(file)) {
        ShowMessageBoxId(Str::k2443_NoPuedeCrear, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    m_loaded = true;
    return true;
}

int CDownloadList::LoadDownloadList(IDownloadHost *host)
{
    QFile file(ListFilePath());
    if (!file.exists()) {
        m_loaded = true; // nothing to lose
        return 0;
    }
    // m_loaded stays false on this return and on the one for a missing byte-order mark, which
    // stops SaveDownloadList from overwriting a list that could not be read.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    std::vector<DownloadSessionType> read;
    if (!ReadListFile(file, read))
        return 0; // not ours, or damaged: leave it as it is
    m_loaded = true;
    int added = 0;
    for (DownloadSessionType &e : read) {
        // An entry skipped in this loop is not in Entries and so is missing from the file after
        // the next save.
        if (!IsSafeFolderName(e.InstFolder))
            continue;
        // Zeroing the count makes even an entry marked Done unfinished, so it stays listed as
        // paused with kErrorEntry. With a host, the trend file's length may still replace the 0
        // below.
        if (e.TotalBytes > kMaxSessionBytes) {
            e.DownloadedBytes = 0;
            e.Paused = e.Error = 1;
        }
        // Without a host the disk is not consulted, and an unfinished entry of acceptable size
        // stays unpaused with 0 bytes.
        if (host) {
            // The paths are asked for without creating folders, so checking an entry leaves
            // nothing behind on disk.
            const QString snx = SessionFilePath(e, DownloadFileKind::Session, false);
            const QString trend = SessionFilePath(e, DownloadFileKind::Trend, false);
            if (!QFileInfo::exists(snx) && !QFileInfo::exists(trend))
                continue;
            e.instrument = host->FindInstrumentBySerial(e.InstFolder);
            if (!e.IsComplete()) {
                e.Paused = 1;
                // The trend file holds the bytes received so far, in whole blocks.
                const qint64 length = QFileInfo(trend).size();
                // A trend file of 1000 bytes counts as 768, three whole blocks, so the broken
                // fourth is not counted as received. The cap handles a last block reaching past
                // the end: 1024 bytes on disk for a total of 1000 give 1000, which is complete.
                e.DownloadedBytes = qMin<uint64_t>(uint64_t(length > 0 ? length : 0) / 256 * 256, e.TotalBytes);
            }
        }
        Entries.push_back(e);
        ++added;
    }
    return added;
}

bool CDownloadList::HasActiveDownloads() const
{
    for (const DownloadSessionType &e : Entries)
        if (e.IsActive())
            return true;
    return false;
}

bool CDownloadList::HasPausedDownloads() const
{
    // Paused alone decides here, so an entry that is complete but still marked paused counts too.
    for (const DownloadSessionType &e : Entries)
        if (e.Paused)
            return true;
    return false;
}
