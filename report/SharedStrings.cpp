#include "report/SharedStrings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// A slot: the offset of its record in its block (20 bits), the block's index + 1 (24 bits; so
// a used slot is never 0), and 20 bits of the text's hash, which spare most comparisons.
constexpr int kOffsetBits = 20;
constexpr int kBlockBits = 24;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
constexpr std::uint64_t kBlockMask = (std::uint64_t(1) << kBlockBits) - 1;
constexpr int kTagShift = kOffsetBits + kBlockBits;
constexpr std::size_t kFirstBlock = std::size_t(64) << 10;
constexpr std::size_t kFirstSlots = 16;

std::uint64_t Tag(std::uint64_t hash) { return hash >> kTagShift; }

// A record: the number (4 bytes), then the length twice over and one more when the bytes are
// kept on their own, in 7-bit groups (low first, the last without its high bit), then the
// bytes, or the index (4 bytes) of those kept on their own.
std::size_t HeadBytes(std::uint64_t length)
{
    std::size_t n = 4 + 1;
    for (; length >= 0x80; length >>= 7)
        ++n;
    return n;
}

} // namespace

std::uint64_t CSharedStrings::Fnv1aMixed(QByteArrayView text)
{
    // FNV-1a, its bits then mixed (as murmur's last step) so that texts that differ only in
    // their last bytes spread over the whole table.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= std::uint8_t(c);
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

CSharedStrings::Record CSharedStrings::Read(const Block &block, std::size_t at) const
{
    Record r {};
    const char *p = block.data.get() + at;
    std::memcpy(&r.number, p, 4);
    p += 4;
    std::uint64_t code = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = std::uint8_t(*p++);
        code |= std::uint64_t(byte & 0x7f) << shift;
        if (byte < 0x80)
            break;
    }
    r.length = qsizetype(code >> 1);
    if (code & 1) {
        std::uint32_t large = 0;
        std::memcpy(&large, p, 4);
        r.bytes = m_large[large].get();
        p += 4;
    } else {
        r.bytes = p;
        p += r.length;
    }
    r.end = std::size_t(p - block.data.get());
    return r;
}

std::size_t CSharedStrings::Probe(QByteArrayView text, std::uint64_t hash) const
{
    const std::uint64_t tag = Tag(hash);
    for (std::size_t i = std::size_t(hash) & m_mask;; i = (i + 1) & m_mask) {
        const std::uint64_t slot = m_slots[i];
        if (slot == 0)
            return i;
        if (Tag(slot) != tag)
            continue;
        const Block &block = m_blocks[std::size_t((slot >> kOffsetBits) & kBlockMask) - 1];
        const Record r = Read(block, std::size_t(slot & kOffsetMask));
        // An empty text may come without any bytes at all (a null view).
        if (r.length == text.size() && (r.length == 0 || std::memcmp(r.bytes, text.data(), std::size_t(r.length)) == 0))
            return i;
    }
}

int CSharedStrings::Find(QByteArrayView text) const
{
    if (m_count == 0)
        return -1;
    const std::uint64_t slot = m_slots[Probe(text, m_hash(text))];
    if (slot == 0)
        return -1;
    return int(Read(m_blocks[std::size_t((slot >> kOffsetBits) & kBlockMask) - 1], std::size_t(slot & kOffsetMask)).number);
}

// Doubles the slots (or makes the first ones) and puts every text in its new place.
bool CSharedStrings::Grow()
{
    const std::size_t size = m_slots ? (m_mask + 1) * 2 : kFirstSlots;
    std::unique_ptr<std::uint64_t[]> table(new (std::nothrow) std::uint64_t[size]());
    if (!table)
        return false;
    const std::size_t mask = size - 1;
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        const Block &block = m_blocks[b];
        for (std::size_t at = 0; at < block.used;) {
            const Record r = Read(block, at);
            const std::uint64_t hash = m_hash(QByteArrayView(r.bytes, r.length));
            std::size_t i = std::size_t(hash) & mask;
            while (table[i] != 0)
                i = (i + 1) & mask;
            table[i] = (Tag(hash) << kTagShift) | (std::uint64_t(b + 1) << kOffsetBits) | std::uint64_t(at);
            at = r.end;
        }
    }
    m_slots = std::move(table);
    m_mask = mask;
    return true;
}

bool CSharedStrings::MakeRoom(std::size_t bytes)
{
    if (!m_blocks.empty() && m_blocks.back().size - m_blocks.back().used >= bytes)
        return true;
    if (m_blocks.size() >= kBlockMask)
        return false;
    // Each block twice the one before, up to the full size.
    const std::size_t size = std::min(kBlockSize, kFirstBlock << std::min<std::size_t>(m_blocks.size(), 8));
    Block block;
    block.data.reset(new (std::nothrow) char[size]);
    if (!block.data)
        return false;
    block.size = size;
    try {
        m_blocks.push_back(std::move(block));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int CSharedStrings::Add(QByteArrayView text)
{
    if (m_count == INT_MAX)
        return -1;
    // At most seven slots in eight taken: with the tags, even a probe that runs long is cheap.
    if ((!m_slots || std::size_t(m_count + 1) * 8 > (m_mask + 1) * 7) && !Grow())
        return -1;
    const std::uint64_t hash = m_hash(text);
    const std::size_t i = Probe(text, hash);
    if (m_slots[i] != 0)
        return Find(text);
    const auto length = std::uint64_t(text.size());
    const bool large = length > kBlockSize / 16;
    const std::uint64_t code = length << 1 | (large ? 1 : 0);
    const std::size_t bytes = HeadBytes(code) + (large ? 4 : std::size_t(length));
    if (!MakeRoom(bytes))
        return -1;
    std::unique_ptr<char[]> own;
    if (large) {
        if (m_large.size() >= UINT32_MAX)
            return -1;
        own.reset(new (std::nothrow) char[length]);
        if (!own)
            return -1;
        std::memcpy(own.get(), text.data(), length);
        try {
            m_large.push_back(std::move(own));
            m_largeBytes += std::int64_t(length);
        } catch (const std::bad_alloc &) {
            return -1;
        }
    }
    const std::size_t b = m_blocks.size() - 1;
    Block &block = m_blocks[b];
    const std::size_t at = block.used;
    char *p = block.data.get() + at;
    const auto number = std::uint32_t(m_count);
    std::memcpy(p, &number, 4);
    p += 4;
    std::uint64_t rest = code;
    for (; rest >= 0x80; rest >>= 7)
        *p++ = char(0x80 | (rest & 0x7f));
    *p++ = char(rest);
    if (large) {
        const auto index = std::uint32_t(m_large.size() - 1);
        std::memcpy(p, &index, 4);
    } else if (length > 0) {
        std::memcpy(p, text.data(), length);
    }
    block.used += bytes;
    m_slots[i] = (Tag(hash) << kTagShift) | (std::uint64_t(b + 1) << kOffsetBits) | std::uint64_t(at);
    return m_count++;
}

std::int64_t CSharedStrings::MemoryBytes() const
{
    std::int64_t bytes = std::int64_t(m_blocks.capacity() * sizeof(Block));
    for (const Block &block : m_blocks)
        bytes += std::int64_t(block.size);
    bytes += std::int64_t(m_large.capacity() * sizeof(m_large[0])) + m_largeBytes;
    if (m_slots)
        bytes += std::int64_t((m_mask + 1) * sizeof(std::uint64_t));
    return bytes;
}

void CSharedStrings::Clear()
{
    m_blocks = std::vector<Block>();
    m_large = std::vector<std::unique_ptr<char[]>>();
    m_largeBytes = 0;
    m_slots.reset();
    m_mask = 0;
    m_count = 0;
}
