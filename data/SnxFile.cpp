#include "data/SnxFile.h"

#include "util/FileNameBytes.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

// The bytes of one read of the file. A large file is read into pages of its own, so that a
// reader that has passed a stretch can give its memory back before the rest.
class CSnxFileImage
{
public:
    explicit CSnxFileImage(std::size_t capacity)
    {
#ifdef Q_OS_LINUX
        if (capacity >= kOwnPagesFrom) {
            void *p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                m_mapped = static_cast<unsigned char *>(p);
                m_capacity = capacity;
                return;
            }
        }
#endif
        m_bytes.resize(capacity);
        m_capacity = capacity;
    }
    ~CSnxFileImage()
    {
#ifdef Q_OS_LINUX
        if (m_mapped)
            munmap(m_mapped, m_capacity);
#endif
    }
    CSnxFileImage(const CSnxFileImage &) = delete;
    CSnxFileImage &operator=(const CSnxFileImage &) = delete;

    unsigned char *data() { return m_mapped ? m_mapped : m_bytes.data(); }
    const unsigned char *data() const { return m_mapped ? m_mapped : m_bytes.data(); }
    std::size_t capacity() const { return m_capacity; }
    // Grows a vector-held image (a device whose size was unknown); false for own pages.
    bool Grow(std::size_t capacity)
    {
        if (m_mapped)
            return false;
        m_bytes.resize(capacity);
        m_capacity = capacity;
        return true;
    }
    void Shrink(std::size_t size)
    {
        if (m_mapped)
            return;
        m_bytes.resize(size);
        if (m_bytes.capacity() > size + size / 8)
            m_bytes.shrink_to_fit();
        m_capacity = size;
    }
    // The memory of the whole pages inside [from, to) goes back.
    void GiveBack(std::size_t from, std::size_t to) const
    {
#ifdef Q_OS_LINUX
        if (!m_mapped || to > m_capacity)
            return;
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t a = (from + page - 1) / page * page;
        const std::size_t b = to / page * page;
        if (b > a)
            madvise(m_mapped + a, b - a, MADV_DONTNEED);
#else
        (void)from;
        (void)to;
#endif
    }

private:
    static constexpr std::size_t kOwnPagesFrom = std::size_t(1) << 20;
    unsigned char *m_mapped = nullptr;
    std::size_t m_capacity = 0;
    std::vector<unsigned char> m_bytes;
};

void CValueBytes::GiveBackBefore(std::size_t count)
{
    count = std::min(count, m_bytes.size());
    if (!m_image || m_image.use_count() != 1 || count <= m_givenBack)
        return;
    const std::size_t start = std::size_t(m_bytes.data() - m_image->data());
    m_image->GiveBack(start + m_givenBack, start + count);
    m_givenBack = count;
}

namespace {
constexpr unsigned char kSemicolon = 0x3B;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr const char kTerminator[] = {';', '\r', '\n'};

// Keys and texts go to disk one byte per unit: the low byte, as the files always had it.
QByteArray LowBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(char(c.unicode() & 0xFF));
    return out;
}

QString Latin1Text(const unsigned char *data, size_t size)
{
    return QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
}

bool HoldsTerminator(const unsigned char *data, qsizetype size)
{
    for (qsizetype i = 0; i + 2 < size; ++i) {
        if (data[i] == kSemicolon && data[i + 1] == kCr && data[i + 2] == kLf)
            return true;
    }
    return false;
}

// Decimal text as the C runtime's atoi reads it, kept inside the int range.
int DecimalValue(std::span<const unsigned char> bytes)
{
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'
                                || bytes[i] == '\v' || bytes[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = value * 10 + (bytes[i] - '0');
        if (value > (long long)INT_MAX + 1)
            value = (long long)INT_MAX + 1;
    }
    if (negative)
        value = -value;
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A strict non-negative count, as our own length records hold it.
bool ParseCount(std::span<const unsigned char> bytes, long long &count)
{
    if (bytes.empty() || bytes.size() > 12)
        return false;
    count = 0;
    for (unsigned char b : bytes) {
        if (b < '0' || b > '9')
            return false;
        count = count * 10 + (b - '0');
    }
    return true;
}
} // namespace

CSnxFile::CSnxFile() = default;

CSnxFile::CSnxFile(const CSnxFile &other) = default;
CSnxFile &CSnxFile::operator=(const CSnxFile &other) = default;
CSnxFile::~CSnxFile() = default;

QIODevice *CSnxFile::Detach()
{
    QIODevice *file = m_file;
    m_file = nullptr;
    return file;
}

void CSnxFile::WriteRaw(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (m_file->write(data, size) != size)
        throw CSnxFileException("cannot write the session file: " + m_file->errorString().toStdString());
}

void CSnxFile::WriteText(const QString &text)
{
    const QByteArray bytes = LowBytes(text);
    // The old writer went out in chunks of 64 bytes; the bytes on disk are the same.
    for (qsizetype at = 0; at < bytes.size(); at += 64)
        WriteRaw(bytes.constData() + at, std::min<qsizetype>(64, bytes.size() - at));
}

void CSnxFile::WriteKeyPart(const QString &key)
{
    WriteText(key);
    WriteRaw("=", 1);
}

void CSnxFile::WriteString(const QString &value, const QString &key)
{
    if (!m_file || key.isEmpty())
        return;
    WriteKeyPart(key);
    QByteArray bytes;
    bytes.reserve(value.size() + 3);
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\r': bytes.append("\\r"); break;
        case '\n': bytes.append("\\n"); break;
        case '\\': bytes.append("\\\\"); break;
        default: bytes.append(char(c.unicode() & 0xFF)); break;
        }
    }
    bytes.append(kTerminator, 3);
    WriteRaw(bytes.constData(), bytes.size());
}

void CSnxFile::WriteInt(int value, const QString &key)
{
    if (!m_file || key.isEmpty())
        return;
    WriteKeyPart(key);
    WriteText(QString::number(value));
    WriteRaw(kTerminator, 3);
}

void CSnxFile::WriteBinary(const unsigned char *data, qsizetype size, const QString &key)
{
    if (!m_file || key.isEmpty())
        return;
    // A value holding ";" CR LF would be cut there by every reader. We announce its exact
    // length in a record of its own just before it; older readers skip that unknown key.
    if (HoldsTerminator(data, size))
        WriteInt(int(std::min<qsizetype>(size, INT_MAX)), key + QLatin1String(kLengthKeySuffix));
    WriteKeyPart(key);
    WriteRaw(reinterpret_cast<const char *>(data), size);
    WriteRaw(kTerminator, 3);
}

void CSnxFile::WriteByteArray(const QByteArray &value, const QString &key)
{
    WriteBinary(reinterpret_cast<const unsigned char *>(value.constData()), value.size(), key);
}

void CSnxFile::WriteByteVector(const std::vector<unsigned char> &value, const QString &key)
{
    WriteBinary(value.data(), qsizetype(value.size()), key);
}

void CSnxFile::ReadImage()
{
    if (!m_file->isSequential() && !m_file->seek(0))
        throw CSnxFileException("cannot read the session file: " + m_file->errorString().toStdString());
    auto failed = [this] {
        return CSnxFileException("cannot read the session file: " + m_file->errorString().toStdString());
    };
    const bool sequential = m_file->isSequential();
    // Straight into the image: the file's bytes are held once. A file is read up to its size
    // and a small margin (one that grew a little while it was opened); past that it is being
    // written, and what was read is not a whole file. A device without a size is bounded too.
    const qint64 expected = sequential ? 0 : m_file->size() - m_file->pos();
    if (expected >= INT_MAX - kReadMargin)
        throw CSnxFileException("the session file is too large");
    const std::size_t limit = sequential ? std::size_t(kMaxSequentialRead) : std::size_t(expected) + kReadMargin;
    auto image = std::make_shared<CSnxFileImage>(std::size_t(expected > 0 ? expected : 0));
    std::size_t got = 0;
    for (;;) {
        if (m_cancel && m_cancel->load(std::memory_order_relaxed))
            throw CSnxFileException("the read of the session file was cancelled");
        if (got == image->capacity()) {
            if (!sequential && m_file->atEnd())
                break;
            if (image->capacity() >= limit)
                throw CSnxFileException(sequential ? "the session file is too large"
                                                   : "the session file grew while it was read");
            const std::size_t more =
                std::min(limit, sequential ? std::max<std::size_t>(image->capacity() * 2, 64 * 1024) : limit);
            if (!image->Grow(more)) {
                auto grown = std::make_shared<CSnxFileImage>(more);
                std::memcpy(grown->data(), image->data(), got);
                image = std::move(grown);
            }
        }
        // In pieces, so that a cancel is seen between them.
        const qint64 piece = qint64(std::min<std::size_t>(image->capacity() - got, kReadPiece));
        const qint64 n = m_file->read(reinterpret_cast<char *>(image->data() + got), piece);
        if (n < 0)
            throw failed();
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    if (got == 0 && m_file->size() > 0)
        throw failed();
    if (got >= std::size_t(INT_MAX))
        throw CSnxFileException("the session file is too large");
    image->Shrink(got);
    m_image = std::span<const unsigned char>(image->data(), got);
    m_images.push_back(std::move(image));
    m_size = int(got);
}

bool OpenRegularFileForReading(const QString &path, QFile &file)
{
    file.close();
    if (path.isEmpty())
        return false;
    // Without O_NONBLOCK a FIFO would hold the open until a writer came; the type is then
    // checked on what was opened, not on the name, which may change in between.
    const QByteArray bytes = FileNameToBytes(path);
    const int fd = ::open(bytes.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

void CSnxFile::ReleaseValues()
{
    // The entries so far read empty from now on; a later parse's do not.
    m_releasedBelow = m_entries.size();
    m_image = {};
    for (std::shared_ptr<const CSnxFileImage> &image : m_images)
        image.reset();
}

std::span<const unsigned char> CSnxFile::ValueOf(const Entry &entry) const
{
    if (entry.valueSize == 0 || std::size_t(&entry - m_entries.data()) < m_releasedBelow
        || entry.image >= m_images.size() || !m_images[entry.image])
        return {};
    return std::span<const unsigned char>(m_images[entry.image]->data() + entry.valueAt, entry.valueSize);
}

std::string_view CSnxFile::KeyOf(std::uint32_t key) const
{
    const KeyInfo &k = m_keys[key];
    return std::string_view(m_keyBytes.data() + k.at, k.size);
}

namespace {
std::size_t KeyHash(const unsigned char *bytes, std::size_t size)
{
    // FNV-1a: keys are short words.
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return std::size_t(h ^ (h >> 29));
}
} // namespace

void CSnxFile::GrowKeyIndex()
{
    const std::size_t size = std::max<std::size_t>(64, m_keyIndex.size() * 2);
    m_keyIndex.assign(size, 0);
    for (std::uint32_t id = 0; id < m_keys.size(); ++id) {
        const std::string_view k = KeyOf(id);
        std::size_t at = KeyHash(reinterpret_cast<const unsigned char *>(k.data()), k.size()) & (size - 1);
        while (m_keyIndex[at] != 0)
            at = (at + 1) & (size - 1);
        m_keyIndex[at] = id + 1;
    }
}

// The number of the key with these bytes; a key seen for the first time gets the next one.
std::uint32_t CSnxFile::KeyId(const unsigned char *bytes, std::size_t size)
{
    // Records of one key in a row are the common run: no hashing for them.
    if (!m_entries.empty()) {
        const std::uint32_t last = m_entries.back().key;
        const std::string_view k = KeyOf(last);
        if (k.size() == size && (size == 0 || std::memcmp(k.data(), bytes, size) == 0))
            return last;
    }
    if (m_keyIndex.empty() || (m_keys.size() + 1) * 2 > m_keyIndex.size())
        GrowKeyIndex();
    const std::size_t mask = m_keyIndex.size() - 1;
    std::size_t at = KeyHash(bytes, size) & mask;
    while (const std::uint32_t slot = m_keyIndex[at]) {
        const std::string_view k = KeyOf(slot - 1);
        if (k.size() == size && (size == 0 || std::memcmp(k.data(), bytes, size) == 0))
            return slot - 1;
        at = (at + 1) & mask;
    }
    if (m_keys.size() >= UINT32_MAX - 1)
        throw CSnxFileException("the session file has too many keys");
    const auto id = std::uint32_t(m_keys.size());
    m_keys.push_back({std::uint32_t(m_keyBytes.size()), std::uint32_t(size), std::uint32_t(m_entries.size())});
    m_keyBytes.append(reinterpret_cast<const char *>(bytes), size);
    m_keyIndex[at] = id + 1;
    return id;
}

void CSnxFile::ParseFile()
{
    if (!m_file)
        return;
    m_fileType = TypeInvalid;
    m_truncated = false;
    ReadImage();
    if (m_size == 0)
        return;

    m_fileType = DetermineFileType();
    m_readPos = 0;
    switch (m_fileType) {
    case TypeInvalid:
        throw std::runtime_error("Invalid file");
    case TypeOwnGenerator:
    case TypeNoGenerator:
    case TypeOwnGenerator3:
        if (m_size <= 2)
            return;
        for (int n = 0; m_readPos < m_size - 2; ++n) {
            if ((n & 0xFFF) == 0 && Cancelled())
                throw CSnxFileException("the read of the session file was cancelled");
            ReadLine();
        }
        break;
    case TypeLines:
        if (m_size <= 2)
            return;
        for (int n = 0; m_readPos < m_size - 2; ++n) {
            if ((n & 0xFFF) == 0 && Cancelled())
                throw CSnxFileException("the read of the session file was cancelled");
            ReadLine();
            m_firstEntry = 1;
        }
        break;
    }
}

CSnxFile::enumFileType CSnxFile::DetermineFileType()
{
    // Line 2 runs from after the first CR LF to the next one. Only its bytes are looked at:
    // a file without line ends is not turned into a text.
    auto lineEnd = [this](int from) {
        int end = from;
        while (end < m_size && !(m_image[end] == kCr && end + 1 < m_size && m_image[end + 1] == kLf))
            ++end;
        return end;
    };
    const int from = std::min(lineEnd(0) + 2, m_size);
    const int to = lineEnd(from);
    static constexpr std::string_view kPrefix = "GeneratedBy=";
    const std::string_view line(reinterpret_cast<const char *>(m_image.data()) + from, std::size_t(to - from));
    if (line.substr(0, kPrefix.size()) != kPrefix)
        return TypeNoGenerator;
    // The rest without its ';' characters must be the program's name.
    static constexpr std::string_view kName = "Tsr";
    std::size_t matched = 0;
    for (const char c : line.substr(kPrefix.size())) {
        if (c == ';')
            continue;
        if (matched == kName.size() || c != kName[matched])
            return TypeInvalid;
        ++matched;
    }
    return matched == kName.size() ? TypeOwnGenerator : TypeInvalid;
}

bool CSnxFile::TakeCountedValue(std::string_view key, int &valueEnd)
{
    // Our own writer puts "<key>.Length=<n>;" right before a binary value that holds the
    // terminator; with it the value is taken whole.
    if (m_entries.empty())
        return false;
    const Entry &last = m_entries.back();
    const std::string_view lastKey = KeyOf(last.key);
    static constexpr std::string_view kSuffix = kLengthKeySuffix;
    if (lastKey.size() != key.size() + kSuffix.size() || lastKey.substr(0, key.size()) != key
        || lastKey.substr(key.size()) != kSuffix)
        return false;
    long long count = 0;
    if (!ParseCount(ValueOf(last), count))
        return false;
    const long long end = m_readPos + count;
    if (end + 3 > m_size || m_image[end] != kSemicolon || m_image[end + 1] != kCr || m_image[end + 2] != kLf)
        return false;
    valueEnd = int(end);
    return true;
}

int CSnxFile::ReadLine()
{
    if (!m_file)
        return -1;
    const int start = m_readPos;
    const unsigned char *image = m_image.data();

    // The key runs to its '=', or to the last byte but one.
    const int keyStart = m_readPos;
    int keyEnd = m_size - 1;
    if (m_readPos < m_size - 1) {
        const void *eq = std::memchr(image + m_readPos, '=', std::size_t(m_size - 1 - m_readPos));
        if (eq) {
            keyEnd = int(static_cast<const unsigned char *>(eq) - image);
            m_readPos = keyEnd + 1;
        } else {
            m_readPos = m_size - 1;
        }
    } else {
        keyEnd = m_readPos;
    }
    const std::string_view key(reinterpret_cast<const char *>(image) + keyStart, std::size_t(keyEnd - keyStart));

    int valueStart = m_readPos;
    int valueEnd = m_readPos;
    if (m_firstEntry) {
        int i = m_readPos;
        while (i + 1 < m_size && !(image[i] == kCr && image[i + 1] == kLf))
            ++i;
        if (i + 1 < m_size) {
            valueEnd = i;
            m_readPos = i + 2;
            m_firstEntry = 0;
        } else {
            valueEnd = std::max(m_readPos, m_size - 1);
            m_readPos = valueEnd;
            m_truncated = true;
        }
    } else if (TakeCountedValue(key, valueEnd)) {
        m_readPos = valueEnd + 3;
    } else {
        // The first ";" CR LF that starts before the last two bytes.
        int i = m_readPos;
        const int last = m_size - 2;
        bool found = false;
        while (i < last) {
            const void *semi = std::memchr(image + i, ';', std::size_t(last - i));
            if (!semi)
                break;
            i = int(static_cast<const unsigned char *>(semi) - image);
            if (image[i + 1] == kCr && image[i + 2] == kLf) {
                found = true;
                break;
            }
            ++i;
        }
        if (found) {
            valueEnd = i;
            m_readPos = i + 3;
        } else {
            valueEnd = valueStart;
            m_readPos = std::max(m_readPos, m_size - 2);
            m_truncated = true;
        }
    }
    Entry entry;
    entry.key = KeyId(reinterpret_cast<const unsigned char *>(key.data()), key.size());
    entry.image = std::uint32_t(m_images.size() - 1);
    entry.valueAt = std::uint32_t(valueStart);
    entry.valueSize = std::uint32_t(valueEnd - valueStart);
    m_entries.push_back(entry);
    return m_readPos - start;
}

const CSnxFile::Entry *CSnxFile::GetSInfo(const QString &key) const
{
    if (m_keyIndex.empty())
        return nullptr;
    // The file's keys are bytes; a key holding a character beyond them names none.
    std::string bytes;
    bytes.reserve(std::size_t(key.size()));
    for (const QChar c : key) {
        if (c.unicode() > 0xFF)
            return nullptr;
        bytes.push_back(char(c.unicode()));
    }
    const std::size_t mask = m_keyIndex.size() - 1;
    std::size_t at = KeyHash(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) & mask;
    while (const std::uint32_t slot = m_keyIndex[at]) {
        if (KeyOf(slot - 1) == bytes)
            return &m_entries[m_keys[slot - 1].firstEntry];
        at = (at + 1) & mask;
    }
    return nullptr;
}

std::vector<CSnxFile::sInfo> CSnxFile::GetEntries() const
{
    std::vector<sInfo> out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries) {
        const std::string_view k = KeyOf(e.key);
        out.push_back({Latin1Text(reinterpret_cast<const unsigned char *>(k.data()), k.size()), ValueOf(e)});
    }
    return out;
}

void CSnxFile::GetString(QString &out, const QString &key)
{
    out.clear();
    const Entry *entry = GetSInfo(key);
    if (!entry)
        return;
    const std::span<const unsigned char> bytes = ValueOf(*entry);
    const auto zero = std::find(bytes.begin(), bytes.end(), 0);
    const QString raw = Latin1Text(bytes.data(), size_t(zero - bytes.begin()));
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            const QChar next = raw[i + 1];
            if (next == QLatin1Char('r')) { out.append(QLatin1Char('\r')); ++i; continue; }
            if (next == QLatin1Char('n')) { out.append(QLatin1Char('\n')); ++i; continue; }
            if (next == QLatin1Char('\\')) { out.append(QLatin1Char('\\')); ++i; continue; }
        }
        out.append(c);
    }
}

void CSnxFile::GetInt(int &out, const QString &key, int def)
{
    const Entry *entry = GetSInfo(key);
    out = entry ? DecimalValue(ValueOf(*entry)) : def;
}

void CSnxFile::GetByteVector(std::vector<unsigned char> &out, const QString &key)
{
    const Entry *entry = GetSInfo(key);
    if (!entry)
        return;
    const std::span<const unsigned char> value = ValueOf(*entry);
    out.insert(out.begin(), value.begin(), value.end());
}

CValueBytes CSnxFile::GetByteSpan(const QString &key) const
{
    const Entry *entry = GetSInfo(key);
    if (!entry)
        return {};
    const std::span<const unsigned char> value = ValueOf(*entry);
    if (value.empty())
        return {};
    // The image the entry lies in: that of the ParseFile that found it.
    return CValueBytes(m_images[entry->image], value, (long long)entry->valueAt);
}
