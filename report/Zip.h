#pragma once
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include "report/ZipDeflate.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct zip;

// A zip archive: read (mode 2), or written and continued (mode 1). Entries are written
// whole (AddFile) or streamed (OpenEntry, WriteEntry ..., CloseEntry). The container is
// libzip's; streamed entries are deflated here as they arrive, raw at level 9, into a spool
// file, so a large entry never stays in memory. The deflate runs in blocks on worker threads
// (CParallelDeflate), joined into one stream. libzip copies the deflated data into the
// archive when it is closed.
//
// Entry names are UTF-8 with '/' as separator. A name that begins with '/', holds a drive
// colon, or has an empty, "." or ".." segment is refused everywhere: such a name would
// reach outside the folder it is extracted to.
class CZip
{
public:
    // ModeWrite adds to an archive already there; ModeReplace writes a new one and fails where
    // a file of that name exists (a writer that replaces a file writes beside it, then renames).
    enum { ModeWrite = 1, ModeRead = 2, ModeReplace = 4 };
    static constexpr int EntryBufferSize = 65536;
    // The entries an archive may hold (one without the zip64 extension); every entry added
    // beyond fails.
    static constexpr int kMaxEntries = 65535;

    CZip();
    ~CZip();
    CZip(const CZip &) = delete;
    CZip &operator=(const CZip &) = delete;

    // Closes an open archive first. Mode 1 continues an existing archive (its entries stay,
    // new ones follow them) or starts a new one; mode 2 reads.
    bool Open(const QString &path, int mode);
    // Write mode: writes the archive; false when it could not be written or when any entry
    // since Open failed, so a package with a missing part is never reported as written.
    bool Close();
    // Drops an archive opened for writing without writing it (also what the destructor does
    // with an archive its owner did not close).
    void Discard();
    bool IsOpen() const { return m_open; }

    // A name the archive holds already, in any letter case, makes the entry fail at its
    // close. An entry closed without any data holds one blank.
    bool OpenEntry(const QString &name);
    // The length, or -1 not open, -2 not in write mode, -3 no entry open, -4 not writable.
    int WriteEntry(const void *bytes, int length);
    bool CloseEntry();
    bool CompressBuffer(int length, int flush);

    // 1, 0 on failure, -1 not open, -2 not in write mode, -3 invalid name.
    int AddFile(const QString &filePath, const QString &entryName);
    // Writes an entry's data to target; its access and modification times become the
    // entry's time. The name is looked up without regard to ASCII case.
    bool ExtractEntry(const QString &name, const QString &target);

    // Read mode: the entries in archive order, names as stored.
    int EntryCount() const;
    QByteArray EntryNameUtf8(int index) const;
    QString EntryName(int index) const { return QString::fromUtf8(EntryNameUtf8(index)); }
    bool ExtractIndex(int index, const QString &target);
    bool ReadEntry(const QString &name, QByteArray &data);

    // The prepared UTF-8 name ('\' -> '/'), empty when the name is refused.
    static QByteArray ToUtf8Name(const QString &name);
    static bool IsSafeName(const QByteArray &utf8);

    // Threads that deflate this archive's entries (1: the calling thread alone), and the
    // count archives start with: the machine's cores, at most 8.
    void SetDeflateWorkers(int workers) { m_deflate.SetWorkers(workers); }
    int DeflateWorkers() const { return m_deflate.Workers(); }
    static void SetDefaultDeflateWorkers(int workers);
    static int DefaultDeflateWorkers();

    // Read mode: the uncompressed size the archive declares for an entry, -1 without it.
    std::int64_t DeclaredSize(int index) const;
    // Extraction stops once an entry gives more than this many bytes, whatever its header
    // says (counted as it inflates); 0 = no limit. LimitExceeded() tells such a stop.
    void SetExtractLimit(std::uint64_t bytes) { m_extractLimit = bytes; }
    bool LimitExceeded() const { return m_limitExceeded; }

    // Set while another thread may cancel: extraction, adding a file and writing the archive
    // at Close stop within a buffer's worth of work and fail.
    void SetCancelFlag(const std::atomic<bool> *cancelled) { m_cancelled = cancelled; }
    bool Cancelled() const { return m_cancelled && m_cancelled->load(); }

    // The temporary folder's own failures, apart from the archive's: an extracted file that
    // could not be written, or the spool of a written archive. The errno, 0 without one.
    int TemporaryError() const { return m_temporaryErrno; }

    // True once an entry of this archive failed since Open.
    bool Failed() const { return m_failed; }
    QString LastError() const { return m_error; }

private:
    bool Fail(const QString &why);
    bool SpoolWrite(const void *data, std::int64_t length);
    bool BeginDeflate();
    bool AddSpooled(const QByteArray &name, std::uint64_t size, std::uint32_t crc, int method, std::int64_t mtime);
    void ReleaseSpool();
    // After the archive is closed or dropped: the compressor, entry and spool go too.
    void ResetClosed();
    bool ExtractFromIndex(std::int64_t index, const QString &target);
    // Read mode: the first entry of that name in any ASCII letter case, -1 without one.
    std::int64_t Locate(const QByteArray &utf8Name);
    bool EntryFits(const QString &name);

    int m_mode = 0;
    QString m_path;
    bool m_open = false;
    bool m_failed = false;
    QString m_error;
    zip *m_archive = nullptr;
    // Names looked up without regard to ASCII case, folded to lower case: those written since
    // Open and those the archive held (write mode), or an index of every name (read mode,
    // built at the first lookup). libzip's own case-blind lookup walks every entry.
    QSet<QByteArray> m_written;
    QHash<QByteArray, std::int64_t> m_index;
    bool m_indexed = false;

    // The streamed entry.
    QByteArray m_entryName;
    bool m_entryOpen = false;
    bool m_entryWritable = false;
    int m_level = 9;
    int m_method = 0;
    std::uint32_t m_crc = 0;
    std::uint64_t m_uncompressed = 0;
    std::uint64_t m_compressed = 0;
    std::int64_t m_entryStart = 0;
    bool m_compressorFinished = false;
    CParallelDeflate m_deflate;
    std::vector<unsigned char> m_buffer;
    int m_fill = 0;
    std::uint64_t m_extractLimit = 0;
    bool m_limitExceeded = false;
    const std::atomic<bool> *m_cancelled = nullptr;
    int m_temporaryErrno = 0;

    // Deflated data of the entries written since Open, until libzip copies it at Close.
    int m_spool = -1;
    std::int64_t m_spoolEnd = 0;
};
