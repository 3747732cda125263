/*
 * Writes and reads ZIP archives through libzip. In write mode each entry is compressed or stored
 * into one temporary spool file, and libzip gets only a SpoolSlice naming its byte range; the
 * archive itself is built when Close calls zip_close, so the spool must stay open until then. An
 * entry comes from OpenEntry, WriteEntry and CloseEntry in that order, or whole from AddFile; both
 * ways end in AddSpooled. Failures recorded by Fail last until the next Open and make Close return
 * false. Read mode finds entries by index or name and inflates them to a file or into memory.
 */
#include "report/Zip.h"

#include "util/FileNameBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>

namespace {

constexpr std::uint64_t FourGiB = 0x100000000ull;
const char EntryComment[] = "No comment";

// One entry's deflated (or stored) bytes in the spool file, handed to libzip as an
// already compressed source: it copies them at zip_close without touching them again.
struct SpoolSlice
{
    // Borrowed from CZip: the slice does not close it, and it must outlive zip_close or
    // zip_discard.
    int fd = -1;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t position = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = ZIP_CM_STORE;
    std::time_t mtime = 0;
    zip_error_t error;
};

// The callback libzip drives with commands. Errors are kept in the slice, because libzip fetches
// them later with ZIP_SOURCE_ERROR.
zip_int64_t SliceSource(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<SpoolSlice *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Clipped to what is left of this slice, so a read cannot run into the next entry's bytes.
        // At the end want is 0 and the returned 0 means end of data.
        const std::int64_t want = std::min<std::int64_t>(std::int64_t(std::min<zip_uint64_t>(len, INT_MAX)), s->length - s->position);
        std::int64_t done = 0;
        while (done < want) {
            // pread takes its offset explicitly, so all slices can share one descriptor without
            // moving a common file position.
            const ssize_t n = ::pread(s->fd, static_cast<char *>(data) + done, size_t(want - done), off_t(s->offset + s->position + done));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes before the slice ends means the spool is shorter than recorded, which is
            // reported as EIO since errno says nothing then.
            if (n <= 0) {
                zip_error_set(&s->error, ZIP_ER_READ, n < 0 ? errno : EIO);
                return -1;
            }
            done += n;
        }
        s->position += done;
        return done;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
            zip_error_set(&s->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        // Giving the compression method and compressed size tells libzip that the bytes are
        // already deflated. Without them it would treat them as plain data and compress them
        // again.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME | ZIP_STAT_ENCRYPTION_METHOD;
        st->size = s->size;
        st->comp_size = zip_uint64_t(s->length);
        st->comp_method = s->method;
        st->encryption_method = ZIP_EM_NONE;
        st->mtime = s->mtime;
        // Only deflated slices report their CRC; the value kept for a stored one is not passed on
        // here.
        if (s->method != ZIP_CM_STORE) {
            st->valid |= ZIP_STAT_CRC;
            st->crc = s->crc;
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        // The slice is freed here once libzip holds a source for it, so no other code may delete
        // it after zip_source_function succeeds.
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not offered, so libzip can read a slice only from start to end, reopening it
        // to start again.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

std::atomic<int> &DefaultWorkers()
{
    // Starts between 1 and 8: a machine with 16 threads gets 8. The setter below enforces only the
    // lower bound, so a caller may ask for more.
    static std::atomic<int> workers {std::clamp(QThread::idealThreadCount(), 1, 8)};
    return workers;
}

// The key of a name for lookups that ignore case: libzip compares names with strcasecmp,
// which folds ASCII letters only.
QByteArray CaseKey(const char *name)
{
    QByteArray key(name);
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return key;
}

QString ZipErrorText(zip_t *archive)
{
    return archive ? QString::fromUtf8(zip_strerror(archive)) : QString();
}

} // namespace

CZip::CZip() : m_buffer(EntryBufferSize)
{
    // Read once here, so a later SetDefaultDeflateWorkers changes only objects made after it.
    m_deflate.SetWorkers(DefaultWorkers().load());
}

void CZip::SetDefaultDeflateWorkers(int workers) { DefaultWorkers().store(std::max(1, workers)); }

int CZip::DefaultDeflateWorkers() { return DefaultWorkers().load(); }

CZip::~CZip()
{
    Discard();
}

void CZip::Discard()
{
    // zip_discard drops all pending entries without writing, so the file at the target path stays
    // as it was.
    if (m_open)
        zip_discard(m_archive);
    ResetClosed();
}

void CZip::ResetClosed()
{
    // The compressor stops before the spool closes, because its output callback writes there. The
    // caller must already have closed or discarded m_archive, as only the pointer is dropped.
    // m_failed and m_error are left alone so that they can still be read after Close.
    m_deflate.Abort();
    m_archive = nullptr;
    m_open = false;
    m_entryOpen = m_entryWritable = false;
    m_written.clear();
    m_index.clear();
    m_indexed = false;
    ReleaseSpool();
}

bool CZip::IsSafeName(const QByteArray &utf8)
{
    // The ZIP name length field has 16 bits, hence 65535. A leading slash, a colon or a backslash
    // could make the name absolute or drive-based on some system.
    if (utf8.isEmpty() || utf8.size() > 65535 || utf8.startsWith('/') || utf8.contains(':') || utf8.contains('\\')
        || utf8.contains('\0'))
        return false;
    const QList<QByteArray> parts = utf8.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        // A directory entry ends in '/', which leaves one empty last segment.
        if (part.isEmpty() && i + 1 == parts.size() && i > 0)
            continue;
        // "a/../b" and "a//b" are refused, while "dir/" passes through the exception above. A lone
        // "/" was already refused by its leading slash.
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

QByteArray CZip::ToUtf8Name(const QString &name)
{
    QByteArray utf8 = name.toUtf8();
    // Converted before the check, so "a\b" becomes "a/b" and passes. An empty result means the
    // name was refused.
    utf8.replace('\\', '/');
    return IsSafeName(utf8) ? utf8 : QByteArray();
}

bool CZip::Fail(const QString &why)
{
    m_failed = true;
    // The first message is kept, since later failures often follow from it. The fixed false lets
    // callers write "return Fail(...)".
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

bool CZip::Open(const QString &path, int mode)
{
    // An archive still open for writing is finished first, not dropped; its result is not
    // reported.
    if (m_open)
        Close();
    const bool replace = mode == ModeReplace;
    // From here replacing is plain writing; the two differ only in the flags given to zip_open.
    if (replace)
        mode = ModeWrite;
    m_mode = mode;
    m_path = path;
    m_failed = false;
    m_error.clear();
    m_temporaryErrno = 0;
    m_entryOpen = m_entryWritable = false;

    int error = 0;
    if (mode == ModeRead) {
        m_archive = zip_open(FileNameToBytes(path).constData(), ZIP_RDONLY, &error);
    } else if (mode == ModeWrite) {
        // libzip writes the archive only at Close; a folder that is missing or cannot be
        // written would fail only then, after all the work.
        // Looked at by the name's bytes, which need not be UTF-8.
        const QByteArray name = FileNameToBytes(path);
        const qsizetype slash = name.lastIndexOf('/');
        // "x.zip" gives ".", "/x.zip" gives "/" and "/a/x.zip" gives "/a".
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
        struct stat target {}, in {};
        const bool exists = ::stat(name.constData(), &target) == 0;
        // lstat refills target without following a link, so plainFile is false for a link even if
        // it leads to an empty file. The size test below relies on this second result.
        const bool plainFile = ::lstat(name.constData(), &target) == 0 && S_ISREG(target.st_mode);
        if (::stat(folder.constData(), &in) != 0 || !S_ISDIR(in.st_mode) || ::access(folder.constData(), W_OK) != 0
            || (exists && ::access(name.constData(), W_OK) != 0)) {
            m_error = QStringLiteral("cannot write '%1'").arg(path);
            return false;
        }
        const QString spoolPattern = QDir::tempPath() + QStringLiteral("/tsrzipXXXXXX");
        QByteArray spool = QFile::encodeName(spoolPattern);
        // mkstemp puts the real name into the array, and the file is unlinked at once. Its space
        // is then given back when the descriptor closes, even if the process dies.
        m_spool = ::mkstemp(spool.data());
        if (m_spool < 0) {
            m_temporaryErrno = errno;
            m_error = QStringLiteral("no spool file in '%1'").arg(QDir::tempPath());
            return false;
        }
        ::unlink(spool.constData());
        m_spoolEnd = 0;
        // A new archive never goes over a file: its writer moves it over the old one when whole.
        // An empty file is one made for this archive to fill (libzip writes beside it and
        // renames): there is nothing in it to continue.
        const int flags = replace ? ZIP_CREATE | ZIP_EXCL
                          : plainFile && target.st_size == 0 ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE;
        m_archive = zip_open(name.constData(), flags, &error);
    }
    if (!m_archive) {
        // zip_open sets a code when it fails. With no code and no archive, the mode was neither
        // read nor write and zip_open was not called.
        if (error) {
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            m_error = QString::fromUtf8(zip_error_strerror(&e));
            zip_error_fini(&e);
        } else if (m_error.isEmpty()) {
            m_error = QStringLiteral("mode %1 is neither read nor write").arg(mode);
        }
        ReleaseSpool();
        return false;
    }
    if (m_mode == ModeWrite) {
        // A continued archive's own entries count as written.
        const zip_int64_t held = zip_get_num_entries(m_archive, 0);
        for (zip_int64_t i = 0; i < held; ++i) {
            if (const char *name = zip_get_name(m_archive, zip_uint64_t(i), 0))
                m_written.insert(CaseKey(name));
        }
    }
    m_open = true;
    return true;
}

void CZip::ReleaseSpool()
{
    if (m_spool >= 0)
        ::close(m_spool);
    m_spool = -1;
    m_spoolEnd = 0;
}

bool CZip::Close()
{
    if (!m_open)
        return false;
    bool ok = true;
    if (m_mode == ModeWrite) {
        // An entry left open is finished rather than lost; if that fails, m_failed carries it into
        // the result.
        if (m_entryOpen && m_entryWritable)
            CloseEntry();
        // Copying the entries into the archive may take a while; a cancel stops it.
        if (m_cancelled)
            zip_register_cancel_callback_with_state(
                m_archive, [](zip_t *, void *flag) { return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0; },
                nullptr, const_cast<std::atomic<bool> *>(m_cancelled));
        // A cancel seen here skips zip_close altogether. A failed zip_close leaves the archive
        // allocated, so it is discarded, but only after its error text has been read.
        if (Cancelled() || zip_close(m_archive) != 0) {
            ok = Fail(QStringLiteral("'%1' could not be written: %2").arg(m_path, ZipErrorText(m_archive)));
            zip_discard(m_archive);
        }
        // An entry that failed earlier makes the result false even when libzip wrote the archive.
        ok = ok && !m_failed;
    } else {
        zip_discard(m_archive);
    }
    // Must follow zip_close, which is when the slices read the spool that this closes.
    ResetClosed();
    return ok;
}

bool CZip::SpoolWrite(const void *data, std::int64_t length)
{
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        // A write may take only part of the data, so the end moves by what was really written.
        // Bytes of a failed entry stay in the spool but do no harm: the next entry starts at the
        // current end.
        const ssize_t n = ::pwrite(m_spool, p, size_t(length), off_t(m_spoolEnd));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk.
            m_temporaryErrno = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        length -= n;
        m_spoolEnd += n;
    }
    return true;
}

bool CZip::BeginDeflate()
{
    // The compressor hands its output to this callback, which appends it to the spool. The lambda
    // holds this, so the object must stay in place while an entry is being compressed.
    return m_deflate.Begin(m_level, [this](const unsigned char *data, std::size_t length) {
        return SpoolWrite(data, std::int64_t(length));
    });
}

bool CZip::CompressBuffer(int length, int flush)
{
    if (!m_deflate.Active())
        return false;
    // An empty buffer is fine: a finishing call with length 0 only ends the stream.
    bool ok = length <= 0 || m_deflate.Write(m_buffer.data(), std::size_t(length));
    if (flush == Z_FINISH) {
        // Finish stands first so that it runs even after a failed write; the earlier failure still
        // decides the result.
        ok = m_deflate.Finish() && ok;
        m_compressorFinished = ok;
    }
    m_uncompressed = m_deflate.BytesIn();
    m_compressed = m_deflate.BytesOut();
    m_crc = m_deflate.Crc();
    return ok;
}

// Registers the bytes from m_entryStart to m_spoolEnd as one entry. It must run before anything
// else is spooled, or the slice would take in foreign bytes.
bool CZip::AddSpooled(const QByteArray &name, std::uint64_t size, std::uint32_t crc, int method, std::int64_t mtime)
{
    // Lookups ignore case, so a name that differs only in case would be a second copy.
    const QByteArray key = CaseKey(name.constData());
    if (m_written.contains(key))
        return Fail(QStringLiteral("entry '%1' is in the archive already").arg(QString::fromUtf8(name)));
    if (zip_get_num_entries(m_archive, 0) >= kMaxEntries)
        return Fail(QStringLiteral("entry '%1' does not fit the archive").arg(QString::fromUtf8(name)));
    // Ownership moves in steps. Until zip_source_function succeeds the slice is deleted here; then
    // the source owns it, and zip_source_free deletes it through SliceSource. After zip_file_add
    // succeeds the archive owns both.
    auto *slice = new SpoolSlice;
    zip_error_init(&slice->error);
    slice->fd = m_spool;
    slice->offset = m_entryStart;
    slice->length = m_spoolEnd - m_entryStart;
    slice->size = size;
    slice->crc = crc;
    slice->method = method == 8 ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    slice->mtime = std::time_t(mtime);
    zip_source_t *source = zip_source_function(m_archive, SliceSource, slice);
    if (!source) {
        zip_error_fini(&slice->error);
        delete slice;
        return Fail(QStringLiteral("entry '%1': %2").arg(QString::fromUtf8(name), ZipErrorText(m_archive)));
    }
    const zip_int64_t index = zip_file_add(m_archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return Fail(QStringLiteral("entry '%1': %2").arg(QString::fromUtf8(name), ZipErrorText(m_archive)));
    }
    const zip_uint64_t i = zip_uint64_t(index);
    // A stored entry needs its method set, because libzip would deflate it by default. A deflated
    // one already matches that default and is copied as it is.
    if ((method != 8 && zip_set_file_compression(m_archive, i, ZIP_CM_STORE, 0) != 0)
        || zip_file_set_mtime(m_archive, i, std::time_t(mtime), 0) != 0
        || zip_file_set_comment(m_archive, i, EntryComment, sizeof EntryComment - 1, 0) != 0
        || zip_file_set_external_attributes(m_archive, i, 0, ZIP_OPSYS_DOS, 0) != 0) {
        // Takes back the half-prepared entry, so zip_close does not write it.
        zip_delete(m_archive, i);
        return Fail(QStringLiteral("entry '%1': %2").arg(QString::fromUtf8(name), ZipErrorText(m_archive)));
    }
    // Added only on success, so a name that failed is not taken for one already present.
    m_written.insert(key);
    return true;
}

bool CZip::EntryFits(const QString &name)
{
    // Checked before any data is compressed, so a full archive is found early. The spool end
    // stands for the compressed bytes gathered since Open.
    if (zip_get_num_entries(m_archive, 0) >= kMaxEntries || std::uint64_t(m_spoolEnd) >= FourGiB)
        return Fail(QStringLiteral("entry '%1' does not fit the archive").arg(name));
    return true;
}

bool CZip::OpenEntry(const QString &name)
{
    if (!m_open)
        return false;
    // The entry already open stays open and writable, but the failure is recorded and Close will
    // return false.
    if (m_entryOpen && m_entryWritable)
        return Fail(QStringLiteral("entry '%1' opened while '%2' is open").arg(name, QString::fromUtf8(m_entryName)));
    // Set before the checks below, so after a failed open WriteEntry returns -4 and not -3.
    m_entryOpen = true;
    m_entryWritable = false;
    m_entryName = ToUtf8Name(name);
    if (m_mode != ModeWrite)
        return false;
    if (m_entryName.isEmpty())
        return Fail(QStringLiteral("invalid entry name '%1'").arg(name));
    if (!EntryFits(name))
        return false;

    // Fixes the start of the slice; the entry's output is appended from here.
    m_entryStart = m_spoolEnd;
    m_uncompressed = m_compressed = 0;
    m_crc = std::uint32_t(crc32(0, nullptr, 0));
    m_level = 9;
    m_method = 0;
    m_fill = 0;
    m_compressorFinished = false;
    // Raw deflate (no zlib header), 15-bit window.
    if (!BeginDeflate())
        return Fail(QStringLiteral("no compressor for '%1'").arg(name));
    m_entryWritable = true;
    return true;
}

// Returns length on success, or -1 with no archive open, -2 outside write mode, -3 with no entry
// opened, and -4 when the entry cannot be written or compression fails.
int CZip::WriteEntry(const void *bytes, int length)
{
    if (!m_open)
        return -1;
    if (m_mode != ModeWrite)
        return -2;
    if (!m_entryOpen)
        return -3;
    if (!m_entryWritable)
        return -4;
    const auto *p = static_cast<const unsigned char *>(bytes);
    int left = length;
    while (left > 0) {
        // Small writes are gathered into full buffers. With 4 bytes free, a write of 6 copies 4,
        // compresses the full buffer and leaves 2 at its start.
        const int n = std::min(left, EntryBufferSize - m_fill);
        std::copy(p, p + n, m_buffer.begin() + m_fill);
        m_fill += n;
        p += n;
        left -= n;
        if (m_fill == EntryBufferSize) {
            const bool ok = CompressBuffer(EntryBufferSize, Z_NO_FLUSH);
            m_fill = 0;
            if (!ok) {
                // The stream is broken at this point, so later writes get -4 and CloseEntry adds
                // nothing.
                m_entryWritable = false;
                Fail(QStringLiteral("entry '%1' could not be written").arg(QString::fromUtf8(m_entryName)));
                return -4;
            }
        }
    }
    return length;
}

bool CZip::CloseEntry()
{
    if (!m_open || !m_entryOpen || !m_entryWritable) {
        m_entryOpen = m_entryWritable = false;
        return false;
    }
    // An entry with no data gets a single space, so its recorded size is 1. Both counts are
    // needed, since data may be compressed already or still wait in the buffer.
    if (m_uncompressed == 0 && m_fill == 0) {
        m_buffer[0] = ' ';
        m_fill = 1;
    }
    const bool compressed = CompressBuffer(m_fill, Z_FINISH);
    m_fill = 0;
    // Cleared before the checks, so a failure below does not block the next OpenEntry.
    m_entryOpen = m_entryWritable = false;
    m_deflate.Abort();
    const QString name = QString::fromUtf8(m_entryName);
    if (!compressed || !m_compressorFinished)
        return Fail(QStringLiteral("entry '%1' could not be compressed").arg(name));
    // Exactly 0x100000000 bytes is refused and one byte less passes. The size was not known when
    // EntryFits ran, so it is tested again here.
    if (m_uncompressed >= FourGiB || m_compressed >= FourGiB || std::uint64_t(m_spoolEnd) >= FourGiB)
        return Fail(QStringLiteral("entry '%1' is 4 GiB or more").arg(name));
    m_method = 8;
    return AddSpooled(m_entryName, m_uncompressed, m_crc, m_method, std::int64_t(std::time(nullptr)));
}

// Returns 1 when the file was added, 0 when that failed, -1 with no archive open, -2 outside write
// mode and -3 for a refused name. The first two negative cases are not recorded by Fail.
int CZip::AddFile(const QString &filePath, const QString &entryName)
{
    if (!m_open)
        return -1;
    if (m_mode != ModeWrite)
        return -2;
    const QByteArray name = ToUtf8Name(entryName);
    if (name.isEmpty()) {
        Fail(QStringLiteral("invalid entry name '%1'").arg(entryName));
        return -3;
    }
    // Both ways of adding share m_buffer, the compressor and m_entryStart, so they cannot overlap.
    if (m_entryOpen && m_entryWritable) {
        Fail(QStringLiteral("'%1' added while entry '%2' is open").arg(entryName, QString::fromUtf8(m_entryName)));
        return 0;
    }
    if (!EntryFits(entryName))
        return 0;
    QFile file(filePath);
    const QFileInfo info(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("cannot read '%1'").arg(filePath));
        return 0;
    }
    const qint64 size = file.size();
    // The cast turns a negative size into a huge one, which is refused too.
    if (std::uint64_t(size) >= FourGiB) {
        Fail(QStringLiteral("'%1' is 4 GiB or more").arg(filePath));
        return 0;
    }
    const std::int64_t mtime = info.lastModified().toSecsSinceEpoch();
    m_entryStart = m_spoolEnd;
    m_uncompressed = m_compressed = 0;
    m_crc = std::uint32_t(crc32(0, nullptr, 0));
    // Deflate cannot shrink so little: three bytes need at least 3 header bits, 24 literal bits
    // and 7 end bits, 34 in all or 5 bytes. An empty file is stored with size 0, unlike an empty
    // entry in CloseEntry.
    const bool store = size <= 3;
    m_compressorFinished = false;
    if (!store) {
        m_level = 9;
        if (!BeginDeflate()) {
            Fail(QStringLiteral("no compressor for '%1'").arg(filePath));
            return 0;
        }
    }
    bool ok = true;
    qint64 total = 0;
    for (;;) {
        // A cancel takes the same path as a read error.
        const qint64 n = Cancelled() ? -1 : file.read(reinterpret_cast<char *>(m_buffer.data()), EntryBufferSize);
        if (n < 0) {
            ok = false;
            break;
        }
        total += n;
        // Reaching the expected size finishes the stream together with the last block. The n == 0
        // case covers an empty file and one that has become shorter.
        const bool last = n == 0 || total >= size;
        if (store) {
            m_uncompressed += std::uint64_t(n);
            m_crc = std::uint32_t(crc32(m_crc, m_buffer.data(), uInt(n)));
            ok = SpoolWrite(m_buffer.data(), n);
        } else {
            ok = CompressBuffer(int(n), last ? Z_FINISH : Z_NO_FLUSH);
        }
        if (!ok || last)
            break;
    }
    if (!store) {
        m_deflate.Abort();
        ok = ok && m_compressorFinished;
    }
    // A file of 10 bytes cut to 6 while being read ends with total 6 and is refused.
    if (!ok || total != size) {
        Fail(QStringLiteral("'%1' could not be read or compressed").arg(filePath));
        return 0;
    }
    return AddSpooled(name, m_uncompressed, m_crc, store ? 0 : 8, mtime) ? 1 : 0;
}

int CZip::EntryCount() const
{
    if (!m_open || m_mode != ModeRead)
        return 0;
    return int(std::min<zip_int64_t>(zip_get_num_entries(m_archive, 0), INT_MAX));
}

QByteArray CZip::EntryNameUtf8(int index) const
{
    if (!m_open || m_mode != ModeRead || index < 0)
        return {};
    const char *name = zip_get_name(m_archive, zip_uint64_t(index), 0);
    // The name is returned unchecked; ExtractIndex tests it before it extracts.
    return name ? QByteArray(name) : QByteArray();
}

std::int64_t CZip::DeclaredSize(int index) const
{
    if (!m_open || m_mode != ModeRead || index < 0)
        return -1;
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    // This is what the archive claims, not a measured size. The clamp keeps a huge claim from
    // turning negative, which would look like the -1 for unknown.
    return std::int64_t(std::min<zip_uint64_t>(st.size, zip_uint64_t(INT64_MAX)));
}

bool CZip::ExtractIndex(int index, const QString &target)
{
    if (!m_open || m_mode != ModeRead || index < 0 || index >= EntryCount())
        return false;
    // The name comes from the archive, so an entry such as "../x" is refused even though the
    // target path is given by the caller.
    if (!IsSafeName(EntryNameUtf8(index)))
        return false;
    return ExtractFromIndex(index, target);
}

bool CZip::ExtractEntry(const QString &name, const QString &target)
{
    if (!m_open || m_mode != ModeRead)
        return false;
    const QByteArray prepared = ToUtf8Name(name);
    if (prepared.isEmpty())
        return false;
    const std::int64_t index = Locate(prepared);
    if (index < 0)
        return false;
    return ExtractFromIndex(index, target);
}

std::int64_t CZip::Locate(const QByteArray &utf8Name)
{
    // Built at the first lookup and kept until ResetClosed, so later lookups need no walk through
    // the archive.
    if (!m_indexed) {
        const zip_int64_t count = zip_get_num_entries(m_archive, 0);
        m_index.reserve(qsizetype(std::min<zip_int64_t>(count, INT_MAX / 2)));
        // Walked from the end, so of a name held twice the first is found, as by libzip.
        for (zip_int64_t i = count - 1; i >= 0; --i) {
            // With "A.txt" at 2 and "a.txt" at 5, entry 5 goes in first and 2 then replaces it
            // under the same key.
            if (const char *name = zip_get_name(m_archive, zip_uint64_t(i), 0))
                m_index.insert(CaseKey(name), i);
        }
        m_indexed = true;
    }
    if (utf8Name.isEmpty())
        return -1;
    return m_index.value(CaseKey(utf8Name.constData()), -1);
}

// Inflates one entry block by block into target, replacing what was there. m_temporaryErrno is set
// for trouble with the target file, not for errors in the archive.
bool CZip::ExtractFromIndex(std::int64_t index, const QString &target)
{
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0)
        return false;
    zip_file_t *in = zip_fopen_index(m_archive, zip_uint64_t(index), 0);
    if (!in)
        return false;
    QFile out(target);
    m_temporaryErrno = 0;
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!ok)
        m_temporaryErrno = errno ? errno : EIO;
    std::uint64_t written = 0;
    m_limitExceeded = false;
    while (ok) {
        if (Cancelled()) {
            ok = false;
            break;
        }
        const zip_int64_t n = zip_fread(in, m_buffer.data(), m_buffer.size());
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // Counted as it inflates: a header may declare any size.
        if (m_extractLimit > 0 && written + std::uint64_t(n) > m_extractLimit) {
            // Tested before the block is written: with a limit of 1000 and 900 written, a block of
            // 200 stops the extraction at 900. A limit of 0 means none.
            m_limitExceeded = true;
            ok = false;
            break;
        }
        // Cleared so that an old value is not reported. The flush brings a full disk to light
        // here, not at close, where nothing would check it.
        errno = 0;
        ok = out.write(reinterpret_cast<const char *>(m_buffer.data()), n) == n && out.flush();
        if (!ok)
            m_temporaryErrno = errno ? errno : EIO;
        written += std::uint64_t(n);
    }
    zip_fclose(in);
    // A declared size must match exactly, so an entry that ends early counts as failed.
    ok = ok && (!(st.valid & ZIP_STAT_SIZE) || written == st.size);
    out.close();
    if (!ok) {
        out.remove();
        return false;
    }
    if (st.valid & ZIP_STAT_MTIME) {
        // Set after the file is closed, so no later write changes the time again. Its result is
        // ignored: content without the right time still counts as extracted.
        const timespec times[2] = {{st.mtime, 0}, {st.mtime, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0);
    }
    return true;
}

bool CZip::ReadEntry(const QString &name, QByteArray &data)
{
    // Emptied before the checks, so a missing entry leaves no old content behind.
    data.clear();
    if (!m_open || m_mode != ModeRead)
        return false;
    const QByteArray prepared = ToUtf8Name(name);
    const std::int64_t index = prepared.isEmpty() ? -1 : Locate(prepared);
    if (index < 0)
        return false;
    zip_file_t *in = zip_fopen_index(m_archive, zip_uint64_t(index), 0);
    if (!in)
        return false;
    bool ok = true;
    m_limitExceeded = false;
    for (;;) {
        const zip_int64_t n = zip_fread(in, m_buffer.data(), m_buffer.size());
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // Compared before appending, so data does not grow past the limit. Going over it empties
        // data, while a read error returns false with the part read so far still in it.
        if (m_extractLimit > 0 && std::uint64_t(data.size()) + std::uint64_t(n) > m_extractLimit) {
            m_limitExceeded = true;
            ok = false;
            data.clear();
            break;
        }
        data.append(reinterpret_cast<const char *>(m_buffer.data()), qsizetype(n));
    }
    zip_fclose(in);
    return ok;
}
