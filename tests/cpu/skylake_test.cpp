// The family object of the Intel cores from Skylake on: identification of
// real dumps through the record's own identification, the package by
// platform and chipset on simulated boards, the stock clock, the
// embedded-DRAM record, the naming rows of the server and desktop trees on
// made-up records, and the chipset test on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_skylake.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/cpuid_tool.h"
#include "tests/support/bounded_command.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::OnProcessor;

std::string Instlat(const char* file) { return simtest::TestData(std::string("cpuid/instlatx64/GenuineIntel/") + file); }
std::string Libcpuid(const char* file) {
    return simtest::TestData(std::string("cpuid/libcpuid/intel/x86-64/skylake/") + file);
}

// The "msr" member of machine.json's "cpu" object with platform id `id` in
// MSR 0x17 (bits 52:50) and further registers.
std::string Msr(int id, const std::string& more = "") {
    char text[96];
    std::snprintf(text, sizeof text, R"("0x17": "0x%016llX")", static_cast<unsigned long long>(id) << 50);
    return std::string(R"({"cpu": {"msr": {)") + text + (more.empty() ? "" : ", " + more) + "}}}";
}

// Identifies the first processor of the current machine the way the
// processor interface does, and runs `work` with the record.
template <class Work>
void Identified(Work work) {
    ASSERT_TRUE(OnProcessor(0, [&] {
        CCPUThread record;
        record.processorNumber = 0;
        record.Identify();
        auto* family = dynamic_cast<Intel_Skylake_Infos*>(record.GetFamilyInfos());
        ASSERT_NE(family, nullptr) << record.name;
        work(record, *family);
    }));
}

template <class Work>
void OnDump(const std::string& path, const std::string& json, Work work) {
    cputest::OnDump<Intel_Skylake_Infos>(path, json, work);
}

struct DumpCase {
    std::string path;
    std::string json;
    const char* name;
    CPU_CLASS classCode;  // 0: not compared
    const char* codeName;
    const char* revision;
    int packageCode;
    int stockClock;
};

TEST(IntelSkylake, NamesTheDumps) {
    const DumpCase cases[] = {
        // dump                                                   machine       name                        class      code name          revision    package  stock
        {Instlat("GenuineIntel00506E3_SkyLake_01_CPUID.txt"),     "{}",         "Intel Core i7 6700K",      0x1040002, "Skylake",         "N0/R0",    0x10053, 4000},
        {Instlat("GenuineIntel00406E3_Skylake_CPUID.txt"),        "{}",         "Intel Core i7 6500U",      0x1040002, "Skylake-U/Y",     "D0/K1",    0x10055, 2600},
        // A Xeon D (platform id 4): no tier, no package row.
        {Instlat("GenuineIntel0050654_SkylakeD_CPUID.txt"),       "{}",         "Intel Xeon D-2183IT",      0x1040001, "Skylake",         "H0/U0",    -1,      2200},
        {Instlat("GenuineIntel00806C1_TigerLake_CPUID3.txt"),     "{}",         "Intel Core i7 1165G7",     0,         "Tiger Lake-U",    "B1",       0x1006F, 2800},
        // The four-thread Pentium of platform ids 4 to 7: only 2300 MHz
        // carries a number, the brand's stands at the others; on stepping 9
        // it is not Whiskey Lake (steppings 11 and 12), and the 4425Y is the
        // Amber Lake-Y part of the line.
        {Instlat("GenuineIntel00806E9_AmberLakeY_02_CPUID.txt"),  "{}",         "Intel Pentium 4425Y",      0x1040005, "Amber Lake-Y",    "H0",       0x1006B, 1700},
        {Instlat("GenuineIntel0090672_AlderLake_03_CPUID.txt"),   "{}",         "Intel Core i7 12800HX",    0x1040002, "Alder Lake",      "C0",       0x1007D, 2300},
        // No MSRs in these: no platform id; the brand names the package.
        {Libcpuid("intel-core-i7-7800x-cpu.test"),                "{}",         "Intel Core i7 7800X",      0x104000C, "Skylake-X",       "H0/U0",    0x1005D, 3500},
        {Libcpuid("intel-core-i9-10980xe-cpu.test"),              "{}",         "Intel Core i9 10980XE",    0x104000A, "Cascade Lake-X",  "B1/L1",    0x1005D, 3000},
        {Libcpuid("intel-core-i3-7100-cpu.test"),                 Msr(1),       "Intel Core i3 7100",       0x1040004, "Kaby Lake",       "B0",       0x10053, 3900},
        {Libcpuid("intel-core-i7-8086k-cpu.test"),                Msr(1),       "Intel Core i7 8086K",      0x1040002, "Coffee Lake",     "U0",       0x10053, 4000},
        // Leaf 0x16 reports zeros and 4.10 GHz is not in the brand clocks:
        // the stock clock is the rated bus clock (still 100) x ratio 41.
        {Libcpuid("intel-core-i5-10600k-cpu.test"),               Msr(1, R"("0xCE": "0x2900")"), "Intel Core i5 10600K", 0x1040003, "Comet Lake", "Q0", 0x1006D, 4100},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.path + " " + c.json);
        OnDump(c.path, c.json, [&](CCPUThread& r, Intel_Skylake_Infos&) {
            EXPECT_STREQ(r.name, c.name);
            if (c.classCode) {
                EXPECT_EQ(r.classCode, c.classCode);
            }
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.stockClock, c.stockClock);
            EXPECT_EQ(r.ratedBusClock, 100);
            EXPECT_FLOAT_EQ(r.technology, r.model == 0x8C || r.model == 0x97 ? 0.010f : 0.014f);
            EXPECT_EQ(r.unknownModel, r.model == 0x97 ? 1 : 0);
            EXPECT_EQ(r.namingFlag, std::strstr(c.name, "8086K") ? 1 : -1);
        });
    }
}

// The public dumps named as their files are, with the platform id of the
// part's class in MSR 0x17 (the dumps carry no MSRs): 1 desktop, 2 Comet
// Lake-U, 4 the H parts, 7 the U and Y parts; -1 none (the high-end
// desktop is named without it).
TEST(IntelSkylake, NamesTheLibcpuidDumpsAsTheirFilesSay) {
    struct Case {
        const char* file;
        int platformId;
        const char* name;
        const char* codeName;
        const char* revision;
    };
    const Case cases[] = {
        // file                                 id  name                        code name          revision
        {"intel-core-i3-6100-cpu.test",         1,  "Intel Core i3 6100",       "Skylake",         "N0/R0/S0"},
        {"intel-core-i5-6600k-cpu.test",        1,  "Intel Core i5 6600K",      "Skylake",         "N0/R0"},
        {"intel-core-i7-6700k-cpu.test",        1,  "Intel Core i7 6700K",      "Skylake",         "N0/R0"},
        {"intel-pentium-cpu-g4400.test",        1,  "Intel Pentium G4400",      "Skylake",         "N0/R0/S0"},
        {"intel-core-i7-6500u-cpu.test",        7,  "Intel Core i7 6500U",      "Skylake-U/Y",     "D0/K1"},
        {"intel-pentium-cpu-4405u.test",        7,  "Intel Pentium 4405U",      "Skylake-U/Y",     "D0/K1"},
        {"intel-core-i5-7600k-cpu.test",        1,  "Intel Core i5 7600K",      "Kaby Lake",       "B0"},
        {"intel-core-i7-7700k-cpu.test",        1,  "Intel Core i7 7700K",      "Kaby Lake",       "B0"},
        {"intel-pentium-cpu-g4600.test",        1,  "Intel Pentium G4600",      "Kaby Lake",       "B0"},
        {"intel-core-i5-7200u-cpu.test",        7,  "Intel Core i5 7200U",      "Kaby Lake-R",     "H0/J1"},
        {"intel-core-i7-7500u-cpu.test",        7,  "Intel Core i7 7500U",      "Kaby Lake-R",     "H0/J1"},
        {"intel-core-m3-7y30-cpu.test",         7,  "Intel Core m3 7Y30",       "Kaby Lake-R",     "H0"},
        {"intel-core-i5-8265u-cpu.test",        7,  "Intel Core i5 8265U",      "Kaby Lake-R",     "V0/V1"},
        {"intel-core-i5-8350u-cpu.test",        7,  "Intel Core i5 8350U",      "Kaby Lake-R",     "D0/Y0"},
        {"intel-core-m3-8100y-cpu.test",        7,  "Intel Core m3 8100Y",      "Amber Lake-Y",    "H0"},
        {"intel-pentium-cpu-5405u.test",        7,  "Intel Pentium Gold 5405U", "Whiskey Lake-U",  "W0"},
        {"intel-core-i3-8350k-cpu.test",        1,  "Intel Core i3 8350K",      "Coffee Lake",     "B0"},
        {"intel-core-i7-8700k-cpu.test",        1,  "Intel Core i7 8700K",      "Coffee Lake",     "U0"},
        {"intel-core-i5-9600k-cpu.test",        1,  "Intel Core i5 9600K",      "Coffee Lake",     "P0"},
        {"intel-core-i9-9900k-cpu.test",        1,  "Intel Core i9 9900K",      "Coffee Lake",     "P0"},
        {"intel-core-i7-8750h-cpu.test",        4,  "Intel Core i7 8750H",      "Coffee Lake",     "U0"},
        {"intel-core-i7-9750h-cpu.test",        4,  "Intel Core i7 9750H",      "Coffee Lake",     "U0"},
        {"intel-core-i3-10110u-cpu.test",       2,  "Intel Core i3 10110U",     "Comet Lake-U/Y",  "V0/V1"},
        {"intel-core-i7-10700k-cpu.test",       1,  "Intel Core i7 10700K",     "Comet Lake",      "Q0"},
        {"intel-core-i9-10900k-cpu.test",       1,  "Intel Core i9 10900K",     "Comet Lake",      "Q0"},
        {"intel-core-i7-10750h-cpu.test",       4,  "Intel Core i7 10750H",     "Comet Lake",      "R1"},
        {"intel-core-i7-10710u-cpu.test",       7,  "Intel Core i7 10710U",     "Comet Lake",      "A0"},
        {"intel-core-i9-7900x-cpu.test",        -1, "Intel Core i9 7900X",      "Skylake-X",       "H0/U0"},
        {"intel-core-i9-7980xe-cpu.test",       -1, "Intel Core i9 7980XE",     "Skylake-X",       "H0/U0"},
        {"intel-core-i9-9820x-cpu.test",        -1, "Intel Core i9 9820X",      "Skylake-X",       "M0"},
        {"intel-core-i9-10940x-cpu.test",       -1, "Intel Core i9 10940X",     "Cascade Lake-X",  "B1/L1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OnDump(Libcpuid(c.file), c.platformId < 0 ? "{}" : Msr(c.platformId), [&](CCPUThread& r, Intel_Skylake_Infos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
        });
    }
}

TEST(IntelSkylake, ReadsTheRegistersTheDumpsCarry) {
    OnDump(Instlat("GenuineIntel00506E3_SkyLake_01_CPUID.txt"), "{}", [](CCPUThread& r, Intel_Skylake_Infos& f) {
        EXPECT_EQ(r.tdp, 95.0f);                   // 0x614 bits 14:0 in eighths of a watt
        EXPECT_EQ(r.maximumClock, 4200);           // leaf 0x16
        // 0x1AD allows 42; the mailbox completes its turbo command with 0.
        EXPECT_EQ(r.maxTurboRatio, 42.0f);
        EXPECT_EQ(f.power.hardwarePStates, 0);     // 0x774 fails: the flag keeps its 0
        EXPECT_FLOAT_EQ(r.MeasureBusClock(), 0x18688 / 1000.0f);  // mailbox command 5 in kHz
        EXPECT_EQ(r.FindCache(4, 3), nullptr);     // 0xCE bit 57 clear: no embedded DRAM
    });
    OnDump(Instlat("GenuineIntel00406E3_Skylake_CPUID.txt"), "{}", [](CCPUThread& r, Intel_Skylake_Infos&) {
        EXPECT_EQ(r.maximumClock, 3100);
        r.UpdateTemperatures();
        EXPECT_EQ(r.tjMax, 100.0f);
        EXPECT_EQ(r.thermalOffset, 3.0f);  // 0x1A2 bits 29:24
    });
    OnDump(Instlat("GenuineIntel0050654_SkylakeD_CPUID.txt"), "{}", [](CCPUThread& r, Intel_Skylake_Infos& f) {
        EXPECT_EQ(r.tdp, 100.0f);
        // Model 0x55 keeps the active-core counts of the first eight limits
        // in 0x1AE.
        const int ratios[8] = {30, 28, 28, 28, 28, 28, 28, 28};
        const int counts[8] = {2, 4, 8, 12, 16, 20, 24, 28};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(f.power.ratioLimits[i].ratio, ratios[i]) << i;
            EXPECT_EQ(f.power.ratioLimits[i].activeCores, counts[i]) << i;
        }
        EXPECT_EQ(f.power.ratioLimits[8].ratio, -1);
        EXPECT_EQ(f.power.ratioLimits[8].activeCores, 9);
    });
}

// ------------------------------------------------------------ the board

// One function in `lspci -xxx` form: its ids and class, all else 0.
std::string Function(const char* location, int vendor, int device, int baseClass, int subClass) {
    return bridgetest::Dump({{location, vendor, device, 0, {}, baseClass, subClass}});
}

TEST(IntelSkylake, PackageByPlatformAndChipset) {
    const std::string kHost = Function("00:00.0", 0x8086, 0x1918, 6, 0);
    const std::string kX299 = kHost + Function("00:1f.0", 0x8086, 0xA2D2, 6, 1);
    const std::string kX299Other = kHost + Function("00:1f.0", 0x8086, 0xA2D3, 6, 1);
    const std::string kOtherChipset = kHost + Function("00:1f.0", 0x8086, 0xA145, 6, 1);
    struct Case {
        const char* what;
        std::string dump;
        std::string board;  // lspci text; empty: no PCI interface
        std::string json;
        int packageCode;
        int mobile;
        const char* codeName;
        const char* name;
    };
    const std::string k6700K = Instlat("GenuineIntel00506E3_SkyLake_01_CPUID.txt");
    const std::string k8700K = Libcpuid("intel-core-i7-8700k-cpu.test");
    const std::string k10210U = Libcpuid("intel-core-i5-10210u-cpu.test");
    const std::string kAlderLake = Instlat("GenuineIntel0090672_AlderLake_03_CPUID.txt");
    const Case cases[] = {
        // what                                dump      board          machine  package  mobile code name          name
        {"X299 chipset",                       k6700K,   kX299,         "{}",    0x1005D, 0, "Skylake",         "Intel Core i7 6700K"},
        {"X299's other function",              k6700K,   kX299Other,    "{}",    0x1005D, 0, "Skylake",         "Intel Core i7 6700K"},
        {"another chipset",                    k6700K,   kOtherChipset, "{}",    0x10053, 0, "Skylake",         "Intel Core i7 6700K"},
        {"no PCI interface",                   k6700K,   "",            "{}",    0x10053, 0, "Skylake",         "Intel Core i7 6700K"},
        {"0x9E on X299",                       k8700K,   kX299,         Msr(1),  0x1005D, 0, "Coffee Lake",     "Intel Core i7 8700K"},
        // Platform id 7 writes "Kaby Lake-R"; model 0x9E names its own.
        {"0x9E, platform id 7",                k8700K,   "",            Msr(7),  0x10055, 1, "Coffee Lake",     "Intel Core i7 8700K"},
        // Model 0x8E keeps what the package step wrote. (Leaf 0x16 of this
        // dump gives 2100 MHz, which the 10210U list does not hold.)
        {"0x8E, platform id 2",                k10210U,  "",            Msr(2),  0x10061, 1, "Comet Lake-U/Y",  "Intel Core i5 10210U"},
        {"0x8E, platform id 6",                k10210U,  "",            Msr(6),  0x10061, 1, "Coffee Lake-U/Y", "Intel Core i5 10210U"},
        {"0x8E, platform id 7",                k10210U,  "",            Msr(7),  0x10055, 1, "Kaby Lake-R",     "Intel Core i5 10210U"},
        // Without a package row the stepping and brand name the die.
        {"0x8E, platform id 0: no row",        k10210U,  "",            Msr(0),  -1,      0, "Comet Lake-U/Y",  "Intel Core i5 10210U"},
        // Alder Lake-S: an HX part (the i7-12800HX of this dump) is the
        // desktop die in a BGA 1964 package.
        {"0x97 HX without a platform id",      kAlderLake, "",          "{}",    0x1007D, 1, "Alder Lake",      "Intel Core i7 12800HX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto check = [&](CCPUThread& r, Intel_Skylake_Infos&) {
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.mobile, c.mobile);
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.name, c.name);
        };
        if (c.board.empty()) {
            OnDump(c.dump, c.json, check);
            continue;
        }
        std::string json = c.json.substr(1, c.json.size() - 2);
        auto board = pcitest::PciMachine::FromText(c.board, "{}", c.dump, json);
        ASSERT_TRUE(board && board->Ready()) << (board ? board->Error() : "no board");
        ZARVOSDK::GetInstance()->GetPCIInterface()->ScanBus();
        Identified(check);
    }
}

TEST(IntelSkylake, EmbeddedDramRecordOnce) {
    struct Case {
        const char* what;
        std::string dump;
        const char* platformInfo;  // MSR 0xCE
        int records;
        int sizeKB;
    };
    const Case cases[] = {
        // what                  dump                                                    0xCE                   records  KB
        {"0x5E with eDRAM",      Instlat("GenuineIntel00506E3_SkyLake_01_CPUID.txt"),    "0x0208083800012800",  1,       131072},
        {"0x4E with eDRAM",      Instlat("GenuineIntel00406E3_Skylake_CPUID.txt"),       "0x0200000000001A00",  1,       65536},
        {"0x55: size unknown",   Instlat("GenuineIntel0050654_SkylakeD_CPUID.txt"),      "0x0200000000001600",  1,       -1},
        {"bit 57 clear",         Instlat("GenuineIntel00506E3_SkyLake_01_CPUID.txt"),    "0x0008083800012800",  0,       0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnDump(c.dump, Msr(1, std::string(R"("0xCE": ")") + c.platformInfo + "\""), [&](CCPUThread& r, Intel_Skylake_Infos&) {
            auto level4 = [&] {
                int count = 0;
                CTListIterator<CCacheDescriptor> it(r.cacheList);
                for (CCacheDescriptor* d = it.First(); d; d = it.Next())
                    if (d->level == 4) {
                        ++count;
                        EXPECT_EQ(d->type, 3);
                        EXPECT_EQ(d->size, c.sizeKB);
                        EXPECT_EQ(d->sharingCount, r.GetCoreCount());
                    }
                return count;
            };
            EXPECT_EQ(level4(), c.records);
            // A second pass finds the record the first one made.
            Intel_Skylake_Infos::AddEmbeddedDram(&r);
            EXPECT_EQ(level4(), c.records);
        });
    }
}

// ------------------------------------------------------------ naming rows

struct NamingCase {
    int model, stepping, platformId, threads, cores, l3, clock;
    const char* brand;
    const char* codeNameBefore;  // what the package step wrote
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
};

void Name(const NamingCase& c, CCPUThread* r) {
    r->family = 6;
    r->model = c.model;
    r->stepping = c.stepping;
    r->platformId = c.platformId;
    r->logicalPerPackage = c.threads;
    r->coresPerPackage = c.cores;
    r->stockClock = c.clock;
    r->SetBrandString(c.brand);
    r->SetCodeName(c.codeNameBefore);
    if (c.l3) r->FindOrAddCache(3, 3)->size = c.l3;
    Intel_Skylake_Infos infos;
    infos.Identify(r);
}

// Every stepping of the models from Alder Lake on against the tool itself,
// made-up parts that the dumps do not hold: the stepping it names in its
// synthesized name ("Alder Lake-S H0") is ours or one of ours, and we name
// none where it names only the family ("Alder Lake-P/H").
TEST(IntelSkylake, LaterSteppingsAgreeWithTheIdentificationTool) {
    const int kModelList[] = {0x97, 0x9A, 0xB7, 0xBA, 0xBF};
    std::vector<std::string> raws;
    for (int model : kModelList)
        for (int stepping = 0; stepping < 16; ++stepping) {
            char block[256];
            std::snprintf(block, sizeof block,
                          "   0x00000000 0x00: eax=0x00000020 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                          "   0x00000001 0x00: eax=0x%08x ebx=0x00000800 ecx=0x7ffafbff edx=0xbfebfbff\n",
                          (model & 0xF0) << 12 | 0x600 | (model & 0x0F) << 4 | stepping);
            raws.push_back(block);
        }
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    std::vector<cputest::CpuidNames> names;
    std::string error;
    ASSERT_TRUE(cputest::RunCpuidTool(raws, &names, &error)) << error;
    // "Intel (unknown type) (Alder Lake-S/HX C0) [Golden Cove]": the
    // stepping of the family's bracket.
    ASSERT_EQ(names.size(), raws.size());
    for (size_t i = 0; i < raws.size(); ++i) {
        const NamingCase c = {kModelList[i / 16], static_cast<int>(i % 16), 1, 24, 16, 0, 3600,
                              "Intel(R) Core(TM) i7", "", "", 0, "", ""};
        SCOPED_TRACE(std::to_string(c.model) + " stepping " + std::to_string(c.stepping) + ": " + names[i].simple);
        CCPUThread r;
        Name(c, &r);
        const std::string theirs = cputest::CpuidStepping(names[i].simple);
        if (theirs.empty()) {
            EXPECT_STREQ(r.revision, "");
        } else {
            EXPECT_TRUE(r.revision[0] && cputest::SteppingsAgree(r.revision, theirs)) << r.revision;
        }
    }
}

TEST(IntelSkylakeNaming, ServerAndHighEndDesktopTree) {
    const NamingCase cases[] = {
        // model step id threads cores l3 clock brand                                               before  name                             class      code name         revision
        {0x55, 4, 0, 48, 24, 0, 2100, "Intel(R) Xeon(R) Platinum 8160 CPU @ 2.10GHz",          "",     "Intel Xeon Platinum 8160",      0x1040011, "Skylake-SP",     "H0/U0"},
        {0x55, 4, 7, 48, 24, 0, 2100, "Intel(R) Xeon(R) Platinum 8160 CPU @ 2.10GHz",          "",     "Intel Xeon Platinum 8160",      0x1040011, "Skylake-SP",     "H0/U0"},
        // 8176: at 2100 MHz from the clock row, appended once; elsewhere
        // from the brand-string row.
        {0x55, 4, 0, 56, 28, 0, 2100, "Intel(R) Xeon(R) Platinum 8176 CPU @ 2.10GHz",          "",     "Intel Xeon Platinum 8176",      0x1040011, "Skylake-SP",     "H0/U0"},
        {0x55, 4, 0, 56, 28, 0, 2300, "Intel(R) Xeon(R) Platinum 8176 CPU @ 2.30GHz",          "",     "Intel Xeon Platinum 8176",      0x1040011, "Skylake-SP",     "H0/U0"},
        {0x55, 4, 0, 56, 28, 0, 2300, "Intel(R) Xeon(R) Platinum 8180 CPU @ 2.30GHz",          "",     "Intel Xeon Platinum",           0x1040011, "Skylake-SP",     "H0/U0"},
        // Cascade Lake from stepping 5; the tests appended first found.
        {0x55, 7, 0, 48, 24, 0, 2400, "Intel(R) Xeon(R) Platinum 8260L CPU @ 2.40GHz",         "",     "Intel Xeon Platinum 8260L",     0x1040011, "Cascade Lake",   "B1/L1"},
        {0x55, 7, 0, 48, 24, 0, 2400, "Intel(R) Xeon(R) Platinum 8260 CPU @ 2.40GHz",          "",     "Intel Xeon Platinum 8260",      0x1040011, "Cascade Lake",   "B1/L1"},
        {0x55, 7, 0, 12, 6,  0, 1900, "Intel(R) Xeon(R) Bronze 3204 CPU @ 1.90GHz",            "",     "Intel Xeon Bronze 3204",        0x104000E, "Cascade Lake",   "B1/L1"},
        {0x55, 4, 0, 16, 8,  0, 2000, "Intel(R) Xeon(R) Silver 4109T CPU @ 2.00GHz",           "",     "Intel Xeon Silver 4109T",       0x104000F, "Skylake-SP",     "H0/U0"},
        {0x55, 4, 0, 20, 10, 0, 2400, "Intel(R) Xeon(R) Gold 5115 CPU @ 2.40GHz",              "",     "Intel Xeon Gold 5115",          0x1040010, "Skylake-SP",     "H0/U0"},
        // No tier word: the workstation numbers on the Xeon brand class.
        {0x55, 7, 0, 56, 28, 0, 2500, "Intel(R) Xeon(R) W-3275M CPU @ 2.50GHz",                "",     "Intel Xeon W-3275M",            0x1040001, "Cascade Lake",   "B1/L1"},
        {0x55, 4, 1, 8,  4,  0, 3600, "Intel(R) Xeon(R) W-2123 CPU @ 3.60GHz",                 "",     "Intel Xeon W 2123",             0x1040001, "Skylake-W",      "H0/U0"},
        {0x55, 7, 1, 8,  4,  0, 3600, "Intel(R) Xeon(R) W-2223 CPU @ 3.60GHz",                 "",     "Intel Xeon W 2223",             0x1040001, "Cascade Lake-W", "B1/L1"},
        // Other platform ids keep the brand-class name.
        {0x55, 4, 4, 16, 8,  0, 2200, "Intel(R) Xeon(R) D-2183IT CPU @ 2.20GHz",               "",     "Intel Xeon",                    0x1040001, "Skylake",        "H0/U0"},
        // High-end desktop: "M" parts take the revision "M0".
        {0x55, 4, 1, 36, 18, 0, 3000, "Intel(R) Core(TM) i9-9980XE CPU @ 3.00GHz",             "",     "Intel Core i9 9980XE",          0x104000A, "Skylake-X",      "M0"},
        {0x55, 4, 1, 36, 18, 0, 2600, "Intel(R) Core(TM) i9-7980XE CPU @ 2.60GHz",             "",     "Intel Core i9 7980XE",          0x104000A, "Skylake-X",      "H0/U0"},
        {0x55, 7, 1, 36, 18, 0, 3000, "Intel(R) Core(TM) i9-9980XE CPU @ 3.00GHz",             "",     "Intel Core i9 10980XE",         0x104000A, "Cascade Lake-X", "B1/L1"},
        {0x55, 4, 1, 20, 10, 0, 3300, "Intel(R) Core(TM) i9-9820X CPU @ 3.30GHz",              "",     "Intel Core i9 9820X",           0x104000B, "Skylake-X",      "M0"},
        {0x55, 4, 1, 20, 10, 0, 3300, "Intel(R) Core(TM) i9-7900X CPU @ 3.30GHz",              "",     "Intel Core i9 7900X",           0x104000B, "Skylake-X",      "H0/U0"},
        {0x55, 4, 1, 28, 14, 0, 4000, "Intel(R) Core(TM) i9-9990XE CPU @ 4.00GHz",             "",     "Intel Core i9 9990XE",          0x104000A, "Skylake-X",      "M0"},
        {0x55, 4, 1, 16, 8,  0, 3800, "Intel(R) Core(TM) i7-9800X CPU @ 3.80GHz",              "",     "Intel Core i7 9800X",           0x104000C, "Skylake-X",      "M0"},
        // Without a high-end brand class nothing is numbered.
        {0x55, 4, 1, 12, 6,  0, 3500, "Genuine Intel(R) CPU 0000 @ 3.50GHz",                   "",     "Intel Core",                    0x1040000, "Skylake-X",      "H0/U0"},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.brand);
        SCOPED_TRACE(c.clock);
        CCPUThread r;
        Name(c, &r);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.classCode, c.classCode);
        EXPECT_STREQ(r.codeName, c.codeName);
        EXPECT_STREQ(r.revision, c.revision);
        EXPECT_FLOAT_EQ(r.technology, 0.014f);
    }
}

TEST(IntelSkylakeNaming, DesktopAndMobileEdges) {
    const NamingCase cases[] = {
        // model step id threads cores l3   clock brand                                             before           name                        class      code name        revision
        // 0x9E replaces what the package step wrote for platform id 7.
        {0x9E, 9,  7, 8,  4, 0,    2800, "Intel(R) Core(TM) i7-7700HQ CPU @ 2.80GHz",          "Kaby Lake-R",   "Intel Core i7",            0x1040002, "Kaby Lake",     "B0"},
        {0x9E, 10, 7, 12, 6, 0,    2200, "Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz",           "Kaby Lake-R",   "Intel Core i7",            0x1040002, "Coffee Lake",   "U0"},
        // 0x8E keeps it; platform id 4 with stepping 8 has no revision.
        {0x8E, 12, 2, 8,  4, 6144, 1600, "Intel(R) Core(TM) i5-10210U CPU @ 1.60GHz",          "Comet Lake-U/Y", "Intel Core i5 10210U",    0x1040003, "Comet Lake-U/Y", "V0/V1"},
        {0x8E, 8,  4, 4,  2, 0,    2500, "Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz",           "",              "Intel Core i5 7200U",      0x1040003, "Skylake",       ""},
        {0x8E, 10, 7, 8,  4, 0,    1800, "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz",           "Kaby Lake-R",   "Intel Core i7 8550U",      0x1040002, "Kaby Lake-R",   "D0/Y0"},
        {0x8E, 9,  7, 4,  2, 0,    1600, "Intel(R) Core(TM) m3-8100Y CPU @ 1.10GHz",           "Kaby Lake-R",   "Intel Core m3 8100Y",      0x1040009, "Amber Lake-Y",  "H0"},
        // Kaby Lake-X: eight threads on four cores at 4300 MHz.
        {0x9E, 9,  1, 8,  4, 0,    4300, "Intel(R) Core(TM) i7-7740X CPU @ 4.30GHz",           "",              "Intel Core i7 7740X",      0x104000C, "Kaby Lake-X",   "B0/H0"},
        // Eight threads on eight cores: only the Core i7 9700 list.
        {0x9E, 13, 1, 8,  8, 0,    3600, "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz",           "",              "Intel Core i7 9700K",      0x1040002, "Coffee Lake",   "R0"},
        {0x9E, 9,  1, 8,  8, 0,    3500, "Intel(R) Xeon(R) CPU E3-1230 v6 @ 3.50GHz",          "",              "Intel Xeon",               0x1040001, "Kaby Lake",     "B0"},
        {0x9E, 9,  1, 8,  4, 0,    3500, "Intel(R) Xeon(R) CPU E3-1230 v6 @ 3.50GHz",          "",              "Intel Xeon E3-1230 v6",    0x1040001, "Kaby Lake",     "B0"},
        {0x9E, 11, 1, 4,  2, 4096, 3800, "Intel(R) Pentium(R) Gold G5500 CPU @ 3.80GHz",       "",              "Intel Pentium Gold G5500", 0x1040012, "Coffee Lake",   "B0"},
        {0x9E, 9,  3, 8,  4, 0,    3100, "Intel(R) Core(TM) i7-8809G CPU @ 3.10GHz",           "",              "Intel Core i7 8809G",      0x1040002, "Kaby Lake-G",   "B0/H0"},
        // Skylake desktop Xeons are E3 parts; without the level-3 size the
        // die is not known.
        {0x5E, 3,  1, 8,  4, 0,    3500, "Intel(R) Xeon(R) CPU E3-1245 v5 @ 3.50GHz",          "",              "Intel Xeon E3 1245",       0x1040001, "Skylake",       "N0/R0/S0"},
        {0xA5, 3,  2, 4,  2, 0,    2400, "Intel(R) Pentium(R) CPU 6405U @ 2.40GHz",            "",              "Intel Pentium Gold 6405U", 0x1040005, "Comet Lake",    "G1"},
        // Models of a row without numbers keep the brand class.
        {0x7D, 5,  4, 8,  4, 0,    1200, "Intel(R) Core(TM) i7-1065G7 CPU @ 1.30GHz",          "",              "Intel Core i7",            0x1040002, "Ice Lake",      ""},
        {0xA8, 1,  1, 12, 6, 0,    2700, "Intel(R) Core(TM) i5-11500 CPU @ 2.70GHz",           "",              "Intel Core i5",            0x1040003, "Rocket Lake",   ""},
        {0x66, 3,  4, 4,  2, 0,    2200, "Intel(R) Core(TM) i3-8121U CPU @ 2.20GHz",           "",              "Intel Cannon Lake",        0x1040004, "Cannon Lake",   "D0"},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.brand);
        CCPUThread r;
        Name(c, &r);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.classCode, c.classCode);
        EXPECT_STREQ(r.codeName, c.codeName);
        EXPECT_STREQ(r.revision, c.revision);
        if (c.model == 0x7D || c.model == 0x66) {
            EXPECT_FLOAT_EQ(r.technology, 0.010f);
        }
    }
}

// ------------------------------------------------------------ this machine

// Whether `lspci -n` lists an X299 function, and how many functions it lists.
bool LspciShowsX299(int* functions) {
    *functions = 0;
    const testsupport::BoundedRun run = testsupport::RunBounded("lspci -n 2>/dev/null");
    std::istringstream out(run.out);
    bool found = false;
    for (std::string line; std::getline(out, line);) {
        ++*functions;
        if (line.find("8086:a2d2") != std::string::npos || line.find("8086:a2d3") != std::string::npos) found = true;
    }
    return found;
}

TEST(IntelSkylakeHost, ChipsetTestAgreesWithLspci) {
    int functions = 0;
    const bool expected = LspciShowsX299(&functions);
    if (functions == 0) GTEST_SKIP() << "lspci lists nothing here";
    pcitest::HostPciScan host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    int scanned = 0;
    CTListIterator<CDevice> it(root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) scanned += dynamic_cast<CPCIDevice*>(d) != nullptr;
    EXPECT_EQ(scanned, functions);
    EXPECT_EQ(Intel_Skylake_Infos::OnX299Board(), expected);
}

}  // namespace
