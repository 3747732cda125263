#pragma once
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

struct StringSubType
{
    QString key;
    QString value;
};

struct CellType
{
    QString text;
};

// The column count is the cell count of the first row. A long table streams its rows: after
// the rows held here, rowSource gives rows 0 .. streamedRows - 1 as the part is written (false
// stops the table there), so they are never all in memory. It is called from several threads
// at once, for different rows.
struct TableSubType
{
    int firstRowBold = 0;
    QString key;
    QList<QList<CellType>> rows;
    int streamedRows = 0;
    std::function<bool(int row, QList<CellType> &cells)> rowSource;
};

struct ImageSubType
{
    enum { Jpeg = 0, Png = 1, Bmp = 2 };
    QString key;          // also the picture's description
    int width = 0;        // pixels; 0 = the picture's own
    int height = 0;
    int type = Png;
    QImage picture;
};

// Fills a Word template: every {Key} in the text of the main document part and of the
// header parts is replaced by a text, a table or a picture from the three lists, and the
// result is packed as a new .docx. The template itself is only read.
//
// A template is read within bounds: each part, and all parts together, may expand only so far
// (counted while they inflate, whatever their headers declare), a part name may occur once, and
// the document must have room for every part. The document is written whole or not at all: a
// fill that fails while packing or is cancelled leaves no file.
//
// A fill unpacks the template into a folder of its own in the program's temporary folder, named
// after the process, and removes it however the fill ends; RemoveLeftoverFolders takes away
// those of fills whose process was killed.
class DOCX
{
public:
    static constexpr std::uint64_t kMaxTemplatePart = 64ull << 20;
    static constexpr std::uint64_t kMaxTemplateTotal = 256ull << 20;
    // The table style every report table names; its row and cell properties are set once
    // there, so the rows themselves carry none.
    static constexpr const char *kTableStyle = "TsrReportTable";

    // Why a fill failed, for the message the user sees.
    // The template's failures name it (and FailedPart the part); OutputNotWritten is the output's.
    // TemporaryFolder is the temporary folder's (TemporaryErrno() tells why), not the template's.
    enum class Failure { None, Other, PartTooLarge, TemplateTooLarge, DuplicatePart, TooManyParts, Cancelled,
                         NotAPackage, UnreadablePart, MissingPart, BrokenPart, OutputNotWritten, TemporaryFolder, TooDeep };
    // Elements nested deeper than this make a part unusable.
    static constexpr int kMaxDepth = 2048;

    // The stages of a fill, each announced as it begins (with the part it concerns).
    enum class Stage { Unpack, Check, Filter, Pack };
    void SetStageObserver(std::function<void(Stage, const QString &)> observer) { m_stageObserver = std::move(observer); }

    DOCX() = default;

    void SetTemplateLimits(std::uint64_t part, std::uint64_t total)
    {
        m_partLimit = part;
        m_totalLimit = total;
    }
    // Set while a fill runs on another thread: every stage of the fill looks at it at least
    // every few milliseconds of work and stops.
    void SetCancelFlag(const std::atomic<bool> *cancelled) { m_cancelled = cancelled; }

    // The template must exist and the output must not: a fill never overwrites a file.
    // True when every step succeeded; LastError() tells what failed otherwise.
    bool FillTemplate(const QString &templatePath, const QString &outputPath);
    bool FillTemplate(const QString &templatePath, const QString &outputPath, const QList<StringSubType> &strings,
                      const QList<TableSubType> &tables, const QList<ImageSubType> &images);

    QList<StringSubType> &StringList() { return m_strings; }
    QList<TableSubType> &TableList() { return m_tables; }
    QList<ImageSubType> &ImageList() { return m_images; }
    void EmptyLists();

    // The token filter over one XML part. Picture keys need a fill in progress (outside one,
    // and in header parts, they fail and stay as their key's text).
    QByteArray FilterPart(const QByteArray &xml, bool headerPart = false);

    // A streamed table's rows, made in batches on a few threads and handed to write in their
    // order; false when write refused a batch.
    bool StreamRows(const TableSubType &table, const std::function<bool(const char *, qsizetype)> &write);

    QString LastError() const { return m_error; }
    bool Succeeded() const { return m_ok; }
    Failure LastFailure() const { return m_failure; }
    // The template part the failure concerns (too large, or there twice).
    QString FailedPart() const { return m_failedPart; }
    // The parts the document would have held, for a template with too many.
    qint64 FailedPartCount() const { return m_failedPartCount; }
    // Why the temporary folder failed (an errno), for a TemporaryFolder failure.
    int TemporaryErrno() const { return m_temporaryErrno; }

    // The folders fills of processes no longer running left in the temporary folder (only
    // folders of this user that bear a fill's name); how many were removed.
    static int RemoveLeftoverFolders();
    // The temporary folder's name prefix of this process's fills.
    static QString TemporaryFolderPrefix();

private:
    struct EntryPair
    {
        QString localPath;
        QString entryName;
    };
    struct PicturePath
    {
        QString path;
        QString entryName;
    };
    class Filter;
    friend class Filter;

    bool Fail(const QString &why, Failure kind = Failure::Other, const QString &part = QString());
    bool TemporaryFail(int error);
    void EnterStage(Stage stage, const QString &part)
    {
        if (m_stageObserver)
            m_stageObserver(stage, part);
    }
    // Whether an extracted part is well-formed XML, read in pieces; the part's failure if not.
    bool CheckPart(const QString &localPath, const QString &part);
    // Filters an extracted part into a file beside it (already checked: only read).
    bool FilterToFile(const QString &localPath, bool header, bool checked = false);
    bool StreamFilledFile(class CZip &zip, const QString &path, const QString &entryName);
    bool StreamPart(class CZip &zip, const std::function<bool(QByteArray &)> &read, const QString &entryName);
    bool Cancelled() const { return m_cancelled && m_cancelled->load(); }
    bool ExtractTemplate(const QString &templatePath);
    // Reads an extracted XML part; a part that cannot be read or is not well-formed XML fails
    // the fill, naming the part.
    bool ReadPart(const QString &localPath, QByteArray &data);
    bool ZipResult(const QString &outputPath);
    bool AddFileToZip(class CZip &zip, const QString &localPath, const QString &entryName);
    // Streams a filled part into its entry, with the rows of its streamed tables in place of
    // their marks, made one at a time as they are written.
    bool StreamPart(class CZip &zip, const QByteArray &part, const QString &entryName);
    void RemoveTemporaryTree();
    void StudyTemplate(const QByteArray &document, const QByteArray &relationships);
    QByteArray WriteTable(const TableSubType &table);
    QByteArray WriteImage(const ImageSubType &image);
    bool PatchRelationships(QByteArray &relationships) const;
    bool PatchContentTypes(QByteArray &types) const;
    // The report tables' style, into the template's style part or a new one.
    bool AddTableStyle(QByteArray &relationships, QByteArray &types);

    QList<StringSubType> m_strings;
    QList<TableSubType> m_tables;
    QList<ImageSubType> m_images;

    bool m_ok = true;
    bool m_filling = false;
    QString m_error;
    Failure m_failure = Failure::None;
    QString m_failedPart;
    qint64 m_failedPartCount = 0;
    std::uint64_t m_partLimit = kMaxTemplatePart;
    std::uint64_t m_totalLimit = kMaxTemplateTotal;
    const std::atomic<bool> *m_cancelled = nullptr;
    bool m_tableWritten = false;
    // Patched parts by local path, packed from memory instead of their files; filtered parts
    // by local path, packed from the files they were filtered into.
    QHash<QString, QByteArray> m_filled;
    QHash<QString, QString> m_filledFiles;
    QByteArray m_relationshipsData;
    int m_temporaryErrno = 0;
    std::function<void(Stage, const QString &)> m_stageObserver;
    QString m_stylesPath;
    QString m_root;
    QList<EntryPair> m_entries;
    QList<PicturePath> m_pictures;
    QList<QByteArray> m_pictureRelationships;
    QSet<QString> m_takenMedia;     // lower-case entry names
    int m_pictureCount = 0;
    int m_relationshipBase = 30;
    int m_drawingBase = 0;
    QString m_documentPath;
    QString m_relationshipsPath;
    QString m_contentTypesPath;
    QList<QString> m_headerPaths;
};
