#pragma once
#include <QString>

class QFile;
class QSaveFile;
class QTemporaryFile;

class QIODevice;

// Paths are texts with '/' as separator. The extension is the part after the last '.',
// the file name the part after the last '/'. The names keep the program's own spelling
// ("Backslash") although the separator on this platform is '/'.
inline constexpr QChar PathSeparator = u'/';

void StripExtension(QString &path);
void StripDirectory(QString &path);
QString GetFileNameFromPath(const QString &path);
QString ExtractFileTitle(const QString &path);
void StripFileName(QString &path);
void RemoveTrailingBackslash(QString &path);
void AddTrailingBackslash(QString &path);
void InsertPrefix(QString &text, const QString &prefix);
bool FolderExists(const QString &path);

// Copies source to target (created or replaced whole). Shows message 601 (source) or 602
// (target) and returns false when either cannot be opened, read or written; the old target
// then stays as it was.
bool CopyFileBlocks(const QString &source, const QString &target);

// Reads one line of UTF-16LE text (at most max units; CR and LF are not stored).
// Returns the number of units stored in out.
int ReadTextLine(QIODevice &file, QString &out, int max);

// A "Key=value" line of the program's list files: leading spaces go, the key is cut to
// keyLimit characters, the value is all after the first '='. False when there is no '='.
bool SplitKeyValueLine(const QString &line, int keyLimit, QString &key, QStringView &value);

QString NextNumberedFileName(const QString &name);
// The path itself when nothing of that name exists, else the first free "_N" variant.
// Never returns the name of an existing file.
QString MakeUniqueFileName(const QString &path);
void MakeFileNameSafe(QString &text);
// A name that does not exist yet in the temporary folder, ending in extension (with its dot).
bool MakeTempFileName(const QString &extension, QString &out);

// The picture a report draws of a session lives only while that report runs. It is made in a
// folder of this program's own inside the temporary folder (one per user), named like no other
// file there, so that what a killed run left behind can be told apart and removed.
QString ReportGraphFolder();
// Makes a new empty file for a report picture (the folder too) and gives its path.
bool MakeReportGraphFile(QString &out);
bool IsReportGraphFile(const QString &path);
// Removes the report pictures left in the folder; returns how many went. Only a copy that
// knows no other copy of the program runs for this user calls it.
int RemoveReportGraphLeftovers();

// Commits a file written through QSaveFile, or cancels it. The last buffered bytes can fail as
// they leave the buffer, and commit() alone does not report that: it would rename a cut file
// over the old one.
bool CommitSaveFile(QSaveFile &file);

// A new file for a target path, written under a free hidden name in the target's folder and
// moved over the target only by Commit: one rename, so the old file stays whole until the new
// one has taken its place. The new file is made at once, exclusively and never through a link
// (a name that is taken, by a link or anything else, is passed over), and kept open: a writer
// that streams writes to Device(); one that makes its file by name (an archive writer that
// writes beside it and renames) fills the empty file at Path(). What was not committed is
// removed with the object.
class CFileReplacement
{
public:
    CFileReplacement() = default;
    explicit CFileReplacement(const QString &target) { Reset(target); }
    ~CFileReplacement() { Drop(); }
    CFileReplacement(const CFileReplacement &) = delete;
    CFileReplacement &operator=(const CFileReplacement &) = delete;
    CFileReplacement(CFileReplacement &&other) noexcept;
    CFileReplacement &operator=(CFileReplacement &&other) noexcept;

    // Drops what is pending and makes the new file beside target. When none can be made,
    // nothing is pending and Error() tells why.
    void Reset(const QString &target);
    const QString &Target() const { return m_target; }
    // Where the new file is written; empty when nothing is pending.
    const QString &Path() const { return m_path; }
    bool Pending() const { return !m_path.isEmpty(); }
    // The new file, open for writing; null when nothing is pending.
    QIODevice *Device();
    // Why the last Reset or Commit failed (the system's words), empty when it did not.
    const QString &Error() const { return m_error; }
    // Moves the written file over the target. False when it cannot, when nothing was written,
    // or when what stands at the new file's name is not a file of this user's (someone put
    // something else there): the target stays as it was and the written file goes.
    bool Commit();
    // Removes the written file, if any; the target is not touched.
    void Drop();

private:
    void Close();

    QString m_target;
    QString m_path;
    QString m_error;
    int m_fd = -1;
    QFile *m_file = nullptr;
};

// An empty file of this user's own, made exclusively in the program's own folder of the
// temporary folder (the one the report pictures use), for a writer that opens its output by
// name (the PDF printer): nobody else can put a link there. `suffix` is the name's end, with
// its dot. The file is removed with the object.
bool MakePrivateTempFile(QTemporaryFile &file, const QString &suffix);
