// Setup, configuration and instrument-information blocks come from loggers and from files:
// decoding any bytes must stay inside them, and whatever was decoded must encode into one
// register block and convert without faults.
#include "FuzzSeeds.h"

#include "data/InstConfig.h"
#include "tools/fixtures/BlockFixtures.h"
#include "util/MessageBox.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A refused block says so in a message box: answered at once, and not written out a million
// times as a warning that slows every run.
class SilentPresenter : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &) override { return IDOK; }
};

QByteArray Tagged(char tag, const std::vector<std::uint8_t> &bytes)
{
    QByteArray out(1, tag);
    out.append(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static SilentPresenter presenter;
    SetMessagePresenter(&presenter);
    fixture::SetupBlock setup;
    setup.model = 5271;
    setup.inputs = {{}, {0x5000, 0x0101, -3, 1}};
    setup.entries = {{0xC1, 0, 3, 1, 100, -100}, {0x01, 1, 0, 0, 0, 0}};
    fixture::SetupBlock setup3 = setup;
    setup3.version = 3;
    fixture::ConfigBlock config;
    config.deviceName = "Q271-Caja";
    config.sessionName = "Lote%d";
    fixture::InstrumentInfoBlock info;
    info.model = 5271;
    info.ranges = {{{1, 2, 3, 0x0003}, {4, 5, 6, 0x0004}}};
    TsrWriteFuzzSeeds({Tagged('s', setup.Build()), Tagged('m', setup3.Build()), Tagged('c', config.Build()),
                       Tagged('i', info.Build())});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    // An exact-size copy so that any read past the block is caught.
    const int length = int(size) - 1;
    std::vector<std::uint8_t> block(data + 1, data + size);
    const std::uint8_t *bytes = block.empty() ? nullptr : block.data();

    CInstConfig config;
    std::vector<std::uint16_t> identity(CInstConfig::kIdentityWords, 0);
    identity[2] = 5271;
    config.SetIdentityWords(identity);
    switch (data[0]) {
    case 's': config.DecodeSetupBlock(bytes, length, false); break;
    case 'm': config.DecodeSetupBlock(bytes, length, true); break;
    case 'c': config.DecodeConfigBlock(bytes, length); break;
    case 'i': config.DecodeInstrumentInfo(bytes, length); break;
    default: config.SetStatusRegisters(bytes, length / 2); break;
    }

    std::uint16_t out[CInstConfig::kMaxBlockWords];
    if (config.EncodeSetupBlock(out) > CInstConfig::kMaxBlockWords)
        __builtin_trap();
    if (config.EncodeConfigBlock(out) > CInstConfig::kMaxBlockWords)
        __builtin_trap();
    for (int c = 0; c < int(config.FunctionTable.Channels.size()) && c < 16; ++c) {
        const FunctionType row = config.FunctionTable.Channels[std::size_t(c)];
        config.ValueToRaw(c, 16, row.HighLimit);
        config.SampleToValue(0.0, c, row.RawHigh);
        config.ValueToSample(0.0, c, row.RawLow);
        config.GetChannelPrecision(c);
    }
    QStringList texts;
    config.GetChannelListTexts(texts);
    QString interval;
    config.FormatStorageInterval(interval);
    config.UpdateLinearity();
    return 0;
}
