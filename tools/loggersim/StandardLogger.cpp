#include "tools/loggersim/StandardLogger.h"

#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSim.h"

#include <QDateTime>

#include <cmath>

namespace LoggerSim {

namespace {

constexpr int kChannels = 2;
constexpr int kPageBytes = 256;
constexpr int kPages = 2048; // 512 KiB
// The live values the logger swings around: amperes on input 0, volts on input 1.
constexpr int kLiveLevels[kChannels] = {1200, 1900};

std::vector<uint16_t> Words(const std::vector<uint8_t> &bytes)
{
    std::vector<uint16_t> w((bytes.size() + 1) / 2, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        w[i / 2] = uint16_t(w[i / 2] | (bytes[i] << ((i % 2) ? 0 : 8)));
    return w;
}

// Seconds since 2000-01-01 00:00 local: the logger's own count.
int32_t SecondsSince2000(const QDateTime &t)
{
    return int32_t(QDateTime(QDate(2000, 1, 1), QTime(0, 0)).secsTo(t));
}

// One cycle of the inputs: a load current rich in odd harmonics (input 0, the current row)
// and a mains voltage with little distortion (input 1). Each channel's scale makes the cycle's
// RMS the level its live values swing around, as one logger's two readings of one input agree.
std::vector<uint16_t> WaveformCapture(int32_t seconds, unsigned fraction = 0)
{
    fixture::WaveformBlock block;
    block.seconds = seconds;
    block.fraction = fraction;
    for (int c = 0; c < kChannels; ++c) {
        fixture::WaveChannel ch;
        double squares = 0.0;
        for (int s = 0; s < 64; ++s) {
            const double x = 6.283185307179586 * s / 64;
            const double v = c == 1 ? 15000 * std::sin(x) + 450 * std::sin(3 * x)
                                    : 9000 * std::sin(x - 0.5) + 2700 * std::sin(3 * x) + 1500 * std::sin(5 * x) +
                                          700 * std::sin(7 * x);
            ch.samples.push_back(int(std::lround(v)));
            squares += double(ch.samples.back()) * ch.samples.back();
        }
        // Units per count = a / 32768 x b / 16384 x 8 x 10^-d x 2^-p; with b = 16384 and d = 1
        // the first mantissa carries the scale.
        const double rmsCounts = std::sqrt(squares / 64);
        ch.b = 16384;
        ch.decimalExponent = 1;
        ch.binaryExponent = 0;
        ch.a = unsigned(std::lround(kLiveLevels[c] / rmsCounts / 0.8 * 32768.0));
        block.channels.push_back(ch);
    }
    return Words(block.Build());
}

} // namespace

bool StandardModelFromName(const QString &name, StandardModel &model)
{
    if (name == u"current")
        model = StandardModel::Current;
    else if (name == u"power")
        model = StandardModel::Power;
    else
        return false;
    return true;
}

unsigned StandardModelId(StandardModel model) { return model == StandardModel::Power ? 5450 : 5208; }

void DressAsStandardLogger(CLoggerSim &sim, StandardModel model, unsigned serial)
{
    const unsigned id = StandardModelId(model);
    const int32_t now = SecondsSince2000(QDateTime::currentDateTime());
    sim.SetClockSeconds(uint32_t(now));
    sim.SetDirectoryWord(DirWord::kModel, uint16_t(id));
    sim.SetDirectoryWord(DirWord::kSerialHigh, uint16_t(serial >> 16));
    sim.SetDirectoryWord(DirWord::kSerialLow, uint16_t(serial & 0xFFFF));
    sim.SetDirectoryWord(DirWord::kPages, kPages);
    sim.SetDirectoryWord(DirWord::kPageBytes, kPageBytes);
    // The information block names the same model and serial number.
    sim.SetRegister(kInfo + 3, uint16_t(id));
    sim.SetRegister(kInfo + 4, uint16_t(serial >> 16));
    sim.SetRegister(kInfo + 5, uint16_t(serial & 0xFFFF));

    // Set-up and live table agree: two recorded channels, two channels live.
    const std::vector<uint16_t> setup = Words(fixture::MakeSetup(id, serial, kChannels, 60).Build());
    sim.SetRegisters(kSetup, setup);
    sim.SetDirectoryWord(DirWord::kSetupWords, uint16_t(setup.size()));
    const std::vector<uint16_t> config = Words(fixture::MakeConfig().Build());
    sim.SetRegisters(kConfig, config);
    sim.SetDirectoryWord(DirWord::kConfigWords, uint16_t(config.size()));
    sim.SetLiveChannels(QList<int>(kChannels, 16), 1000);
    // Around the levels of the recorded sessions, one swing every 100 s.
    sim.SetLiveSwing({kLiveLevels[0], kLiveLevels[1]}, 150, kLiveCapacity / 2);

    // A day every minute last week, two days every five minutes, a morning every ten seconds.
    const int32_t day = 86400;
    const std::vector<fixture::StoredSessionPlan> plans = {
        {"Ensayo nave 1", now - 8 * day, 60, 1440},
        {"Cuadro general", now - 5 * day, 300, 576},
        {"Arranque motor", now - day, 10, 1800},
    };
    const char *instrument = "Registrador";
    const char *location = "Nave 2";
    const std::vector<uint8_t> image =
        fixture::StoredSessionsImage(id, serial, kChannels, plans, instrument, location, kPageBytes);
    sim.SetMemoryImage(QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size())));
    sim.SetSessionCount(int(plans.size()));
    // What the program records on it is stored the same way, after them.
    sim.SetRecordingNames(QString::fromLatin1(instrument), QString::fromLatin1(location));

    if (model == StandardModel::Power) {
        sim.SetWaveform(WaveformCapture(now));
        sim.SetCaptureMaker([](uint32_t seconds, unsigned fraction) { return WaveformCapture(int32_t(seconds), fraction); });
    }
}

} // namespace LoggerSim
