// K8 naming rules that no public dump reaches, on made dumps: the brand id
// of leaf 1 (8 bits) or leaf 0x80000001 (12 bits) of revisions B to E, and
// the socket, String1, NN and power-limit fields of revisions F and G.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/cpu/amd_k8.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

// A K8 with leaf 1 EBX, leaf 0x80000001 EBX, FID and VID control (leaf
// 0x80000007) and the cores of leaf 0x80000008. Leaf 0x80000001 EAX is the
// signature, whose base-model bits 1:0 are the socket from revision F on.
std::string MadeK8(uint32_t signature, uint32_t leaf1Ebx, uint32_t extEbx, int cores, const char* brand) {
    using cputest::CpuidLine;
    const uint32_t htt = cores > 1 ? 1u << 28 : 0;
    std::string brandLines = cputest::BrandLines(brand);
    brandLines = brandLines.substr(brandLines.find('\n') + 1);  // the leaf range is set below
    return CpuidLine(0, 1, 0x68747541, 0x444D4163, 0x69746E65) +
           CpuidLine(1, signature, leaf1Ebx | static_cast<uint32_t>(cores > 1 ? cores : 0) << 16, 0, 0x078BFBFF | htt) +
           CpuidLine(0x80000000u, 0x80000008u, 0, 0, 0) + CpuidLine(0x80000001u, signature, extEbx, 0, 0) + brandLines +
           CpuidLine(0x80000007u, 0, 0, 0, 0x6) + CpuidLine(0x80000008u, 0, 0, static_cast<uint32_t>(cores - 1), 0);
}

struct NamingCase {
    const char* what;
    uint32_t signature, leaf1Ebx, extEbx;
    int cores;
    const char* fidvid;  // MSR 0xC0010042
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int rating, engineeringSample;
};

// Brand indexes: 12 bits are index << 6 | NN; 8 bits (leaf 1 EBX 7:0) give
// index (bits 7:5) x 4 and NN bits 4:0. From revision F: String1 in bits
// 13:9, NN in bits 15 and 5:0, PL from bits 8:6 and 14.
const NamingCase kCases[] = {
    // what                                    signature   leaf 1  0x80000001          cores fidvid        name                                    class      code name       revision  rating ES
    {"SledgeHammer index 0, stepping 8: FX",   0x00000F58, 0,      0,                  1,    "0x000A0A0A", "AMD Athlon 64 FX",                     0x2002003, "SledgeHammer", "SH7-C0", -1,   1},
    {"SledgeHammer index 0, stepping 1",       0x00000F51, 0,      0,                  1,    "0x000A0A0A", "AMD Opteron",                          0x2002004, "SledgeHammer", "SH7-B3", -1,   1},
    {"index 14, NN 10: HE",                    0x00000F51, 0,      14 << 6 | 10,       1,    "0x000A0A0A", "AMD Opteron 158 HE",                   0x2002004, "SledgeHammer", "SH7-B3", -1,   0},
    {"index 15, NN 10: EE",                    0x00000F51, 0,      15 << 6 | 10,       1,    "0x000A0A0A", "AMD Opteron 158 EE",                   0x2002004, "SledgeHammer", "SH7-B3", -1,   0},
    {"index 33, NN 6: 3000+",                  0x00020FC0, 0,      33 << 6 | 6,        1,    "0x000A0A0A", "Mobile AMD Sempron 3000+",             0x2002007, "Albany",       "DH-E3",  3000, 0},
    {"8-bit brand id: index 4, NN 4",          0x00000F48, 0x24,   0,                  1,    "0x000A0A0A", "AMD Athlon 64 2600+",                  0x2002001, "ClawHammer",   "SH7-C0", 2600, 0},
    {"index 32 names a K7 line and stops",     0x00000F48, 0,      32 << 6 | 10,       1,    "0x000A0A0A", "AMD Athlon XP 3200+",                  0x2001002, "",             "",       3200, 0},
    {"Lancaster under an Opteron index",       0x00020F42, 0,      12 << 6 | 8,        1,    "0x000A0A0A", "AMD Turion 64 MT-30",                  0x2002005, "Lancaster",    "SH8-E5", -1,   0},
    {"AM2 X2 NN 23, Black Edition in G",       0x00060FB2, 0,      4 << 9 | 23,        2,    "0x002A0A0A", "AMD Athlon 64 X2 4800+ Black Edition", 0x2002008, "Brisbane",     "BH-G2",  4800, 0},
    {"the same locked",                        0x00060FB2, 0,      4 << 9 | 23,        2,    "0x00160A0A", "AMD Athlon 64 X2 4800+",               0x2002008, "Brisbane",     "BH-G2",  4800, 0},
    {"NN 0: the plain name, a sample",         0x00060FB2, 0,      4 << 9,             2,    "0x002A0A0A", "AMD Athlon 64 X2 Black Edition",       0x2002008, "Brisbane",     "BH-G2",  -1,   1},
    {"NN in bit 15 too",                       0x00060FB2, 0,      1u << 15 | 4 << 9 | 1, 2, "0x00160A0A", "AMD Athlon 64 X2 9000+",               0x2002008, "Brisbane",     "BH-G2",  9000, 0},
    {"S1 Turion number 36: MK",                0x00040FC2, 0,      2 << 9 | 6 << 6 | 7,  1,  "0x000A0A0A", "AMD Turion 64 Mobile MK-36",           0x2002005, "Richmond",     "DH-F2",  3600, 0},
    {"S1 Turion number 37: ML",                0x00040FC2, 0,      2 << 9 | 6 << 6 | 8,  1,  "0x000A0A0A", "AMD Turion 64 Mobile ML-37",           0x2002005, "Richmond",     "DH-F2",  3700, 0},
    {"String1 without a row keeps the name",   0x00040FC2, 0,      31 << 9 | 8,        1,    "0x000A0A0A", "AMD K8",                               0x2002000, "",             "",       -1,   0},
};

TEST(K8Naming, BrandIdsOfEveryRevision) {
    for (const NamingCase& c : kCases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(std::string(R"({"cpu": {"msr": {"0xC0010042": ")") + c.fidvid + "\"}}}",
                                {{"cpuid.txt", MadeK8(c.signature, c.leaf1Ebx, c.extEbx, c.cores, "AMD Processor")}});
        cputest::OnFamily<AMD_K8_Infos>(sim, [&](CCPUThread& r, AMD_K8_Infos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode) << std::hex << r.classCode;
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.performanceRating, c.rating);
            EXPECT_EQ(r.engineeringSample, c.engineeringSample);
        });
    }
}

// PL is bits 8:6 doubled plus bit 14: the odd limits name the low-power
// parts, as the makers list them (the 45 W Athlon 64 X2 4850e, the 9 W
// Mobile Sempron 2100+ on S1); beside them the 15 W single-core Lima and the
// AM2 Sempron named by the brand string on the same String1.
TEST(K8Naming, PowerLimitBit14AndTheLowPowerNames) {
    struct Case {
        const char* what;
        uint32_t signature, extEbx;
        int cores;
        const char* brand;
        const char* name;
        CPU_CLASS classCode;
        const char* codeName;
        int rating;
    };
    const Case cases[] = {
        // what                             signature   0x80000001 EBX                    cores brand                       name                         class      code name   rating
        {"AM2 String1 7, PL 3: 4850e",      0x00060FB2, 1u << 14 | 7 << 9 | 1 << 6 | 23, 2,    "AMD Processor",            "AMD Athlon 64 X2 4850e",    0x2002008, "Brisbane", -1},
        {"AM2 String1 8, one core: 2650e",  0x00070FF1, 8 << 9 | 2 << 6 | 11,            1,    "AMD Processor",            "AMD Athlon 64 2650e",       0x2002001, "Lima",     -1},
        {"the brand says Sempron: 210U",    0x00070FF1, 9 << 9 | 2 << 6 | 6,             1,    "AMD Sempron(tm) 210U",     "AMD Sempron 210U",          0x2002006, "Huron",    -1},
        {"S1 String1 3, PL 1: 2100+",       0x00070FC2, 1u << 14 | 3 << 9 | 6,           1,    "AMD Processor",            "Mobile AMD Sempron 2100+",  0x2002006, "Sherman",  2100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(R"({"cpu": {"msr": {"0xC0010042": "0x000A0A0A"}}})",
                                {{"cpuid.txt", MadeK8(c.signature, 0, c.extEbx, c.cores, c.brand)}});
        cputest::OnFamily<AMD_K8_Infos>(sim, [&](CCPUThread& r, AMD_K8_Infos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode) << std::hex << r.classCode;
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_EQ(r.performanceRating, c.rating);
        });
    }
}

// The revision group by model and stepping; only family 0Fh has one.
TEST(K8Naming, RevisionGroups) {
    struct Case {
        int family, model, stepping, group;
    };
    const Case cases[] = {
        // family model stepping group
        {  15,    4,    0,       1 },
        {  15,    5,    8,       8 },
        {  15,    4,    10,      10},
        {  15,    4,    2,       -1},  // a stepping of no revision
        {  15,    0x0F, 0,       10},  // low model bits above 5: CG
        {  15,    0x1F, 0,       16},
        {  15,    0x2B, 1,       32},
        {  15,    0x43, 3,       64},
        {  15,    0x7F, 1,       96},
        {  16,    0x02, 3,       -1},
    };
    for (const Case& c : cases) {
        AMD_K8_Infos k;
        CCPUThread t;
        t.family = c.family, t.model = c.model, t.stepping = c.stepping;
        k.SetRevisionGroup(&t);
        EXPECT_EQ(k.revisionGroup, c.group) << c.model << " " << c.stepping;
    }
}

// Every brand index of revisions B to E and every String1 of the three
// sockets of revisions F and G, at the largest NN: a name without a format
// left in it, and nothing outside the tables.
TEST(K8Naming, EveryBrandIdGivesAName) {
    struct Sweep {
        uint32_t signature;
        int first, last;
        uint32_t (*ebx)(int);
    };
    const Sweep sweeps[] = {
        // revision E, brand index << 6 | NN 63
        {0x00020FC0, 0, 63, [](int i) { return static_cast<uint32_t>(i) << 6 | 63; }},
        // revision F on Socket AM2, Fr4 and S1: String1 << 9 | NN 127 | PL 12
        {0x00040F33, 0, 31, [](int i) { return 1u << 15 | static_cast<uint32_t>(i) << 9 | 6u << 6 | 63; }},
        {0x00040F11, 0, 31, [](int i) { return 1u << 15 | static_cast<uint32_t>(i) << 9 | 6u << 6 | 63; }},
        {0x00040FC2, 0, 31, [](int i) { return 1u << 15 | static_cast<uint32_t>(i) << 9 | 6u << 6 | 63; }},
    };
    for (const Sweep& s : sweeps)
        for (int i = s.first; i <= s.last; ++i) {
            SCOPED_TRACE(std::to_string(s.signature) + " id " + std::to_string(i));
            simtest::SimMachine sim("{}", {{"cpuid.txt", MadeK8(s.signature, 0, s.ebx(i), 2, "AMD Processor")}});
            cputest::OnFamily<AMD_K8_Infos>(sim, [&](CCPUThread& r, AMD_K8_Infos&) {
                EXPECT_GT(std::strlen(r.name), 5u);
                EXPECT_EQ(std::strchr(r.name, '%'), nullptr) << r.name;
                EXPECT_EQ(r.classCode & 0xFF000000u, 0x02000000u);
            });
        }
}

}  // namespace
