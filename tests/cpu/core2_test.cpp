// The Core 2 generation, the Pentium M and the Core Solo and Duo:
// identification of the public dumps (compared with the dumps' own
// summaries and with libcpuid's expected code names), the naming trees on
// made-up records, the platform registers on simulated machines, and the
// clock measurements on the virtual clock with what they put back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/intel_core2.h"
#include "sdk/cpu/intel_infos.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

// The argument is what follows the vendor prefix in the dump's file name, signature first:
// "00006F4_Conroe_CPUID" becomes
// cpuid/instlatx64/GenuineIntel/GenuineIntel00006F4_Conroe_CPUID.txt.
std::string Instlat(const std::string& file) {
    return simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel" + file + ".txt");
}
// Here the argument keeps its subdirectory, such as "ia-32/p6/intel-cpu-t2400", because the
// libcpuid dumps are sorted by architecture and family. The extension is added here.
std::string Libcpuid(const std::string& file) { return simtest::TestData("cpuid/libcpuid/intel/" + file + ".test"); }

// machine.json with these MSR values ("0x17": "0x...", ...) for every processor.
std::string Msr(const std::string& values) { return R"({"cpu": {"msr": {)" + values + "}}}"; }

using cputest::OnDump;

// Reads the TjMax a record settled on. The record holds its sensor through a more general type,
// hence the cast to reach `offset`. A record without a sensor gives -1, the same mark the tables
// use, so one comparison covers both the value and the absence.
float Offset(CCPUThread& r) {
    return r.coreTemperatureSensor ? static_cast<CTemperatureSensor*>(r.coreTemperatureSensor)->offset : -1.0f;
}

// ------------------------------------------------------------ public dumps

TEST(IntelCore2, NamesTheInstlatDumps) {
    // One dump and what identification must make of it. Throughout the tables -1 stands for a
    // value that stays unknown, so a row with -1 fails if the code starts to guess one.
    struct Case {
        const char* file;
        const char* name;
        CPU_CLASS classCode;
        const char* codeName;
        const char* revision;
        int packageCode;
        // Whole MHz with the fraction cut off: the 266.67 MHz bus is 266 and the 166.67 MHz bus is
        // 166. The stock clock below follows the same convention, so 2666 and not 2667.
        int ratedBusClock;
        int stockClock;
        int engineeringSample;
        float tdp;
        float tjMax;        // the core sensor's offset; -1: no sensor
        float temperature;  // -1: none
    };
    const Case cases[] = {
        // dump                           name                        class      code name     revision package  bus  stock ES  TDP    TjMax  °C
        // MSR 0x17 bit 27 clear flags an engineering sample, which the
        // retail E5462 of the dump is not: the rule stands as the parts define it.
        {"00006F4_Conroe_CPUID",          "Intel Core 2 Duo E6700",   0x1008001, "Conroe",     "B0",    0x1001C, 266, 2666, 1,  -1.0f, 100.0f, 67.0f},
        {"0010676_Harpertown_CPUID",      "Intel Xeon E5462",         0x1008003, "Harpertown", "C0",    0x1001D, 400, 2800, 1,  -1.0f, 100.0f, 30.0f},
        {"00106D1_Dunnington_CPUID",      "Intel Xeon E7450",         0x1008003, "Dunnington", "A1",    0x1001B, 266, 2400, 0,  -1.0f, 100.0f, 36.0f},
        {"0010650_Tolapai_CPUID2",        "Intel LE80578",            0x1008000, "Vermillion", "B0",    -1,      133, -1,   1,  -1.0f, -1.0f,  -1.0f},
        {"0000695_PM_Banias_CPUID",       "Intel Celeron M 320",      0x1002002, "Banias",     "B1",    0x10015, -1,  1300, 0,  -1.0f, -1.0f,  -1.0f},
        {"00006D8_PM_Dothan_CPUID",       "Intel Pentium M 730",      0x1002001, "Dothan",     "C0",    0x10018, 133, 1600, 0,  -1.0f, -1.0f,  -1.0f},
        {"00006E4_PM_Yonah_CPUID",        "Intel Core Duo T2500",     0x1004002, "Yonah",      "",      0x10018, 166, 2000, 0,  -1.0f, 100.0f, 37.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dump = Instlat(c.file);
        // The empty machine.json adds no registers of its own, so whatever the sample flag, the
        // bus and the temperature rest on has to come from the dump.
        OnDump(dump, "{}", [&](CCPUThread& r, CCPUInfos&) {
            SCOPED_TRACE(c.file);
            // The dump's path goes along because ExpectPart also holds the record against the
            // file's own summary. The two flags say that the summary's type text names the part
            // and gives its clock.
            cputest::ExpectPart(r, {c.name, c.classCode, c.codeName, c.revision, c.packageCode, c.stockClock, c.ratedBusClock},
                                dump, cputest::kTypeNamesThePart | cputest::kTypeGivesTheClock);
            EXPECT_EQ(r.engineeringSample, c.engineeringSample);
            EXPECT_EQ(r.tdp, c.tdp);
            // TjMax is checked apart from the temperature because the temperature is the
            // difference of two numbers. The Conroe's 67 degrees, for example, are TjMax 100 less
            // a readout of 33; a wrong TjMax would shift every reading by the same amount.
            EXPECT_EQ(Offset(r), c.tjMax);
            EXPECT_EQ(r.UpdateTemperatures(), c.temperature);
        });
    }
}


// MSR 0x17 with platform id `id` (bits 52:50) and bit 27 set (no sample).
std::string PlatformId(int id) {
    // The id is widened before the shift, since an int cannot be shifted by 50. For id 7 the shift
    // gives 0x1C000000000000, and with bit 27 the text reads "0x17": "0x1C000008000000".
    char text[64];
    std::snprintf(text, sizeof text, R"("0x17": "0x%llX")", static_cast<unsigned long long>(id) << 50 | 1ull << 27);
    return text;
}

// IA32_PERF_STATUS with the highest ratio in the high dword's bits 12:8
// and bit 31 (XE) when asked.
std::string PerfStatus(int maxRatio, bool xe = false) {
    // The low dword carries 0x0600, a current ratio of 6, on purpose unlike the highest one. Code
    // that took the wrong half would show it: at 333 MHz the ratio 9 gives 3000 MHz, the ratio 6
    // only 2000. PerfStatus(9, true) yields 0x90080000600.
    char text[64];
    std::snprintf(text, sizeof text, R"("0x198": "0x%llX")",
                  static_cast<unsigned long long>(maxRatio) << 40 | (xe ? 1ull << 31 : 0) | 0x0600);
    return text;
}

// Builds the member list that Msr pastes between its braces. The separator goes before every part
// except the first, so there is no comma at the end, which JSON would reject. No parts give an
// empty string. The parts themselves must not be empty, or a stray comma can remain.
std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

TEST(IntelCore2, NamesTheLibcpuidDumps) {
    // One dump with a choice of registers. The same file appears in several rows with different
    // MSRs, to show which part of the name comes from CPUID and the brand string alone and which
    // needs a register.
    struct Case {
        const char* file;
        // JSON members for Msr, or empty. With an empty string the register reads find nothing,
        // and the row shows what the part is called without them.
        std::string msr;        // the dumps carry no MSRs
        const char* name;
        CPU_CLASS classCode;
        const char* codeName;
        int stockClock;
        // False where our result differs from libcpuid's on purpose or for lack of registers.
        // Those rows are still checked in full against the table's own name and code name.
        bool likeLibcpuid;      // libcpuid's brand text is in the name and its code name starts with ours
    };
    // Codes of the bus clock register 0xCD: 3 is the 166.67 MHz bus and 0 the 266.67 MHz one. Code
    // 0 is a real answer, so an unread register must not be treated as zero.
    const std::string bus166 = R"("0xCD": "0x3")", bus266 = R"("0xCD": "0x0")";
    // Stock clocks worked out from a register use the bus with its fraction and then lose the
    // rest: 166.67 x 11 is 1833.37 and gives 1833, 266.67 x 8 is 2133.36 and gives 2133. Where
    // 0x198 is written out, only the high dword counts: 0xD0000000000 is ratio 13, and 166.67 x 13
    // gives the T2600's 2166.
    const Case cases[] = {
        // file                                          MSRs                                           name                               class      code name     stock like
        {"x86-64/core/intel-core2-quad-cpu-q6600",       "",                                            "Intel Core 2 Quad Q6600",         0x1008005, "Kentsfield", 2400, true},
        {"x86-64/core/intel-celeron-cpu-420",            "",                                            "Intel Celeron 420",               0x1008004, "Conroe-L",   1600, true},
        // libcpuid calls the 512 KB die Allendale.
        {"x86-64/core/intel-celeron-cpu-e1200",          "",                                            "Intel Celeron E1200",             0x1008007, "Conroe",     1600, false},
        {"x86-64/core/pentium-dual-core-cpu-e5200",      "",                                            "Intel Pentium E5200",             0x1008006, "Wolfdale",   2500, true},
        // Without MSR 0x17 there is no TDP and so no "S".
        {"x86-64/core/intel-core2-quad-cpu-q9450",       "",                                            "Intel Core 2 Quad Q9450",         0x1008005, "Yorkfield",  2666, true},
        // Without the bus ratio the row takes it for the Quad Q9650 of the
        // same clock; the brand string's Extreme X9650 stands (the class code
        // stays the row's).
        {"x86-64/core/intel-core2-extreme-cpu-x9650",    "",                                            "Intel Core 2 Extreme X9650",      0x1008005, "Yorkfield",  3000, false},
        {"x86-64/core/intel-core2-extreme-cpu-x9650",    PerfStatus(9, true),                          "Intel Core 2 Extreme QX9650",     0x1008002, "Yorkfield",  3000, false},
        // Platform id 7: the mobile socket P.
        {"x86-64/core/intel-core2-duo-cpu-p8400",        PlatformId(7),                                 "Intel Mobile Core 2 Duo P8400",   0x1008001, "Penryn",     2266, true},
        {"x86-64/core/intel-core2-duo-cpu-p8400",        "",                                            "Intel Core 2 Duo P8400",          0x1008001, "Wolfdale",   2266, false},
        // "1.83GHz" is no Core 2 brand clock: 166.67 MHz x 11.
        {"x86-64/core/intel-core2-cpu-t5600",            Join({PlatformId(5), bus166, PerfStatus(11)}), "Intel Mobile Core 2 Duo T5600",   0x1008001, "Merom",      1833, true},
        // "2.13GHz" neither: 266.67 MHz x 8.
        {"x86-64/core/intel-xeon-cpu-x3210",             Join({bus266, PerfStatus(8)}),                "Intel Xeon X3210",                0x1008003, "Kentsfield", 2133, true},
        {"x86-64/core/intel-xeon-cpu-x3210",             "",                                            "Intel Xeon X3210",                0x1008003, "Kentsfield", -1,   true},
        {"ia-32/p6/intel-celeron-m-processor-1300mhz",   "",                                            "Intel Celeron M 320",             0x1002002, "Banias",     1300, true},
        // Brand id 20 is no Celeron M id: libcpuid calls it Shelton; the brand names the Celeron.
        {"ia-32/p6/intel-celeron-processor-600mhz",      "",                                            "Intel Celeron",                   0x1002001, "Banias",     600,  false},
        // The rated bus is the stock clock over the highest ratio: 100 MHz x 16, 133 x 12.
        {"ia-32/p6/intel-pentium-m-processor-1.60ghz",   "",                                            "Intel Pentium M",                 0x1002001, "Dothan",     1600, true},
        {"ia-32/p6/intel-pentium-m-processor-1.60ghz",   R"("0x198": "0x100000000000")",                "Intel Pentium M 725",             0x1002001, "Dothan",     1600, true},
        {"ia-32/p6/intel-pentium-m-processor-1.60ghz",   R"("0x198": "0xC0000000000")",                 "Intel Pentium M 730",             0x1002001, "Dothan",     1600, true},
        {"ia-32/p6/intel-core-duo-cpu-t2600",            Join({bus166, R"("0x198": "0xD0000000000")"}), "Intel Core Duo T2600",            0x1004002, "Yonah",      2166, true},
        {"ia-32/p6/intel-cpu-t2400",                     Join({bus166, R"("0x198": "0xB0000000000")"}), "Intel Core Duo T2400",            0x1004002, "Yonah",      1833, true},
    };
    for (const Case& c : cases) {
        // The registers belong in the trace because the file name alone does not tell the rows
        // apart; the Pentium M 1.60 GHz dump is used three times.
        SCOPED_TRACE(std::string(c.file) + " " + c.msr);
        const std::string path = Libcpuid(c.file);
        // The expectation is read from the same file that feeds the simulated processor, so the
        // brand and code name compared below belong to this very dump.
        const cputest::LibcpuidName expected = cputest::ReadLibcpuidName(path);
        OnDump(path, Msr(c.msr), [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name) << c.file;
            EXPECT_EQ(r.classCode, c.classCode) << c.file;
            EXPECT_STREQ(r.codeName, c.codeName) << c.file;
            EXPECT_EQ(r.stockClock, c.stockClock) << c.file;
            if (c.likeLibcpuid) {
                // A search and not an equality, because our name has more around the brand text,
                // such as "Intel" or "Mobile".
                EXPECT_NE(std::string(r.name).find(expected.brand), std::string::npos) << expected.brand;
                // With start position 0, rfind can match only at the beginning: it returns 0 when
                // libcpuid's code name starts with ours and npos otherwise. libcpuid's name may
                // therefore go on with further detail after ours.
                EXPECT_EQ(expected.codeName.rfind(c.codeName, 0), 0u) << expected.codeName;
            }
        });
    }
}


// ------------------------------------------------------------ naming trees

struct NamingCase {
    // Everything the naming code looks at, given as plain numbers, so a branch can be tested
    // without a dump that happens to reach it. Several fields need two different marks for
    // "absent" and "present but unknown", which is why -2 appears beside -1.
    const char* what;
    char family;  // '2' Core 2, 'M' Pentium M, 'Y' Yonah
    // The caches are in KB, and 0 means that no cache entry is made at all. The bus and the clock
    // are in whole MHz with the fraction cut off; a clock of -1 is unknown.
    int model, stepping, cores, mobile, l2, l3, bus, clock, brandId;
    const char* brand;
    // `xe` and `server` reach only the Core 2 family's object; the Pentium M and Yonah branches of
    // Name leave them unused, so their rows hold 0.
    int virtualisation, xe, server;
    int vendorCores;  // the vendor object's; -2: no vendor object
    int eist, smx;    // the vendor object's flags
    int maxVid;       // the control's maximum VID code; -2: no control
    float tdp;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
};

// Identifies a made-up record with the family's naming alone.
void Name(const NamingCase& c, CCPUThread* r) {
    // The fields are filled directly, with no CPUID or MSR read in between. A failure here thus
    // lies in the naming itself and not in the detection that feeds it on a real machine.
    r->model = c.model;
    r->stepping = c.stepping;
    r->coresPerPackage = c.cores;
    // As many logical processors as cores: none of the made-up parts has two threads per core.
    r->logicalPerPackage = c.cores;
    r->mobile = c.mobile;
    // The first argument is the cache level. An entry with size 0 would not be the same as no
    // entry, so a zero in the table skips the call.
    if (c.l2) r->FindOrAddCache(2, 3)->size = c.l2;
    if (c.l3) r->FindOrAddCache(3, 3)->size = c.l3;
    r->ratedBusClock = c.bus;
    r->stockClock = c.clock;
    r->brandId = c.brandId;
    // Most rows pass an empty brand, which leaves the model, caches, bus and clock to decide. Rows
    // with a brand test the cases where its text settles the name, such as the L5420.
    r->SetBrandString(c.brand);
    r->virtualisation = c.virtualisation;
    r->tdp = c.tdp;
    // No object and an object with a zero flag are different inputs. At 2666 MHz a Wolfdale whose
    // object lacks SMX is the E8190, while one with no object at all stays the E8200, since
    // nothing then says that SMX is missing.
    if (c.vendorCores != -2) {
        auto* vendor = new Intel_CPU_Infos;
        // May be -1, an object whose core count is unknown. The Dunnington rows use this: with a
        // count of 6 the part is the E7450, with -1 it is just "Intel Xeon", even though the
        // record itself says six cores.
        vendor->coresPerPackage = c.vendorCores;
        vendor->enhancedSpeedStep = c.eist;
        vendor->saferMode = c.smx;
        r->vendorInfos = vendor;  // the record deletes it
    }
    FIDVID_Control* control = nullptr;
    // Here too there are two kinds of absence: -2 makes no control, while -1 makes one whose
    // highest VID was never read. The naming must not take either for a low voltage.
    if (c.maxVid != -2) {
        // The two controls are different classes, so the cast to the common base gives the
        // conditional expression its type. The Core 2 family gets its own control, the Pentium M
        // and Yonah share the other.
        control = c.family == '2' ? static_cast<FIDVID_Control*>(new Core_2_FIDVID_Control(0))
                                  : new Core_FIDVID_Control;
        control->maxVid = c.maxVid;
    }
    if (c.family == '2') {
        // In a full run these two flags come from registers, XE from bit 31 of 0x198 and the
        // server platform from 0x17. They are set by hand here, and before Identify, which reads
        // them while it picks the name.
        Intel_Core_2_Infos f;
        f.xe = c.xe;
        f.serverPlatform = c.server;
        f.fidvidControl = control;
        f.Identify(r);
    } else if (c.family == 'M') {
        Intel_Mobile_Infos f;
        f.fidvidControl = control;
        f.Identify(r);
    } else {
        Intel_Core_Infos f;
        f.fidvidControl = control;
        f.Identify(r);
    }
}

TEST(IntelCore2, NamingTrees) {
    // Shared by the two Q9450 rows, which differ in nothing but the TDP, so the "S" can only come
    // from the 65 W. The repeated spaces are part of the brand text the naming has to cope with.
    const char* kQ9450 = "Intel(R) Core(TM)2 Quad  CPU   Q9450  @ 2.66GHz";
    // Many rows come in pairs that change one input, and the pair shows what decides. A VID of 30
    // makes the Woodcrest a 5148 and 40 a 5140; on Yonah 34 still counts as low and 40 does not.
    // The rows with -1 guard the lower end: -1 is smaller than 30, so a bare "at most" test would
    // wrongly take an unread VID for a low-voltage part.
    const NamingCase cases[] = {
        // what                                         fam mod S   N  mo L2    L3     bus  MHz   bid brand    V  XE Sv K   EIST SMX VID  TDP    name                               class      code name
        {"Merom 4 MB at 1666: T5500P",                  '2', 15, 6,  2, 1, 4096, 0,     166, 1666, 0,  "",      1, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Mobile Core 2 Duo T5500P",   0x1008001, "Merom"},
        {"Merom 2 MB at 1666: T5500",                   '2', 15, 6,  2, 1, 2048, 0,     166, 1666, 0,  "",      1, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Mobile Core 2 Duo T5500",    0x1008001, "Merom"},
        {"one mobile core at 1200: no 1200 row",        '2', 15, 6,  1, 1, 2048, 0,     166, 1200, 0,  "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Mobile Core 2 Duo",          0x1008001, "Merom"},
        {"Merom XE at 2600",                            '2', 15, 6,  2, 1, 4096, 0,     200, 2600, 0,  "",      1, 1, 0, 2,  1,   0,  -2,  -1.0f, "Intel Mobile Core 2 Duo X7800",    0x1008002, "Merom XE"},
        {"E6320 from stepping 2 on",                    '2', 15, 6,  2, 0, 4096, 0,     266, 1866, 0,  "",      1, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Core 2 Duo E6320",           0x1008001, "Conroe"},
        {"stepping 1 is the E6300",                     '2', 15, 1,  2, 0, 4096, 0,     266, 1866, 0,  "",      1, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Core 2 Duo E6300",           0x1008001, "Conroe"},
        {"Woodcrest at 2333 with a low VID: 5148",      '2', 15, 6,  2, 0, 4096, 0,     333, 2333, 0,  "",      1, 0, 1, 2,  1,   0,  30,  -1.0f, "Intel Xeon 5148",                  0x1008003, "Woodcrest"},
        {"a higher VID: 5140",                          '2', 15, 6,  2, 0, 4096, 0,     333, 2333, 0,  "",      1, 0, 1, 2,  1,   0,  40,  -1.0f, "Intel Xeon 5140",                  0x1008003, "Woodcrest"},
        {"an unread VID is no low-voltage part",        '2', 15, 6,  2, 0, 4096, 0,     333, 2333, 0,  "",      1, 0, 1, 2,  1,   0,  -1,  -1.0f, "Intel Xeon 5140",                  0x1008003, "Woodcrest"},
        {"Kentsfield with QX in the brand",             '2', 15, 11, 4, 0, 4096, 0,     266, 2666, 0,  "Intel(R) Core(TM)2 Extreme CPU Q6700 QX", 1, 0, 0, 4, 1, 0, -2, -1.0f, "Intel Core 2 Extreme QX6700", 0x1008002, "Kentsfield"},
        {"Kentsfield Quad at 2666",                     '2', 15, 11, 4, 0, 4096, 0,     266, 2666, 0,  "",      1, 0, 0, 4,  1,   0,  -2,  -1.0f, "Intel Core 2 Quad Q6700",          0x1008005, "Kentsfield"},
        {"Conroe-L, one core, 1 MB, desktop",           '2', 22, 1,  1, 0, 1024, 0,     200, 2000, 0,  "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Celeron",                    0x1008004, "Conroe-L"},
        {"Yorkfield Q9450 at 65 W: S",                  '2', 23, 7,  4, 0, 6144, 0,     333, 2666, 0,  kQ9450,  1, 0, 0, 4,  1,   1,  -2,  65.0f, "Intel Core 2 Quad Q9450S",         0x1008005, "Yorkfield"},
        {"at 95 W no S",                                '2', 23, 7,  4, 0, 6144, 0,     333, 2666, 0,  kQ9450,  1, 0, 0, 4,  1,   1,  -2,  95.0f, "Intel Core 2 Quad Q9450",          0x1008005, "Yorkfield"},
        // Intel's 2666 MHz Yorkfields with 3 MB per die: the Q9400 at 95 W,
        // the Q9400S at 65 W; with 2 MB the Q8400 and Q8400S.
        {"Yorkfield Q9400 at 65 W: S",                  '2', 23, 10, 4, 0, 3072, 0,     333, 2666, 0,  "",      1, 0, 0, 4,  1,   1,  -2,  65.0f, "Intel Core 2 Quad Q9400S",         0x1008005, "Yorkfield"},
        {"Q9400 at 95 W no S",                          '2', 23, 10, 4, 0, 3072, 0,     333, 2666, 0,  "",      1, 0, 0, 4,  1,   1,  -2,  95.0f, "Intel Core 2 Quad Q9400",          0x1008005, "Yorkfield"},
        {"Yorkfield Q8400 at 65 W: S",                  '2', 23, 10, 4, 0, 2048, 0,     333, 2666, 0,  "",      1, 0, 0, 4,  1,   1,  -2,  65.0f, "Intel Core 2 Quad Q8400S",         0x1008005, "Yorkfield"},
        {"2833 with 2 MB: no number, no S",             '2', 23, 7,  4, 0, 2048, 0,     333, 2833, 0,  "",      1, 0, 0, 4,  1,   1,  -2,  65.0f, "Intel Core 2 Quad",                0x1008005, "Yorkfield"},
        {"Wolfdale Pentium E6500 with XE: K",           '2', 23, 10, 2, 0, 2048, 0,     266, 2933, 0,  "",      1, 1, 0, 2,  1,   0,  -2,  -1.0f, "Intel Pentium E6500K",             0x1008006, "Wolfdale"},
        {"the same without XE",                         '2', 23, 10, 2, 0, 2048, 0,     266, 2933, 0,  "",      1, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Pentium E6500",              0x1008006, "Wolfdale"},
        {"E8190: a vendor object without SMX",          '2', 23, 6,  2, 0, 6144, 0,     333, 2666, 0,  "",      1, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Core 2 Duo E8190",           0x1008001, "Wolfdale"},
        {"E8200 with SMX",                              '2', 23, 6,  2, 0, 6144, 0,     333, 2666, 0,  "",      1, 0, 0, 2,  1,   1,  -2,  -1.0f, "Intel Core 2 Duo E8200",           0x1008001, "Wolfdale"},
        {"E8200 without a vendor object",               '2', 23, 6,  2, 0, 6144, 0,     333, 2666, 0,  "",      1, 0, 0, -2, 0,   0,  -2,  -1.0f, "Intel Core 2 Duo E8200",           0x1008001, "Wolfdale"},
        {"Penryn 2200, one core, 1 MB: Celeron 900",    '2', 23, 10, 1, 1, 1024, 0,     200, 2200, 0,  "",      0, 0, 0, 1,  0,   0,  -2,  -1.0f, "Intel Celeron 900",                0x1008004, "Penryn"},
        {"Penryn Quad Extreme at 2533",                 '2', 23, 10, 4, 1, 12288, 0,    266, 2533, 0,  "",      1, 1, 0, 4,  1,   0,  -2,  -1.0f, "Intel Core 2 Extreme QX9300",      0x1008002, "Penryn"},
        {"Penryn 1 MB with SpeedStep: Pentium T4200",   '2', 23, 10, 2, 1, 1024, 0,     200, 2000, 0,  "",      0, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Pentium T4200",              0x1008006, "Penryn"},
        {"Harpertown L5420 by the brand",               '2', 23, 6,  4, 0, 6144, 0,     333, 2500, 0,  "Intel(R) Xeon(R) CPU L5420 @ 2.50GHz", 1, 0, 1, 4, 1, 1, -2, -1.0f, "Intel Xeon L5420",  0x1008003, "Harpertown"},
        {"a Xeon brand on a desktop socket",            '2', 23, 10, 4, 0, 6144, 0,     333, 2666, 0,  "Intel(R) Xeon(R) CPU X3350 @ 2.66GHz", 1, 0, 0, 4, 1, 1, -2, -1.0f, "Intel Xeon X3350",  0x1008003, "Yorkfield"},
        {"Dunnington six cores, 12 MB, 2400",           '2', 29, 1,  6, 0, 3072, 12288, 266, 2400, 0,  "",      1, 0, 1, 6,  1,   0,  -2,  -1.0f, "Intel Xeon E7450",                 0x1008003, "Dunnington"},
        {"Dunnington without the vendor's count",       '2', 29, 1,  6, 0, 3072, 12288, 266, 2400, 0,  "",      1, 0, 1, -1, 1,   0,  -2,  -1.0f, "Intel Xeon",                       0x1008003, "Dunnington"},
        {"Vermillion",                                  '2', 21, 0,  1, 0, 256,  0,     133, -1,   0,  "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel LE80578",                    0x1008000, "Vermillion"},
        {"model 15 desktop single core keeps the name", '2', 15, 6,  1, 0, 2048, 0,     266, 1866, 0,  "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Core 2",                     0x1008000, ""},
        // Pentium M
        {"Dothan 760: brand 22, 2000 at 133",           'M', 13, 8,  1, 1, 2048, 0,     133, 2000, 22, "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Pentium M 760",              0x1002001, "Dothan"},
        {"Dothan 755 at 100",                           'M', 13, 8,  1, 1, 2048, 0,     100, 2000, 22, "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Pentium M 755",              0x1002001, "Dothan"},
        {"Dothan 1400 low-voltage: 738",                'M', 13, 8,  1, 1, 2048, 0,     100, 1400, 22, "",      0, 0, 0, 1,  1,   0,  20,  -1.0f, "Intel Pentium M 738",              0x1002001, "Dothan"},
        {"Dothan 1400 VID 32: 710",                     'M', 13, 8,  1, 1, 2048, 0,     100, 1400, 22, "",      0, 0, 0, 1,  1,   0,  32,  -1.0f, "Intel Pentium M 710",              0x1002001, "Dothan"},
        {"Dothan A110 by brand 21",                     'M', 13, 8,  1, 1, 512,  0,     100, 800,  21, "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel A110",                       0x1002000, "Dothan"},
        {"Banias brand 32: Shelton",                    'M', 9,  5,  1, 1, 0,    0,     100, 600,  32, "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Shelton",                    0x1002000, "Banias"},
        // Yonah
        {"Solo T1400: one core, 2 MB, 1833",            'Y', 14, 8,  1, 1, 2048, 0,     166, 1833, 0,  "",      1, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Core Solo T1400",            0x1004001, "Yonah"},
        {"Celeron M 430",                               'Y', 14, 8,  1, 1, 1024, 0,     133, 1733, 0,  "",      0, 0, 0, 1,  1,   0,  -2,  -1.0f, "Intel Celeron M 430",              0x1004003, "Yonah"},
        {"Pentium T2080: two cores, 1 MB, 1733",        'Y', 14, 8,  2, 1, 1024, 0,     133, 1733, 0,  "",      1, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Pentium T2080",              0x1008006, "Yonah"},
        {"Xeon LV",                                     'Y', 14, 8,  2, 1, 2048, 0,     166, 2000, 0,  "Intel(R) Xeon(R) CPU LV @ 2.00GHz", 1, 0, 0, 2, 1, 0, -2, -1.0f, "Intel Xeon LV T2500", 0x1008003, "Sossaman"},
        // The open case at 1666 MHz: a known low VID is the L2400.
        {"1666 with VID 30: L2400",                     'Y', 14, 8,  2, 1, 2048, 0,     166, 1666, 0,  "",      1, 0, 0, 2,  1,   0,  30,  -1.0f, "Intel Core Duo L2400",             0x1004002, "Yonah"},
        {"1666 with VID 34: L2400",                     'Y', 14, 8,  2, 1, 2048, 0,     166, 1666, 0,  "",      1, 0, 0, 2,  1,   0,  34,  -1.0f, "Intel Core Duo L2400",             0x1004002, "Yonah"},
        {"1666 with VID 40: T2300",                     'Y', 14, 8,  2, 1, 2048, 0,     166, 1666, 0,  "",      1, 0, 0, 2,  1,   0,  40,  -1.0f, "Intel Core Duo T2300",             0x1004002, "Yonah"},
        {"unknown VID keeps T2300",                     'Y', 14, 8,  2, 1, 2048, 0,     166, 1666, 0,  "",      1, 0, 0, 2,  1,   0,  -1,  -1.0f, "Intel Core Duo T2300",             0x1004002, "Yonah"},
        {"no control and no VT: T2300E",                'Y', 14, 8,  2, 1, 2048, 0,     166, 1666, 0,  "",      0, 0, 0, 2,  1,   0,  -2,  -1.0f, "Intel Core Duo T2300E",            0x1004002, "Yonah"},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each row. Name only adds caches and a vendor object where the row asks
        // for them, so a reused record would carry over those of the row before.
        CCPUThread r;
        Name(c, &r);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.classCode, c.classCode);
        EXPECT_STREQ(r.codeName, c.codeName);
    }
}


// ------------------------------------------------------------ the platform registers

// A made-up processor: signature, cores (leaf 4), a level-2 cache of `l2`
// KB (16 ways of 64-byte lines), enhanced SpeedStep (unless told), the
// digital thermal sensor and a brand string.
std::string Dump(uint32_t signature, int cores, int l2, const std::string& brand, bool speedStep = true) {
    using cputest::CpuidLine;
    // Leaf 0: the registers follow in the order EAX, EBX, ECX, EDX. The highest leaf is 6, which
    // makes leaves 4 and 6 below valid to ask for, and the other three spell "GenuineIntel", the
    // vendor the family is chosen by.
    std::string out = CpuidLine(0, 6, 0x756E6547, 0x6C65746E, 0x49656E69);
    // Leaf 1: the signature in EAX, the number of logical processors in EBX bits 23:16, enhanced
    // SpeedStep in ECX bit 7. EDX bit 28 has to be set for the count in EBX to mean anything.
    out += CpuidLine(1, signature, static_cast<uint32_t>(cores) << 16, speedStep ? 1u << 7 : 0u, 1u << 28);
    // Leaf 4 stores its counts less one. EAX has the cores in bits 31:26, level 2 in bits 7:5 and
    // type 3, unified. With 16 ways of 64 bytes a set holds exactly 1 KB, so the number of sets
    // equals the size in KB: for `l2` = 4096, ECX is 4095, and 4096 sets x 1 KB are 4 MB.
    out += CpuidLine(4, static_cast<uint32_t>(cores - 1) << 26 | 2u << 5 | 3u, 15u << 22 | 63u,
                     static_cast<uint32_t>(l2 - 1), 0);
    // A leaf 4 answer of type 0 ends the list of caches. Without it the walk over the subleaves
    // would have no end mark after the level-2 cache.
    out += CpuidLine(4, 0, 0, 0, 0);
    // Leaf 6: EAX bit 0 announces the digital thermal sensor. This only promises the sensor; a row
    // that leaves out MSR 0x19C still ends up without one.
    out += CpuidLine(6, 1, 2, 1, 0);
    return out + cputest::BrandLines(brand);
}

template <class Family = CCPUInfos, class Work>
void OnMade(const std::string& cpuid, const std::string& msr, Work work) {
    // Work gets the record and the family object. With the default the family is handed over
    // through its base class; a test that needs the Core 2 fields or wants to insist on that
    // family names Intel_Core_2_Infos.
    cputest::OnCpuid<Family>(cpuid, Msr(msr), work);
}

// MSR 0x17 with bits 63:32 `high` and 31:0 `low`.
std::string Platform(uint32_t high, uint32_t low) {
    // The low half must be padded to eight digits, or the high half would slide down.
    // Platform(0x00080000, 1u << 27) gives 0x0008000008000000. The platform id in bits 52:50 is
    // bits 20:18 of `high`: 0x00080000 is id 2, 0x000C0000 id 3 and 0x00180000 id 6.
    char text[64];
    std::snprintf(text, sizeof text, R"("0x17": "0x%08X%08X")", high, low);
    return text;
}

TEST(IntelCore2, PlatformRegisters) {
    // One processor made by Dump with a few registers, and the values read from them. A register
    // that a row does not list cannot be read, and what depends on it must stay at -1, or at 0 for
    // the sample flag.
    struct Case {
        const char* what;
        uint32_t signature;
        int cores, l2;
        const char* brand;
        std::string msr;
        int engineeringSample;
        float tdp;
        int ratedBusClock, stockClock;
        float tjMax;
    };
    // In 0x19C bit 31 marks the reading as valid and bits 22:16 hold the distance to TjMax, here
    // 0x20 or 32 degrees. Code 4 in 0xCD is the 333 MHz bus.
    const std::string sensor = R"("0x19C": "0x88200000")", bus333 = R"("0xCD": "0x4")";
    // Its "3.00GHz" supplies the stock clock, so these rows expect 3000 although their bus stays
    // unknown.
    const char* q9650 = "Intel(R) Core(TM)2 Quad CPU    Q9650  @ 3.00GHz";
    // When the brand has no clock, the stock clock needs the bus with its fraction: 333.34 x 9 is
    // 3000.06 and gives 3000, whereas the rated bus of 333 would make 2997. If either factor is
    // unknown, as with bus code 7, the product is not formed and the stock clock stays -1.
    const Case cases[] = {
        // what                                        signature cores L2    brand                                           registers                                                          ES  TDP     bus  stock TjMax
        // The first two Merom steppings set bit 27 the other way round.
        {"stepping 1, bit 27 clear: no sample",        0x6F1,    2,    4096, "Intel(R) CPU @ 2.66GHz",                       Platform(0, 0),                                                    0,  -1.0f,  -1,  2666, -1.0f},
        {"stepping 2, bit 27 clear: a sample",         0x6F2,    2,    4096, "Intel(R) CPU @ 2.66GHz",                       Platform(0, 0),                                                    1,  -1.0f,  -1,  2666, -1.0f},
        {"stepping 2, bit 27 set: no sample",          0x6F2,    2,    4096, "Intel(R) CPU @ 2.66GHz",                       Platform(0, 1u << 27),                                             0,  -1.0f,  -1,  2666, -1.0f},
        // TDP steps of 5, 10, 30 and 60 W in bits 56 to 59 over 35 W.
        {"bits 56 and 58: 70 W",                       0x10676,  4,    6144, q9650,                                          Platform(0x05000000, 1u << 27),                                    0,  70.0f,  -1,  3000, -1.0f},
        {"bits 58 and 59: 130 W",                      0x10676,  4,    6144, q9650,                                          Platform(0x0C000000, 1u << 27),                                    0,  130.0f, -1,  3000, -1.0f},
        {"no bits: no TDP",                            0x10676,  4,    6144, q9650,                                          Platform(0, 1u << 27),                                             0,  -1.0f,  -1,  3000, -1.0f},
        {"model 15 has no TDP field",                  0x6F6,    2,    4096, "Intel(R) CPU @ 2.66GHz",                       Platform(0x0C000000, 1u << 27),                                    0,  -1.0f,  -1,  2666, -1.0f},
        {"the MHz text: 2667MHz is 2666",              0x6F6,    2,    4096, "Intel(R) Core(TM)2 CPU 2667MHz",               "",                                                                0,  -1.0f,  -1,  2666, -1.0f},
        // Without a brand clock: 333.34 MHz x the control's highest ratio 9.
        {"stock from the bus and the ratio",           0x10676,  4,    6144, "Intel(R) CPU",                                 Join({bus333, PerfStatus(9)}),                                     0,  -1.0f,  333, 3000, -1.0f},
        {"MSR 0xCE bit 63: never from the ratio",      0x10676,  4,    6144, "Intel(R) CPU",                                 Join({bus333, PerfStatus(9), R"("0xCE": "0x8000000000000000")"}),  0,  -1.0f,  333, -1,   -1.0f},
        {"bus code 7 leaves the bus unknown",          0x10676,  4,    6144, "Intel(R) CPU",                                 Join({R"("0xCD": "0x7")", PerfStatus(9)}),                         0,  -1.0f,  -1,  -1,   -1.0f},
        // TjMax: 100, 85 for the 65 nm mobile dies with 0xEE bit 30, 95 and 85 for the 45 nm XE parts.
        {"TjMax 100",                                  0x6F6,    2,    4096, "Intel(R) CPU @ 2.66GHz",                       sensor,                                                            0,  -1.0f,  -1,  2666, 100.0f},
        {"stepping 6 with 0xEE bit 30: 85",            0x6F6,    2,    4096, "Intel(R) CPU @ 2.66GHz",                       Join({sensor, R"("0xEE": "0x40000000")"}),                         0,  -1.0f,  -1,  2666, 85.0f},
        {"stepping 11 ignores the bit",                0x6FB,    2,    4096, "Intel(R) CPU @ 2.66GHz",                       Join({sensor, R"("0xEE": "0x40000000")"}),                         0,  -1.0f,  -1,  2666, 100.0f},
        {"45 nm XE at 3000: 95",                       0x10676,  4,    6144, q9650,                                          Join({sensor, PerfStatus(9, true)}),                               0,  -1.0f,  -1,  3000, 95.0f},
        {"the low-voltage Harpertown L5420: 70",       0x10676,  4,    6144, "Intel(R) Xeon(R) CPU L5420 @ 2.50GHz",         Join({sensor, Platform(0x00180000, 1u << 27)}),                    0,  -1.0f,  -1,  2500, 70.0f},
        {"an L5420 off a server socket: 100",          0x10676,  4,    6144, "Intel(R) Xeon(R) CPU L5420 @ 2.50GHz",         Join({sensor, Platform(0, 1u << 27)}),                             0,  -1.0f,  -1,  2500, 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Naming the family explicitly ties the rows to the Core 2 code, where the rules for bit
        // 27, the TDP field and TjMax under test are kept.
        OnMade<Intel_Core_2_Infos>(Dump(c.signature, c.cores, c.l2, c.brand), c.msr, [&](CCPUThread& r, Intel_Core_2_Infos&) {
            EXPECT_EQ(r.engineeringSample, c.engineeringSample) << c.what;
            EXPECT_EQ(r.tdp, c.tdp) << c.what;
            EXPECT_EQ(r.ratedBusClock, c.ratedBusClock) << c.what;
            EXPECT_EQ(r.stockClock, c.stockClock) << c.what;
            // The low-voltage rule needs both the L5420 brand and a server platform. The last two
            // rows share brand, sensor and clock; platform id 6 gives 70 degrees and id 0 gives
            // 100.
            EXPECT_EQ(Offset(r), c.tjMax) << c.what;
        });
    }
}

// The L5420 rule belongs to the first pass: a sensor that appears only
// later, in a monitoring pass, reads against 100.
TEST(IntelCore2, SensorMadeLaterGetsNoL5420Rule) {
    // The same platform and brand as the 70-degree row of PlatformRegisters, but 0x19C is left out
    // so that its read fails during identification. Both conditions of the L5420 rule hold; only
    // the time at which the sensor appears differs.
    simtest::SimMachine sim(Msr(Platform(0x00180000, 1u << 27)),
                            {{"cpuid.txt", Dump(0x10676, 4, 6144, "Intel(R) Xeon(R) CPU L5420 @ 2.50GHz")}});
    // The simulated processor is kept at hand because the test adds a register in the middle of
    // the run, which OnMade gives no way to do.
    auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    cputest::OnFamily<Intel_Core_2_Infos>(sim, [&](CCPUThread& r, Intel_Core_2_Infos& f) {
        EXPECT_EQ(r.coreTemperatureSensor, nullptr) << "0x19C faults at first";
        EXPECT_EQ(r.UpdateTemperatures(), -1.0f);
        // Makes sure that the platform was recognised as a server. Otherwise the 100 degrees below
        // could come from a failed platform check and would prove nothing about the first pass.
        EXPECT_EQ(f.serverPlatform, 1);
        // From here on processor 0 has a valid readout of 0x20, as if the sensor had just come to
        // life.
        cpu.SetMsr(0, 0x19C, 0x88200000);
        // This single call has to create the sensor and read it as well: 100 - 32 = 68 degrees.
        // Under the L5420 rule it would be 70 - 32 = 38.
        EXPECT_EQ(r.UpdateTemperatures(), 100.0f - 0x20);
        EXPECT_EQ(Offset(r), 100.0f);
    });
}

// The ratio from the control (codes twice the ratio), 0.0 when MSR 0xEE
// bit 27 hides it, -1.0 while a transition never ends (bits 13:12 stay set
// over the control's 200 reads).
TEST(IntelCore2, Multiplier) {
    // Each row sets what 0x198 holds at rest and, if needed, a run of values that the next reads
    // see first. That makes it possible to play a transition step by step.
    struct Case {
        const char* what;
        std::string msr;
        std::vector<uint64_t> statusReads;  // 0x198 as the reads find it after identification
        float multiplier;
    };
    // Bit 13 is set in the first value and bit 12 in the second, so both still report a
    // transition. The third has neither, and its bits 11:8 give the ratio 10. Code that accepted
    // the first value would not have waited for the end.
    const std::vector<uint64_t> settling = {0x2A00, 0x1A00, 0x0A00};
    // The endless transition queues 201 values, one more than the control's 200 reads. With fewer,
    // the resting value 0x0A00 could come through at the end and give 10 instead of -1. A hidden
    // ratio is 0.0 and an unreadable one -1.0, and callers can tell the two apart.
    const Case cases[] = {
        // what                                    registers                                    0x198 reads                       multiplier
        {"ratio 10",                               R"("0x198": "0x0A00")",                      {},                               10.0f},
        {"the half step (bit 14): 9.5",            R"("0x198": "0x4900")",                      {},                               9.5f},
        {"a transition that ends",                 R"("0x198": "0x0A00")",                      settling,                         10.0f},
        {"a transition that never ends",           R"("0x198": "0x0A00")",                      std::vector<uint64_t>(201, 0x1A00), -1.0f},
        {"0xEE bit 27 hides the ratio",            R"("0x198": "0x0A00", "0xEE": "0x08000000")", {},                              0.0f},
        {"no 0x198: unknown",                      "",                                          {},                               -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(Msr(c.msr), {{"cpuid.txt", Dump(0x6F6, 2, 4096, "Intel(R) CPU @ 2.66GHz")}});
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cputest::OnFamily<Intel_Core_2_Infos>(sim, [&](CCPUThread& r, Intel_Core_2_Infos& f) {
            // Queued only after identification, which reads 0x198 itself for the highest ratio and
            // would otherwise use up the first values. An empty list queues nothing and leaves the
            // resting value.
            if (!c.statusReads.empty()) cpu.QueueMsrReads(0, 0x198, c.statusReads);
            EXPECT_EQ(f.GetMultiplier(&r), c.multiplier) << c.what;
        });
    }
}

// A four-core Tigerton whose MSR 0xEE bits 2:1 say 1 has two cores: the
// E7220, and the package's counts follow. 0xEE bit 0 marks the dual-socket
// Extreme QX9775 of the 771 socket.
TEST(IntelCore2, PowerManagementRegisterNames) {
    // Registers that change the name or the package of parts that look alike in CPUID. Each rule
    // has a counter-example: the same bits on another platform or at another clock must change
    // nothing.
    struct Case {
        const char* what;
        uint32_t signature;
        const char* brand;
        std::string msr;
        const char* name;
        int cores;
        int packageCode;
    };
    // 0xEE = 0x2 puts 1 into bits 2:1 and 0x6 puts 3 there. The Clovertown has the Tigerton's
    // signature and the same 0x2 but platform id 2 instead of 3, and keeps its four cores. Bit 0
    // counts only at 3200 MHz: at 3000 the part gets neither the number QX9775 nor the other
    // package code.
    const Case cases[] = {
        // what                             signature brand                                      registers                                                  name                                cores package
        {"Tigerton with two cores",         0x6FB,    "Intel(R) Xeon(R) CPU E7220 @ 2.93GHz",     Join({Platform(0x000C0000, 1u << 27), R"("0xEE": "0x2")"}), "Intel Xeon E7220",                2,    0x1001B},
        {"Tigerton with four",              0x6FB,    "Intel(R) Xeon(R) CPU X7350 @ 2.93GHz",     Join({Platform(0x000C0000, 1u << 27), R"("0xEE": "0x6")"}), "Intel Xeon X7350",                4,    0x1001B},
        {"Clovertown (platform 2)",         0x6FB,    "Intel(R) Xeon(R) CPU X5365 @ 3.00GHz",     Join({Platform(0x00080000, 1u << 27), R"("0xEE": "0x2")"}), "Intel Xeon X5365",                4,    0x1001D},
        {"QX9775",                          0x10676,  "Intel(R) Core(TM)2 Extreme CPU @ 3.20GHz", Join({Platform(0, 1u << 27), R"("0xEE": "0x1")"}),          "Intel Core 2 Extreme QX9775",     4,    0x1001D},
        {"0xEE bit 0 at another clock",     0x10676,  "Intel(R) Core(TM)2 Extreme CPU @ 3.00GHz", Join({Platform(0, 1u << 27), R"("0xEE": "0x1")"}),          "Intel Core 2 Extreme",            4,    0x1001C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CPUID reports four cores in every row, so a count of two can only come from 0xEE.
        OnMade(Dump(c.signature, 4, 4096, c.brand), c.msr, [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name) << c.what;
            EXPECT_EQ(r.coresPerPackage, c.cores) << c.what;
            // Checked beside the core count because both have to be lowered together; two cores
            // with four logical processors would look like a part with two threads per core.
            EXPECT_EQ(r.logicalPerPackage, c.cores) << c.what;
            EXPECT_EQ(r.packageCode, c.packageCode) << c.what;
        });
    }
}


// ------------------------------------------------------------ the virtual clock

// machine.json of a running processor: the PM timer, counter rates (bus
// cycles as the MPERF rate), further counters and MSRs.
std::string Running(int tscMhz, int coreMhz, double busMhz, const std::string& counters, const std::string& msr,
                    bool acpi = true) {
    // Without `acpi` the whole ports object is left out, so the machine has no PM timer at all.
    // The bus clock is passed as the MPERF rate: a counter that the table sets to "mperf" then
    // runs at bus speed and one set to "core" at core speed.
    return std::string("{") + (acpi ? R"("ports": {"acpi_pm_timer": "0x808"}, )" : "") + R"("cpu": {"tsc_mhz": )" +
           std::to_string(tscMhz) + R"(, "core_mhz": )" + std::to_string(coreMhz) + R"(, "mperf_mhz": )" +
           std::to_string(busMhz) + R"(, "counters": {)" + counters + R"(}, "msr": {)" + msr + "}}}";
}

// Chooses the measurement a row runs; both are functions of the family object and share the checks
// on the register writes.
enum class Measure { Bus, Core };

// Each measurement counts with its own counter against the PM timer and
// writes back what it changed: the event select before the counter, the
// fixed-counter control before the global enables.
TEST(IntelCore2, MeasurementsPutTheCountersBack) {
    // Besides the result, a row lists every MSR write in order. The order matters as much as the
    // values, since the counters may be in use by others and must be left as they were found.
    struct Case {
        const char* what;
        const char* dump;
        Measure measure;
        const char* counters;
        const char* msr;
        bool acpi;
        // Compared with a tolerance of 1 MHz when something was measured, but exactly when it is
        // -1, which is a mark and not a measured value.
        float mhz;                            // -1: nothing measured
        std::vector<uint32_t> writtenIndexes;
        std::vector<uint64_t> writtenValues;  // the first ones; the counter's own count is not compared
    };
    // The contents found before the measurement, chosen to be neither zero nor the values the
    // measurement writes. Registers that were merely cleared afterwards, and not put back, would
    // therefore show up.
    const char* kSelect = R"("0x186": "0x5", "0x38D": "0xB00B", "0x38F": "0x3")";
    // Here 0xC1 is an ordinary register holding 0x1234 that never advances. The measurement sees
    // no counts and must answer -1, and since the value is known, the row can also compare the
    // last write back to the counter.
    const char* kStill = R"("0x186": "0x5", "0xC1": "0x1234")";
    // The event select is written first without and then with its enable bit, then gets its old
    // value back. The counter comes last, when the select no longer runs the measured event and
    // cannot disturb the restored count.
    const std::vector<uint32_t> kEventWrites = {0x186, 0x186, 0x186, 0xC1};
    // The fixed counter is set up from the outside in, global enables and then its own control,
    // and taken down in the opposite order.
    const std::vector<uint32_t> kFixedWrites = {0x38F, 0x38D, 0x38D, 0x38F};
    // 0x3013C and 0x43013C differ only in bit 22, the enable bit. In the fixed-counter row 0xB00B
    // becomes 0xB03B: only the four bits of counter 1 change and its neighbours keep theirs, as
    // bits 0 and 1 of 0x38F do in 0x700000003. Yonah needs no counter for its bus: the 2000 MHz
    // TSC over 12 is 166.67.
    const Case cases[] = {
        // what                                       dump                        measure        counters           registers ACPI   MHz      writes        values
        {"Core 2 bus: event 0x3C on counter 0",       "00006F4_Conroe_CPUID",     Measure::Bus,  R"("0xC1": "mperf")", kSelect, true,  266.67f, kEventWrites, {0x3013C, 0x43013C, 0x5}},
        {"a counter that does not count: unknown",    "00006F4_Conroe_CPUID",     Measure::Bus,  "",                 kStill,   true,  -1.0f,   kEventWrites, {0x3013C, 0x43013C, 0x5, 0x1234}},
        {"Core 2 core: fixed counter 1 alone",        "00006F4_Conroe_CPUID",     Measure::Core, "",                 kSelect,  true,  2400.0f, kFixedWrites, {0x700000003, 0xB03B, 0xB00B, 0x3}},
        {"Pentium M core: event 0x79 on counter 0",   "00006D8_PM_Dothan_CPUID",  Measure::Core, R"("0xC1": "core")", kSelect, true,  2400.0f, kEventWrites, {0x30079, 0x430079, 0x5}},
        {"Yonah bus: the TSC over the ratio 12",      "00006E4_PM_Yonah_CPUID",   Measure::Bus,  "",                 kSelect,  true,  166.67f, {},           {}},
        {"no PM timer: nothing measured or written",  "00006F4_Conroe_CPUID",     Measure::Bus,  R"("0xC1": "mperf")", kSelect, false, -1.0f,   {},           {}},
        {"no PM timer for the fixed counter",         "00006F4_Conroe_CPUID",     Measure::Core, "",                 kSelect,  false, -1.0f,   {},           {}},
        {"no PM timer for the Pentium M",             "00006D8_PM_Dothan_CPUID",  Measure::Core, R"("0xC1": "core")", kSelect, false, -1.0f,   {},           {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The TSC at 2000, the core at 2400 and the bus at 266.67 MHz are all different, so the
        // result shows which clock was really counted.
        simtest::SimMachine sim(Running(2000, 2400, 266.67, c.counters, c.msr, c.acpi), {{"cpuid.txt", simtest::FromFile(Instlat(c.dump))}});
        // The port must be the one Running puts into the machine. Without the port no timer is
        // added either, and the measurement has nothing to count against.
        if (c.acpi) ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread& record, CCPUInfos& f) {
            // Switched on only now, so that writes made during identification do not end up among
            // those compared.
            cpu.SetLogging(true);
            const float mhz = c.measure == Measure::Bus ? f.MeasureBusClock(&record) : f.MeasureCoreClock(&record);
            if (c.mhz < 0) {
                EXPECT_EQ(mhz, -1.0f);
            } else {
                EXPECT_NEAR(mhz, c.mhz, 1.0f);
            }
            const std::vector<machine::sim::MsrWrite> log = cpu.TakeLog();
            // An assertion and not an expectation: it leaves the lambda when the counts differ,
            // and the loop below can then index `writtenIndexes` by the log's length. For rows
            // without writes it is the whole check.
            ASSERT_EQ(log.size(), c.writtenIndexes.size()) << c.what;
            for (size_t i = 0; i < log.size(); ++i) {
                EXPECT_EQ(log[i].index, c.writtenIndexes[i]) << i;
                // The list of values may be shorter than that of the indexes. Where the counter
                // really runs, the last write restores a count that depends on when it was read,
                // so only its index is checked.
                if (i < c.writtenValues.size()) {
                    EXPECT_EQ(log[i].value, c.writtenValues[i]) << i;
                }
            }
        });
    }
}


// ------------------------------------------------------------ bad input

// Parts whose registers all fault (a hypervisor's, or a dump without
// them): named from the identification alone, no sensor, no TDP, and every
// live value unknown.
TEST(IntelCore2, FaultingRegistersLeaveEverythingUnknown) {
    // One part from each of the three families: Core 2, Pentium M and Yonah.
    const char* dumps[] = {"x86-64/core/intel-core2-quad-cpu-q6600", "ia-32/p6/intel-pentium-m-processor-1.60ghz",
                           "ia-32/p6/intel-core-duo-cpu-t2600"};
    for (const char* dump : dumps) {
        SCOPED_TRACE(dump);
        // The machine has no "cpu" section and so no MSRs, but it does have the PM timer. An
        // unknown clock below is thus due to the registers and not to a missing time base.
        simtest::SimMachine sim(R"({"ports": {"acpi_pm_timer": "0x808"}})", {{"cpuid.txt", simtest::FromFile(Libcpuid(dump))}});
        ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread& r, CCPUInfos& f) {
            // These must stay -1 and not become 0, because 0 is a valid platform id and bus code 0
            // is a valid 266 MHz.
            EXPECT_EQ(r.platformId, -1) << dump;
            EXPECT_EQ(r.ratedBusClock, -1) << dump;
            EXPECT_EQ(r.tdp, -1.0f);
            EXPECT_EQ(r.coreTemperatureSensor, nullptr);
            EXPECT_EQ(r.UpdateTemperatures(), -1.0f);
            // The ratio is asked of the family object, the two clocks of the record, so both ways
            // into the live values are shown to survive registers that cannot be read.
            EXPECT_EQ(f.GetMultiplier(&r), -1.0f) << dump;
            EXPECT_EQ(r.MeasureCoreClock(), -1.0f) << dump;
            EXPECT_EQ(r.MeasureBusClock(), -1.0f) << dump;
        });
    }
}


// The Pentium M's stock clock from the brand string (a longer text is
// tested before one inside it), its rated bus as the stock clock over the
// highest ratio when that is a bus clock the parts are sold with; the
// Yonah's sample flag, bus and stock clock, and its 85-degree parts.
TEST(IntelCore2, MobileAndYonahPlatform) {
    // Shared by the Pentium M and Yonah rows, which the signature tells apart: 0x6D8 is a Dothan
    // and 0x6E8 a Yonah.
    struct Case {
        const char* what;
        uint32_t signature;
        int cores;
        const char* brand;
        // Without SpeedStep the multiplier is looked up in MSR 0x2A, with it in 0x198, so each row
        // supplies the register that belongs to its setting.
        bool speedStep;
        std::string msr;
        int engineeringSample;
        int ratedBusClock, stockClock;
        float multiplier;
        float tjMax;
    };
    // The brand fixes the stock clock at 1600 in the rows that share it, and only the highest
    // ratio moves the bus.
    const char* pm = "Intel(R) Pentium(R) M processor 1.60GHz";
    const std::string sensor = R"("0x19C": "0x88200000")";
    // 0x198 holds two ratios: 0x100000000C00 means 16 at most and 12 now. The bus uses the
    // highest, 1600 / 16 = 100, while the multiplier reports the current 12. 1600 / 13 is about
    // 123, which no part is sold with, so the bus stays -1. The ratio from 0x2A is not used for
    // the bus: 1600 / 12 would be 133, yet the row expects -1.
    const Case cases[] = {
        // what                                         signature cores brand                                       EIST   registers                                                                 ES  bus  stock multiplier TjMax
        {"1800MHz is not 800MHz",                       0x6D8,    1,    "Intel(R) Pentium(R) M processor 1800MHz",  false, "",                                                                       0,  -1,  1800, -1.0f,     -1.0f},
        {"1600 over ratio 16: bus 100",                 0x6D8,    1,    pm,                                         true,  R"("0x198": "0x100000000C00")",                                           0,  100, 1600, 12.0f,     -1.0f},
        {"1600 over ratio 12: bus 133",                 0x6D8,    1,    pm,                                         true,  R"("0x198": "0x0C0000000C00")",                                           0,  133, 1600, 12.0f,     -1.0f},
        {"1600 over ratio 13: no bus clock",            0x6D8,    1,    pm,                                         true,  R"("0x198": "0x0D0000000C00")",                                           0,  -1,  1600, 12.0f,     -1.0f},
        {"no SpeedStep: the ratio of MSR 0x2A",         0x6D8,    1,    pm,                                         false, R"("0x2A": "0x03000000")",                                                0,  -1,  1600, 12.0f,     -1.0f},
        // Yonah: no brand clock, 166.67 MHz x 12; bit 27 clear flags a sample.
        {"Yonah: the stock clock from the ratio",       0x6E8,    2,    "Genuine Intel(R) CPU T2400",               true,  Join({R"("0xCD": "0x3", "0x198": "0xC0000000C00")", Platform(0, 0)}), 1,  166, 2000, 12.0f,     -1.0f},
        {"Yonah 100 degrees",                           0x6E8,    2,    "Intel(R) Core(TM) Duo CPU T2500 @ 2.00GHz", true, Join({sensor, Platform(0, 1u << 27)}),                              0,  -1,  2000, -1.0f,     100.0f},
        {"Yonah with 0xEE bit 30: 85",                  0x6E8,    2,    "Intel(R) Core(TM) Duo CPU T2500 @ 2.00GHz", true, Join({sensor, R"("0xEE": "0x40000000")"}),                        0,  -1,  2000, -1.0f,     85.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The level-2 cache is 2048 KB in every row, as nothing checked here depends on it. The
        // default family type lets identification choose between the Pentium M and the Yonah code
        // by the signature.
        OnMade(Dump(c.signature, c.cores, 2048, c.brand, c.speedStep), c.msr, [&](CCPUThread& r, CCPUInfos& f) {
            EXPECT_EQ(r.engineeringSample, c.engineeringSample) << c.what;
            EXPECT_EQ(r.ratedBusClock, c.ratedBusClock) << c.what;
            EXPECT_EQ(r.stockClock, c.stockClock) << c.what;
            // Asked after the rated bus has been checked, and independent of it: the row with no
            // valid bus clock still has a multiplier of 12.
            EXPECT_EQ(f.GetMultiplier(&r), c.multiplier) << c.what;
            EXPECT_EQ(Offset(r), c.tjMax) << c.what;
        });
    }
}

}  // namespace
