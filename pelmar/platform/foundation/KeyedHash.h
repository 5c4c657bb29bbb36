#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// keyedHash: SipHash-1-3 of a byte string under a 128-bit key drawn at random once per process,
// for hash tables that index keys from another process: without the key, a sender cannot choose
// keys that share a hash, so such a table stays linear in its input.
// Threads: thread-safe (the key is made once, on first use).
// Errors: none; when the system has no randomness to give, the key comes from
//     std::random_device.

namespace pelmar::foundation {

// SipHash-1-3 under the process's key.
size_t keyedHash(std::string_view bytes) noexcept;

// SipHash-c-d of `bytes` under the key whose little-endian halves are `k0` and `k1`
// (`compressionRounds` c per 8-byte block, `finalRounds` d at the end).
uint64_t sipHash(uint64_t k0,
                 uint64_t k1,
                 std::string_view bytes,
                 int compressionRounds,
                 int finalRounds) noexcept;

}  // namespace pelmar::foundation
