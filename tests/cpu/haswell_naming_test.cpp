// The naming rows of the Haswell family object on made-up processors: the
// cases where one brand text, the turbo flag or the clock list decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::CpuidLine;

// Leaf 0, leaf 1 with `logical` processors per package, and the brand string
// (none when empty).
std::string Dump(uint32_t signature, int logical, const std::string& brand) {
    std::string out = CpuidLine(0, 1, 0x756E6547, 0x6C65746E, 0x49656E69);
    out += CpuidLine(1, signature, static_cast<uint32_t>(logical) << 16, 0, 1u << 28);
    if (brand.empty()) return out;
    return out + cputest::BrandLines(brand);
}

struct Case {
    uint32_t signature;
    int logical;
    const char* brand;
    const char* name;
    const char* codeName;
    int stockClock;
};

TEST(IntelHaswellNaming, BrandTextsCountsAndClocksDecide) {
    // Platform id 1, turbo enabled, maximum non-turbo ratio 29.
    const char* kMachine = R"({"cpu": {"msr": {"0x17": "0x0004000000000000", "0x1A0": "0x850089",
                                                "0xCE": "0x1D00"}}})";
    const Case cases[] = {
        // signature  threads brand                                              name                     code name     stock
        {0x306C3,     8, "Intel(R) Core(TM) i7-4770K CPU @ 3.50GHz",            "Intel Core i7 4770K",   "Haswell",    3500},
        {0x306C3,     8, "Intel(R) Core(TM) i7-4771 CPU @ 3.50GHz",             "Intel Core i7 4771",    "Haswell",    3500},
        // Neither 1230 nor 1226: the table appends only the generation; the
        // brand's number stands.
        {0x306C3,     8, "Intel(R) Xeon(R) CPU E3-1232 v3 @ 3.30GHz",           "Intel Xeon E3-1232 v3", "Haswell-WS", 3300},
        // 2.90 GHz is not in the brand clock list: 100 MHz x ratio 29.
        {0x306C3,     8, "Intel(R) Core(TM) i7-4790T CPU @ 2.90GHz",            "Intel Core i7 4790T",   "Haswell",    2900},
        // Broadwell-DE without "Xeon" keeps the brand class and "Haswell",
        // with the brand's number.
        {0x50663,     8, "Intel(R) Pentium(R) CPU D1508 @ 2.20GHz",             "Intel Pentium D1508",   "Haswell",    2200},
        // No brand string: the brand class alone, the clock from the ratio.
        {0x306C3,     8, "",                                                    "Intel Core",            "Haswell",    2900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        simtest::SimMachine sim(kMachine, {{"cpuid.txt", Dump(c.signature, c.logical, c.brand)}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& record) {
            EXPECT_STREQ(record.name, c.name);
            EXPECT_STREQ(record.codeName, c.codeName);
            EXPECT_EQ(record.stockClock, c.stockClock);
        }));
    }
}

}  // namespace
