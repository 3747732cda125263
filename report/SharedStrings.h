#pragma once
#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <vector>

// A workbook's shared-string table: each text once, numbered from 0 in the order it was first
// met, and found again by its exact bytes. A sheet of a million rows may hold as many texts of
// their own (the times of its rows), so each costs little more than its bytes: they lie one
// after another in a few large blocks (number, length, bytes), and an open-addressing table of
// 64-bit slots, at least one in eight of them free, points at them: a text of 12 bytes costs
// 26 to 36 bytes in all. Nothing per text is allocated on its own.
class CSharedStrings
{
public:
    // Blocks grow to this size. A text of more than a sixteenth of it is kept on its own, its
    // record in the block pointing at it, so a text that does not fit where a block ends leaves
    // little of it unused.
    static constexpr std::size_t kBlockSize = std::size_t(1) << 20;

    // The hash of a text; the table's own unless a test hands in one that makes texts meet.
    using HashFunction = std::uint64_t (*)(QByteArrayView text);
    explicit CSharedStrings(HashFunction hash = nullptr) : m_hash(hash ? hash : &Fnv1aMixed) {}
    CSharedStrings(const CSharedStrings &) = delete;
    CSharedStrings &operator=(const CSharedStrings &) = delete;

    // The text's number, or -1 when the table does not hold it.
    int Find(QByteArrayView text) const;
    // Takes a text the table does not hold yet and gives its number; -1 when there is no
    // memory for it (the table stays as it was) or no number left.
    int Add(QByteArrayView text);
    int Count() const { return m_count; }
    // The bytes the table holds from the heap: its blocks, the long texts kept on their own,
    // and its slots.
    std::int64_t MemoryBytes() const;
    void Clear();

    // Calls visit(QByteArrayView) with every text in the order of their numbers; stops at the
    // first call that gives false, and gives false then.
    template <class Visit>
    bool ForEach(Visit &&visit) const
    {
        for (const Block &block : m_blocks) {
            for (std::size_t at = 0; at < block.used;) {
                const Record r = Read(block, at);
                if (!visit(QByteArrayView(r.bytes, r.length)))
                    return false;
                at = r.end;
            }
        }
        return true;
    }

private:
    struct Block
    {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    struct Record
    {
        std::uint32_t number;
        const char *bytes;
        qsizetype length;
        std::size_t end;   // where the next record starts
    };
    Record Read(const Block &block, std::size_t at) const;
    static std::uint64_t Fnv1aMixed(QByteArrayView text);
    // Room for a record of `bytes` bytes; false when it cannot be had.
    bool MakeRoom(std::size_t bytes);
    bool Grow();
    // The slot that holds the text, or the free one where it would go.
    std::size_t Probe(QByteArrayView text, std::uint64_t hash) const;

    HashFunction m_hash;
    std::vector<Block> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_large;
    std::int64_t m_largeBytes = 0;
    std::unique_ptr<std::uint64_t[]> m_slots;
    std::size_t m_mask = 0;   // slots - 1; no slots while the table is empty
    int m_count = 0;
};
