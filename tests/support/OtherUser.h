#pragma once
// The other local user of the tests of the program's own files: steps run as that user in a
// child process (the tests run as root, so the child can take any user's id), in a folder
// both users can write, as on a shared data disk.

#include <QByteArray>
#include <QString>

#include <functional>
#include <initializer_list>

#include <sys/types.h>

inline constexpr uid_t kOtherUserId = 65534;

// One system call the other user makes.
struct OtherUserStep
{
    enum Kind { Symlink, WriteFile, Unlink, Mkdir } kind;
    QString path;
    QByteArray data; // Symlink: the link's target; WriteFile: the bytes
};

// True when every step succeeded, in order.
bool RunAsOtherUser(std::initializer_list<OtherUserStep> steps);
// Runs the program's own code as the other user (in the forked child: only for tests that start
// no threads of their own); true when it returned true.
bool RunAsOtherUser(const std::function<bool()> &work);

// A folder under /tmp that both users may write (mode 0777, no sticky bit); removed whole with
// the object.
class SharedFolder
{
public:
    SharedFolder();
    ~SharedFolder();
    SharedFolder(const SharedFolder &) = delete;
    SharedFolder &operator=(const SharedFolder &) = delete;
    bool IsValid() const { return !m_path.isEmpty(); }
    QString Path() const { return m_path; }
    QString File(const QString &name) const { return m_path + u'/' + name; }

private:
    QString m_path;
};

// A folder of this user's that only this user may enter (for the files other users must not
// reach), inside the shared one.
QString MakePrivateFolder(const QString &path);
