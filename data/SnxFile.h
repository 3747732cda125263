#pragma once
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QFile;
class QIODevice;

// Opens path (its bytes, see util/FileNameBytes.h) for reading when it is a regular file. A
// FIFO, a device, a socket or a folder is refused at once, without waiting on it; false then
// and when it cannot be opened, with file closed.
bool OpenRegularFileForReading(const QString &path, QFile &file);

// The bytes of one read of a session file, as CSnxFile holds them.
class CSnxFileImage;

// A value's bytes that hold the file image they lie in: they cannot outlive it, whatever
// becomes of the CSnxFile they came from (ReleaseValues, a new ParseFile, its end).
class CValueBytes
{
public:
    CValueBytes() = default;
    CValueBytes(std::shared_ptr<const CSnxFileImage> image, std::span<const unsigned char> bytes, long long offset)
        : m_image(std::move(image)), m_bytes(bytes), m_offset(offset)
    {
    }

    // The bytes, valid while this object lives; a temporary's would go with it.
    std::span<const unsigned char> Span() const & { return m_bytes; }
    std::span<const unsigned char> Span() const && = delete;
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    // A copy of the bytes.
    std::vector<unsigned char> Copy() const { return {m_bytes.begin(), m_bytes.end()}; }
    // Where the bytes lie in the file.
    long long FileOffset() const { return m_offset; }
    // The memory of the first `count` bytes (whole pages of them) goes back to the system when
    // nothing else holds the image; they read as zeros or as they were from then on. For a
    // reader that has passed them for good.
    void GiveBackBefore(std::size_t count);

private:
    std::shared_ptr<const CSnxFileImage> m_image;
    std::span<const unsigned char> m_bytes;
    long long m_offset = 0;
    std::size_t m_givenBack = 0;
};

// A failed read or write of the file a CSnxFile is attached to.
class CSnxFileException : public std::runtime_error
{
public:
    explicit CSnxFileException(const std::string &what) : std::runtime_error(what) {}
};

// Session file (".snx"): key=value records, text or raw binary, each ended by ";" CR LF;
// the first line ("AppName=...") ends at CR LF only. The caller opens the file, writes
// the program line itself, attaches the file and closes it afterwards.
//
// Texts are stored one byte per character (the low byte of each unit) and read back
// as Latin-1, which gives the same bytes a Western European Windows system wrote.
class CSnxFile
{
public:
    // One parsed entry: the key and the value bytes exactly as stored (escapes kept). The
    // bytes are those of the file image, which the object holds once.
    struct sInfo
    {
        QString key;
        std::span<const unsigned char> value;
    };

    enum enumFileType {
        TypeOwnGenerator = 0,   // line 2 is "GeneratedBy=Tsr;"
        TypeNoGenerator = 1,    // line 2 is an ordinary record
        TypeLines = 2,          // every entry ends at CR LF
        TypeOwnGenerator3 = 3,  // split as 0
        TypeInvalid = 255,      // another program's file, or nothing read
    };

    // Suffix of the length record written ahead of a binary value that holds the
    // record terminator; readers that do not know it see an unknown key.
    static constexpr const char *kLengthKeySuffix = ".Length";

    CSnxFile();
    CSnxFile(const CSnxFile &other);
    CSnxFile &operator=(const CSnxFile &other);
    ~CSnxFile();

    // The file the Write operations write to and ParseFile reads (not owned).
    void Attach(QIODevice *file) { m_file = file; }
    QIODevice *Detach();
    QIODevice *GetFile() const { return m_file; }

    // Writers. Without an attached file they do nothing; a record with an empty key is
    // refused, since it would have no '=' and merge into the next record's key.
    // A failed write throws CSnxFileException.
    void WriteString(const QString &value, const QString &key);
    void WriteInt(int value, const QString &key);
    void WriteByteArray(const QByteArray &value, const QString &key);
    void WriteByteVector(const std::vector<unsigned char> &value, const QString &key);

    // The file is read up to its size and this many bytes more (it grew while it was opened);
    // a device without a size, up to kMaxSequentialRead.
    static constexpr int kReadMargin = 64 * 1024;
    static constexpr int kMaxSequentialRead = 1 << 30;
    static constexpr int kReadPiece = 4 << 20;
    // A flag another thread may set: ParseFile then stops soon with CSnxFileException.
    void SetCancelFlag(const std::atomic<bool> *cancel) { m_cancel = cancel; }

    // Reads and splits the attached file. Throws std::runtime_error("Invalid file") for a
    // file another program generated, CSnxFileException when the file cannot be read.
    void ParseFile();
    enumFileType GetFileType() const { return m_fileType; }

    void GetString(QString &out, const QString &key);
    void GetInt(int &out, const QString &key, int def);
    void GetByteVector(std::vector<unsigned char> &out, const QString &key);
    // Some entry has that key (its value may be empty).
    bool HasKey(const QString &key) const { return GetSInfo(key) != nullptr; }
    // The value bytes of the first entry with that key in place; empty when there is none.
    CValueBytes GetByteSpan(const QString &key) const;
    std::vector<unsigned char> GetEntireFileVector() const { return {m_image.begin(), m_image.end()}; }
    // Bytes the last ParseFile read, without a copy of them.
    int GetFileSize() const { return m_size; }
    // Lets go of the file image once its values have been taken: the entries keep their keys
    // and their values read empty from then on. Copies of this object and value bytes taken
    // keep the image until they go.
    void ReleaseValues();

    // Every entry parsed, in file order (a list made for the caller).
    std::vector<sInfo> GetEntries() const;
    // The last record had no terminator (a cut file); its value was read as empty.
    bool IsTruncated() const { return m_truncated; }

private:
    void WriteText(const QString &text);
    void WriteKeyPart(const QString &key);
    void WriteRaw(const char *data, qint64 size);
    void WriteBinary(const unsigned char *data, qsizetype size, const QString &key);
    // One parsed entry as held: its key by number, its value as a place in one of the images.
    // A file of many tiny records keeps a few bytes per record, and a key is found in one step.
    struct Entry
    {
        std::uint32_t key = 0;
        std::uint32_t image = 0;
        std::uint32_t valueAt = 0;
        std::uint32_t valueSize = 0;
    };
    // One distinct key: its bytes in m_keyBytes and its first entry.
    struct KeyInfo
    {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
        std::uint32_t firstEntry = 0;
    };
    const Entry *GetSInfo(const QString &key) const;
    std::span<const unsigned char> ValueOf(const Entry &entry) const;
    std::string_view KeyOf(std::uint32_t key) const;
    std::uint32_t KeyId(const unsigned char *bytes, std::size_t size);
    void GrowKeyIndex();
    int ReadLine();
    enumFileType DetermineFileType();
    bool TakeCountedValue(std::string_view key, int &valueEnd);
    void ReadImage();
    bool Cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }

    QIODevice *m_file = nullptr;
    const std::atomic<bool> *m_cancel = nullptr;
    enumFileType m_fileType = TypeInvalid;
    int m_firstEntry = 1;
    int m_reserved = 1;
    std::vector<Entry> m_entries;
    std::string m_keyBytes;
    std::vector<KeyInfo> m_keys;
    // Open addressing over m_keys: key number + 1, 0 for a free slot; a power of two long.
    std::vector<std::uint32_t> m_keyIndex;
    // Entries before this one were let go of by ReleaseValues.
    std::size_t m_releasedBelow = 0;
    // Every image a ParseFile read, shared by copies of this object and never changed: the
    // entries point into them (a released one is null). m_image is the last one.
    std::vector<std::shared_ptr<const CSnxFileImage>> m_images;
    std::span<const unsigned char> m_image;
    int m_size = 0;
    int m_readPos = 0;
    bool m_truncated = false;
};
