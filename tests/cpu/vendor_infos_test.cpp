// The Intel, AMD and Hygon vendor objects on small hand-made dumps: the
// steps real dumps seldom show (brand-string cleaning, topology leaf, leaf-2
// descriptors, the cache-leaf guards, the dispatch rows without a family
// class, the registers they read and put back).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/machine/sim/cpu.h"
#include "sdk/cpu/amd_infos.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/hygon_infos.h"
#include "sdk/cpu/intel_infos.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

constexpr const char* kIntelVendor = "CPUID 00000000: %08X-756E6547-6C65746E-49656E69\n";
constexpr const char* kAMDVendor = "CPUID 00000000: 00000001-68747541-444D4163-69746E65\n";
constexpr const char* kHygonVendor = "CPUID 00000000: 0000000D-6F677948-656E6975-6E65476E\n";

std::string Line(uint32_t leaf, uint32_t a, uint32_t b, uint32_t c, uint32_t d, int subleaf = -1) {
    char text[96];
    if (subleaf < 0)
        snprintf(text, sizeof text, "CPUID %08X: %08X-%08X-%08X-%08X\n", leaf, a, b, c, d);
    else
        snprintf(text, sizeof text, "CPUID %08X: %08X-%08X-%08X-%08X [SL %02X]\n", leaf, a, b, c, d, subleaf);
    return text;
}

std::string IntelLeaf0(uint32_t maxLeaf) {
    char text[80];
    snprintf(text, sizeof text, kIntelVendor, maxLeaf);
    return text;
}

// Leaves 0x80000002 to 0x80000004 holding `text` (48 bytes, zero-padded).
std::string BrandLeaves(const char* text) {
    unsigned char bytes[48] = {};
    std::memcpy(bytes, text, std::min<size_t>(48, std::strlen(text)));
    std::string out;
    for (int leaf = 0; leaf < 3; ++leaf) {
        uint32_t w[4];
        for (int i = 0; i < 4; ++i) std::memcpy(&w[i], bytes + leaf * 16 + i * 4, 4);
        out += Line(0x80000002u + static_cast<uint32_t>(leaf), w[0], w[1], w[2], w[3]);
    }
    return out;
}

// Processor 0 of a machine made of `cpuid`, identified as the processor
// interface does it, with the vendor object its vendor string chose.
template <class Vendor>
struct Identified {
    CCPUThread& record;
    Vendor* vendor;
};

template <class Vendor, class Check>
void OnMachine(const std::string& cpuid, Check check, const std::string& json = "{}", bool driver = false) {
    simtest::SimMachine sim(json, {{"cpuid.txt", cpuid}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    if (driver) {
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    }
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& record) {
        Identified<Vendor> id{record, dynamic_cast<Vendor*>(record.GetVendorInfos())};
        ASSERT_NE(id.vendor, nullptr) << record.vendorString;
        check(id);
    }));
}

CCacheDescriptor Cache(const CCPUThread& t, int level, int type) {
    CCacheDescriptor copy;
    if (CCacheDescriptor* c = t.FindCache(level, type)) {
        copy.size = c->size;
        copy.ways = c->ways;
        copy.lineSize = c->lineSize;
        copy.sharingCount = c->sharingCount;
        copy.descriptorCode = c->descriptorCode;
    }
    return copy;
}

// ------------------------------------------------------------------ Intel

TEST(IntelVendor, BrandStringLosesLeadingBlanksAndPercentSigns) {
    const std::string cpuid = IntelLeaf0(1) + Line(1, 0x000306C3, 0, 0, 0) + Line(0x80000000u, 0x80000004u, 0, 0, 0) +
                              BrandLeaves("     Intel(R) Core(TM) 100% i7 CPU @ 3.40GHz");
    OnMachine<Intel_CPU_Infos>(cpuid, [](auto& id) {
        EXPECT_STREQ(id.record.brandString, "Intel(R) Core(TM) 100 i7 CPU @ 3.40GHz");
        // A family class, once there is one, refines the dispatch's name.
        if (!id.record.GetFamilyInfos()) {
            EXPECT_STREQ(id.record.name, "Intel Haswell");
        }
        EXPECT_EQ(id.record.family, 6);
        EXPECT_EQ(id.record.model, 0x3C);
    });
}

TEST(IntelVendor, TopologyLeafGivesThePackageCounts) {
    // Leaf 1: HT flag, 16 addressable ids, APIC id 5; leaf 4: 8 cores addressable.
    const std::string base = Line(1, 0x000306C3, 0x05100800, 0x7FFAFBFF, 0xBFEBFBFF) +
                             Line(4, 0x1C004121, 0x01C0003F, 0x0000003F, 0, 0) + Line(4, 0, 0, 0, 0, 1);
    const std::string withB = IntelLeaf0(0x0B) + base + Line(0x0B, 1, 2, 0x100, 5, 0) + Line(0x0B, 4, 8, 0x201, 5, 1) +
                              Line(0x0B, 0, 0, 2, 5, 2);
    OnMachine<Intel_CPU_Infos>(withB, [](auto& id) {
        EXPECT_EQ(id.vendor->GetCoreCount(), 4);
        EXPECT_EQ(id.vendor->GetLogicalCount(), 8);
        EXPECT_EQ(id.record.GetCoreCount(), 4);
        EXPECT_EQ(id.record.GetLogicalCount(), 8);
        EXPECT_EQ(id.record.apicId, 5);
        EXPECT_EQ(id.record.hyperThreading, 1);
        EXPECT_EQ(id.record.virtualisation, 1);
    });
    // Without leaf 0xB the vendor level has no core count and the record's
    // own (from leaf 4) answers; the logical count is the leaf-1 one.
    OnMachine<Intel_CPU_Infos>(IntelLeaf0(0x0A) + base, [](auto& id) {
        EXPECT_EQ(id.vendor->GetCoreCount(), -1);
        EXPECT_EQ(id.record.GetCoreCount(), 8);
        EXPECT_EQ(id.record.GetLogicalCount(), 16);
        EXPECT_EQ(Cache(id.record, 1, 1).size, 32);
    });
}

TEST(IntelVendor, LeafTwoDescriptors) {
    // A Pentium M (no leaf 4): EBX with bit 31 set carries no descriptors
    // even though its bytes would name an L1 data cache; EDX names a trace
    // cache (0x70), a 512-KB L2 (0x7B) and "no L3" (0x40).
    const std::string cpuid = IntelLeaf0(2) + Line(1, 0x000006D6, 0, 0, 0) +
                              Line(2, 0x00000001, 0x8000002C, 0x80000000, 0x007B7040);
    OnMachine<Intel_CPU_Infos>(cpuid, [](auto& id) {
        EXPECT_EQ(id.record.cacheList->GetCount(), 2);
        CCacheDescriptor trace = Cache(id.record, 1, 4);
        EXPECT_EQ(trace.size, 12) << "thousands of micro-operations";
        EXPECT_EQ(trace.ways, 8);
        EXPECT_EQ(trace.lineSize, -1);
        CCacheDescriptor l2 = Cache(id.record, 2, 3);
        EXPECT_EQ(l2.size, 512);
        EXPECT_EQ(l2.ways, 8);
        EXPECT_EQ(l2.lineSize, 64);
        EXPECT_EQ(l2.descriptorCode, 0x7B);
        EXPECT_EQ(Cache(id.record, 1, 1).size, -1);
        EXPECT_EQ(id.record.FindCacheByLevel(3), nullptr);
    });
}

TEST(IntelVendor, DescriptorTableEdges) {
    struct Case { int code, level, type, size, ways, line; };
    const Case kCases[] = {
        // code  level type size  ways line
        {  0x2C, 1,    1,   32,   8,   64 },
        {  0x7D, 2,    3,   2048, 8,   64 },
        {  0x49, 2,    3,   4096, 16,  64 },  // always level 2
        {  0x73, 1,    4,   64,   8,   -1 },
        {  0x4D, 3,    3,   16384, 16, 64 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        const IntelCacheDescriptorRow* row = FindIntelCacheDescriptor(c.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->level, c.level);
        EXPECT_EQ(row->type, c.type);
        EXPECT_EQ(row->size, c.size);
        EXPECT_EQ(row->ways, c.ways);
        EXPECT_EQ(row->lineSize, c.line);
    }
    // TLBs, the leaf-4 pointer, prefetch hints and "no cache" describe nothing.
    for (int code : {0x00, 0x01, 0x40, 0xF0, 0xFF, 0x80})
        EXPECT_EQ(FindIntelCacheDescriptor(code), nullptr) << code;
}

TEST(IntelVendor, LevelTwoFromLeafFourIsNotReplaced) {
    const std::string cpuid = IntelLeaf0(4) + Line(1, 0x000106A5, 0x00100800, 0, 0x10000000) +
                              Line(4, 0x1C004143, 0x01C0003F, 0x000001FF, 0, 0) + Line(4, 0, 0, 0, 0, 1) +
                              Line(0x80000000u, 0x80000008u, 0, 0, 0) + Line(0x80000006u, 0, 0, 0x04008040, 0);
    OnMachine<Intel_CPU_Infos>(cpuid, [](auto& id) {
        CCacheDescriptor l2 = Cache(id.record, 2, 3);
        EXPECT_EQ(l2.size, 256) << "leaf 4's size, not leaf 0x80000006's 1 MB";
        EXPECT_EQ(l2.sharingCount, 2);
    });
    // Without leaf 4 the extended leaf makes it, shared by logical / cores.
    const std::string legacy = IntelLeaf0(2) + Line(1, 0x00000F29, 0x00020800, 0, 0x10000000) +
                               Line(0x80000000u, 0x80000008u, 0, 0, 0) + Line(0x80000006u, 0, 0, 0x02008040, 0);
    OnMachine<Intel_CPU_Infos>(legacy, [](auto& id) {
        CCacheDescriptor l2 = Cache(id.record, 2, 3);
        EXPECT_EQ(l2.size, 512);
        EXPECT_EQ(l2.ways, 16);
        EXPECT_EQ(l2.lineSize, 64);
        EXPECT_EQ(l2.sharingCount, 2);
    });
}

// Rows whose family class is none: the vendor's name and code stand, and a
// model without a row keeps the name the vendor choice gave.
struct DispatchCase {
    uint32_t leaf1Eax;
    const char* name;
    CPU_CLASS classCode;
};

const DispatchCase kDispatch[] = {
    // leaf 1 EAX   name                    class code
    {  0x00000300,  "Intel i386",           CPU_CLASS_I386 },
    {  0x00000B10,  "Intel Knights Corner", CPU_CLASS_INTEL },
    {  0x000B0610,  "Intel Processor",      CPU_CLASS_INTEL },  // model 0xB1 has no row
    {  0x00000710,  "Intel Processor",      CPU_CLASS_INTEL },  // no family 7
};

TEST(IntelVendor, DispatchRowsWithoutAFamilyClass) {
    for (const DispatchCase& c : kDispatch) {
        SCOPED_TRACE(c.name);
        OnMachine<Intel_CPU_Infos>(IntelLeaf0(1) + Line(1, c.leaf1Eax, 0, 0, 0), [&](auto& id) {
            EXPECT_STREQ(id.record.name, c.name);
            EXPECT_EQ(id.record.classCode, c.classCode);
            EXPECT_EQ(id.record.GetFamilyInfos(), nullptr);
            EXPECT_EQ(id.record.GetMultiplier(), -1.0f);
            EXPECT_EQ(id.record.UpdateTemperatures(), -1.0f);
        });
    }
    // The i486 row also gives the code name, which a model the family
    // object has no row for (model 6) keeps.
    OnMachine<Intel_CPU_Infos>(IntelLeaf0(1) + Line(1, 0x00000460, 0, 0, 0),
              [](auto& id) { EXPECT_STREQ(id.record.codeName, "P4"); });
}

TEST(IntelVendor, CoreCountFromTheRegisterWhenLeafFourIsHidden) {
    // A hypervisor that hides leaf 4 on a Haswell: CORE_THREAD_COUNT has 4
    // cores and 8 threads.
    const std::string cpuid = IntelLeaf0(4) + Line(1, 0x000306C3, 0x00080800, 0, 0x10000000) + Line(4, 0, 0, 0, 0, 0);
    OnMachine<Intel_CPU_Infos>(cpuid, [](auto& id) {
        EXPECT_EQ(id.record.GetCoreCount(), 4);
        EXPECT_EQ(id.record.GetLogicalCount(), 8);
        EXPECT_EQ(id.record.microcodeRevision, 0x28);
    }, R"({"cpu": {"msr": {"0x35": "0x00040008", "0x8B": {"microcode": "0x28"}}}})", true);
    // Without the driver the register cannot be read: the default stands.
    OnMachine<Intel_CPU_Infos>(cpuid, [](auto& id) {
        EXPECT_EQ(id.record.GetCoreCount(), 1);
        EXPECT_EQ(id.record.microcodeRevision, -1);
    }, R"({"cpu": {"msr": {"0x35": "0x00040008"}}})");
}

TEST(IntelVendor, LimitedMaximumLeafIsLiftedAndPutBack) {
    // A Core 2 whose firmware limits leaf 0 to 2: bit 22 of IA32_MISC_ENABLE
    // is cleared for the reading and set again.
    simtest::SimMachine sim(R"({"cpu": {"msr": {"0x1A0": "0x00400000"}}})",
                            {{"cpuid.txt", IntelLeaf0(2) + Line(1, 0x000006FB, 0x00040800, 0, 0x10000000)}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    cpu.SetLogging(true);
    ASSERT_TRUE(cputest::OnIdentified(0, [](CCPUThread& record) {
        EXPECT_EQ(record.maxStandardLeaf, 2u) << "the record keeps the limit it was identified with";
        EXPECT_STREQ(record.name, "Intel Core 2");
    }));
    auto log = cpu.TakeLog();
    std::vector<std::pair<uint32_t, uint64_t>> misc;
    for (const auto& w : log)
        if (w.index == 0x1A0) misc.emplace_back(w.index, w.value);
    ASSERT_EQ(misc.size(), 2u);
    EXPECT_EQ(misc[0].second, 0u);
    EXPECT_EQ(misc[1].second, 0x00400000u);
}

// ------------------------------------------------------------------ AMD and Hygon

std::string AMDWithLeaf6(uint32_t leaf1Eax, uint32_t ecx, uint32_t edx) {
    return std::string(kAMDVendor) + Line(1, leaf1Eax, 0, 0, 0) + Line(0x80000000u, 0x80000006u, 0, 0, 0) +
           Line(0x80000001u, leaf1Eax + 0x100, 0, 0, 0) + Line(0x80000006u, 0, 0, ecx, edx);
}

struct ExtendedCacheCase {
    const char* what;
    uint32_t leaf1Eax, ecx, edx;
    int l2Size, l2Ways, l2Line, l3Size, l3Ways;
};

const ExtendedCacheCase kExtendedCaches[] = {
    // case                            leaf 1 EAX  ECX         EDX         L2    ways line  L3    ways
    {"4 KB: no level-2 cache",         0x00000681, 0x00044140, 0,          -1,   -1,  -1,   -1,   -1},
    {"256 KB, 4 ways",                 0x00000681, 0x01004140, 0,          256,  4,   64,   -1,   -1},
    {"a way code without a row",       0x00000681, 0x01003140, 0,          256,  -1,  64,   -1,   -1},
    {"first Duron stepping: 64 KB",    0x00000630, 0x00018140, 0,          64,   16,  64,   -1,   -1},
    {"later Duron: as reported",       0x00000631, 0x00808140, 0,          128,  16,  64,   -1,   -1},
    {"8 MB level 3, 32 ways",          0x00100F42, 0x02006140, 0x0040A140, 512,  8,   64,   8192, 32},
    {"level 3 below 256 KB: none",     0x00100F42, 0x02006140, 0x0003A140, 512,  8,   64,   -1,   -1},
};

TEST(AMDVendor, ExtendedCacheLeafGuardsAndWays) {
    for (const ExtendedCacheCase& c : kExtendedCaches) {
        SCOPED_TRACE(c.what);
        OnMachine<AMD_CPU_Infos>(AMDWithLeaf6(c.leaf1Eax, c.ecx, c.edx), [&](auto& id) {
            CCacheDescriptor l2 = Cache(id.record, 2, 3), l3 = Cache(id.record, 3, 3);
            EXPECT_EQ(l2.size, c.l2Size);
            EXPECT_EQ(l2.ways, c.l2Ways);
            EXPECT_EQ(l2.lineSize, c.l2Line);
            EXPECT_EQ(l3.size, c.l3Size);
            EXPECT_EQ(l3.ways, c.l3Ways);
        });
    }
}

TEST(AMDVendor, DeterministicLeafDescriptorsStand) {
    // Leaf 0x8000001D says 32 KB of L1 data and 512 KB of L2; the older
    // leaves say otherwise and fill only the instruction cache.
    const std::string cpuid = std::string(kAMDVendor) + Line(1, 0x00800F11, 0x07100800, 0, 0) +
                              Line(0x80000000u, 0x8000001Eu, 0, 0, 0) +
                              Line(0x80000001u, 0x00800F11, 0, 0x35C233FF, 0) +
                              Line(0x80000005u, 0, 0, 0x40020140, 0x40040140) +
                              Line(0x80000006u, 0, 0, 0x04006140, 0) +
                              Line(0x8000001Du, 0x00004121, 0x01C0003F, 0x0000003F, 0, 0) +
                              Line(0x8000001Du, 0x00004143, 0x01C0003F, 0x000003FF, 0x2, 1) +
                              Line(0x8000001Du, 0, 0, 0, 0, 2) + Line(0x8000001Eu, 0x0E, 0x0103, 0, 0);
    OnMachine<AMD_CPU_Infos>(cpuid, [](auto& id) {
        CCacheDescriptor l1d = Cache(id.record, 1, 1), l1i = Cache(id.record, 1, 2), l2 = Cache(id.record, 2, 3);
        EXPECT_EQ(l1d.size, 32);
        EXPECT_EQ(l1d.ways, 8);
        EXPECT_EQ(l1i.size, 64) << "from leaf 0x80000005";
        EXPECT_EQ(l1i.ways, 4);
        EXPECT_EQ(l2.size, 512);
        EXPECT_EQ(l2.sharingCount, 2);
        EXPECT_EQ(id.record.apicId, 7);
        EXPECT_EQ(id.record.reportedCoreId, 3);
        EXPECT_EQ(id.record.virtualisation, 1);
        // The family object, once installed, names the part itself.
        EXPECT_STREQ(id.record.name, id.record.GetFamilyInfos() ? "AMD Ryzen" : "AMD K17");
    });
}

TEST(AMDVendor, MicrocodeFromThePatchLevel) {
    const std::string k8 = std::string(kAMDVendor) + Line(1, 0x00020F32, 0, 0, 0) +
                           Line(0x80000000u, 0x80000001u, 0, 0, 0) + Line(0x80000001u, 0x00020F32, 0, 0, 0);
    OnMachine<AMD_CPU_Infos>(k8, [](auto& id) { EXPECT_EQ(id.record.microcodeRevision, 0x0800820D); },
              R"({"cpu": {"msr": {"0x8B": "0x0800820D"}}})", true);
    OnMachine<AMD_CPU_Infos>(k8, [](auto& id) { EXPECT_EQ(id.record.microcodeRevision, -1); },
              R"({"cpu": {"msr": {"0x8B": 0}}})", true);
}

TEST(AMDVendor, FamiliesWithoutAClass) {
    // Family 0Fh + 12h = 33.
    const std::string k21 = std::string(kAMDVendor) + Line(1, 0x01200F00, 0, 0, 0) +
                            Line(0x80000000u, 0x80000001u, 0, 0, 0) + Line(0x80000001u, 0x01200F00, 0, 0, 0);
    OnMachine<AMD_CPU_Infos>(k21, [](auto& id) {
        EXPECT_STREQ(id.record.name, "AMD K21");
        EXPECT_EQ(id.record.family, 33);
        EXPECT_EQ(id.record.classCode, CPU_CLASS_AMD);
        EXPECT_EQ(id.record.GetFamilyInfos(), nullptr);
        for (float v : {id.record.GetMultiplier(), id.record.UpdateTemperatures(), id.record.UpdatePower(),
                        id.record.MeasureCoreClock(), id.record.MeasureBusClock()})
            EXPECT_EQ(v, -1.0f);
    });
    // An unknown family (0Fh + 0Ch = 27) keeps the name the vendor choice gave.
    const std::string k1b = std::string(kAMDVendor) + Line(1, 0x00C00F00, 0, 0, 0) +
                            Line(0x80000000u, 0x80000001u, 0, 0, 0) + Line(0x80000001u, 0x00C00F00, 0, 0, 0);
    OnMachine<AMD_CPU_Infos>(k1b, [](auto& id) {
        EXPECT_STREQ(id.record.name, "AMD Processor");
        EXPECT_EQ(id.record.family, 27);
    });
}

TEST(HygonVendor, OtherFamiliesKeepTheirName) {
    const std::string cpuid = std::string(kHygonVendor) + Line(1, 0x00A00F00, 0, 0, 0) +
                              Line(0x80000000u, 0x80000006u, 0, 0, 0) + Line(0x80000001u, 0x00A00F00, 0, 0, 0) +
                              Line(0x80000005u, 0, 0, 0x20080140, 0x40040140) + Line(0x80000006u, 0, 0, 0x02006140, 0);
    OnMachine<Hygon_CPU_Infos>(cpuid, [](auto& id) {
        EXPECT_STREQ(id.record.name, "HygonGenuine Processor");
        EXPECT_EQ(id.record.family, 25);
        EXPECT_EQ(id.record.classCode, CPU_CLASS_HYGON);
        EXPECT_EQ(id.record.cacheList->GetCount(), 0) << "only leaf 0x8000001D describes a Hygon's caches";
    });
}

}  // namespace
