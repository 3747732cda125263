#include "OtherUser.h"

#include <QDir>
#include <QFile>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct EncodedStep
{
    OtherUserStep::Kind kind;
    QByteArray path;
    QByteArray data;
};

// Only system calls after a fork: the child of a threaded process may do no more.
bool Step(const EncodedStep &s)
{
    switch (s.kind) {
    case OtherUserStep::Symlink: return ::symlink(s.data.constData(), s.path.constData()) == 0;
    case OtherUserStep::Unlink: return ::unlink(s.path.constData()) == 0;
    case OtherUserStep::Mkdir: return ::mkdir(s.path.constData(), 0755) == 0;
    case OtherUserStep::WriteFile: {
        const int fd = ::open(s.path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, s.data.constData(), size_t(s.data.size())) == s.data.size();
        return ::close(fd) == 0 && ok;
    }
    }
    return false;
}

} // namespace

bool RunAsOtherUser(std::initializer_list<OtherUserStep> steps)
{
    std::vector<EncodedStep> encoded;
    for (const OtherUserStep &s : steps)
        encoded.push_back({s.kind, QFile::encodeName(s.path), s.kind == OtherUserStep::Symlink ? QFile::encodeName(QString::fromUtf8(s.data)) : s.data});
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, kOtherUserId) != 0
            || ::syscall(SYS_setuid, kOtherUserId) != 0 || ::getuid() != kOtherUserId)
            ::_exit(2);
        for (const EncodedStep &s : encoded)
            if (!Step(s))
                ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunAsOtherUser(const std::function<bool()> &work)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, kOtherUserId) != 0
            || ::syscall(SYS_setuid, kOtherUserId) != 0 || ::getuid() != kOtherUserId)
            ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SharedFolder::SharedFolder()
{
    QByteArray name("/tmp/tsr-shared-XXXXXX");
    if (!::mkdtemp(name.data()) || ::chmod(name.constData(), 0777) != 0)
        return;
    m_path = QFile::decodeName(name);
}

SharedFolder::~SharedFolder()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

QString MakePrivateFolder(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 ? path : QString();
}
