#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Keys that all share one value of the standard library's unkeyed string hash (libstdc++'s
// 64-bit _Hash_bytes with its fixed seed), as a hostile server could send them: each is 16 bytes,
// the first 8 free and the last 8 solved so that the hash state after both blocks is the same.
// With `ascii`, only keys whose bytes are all below 0x80 are kept, so that JSON text can carry
// them (control characters, '"' and '\' escaped). Threads: thread-safe. Errors: none.

namespace pelmar::test {

inline std::vector<std::string> keysSharingOneStdHash(size_t count, bool ascii) {
    constexpr uint64_t kMul = (uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
    constexpr uint64_t kSeed = 0xc70f6907;
    constexpr uint64_t kState = 0x0123456789abcdefULL;
    uint64_t inverse = kMul;  // Newton's iteration for kMul's inverse modulo 2^64
    for (int i = 0; i < 6; ++i) {
        inverse *= 2 - kMul * inverse;
    }
    const auto shiftMix = [](uint64_t v) { return v ^ (v >> 47); };
    static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const uint64_t start = kSeed ^ (16 * kMul);
    std::vector<std::string> keys;
    keys.reserve(count);
    for (uint64_t n = 0; keys.size() < count; ++n) {
        char bytes[16];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = kDigits[(n >> (6 * i)) & 63];
        }
        uint64_t first = 0;
        std::memcpy(&first, bytes, 8);
        const uint64_t afterFirst = (start ^ (shiftMix(first * kMul) * kMul)) * kMul;
        const uint64_t mixed = (kState * inverse) ^ afterFirst;
        const uint64_t second = shiftMix(mixed * inverse) * inverse;
        std::memcpy(bytes + 8, &second, 8);
        if (!ascii || (second & 0x8080808080808080ULL) == 0) {
            keys.emplace_back(bytes, 16);
        }
    }
    return keys;
}

}  // namespace pelmar::test
