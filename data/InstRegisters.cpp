#include "data/InstConfig.h"
#include "data/RegisterMap.h"
#include "util/CheckedMath.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <algorithm>

namespace RM = RegisterMap;

namespace {

std::vector<std::uint16_t> WordsFromBytes(const std::uint8_t *bytes, int wordCount)
{
    std::vector<std::uint16_t> words;
    if (!bytes || wordCount <= 0)
        return words;
    words.resize(std::size_t(wordCount));
    for (int k = 0; k < wordCount; ++k)
        words[std::size_t(k)] = std::uint16_t((bytes[2 * k] << 8) | bytes[2 * k + 1]);
    return words;
}

unsigned Be16(const std::uint8_t *p)
{
    return unsigned(p[0] << 8) | p[1];
}

} // namespace

void CInstConfig::RefreshIdentity()
{
    const auto &w = IdentityRegs;
    // A word the image does not reach reads 0; the serial number needs both of its words.
    InstrumentModel = RM::Word(w, RM::Dir::ModelId);
    VersionHigh = std::uint16_t(RM::Word(w, RM::Dir::Version) >> 8);
    VersionLow = std::uint16_t(RM::Word(w, RM::Dir::Version) & 0xFF);
    SerialNumber = w.size() > std::size_t(RM::Dir::SerialLow)
                       ? RM::Join32(w[RM::Dir::SerialHigh], w[RM::Dir::SerialLow])
                       : 0;
    FirmwareVersion = RM::Word(w, RM::Dir::Firmware);
    SerialNumberText = GetSerialNumberText();
}

void CInstConfig::SetIdentityRegisters(const std::uint8_t *bytes, int wordCount)
{
    SetIdentityWords(WordsFromBytes(bytes, wordCount));
}

void CInstConfig::SetIdentityWords(const std::vector<std::uint16_t> &words)
{
    IdentityRegs = words;
    RefreshIdentity();
}

void CInstConfig::SetStatusRegisters(const std::uint8_t *bytes, int wordCount)
{
    SetStatusWords(WordsFromBytes(bytes, wordCount));
}

void CInstConfig::SetStatusWords(const std::vector<std::uint16_t> &words)
{
    StatusRegs = RM::PadStatus(words);
    BatteryCentivolts = StatusRegs[RM::Status::Battery];
    SessionCount = StatusRegs[RM::Status::Recording] & 0xFF;
    const std::int64_t now = Now();
    const std::uint32_t seconds = RM::Join32(StatusRegs[RM::Status::ClockHigh], StatusRegs[RM::Status::ClockLow]);
    // The logger counts in 32 bits; the difference to the PC clock is small and signed.
    const std::uint32_t offset = std::uint32_t(LoggerEpoch()) + seconds - std::uint32_t(now);
    ClockOffset = std::int32_t(offset);
    InstrumentClock = now + ClockOffset;
}

bool CInstConfig::DecodeInstrumentInfo(const std::uint8_t *bytes, int length)
{
    auto reject = [] {
        ShowMessageBoxId(Str::k147_FormatoConfiguracionDesconocido, MB_ICONHAND);
        return false;
    };
    if (!bytes || length < 2)
        return reject();
    const int v = int(Be16(bytes));
    if (v > 4)
        return reject();
    const int p = v == 4 ? 6 : 4;
    const int q = p + 6 + (v >= 3 ? 10 : 0);
    const int r = q + (v >= 2 ? 12 : 0);
    const int entrySize = v >= 3 ? 8 : 6;
    if (length < r + 10)
        return reject();
    const int inputs = int(Be16(bytes + r + 6));
    const int ranges = int(Be16(bytes + r + 8));
    // Counts past the tables leave everything as it was: a bad count must not stick.
    if (inputs > kInputs || ranges > kRanges)
        return reject();
    int tableBytes = 0;
    int end = 0;
    if (!CheckedMul(inputs * ranges, entrySize, tableBytes) || !CheckedAdd(r + 10, tableBytes, end) || length < end)
        return reject();

    VersionHigh = bytes[2];
    VersionLow = bytes[3];
    InstrumentModel = std::uint16_t(Be16(bytes + p));
    SerialNumber = (std::uint32_t(Be16(bytes + p + 2)) << 16) | Be16(bytes + p + 4);
    if (v >= 3) {
        const char *text = reinterpret_cast<const char *>(bytes + p + 6);
        FirmwareText = QByteArray(text, int(std::find(text, text + 10, '\0') - text));
    }
    NumInputs = inputs;
    RangesPerInput = ranges;
    const std::uint8_t *e = bytes + r + 10;
    for (int i = 0; i < inputs; ++i) {
        for (int j = 0; j < ranges; ++j) {
            RangeTableA[std::size_t(i)][std::size_t(j)] = int(Be16(e));
            RangeTableB[std::size_t(i)][std::size_t(j)] = int(Be16(e + 2));
            if (v >= 3) {
                RangeTableC[std::size_t(i)][std::size_t(j)] = int(Be16(e + 4));
                RangeScaleCode[std::size_t(i)][std::size_t(j)] = int(Be16(e + 6));
            } else {
                RangeScaleCode[std::size_t(i)][std::size_t(j)] = int(Be16(e + 4));
            }
            e += entrySize;
        }
    }
    return true;
}

int CInstConfig::CheckFirmwareCompatibility() const
{
    const auto &w = IdentityRegs;
    int result = 0;
    if (w.size() <= std::size_t(RM::Dir::FullyCompatible) || !RM::IsSupportedTableFormat(w[RM::Dir::TableFormat])
        || (w[RM::Dir::Compatible] & 1) == 0)
        result = -1;
    else if ((w[RM::Dir::FullyCompatible] & 1) == 0)
        result = 1;
    else if (RM::Word(w, RM::Dir::Firmware) == 0)
        result = 2;

    switch (result) {
    case -1: ShowMessageBox(LoadResString(Str::k192_EsteInstrumentoNo), QString(), MB_ICONHAND); break;
    case 1: AppMessageBox(LoadResString(Str::k191_FirmwareEsteInstrumento), MB_OK); break;
    case 2: AppMessageBox(LoadResString(Str::k190_FirmwareEsteInstrumento), MB_OK); break;
    default: break;
    }
    return result;
}
