// Reading the logger's whole memory and listing the sessions it holds.

#include "comm/InstCommTsr.h"
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Fetches the logger's memory image through the operation host, then turns it into sessions in
// three stages. PrepareMemoryDecode copies what the decoder needs out of the protocol object,
// DecodeMemoryImage works from that copy without using the object's fields, and TakeDecodedMemory
// stores the result in the session lists and reports a failed decode. DecodeMemory runs the three
// in that order, on the image already held in the configuration, so the memory has to be read
// first.
constexpr int kPageSizeWord = RegisterMap::Dir::PageSize;

QString DownloadImagePath()
{
    return SharedDirectoryPath(SharedDirectory::Download) + QStringLiteral("DOWNLOAD.DAT");
}

// Written whole or not at all, so a cut write never leaves half an image behind.
bool SaveImage(const QString &path, const std::vector<std::uint8_t> &image)
{
    // QSaveFile writes to a temporary file and takes over the real name only on commit, so an
    // early return leaves the previous image in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto length = qint64(image.size());
    if (file.write(reinterpret_cast<const char *>(image.data()), length) != length) {
        file.cancelWriting();
        return false;
    }
    return CommitSaveFile(file);
}

} // namespace

int CInstCommTsr::ReadMemory()
{
    // Remembers who opened the port: a failed read closes only a port opened here, while a
    // successful one leaves it open in both cases.
    bool openedHere = false;
    if (!IsOpen()) {
        OpenPort(m_Connection.PortNum);
        if (!IsOpen())
            return 0;
        openedHere = true;
    }

    OperationRequest request;
    request.Operation = InstOperation::ReadMemory;
    request.FirstStep = 13;
    request.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
    // Cleared before the request goes out, so that a reply parsed earlier cannot pass for the
    // directory answer the operation starts from.
    m_FrameParsed = false;
    m_ReplyValid = false;
    SendReadRegisters(RegisterMap::kDeviceAddress, RegisterMap::kDirectoryAddress, RegisterMap::kDirectoryLength);
    if (RunOperation(request) == IDOK)
        return 1;
    if (openedHere) {
        WaitBeforeClose();
        ClosePort();
    }
    return 0;
}

int CInstCommTsr::DecodeMemory() { return TakeDecodedMemory(DecodeMemoryImage(PrepareMemoryDecode())); }

MemoryDecodeInput CInstCommTsr::PrepareMemoryDecode()
{
    MemoryDecodeInput input;
    input.image = m_Config.MemoryImage;
    input.model = m_Config.InstrumentModel;
    // The serial number is joined from two directory words; with fewer than four words stored it
    // is given as 0 rather than built from a partial directory.
    input.serial = m_Config.IdentityRegs.size() > 3
                       ? RegisterMap::Join32(DirWord(RegisterMap::Dir::SerialHigh), DirWord(RegisterMap::Dir::SerialLow))
                       : 0;
    input.identityWord = DirWord(RegisterMap::Dir::Version);
    input.pageSize = DirWord(kPageSizeWord);
    input.recording = IsRecording() != 0;
    input.imagePath = DownloadImagePath();
    return input;
}

DecodedMemory CInstCommTsr::DecodeMemoryImage(MemoryDecodeInput input, const std::function<void(int)> &progress)
{
    DecodedMemory out;
    // Saving comes before decoding because the decoder call below moves the image away. A failed
    // save does not stop the decode; it only leaves savedPath empty, which the error message later
    // reflects.
    if (!input.image.empty() && SaveImage(input.imagePath, input.image))
        out.savedPath = QDir::toNativeSeparators(QFileInfo(input.imagePath).absoluteFilePath());

    CDataDecode decoder;
    decoder.m_nModelId = input.model;
    decoder.m_nSerialNumber = input.serial;
    decoder.m_nIdentityWord = input.identityWord;
    decoder.m_progress = progress;
    // The decoder only flags that the event template profile is wanted; TakeDecodedMemory writes
    // it.
    decoder.m_bDeferProfile = true;
    // The decoder pads what it is given to whole pages; the padded copy becomes the session's own.
    out.result = decoder.Decode(std::move(input.image), input.pageSize);
    out.eventTemplateWanted = decoder.m_bEventTemplateWanted;

    std::vector<std::unique_ptr<ConfigStat>> sessions = decoder.TakeSessions();
    const int total = int(sessions.size());
    for (int i = 0; i < total; ++i) {
        std::unique_ptr<ConfigStat> &session = sessions[size_t(i)];
        if (!session)
            continue;
        // Counts the sessions kept so far, not those decoded, so numbers have no gaps: if the
        // second of three has no channels, the third becomes 0001.
        const int u = int(out.sessions.size());
        if (session->Config) {
            CInstConfig &config = *session->Config;
            // Pads a short directory with zeros so that the page size word exists before it is
            // written.
            if (config.IdentityRegs.size() <= size_t(kPageSizeWord))
                config.IdentityRegs.resize(size_t(kPageSizeWord) + 1, 0);
            config.IdentityRegs[size_t(kPageSizeWord)] = input.pageSize;
            session->Name = QString::asprintf("%s - %s_%04d", qUtf8Printable(GetInstModelCode(config.InstrumentModel)),
                                              qUtf8Printable(config.GetSerialNumberText()), u);
        }
        if (session->Channels.empty())
            continue;

        SessionSummaryType row;
        row.Number = QString::asprintf("%04d", u);
        if (session->Config)
            row.Start = CTime(session->Config->RecordingStartTime);
        const CChannelInfo &first = session->Channels.front().Series;
        // Without points there is no last index to ask for, and End keeps its default value.
        if (first.GetNumDatapoints() > 0) {
            double fraction = 0.0;
            first.GetDatapointTime(row.End, fraction, first.GetNumDatapoints() - 1);
        }
        row.Size = int(session->Image.size());
        // Only the newest session can be the one still recording, and only when nothing empty
        // was dropped after it.
        row.InProgress = (input.recording && i == total - 1) ? 1 : 0;
        out.summaries.push_back(row);
        // Moved last, since the row is filled from the session; row and session are added
        // together, so both lists share the same index.
        out.sessions.push_back(std::move(session));
    }
    return out;
}

int CInstCommTsr::TakeDecodedMemory(DecodedMemory decoded)
{
    if (decoded.eventTemplateWanted)
        CDataDecode::WriteEventTemplateProfile();
    // One owner for the decoded sessions: this list. Whoever shows one keeps a copy of its own.
    m_Sessions = std::move(decoded.sessions);
    m_SessionSummaries.insert(m_SessionSummaries.end(), decoded.summaries.begin(), decoded.summaries.end());

    const int result = decoded.result;
    // The sessions are already stored here, so whatever was recovered before an error stays
    // available.
    if (result != CDataDecode::kDecoded) {
        QString text = LoadResString(result == CDataDecode::kTruncated ? Str::k267_MemorizacionVariasCampanas
                                                                       : Str::k268_ErrorRecuperarDatos);
        text += QLatin1Char('\n');
        if (decoded.savedPath.isEmpty())
            text += LoadResString(Str::k269_NoPuedenGuardar);
        else
            text += QString::asprintf(LoadResString(Str::k270_DatosCampanaMedidas).toUtf8().constData(),
                                      qUtf8Printable(decoded.savedPath));
        ShowMessageBox(text, QString(), MB_OK | MB_TOPMOST);
    }
    return result;
}
