#pragma once
// The bytes a decode walks, and where a decoded session's own bytes are kept for the save that
// writes them back: in memory, or in the file they were read from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QIODevice;

// An image as the decoder reads it: the bytes held, read as whole blocks; bytes past the held
// ones (the padding of a short image) read as zero.
struct DecodeBytes
{
    const std::uint8_t *data = nullptr;
    long long held = 0;
    long long size = 0;   // whole blocks, >= held

    unsigned operator[](long long at) const { return at >= 0 && at < held ? data[at] : 0u; }
};

// A stretch of a file read once, found again for a later read: a handle of its own on the file
// (a rename or a save that replaces the file leaves it readable) and a fingerprint of the bytes,
// so that a file changed in place since is noticed instead of written back.
class CFileStretch
{
public:
    // The stretch [offset, offset + bytes.size()) of the device's file, whose bytes are `bytes`;
    // null when the device is not a plain file that can be opened again.
    static std::shared_ptr<const CFileStretch> Of(QIODevice *device, long long offset,
                                                  std::span<const std::uint8_t> bytes);
    ~CFileStretch();
    CFileStretch(const CFileStretch &) = delete;
    CFileStretch &operator=(const CFileStretch &) = delete;

    std::size_t size() const { return m_size; }
    // Bytes [from, from + n) of the stretch into out; false when the file no longer holds them
    // as they were.
    bool Read(std::size_t from, std::size_t n, std::uint8_t *out) const;

private:
    CFileStretch() = default;

    int m_handle = -1;
    long long m_offset = 0;
    std::size_t m_size = 0;
    std::uint64_t m_fingerprint = 0;
};

// The 64-bit fingerprint a stretch keeps of its bytes.
std::uint64_t BytesFingerprint(std::span<const std::uint8_t> bytes);

// A session's bytes as a session file stores them.
class CSessionImage
{
public:
    CSessionImage() = default;
    CSessionImage(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    CSessionImage &operator=(std::vector<std::uint8_t> bytes);
    // Bytes [from, from + held) of the stretch, then zeros up to `size`.
    static CSessionImage InFile(std::shared_ptr<const CFileStretch> file, std::size_t from, std::size_t held,
                                std::size_t size);

    std::size_t size() const { return m_file ? m_size : m_bytes.size(); }
    bool empty() const { return size() == 0; }
    // Held in memory (else in the file it came from).
    bool InMemory() const { return !m_file; }
    // The bytes; false (out empty) when they were in a file that no longer holds them.
    bool Read(std::vector<std::uint8_t> &out) const;
    // The bytes held in memory; empty for bytes in a file.
    const std::vector<std::uint8_t> &Held() const { return m_bytes; }

    friend bool operator==(const CSessionImage &a, const std::vector<std::uint8_t> &b);
    friend bool operator==(const CSessionImage &a, const CSessionImage &b);

private:
    std::vector<std::uint8_t> m_bytes;
    std::shared_ptr<const CFileStretch> m_file;
    std::size_t m_from = 0;
    std::size_t m_held = 0;
    std::size_t m_size = 0;
};
