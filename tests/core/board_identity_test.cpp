#include <gtest/gtest.h>

#include "sdk/core/root.h"

namespace {

struct BoardKeyCase {
    const char* product;
    int32_t hash;
    int32_t sum;
};

// Shifts run 0,1,2,3,4,5,0,...: in "abcdefg" the seventh character is added
// unshifted. Bytes above 0x7F count negative.
constexpr BoardKeyCase kBoardKeys[] = {
    // product      hash      sum
    {"",            0,        0},
    {"abc",         1956,     294},
    {"a",           97,       97},
    {"abcdefg",     8476455,  700},
    {"\xE9",        -23,      -23},
    {"A\xE9",       84,       42},
};

TEST(BoardIdentity, HashAndSumOfProductText) {
    for (const auto& c : kBoardKeys) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(ZARVOSDK::BoardNameHash(c.product), c.hash);
        EXPECT_EQ(ZARVOSDK::BoardNameSum(c.product), c.sum);
    }
}

TEST(BoardIdentity, LongTextsWrapIn32Bits) {
    // 64 characters shift the hash far beyond 32 bits; the result must be the
    // 32-bit wrap of the same recurrence, never undefined behaviour.
    std::string text(64, '\xFF');
    uint32_t h = 0;
    int s = 0;
    for (char c : text) {
        h = (h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)))) << s;
        if (++s > 5) s = 0;
    }
    EXPECT_EQ(ZARVOSDK::BoardNameHash(text.c_str()), static_cast<int32_t>(h));
    EXPECT_EQ(ZARVOSDK::BoardNameSum(text.c_str()), -64);
    EXPECT_EQ(ZARVOSDK::BoardNameHash(nullptr), 0);
}

}  // namespace
