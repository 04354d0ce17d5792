// The naming rows of the Haswell family object on made-up processors: the
// cases where one brand text, the turbo flag or the clock list decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cpu_vendors.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/identified.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Line(uint32_t leaf, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    char text[80];
    std::snprintf(text, sizeof text, "CPUID %08X: %08X-%08X-%08X-%08X\n", leaf, a, b, c, d);
    return text;
}

// Leaf 0, leaf 1 with `logical` processors per package, and the brand string
// (none when empty).
std::string Dump(uint32_t signature, int logical, const std::string& brand) {
    std::string out = Line(0, 1, 0x756E6547, 0x6C65746E, 0x49656E69);
    out += Line(1, signature, static_cast<uint32_t>(logical) << 16, 0, 1u << 28);
    if (brand.empty()) return out;
    out += Line(0x80000000u, 0x80000004u, 0, 0, 0);
    char bytes[48] = {};
    std::memcpy(bytes, brand.data(), brand.size() < 47 ? brand.size() : 47);
    for (int leaf = 0; leaf < 3; ++leaf) {
        uint32_t r[4];
        std::memcpy(r, bytes + leaf * 16, 16);
        out += Line(0x80000002u + static_cast<uint32_t>(leaf), r[0], r[1], r[2], r[3]);
    }
    return out;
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
        // Neither 1230 nor 1226: only the generation is appended.
        {0x306C3,     8, "Intel(R) Xeon(R) CPU E3-1232 v3 @ 3.30GHz",           "Intel Xeon E3 v3",      "Haswell-WS", 3300},
        // 2.90 GHz is not in the brand clock list: 100 MHz x ratio 29.
        {0x306C3,     8, "Intel(R) Core(TM) i7-4790T CPU @ 2.90GHz",            "Intel Core i7 4790T",   "Haswell",    2900},
        // Broadwell-DE without "Xeon" keeps the brand class and "Haswell".
        {0x50663,     8, "Intel(R) Pentium(R) CPU D1508 @ 2.20GHz",             "Intel Pentium",         "Haswell",    2200},
        // No brand string: the brand class alone, the clock from the ratio.
        {0x306C3,     8, "",                                                    "Intel Core",            "Haswell",    2900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        simtest::SimMachine sim(kMachine, {{"cpuid.txt", Dump(c.signature, c.logical, c.brand)}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ASSERT_TRUE(cputest::OnProcessor(0, [&] {
            CCPUThread record;
            cputest::PrepareIdentifiedRecord(&record);
            ASSERT_EQ(record.InstallVendorInfos(NewIntelCPUInfos()), 1);
            EXPECT_STREQ(record.name, c.name);
            EXPECT_STREQ(record.codeName, c.codeName);
            EXPECT_EQ(record.stockClock, c.stockClock);
        }));
    }
}

}  // namespace
