#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct AVAES;
struct AVDictionary;

namespace pelmar::av::internal {

// SegmentCipher: deciphers one HLS AES-128 segment (CBC, PKCS#7 padding) as its bytes arrive,
// with the key and IV the HLS demuxer passes as the options "key" and "iv" (32 hex digits each).
// Every block but the last one seen is handed out as it completes; the last waits for the end,
// where its padding is checked byte by byte and taken off.
// Ownership: value type (move-only); owns its AES context.
// Threads: thread-compatible.
// Errors: finish() answers AVERROR_INVALIDDATA for a segment that is empty, not whole blocks, or
//     whose padding does not hold together (what a wrong key gives).
class SegmentCipher {
public:
    static constexpr std::size_t kBlockBytes = 16;

    // The cipher the options name; none when the key or IV is missing or malformed, or out of
    // memory.
    static std::optional<SegmentCipher> of(const AVDictionary* options);

    // Deciphers `size` more bytes of the segment, appending what is plain to `out`.
    void feed(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out);

    // The segment ended: appends the last block without its padding to `out`: 0, or
    // AVERROR_INVALIDDATA.
    int finish(std::vector<uint8_t>& out);

    // Deciphers a whole segment in place: 0, or AVERROR_INVALIDDATA (no usable key or IV too).
    static int decrypt(std::vector<uint8_t>& bytes, const AVDictionary* options);

private:
    struct AesDeleter {
        void operator()(AVAES* aes) const;
    };

    SegmentCipher() = default;

    std::unique_ptr<AVAES, AesDeleter> aes_;
    std::array<uint8_t, kBlockBytes> chain_{};
    // Cipher bytes not deciphered yet: a block in the making, or the last whole one.
    std::vector<uint8_t> pending_;
    std::size_t fed_ = 0;
    // The plain bytes of the last whole block, held back for its padding.
    std::vector<uint8_t> last_;
};

}  // namespace pelmar::av::internal
