#include "pelmar/platform/foundation/KeyedHash.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmar::foundation {
namespace {

// The reference vectors of SipHash-2-4 (key 00 01 .. 0f, messages 00 01 .. of growing length)
// check the rounds and the last block's packing that SipHash-1-3 shares.
TEST(KeyedHashTest, SipHashMatchesTheReferenceVectors) {
    const uint64_t k0 = 0x0706050403020100ULL;
    const uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string message;
    for (int i = 0; i < 15; ++i) {
        message += static_cast<char>(i);
    }
    EXPECT_EQ(sipHash(k0, k1, "", 2, 4), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(sipHash(k0, k1, message, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(KeyedHashTest, TheProcessKeyIsStableAndNotZero) {
    EXPECT_EQ(keyedHash("answer"), keyedHash(std::string("answer")));
    EXPECT_NE(keyedHash("answer"), keyedHash("answes"));
    EXPECT_NE(keyedHash("answer"), sipHash(0, 0, "answer", 1, 3));
}

}  // namespace
}  // namespace pelmar::foundation
