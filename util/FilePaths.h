#pragma once
#include <QString>

#include <functional>

#include <sys/types.h>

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

// Why a file that stands at a target may not be replaced: the user may not write it, or it is
// another user's (a folder anyone may write lets a rename take their file). None when nothing
// stands there or the user may replace it.
enum class ReplaceRefusal { None, ReadOnly, OtherOwner };
ReplaceRefusal TargetRefusal(const QString &target);
// The message that names the target and the refusal; empty for None.
QString ReplaceRefusalText(const QString &target, ReplaceRefusal why);
// Shows that message when the target may not be replaced and says so; a writer asks before it
// writes anything.
bool RefuseReplacement(const QString &target);

// A new file for a target path, written beside it in the target's folder and moved over the
// target only by Commit: one rename, so the old file stays whole until the new one has taken its
// place. The new file has the rights the old one had (its group too, where the user may give it)
// from the moment it exists, so nobody reads it on the way. A writer that streams gets a file
// without a name (nothing stands in the folder while it writes, a killed run leaves nothing)
// where the file system allows one. A writer that makes its file by name (an archive writer that
// writes beside it and renames) asks for ByName: the file is made at a free hidden name at once,
// exclusively and never through a link (a name that is taken, by a link or anything else, is
// passed over), and filled at Path(). What was not committed is removed with the object. A
// target the user may not replace (TargetRefusal) is refused before anything is made.
class CFileReplacement
{
public:
    enum Naming { Unnamed, ByName };

    CFileReplacement() = default;
    explicit CFileReplacement(const QString &target, Naming naming = Unnamed) { Reset(target, naming); }
    ~CFileReplacement() { Drop(); }
    CFileReplacement(const CFileReplacement &) = delete;
    CFileReplacement &operator=(const CFileReplacement &) = delete;
    CFileReplacement(CFileReplacement &&other) noexcept;
    CFileReplacement &operator=(CFileReplacement &&other) noexcept;

    // Drops what is pending and makes the new file beside target. When none can be made,
    // nothing is pending and Error() tells why. A hidden name left at the target's by a killed
    // run of this user's goes first.
    void Reset(const QString &target, Naming naming = Unnamed);
    const QString &Target() const { return m_target; }
    // Where the new file is written by name; empty for a file without one and when nothing is
    // pending.
    const QString &Path() const { return m_path; }
    bool Pending() const { return m_fd >= 0 || !m_path.isEmpty(); }
    // The new file, open for writing; null when nothing is pending.
    QIODevice *Device();
    // Why the last Reset or Commit failed (the system's words), empty when it did not.
    const QString &Error() const { return m_error; }
    // Why the last Reset refused the target; None when it did not.
    ReplaceRefusal Refusal() const { return m_refusal; }
    // Moves the written file over the target. False when it cannot, when nothing was written,
    // when the target may no longer be replaced, or when what stands at the new file's name is
    // not the file written (someone put something else there): the target stays as it was and
    // the written file goes.
    bool Commit();
    // Removes the written file, if any; the target is not touched.
    void Drop();

    // For the tests: called once the written file has a name, just before it takes the target's
    // place (the other user's moment to swap it).
    void SetBeforeRenameHook(std::function<void(const QString &)> hook) { m_beforeRename = std::move(hook); }

private:
    void Close();
    bool MakeNamed(const QString &stem, mode_t mode);
    bool LinkUnnamed(const QString &stem);

    QString m_target;
    QString m_path;
    QString m_error;
    QString m_stem;
    ReplaceRefusal m_refusal = ReplaceRefusal::None;
    int m_fd = -1;
    bool m_unnamed = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    QFile *m_file = nullptr;
    std::function<void(const QString &)> m_beforeRename;
};

// An empty file of this user's own, made exclusively in the program's own folder of the
// temporary folder (the one the report pictures use), for a writer that opens its output by
// name (the PDF printer): nobody else can put a link there. `suffix` is the name's end, with
// its dot. The file is removed with the object.
bool MakePrivateTempFile(QTemporaryFile &file, const QString &suffix);
