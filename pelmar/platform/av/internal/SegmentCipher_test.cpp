/*
 * Tests SegmentCipher against data enciphered here with libavutil's AES-CBC under a fixed key and
 * IV. It checks round trips for several plaintext sizes and arrival piece sizes, and rejection of
 * bad padding, a wrong key, cut or empty input and missing options. The helpers build the hex
 * options dictionary, add PKCS#7 padding and encipher, so each case controls exactly which bytes
 * the cipher sees.
 */
#include "pelmar/platform/av/internal/SegmentCipher.h"

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmar::av::internal {
namespace {

using Block = std::array<uint8_t, 16>;

constexpr Block kKey = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                        0x38, 0x39, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66};
constexpr Block kIv = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

// Two lowercase hex digits per byte, 32 characters for a block, which is the form hexOption
// requires.
std::string hex(const Block& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// `plain` enciphered with `key` as it stands (the caller pads it).
std::vector<uint8_t> encipher(const std::vector<uint8_t>& plain, const Block& key = kKey) {
    // The last argument 0 sets up encryption, the opposite of the cipher under test. av_free
    // releases the context.
    std::unique_ptr<AVAES, decltype(&av_free)> aes(av_aes_alloc(), &av_free);
    av_aes_init(aes.get(), key.data(), 128, 0);
    Block chain = kIv;
    std::vector<uint8_t> out(plain.size());
    // Only whole blocks are enciphered, so callers pass a length that is a multiple of 16.
    av_aes_crypt(aes.get(), out.data(), plain.data(), static_cast<int>(plain.size() / 16),
                 chain.data(), 0);
    return out;
}

std::vector<uint8_t> padded(std::vector<uint8_t> plain) {
    // This always adds 1 to 16 bytes. 15 bytes get one 0x01, and 0 or 16 bytes get a whole block
    // of 0x10. That is why an empty plaintext still enciphers to one block.
    const auto padding = static_cast<uint8_t>(16 - plain.size() % 16);
    plain.insert(plain.end(), padding, padding);
    return plain;
}

// Owns a dictionary with "key" and "iv" set as hex, freed when the case ends.
struct Options {
    AVDictionary* dictionary = nullptr;

    explicit Options(const Block& key = kKey) {
        av_dict_set(&dictionary, "key", hex(key).c_str(), 0);
        av_dict_set(&dictionary, "iv", hex(kIv).c_str(), 0);
    }

    ~Options() { av_dict_free(&dictionary); }
};

std::vector<uint8_t> counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // A varied byte pattern (i*7+3, wrapping at 256) so misplaced or reordered bytes fail the
        // comparison.
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// A segment comes back as it was however its bytes arrive: in one piece, byte by byte, or in
// pieces that split blocks.
TEST(SegmentCipherTest, ASegmentDeciphersWhateverPiecesItArrivesIn) {
    // The sizes cover empty (padding only), just under a block, exactly one block (which enciphers
    // to two), and many blocks.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{1000}}) {
        const auto plain = counting(size);
        const auto cipher = encipher(padded(plain));
        // The pieces are the whole cipher, single bytes, 7 bytes (which split blocks), and 33
        // bytes (which span more than two blocks per call).
        for (const size_t piece : {cipher.size(), size_t{1}, size_t{7}, size_t{33}}) {
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            Options options;
            auto segment = SegmentCipher::of(options.dictionary);
            ASSERT_TRUE(segment);
            std::vector<uint8_t> out;
            for (size_t at = 0; at < cipher.size(); at += piece) {
                segment->feed(cipher.data() + at, std::min(piece, cipher.size() - at), out);
            }
            EXPECT_EQ(segment->finish(out), 0);
            EXPECT_EQ(out, plain);
        }
    }
}

// What cannot be a segment enciphered with this key fails: the padding is checked byte by byte
// (a last byte that looks like padding is not enough), and a segment must be whole blocks.
TEST(SegmentCipherTest, ASegmentThatDoesNotDecipherFails) {
    // These buffers are enciphered without padded(), so their own last block plays the padding and
    // its last byte is read as the padding length.
    auto badPadding = counting(32);
    badPadding[30] = 0x05;
    badPadding[31] = 0x02;  // the last byte says 2, the one before it does not
    auto zeroPadding = counting(32);
    zeroPadding[31] = 0x00;
    auto longPadding = counting(32);
    // 0x11 is 17, one past a block.
    longPadding[31] = 0x11;
    const Block otherKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto whole = encipher(padded(counting(100)));

    const struct {
        const char* name;
        std::vector<uint8_t> cipher;
        Block key;
    } cases[] = {
            {"padding whose last byte alone holds together", encipher(badPadding), kKey},
            {"a padding byte of 0", encipher(zeroPadding), kKey},
            {"a padding byte past the block", encipher(longPadding), kKey},
            {"another key", whole, otherKey},
            {"cut inside a block", {whole.begin(), whole.end() - 5}, kKey},
            {"empty", {}, kKey},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options(c.key);
        std::vector<uint8_t> bytes = c.cipher;
        EXPECT_EQ(SegmentCipher::decrypt(bytes, options.dictionary), AVERROR_INVALIDDATA);
    }
    // A null dictionary has no "key", so of() gives none and decrypt() fails before deciphering.
    AVDictionary* noKey = nullptr;
    std::vector<uint8_t> bytes = whole;
    EXPECT_EQ(SegmentCipher::decrypt(bytes, noKey), AVERROR_INVALIDDATA);
}

}  // namespace
}  // namespace pelmar::av::internal
