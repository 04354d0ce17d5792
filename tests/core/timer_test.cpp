/*
 * Tests how timers turn raw counts into 64-bit values, above all how the ACPI timer carries its
 * 24-bit counter across wraps. A CACPITimer takes its port window from the ZARVOSDK singleton; the
 * wrap test then swaps in a scripted window, so each Read consumes one prepared answer. The ACPI
 * tests delete the singleton before and after, which keeps port windows from carrying over between
 * them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"

namespace {

// A port window that answers a scripted series of raw timer values; a value
// of -1 makes that read fail.
class ScriptedPort : public CIOSpace {
public:
    explicit ScriptedPort(std::vector<int64_t> values) : CIOSpace(IOSPACE_PORT, 0, 0x808, 4), values_(values) {}
    int Read32(uint32_t offset, uint32_t* out) override {
        EXPECT_EQ(offset, 0u);
        // The bounds test must come first, as it guards the index. Reading past the end of the
        // script fails just like a scripted -1.
        if (next_ >= values_.size() || values_[next_] < 0) {
            // A failure uses up its entry too, so the next call moves on to the following value.
            ++next_;
            return 0;
        }
        *out = static_cast<uint32_t>(values_[next_++]);
        return 1;
    }
    // Other widths fail, so a timer that didn't read 32 bits at once would get no count.
    int Read8(uint32_t, uint8_t*) override { return 0; }
    int Read16(uint32_t, uint16_t*) override { return 0; }
    int Read64(uint32_t, uint32_t*, uint32_t*) override { return 0; }
    int Write8(uint32_t, uint8_t) override { return 0; }
    int Write16(uint32_t, uint16_t) override { return 0; }
    int Write32(uint32_t, uint32_t) override { return 0; }

private:
    std::vector<int64_t> values_;
    size_t next_ = 0;
};

// One full period of the 24-bit counter, the mask 0xFFFFFF plus 1.
constexpr int64_t P = 0x1000000;

struct WrapCase {
    const char* name;
    std::vector<int64_t> raw;       // what the port answers, in order
    std::vector<int64_t> expected;  // what Read returns
};

// A count below the previous one means one more period; an equal count means none. In the long row
// 0x800000 then 0x100 gives P + 0x100, 0x900000 stays in that period, and 0x200 starts the next at
// 2 * P.
const WrapCase kWraps[] = {
    {"first read is the raw count", {0x123456}, {0x123456}},
    {"high byte of the port is not counter", {0xAB123456}, {0x123456}},
    {"one wrap", {0xFFFFF0, 0x10}, {0xFFFFF0, P + 0x10}},
    {"no wrap between close reads", {0x10, 0x20, 0x20}, {0x10, 0x20, 0x20}},
    {"several wraps, one read per period",
     {0x800000, 0x100, 0x900000, 0x200, 0x000001, 0xFFFFFF, 0x5},
     {0x800000, P + 0x100, P + 0x900000, 2 * P + 0x200, 3 * P + 0x1, 3 * P + 0xFFFFFF, 4 * P + 0x5}},
    {"a failed read keeps the previous count", {0xFFFFF0, -1, 0x10}, {0xFFFFF0, -1, P + 0x10}},
};

TEST(ACPITimer, ExtendsTheCounterAcrossWraps) {
    ZARVOSDK::DeleteInstance();
    for (const auto& c : kWraps) {
        SCOPED_TRACE(c.name);
        // A new timer for each row, so no periods are carried over from the row before.
        CACPITimer timer(0x808);
        ASSERT_NE(timer.portWindow, nullptr);
        ScriptedPort port(c.raw);
        timer.portWindow = &port;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(timer.Read(), c.expected[i]) << "read " << i;
            // After a failed read lastValue is -1, yet the next read still finds the wrap, so the
            // earlier count has to be kept somewhere else.
            EXPECT_EQ(timer.lastValue, c.expected[i]);
        }
    }
    ZARVOSDK::DeleteInstance();
}

TEST(ACPITimer, ReusesTheRootsPortWindow) {
    ZARVOSDK::DeleteInstance();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CACPITimer a(0x408);
    CACPITimer b(0x408);
    EXPECT_EQ(a.portWindow, b.portWindow);
    // Two timers on one port leave a single window in the root.
    EXPECT_EQ(root->GetIOSpaces()->GetCount(), 1);
    EXPECT_EQ(a.GetPort(), 0x408u);
    EXPECT_EQ(a.frequency, 3579545);
    EXPECT_EQ(a.counterMask, 0xFFFFFF);
    EXPECT_EQ(a.type, TIMER_ACPI_PM);
    // No driver: the read fails with all ones.
    EXPECT_EQ(a.Read(), -1);
    EXPECT_EQ(a.lastValue, -1);
    ZARVOSDK::DeleteInstance();
}

TEST(Timer, BaseReadFailsAndWindowsTimersRead) {
    CTimer base(TIMER_SYSTEM);
    EXPECT_EQ(base.Read(), -1);
    EXPECT_EQ(base.frequency, -1);
    EXPECT_EQ(base.counterMask, -1);

    CWin32SystemTimer system;
    EXPECT_EQ(system.frequency, 1000);
    int64_t t = system.Read();
    EXPECT_GE(t, 0);
    EXPECT_LE(t, 0xFFFFFFFFll);  // the tick count, high dword 0

    CWin32PerformanceTimer perf;
    EXPECT_GT(perf.frequency, 0);
    int64_t a = perf.Read(), b = perf.Read();
    // Not strictly greater: two reads this close may return the same count.
    EXPECT_GE(b, a);
    EXPECT_EQ(perf.lastValue, b);
}

}  // namespace
