/*
 * Tests the small helpers: bounded text formatting, rounding, the markers for missing values and
 * the Windows version check. The formatting tests cover what is stored, what is returned and that
 * nothing lands past the given size. The version check takes no arguments, so each of its cases
 * first sets up a simulated machine with the environment it should see.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "tests/support/sim_machine.h"

namespace {

TEST(FormatString, ArgumentsAreNeverReadAsFormats) {
    char buffer[256];
    // The percent signs arrive as an argument and must come out unchanged. Parsed as a format, %n
    // would write to memory and %s would read a missing argument.
    FormatString(buffer, sizeof buffer, "%s", "100%d %s %n");
    EXPECT_STREQ(buffer, "100%d %s %n");
    std::strcpy(buffer, "CPU");
    AppendFormatString(buffer, sizeof buffer, " #%d", 1);
    EXPECT_STREQ(buffer, "CPU #1");
    AppendFormatString(buffer, sizeof buffer, "%s", " 50%s");
    EXPECT_STREQ(buffer, "CPU #1 50%s");
}

struct CutCase {
    const char* name;
    int size;              // destination size
    const char* existing;  // text already there (append) or null (format)
    int length;            // characters the format produces
    // Counts the whole text, so an append includes what was there: 3 existing plus 5 produced
    // gives 8.
    size_t expected;       // characters stored
};

// One byte always goes to the terminator, so size 8 holds 7 characters. A single call also yields
// at most 255 characters however large the destination: 400 become 255, and appended to "abc" they
// make 3 + 255 = 258.
const CutCase kCuts[] = {
    // case                      size  existing   produced  stored
    {"fits",                     16,   nullptr,   10,       10},
    {"exactly fits",             11,   nullptr,   10,       10},
    {"cut to the destination",   8,    nullptr,   10,       7},
    {"size one stores nothing",  1,    nullptr,   10,       0},
    {"intermediate limit",       1024, nullptr,   400,      255},
    {"append fits",              16,   "abc",     5,        8},
    {"append cut",               8,    "abc",     10,       7},
    {"append to a full text",    4,    "abc",     10,       3},
    {"append, limit per call",   1024, "abc",     400,      258},
};

TEST(FormatString, CutsAtTheDestinationAndTheIntermediateLimit) {
    for (const auto& c : kCuts) {
        SCOPED_TRACE(c.name);
        std::string arg(static_cast<size_t>(c.length), 'x');
        std::vector<char> dest(static_cast<size_t>(c.size) + 8, '#');  // guard bytes past `size`
        int n;
        if (c.existing) {
            std::strcpy(dest.data(), c.existing);
            n = AppendFormatString(dest.data(), c.size, "%s", arg.c_str());
        } else {
            n = FormatString(dest.data(), c.size, "%s", arg.c_str());
        }
        EXPECT_EQ(std::strlen(dest.data()), c.expected);
        // The return value is the length now in the buffer, not the part added and not, as with
        // snprintf, the length an uncut text would have had.
        EXPECT_EQ(n, static_cast<int>(c.expected));
        for (size_t i = static_cast<size_t>(c.size); i < dest.size(); ++i) ASSERT_EQ(dest[i], '#') << "wrote past the size";
    }
}

TEST(FormatString, RejectsUnusableDestinations) {
    char buffer[4] = "abc";
    // With size 0 there is no room even for a terminator, so the call returns -1 and leaves the
    // buffer as it was.
    EXPECT_EQ(FormatString(buffer, 0, "%d", 1), -1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(FormatString(nullptr, 10, "%d", 1), -1);
    // An unterminated destination is cut at its size, never read beyond it.
    char full[4] = {'a', 'b', 'c', 'd'};
    // No terminator lies within the 4 bytes, so the last one is given up for it: the d is lost,
    // the 7 finds no room and the length is 3.
    EXPECT_EQ(AppendFormatString(full, 4, "%d", 7), 3);
    EXPECT_STREQ(full, "abc");
}

TEST(RoundToNearest, HalvesRoundUpwards) {
    // Negative halves also go up, -2.5 to -2, where std::round would give -3. 0.49999997f is the
    // float just below 0.5; adding 0.5 in single precision would round to 1 and give the wrong
    // result. The huge values are clamped to the int limits, as converting them directly is
    // undefined.
    struct {
        float x;
        int expected;
    } cases[] = {
        {0.5f, 1}, {1.5f, 2}, {2.5f, 3}, {-0.5f, 0}, {-1.5f, -1}, {-2.5f, -2}, {-0.4f, 0},
        {0.49999997f, 0}, {1234.4f, 1234}, {-1e35f, INT32_MIN}, {1e35f, INT32_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundToNearest(c.x), c.expected) << c.x;
}

TEST(UnknownValues, MinusOneMarksMissing) {
    EXPECT_EQ(IsValidValue(-1), 0);
    // Any nonzero answer counts as yes, so the test doesn't insist on 1.
    EXPECT_NE(IsValidValue(0), 0);
    EXPECT_EQ(IsKnownValue(-1), 0);
    EXPECT_NE(IsKnownValue(0x7FFFFFFF), 0);
    // A 64-bit value is missing only when both halves are all ones; one such half is still a
    // usable number.
    EXPECT_NE(IsValidValue64(0xFFFFFFFFu, 0u), 0);
    EXPECT_NE(IsValidValue64(0u, 0xFFFFFFFFu), 0);
    EXPECT_EQ(IsValidValue64(0xFFFFFFFFu, 0xFFFFFFFFu), 0);
    EXPECT_EQ(IsValidValue64(~0ull), 0);
    EXPECT_NE(IsValidValue64(0xFFFFFFFFull), 0);
}

// Major version 4 alone isn't enough: the 9x row has it too and must give 0, since the platform
// isn't NT.
TEST(VersionFacts, NT4OrOlderOnlyOnOldNT) {
    struct {
        const char* environment;
        int expected;
    } cases[] = {
        {R"({"platform": "NT", "major": 4, "minor": 0, "build": 1381})", 1},
        {R"({"platform": "NT", "major": 3, "minor": 51, "build": 1057})", 1},
        {R"({"platform": "NT", "major": 5, "minor": 0, "build": 2195})", 0},
        {R"({"platform": "NT", "major": 10, "minor": 0, "build": 19045})", 0},
        {R"({"platform": "9x", "major": 4, "minor": 10, "build": 2222})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        simtest::SimMachine sim(std::string(R"({"environment": )") + c.environment + "}");
        // Stops here if the environment didn't load, because the answer below would then say
        // nothing about this case.
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        EXPECT_EQ(ZARVOSDK::IsNT4OrOlder(), c.expected);
    }
}

}  // namespace
