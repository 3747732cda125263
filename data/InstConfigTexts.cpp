/*
 * Turns raw register blocks and the storage rate into memory figures and into texts for interval
 * and serial number. Most register reads go through a helper that gives 0 for a short block, while
 * EstimateMemoryUse throws if the identity block is too short. The storage rate is a 16.16
 * fixed-point number of seconds, shared by the memory estimate and the interval text.
 */
#include "data/InstConfig.h"
#include "util/ResString.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace RM = RegisterMap;

namespace {

unsigned WordOr0(const std::vector<std::uint16_t> &words, std::size_t i)
{
    return i < words.size() ? words[i] : 0u;
}

int SaturateInt(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// The time-span fields of the period texts: %D days, %H %M %S two digits.
QString FormatSpan(const QString &format, std::int64_t days, int hours, int minutes, int seconds)
{
    QString out;
    for (int k = 0; k < format.size(); ++k) {
        const QChar ch = format.at(k);
        if (ch == u'%' && k + 1 < format.size()) {
            const QChar code = format.at(k + 1);
            ++k;
            switch (code.unicode()) {
            case u'D': out += QString::number(days); continue;
            case u'H': out += QStringLiteral("%1").arg(hours, 2, 10, QChar(u'0')); continue;
            case u'M': out += QStringLiteral("%1").arg(minutes, 2, 10, QChar(u'0')); continue;
            case u'S': out += QStringLiteral("%1").arg(seconds, 2, 10, QChar(u'0')); continue;
            case u'%': out += u'%'; continue;
            default: out += ch; out += code; continue;
            }
        }
        out += ch;
    }
    return out;
}

} // namespace

unsigned CInstConfig::GetMemorySize() const
{
    if (IdentityRegs.size() <= std::size_t(RM::Dir::PageSize))
        return 0;
    return WordOr0(IdentityRegs, RM::Dir::MemoryPages) * WordOr0(IdentityRegs, RM::Dir::PageSize);
}

// Counts the filled pages in full and adds the bytes already written to the current one.
unsigned CInstConfig::GetMemoryUsed() const
{
    const unsigned pageSize = WordOr0(IdentityRegs, RM::Dir::PageSize);
    unsigned used = WordOr0(StatusRegs, RM::Status::PagesUsed) * pageSize;
    used += WordOr0(StatusRegs, RM::Status::BytesInPage);
    return used;
}

// Predicts the bytes a recording with the current channels, rate and start and end times will
// need. Calculations use 64 bits and are saturated at the end, since the outputs are plain ints.
void CInstConfig::EstimateMemoryUse(int &freeBytes, int &neededBytes, int &totalBytes, int &pageSize) const
{
    if (IdentityRegs.size() <= std::size_t(RM::Dir::EstimateB))
        throw std::out_of_range("register directory");
    const std::int64_t page = IdentityRegs[RM::Dir::PageSize];
    const std::int64_t used = std::int64_t(WordOr0(StatusRegs, RM::Status::PagesUsed)) * page +
                              WordOr0(StatusRegs, RM::Status::BytesInPage);
    const std::int64_t total = std::int64_t(IdentityRegs[RM::Dir::MemoryPages]) * page;
    std::int64_t needed = page;
    std::int64_t bytesPerValue = IdentityRegs[RM::Dir::EstimateB];
    const std::int64_t headerBytes = IdentityRegs[RM::Dir::EstimateA];
    // Without a given value size, two bytes per value and one more page of overhead are assumed.
    if (bytesPerValue == 0) {
        needed = 2 * page;
        bytesPerValue = 2;
    }
    const std::int64_t rowBytes = CountEnabledChannels() * bytesPerValue;
    const std::int64_t whole = FunctionTable.StorageRateWholePart;
    const std::int64_t fract = FunctionTable.StorageRateFractPart;
    if ((whole != 0 || fract != 0) && rowBytes > 0) {
        std::int64_t duration = RecordingEndTime - RecordingStartTime;
        // The duration is capped at 365 days; an end before the start is taken as 56 days.
        if (duration > 31536000)
            duration = 31536000;
        if (duration < 0)
            duration = 4838400;
        // A whole part of 1 and a fraction of 32768 give 1.5 seconds. The 1.0 added below counts
        // the record at the start, so 60 seconds make 41 records.
        const double period = double(whole) + double(fract) / 65536.0;
        const std::int64_t records = period > 0.0 ? std::int64_t(double(duration) / period + 1.0) : 0;
        if (records > 0) {
            // Whole pages hold as many rows as fit after the page header; a page that holds
            // none still counts once (the logger cannot record such a set-up anyway).
            const std::int64_t rowsPerPage = std::max<std::int64_t>(0, page - headerBytes) / rowBytes;
            // Rows are not split across pages, so the page count is rounded up. With 256-byte
            // pages, a 6-byte header and 4-byte rows, 62 rows fit; 1000 records take 17 pages on
            // top of the initial one.
            if (rowsPerPage == 0)
                needed += page;
            else
                needed += ((records + rowsPerPage - 1) / rowsPerPage) * page;
        }
    }
    if (needed < 2 * page)
        needed = 2 * page;
    // Event models replace the estimate with two pages, whatever the rate, so this must follow the
    // calculation.
    if (ModelRow.words[kWordEventModel] != 0)
        needed = 2 * page;
    totalBytes = SaturateInt(total);
    pageSize = SaturateInt(page);
    neededBytes = SaturateInt(needed);
    // The register values may claim more used than total bytes; free memory then reads 0.
    freeBytes = SaturateInt(std::max<std::int64_t>(0, total - used));
}

void CInstConfig::FormatStorageInterval(QString &out) const
{
    std::uint64_t fixed = (std::uint64_t(std::uint32_t(FunctionTable.StorageRateWholePart)) << 16)
                          | std::uint16_t(FunctionTable.StorageRateFractPart);
    // While recording, the low byte of the capture register gives the number of times the interval
    // has doubled: 2 seconds with 3 doublings shows as 16. The 2^62 bound keeps the shift from
    // overflowing.
    if (StatusRegs.size() > std::size_t(RM::Status::Capture) && IsRecordingActive()) {
        const int doublings = StatusRegs[RM::Status::Capture] & 0xFF;
        for (int k = 0; k < doublings && fixed < (std::uint64_t(1) << 62); ++k)
            fixed <<= 1;
    }
    const std::uint64_t whole = fixed >> 16;
    const std::uint64_t fraction = fixed & 0xFFFF;
    if (whole == 0) {
        // Below one second the fraction is shown in milliseconds: 32768 * 1000 / 65536 = 500.
        out = QStringLiteral("%1 ms").arg(qulonglong((fraction * 1000) / 65536));
        return;
    }
    const std::int64_t days = std::int64_t(whole / 86400);
    const int rest = int(whole % 86400);
    const int hours = rest / 3600;
    const int minutes = (rest / 60) % 60;
    const int seconds = rest % 60;
    out.clear();
    if (days > 0)
        out += FormatSpan(LoadResString(Str::k616_Dias), days, hours, minutes, seconds);
    // The largest non-zero unit below a day picks the text, so 90061 seconds uses the day text
    // followed by the one for 1 hour, 1 minute and 1 second. An exact day shows the day text
    // alone.
    if (hours > 0)
        out += FormatSpan(LoadResString(Str::k188_HMinS), days, hours, minutes, seconds);
    else if (minutes > 0)
        out += FormatSpan(LoadResString(Str::k187_MinS), days, hours, minutes, seconds);
    else if (seconds > 0)
        out += FormatSpan(LoadResString(Str::k186_S), days, hours, minutes, seconds);
}

// Unpacks the 32-bit serial: 19 bits of number, then 4 bits of plant, 4 of month and 5 of year.
// Number 1234 with plant 1, month 2 and year 1 gives 1234BCCT.
QString CInstConfig::GetSerialNumberText() const
{
    std::uint32_t s = 0;
    if (IdentityRegs.size() > std::size_t(RM::Dir::SerialHigh))
        s = RM::Join32(IdentityRegs[RM::Dir::SerialHigh], RM::Word(IdentityRegs, RM::Dir::SerialLow));
    static const char kYears[] = "ABCDEFGHJKLMNPQRSTUWXYZ";
    static const char kMonths[] = "ABCDEFGHJKLM";
    static const char *const kPlants[] = {"Dv", "CT", "GW", "SW", "BC", "PJ", "CY"};
    const unsigned number = s & 0x7FFFF;
    const unsigned plant = (s >> 19) & 0xF;
    const unsigned month = (s >> 23) & 0xF;
    const unsigned year = (s >> 27) & 0x1F;
    // The fields can hold larger values than the tables have entries, so an index past the end
    // falls back to the first entry.
    const char y = year <= 22 ? kYears[year] : 'A';
    const char m = month <= 11 ? kMonths[month] : 'A';
    const char *p = plant <= 6 ? kPlants[plant] : kPlants[0];
    return QString::number(number) + QLatin1Char(y) + QLatin1Char(m) + QString::fromLatin1(p);
}
