#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "pelmar/platform/av/internal/ByteCache.h"

namespace pelmar::av::test {

// CachedBytes: what the byte-fetch tests serve and read back. noise() is `size` reproducible
// random bytes (a file no range of which repeats another); contents() reads a byte cache from its
// first byte until a read gives nothing more (its end, or bytes it does not hold).
// Threads: thread-safe (contents() reads as any reader of the cache does).

inline std::string noise(int64_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(static_cast<size_t>(size), '\0');
    for (char& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

inline std::string contents(internal::ByteCache& cache) {
    std::string out;
    char buffer[65536];
    for (int64_t at = 0;;) {
        const int n = cache.read(at, reinterpret_cast<uint8_t*>(buffer), sizeof buffer, nullptr);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

}  // namespace pelmar::av::test
