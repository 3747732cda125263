/*
 * Turns a connection record into key lines and back. Encode takes the lines from Lines and writes
 * them as UTF-16LE; ParseLine handles one line and changes only the field its key names, so a
 * record is read by feeding it the lines in file order. The Bluetooth address may travel twice,
 * raw and in hex; hex is written last, so on reading it has the final word.
 */
#include "comm/AddressBookRecord.h"
#include "util/FilePaths.h"

#include <algorithm>
#include <array>
#include <climits>

namespace {

constexpr int kKeyLimit = 30;
// The address as twelve hex digits: unlike the six raw characters it survives a line split at
// CR or LF, and older readers skip the key.
const QString kHexAddressKey = QStringLiteral("BTAddrHex");

// Fills out only when all six pairs parse, so a bad digit in the last pair cannot leave half an
// address behind. Text past the twelfth character is ignored.
bool ParseHexAddress(QStringView text, std::array<std::uint8_t, 6> &out)
{
    if (text.size() < 12)
        return false;
    std::array<std::uint8_t, 6> bytes{};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint v = text.mid(2 * i, 2).toUInt(&ok, 16);
        if (!ok)
            return false;
        bytes[size_t(i)] = std::uint8_t(v);
    }
    out = bytes;
    return true;
}

} // namespace

int AddressBook::ReadNumber(QStringView text)
{
    int i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r' ||
                               text[i] == u'\v' || text[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    // The cap is one above INT_MAX, so that the magnitude of INT_MIN survives until the sign is
    // applied below. Capping at each digit also keeps the product within long long, however many
    // digits follow.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(value * 10 + (text[i].unicode() - u'0'), 1LL << 31); // saturates, as the runtime does
    if (negative)
        return int(std::max(-value, (long long)INT_MIN));
    return int(std::min(value, (long long)INT_MAX));
}

QStringList AddressBook::Lines(const ConnectionParamsType &r)
{
    QStringList lines;
    lines << QStringLiteral("Start") << QStringLiteral("DevName=") + r.DevName
          << QStringLiteral("InstLocation=") + r.InstLocation << QStringLiteral("Type=%1").arg(r.Type)
          << QStringLiteral("PortNum=%1").arg(r.PortNum) << QStringLiteral("Bps=%1").arg(r.Bps)
          << QStringLiteral("Serial=") + r.Serial << QStringLiteral("Firmware=") + r.Firmware;
    // With no address to write, both lines are left out, and ParseLine then leaves BTAddr as the
    // caller set it.
    if (r.HasAnyAddressByte()) {
        // The raw form stays for older readers when no byte would cut the line.
        bool raw = true;
        QString chars;
        for (std::uint8_t b : r.BTAddr) {
            if (b == '\r' || b == '\n')
                raw = false;
            chars += QChar(char16_t(b));
        }
        if (raw)
            lines << QStringLiteral("BTAddr=") + chars;
        QString hex;
        // Two digits with a leading zero, 0x0A as "0A", because ParseHexAddress reads fixed pairs.
        for (std::uint8_t b : r.BTAddr)
            hex += QStringLiteral("%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper();
        lines << kHexAddressKey + QLatin1Char('=') + hex;
    }
    lines << QStringLiteral("End");
    return lines;
}

QByteArray AddressBook::Encode(const ConnectionParamsType &record)
{
    QByteArray bytes;
    for (const QString &line : Lines(record)) {
        const QString full = line + QStringLiteral("\r\n");
        // Low byte first: 'A' (0x0041) becomes 41 00. A character outside the basic plane goes out
        // as its two surrogates.
        for (QChar c : full) {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
    }
    return bytes;
}

void AddressBook::ParseLine(const QString &line, ConnectionParamsType &record)
{
    QString key;
    QStringView value;
    if (!SplitKeyValueLine(line, kKeyLimit, key, value))
        return;

    if (key == u"DevName")
        record.DevName = value.toString();
    else if (key == u"InstName") {
        // InstName only fills a gap: it never replaces a name already read, while a DevName line
        // after it does.
        if (record.DevName.isEmpty())
            record.DevName = value.toString();
    } else if (key == u"InstLocation")
        record.InstLocation = value.toString();
    else if (key == u"Type")
        record.Type = ReadNumber(value);
    else if (key == u"PortNum")
        record.PortNum = ReadNumber(value);
    else if (key == u"Bps")
        record.Bps = ReadNumber(value);
    else if (key == u"Serial")
        record.Serial = value.toString();
    else if (key == u"Firmware")
        record.Firmware = value.toString();
    else if (key == u"BTAddr") {
        // A short value is padded with zeros and a long one cut at six, so no byte of an earlier
        // address remains.
        for (int k = 0; k < 6; ++k)
            record.BTAddr[size_t(k)] = k < value.size() ? std::uint8_t(value[k].unicode() & 0xFF) : 0;
    } else if (key == kHexAddressKey) {
        // A malformed hex value leaves whatever the raw line gave.
        ParseHexAddress(value, record.BTAddr);
    }
}
