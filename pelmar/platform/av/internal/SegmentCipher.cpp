/*
 * Deciphers HLS AES-128-CBC segments bit by bit as cipher bytes arrive. of() parses the "key" and
 * "iv" hex options and sets up a libavutil AES context for decryption, with the IV as the first
 * chain block. feed() deciphers whole blocks and holds back the newest plain block, finish()
 * checks PKCS#7 padding on that block and appends it without the padding, and decrypt() runs of(),
 * one feed() and finish() over a whole buffer. Calls go of(), any number of feeds, then one
 * finish().
 */
#include "pelmar/platform/av/internal/SegmentCipher.h"

extern "C" {
#include <libavutil/aes.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pelmar::av::internal {

namespace {

// The 16 bytes a hexadecimal option of `options` names, or none.
std::optional<std::array<uint8_t, SegmentCipher::kBlockBytes>> hexOption(
        const AVDictionary* options, const char* name) {
    const AVDictionaryEntry* entry = av_dict_get(options, name, nullptr, 0);
    // Exactly 32 characters are required; a missing, shorter or longer value gives none.
    if (entry == nullptr || std::strlen(entry->value) != 2 * SegmentCipher::kBlockBytes) {
        return std::nullopt;
    }
    std::array<uint8_t, SegmentCipher::kBlockBytes> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each byte comes from two hex digits. strtoul stops at the first digit it cannot read, so
        // a pair like "0g" ends after one character and is rejected.
        const char pair[3] = {entry->value[2 * i], entry->value[2 * i + 1], '\0'};
        char* end = nullptr;
        bytes[i] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
        if (end != pair + 2) {
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace

void SegmentCipher::AesDeleter::operator()(AVAES* aes) const {
    av_free(aes);
}

std::optional<SegmentCipher> SegmentCipher::of(const AVDictionary* options) {
    const auto key = hexOption(options, "key");
    const auto iv = hexOption(options, "iv");
    if (!key || !iv) {
        return std::nullopt;
    }
    SegmentCipher cipher;
    cipher.aes_.reset(av_aes_alloc());
    // The last argument 1 makes this a decryption context, with a 128-bit key.
    if (!cipher.aes_ || av_aes_init(cipher.aes_.get(), key->data(), 128, 1) < 0) {
        return std::nullopt;
    }
    // chain_ starts as the IV. av_aes_crypt keeps it updated to the last cipher block, so the next
    // feed continues the CBC chain across calls.
    cipher.chain_ = *iv;
    return cipher;
}

void SegmentCipher::feed(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
    // The total fed lets finish() tell an empty segment from one whose blocks were all handed out.
    fed_ += size;
    pending_.insert(pending_.end(), data, data + size);
    // Whole blocks past the last one are deciphered; the last whole one waits with its plain
    // bytes in last_ until another block or the end comes.
    const std::size_t blocks = pending_.size() / kBlockBytes;
    if (blocks == 0) {
        return;
    }
    // The block held from the previous call is released only now, since a later whole block proves
    // it was not the padded last one.
    out.insert(out.end(), last_.begin(), last_.end());
    std::vector<uint8_t> plain(blocks * kBlockBytes);
    // Every whole pending block is deciphered in one call. For example, feeding 40 bytes with
    // nothing held gives 2 blocks: 16 plain bytes go to out, 16 go to last_, and 8 stay pending.
    av_aes_crypt(aes_.get(), plain.data(), pending_.data(), static_cast<int>(blocks), chain_.data(),
                 1);
    out.insert(out.end(), plain.begin(), plain.end() - kBlockBytes);
    last_.assign(plain.end() - kBlockBytes, plain.end());
    // Only whole-block bytes are removed; a partial block stays for the next feed.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(plain.size()));
}

int SegmentCipher::finish(std::vector<uint8_t>& out) {
    // This fails when nothing was fed, when bytes short of a block remain, or when no whole block
    // ever completed (for example, only 15 bytes fed).
    if (fed_ == 0 || !pending_.empty() || last_.size() != kBlockBytes) {
        return AVERROR_INVALIDDATA;
    }
    // PKCS#7: every padding byte holds the padding's length; a wrong key rarely makes that so.
    const uint8_t padding = last_.back();
    // A padding byte of 3 needs the block to end in three bytes of 3, which leaves 13 plain bytes.
    // A value of 0 or above 16 cannot be PKCS#7.
    if (padding == 0 || padding > kBlockBytes
        || !std::all_of(last_.end() - padding, last_.end(),
                        [padding](uint8_t byte) { return byte == padding; })) {
        return AVERROR_INVALIDDATA;
    }
    out.insert(out.end(), last_.begin(), last_.end() - padding);
    // Clearing last_ makes a second finish() fail.
    last_.clear();
    return 0;
}

int SegmentCipher::decrypt(std::vector<uint8_t>& bytes, const AVDictionary* options) {
    auto cipher = of(options);
    if (!cipher) {
        return AVERROR_INVALIDDATA;
    }
    std::vector<uint8_t> plain;
    // Plain output is never longer than the cipher input, so one reservation is enough.
    plain.reserve(bytes.size());
    cipher->feed(bytes.data(), bytes.size(), plain);
    const int err = cipher->finish(plain);
    if (err < 0) {
        return err;
    }
    bytes = std::move(plain);
    return 0;
}

}  // namespace pelmar::av::internal
