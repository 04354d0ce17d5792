// SiS, ALi, OPTi, UMC and Cyrix host bridges on simulated machines: every
// table row, the readers at their extreme and unlisted codes (a field whose
// code no table lists keeps its value), the board cache and the
// processor's level-1 mode flag, the shared port space at 0x22, the M1489
// and MediaGXm unlock-read-restore sequences on the port log, the MediaGXm
// register block in memory, and the tables' ids against pci.ids.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/northbridge_sis_ali_opti_umc_cyrix.h"
#include "sdk/core/regspace.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/chipset/pci_ids.h"

namespace {

using bridgetest::BridgeMachine;
using bridgetest::Fn;

// These ids serve both as the simulated configuration value and as the key that picks an identify
// routine. The Aladdin 5 row with vendor 0x1025 has no constant here and is meant to end up in the
// ALi routine.
constexpr int kSiS = 0x1039, kALi = 0x10B9, kOPTi = 0x1045, kUMC = 0x1060, kCyrix = 0x1078;

// ---------------------------------------------------------------- names

TEST(LegacyHostBridges, EveryRowNamesItsPart) {
    // One bridge to simulate and what its record must hold afterwards. result is the return value
    // of the vendor routine itself, and ecc is compared with eccReported.
    struct Case {
        int vendor, device, revision;
        const char* vendorText;
        const char* model;
        const char* revisionText;
        int result, ecc;
    };
    // Where the revision decides the name, rows sit on both sides of the boundary: device 0x0648
    // is a 648 at 0x50 and a 648FX from 0x51 up to 0xFF. Device 0x0655 also has stepping names, so
    // 0x00 must read "A0" and 0x10 "B0", while 0x11 falls back to the plain hex text "11". A
    // device id without a name must give "ID" and four hex digits.
    const Case cases[] = {
        // vendor device  rev   vendor   model                     revision  result ecc
        {kSiS, 0x0406, 0x01, "SiS", "85C501/2",                "01", 1, 0},
        {kSiS, 0x0496, 0x01, "SiS", "85C496/497",              "01", 1, 0},
        {kSiS, 0x0530, 0x01, "SiS", "530",                     "01", 1, 0},
        {kSiS, 0x0540, 0x01, "SiS", "540",                     "01", 1, 0},
        {kSiS, 0x0620, 0x01, "SiS", "620",                     "01", 1, 0},
        {kSiS, 0x0630, 0x01, "SiS", "630",                     "01", 1, 0},
        {kSiS, 0x0635, 0x01, "SiS", "635",                     "01", 1, 0},
        {kSiS, 0x0640, 0x01, "SiS", "640",                     "01", 1, 0},
        {kSiS, 0x0645, 0x01, "SiS", "645",                     "01", 1, 0},
        {kSiS, 0x0646, 0x01, "SiS", "645DX",                   "01", 1, 0},
        {kSiS, 0x0648, 0x50, "SiS", "648",                     "50", 1, 0},
        {kSiS, 0x0648, 0x51, "SiS", "648FX",                   "51", 1, 0},
        {kSiS, 0x0648, 0xFF, "SiS", "648FX",                   "FF", 1, 0},
        {kSiS, 0x0649, 0x01, "SiS", "649",                     "01", 1, 0},
        {kSiS, 0x0650, 0x01, "SiS", "650",                     "01", 1, 0},
        {kSiS, 0x0651, 0x01, "SiS", "651",                     "01", 1, 0},
        {kSiS, 0x0655, 0x00, "SiS", "655",                     "A0", 1, 0},
        {kSiS, 0x0655, 0x10, "SiS", "655",                     "B0", 1, 0},
        {kSiS, 0x0655, 0x50, "SiS", "655FX",                   "50", 1, 0},
        {kSiS, 0x0655, 0x60, "SiS", "655TX",                   "60", 1, 0},
        {kSiS, 0x0655, 0x11, "SiS", "655",                     "11", 1, 0},
        {kSiS, 0x0656, 0x01, "SiS", "656",                     "01", 1, 1},
        {kSiS, 0x0658, 0x01, "SiS", "R658",                    "01", 1, 0},
        {kSiS, 0x0659, 0x01, "SiS", "R659",                    "01", 1, 0},
        {kSiS, 0x0661, 0x01, "SiS", "661FX",                   "01", 1, 0},
        {kSiS, 0x0662, 0x01, "SiS", "662",                     "01", 1, 0},
        {kSiS, 0x0730, 0x01, "SiS", "730",                     "01", 1, 0},
        {kSiS, 0x0735, 0x01, "SiS", "735",                     "01", 1, 0},
        {kSiS, 0x0740, 0x01, "SiS", "740",                     "01", 1, 0},
        {kSiS, 0x0741, 0x01, "SiS", "741GX",                   "01", 1, 0},
        {kSiS, 0x0746, 0x01, "SiS", "746FX",                   "01", 1, 0},
        {kSiS, 0x0748, 0x01, "SiS", "748",                     "01", 1, 0},
        {kSiS, 0x0755, 0x01, "SiS", "755/755FX",               "01", 1, 0},
        {kSiS, 0x0756, 0x01, "SiS", "756",                     "01", 1, 0},
        {kSiS, 0x0760, 0x02, "SiS", "760",                     "02", 1, 0},
        {kSiS, 0x0760, 0x03, "SiS", "760GX",                   "03", 1, 0},
        {kSiS, 0x0761, 0x01, "SiS", "761GX",                   "01", 1, 0},
        {kSiS, 0x5511, 0x01, "SiS", "5511",                    "01", 1, 0},
        {kSiS, 0x5597, 0x01, "SiS", "5597",                    "01", 1, 0},
        {kSiS, 0x0008, 0x01, "SiS", "ID0008",                  "01", 0, 0},  // unlisted: 0
        {kALi, 0x1489, 0x01, "ALI", "M1489/M1487",             "01", 1, 0},
        {kALi, 0x1531, 0x01, "ALI", "M1531",                   "01", 1, 0},
        {0x1025, 0x1541, 0x01, "ALI", "Aladdin 5",             "01", 1, 0},
        {kALi, 0x1541, 0x01, "ALI", "Aladdin 5",               "01", 1, 0},
        {kALi, 0x1647, 0x01, "ALI", "AliMagiK1",               "01", 1, 0},
        {kALi, 0x1561, 0x01, "ALI", "M1561",                   "01", 1, 0},
        {kALi, 0x1621, 0x01, "ALI", "Aladdin Pro II",          "01", 1, 0},
        {kALi, 0x1631, 0x01, "ALI", "Aladdin Pro III",         "01", 1, 0},
        {kALi, 0x1641, 0x01, "ALI", "Aladdin Pro IV",          "01", 1, 0},
        {kALi, 0x1644, 0x01, "ALI", "CyberAladdin-T (M1644)",  "01", 1, 0},
        {kALi, 0x1646, 0x01, "ALI", "CyberMagiK",              "01", 1, 0},
        {kALi, 0x1651, 0x01, "ALI", "Aladdin Pro 5",           "01", 1, 0},
        {kALi, 0x1671, 0x01, "ALI", "M1671",                   "01", 1, 0},
        {kALi, 0x1681, 0x01, "ALI", "M1681",                   "01", 1, 0},
        {kALi, 0x1683, 0x01, "ALI", "M1683",                   "01", 1, 0},
        {kALi, 0x1687, 0x01, "ALI", "M1687",                   "01", 1, 0},
        {kALi, 0x1689, 0x01, "ALI", "M1689",                   "01", 1, 0},
        {kALi, 0x1695, 0x01, "ALI", "M1695",                   "01", 1, 0},
        {kALi, 0x1697, 0x01, "ALI", "M1697",                   "01", 1, 0},
        {kALi, 0x1543, 0x01, "ALI", "ID1543",                  "01", 1, 0},  // unlisted: still 1
        {kOPTi, 0xC822, 0x01, "Opti", "82C822",                "01", 1, 0},
        {kOPTi, 0xC824, 0x01, "Opti", "82C824",                "01", 1, 0},
        {kOPTi, 0xC825, 0x01, "Opti", "82C825",                "01", 1, 0},
        {kOPTi, 0xC832, 0x01, "Opti", "82C832",                "01", 1, 0},
        {kOPTi, 0xC700, 0x01, "Opti", "IDC700",                "01", 1, 0},
        {kUMC, 0x8881, 0x01, "UMC", "UM8881F",                 "01", 1, 0},
        {kUMC, 0x8886, 0x01, "UMC", "UM8886F",                 "01", 1, 0},
        {kUMC, 0x8890, 0x01, "UMC", "ID8890",                  "01", 1, 0},
        {kCyrix, 0x0001, 0x01, "Cyrix", "MediaGXm MMX",        "01", 1, 0},
        {kCyrix, 0x0002, 0x01, "Cyrix", "ID0002",              "01", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " rev " + c.revisionText);
        // A new machine per row keeps one part's registers and records from reaching the next row.
        BridgeMachine m({{"00:00.0", c.vendor, c.device, c.revision}});
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        // The routine is picked by hand so that its return value can be checked without the
        // dispatch in between. ALi is the fallthrough, which is how the 0x1025 row reaches it.
        NorthBridgeIdentifier routine = c.vendor == kSiS     ? IdentifySiSNorthBridge
                                        : c.vendor == kOPTi  ? IdentifyOPTiNorthBridge
                                        : c.vendor == kUMC   ? IdentifyUMCNorthBridge
                                        : c.vendor == kCyrix ? IdentifyCyrixNorthBridge
                                                             : IdentifyALiNorthBridge;
        EXPECT_EQ(routine(&chipset, bridge.get()), c.result);
        EXPECT_STREQ(bridge->vendor, c.vendorText);
        EXPECT_STREQ(bridge->model, c.model);
        EXPECT_STREQ(bridge->revision, c.revisionText);
        EXPECT_EQ(bridge->eccReported, c.ecc);
        // The dispatch reaches the same routine.
        auto again = m.Bridge();
        // A second, untouched bridge record is used, so a model text left by the direct call above
        // cannot satisfy the check.
        chipset.IdentifyNorthBridge(again.get());
        EXPECT_STREQ(again->model, c.model);
    }
}

// ---------------------------------------------------------------- readers

// Expected values as "key=value" words; every field not named must keep
// its preset. Keys: type cas rcd rp ras rc idle read write channels ratio
// (text) mult max cache (board cache KB, -1 none) cmode l1 model.
struct Expect {
    // Holds just the keys a case names. A key that is missing here is what tells CheckRecord to
    // demand the preset.
    std::map<std::string, std::string> v;
    explicit Expect(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        // Words are split at white space, so a value cannot contain a space. A repeated key keeps
        // its last value.
        while (in >> word) {
            // Each word needs its '='. Without one, find gives npos, npos + 1 wraps to 0, and the
            // whole word would become both key and value. The first '=' splits, so "ratio=1:1"
            // gives "ratio" and "1:1".
            const size_t eq = word.find('=');
            v[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    // The preset comes from the caller because it differs by field: "-1" for numbers, empty for
    // the ratio text. A key that CheckRecord never asks for has no effect, so its spelling must
    // match the list above.
    std::string Get(const char* key, const std::string& preset) const {
        auto it = v.find(key);
        return it == v.end() ? preset : it->second;
    }
};

// Compares every field on each call, which is how a reader that writes a field it should have left
// alone gets caught. A null cache counts as size -1 and mode -1. Callers that have no processor
// pass -1 for l1, so that field then says nothing about the reader.
void CheckRecord(const Expect& e, const CMemoryInfo& r, const CCacheDescriptor* cache, int l1, const char* model) {
    // Default stream formatting drops trailing zeros, so integer and fractional fields can share
    // one text form: 3.0 becomes "3" and 2.5 stays "2.5", matching "cas=3" and "cas=2.5".
    auto num = [](double x) {
        std::ostringstream o;
        o << x;
        return o.str();
    };
    EXPECT_EQ(num(r.memoryType), e.Get("type", "-1"));
    EXPECT_EQ(num(r.casLatency), e.Get("cas", "-1"));
    EXPECT_EQ(num(r.rcd), e.Get("rcd", "-1"));
    EXPECT_EQ(num(r.rp), e.Get("rp", "-1"));
    EXPECT_EQ(num(r.ras), e.Get("ras", "-1"));
    EXPECT_EQ(num(r.rc), e.Get("rc", "-1"));
    EXPECT_EQ(num(r.idleTimer), e.Get("idle", "-1"));
    EXPECT_EQ(num(r.readBurst), e.Get("read", "-1"));
    EXPECT_EQ(num(r.writeBurst), e.Get("write", "-1"));
    EXPECT_EQ(num(r.channels), e.Get("channels", "-1"));
    EXPECT_EQ(std::string(r.ratioText), e.Get("ratio", ""));
    // Ratios are computed values and the cases write them with about six digits, so text equality
    // would be too strict. For 6:5 the case says 0.833333, which is within 1e-4 of 5/6.
    EXPECT_NEAR(r.dramBusRatio, std::stod(e.Get("mult", "-1")), 1e-4);
    EXPECT_NEAR(r.maxDRAMClock, std::stod(e.Get("max", "-1")), 1e-3);
    EXPECT_EQ(num(cache ? cache->size : -1), e.Get("cache", "-1"));
    EXPECT_EQ(num(cache ? cache->modeFlag : -1), e.Get("cmode", "-1"));
    EXPECT_EQ(num(l1), e.Get("l1", "-1"));
    // The model has no fixed preset, since naming the part normally fills it in. It is therefore
    // compared only when a case asks for it.
    if (e.v.count("model")) {
        EXPECT_EQ(std::string(model), e.Get("model", ""));
    }
}

// One register image and the fields it must produce. The keys of regs are configuration offsets,
// and each value is a whole dword, so the byte at 0x51 is bits 15:8 of the entry for 0x50.
struct ReaderCase {
    const char* what;
    int vendor, device;
    std::map<int, uint32_t> regs;  // the bridge's dwords
    const char* expect;
    // Further PCI functions to place beside the bridge, for parts whose name depends on another
    // device being present.
    std::vector<Fn> others = {};
};

// Runs each case on its own machine through the dispatch rather than a vendor routine, and then
// compares the full record. The bridge under test is put at 00:00.0 with revision 0x01, so cases
// cannot vary the revision, and functions in others must use a different address.
void RunReaderCases(const std::vector<ReaderCase>& cases) {
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Fn> fns = {{"00:00.0", c.vendor, c.device, 0x01, c.regs}};
        fns.insert(fns.end(), c.others.begin(), c.others.end());
        BridgeMachine m(fns);
        ASSERT_TRUE(m.Ready()) << m.Error();
        // The descriptor is kept so that its mode flag can be read back after identification. A
        // case that does not name l1 expects the flag still to be -1.
        CCacheDescriptor* l1 = m.LendProcessorWithL1();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        chipset.IdentifyNorthBridge(bridge.get());
        CheckRecord(Expect(c.expect), *chipset.GetMemoryInfo(), chipset.GetExternalCache(), l1->modeFlag, bridge->model);
    }
}

// The byte at 0x51 shows the cache condition of the 85C501: 0xD6 gives 512 KB, while 0x96, with
// bit 6 clear, gives no cache at all. The two 5511 rows each put code 3 in one field of the byte
// at 0x53: 0xC2 leaves rcd at its preset while rp reads 4, and 0x30 leaves rp at its preset while
// rcd reads 4.
TEST(LegacyReaders, SiSBoardCacheGeneration) {
    RunReaderCases({
        {"85C501 512 KB", kSiS, 0x0406, {{0x50, 0x0600D600}}, "ratio=1:1 mult=1 cache=512 cmode=1 rp=4 rcd=3"},
        {"85C501 size code 7, cache not enabled", kSiS, 0x0406, {{0x50, 0x0000CE00}}, "ratio=1:1 mult=1 rp=5 rcd=4"},
        {"85C501 one enable bit only", kSiS, 0x0406, {{0x50, 0x00009600}}, "ratio=1:1 mult=1 rp=5 rcd=4"},
        {"85C496 fast page, A=3", kSiS, 0x0496, {{0x40, 0x01A10823}},
         "ratio=1:1 mult=1 l1=1 cache=1024 cmode=1 type=4 read=222 write=222 rp=3 rcd=2"},
        {"85C496 EDO, A=0", kSiS, 0x0496, {{0x40, 0x00000000}, {0x64, 0x00010000}},
         "ratio=1:1 mult=1 l1=0 type=3 read=222 rp=5 rcd=3"},
        {"85C496 fast page, A=1, size code 6", kSiS, 0x0496, {{0x40, 0x00C10001}},
         "ratio=1:1 mult=1 l1=0 type=4 read=333 write=333 rp=4 rcd=3"},
        {"5511 EDO, rcd code 3", kSiS, 0x5511, {{0x50, 0xC200004E}, {0x70, 0x00004000}},
         "ratio=1:1 mult=1 cache=1024 cmode=1 type=3 rp=4"},
        {"5511 fast page, rp code 3", kSiS, 0x5511, {{0x50, 0x30000000}}, "ratio=1:1 mult=1 type=4 rcd=4"},
    });
}

// The multiplier is the second number of the ratio divided by the first: 3:8 gives 2.66667 and 3:2
// gives 0.666667. The text is not reduced, so 3:6 stays as it is with a multiplier of 2. The value
// 0x08 at 0x64 separates two readers: the 735 takes a type from bank 3, and the 645 must leave the
// type at -1. The last two rows show that the 671 is named 672 unless the graphics function on bus
// 1 is there.
TEST(LegacyReaders, SiSSDRAMAndDDR) {
    RunReaderCases({
        {"645 DDR in bank 2", kSiS, 0x0645, {{0x58, 0x000020E6}, {0x60, 0x00400000}, {0x64, 0x04}},
         "type=6 max=166.67 ras=4 rp=4 rcd=2 rc=9 cas=2.5"},
        {"645 no bank", kSiS, 0x0645, {{0x58, 0x00000030}, {0x64, 0x00}}, "type=-1 ras=6 rcd=3"},
        {"645 bank 3 is not its own", kSiS, 0x0645, {{0x58, 0x00002000}, {0x64, 0x08}}, "type=-1 ras=6 rp=3 rcd=3 rc=9"},
        {"735 SDRAM in bank 3, CL code 2", kSiS, 0x0735, {{0x58, 0x00002000}, {0x64, 0x08}},
         "type=5 max=133.34 ras=6 rp=3 rcd=3 rc=9"},
        {"648 ratio 15, codes at the ends", kSiS, 0x0648, {{0x54, 0x05000000}, {0x58, 0x0000303C}, {0x74, 0x003C0000}},
         "type=6 max=166.67 ratio=6:5 mult=0.833333 ras=9 rcd=5 rp=5 cas=3"},
        {"648 unlisted ratio and ras codes", kSiS, 0x0648, {{0x54, 0x06000000}, {0x74, 0x000C0000}},
         "type=6 max=166.67 ras=-1 rcd=3 rp=3"},
        {"649 not reduced", kSiS, 0x0649, {{0x40, 0x22}, {0x58, 0x0000FB03}}, "type=7 ratio=3:6 mult=2 max=266.67 cas=5 ras=15 rcd=5 rp=5"},
        {"649 DDR, ras code 12", kSiS, 0x0649, {{0x40, 0x00}, {0x58, 0x00000C02}, {0x7C, 0x01}},
         "type=6 ratio=1:2 mult=2 max=266.67 cas=2.5 rcd=2 rp=2"},
        {"656 as the 649", kSiS, 0x0656, {{0x40, 0x10}}, "type=7 ratio=2:2 mult=1 max=266.67 ras=4 rcd=2 rp=2"},
        {"662 1:1 byte", kSiS, 0x0662, {{0x40, 0x10}, {0x58, 0x00000001}}, "type=7 ratio=1:1 mult=1 cas=3 ras=4 rcd=2 rp=2"},
        {"662 B 0x2D C 5", kSiS, 0x0662, {{0x40, 0x0500}, {0x58, 0x0000}, {0x7C, 0}, {0xB8, 0x002D0000}},
         "type=7 ratio=5:12 mult=2.4 ras=4 rcd=2 rp=2"},
        {"662 B 0x30 C 0", kSiS, 0x0662, {{0x40, 0x0000}, {0xB8, 0x00300000}}, "type=7 ratio=3:2 mult=0.666667 ras=4 rcd=2 rp=2"},
        {"662 C 6 unlisted", kSiS, 0x0662, {{0x40, 0x0600}, {0xB8, 0x00290000}}, "type=7 ras=4 rcd=2 rp=2"},
        {"671 n equals c, no 1:0.0", kSiS, 0x0671, {{0x40, 0x10}, {0x58, 0x00000001}},
         "model=672 type=7 channels=1 ratio=1:1 mult=1 cas=3 ras=4 rcd=2 rp=2"},
        {"671 with its graphics bridge", kSiS, 0x0671, {{0x40, 0x23}, {0x58, 0x0000FF07}},
         "model=671/FX/DX/MX type=7 channels=1 ratio=3:8 mult=2.66667 rp=5 rcd=5", {{"01:00.0", kSiS, 0x6351, 0, {{0x80, 0x0}}, 6, 4}}},
    });
}

// The same value can mean different things to two readers: 0x0000E000 at 0x60 leaves the M1531
// without a type or timings, but makes the M1541 report SDRAM (type 5). A type alone does not
// bring timings either: the M1541 row with EDO expects type=3 and nothing more, although 0x48
// holds the same 0x1B that gives the SDRAM row its values.
TEST(LegacyReaders, ALiBankScanAndTimings) {
    RunReaderCases({
        {"M1531 SDRAM, 512 KB", kALi, 0x1531, {{0x40, 0x00010400}, {0x5C, 0x16}, {0x60, 0x0000F000}},
         "ratio=1:1 mult=1 cache=512 type=5 cas=2 rcd=3 ras=5 rc=7 rp=2"},
        {"M1531 EDO in the third pair", kALi, 0x1531, {{0x44, 0x1F}, {0x64, 0x00005000}},
         "ratio=1:1 mult=1 type=3 read=222 rcd=2 rp=2 write=222"},
        {"M1531 fast page", kALi, 0x1531, {{0x44, 0x02}, {0x60, 0x0000C000}}, "ratio=1:1 mult=1 type=4 read=333 rcd=3 rp=3 write=333"},
        {"M1531 type code 2", kALi, 0x1531, {{0x40, 0x00010000}, {0x60, 0x0000E000}}, "ratio=1:1 mult=1"},
        {"M1531 no populated pair", kALi, 0x1531, {{0x60, 0x01000000}}, "ratio=1:1 mult=1"},
        {"M1541 SDRAM, size code 3", kALi, 0x1541, {{0x40, 0x00010C00}, {0x48, 0x1B}, {0x50, 0xC0000000}, {0x60, 0x0000E000}},
         "ratio=1:1 mult=1 type=5 rcd=2 cas=2 rp=3 ras=4 rc=7 idle=8"},
        {"M1541 256 KB, slow SDRAM", kALi, 0x1541, {{0x40, 0x00010000}, {0x48, 0x00}, {0x60, 0x0000F000}},
         "ratio=1:1 mult=1 cache=256 type=5 rcd=3 cas=3 rp=5 ras=7 rc=10 idle=2"},
        {"M1541 EDO is not decoded", kALi, 0x1541, {{0x48, 0x1B}, {0x60, 0x0000D000}}, "ratio=1:1 mult=1 type=3"},
        {"M1647 DDR, CL code 3", kALi, 0x1647, {{0x74, 0x00040000}, {0x78, 0x001F3000}}, "ratio=1:1 mult=1 max=133.34 type=6 rp=2 rcd=2"},
        {"M1647 SDRAM", kALi, 0x1647, {{0x78, 0x00002000}}, "ratio=1:1 mult=1 max=133.34 type=5 cas=3 rp=9 rcd=5"},
    });
}

// The first and last rows use the same dword, 0x2C7, on two devices. The UM8881F gets a ratio,
// cache and level-1 flag from it, and the UM8886F must leave every field at its preset, even the
// ratio. The middle row shows that the level-1 flag is written even when no cache size is found.
TEST(LegacyReaders, UMCCacheAndProcessorFlag) {
    RunReaderCases({
        {"2048 KB write-back, L1 flag 0", kUMC, 0x8881, {{0x50, 0x000002C7}}, "ratio=1:1 mult=1 cache=2048 cmode=1 l1=0"},
        {"size code 0", kUMC, 0x8881, {{0x50, 0x00000080}}, "ratio=1:1 mult=1 l1=1"},
        {"UM8886F names only", kUMC, 0x8886, {{0x50, 0x000002C7}}, ""},
    });
}

// A board cache found by one identification stays until another one sizes
// a new one.
TEST(LegacyReaders, BoardCacheIsReplacedOnlyBySizedOne) {
    // Three bridges on one machine, differing only in the dword at 0x50: 0xC4 stands for 512 KB
    // with mode 1, 0x00 for no size, and 0x82 for 128 KB with mode 0.
    BridgeMachine m({{"00:00.0", kUMC, 0x8881, 0x01, {{0x50, 0x000000C4}}},
                     {"00:01.0", kUMC, 0x8881, 0x01, {{0x50, 0x00000000}}},
                     {"00:02.0", kUMC, 0x8881, 0x01, {{0x50, 0x00000082}}}});
    ASSERT_TRUE(m.Ready()) << m.Error();
    // One interface object serves all three identifications, since the cache descriptor under test
    // is the one it carries from call to call.
    CChipsetInterface chipset(0);
    auto first = m.Bridge(0, 0, 0), unsized = m.Bridge(0, 1, 0), second = m.Bridge(0, 2, 0);
    // No processor interface: the level-1 flag has nowhere to go.
    chipset.IdentifyNorthBridge(first.get());
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 512);
    EXPECT_EQ(chipset.GetExternalCache()->modeFlag, 1);
    // Finding no size must not clear or resize what the first bridge reported, so 512 is expected
    // again.
    chipset.IdentifyNorthBridge(unsized.get());
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 512);
    chipset.IdentifyNorthBridge(second.get());
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 128);
    // The mode goes from 1 back to 0 along with the new size, so nothing of the first cache's mode
    // may linger in the replacement.
    EXPECT_EQ(chipset.GetExternalCache()->modeFlag, 0);
}

// ---------------------------------------------------------------- port space at 0x22

// The M1489 behind its 0xC5 key in index 0x03, as its data sheet has it.
std::string M1489Chip(int index3) {
    // Builds the JSON for a simulated chip whose indexes 0x10 to 0x1F are gated on index 0x03
    // holding 0xC5. The starting value of index 0x03 is a parameter so that a test can tell a true
    // restore from a fixed closing value. It is written in decimal, 0xAA as "170", beside the hex
    // strings.
    return R"({"kind": "gated_indexed", "index_port": "0x22", "data_port": "0x23",
               "gate": {"index": "0x03", "value": "0xC5"}, "gated": [["0x10", "0x1F"]],
               "registers": {"0x03": ")" +
           std::to_string(index3) + R"(", "0x10": "0x5A", "0x16": "0x06", "0x17": "0x03", "0x1A": "0x10", "0x1B": "0x0C"}})";
}

// Index and data port pairs of the log as (index, data write or read).
struct Step {
    // One access to the data port together with the index that was selected at that moment.
    bool write;
    int index, value;
    // Needed for comparing whole vectors of steps with EXPECT_EQ, which makes order and count part
    // of the check.
    bool operator==(const Step& o) const { return write == o.write && index == o.index && value == o.value; }
};
// Folds the raw port log into data accesses. An index write to 0x22 is only remembered, and each
// access to dataPort becomes a step under the last index: a write of 0x03 to 0x22 followed by a
// read of 0x00 from 0x23 gives one read step for index 3. Selecting an index without touching the
// data port leaves no trace in the result.
std::vector<Step> IndexedSteps(const std::vector<machine::sim::PortAccess>& log, int dataPort) {
    std::vector<Step> out;
    // Stays -1 until the first index write, so a data access that comes before any selection shows
    // up as a mismatch.
    int index = -1;
    for (const auto& a : log) {
        if (a.port == 0x22 && a.write) index = static_cast<int>(a.value & 0xFF);
        if (a.port == dataPort) out.push_back({a.write, index, static_cast<int>(a.value & 0xFF)});
    }
    return out;
}
// Lets gtest print a failing sequence readably, with a read of 0x5A at index 0x10 shown as
// "R10=5a".
std::ostream& operator<<(std::ostream& o, const Step& s) {
    return o << (s.write ? "W" : "R") << std::hex << s.index << "=" << s.value;
}

TEST(LegacyPortSpace, M1489UnlocksReadsAndRestoresIndex3) {
    // Two starting values are needed: a reader that always wrote 0x00 at the end would pass the
    // first round and fail with 0xAA.
    for (int index3 : {0x00, 0xAA}) {
        SCOPED_TRACE(index3);
        BridgeMachine m({{"00:00.0", kALi, 0x1489, 0x01}}, R"("chips": [)" + M1489Chip(index3) + "]");
        ASSERT_TRUE(m.Ready()) << m.Error();
        CCacheDescriptor* l1 = m.LendProcessorWithL1();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        // Logging starts only now, so the log holds the accesses of the identification and none
        // from setting up the machine.
        m.Ports()->SetLogging(true);
        chipset.IdentifyNorthBridge(bridge.get());
        // Index 0x1A = 0x10: no EDO bits but bit 4 set, so write code 3 is x-1-1-1.
        CheckRecord(Expect("ratio=1:1 mult=1 type=4 write=111 read=444 rp=3 rcd=3 cache=512 l1=1"), *chipset.GetMemoryInfo(),
                    chipset.GetExternalCache(), l1->modeFlag, bridge->model);
        // The order matters: index 0x03 is read first, because its old value is lost once the key
        // 0xC5 is written, then the gated registers are read, and the old value goes back last. An
        // additional data access anywhere in between fails the comparison.
        const std::vector<Step> expected = {
            {false, 0x03, index3}, {true, 0x03, 0xC5}, {false, 0x10, 0x5A}, {false, 0x16, 0x06}, {false, 0x17, 0x03},
            {false, 0x1A, 0x10},   {false, 0x1B, 0x0C}, {true, 0x03, index3},  // put back, a real 0xAA too
        };
        EXPECT_EQ(IndexedSteps(m.Ports()->TakeLog(), 0x23), expected);
        uint32_t v = 0;
        // Asks the simulated chip itself, one byte at a time, whether index 0x03 is back at its
        // starting value. The log was taken before this, so these accesses do not disturb the
        // comparison above.
        ASSERT_TRUE(m.Ports()->Write(0x22, 1, 0x03));
        ASSERT_TRUE(m.Ports()->Read(0x23, 1, &v));
        EXPECT_EQ(v, static_cast<uint32_t>(index3));
    }
}

TEST(LegacyPortSpace, M1489WithoutTheDriverWritesOnlyTheRatio) {
    BridgeMachine m({{"00:00.0", kALi, 0x1489, 0x01}}, R"("chips": [)" + M1489Chip(0) + "]");
    ASSERT_TRUE(m.Ready()) << m.Error();
    // The driver pointer is saved because it is removed only for the identification and put back
    // right after it.
    CKMDriver* driver = m.Root()->GetDriver();
    m.Root()->SetDriver(nullptr);
    CChipsetInterface chipset(0);
    auto bridge = m.Bridge();
    chipset.IdentifyNorthBridge(bridge.get());
    m.Root()->SetDriver(driver);
    // Without a driver only the ratio, which needs no port access, is expected, and every memory
    // field keeps its preset. The l1 argument is a fixed -1 because no processor was lent.
    CheckRecord(Expect("ratio=1:1 mult=1"), *chipset.GetMemoryInfo(), chipset.GetExternalCache(), -1, bridge->model);
}

// The MediaGXm: CCR3 at 0xC3, the GCR at 0xB8 mapped only with MAPEN set.
std::string CyrixChip(int gcr) {
    return R"({"kind": "gated_indexed", "index_port": "0x22", "data_port": "0x23",
               "gate": {"index": "0xC3", "mask": "0x10", "value": "0x10"}, "gated": [["0xB8", "0xB8"]],
               "registers": {"0xC3": "0x02", "0xB8": ")" +
           std::to_string(gcr) + R"("}})";
}
// MC_MEM_CNTRL1 (0x8400): the memory clock divisor code 3 in bits 20:18;
// MC_SYNC_TIM1 (0x840C): CAS latency 3, row cycle code 15, active code 5,
// precharge 2, RAS-to-CAS 2.
constexpr const char* kGXmRegisters =
    R"("memory": {"regions": [{"base": "0x40008400", "hex": "00 00 0C 00 00 00 00 00 00 00 00 00 00 20 52 3F"}]})";

// Covers both halves of the reader: the port sequence that finds the base, and the physical reads
// at that base plus 0x8400 and 0x840C. The bytes of the region are little endian, so the last
// four, 00 20 52 3F, form the dword 0x3F522000. The expected values include rc=0 for row cycle
// code 15 and ras=6 for active code 5.
TEST(LegacyPortSpace, MediaGXmOpensReadsAndClosesCCR3ThenReadsItsRegisters) {
    BridgeMachine m({{"00:00.0", kCyrix, 0x0001, 0x01}}, R"("chips": [)" + CyrixChip(1) + "], " + kGXmRegisters);
    ASSERT_TRUE(m.Ready()) << m.Error();
    // The core multiplier is needed to turn the divisor into a memory ratio: 4.5 divided by the
    // 3.0 of "CPU/3.0" gives the expected mult=1.5.
    m.LendProcessorWithL1(4.5f);
    CChipsetInterface chipset(0);
    auto bridge = m.Bridge();
    m.Ports()->SetLogging(true);
    chipset.IdentifyNorthBridge(bridge.get());
    CheckRecord(Expect("type=5 ratio=CPU/3.0 mult=1.5 cas=3 rc=0 ras=6 rp=2 rcd=2"), *chipset.GetMemoryInfo(),
                chipset.GetExternalCache(), -1, bridge->model);
    EXPECT_STREQ(bridge->model, "MediaGXm MMX");
    // The unlocking write must be 0x12, the old 0x02 with bit 4 added, and not a bare 0x10. The
    // last write takes the bit away again by restoring 0x02.
    const std::vector<Step> expected = {{false, 0xC3, 0x02}, {true, 0xC3, 0x12}, {false, 0xB8, 0x01}, {true, 0xC3, 0x02}};
    EXPECT_EQ(IndexedSteps(m.Ports()->TakeLog(), 0x23), expected);
}

// Two ways in which the reader has to stop early. In both, the fields it could not work out must
// stay at their presets and not be filled from a guess.
TEST(LegacyPortSpace, MediaGXmWithoutABaseOrAMultiplier) {
    {
        // GCR code 0: no register block, no physical reads.
        BridgeMachine m({{"00:00.0", kCyrix, 0x0001, 0x01}}, R"("chips": [)" + CyrixChip(0) + "], " + kGXmRegisters);
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        chipset.IdentifyNorthBridge(bridge.get());
        // Only the memory record is under test here, so null, -1 and an empty model are passed as
        // constants for the rest.
        CheckRecord(Expect("type=5"), *chipset.GetMemoryInfo(), nullptr, -1, "");
    }
    {
        // The core multiplier unknown: the text, but no multiplier from it.
        BridgeMachine m({{"00:00.0", kCyrix, 0x0001, 0x01}}, R"("chips": [)" + CyrixChip(3) + "], " +
                        R"("memory": {"regions": [{"base": "0xC0008400", "hex": "00 00 00 00"}]})");
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        chipset.IdentifyNorthBridge(bridge.get());
        // No processor is lent, so mult stays at -1 although the divisor text is known. The region
        // holds just the four bytes at 0xC0008400, leaving nothing behind 0xC000840C, and the
        // timing fields are expected at their presets as well.
        CheckRecord(Expect("type=5 ratio=CPU/1.5"), *chipset.GetMemoryInfo(), nullptr, -1, "");
    }
}

// The chip answers on data port 0x24 instead of 0x23, so the cache and burst values can be read
// only by pairing index port 0x22 with that data port. The dword at 0x40 is the part of the input
// that comes from configuration space.
TEST(LegacyPortSpace, OPTiReaderThroughData0x24) {
    BridgeMachine m({{"00:00.0", kOPTi, 0xC822, 0x01, {{0x40, 0x00004000}}}},
                    R"("chips": [{"kind": "indexed", "index_port": "0x22", "data_port": "0x24",
                                  "registers": {"0x21": "0x1C", "0x25": "0x70"}}])");
    ASSERT_TRUE(m.Ready()) << m.Error();
    CCacheDescriptor* l1 = m.LendProcessorWithL1();
    CChipsetInterface chipset(0);
    auto bridge = m.Bridge();
    chipset.IdentifyNorthBridge(bridge.get());
    CheckRecord(Expect("type=4 ratio=1:1 mult=1 cache=512 read=5444 write=4333 l1=1"), *chipset.GetMemoryInfo(),
                chipset.GetExternalCache(), l1->modeFlag, bridge->model);
}

// Whichever of the readers first makes the space at 0x22 decides its data
// port; the others use it as they find it.
TEST(LegacyPortSpace, FirstReaderDecidesTheDataPort) {
    // Two bridges identified in sequence, and the data port that the second one must then be
    // using.
    struct Case {
        int firstVendor, firstDevice, thenVendor, thenDevice;
        int dataPort;
    };
    const Case cases[] = {
        {kOPTi, 0xC822, kALi, 0x1489, 0x24},
        {kALi, 0x1489, kOPTi, 0xC822, 0x23},
        {kCyrix, 0x0001, kOPTi, 0xC822, 0x23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataPort);
        // Each case has its own machine, so the first reader starts without a space at 0x22. No
        // chip is placed behind the ports, since only the port numbers matter and not the data.
        BridgeMachine m({{"00:00.0", c.firstVendor, c.firstDevice, 0x01}, {"00:01.0", c.thenVendor, c.thenDevice, 0x01}});
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto first = m.Bridge(0, 0, 0);
        auto then = m.Bridge(0, 1, 0);
        chipset.IdentifyNorthBridge(first.get());
        // Switched on after the first identification, so the log shows the second reader alone.
        m.Ports()->SetLogging(true);
        chipset.IdentifyNorthBridge(then.get());
        std::set<int> ports;
        for (const auto& a : m.Ports()->TakeLog())
            if (a.port >= 0x22 && a.port <= 0x24) ports.insert(a.port);
        // An exact set, so the second reader must use both the index port and the port chosen
        // before it, and must not touch the other data port even once.
        EXPECT_EQ(ports, (std::set<int>{0x22, c.dataPort}));
        // Counts the spaces based at 0x22 to show that the second reader reused the existing one.
        // The type test comes first, as it is what makes the cast to CLPCRegisterSpace valid.
        int spaces = 0;
        CTListIterator<CRegisterSpace> it(m.Root()->GetRegisterSpaces());
        for (CRegisterSpace* s = it.First(); s; s = it.Next())
            if (s->GetType() == REGSPACE_LPC && s->GetBase() == 0x22) {
                ++spaces;
                EXPECT_EQ(static_cast<CLPCRegisterSpace*>(s)->GetDataPort(), c.dataPort);
            }
        EXPECT_EQ(spaces, 1);
    }
}

// ---------------------------------------------------------------- pci.ids

TEST(LegacyHostBridges, DeviceIdsAreInThePciIdList) {
    // The reader returns an empty map when the file cannot be opened, so without pci.ids installed
    // the test stops here with the path in the message.
    const auto ids = chipsettest::ReadPciIds();
    ASSERT_FALSE(ids.empty()) << chipsettest::kPciIds;
    // Ids that the driver tables hold but the list does not. The check works in both directions,
    // so an entry must be removed from here once the installed list gains that id.
    const std::map<int, std::set<int>> absent = {
        {kSiS, {0x0640, 0x0656, 0x0658, 0x0659, 0x0748, 0x0756}},
        {kALi, {0x1561, 0x1683}},
    };
    for (int vendor : {kSiS, kALi, kOPTi, kUMC, kCyrix}) {
        int table[64];
        const int n = LegacyHostBridgeIds(vendor, table, 64);
        ASSERT_GT(n, 0);
        // Keeps the loop below inside the array, should the returned count ever exceed the room
        // that was offered.
        ASSERT_LE(n, 64);
        const auto a = absent.find(vendor);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(std::to_string(vendor) + ":" + std::to_string(table[i]));
            const bool expectAbsent = a != absent.end() && a->second.count(table[i]);
            // Exactly one of the two may hold: the id is in the list, or it is expected to be
            // absent. For SiS 0x0640 the list count is 0 and expectAbsent is true, which passes. A
            // vendor missing from the list altogether makes at() throw.
            EXPECT_NE(ids.at(vendor).count(table[i]) == 1, expectAbsent);
        }
    }
    // Vendor 0x1025 must report as many ids as ALi. Passing null and a capacity of 0 asks for the
    // count without offering any room, so only the counts are compared here and not the ids.
    EXPECT_EQ(LegacyHostBridgeIds(0x1025, nullptr, 0), LegacyHostBridgeIds(kALi, nullptr, 0));
}

}  // namespace
