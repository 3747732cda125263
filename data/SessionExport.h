#pragma once
#include "data/RecSession.h"
#include "util/SessionProperties.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

class CRecSession;
class QIODevice;
class CSnxFile;
class CWaveformData;

// The program line every session file begins with.
inline constexpr const char *kSessionProgramLine = "AppName=Tsr.exe\r\n";
inline constexpr const char *kSessionGenerator = "Tsr";
// Largest block size a session image can have (a 16-bit directory word).
inline constexpr int kMaxSessionPageSize = 65535;
// Largest number of captures the 16-bit count of the "Waveform" list can hold.
inline constexpr int kMaxWaveformCaptures = 65535;

// The programs that write session files, each with its own subset of the records.
enum class SessionFileWriter {
    Export,                 // every record
    Download,               // SN, PageSize, Version, ConfigData
    RecordingButton,        // SN, PageSize, SessionName, InstName, InstLoc, Version, Waveform, ConfigData
    RecordingReconfigure,   // PageSize, Version, SN, InstName, InstLoc, Waveform, ConfigData
};

// The values of one session file.
struct SessionFileRecords
{
    int pageSize = 0;
    QString version;            // message 308 unless set
    QString serialText;
    QString sessionName;
    QString instrumentName;
    QString instrumentLocation;
    QString firmware;
    SessionPropertiesType properties;   // the operator and site texts of the header
    std::vector<unsigned char> waveform; // the "Waveform" list; no record when empty
    std::vector<unsigned char> configData;
    bool includePicture = false;
    QString imageExt;
    std::vector<unsigned char> image;

    // What the user set that the recorded data do not hold; only the export writes them.
    // "ExceptionLimits": one row per enabled channel, switched-off rows included (no record
    // when there are none);
    // "ReportFirstPoint", "ReportLastPoint", "ReportIncluded", "ReportTable".
    std::vector<ExceptionLimitType> exceptionLimits;
    int reportFirstPoint = 0;
    int reportLastPoint = -1;
    bool reportIncluded = false;
    bool reportTable = false;
};

// The rows of an "ExceptionLimits" value in line order: a line that is not a row this program
// writes keeps its place with a default row and is marked unreadable. Only the first kKeptRows
// lines (more than any configuration has channels) are kept; the others are checked and counted.
struct ExceptionLimitRows
{
    static constexpr std::size_t kKeptRows = 4096;
    static constexpr std::size_t kNamedRows = 5;   // lines of each kind whose text is kept
    struct Line
    {
        std::size_t index = 0;
        QString text;
        bool readable = false;
    };
    std::vector<ExceptionLimitType> rows;   // the kept lines
    std::vector<bool> readable;             // of the kept lines
    std::size_t lines = 0;
    std::size_t badCount = 0;               // unreadable lines among all
    std::size_t readableLater = 0;          // readable lines after the kept ones
    std::vector<Line> badTexts;             // the first kNamedRows unreadable kept lines
    std::vector<Line> laterTexts;           // the first kNamedRows lines after the kept ones
};
// One row "type;inclusive;upper;lower;enabled": five fields, whole numbers where ints go,
// finite limits, a kind from -1 (switched off, then not enabled) to 3, enabled 0 or 1.
bool ParseExceptionLimitRow(std::string_view row, ExceptionLimitType &e);
// The stored bytes of the value (escapes as the file keeps them).
ExceptionLimitRows ReadExceptionLimitRows(std::span<const unsigned char> stored);

// Operator and site key i (0..21) in record order.
QString SessionHeaderKey(int i);

// The values of a session's file as the export writes them, picture included; false when
// the session has no configuration or block size, holds more captures than the list can
// count, or has a chosen picture that cannot be read whole.
bool MakeSessionFileRecords(const CRecSession &session, SessionFileRecords &records);

// Writes the writer's records to an attached file, after the program line. Throws
// CSnxFileException when a write fails.
void WriteSessionRecords(CSnxFile &file, SessionFileWriter writer, const SessionFileRecords &records);
// Writes a whole session file: a temporary file beside the target replaces it only when
// every byte is written, so a failure leaves the old file as it was. False on failure.
bool SaveSessionFile(const QString &path, SessionFileWriter writer, const SessionFileRecords &records);
// The same file's bytes written to out; false when a write failed.
bool WriteSessionFileTo(QIODevice &out, SessionFileWriter writer, const SessionFileRecords &records);

// The extension of a path as the shell finds it: from the last '.' of the file name on,
// dot included; empty when the name has none.
QString PathFindExtension(const QString &path);
// An extension that may become part of a temporary file's name: a dot and 1 to 8 letters
// or digits. Values from opened files must pass this before they name a file.
bool IsSafePictureExtension(const QString &ext);
// Writes a picture read from a session file to a new file in the temporary folder; false
// (nothing written) for an empty picture or an unsafe extension.
bool WriteSessionPicture(const std::vector<unsigned char> &image, const QString &ext, QString &path);

// "Waveform" list: model id and capture count (both 16-bit big-endian), then the captures'
// raw blocks. False when there are more captures than the count can hold.
bool BuildWaveformList(int modelId, const std::vector<std::vector<unsigned char>> &blocks,
                       std::vector<unsigned char> &out);
bool BuildWaveformList(int modelId, const std::vector<std::unique_ptr<CWaveformData>> &captures,
                       std::vector<unsigned char> &out);
// Length of the waveform block at pos, read from its own channel and sample counts; -1 when
// its header or its samples run past the end of data.
long long WaveformBlockLength(const std::vector<unsigned char> &data, std::size_t pos);

// What the document checks of a parsed session file before it makes a session of it:
// 0 accepted, else the message to show (623 unusable, 624 another program's file).
int CheckSessionFileAcceptance(CSnxFile &file);
// Makes a session of a parsed and accepted file: version, firmware, origin flag, picture
// (when writePicture), decoded data and captures, names and header texts, and from a file
// this program's save wrote, the edits it kept: the session name (which then replaces the
// one the recorded data hold), exception limits, report range and report options. Exception
// rows apply row by row: a row that cannot be read, or one beyond the session's channels, is
// passed over with a message that names it, and its channel keeps its recorded alarm. 1 when the data
// was decoded, 2 when not (the document then shows message 361 and discards the session), 3 when
// its series would be too large to hold (CRecSession::kLoadTooLarge; nothing of them was made).
// The image is decoded where the file's bytes lie and is not kept: the session keeps its place
// in the file (a save reads it back), and the memory of what the decode has passed goes back as
// it goes. The file's keys stay; its values read empty afterwards (CSnxFile::ReleaseValues).
int ReadSessionFileInto(CSnxFile &file, CRecSession &session, bool writePicture = true);
