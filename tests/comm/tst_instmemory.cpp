// The logger's whole memory read from the simulator and listed as sessions; the download
// image file, the summary rows and their numbering, and who owns the decoded sessions.

#include "InstCommandsHost.h"

#include "comm/InstConnected.h"
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/AppProfile.h"
#include "util/ResString.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace RM = RegisterMap;
using namespace fixture;

namespace {

// Used both to build the images and as the page size in the logger's identity; the two must agree
// for the decoder to find its way.
constexpr int kBlock = 256;
constexpr unsigned kModel = 5244;

// Two-byte values of every channel: channel c, set k holds 10 * c + k + first.
DataRecordBlock Record(int channels, int sets, std::int32_t seconds, int first)
{
    DataRecordBlock r;
    r.seconds = seconds;
    r.widths.assign(size_t(channels), 2);
    // One pass makes one set with a value for each channel. In Record(2, 6, 1000, 1) channel 1 of
    // set 3 holds 10 + 3 + 1 = 14.
    for (int k = 0; k < sets; ++k) {
        std::vector<SetValue> set;
        for (int c = 0; c < channels; ++c)
            set.push_back({10 * c + k + first, 0, 0});
        r.sets.push_back(set);
    }
    return r;
}

// Sessions of 2, 0 (header only) and 3 channels.
MemoryImage ThreeSessionsSecondEmpty()
{
    MemoryImage m(kBlock);
    // The last two arguments of MakeSetup are the channel count and the seconds between sets. The
    // second header has no record after it, which makes that session empty.
    m.AddHeader(MakeHeader(MakeSetup(kModel, 5, 2, 10)));
    m.AddRecord(Record(2, 6, 1000, 1));
    m.AddHeader(MakeHeader(MakeSetup(kModel, 5, 1, 10)));
    m.AddHeader(MakeHeader(MakeSetup(kModel, 5, 3, 20)));
    m.AddRecord(Record(3, 4, 9000, 50));
    m.AddErased(2);
    return m;
}

void SetDownloadFolder(const QString &folder)
{
    // A named object, so the scope lasts until the write below is done.
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DownloadDirectory"), folder);
}

QByteArray ReadAll(const QString &path)
{
    // A file that is missing or cannot be opened gives an empty array, so tests that care about
    // the difference ask QFile::exists.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray ToBytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

class SessionListDecodeTest : public AppTest
{
protected:
    // Fills in by hand what a connection would have read, so memory can be decoded without a port.
    // The page size matters most: tests that cut it off make the decode fail.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        comm.m_Config.IdentityRegs.assign(43, 0);
        comm.m_Config.IdentityRegs[RM::Dir::ModelId] = kModel;
        comm.m_Config.IdentityRegs[RM::Dir::SerialLow] = 5;
        comm.m_Config.IdentityRegs[RM::Dir::PageSize] = kBlock;
        comm.m_Config.InstrumentModel = kModel;
        SetDownloadFolder(folder.path()); // no trailing separator
    }
    // QDir puts in the separator that the stored folder lacks, so the file is found here only if
    // the decoder adds it too.
    QString ImagePath() const { return QDir(folder.path()).filePath(QStringLiteral("DOWNLOAD.DAT")); }

    QTemporaryDir folder;
    CInstCommTsr comm;
};

TEST_F(SessionListDecodeTest, EmptySessionTakesNoNumber)
{
    const MemoryImage m = ThreeSessionsSecondEmpty();
    comm.m_Config.MemoryImage = m.Bytes();
    EXPECT_EQ(comm.DecodeMemory(), 1);
    EXPECT_EQ(messages.Count(), 0);

    // Three headers are stored but two sessions are listed. The empty one gets neither a row nor a
    // number, so the third header becomes 0001.
    ASSERT_EQ(comm.m_SessionSummaries.size(), 2u);
    ASSERT_EQ(comm.m_Sessions.size(), 2u);
    EXPECT_EQ(comm.m_SessionSummaries[0].Number, QStringLiteral("0000"));
    EXPECT_EQ(comm.m_SessionSummaries[1].Number, QStringLiteral("0001"));
    EXPECT_EQ(comm.m_Sessions[0]->Channels.size(), 2u);
    EXPECT_EQ(comm.m_Sessions[1]->Channels.size(), 3u);

    const QString code = GetInstModelCode(kModel);
    for (int u = 0; u < 2; ++u) {
        const ConfigStat &s = *comm.m_Sessions[size_t(u)];
        ASSERT_TRUE(s.Config);
        // Model code, serial and the number padded to four digits, the same number as in the
        // summary row.
        EXPECT_EQ(s.Name, QStringLiteral("%1 - %2_%3").arg(code, s.Config->GetSerialNumberText()).arg(u, 4, 10, QLatin1Char('0')));
        EXPECT_EQ(s.Config->IdentityRegs.at(RM::Dir::PageSize), kBlock);
        const SessionSummaryType &row = comm.m_SessionSummaries[size_t(u)];
        EXPECT_EQ(row.Size, int(s.Image.size()));
        EXPECT_EQ(row.Start.GetTime(), s.Config->RecordingStartTime);
        EXPECT_EQ(row.InProgress, 0);
    }
    // The last point: 6 sets 10 s apart from 1000 s, 4 sets 20 s apart from 9000 s.
    EXPECT_EQ(comm.m_SessionSummaries[0].End.GetTime(), CInstConfig::LoggerEpoch() + 1050);
    EXPECT_EQ(comm.m_SessionSummaries[1].End.GetTime(), CInstConfig::LoggerEpoch() + 9060);

    // The image file: byte for byte, in the folder that had no trailing separator.
    EXPECT_EQ(ReadAll(ImagePath()), ToBytes(m.Bytes()));
    EXPECT_EQ(comm.m_Config.MemoryImage, m.Bytes()); // not padded by the decoder
}

TEST_F(SessionListDecodeTest, OnlyTheLastSessionOfARecordingLoggerIsInProgress)
{
    comm.m_Config.MemoryImage = ThreeSessionsSecondEmpty().Bytes();
    std::vector<uint16_t> status(21, 0);
    status[RM::Status::Recording] = 0x0103;
    comm.m_Config.StatusRegs = status;
    // The clock at 100 s lies between the start at 0 and the end at 1000, which together with the
    // Recording word makes IsRecording true.
    comm.m_Config.InstrumentClock = CInstConfig::LoggerEpoch() + 100;
    comm.m_Config.RecordingStartTime = CInstConfig::LoggerEpoch();
    comm.m_Config.RecordingEndTime = CInstConfig::LoggerEpoch() + 1000;
    ASSERT_TRUE(comm.IsRecording());
    ASSERT_EQ(comm.DecodeMemory(), 1);
    ASSERT_EQ(comm.m_SessionSummaries.size(), 2u);
    EXPECT_EQ(comm.m_SessionSummaries[0].InProgress, 0);
    EXPECT_EQ(comm.m_SessionSummaries[1].InProgress, 1);
}

TEST_F(SessionListDecodeTest, EmptyImageWritesNoFileAndSaysSo)
{
    comm.m_Config.IdentityRegs.resize(20); // no page size: the decoder does nothing
    comm.m_Config.MemoryImage.clear();
    EXPECT_EQ(comm.DecodeMemory(), 0);
    EXPECT_FALSE(QFile::exists(ImagePath()));
    ASSERT_EQ(messages.Count(), 1);
    // Without data there is no file to point to, so the second line of the message differs from
    // the one in FailedDecodeNamesTheSavedFile.
    EXPECT_EQ(messages.Shown()[0].text,
              LoadResString(Str::k268_ErrorRecuperarDatos) + QLatin1Char('\n') + LoadResString(Str::k269_NoPuedenGuardar));
    EXPECT_TRUE(messages.Shown()[0].caption.isEmpty());
}

TEST_F(SessionListDecodeTest, FailedDecodeNamesTheSavedFile)
{
    comm.m_Config.IdentityRegs.resize(20);
    // There are bytes but no page size: the file is still saved although the decode fails, so the
    // data is not lost.
    comm.m_Config.MemoryImage = ThreeSessionsSecondEmpty().Bytes();
    EXPECT_EQ(comm.DecodeMemory(), 0);
    ASSERT_TRUE(QFile::exists(ImagePath()));
    ASSERT_EQ(messages.Count(), 1);
    const QString path = QFileInfo(ImagePath()).absoluteFilePath();
    EXPECT_EQ(messages.Shown()[0].text,
              LoadResString(Str::k268_ErrorRecuperarDatos) + QLatin1Char('\n')
                  + LoadResString(Str::k270_DatosCampanaMedidas).replace(QStringLiteral("%s"), path));
}

TEST_F(SessionListDecodeTest, UnwritableFolderLosesOnlyTheFile)
{
    // The folder does not exist, so the file cannot be written. The decode must still succeed and
    // show no message.
    SetDownloadFolder(QDir(folder.path()).filePath(QStringLiteral("missing/deeper")));
    comm.m_Config.MemoryImage = ThreeSessionsSecondEmpty().Bytes();
    EXPECT_EQ(comm.DecodeMemory(), 1);
    EXPECT_EQ(comm.m_SessionSummaries.size(), 2u);
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SessionListDecodeTest, SecondDecodeWithoutClearingAppendsRows)
{
    comm.m_Config.MemoryImage = ThreeSessionsSecondEmpty().Bytes();
    ASSERT_EQ(comm.DecodeMemory(), 1);
    // Rows pile up while the sessions are replaced, so after this call a row's index no longer
    // matches a session's. Numbering starts again at 0000. Callers wanting one list must clear the
    // rows first.
    ASSERT_EQ(comm.DecodeMemory(), 1);
    ASSERT_EQ(comm.m_SessionSummaries.size(), 4u);
    EXPECT_EQ(comm.m_SessionSummaries[2].Number, QStringLiteral("0000"));
    // The session list holds only the newest decode.
    EXPECT_EQ(comm.m_Sessions.size(), 2u);
}

// The entry shows a decoded session; the list may be emptied or decoded again afterwards.
TEST_F(SessionListDecodeTest, CurrentSessionOutlivesTheDecodedList)
{
    comm.m_Config.MemoryImage = ThreeSessionsSecondEmpty().Bytes();
    ASSERT_EQ(comm.DecodeMemory(), 1);
    CInstConnected entry;
    // Returns the number of channels of the session taken over.
    EXPECT_EQ(entry.SetCurrentSession(*comm.m_Sessions[1]), 3);
    // Read before the list is emptied, to compare with later. By the formula of Record, channel 0
    // of set 0 holds 50 and channel 2 of set 3 holds 20 + 3 + 50 = 73.
    const std::vector<int> before = {entry.m_CurrentSession.Channels[0].Series.GetValueInRecord(0, 0),
                                     entry.m_CurrentSession.Channels[2].Series.GetValueInRecord(3, 0)};
    // Emptying, decoding again and emptying once more would spoil any pointer into the old list,
    // so the entry must keep its configuration and series alive by itself.
    comm.m_Sessions.clear();
    comm.m_SessionSummaries.clear();
    ASSERT_EQ(comm.DecodeMemory(), 1);
    comm.m_Sessions.clear();
    ASSERT_TRUE(entry.m_CurrentSession.Config);
    EXPECT_EQ(entry.m_CurrentSession.Config->InstrumentModel, kModel);
    EXPECT_EQ(entry.m_CurrentSession.Channels.size(), 3u);
    EXPECT_EQ(entry.m_CurrentSession.Channels[0].Series.GetValueInRecord(0, 0), before[0]);
    EXPECT_EQ(entry.m_CurrentSession.Channels[2].Series.GetValueInRecord(3, 0), before[1]);
}

// ---------------------------------------------------------------------------------------------
// From the simulator.

class MemoryReadSimTest : public SimCommTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Here the folder does end in a separator, the other form the decoder must accept.
        SetDownloadFolder(folder.path() + QLatin1Char('/'));
        // The identity has to be in the simulator before the base SetUp, which leaves the link
        // open.
        sim.SetDirectoryWord(RM::Dir::ModelId, kModel);
        sim.SetDirectoryWord(RM::Dir::SerialHigh, 0);
        sim.SetDirectoryWord(RM::Dir::SerialLow, 5);
        sim.SetDirectoryWord(RM::Dir::PageSize, kBlock);
        SimCommTest::SetUp();
    }
    QTemporaryDir folder;
};

TEST_F(MemoryReadSimTest, WholeMemoryReadAndListed)
{
    MemoryImage m = ThreeSessionsSecondEmpty();
    // A few more sessions so the read takes many segments.
    for (int s = 0; s < 6; ++s) {
        m.AddHeader(MakeHeader(MakeSetup(kModel, 5, 2, 10)));
        m.AddRecord(Record(2, 40, 20000 + 1000 * s, s));
    }
    sim.SetMemoryImage(ToBytes(m.Bytes()));
    // Four pages more than the image fills, so the size of the memory and the part in use differ.
    sim.SetDirectoryWord(RM::Dir::MemoryPages, uint16_t(m.Size() / kBlock + 4));

    // The status read of the views tells how much memory is used.
    ASSERT_TRUE(Connect(comm));
    messages.Clear(); // the simulator's empty configuration block is reported as unknown
    EXPECT_EQ(comm.ReadMemory(), 1);
    EXPECT_EQ(ToBytes(comm.m_Config.MemoryImage), sim.MemoryImage());
    EXPECT_EQ(comm.DecodeMemory(), 1);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(QLatin1Char('|')).toStdString();
    // Two of the first three sessions plus the six added ones; the empty one is again left out.
    ASSERT_EQ(comm.m_SessionSummaries.size(), 8u);
    for (int u = 0; u < 8; ++u)
        EXPECT_EQ(comm.m_SessionSummaries[size_t(u)].Number, QString::asprintf("%04d", u));
    EXPECT_EQ(comm.m_Sessions[1]->Channels.size(), 3u);
    EXPECT_EQ(comm.m_Sessions[7]->Channels[1].Series.GetNumDatapoints(), 40);
    EXPECT_EQ(ReadAll(QDir(folder.path()).filePath(QStringLiteral("DOWNLOAD.DAT"))), sim.MemoryImage());
    EXPECT_TRUE(comm.IsOpen());
}

TEST_F(MemoryReadSimTest, PortOpenedForTheReadIsClosedAfterAFailure)
{
    comm.ClosePort();
    ASSERT_FALSE(comm.IsOpen());
    // The host answers with a cancel in place of running the operation, which ReadMemory reports
    // as 0.
    host.SetScript([](int, const OperationRequest &) { return IDCANCEL; });
    EXPECT_EQ(comm.ReadMemory(), 0);
    EXPECT_FALSE(comm.IsOpen());
    // One run shows that the port did open and the read was asked for, so the closed port above is
    // ReadMemory tidying up what it opened.
    ASSERT_EQ(host.Runs().size(), 1u);
    EXPECT_EQ(host.Runs()[0].Request.Operation, InstOperation::ReadMemory);
}

TEST_F(MemoryReadSimTest, PortThatCannotOpenRunsNothing)
{
    comm.ClosePort();
    comm.m_Connection.PortNum = kCom; // not mapped
    EXPECT_EQ(comm.ReadMemory(), 0);
    // The opening is tried first; when it fails the host is not asked at all.
    EXPECT_TRUE(host.Runs().empty());
}

TEST_F(MemoryReadSimTest, PortAlreadyOpenStaysOpenAfterAFailure)
{
    host.SetScript([](int, const OperationRequest &) { return IDCANCEL; });
    EXPECT_EQ(comm.ReadMemory(), 0);
    // ReadMemory closes only a port it opened itself. This one was open before the call, so a
    // failure must leave it to its user.
    EXPECT_TRUE(comm.IsOpen());
}

} // namespace
