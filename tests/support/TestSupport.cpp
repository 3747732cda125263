#include "TestSupport.h"

#include "util/AppProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ftw.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

RecordingPresenter::RecordingPresenter() : m_previous(MessagePresenter())
{
    SetMessagePresenter(this);
}

RecordingPresenter::~RecordingPresenter() { SetMessagePresenter(m_previous); }

int RecordingPresenter::Show(const MessageBoxRequest &request)
{
    m_shown.append(request);
    // A notice is seen but not answered: the program went on without waiting for it.
    if (request.modeless) {
        if (onShow)
            onShow(request);
        return IDOK;
    }
    if (onShow) {
        if (const int r = onShow(request))
            return r;
    }
    if (!m_answers.empty()) {
        const int r = m_answers.front();
        m_answers.pop_front();
        return r;
    }
    return m_default;
}

QStringList RecordingPresenter::Texts() const
{
    QStringList out;
    for (const MessageBoxRequest &r : m_shown)
        out << r.text;
    return out;
}

qint64 ProcessStatusBytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return -1;
}

qint64 ResetPeakBytes()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    return ProcessStatusBytes("VmRSS:");
}

QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool PutFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray NestedVariantValue(int levels)
{
    // In the stream form of old (no null flags), each level is the list type (9) and one
    // element; the last element is an int.
    const QByteArray level = "\\0\\0\\0\\t\\0\\0\\0\\x1";
    return "@Variant(" + level.repeated(levels) + "\\0\\0\\0\\x2\\0\\0\\0\\x5)";
}

ProfileSandbox::ProfileSandbox() : m_previousRoot(TsrProfile().Root())
{
    TsrProfile().SetRoot(m_dir.path());
    TsrProfile().SetDistType(1);
    TsrProfile().UseOwn();
}

ProfileSandbox::~ProfileSandbox()
{
    TsrProfile().SetRoot(m_previousRoot);
    TsrProfile().SetDistType(1);
    TsrProfile().UseOwn();
}

void RemoveFolderTree(const QByteArray &folder)
{
    ::nftw(folder.constData(), [](const char *path, const struct stat *, int, struct FTW *) { return std::remove(path); }, 16,
           FTW_DEPTH | FTW_PHYS);
}

ListeningSocketFile::ListeningSocketFile(const QString &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    if (std::size_t(bytes.size()) >= sizeof(address.sun_path))
        return;
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(m_fd, 1) != 0)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

ListeningSocketFile::~ListeningSocketFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
