/*
 * Computes SipHash over byte strings, and keyedHash runs it with one compression round and three
 * final rounds under a 128-bit key drawn once per process. drawKey fills the key from getrandom
 * and falls back to std::random_device on a failed or short read. processKey keeps the key in a
 * function-local static, so the draw happens once and concurrent first callers wait for it.
 * sipHash feeds whole 8-byte blocks through State::absorb, then a last block carrying the length,
 * then the final rounds.
 */
#include "pelmar/platform/foundation/KeyedHash.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace pelmar::foundation {

namespace {

using Key = std::array<uint64_t, 2>;

Key drawKey() {
    Key key{};
    if (::getrandom(key.data(), sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
        std::random_device device;
        for (auto& half : key) {
            // Each half joins two 32-bit draws, the first shifted into the high word.
            half = (static_cast<uint64_t>(device()) << 32) ^ device();
        }
    }
    return key;
}

const Key& processKey() {
    static const Key key = drawKey();
    return key;
}

// Every caller passes a count from 13 to 32, so neither shift reaches 64.
constexpr uint64_t rotate(uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

struct State {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    }

    void absorb(uint64_t block, int rounds) {
        v3 ^= block;
        for (int i = 0; i < rounds; ++i) {
            round();
        }
        v0 ^= block;
    }
};

}  // namespace

uint64_t sipHash(uint64_t k0,
                 uint64_t k1,
                 std::string_view bytes,
                 int compressionRounds,
                 int finalRounds) noexcept {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    const char* p = bytes.data();
    const size_t whole = bytes.size() / 8;
    for (size_t i = 0; i < whole; ++i, p += 8) {
        uint64_t block = 0;
        std::memcpy(&block, p, 8);  // little-endian hosts only, as the SDK's targets are
        s.absorb(block, compressionRounds);
    }
    // The top byte holds the length modulo 256 and the low bytes hold the 0 to 7 leftover bytes: a
    // 10-byte input gives 10 << 56 | p[0] | p[1] << 8, and an empty input absorbs only 0.
    uint64_t last = static_cast<uint64_t>(bytes.size()) << 56;
    for (size_t i = 0; i < bytes.size() % 8; ++i) {
        last |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    s.absorb(last, compressionRounds);
    s.v2 ^= 0xff;
    for (int i = 0; i < finalRounds; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

size_t keyedHash(std::string_view bytes) noexcept {
    const Key& key = processKey();
    return static_cast<size_t>(sipHash(key[0], key[1], bytes, 1, 3));
}

}  // namespace pelmar::foundation
