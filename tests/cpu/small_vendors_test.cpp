// The smaller makers (Transmeta, UMC, NexGen, Rise, DM&P, IBM) and the
// generic 386 and 486 classes: the public dumps where there are any, made-up
// identification words where there are none, and the processors without the
// identification instruction on a simulated Windows 9x machine whose driver
// times them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cyrix_infos.h"
#include "sdk/cpu/small_vendors.h"
#include "sdk/cpu/via_infos.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/identified.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::CpuidLine;

using Seen = cputest::Identified;

// Processor 0 of a machine of `cpuid` (a path with "@" or the text) and
// the machine.json members `json`, the driver started.
Seen Identify(const std::string& cpuid, const std::string& json = "") {
    std::map<std::string, std::string> files;
    // An empty dump adds no cpuid.txt at all, rather than an empty file; the tests of processors
    // without the identification instruction rely on this and describe the processor by `json`
    // alone.
    if (!cpuid.empty()) files["cpuid.txt"] = cpuid;
    // The outer braces are added here, so callers pass bare members such as "cpu": {...} without
    // enclosing them.
    simtest::SimMachine sim("{" + json + "}", files);
    return cputest::IdentifyFirst(sim);
}

// The leading "@" makes Identify's machine read the dump from that path instead of taking the
// string as the dump's text.
std::string Instlat(const char* file) { return "@" + simtest::TestData(std::string("cpuid/instlatx64/") + file); }

TEST(SmallVendorDumps, EfficeonRiseAndVortex) {
    Seen e = Identify(Instlat("GenuineTMx86/GenuineTMx860000F24_Efficeon_CPUID.txt"));
    EXPECT_EQ(e.name, "Transmeta Efficeon TM8000");
    EXPECT_EQ(e.codeName, "Astro");
    EXPECT_FLOAT_EQ(e.technology, 0.13f);
    EXPECT_EQ(e.classCode, 0x10000002u);
    EXPECT_EQ(e.package, 0x10032);
    // Both ends of the range count: 0x80860000 through 0x80860007 is eight leaves.
    EXPECT_EQ(e.vendorLines, 8) << "leaves 0x80860000 to 0x80860007";
    EXPECT_EQ(e.l2.size, 1024);
    EXPECT_EQ(e.l2.ways, 4);
    EXPECT_EQ(e.brand, "Transmeta Efficeon(tm) Processor TM8000");

    struct Case {
        const char* file;
        const char* name;
        const char* codeName;
        float technology;
        int l1i;
    };
    // Both parts share class and package, so those are checked as constants in the loop; the rows
    // hold what differs. The mP6-II is expected to have no code name and a level-1 code cache size
    // of -1, not 0.
    const Case rise[] = {
        {"RiseRiseRise/RiseRiseRise0000504_mP6_CPUID.txt", "Rise mP6", "Kirin", 0.25f, 8},
        {"RiseRiseRise/RiseRiseRise0000580_mP6II_CPUID.txt", "Rise mP6-II", "", 0.25f, -1},
    };
    for (const Case& c : rise) {
        SCOPED_TRACE(c.file);
        Seen s = Identify(Instlat(c.file));
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.codeName, c.codeName);
        EXPECT_FLOAT_EQ(s.technology, c.technology);
        EXPECT_EQ(s.classCode, 0x80000001u);
        EXPECT_EQ(s.package, 0x10004);
        EXPECT_EQ(s.l1i.size, c.l1i);
    }

    Seen dx3 = Identify(Instlat("Vortex86_SoC/Vortex86_SoC0000611_Vortex86DX3_CPUID.txt"));
    EXPECT_EQ(dx3.name, "DM&P Vortex86 DX3");
    EXPECT_EQ(dx3.revision, "A9126");
    EXPECT_EQ(dx3.classCode, 0x20000005u);
    EXPECT_EQ(dx3.package, 0x1005B);
    EXPECT_EQ(dx3.cores, 2);
    EXPECT_EQ(dx3.logical, 2);
    EXPECT_FLOAT_EQ(dx3.bus, 100.0f);
    // The trailing blanks belong to the expected value: the brand is compared as the processor
    // reports it, padding included, so trimming it anywhere would fail here.
    EXPECT_EQ(dx3.brand, "Vortex86DX3                                     ");
    EXPECT_EQ(Identify(Instlat("Vortex86_SoC/Vortex86_SoC0000586_Vortex86MX_MMX_CPUID.txt")).name, "DM&P Vortex86 MX");
}

// The Vortex86 north bridge names the part by register 0x90 of 0:0.0,
// whatever family and model the processor reports.
TEST(SmallVendorDumps, VortexSignatureNamesThePart) {
    struct Case {
        const char* file;
        // The register as a little-endian number, so its text reads from the low byte up:
        // 0x32504D44 is the bytes 44 4D 50 32, "DMP2".
        uint32_t signature;
        const char* name;
        int l2, l1i;
    };
    // The same DX dump appears with three signatures, and the DX3 dump with a DX one, to show that
    // the signature wins over family and model. With signature 0 the name falls back to what the
    // processor reports, still DX here, but the level-2 size of 512 is no longer found and -1 is
    // expected.
    const Case cases[] = {
        {"Vortex86_SoC/Vortex86_SoC0000522_Vortex86DX_CPUID.txt", 0x32504D44, "DM&P Vortex86 DX", 512, 16},   // "DMP2"
        {"Vortex86_SoC/Vortex86_SoC0000522_Vortex86DX_CPUID.txt", 0x31504D44, "DM&P Vortex86 SX", -1, 16},    // "DMP1"
        {"Vortex86_SoC/Vortex86_SoC0000611_Vortex86DX3_CPUID.txt", 0x32504D44, "DM&P Vortex86 DX", 512, 16},
        {"Vortex86_SoC/Vortex86_SoC0000586_Vortex86MX_MMX_CPUID.txt", 0x36504D44, "DM&P Vortex86 MX", 512, 32},  // "DMP6"
        {"Vortex86_SoC/Vortex86_SoC0000522_Vortex86DX_CPUID.txt", 0, "DM&P Vortex86 DX", -1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are printed low one first, as a configuration space dump lists them. The text
        // comes to well under 200 characters, so 512 leaves room for a further row or two;
        // snprintf would cut a longer one short without an error.
        char dump[512];
        // The north bridge's first 0xA0 bytes: its ids and the signature.
        std::snprintf(dump, sizeof dump,
                      "00:00.0 Host bridge: Device 17f3:6021 (rev 02)\n"
                      "00: f3 17 21 60 06 00 00 22 02 00 00 06 00 00 00 00\n"
                      "90: %02x %02x %02x %02x 00 00 00 00 00 00 00 00 00 00 00 00\n\n",
                      c.signature & 0xFF, (c.signature >> 8) & 0xFF, (c.signature >> 16) & 0xFF, c.signature >> 24);
        // The path goes in without the "@" that Instlat adds, so the two helpers cannot be
        // swapped. The machine is held in `pci` until the end of the pass because the
        // identification below runs against it.
        auto pci = pcitest::PciMachine::FromText(dump, "", simtest::TestData(std::string("cpuid/instlatx64/") + c.file));
        ASSERT_TRUE(pci->Ready()) << pci->Error();
        Seen s;
        // The snapshot is copied out inside the callback, while the thread object is at hand, and
        // checked afterwards.
        cputest::OnIdentified(0, [&](CCPUThread& r) { s = cputest::Snapshot(r); });
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.l2.size, c.l2);
        EXPECT_EQ(s.l1i.size, c.l1i);
    }
}

// ------------------------------------------------------------ made-up parts

// Leaf 0 of `vendor` (12 characters) and leaf 1 of `signature`.
std::string Leaves(const char* vendor, uint32_t signature, uint32_t maxLeaf = 1) {
    // The twelve characters are spread over EBX, EDX and ECX in that order, while CpuidLine takes
    // EAX, EBX, ECX, EDX; hence w[0], w[2], w[1]. For "GenuineTMx86" EBX holds "Genu", EDX "ineT"
    // and ECX "Mx86". A shorter vendor would be read past its end, so names are padded with
    // blanks, as in "UMC UMC UMC ".
    uint32_t w[3];
    std::memcpy(w, vendor, 12);
    return CpuidLine(0, maxLeaf, w[0], w[2], w[1]) + CpuidLine(1, signature, 0, 0, 0);
}

TEST(SmallVendors, UMCNexGenAndCrusoe) {
    struct Case {
        const char* what;
        std::string dump;
        std::string json;
        const char* name;
        CPU_CLASS classCode;
        float technology, aam, multiplier;
        int l1, l1i;
    };
    // The revision sits in EBX of leaf 0x80860001. There is no leaf 0x80000006 in this dump, so no
    // level-2 size can be found.
    const std::string crusoe = Leaves("GenuineTMx86", 0x543) + CpuidLine(0x80860000u, 0x80860001u, 0, 0, 0) +
                               CpuidLine(0x80860001u, 0, 0x01040000, 0, 0);
    // In these rows -1 marks a value expected to stay undetermined. UMC signature 0x533 is family
    // 5 rather than 4, so only the general class is expected. The two Nx586 rows use identical
    // leaves; the "fpu" member alone decides whether the name includes the Nx587.
    const Case cases[] = {
        {"UMC U5S", Leaves("UMC UMC UMC ", 0x423), "", "UMC U5S", 0x40000001, 0.6f, 12, -1, 8, -1},
        {"UMC U486DX2", Leaves("UMC UMC UMC ", 0x433), "", "UMC U486DX2", 0x40000002, 0.6f, 12, -1, 8, -1},
        {"UMC of another family", Leaves("UMC UMC UMC ", 0x533), "", "UMC Processor", CPU_CLASS_UMC, -1, -1, -1, -1, -1},
        {"Nx586 with its coprocessor", Leaves("NexGenDriven", 0x562), "", "NexGen Nx586 + Nx587", 0x81000001, 0.5f, 12, 2,
         -1, 16},
        {"Nx586 alone", Leaves("NexGenDriven", 0x562), R"("cpu": {"fpu": "none"})", "NexGen Nx586", 0x81000001, 0.5f, 12,
         2, -1, 16},
        // Revision 0x0104 without a level-2 cache keeps its name but not its
        // technology and class.
        {"Crusoe 0x0104 without a level-2 cache", crusoe, "", "Transmeta Processor", 0x10000001, 0.13f, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen s = Identify(c.dump, c.json);
        EXPECT_EQ(s.name, c.name);
        // The code is streamed in hexadecimal so that a failure can be compared with the table
        // directly.
        EXPECT_EQ(s.classCode, c.classCode) << std::hex << s.classCode;
        EXPECT_FLOAT_EQ(s.technology, c.technology);
        EXPECT_FLOAT_EQ(s.aam, c.aam);
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
        EXPECT_EQ(s.l1.size, c.l1);
        EXPECT_EQ(s.l1i.size, c.l1i);
    }
}

TEST(SmallVendors, CrusoeByRevisionAndCache) {
    struct Case {
        uint32_t revision;
        // The upper 16 bits are the size in KB: 0x01004180 gives 256, 0x02004180 gives 512 and
        // 0x00804180 gives 128.
        uint32_t l2ecx;  // leaf 0x80000006 ECX
        const char* name;
        float technology;
    };
    // Neither value is enough alone. Revision 0x01030100 is a TM5400 with 256 KB and a TM5600 with
    // 512 KB, while 512 KB with revision 0x01030000 is a TM5800. The last row pairs a known
    // revision with 128 KB, which matches no part: the general name is used but the technology of
    // 0.13 remains.
    const Case cases[] = {
        {0x01010000, 0, "Transmeta Crusoë TM3200", 0.22f},
        {0x01030100, 0x01004180, "Transmeta Crusoë TM5400", 0.18f},
        {0x01030100, 0x02004180, "Transmeta Crusoë TM5600", 0.18f},
        {0x01030000, 0x02004180, "Transmeta Crusoë TM5800", 0.13f},
        {0x01050000, 0x01004180, "Transmeta Crusoë TM5500", 0.13f},
        {0x01050000, 0x00804180, "Transmeta Processor", 0.13f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaf 0x80000000 has to announce 0x80000006 as the highest extended leaf, or the cache
        // leaf would lie outside the reported range.
        const std::string dump = Leaves("GenuineTMx86", 0x543) + CpuidLine(0x80000000u, 0x80000006u, 0, 0, 0) +
                                 CpuidLine(0x80000001u, 0x543, 0, 0, 0) + CpuidLine(0x80000006u, 0, 0, c.l2ecx, 0) +
                                 CpuidLine(0x80860000u, 0x80860001u, 0, 0, 0) + CpuidLine(0x80860001u, 0, c.revision, 0, 0);
        Seen s = Identify(dump);
        EXPECT_EQ(s.name, c.name);
        EXPECT_FLOAT_EQ(s.technology, c.technology);
        EXPECT_EQ(s.package, 0x10012);
    }
    // Without the Transmeta range nothing is read and nothing is dumped.
    Seen s = Identify(Leaves("GenuineTMx86", 0x543));
    // With leaves 0 and 1 alone the vendor string still selects the maker, so the general
    // Transmeta name is expected rather than an unknown processor.
    EXPECT_EQ(s.vendorLines, 0);
    EXPECT_EQ(s.name, "Transmeta Processor");
}

// ------------------------------------------------------------ no identification instruction

// A Windows 98 machine whose processor lacks the identification
// instruction; its driver times AAM loops against the interval timer and
// probes the bus width.
// The virtual device is loaded from the temporary directory.
class Windows98 {
public:
    Windows98() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal. If it fails, temp_ stays empty.
        char dir[] = "/tmp/kelo-win98-XXXXXX";
        if (mkdtemp(dir)) temp_ = dir;
    }
    ~Windows98() {
        // An empty temp_ means no directory was made, and there is nothing to remove.
        if (!temp_.empty()) std::filesystem::remove_all(temp_);
    }
    // `cpu` holds further members of the "cpu" object without braces. It must not be empty, since
    // it follows a comma. The result has no outer braces either, because Identify adds them.
    std::string Profile(const std::string& cpu) const {
        return R"("environment": {"platform": "9x", "major": 4, "minor": 10, "arch": "x86", "temp_dir": ")" + temp_ +
               R"("}, "cpu": {"identification_instruction": false, )" + cpu + "}";
    }

private:
    // Owned by this object and deleted with it, so the object must outlive every machine built
    // from its profiles.
    std::string temp_;
};

TEST(LegacyProcessors, NamedByGenerationClockBusAndCoprocessor) {
    struct Case {
        const char* what;
        std::string cpu;
        const char* name;
        CPU_CLASS classCode;
        int package;
    };
    // Rows differ in one or two inputs to isolate each rule. With a 32-bit bus, 40 MHz makes a 386
    // an AMD part and 33 MHz leaves it generic; at 40 MHz a 16-bit bus turns DX into SX. Leaving
    // out "bus_width" gives the undecided probe and package -1, and leaving out "fpu" gives a
    // processor with a coprocessor.
    const Case cases[] = {
        {"40 MHz 386 with a 32-bit bus", R"("generation": 386, "tsc_mhz": 40, "aam_cycles": 17, "bus_width": 32, "fpu": "none")",
         "AMD Am386DX", 0x2000102, 0x10068},
        {"33 MHz 386 with a 32-bit bus", R"("generation": 386, "tsc_mhz": 33, "aam_cycles": 17, "bus_width": 32, "fpu": "none")",
         "80386DX", CPU_CLASS_GENERIC_386, 0x10068},
        {"40 MHz 386 with a 16-bit bus", R"("generation": 386, "tsc_mhz": 40, "aam_cycles": 17, "bus_width": 16, "fpu": "none")",
         "AMD Am386SX", 0x2000101, 0x1006A},
        {"a bus the probe cannot tell", R"("generation": 386, "tsc_mhz": 33, "aam_cycles": 17)", "80386 w/ Coprocessor",
         CPU_CLASS_GENERIC_386, -1},
        {"80 MHz 486 with a coprocessor", R"("generation": 486, "tsc_mhz": 80, "aam_cycles": 15)", "AMD Am486DX2", 0x2000200,
         0x1002A},
        {"66 MHz 486", R"("generation": 486, "tsc_mhz": 66.67, "aam_cycles": 15)", "80486DX2", CPU_CLASS_GENERIC_486, 0x1002A},
        {"25 MHz 486 without a coprocessor", R"("generation": 486, "tsc_mhz": 25, "aam_cycles": 15, "fpu": "none")", "80486SX",
         CPU_CLASS_GENERIC_486, 0x1002A},
        {"40 MHz 486 without a coprocessor", R"("generation": 486, "tsc_mhz": 40, "aam_cycles": 15, "fpu": "none")",
         "AMD Am486SX", 0x2000200, 0x1002A},
    };
    // One directory serves all the cases; it is declared outside the loop so that it lasts until
    // the final machine is gone.
    Windows98 w98;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen s = Identify("", w98.Profile(c.cpu));
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.classCode, c.classCode) << std::hex << s.classCode;
        EXPECT_EQ(s.package, c.package);
    }
}

// On NT there is no interval-timer loop and no bus probe: the generic names.
TEST(LegacyProcessors, WithoutTheNineXDriverTheGenericNamesStay) {
    // The same 40 MHz that makes an Am386 in the Windows 98 table yields the generic name here,
    // since the clock is not measured that way. The AAM count of 17 is still expected.
    Seen s386 = Identify("", R"("cpu": {"identification_instruction": false, "generation": 386, "tsc_mhz": 40})");
    EXPECT_EQ(s386.name, "80386 w/ Coprocessor");
    EXPECT_FLOAT_EQ(s386.aam, 17.0f);
    // No "generation" is given, and the simulated processor is then expected to be taken for a
    // 486.
    Seen s486 = Identify("", R"("cpu": {"identification_instruction": false, "fpu": "none"})");
    EXPECT_EQ(s486.name, "80486SX");
    EXPECT_EQ(s486.l1.size, 8);
}

TEST(LegacyProcessors, IBMAndNexGenProbes) {
    struct Case {
        const char* what;
        std::string cpu;
        const char* name;
        CPU_CLASS classCode;
        float multiplier;
        int l1;
    };
    // The probe tells the IBM parts apart by which register a user-mode access gets through to
    // while the rest are refused: 0x1003 for the 486SLC2, 0x1000 for the 486SLC. Register 0x1002
    // supplies the SLC2's ratio: 0x3000000 gives 2, 0x1000000 gives none. The SLC row holds the
    // same 0x3000000 and still expects -1. The NexGen row is recognised by a division that leaves
    // the flags alone, which settles the class but not the name.
    const Case cases[] = {
        {"486SLC2: the third register runs", R"("user_msr": {"default": "privileged", "0x1003": "runs"}, "msr": {"0x1002": "0x3000000"})",
         "IBM 486SLC2", 0x82000002, 2.0f, 16},
        {"486SLC2 with a code without a ratio", R"("user_msr": {"default": "privileged", "0x1003": "runs"}, "msr": {"0x1002": "0x1000000"})",
         "IBM 486SLC2", 0x82000002, -1.0f, 16},
        {"486SLC: the first register runs", R"("user_msr": {"default": "privileged", "0x1000": "runs"}, "msr": {"0x1002": "0x3000000"})",
         "IBM 486SLC", 0x82000002, -1.0f, 16},
        {"NexGen by its division", R"("generation": 386, "division": "keeps-flags")", "Unknown Processor", CPU_CLASS_NEXGEN, -1.0f,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen s = Identify("", R"("cpu": {"identification_instruction": false, )" + c.cpu + "}");
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.classCode, c.classCode) << std::hex << s.classCode;
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
        EXPECT_EQ(s.l1.size, c.l1);
    }
}

// This PC: unless it is of one of these makers, none of their objects is
// made for it.
TEST(SmallVendorHost, ThisMachineMakesNoneOfTheseObjects) {
    // Both are set inside the callback and `checked` is read after it, to tell a real pass from a
    // machine the test does not apply to.
    bool ours = false, checked = false;
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& r) {
        const std::string vendor = r.vendorString;
        // The comparison is exact, so the trailing blank of the UMC string matters.
        for (const char* v : {"CentaurHauls", "CyrixInstead", "Geode by NSC", "GenuineTMx86", "UMC UMC UMC ",
                              "NexGenDriven", "RiseRiseRise", "Vortex86 SoC"})
            ours |= vendor == v;
        // This leaves the callback, not the test. A processor without the identification
        // instruction is passed over too, as it could rightly get a 386, 486 or IBM object.
        if (ours || !r.hasIdentificationInstruction) return;
        checked = true;
        // A null pointer is acceptable here: dynamic_cast of null gives null, so a processor
        // without a vendor object passes.
        CCPUInfos* v = r.GetVendorInfos();
        EXPECT_EQ(dynamic_cast<VIA_CPU_Infos*>(v), nullptr);
        EXPECT_EQ(dynamic_cast<Cyrix_CPU_Infos*>(v), nullptr);
        EXPECT_EQ(dynamic_cast<Transmeta_CPU_Infos*>(v), nullptr);
        EXPECT_EQ(dynamic_cast<DMP_CPU_Infos*>(v), nullptr);
        EXPECT_EQ(dynamic_cast<IBM_CPU_Infos*>(v), nullptr);
        EXPECT_EQ(dynamic_cast<CCPUInfos_386*>(r.GetFamilyInfos()), nullptr);
        EXPECT_EQ(dynamic_cast<CCPUInfos_486*>(r.GetFamilyInfos()), nullptr);
    }));
    // Reported as skipped instead of passed, since none of the expectations ran.
    if (!checked) GTEST_SKIP() << "a processor of one of these makers";
}

}  // namespace
