// VIA host bridges on simulated machines: the model table with its
// revision, south-bridge, display and processor rules; the bridge-register
// readers and the function 2/3 readers at their listed, extreme and
// unlisted codes (a field whose code no table lists keeps its value); the
// DRAM:host ratio reduced to lowest terms; the VT82C505 behind its ports
// 0xA8/0xA9; the board cache; and the table's ids against pci.ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/northbridge_via.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/cpu/cpu_class.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/chipset/pci_ids.h"

namespace {

using bridgetest::BridgeMachine;
using bridgetest::Fn;

// PCI vendor ids. kVIA is on the simulated bridges and their companion functions, kS3 on the
// display functions that decide between the KM133 and KN133 names.
constexpr int kVIA = 0x1106, kS3 = 0x5333;

// Byte registers folded into the dword map a function is made of.
std::map<int, uint32_t> Bytes(const std::map<int, int>& bytes) {
    std::map<int, uint32_t> out;
    // Clearing the low two bits of the register number gives the dword, and those two bits give
    // the byte lane. {0x65, 0xD5} lands in dword 0x64 as 0xD500, and a 0x64 entry joins it in the
    // same dword. Bytes of a dword that the case does not list stay zero.
    for (const auto& [reg, v] : bytes) out[reg & ~3] |= static_cast<uint32_t>(v & 0xFF) << (8 * (reg & 3));
    return out;
}

// The fields a reader decoded in a fixed order; fields at their initial
// value are left out, the ECC pair is always shown.
std::string Summary(const CMemoryInfo& r, const CNorthBridge& b) {
    std::string out;
    char item[64];
    auto add = [&](const char* name, double v) {
        // -1 is the mark of a field no reader has set, so it must be dropped before formatting.
        // Zero is a decoded value and is printed, which is why the cases can tell bi=0 from a
        // missing bi.
        if (v == -1) return;
        // Seven significant digits keep values such as 133.34 exact in the text and round 10/3 to
        // 3.333333, so the expected strings do not depend on noise in the later digits.
        std::snprintf(item, sizeof item, "%s%s=%.7g", out.empty() ? "" : " ", name, v);
        out += item;
    };
    add("type", r.memoryType);
    add("cas", r.casLatency);
    add("rcd", r.rcd);
    add("rp", r.rp);
    add("ras", r.ras);
    add("rfc", r.rfc);
    add("cr", r.commandRate);
    add("bi", r.bankInterleave);
    add("ch", r.channels);
    add("max", r.maxDRAMClock);
    // The ratio text is a string and cannot go through add. It is quoted so that blanks inside it,
    // as in 'FSB + 33 MHz', stay visible as one item.
    if (r.ratioText[0]) out += std::string(out.empty() ? "" : " ") + "'" + r.ratioText + "'";
    add("mult", r.dramBusRatio);
    add("off", r.dramBusOffset);
    add("host", b.hostClockCode);
    // The first ECC number comes from the bridge and the second, with the text, from the memory
    // info. If no other field was set, the leading blank is left out and the whole summary is just
    // "ecc=0/0''".
    std::snprintf(item, sizeof item, "%secc=%d/%d'%s'", out.empty() ? "" : " ", b.eccReported, r.eccEnabled, r.eccText);
    return out + item;
}

// A processor package of a given class, lent to the root for the test.
class StandInCPU {
public:
    explicit StandInCPU(int classCode) : cpu_(0) {
        processor_.classCode = classCode;
        // The list receives the address of a member, not of a heap object, so the entry must be
        // gone from the list before this object dies.
        cpu_.processorList->Add(&processor_);
        cpu_.packageCount = 1;
        // The root is shared by the whole process and only borrows this pointer. The object
        // therefore has to outlive every identification that should see the processor.
        ZARVOSDK::GetInstance()->cpuInterface = &cpu_;
    }
    ~StandInCPU() {
        // The root outlives this object, so the pointer is cleared first. A later case would
        // otherwise follow it into a destroyed interface and pick up the wrong processor class.
        ZARVOSDK::GetInstance()->cpuInterface = nullptr;
        // Emptying the list before cpu_ is destroyed means its destructor finds no entry for
        // processor_, which this object owns by value.
        cpu_.processorList->RemoveAll();
    }

private:
    // Overrides the class query so that a case can choose the answer freely. The default of -1
    // matches no class the cases name.
    class Package : public CProcessor {
    public:
        int GetClassCode() override { return classCode; }
        int classCode = -1;
    };
    // Declared before cpu_ on purpose: members are destroyed in reverse order, so the processor
    // still exists while the interface whose list pointed at it goes away.
    Package processor_;
    CCPUInterface cpu_;
};

// ---------------------------------------------------------------- names

TEST(ViaHostBridges, ModelsByIdRevisionSouthBridgeAndDisplay) {
    struct Case {
        int device, revision;
        const char* model;
        int result;
        // Further functions placed on the machine beside the host bridge. The cases use them for
        // the display adapter that settles the KM133 or KN133 name.
        std::vector<Fn> others = {};
        int south = -1;  // the south bridge's device id, -1 none
    };
    // The last two numbers are the PCI class and subclass: 3 and 0 make a VGA controller, just as
    // 6 and 1 below make the south bridge an ISA bridge.
    const Fn km133 = {"01:00.0", kS3, 0x8A25, 0, {}, 3, 0};
    const Fn kn133 = {"01:00.0", kS3, 0x8D02, 0, {}, 3, 0};
    // An S3 display whose id belongs to neither chipset. With it the bridge must keep the joint
    // name KL133/KM133/KN133, so the vendor alone is not enough to decide.
    const Fn otherS3 = {"01:00.0", kS3, 0x8A22, 0, {}, 3, 0};
    // Rows are paired around each rule's edge. Id 0x3189 is a KT400 at revision 0x7F and a KT400A
    // from 0x80, which turns into KT600 only with south bridge 0x3227. Id 0x0305 gives KT133 for
    // 0x02 and 0x82, but 0x03 and 0x83 differ. The last row covers an unlisted id: the result is 0
    // and the model is made from the id's hex digits.
    const Case cases[] = {
        {0x0204, 0x00, "K8M800 (VT8380)", 1},
        {0x3204, 0x00, "K8M800 (VT8380)", 1},
        {0x3202, 0x00, "K8N400", 1},
        {0x0597, 0x00, "Apollo VP3", 1},
        {0x0598, 0x00, "Apollo MVP3", 1},
        {0x0693, 0x00, "Apollo Pro +", 1},
        {0x3101, 0x00, "Apollo Pro 266T (VT8653)", 1},
        {0x3158, 0x00, "P4N266", 1},
        {0x3123, 0x00, "CLE266 (VT8623)", 1},
        {0x3189, 0x7F, "KT400 (VT8377)", 1},
        {0x3189, 0x80, "KT400A", 1},                 // no south bridge
        {0x3189, 0x80, "KT400A", 1, {}, 0x3177},
        {0x3189, 0x80, "KT600", 1, {}, 0x3227},
        {0x3205, 0x00, "KM400", 1},
        {0x3168, 0x00, "PT800 (VT8754)", 1},
        {0x0305, 0x02, "KT133", 1},
        {0x0305, 0x82, "KT133", 1},                  // low nibble first
        {0x0305, 0x03, "KT133A", 1},
        {0x0305, 0x83, "KL133/KM133/KN133", 1},
        {0x0305, 0x83, "KM133", 1, {km133}},
        {0x0305, 0x83, "KN133", 1, {kn133}},
        {0x0305, 0x83, "KL133/KM133/KN133", 1, {otherS3}},
        {0x0305, 0x13, "KM133", 1, {km133}},         // the display decides, not the revision
        {0x3122, 0x00, "KN133 (VT8362)", 1, {km133}},  // another id keeps its name
        {0x0259, 0x00, "PM880", 1},
        {0x0314, 0x00, "P4M800 Pro/P4M800 CE/VN800/CN700", 1},
        {0xA208, 0x00, "PT890", 1},
        {0x0409, 0x00, "MSP VX855/VX875", 1},
        {0x0419, 0x00, "MSP VN1000/VN1000M", 1},
        {0x1234, 0x00, "ID1234", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.revision));
        std::vector<Fn> fns = {{"00:00.0", kVIA, c.device, c.revision}};
        fns.insert(fns.end(), c.others.begin(), c.others.end());
        // The address has to agree with the FindDevice call below, which looks up bus 0, device
        // 0x11, function 0. Rows with south at -1 get neither the PCI function nor the
        // south-bridge object.
        if (c.south >= 0) fns.push_back({"00:11.0", kVIA, c.south, 0, {}, 6, 1});
        BridgeMachine m(fns);
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        // Must be set before identification, because the name for id 0x3189 at revision 0x80
        // depends on it: KT400A with 0x3177 or no south bridge, KT600 with 0x3227.
        if (c.south >= 0) chipset.southBridge = new CSouthBridge(m.Root()->GetPCIInterface()->FindDevice(0, 0x11, 0));
        auto bridge = m.Bridge();
        EXPECT_EQ(IdentifyVIANorthBridge(&chipset, bridge.get()), c.result);
        EXPECT_STREQ(bridge->vendor, "VIA");
        EXPECT_STREQ(bridge->model, c.model);
        // A second bridge object goes through the general entry point, so the check shows that it
        // reaches the same VIA rules and does not just see the text left by the direct call.
        auto again = m.Bridge();
        chipset.IdentifyNorthBridge(again.get());
        EXPECT_STREQ(again->model, c.model);
    }
}

// PM880 and P4M800 Pro boards with a VIA processor are the CN400 and CN700.
TEST(ViaHostBridges, CN400AndCN700ByProcessorClass) {
    struct Case {
        int device, classCode;
        const char* model;
    };
    // Both ids are tried with both VIA classes. The last two rows are the counter-cases: a K8
    // class, or a class of -1, leaves the table's own name in place.
    const Case cases[] = {
        {0x0259, static_cast<int>(CPU_CLASS_C3), "CN400"},
        {0x0259, static_cast<int>(CPU_CLASS_C7), "CN400"},
        {0x0314, static_cast<int>(CPU_CLASS_C3), "CN700"},
        {0x0314, static_cast<int>(CPU_CLASS_C7), "CN700"},
        {0x0259, static_cast<int>(CPU_CLASS_K8), "PM880"},
        {0x0314, -1, "P4M800 Pro/P4M800 CE/VN800/CN700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        BridgeMachine m({{"00:00.0", kVIA, c.device, 0}});
        ASSERT_TRUE(m.Ready()) << m.Error();
        // Declared after the machine, so it is destroyed first and takes its pointer out of the
        // root while the machine still exists.
        StandInCPU cpu(c.classCode);
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        chipset.IdentifyNorthBridge(bridge.get());
        EXPECT_STREQ(bridge->model, c.model);
    }
}

// ---------------------------------------------------------------- readers

struct ReaderCase {
    const char* what;
    int device, revision;
    std::map<int, int> f0, f2, f3;  // byte registers of 0:0.0, 0:0.2, 0:0.3
    // The complete Summary text. A field missing from it is an assertion too: it says the reader
    // left that field at its initial value.
    const char* expect;
    int cache = -1;  // the board cache found, KB
};

// Builds one machine per case from the byte maps, identifies its bridge through the general entry
// point, then compares the decoded fields as one string. A mismatch therefore shows every field at
// once, under the case's label.
void RunReaderCases(const std::vector<ReaderCase>& cases) {
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Fn> fns = {{"00:00.0", kVIA, c.device, c.revision, Bytes(c.f0)}};
        // An empty map leaves the function out of the machine altogether, which is different from
        // a function whose registers are zero. The PT880 Pro case without function 3 relies on
        // this. The id keeps the low 12 bits of the host bridge's: 0x0314 becomes 0x2314 here and
        // 0x3314 for function 3.
        if (!c.f2.empty()) fns.push_back({"00:00.2", kVIA, 0x2000 | (c.device & 0xFFF), 0, Bytes(c.f2)});
        if (!c.f3.empty()) fns.push_back({"00:00.3", kVIA, 0x3000 | (c.device & 0xFFF), 0, Bytes(c.f3)});
        BridgeMachine m(fns);
        // A failed ASSERT returns from this helper, which is why it must return void. The
        // remaining cases of the table are then not run.
        ASSERT_TRUE(m.Ready()) << m.Error();
        // The memory info and the board cache are kept in the chipset object, so each case needs a
        // new one. Otherwise a field that an unlisted code leaves alone would show the previous
        // case's value.
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        chipset.IdentifyNorthBridge(bridge.get());
        EXPECT_EQ(Summary(*chipset.GetMemoryInfo(), *bridge), c.expect);
        // -1 stands for no cache object at all and matches the default of the cache field, so
        // cases that do not mention a cache also check that none was reported.
        EXPECT_EQ(chipset.GetExternalCache() ? chipset.GetExternalCache()->size : -1, c.cache);
    }
}

// For these bridges the memory type, timings, clock relation and ECC state come from function 0,
// so the f2 and f3 maps stay empty. The clock relation shows up in one of two ways: a ratio sets
// mult, as '1:1' with mult=1, while a fixed step sets off, as 'FSB + 33 MHz' with off=33.34. A
// code with no entry sets neither.
TEST(ViaReaders, BridgeRegisterGenerations) {
    // Several rows differ in little more than the context of a code. On the KT400, 0xC0 in
    // register 0x69 means FSB - 33 MHz when 0x54 holds 0x80, but FSB + 66 MHz when it holds 0x40.
    // On the Pro266, a zero in 0x64 gives cas=1 for SDRAM and no cas at all for DDR.
    RunReaderCases({
        // Bank 0 fast page, bank 1 SDRAM, bank 2 EDO: bank 1's byte 0x65;
        // the VP3 leaves the interleave bits alone.
        {"VP3 second bank", 0x0597, 0, {{0x60, 0x1C}, {0x64, 0x00}, {0x65, 0xD5}, {0x6E, 0x81}, {0x50, 0x40}, {0x51, 0x02}},
         {}, {}, "type=5 cas=2 rcd=3 rp=3 ras=6 max=66.67 '1:1' mult=1 ecc=1/1'ECC'", 1024},
        {"MVP3 without a cache", 0x0598, 0, {{0x60, 0x00}, {0x50, 0x00}, {0x51, 0x03}}, {}, {},
         "type=4 '1:1' mult=1 ecc=1/0'EC'"},
        {"Apollo Pro all fast page", 0x0691, 0, {{0x60, 0x00}, {0x64, 0xFF}, {0x69, 0x00}}, {}, {},
         "type=4 '1:1' mult=1 ecc=1/0'EC'"},
        {"Apollo Pro bank 3 SDRAM", 0x0693, 0, {{0x60, 0xC0}, {0x67, 0x22}, {0x69, 0x40}, {0x6E, 0x04}}, {}, {},
         "type=5 cas=3 rcd=2 rp=2 ras=5 bi=4 max=100 'FSB + 33 MHz' off=33.34 ecc=1/1'EC'"},
        {"Apollo Pro ratio code 3", 0x0691, 0, {{0x60, 0x02}, {0x69, 0xC0}}, {}, {}, "type=6 ecc=1/0'EC'"},
        {"KT133 SDRAM", 0x0391, 0, {{0x60, 0x03}, {0x64, 0x10}, {0x69, 0x80}}, {}, {},
         "type=5 cas=2 rcd=2 rp=2 ras=5 bi=0 max=133.34 'FSB - 33 MHz' off=-33.34 ecc=1/0'EC'"},
        {"KT133 unlisted bank code", 0x3122, 0, {{0x60, 0x02}, {0x69, 0xC0}}, {}, {}, "ecc=1/0'EC'"},
        {"Pro266 DDR", 0x3091, 0, {{0x60, 0x20}, {0x64, 0x30}, {0x6E, 0x01}}, {}, {},
         "type=6 cas=3 rcd=2 rp=2 ras=5 bi=0 max=133.34 '1:1' mult=1 ecc=1/1'EC'"},
        {"Pro266 SDRAM", 0x3101, 0, {{0x60, 0x00}, {0x64, 0x00}}, {}, {},
         "type=5 cas=1 rcd=2 rp=2 ras=5 bi=0 max=133.34 '1:1' mult=1 ecc=1/0'EC'"},
        {"Pro266 DDR CAS code 0", 0x3091, 0, {{0x60, 0x02}, {0x64, 0x00}}, {}, {},
         "type=6 rcd=2 rp=2 ras=5 bi=0 max=133.34 '1:1' mult=1 ecc=1/0'EC'"},
        // Bit 0 alone enables ECC here.
        {"KT266 DDR", 0x3099, 0, {{0x60, 0x80}, {0x64, 0x25}, {0x69, 0xC0}, {0x6E, 0x06}}, {}, {},
         "type=6 cas=2.5 rcd=3 rp=2 ras=5 bi=2 max=133.34 'FSB - 33 MHz' off=-33.34 ecc=1/0'EC'"},
        {"CLE266 sees banks 0 and 1 only", 0x3123, 0, {{0x60, 0x80}, {0x64, 0x10}, {0x69, 0x40}, {0x6E, 0xFF}}, {}, {},
         "type=5 cas=2 rcd=2 rp=2 ras=5 bi=0 max=133.34 'FSB + 33 MHz' off=33.34 ecc=0/0''"},
        {"KT400 at 166 MHz", 0x3189, 0x00, {{0x64, 0xFF}, {0x54, 0x80}, {0x69, 0xC0}, {0x6E, 0x81}}, {}, {},
         "type=6 cas=3 rcd=5 rp=3 ras=7 max=166.67 'FSB - 33 MHz' off=-33.34 ecc=1/1'ECC'"},
        {"KT400 at 133 MHz", 0x3189, 0x00, {{0x64, 0x00}, {0x54, 0x40}, {0x69, 0xC0}}, {}, {},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 bi=0 max=166.67 'FSB + 66 MHz' off=66.67 ecc=1/0'EC'"},
        {"KM400 code 2 at 166 MHz", 0x3205, 0x00, {{0x54, 0xC0}, {0x69, 0x80}}, {}, {},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 bi=0 max=166.67 'FSB + 33 MHz' off=33.34 ecc=1/0'EC'"},
        {"KT400A downwards", 0x3189, 0x80, {{0x60, 0xC0}, {0x64, 0xC9}, {0x67, 0x80}, {0x69, 0x80}}, {}, {},
         "type=6 cas=1.5 rcd=4 rp=5 ras=9 bi=2 max=200 'FSB - 66 MHz' off=-66.67 ecc=1/0'EC'"},
        {"KT400A upwards code 2 sets nothing", 0x3189, 0x80, {{0x69, 0x80}}, {}, {},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 bi=0 max=200 ecc=1/0'EC'"},
        {"KT400A upwards code 3", 0x3189, 0x80, {{0x69, 0xC0}}, {}, {},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 bi=0 max=200 'FSB + 66 MHz' off=66.67 ecc=1/0'EC'"},
        {"PT800", 0x3168, 0, {{0x64, 0x42}, {0x69, 0xC0}, {0x6E, 0x01}}, {}, {},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 bi=4 max=200 'FSB + 66 MHz' off=66.67 ecc=1/1'EC'"},
        {"PT800 bit 6 clear", 0x3168, 0, {{0x64, 0xB4}, {0x69, 0x80}}, {}, {},
         "type=6 cas=3 rcd=3 rp=3 ras=5 bi=0 max=200 '1:1' mult=1 ecc=1/0'EC'"},
    });
}

// Function 2 supplies the host clock code and function 3 the DRAM side. In most rows the code is
// the top three bits of 0x54: 0x80 gives host=4. From the P4M800 Pro on, codes 2 and 3 trade
// places, so 0x40 gives host=3 and 0x60 gives host=2. The VX11 uses bits 4 to 6 of 0x40 less one:
// 0x60 gives 5, 0x10 gives 0, and 0x70 sets no host code.
TEST(ViaReaders, FunctionThreeControllers) {
    // The text is host to DRAM and mult is the second number over the first: '5:12' gives 2.4 and
    // '2:1' gives 0.5. A DRAM code can be valid for the maximum clock and still have no ratio at
    // the given host code, so max=200 may stand without a ratio. Timings can depend on the memory
    // type: on the VX900 the same bytes in 0xC0 to 0xC2 give cas=7 rcd=7 rp=6 for DDR3 and 5, 5, 4
    // for DDR2.
    RunReaderCases({
        {"PT880 host 4 code 0", 0x0258, 0, {}, {{0x54, 0x80}},
         {{0x68, 0x00}, {0x69, 0xC0}, {0x56, 0xE6}, {0x50, 0x11}, {0x51, 0x11}, {0x6C, 0x08}},
         "type=6 cas=2.5 rcd=3 rp=4 ras=9 cr=1 bi=8 ch=2 max=200 '2:1' mult=0.5 host=4 ecc=0/0''"},
        {"PT880 host 2 code 0", 0x0258, 0, {}, {{0x54, 0x40}}, {{0x68, 0x00}, {0x50, 0x01}, {0x51, 0x01}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 bi=0 ch=1 max=200 '1:1' mult=1 host=2 ecc=0/0''"},
        {"PT880 code 6 at host 0", 0x0259, 0, {}, {{0x54, 0x00}}, {{0x68, 0x06}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 cr=2 bi=0 ch=1 max=166.67 host=0 ecc=0/0''"},
        {"PT880 code 1 at host 3", 0x0269, 0, {}, {{0x54, 0x60}}, {{0x68, 0x01}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 cr=2 bi=0 ch=1 max=200 '5:6' mult=1.2 host=3 ecc=0/0''"},
        {"PT880 unlisted code", 0x0258, 0, {}, {{0x54, 0x00}}, {{0x68, 0x03}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=6 cr=2 bi=0 ch=1 host=0 ecc=0/0''"},
        // Host code 2 swapped is 3 (166.67 MHz); DRAM code 3 is 200 MHz.
        {"P4M800 Pro", 0x0314, 0, {}, {{0x54, 0x40}},
         {{0x6C, 0x40}, {0x69, 0x40}, {0x62, 0x24}, {0x64, 0x4C}, {0x90, 0x03}},
         "type=7 rcd=3 rp=5 ras=7 cr=2 bi=2 ch=1 max=266.67 '5:6' mult=1.2 host=3 ecc=0/0''"},
        {"P4M800 Pro code 5 at host 0", 0x0314, 0, {}, {{0x54, 0x00}}, {{0x62, 0x03}, {0x90, 0x05}},
         "type=6 cas=3 rcd=2 rp=2 ras=5 cr=2 bi=0 ch=1 max=200 '3:10' mult=3.333333 host=0 ecc=0/0''"},
        {"PT880 Pro code 5 at host 0", 0x0308, 0, {}, {{0x54, 0x00}}, {{0x6C, 0x20}, {0x62, 0x02}, {0x90, 0x05}},
         "type=6 cas=2.5 rcd=2 rp=2 ras=5 cr=2 bi=0 ch=2 max=200 host=0 ecc=0/0''"},
        {"P4M890 6:5", 0x0327, 0, {}, {{0x54, 0x60}}, {{0x90, 0x02}, {0x50, 0x01}, {0x51, 0x01}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=5 bi=0 ch=1 max=200 '6:5' mult=0.8333333 host=2 ecc=0/0''"},
        {"P4M890 has no code 5", 0x0327, 0, {}, {{0x54, 0x20}}, {{0x90, 0x05}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=5 cr=2 bi=0 ch=1 max=200 host=1 ecc=0/0''"},
        {"P4M900 CL6, 3-bit fields", 0x0364, 0, {}, {{0x54, 0x20}},
         {{0x6C, 0x40}, {0x62, 0x05}, {0x64, 0x8A}, {0x50, 0x11}, {0x90, 0x05}},
         "type=7 cas=6 rcd=6 ras=5 cr=1 bi=0 ch=1 max=333.34 '2:5' mult=2.5 host=1 ecc=0/0''"},
        {"CX700 4 at host 4", 0x0324, 0, {}, {{0x54, 0x80}}, {{0x50, 0x11}, {0x51, 0x11}, {0x90, 0x04}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=5 cr=1 bi=0 max=200 '1:1' mult=1 host=4 ecc=0/0''"},
        {"VX800 5:12", 0x0353, 0, {}, {{0x54, 0x40}}, {{0x61, 0x3F}, {0x90, 0x06}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=5 rfc=71 cr=2 bi=0 max=200 '5:12' mult=2.4 host=3 ecc=0/0''"},
        {"VX800 code 6 at host 0", 0x0409, 0, {}, {{0x54, 0x00}}, {{0x90, 0x06}},
         "type=6 cas=1.5 rcd=2 rp=2 ras=5 rfc=8 cr=2 bi=0 max=200 host=0 ecc=0/0''"},
        {"P4M800", 0x0296, 0, {}, {{0x54, 0x80}}, {{0x6C, 0xFF}}, "type=6 ch=1 max=200 ecc=0/0''"},
        {"VX900 DDR3 code 0 strap set at host 0", 0x0410, 0, {}, {{0x54, 0x00}},
         {{0x6C, 0xA0}, {0xC0, 0x03}, {0xC1, 0x32}, {0xC2, 0x50}, {0xC4, 0x80}, {0xC5, 0x05}, {0x90, 0x00}},
         "type=9 cas=7 rcd=7 rp=6 ras=20 rfc=35 bi=0 max=400 host=0 ecc=0/0''"},
        {"VX900 DDR2 code 0 strap clear", 0x0410, 0, {}, {{0x54, 0x20}},
         {{0x6C, 0x40}, {0xC0, 0x03}, {0xC1, 0x32}, {0xC2, 0x50}, {0xC5, 0x05}, {0x90, 0x00}},
         "type=7 cas=5 rcd=5 rp=4 ras=10 rfc=15 bi=0 max=266.67 '1:2' mult=2 host=1 ecc=0/0''"},
        {"VX900 code 7 at host 0", 0x0410, 0, {}, {{0x54, 0x00}}, {{0x6C, 0x80}, {0x90, 0x07}},
         "type=9 cas=4 rcd=4 rp=4 ras=15 rfc=10 bi=0 max=400 '3:16' mult=5.333333 host=0 ecc=0/0''"},
        {"VX900 unlisted type", 0x0410, 0, {}, {{0x54, 0x00}}, {{0x6C, 0x00}, {0x90, 0x08}},
         "cas=4 rcd=4 rp=4 ras=15 rfc=10 bi=0 host=0 ecc=0/0''"},
        {"VN1000 DDR3 code 0 strap set", 0x0419, 0, {}, {{0x54, 0x60}}, {{0x6C, 0x20}, {0x90, 0x00}},
         "type=9 cas=4 rcd=4 rp=4 ras=15 rfc=10 bi=0 max=400 '1:2' mult=2 host=2 ecc=0/0''"},
        {"VN1000 DDR2 code 9 at host 0", 0x0419, 0, {}, {{0x54, 0x00}}, {{0xC2, 0x30}, {0x90, 0x09}},
         "type=7 cas=2 rcd=2 rp=2 ras=8 rfc=10 bi=0 max=266.67 host=0 ecc=0/0''"},
        {"VX11 5:12", 0x3456, 0, {}, {{0x40, 0x60}}, {{0xE1, 0x80}, {0x90, 0x03}, {0x91, 0x32}, {0x92, 0x50}, {0xE2, 0x0D}},
         "type=9 cas=7 rcd=7 rp=6 ras=20 max=400 '5:12' mult=2.4 host=5 ecc=0/0''"},
        {"VX11 DDR2 without timings", 0x3456, 0, {}, {{0x40, 0x20}}, {{0xE1, 0x40}, {0x90, 0x07}, {0xE2, 0x04}},
         "type=7 max=266.67 '1:3' mult=3 host=1 ecc=0/0''"},
        {"VX11 code 4 at host 0", 0x3456, 0, {}, {{0x40, 0x10}}, {{0xE1, 0x40}, {0xE2, 0x04}},
         "type=7 max=266.67 host=0 ecc=0/0''"},
        {"VX11 host code 7", 0x3456, 0, {}, {{0x40, 0x70}}, {{0xE1, 0x00}, {0xE2, 0x04}}, "ecc=0/0''"},
        // No function 3: every byte reads as all ones, the command-rate
        // word masked included.
        {"PT880 Pro without function 3", 0x0308, 0, {}, {{0x54, 0x00}}, {},
         "type=7 rcd=5 rp=5 ras=20 cr=1 bi=8 ch=2 max=266.67 host=0 ecc=0/0''"},
    });
}

// ---------------------------------------------------------------- board cache

TEST(ViaReaders, UnsizedCacheKeepsTheOneFoundBefore) {
    // Two bridges on one machine, at devices 0 and 1. The first has registers that yield 512 KB;
    // the second has the values of the MVP3 case that finds no cache.
    BridgeMachine m({{"00:00.0", kVIA, 0x0597, 0, Bytes({{0x50, 0xC0}, {0x51, 0x01}})},
                     {"00:01.0", kVIA, 0x0598, 0, Bytes({{0x50, 0x00}, {0x51, 0x03}})}});
    ASSERT_TRUE(m.Ready()) << m.Error();
    CChipsetInterface chipset(0);
    auto sized = m.Bridge(0, 0, 0);
    auto unsized = m.Bridge(0, 1, 0);
    chipset.IdentifyNorthBridge(sized.get());
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 512);
    // The same chipset object is used again on purpose. A bridge that gives no size must neither
    // replace nor clear the cache already recorded.
    chipset.IdentifyNorthBridge(unsized.get());
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 512);
}

// ---------------------------------------------------------------- VT82C505

std::string VT82C505Chip(int stepping) {
    // A fragment of the machine description, starting at a key and not at a brace. The chip
    // answers through an index port and a data port. The stepping goes into register 0 as decimal
    // text, so 'Q' is written as 81, while the other values are hex text.
    return R"("chips": [{"kind": "indexed", "index_port": "0xA8", "data_port": "0xA9",
               "registers": {"0x00": ")" +
           std::to_string(stepping) + R"(", "0x22": "0xC1", "0x51": "0x07"}}])";
}

// Counts the LPC register spaces based at port 0xA8, so the test can tell a reused space from a
// duplicate added by a second identification.
int CountSpaces(ZARVOSDK* root) {
    int n = 0;
    CTListIterator<CRegisterSpace> it(root->GetRegisterSpaces());
    for (CRegisterSpace* s = it.First(); s; s = it.Next())
        if (s->GetType() == REGSPACE_LPC && s->GetBase() == 0xA8) ++n;
    return n;
}

TEST(ViaVT82C505, SteppingTimingsAndCacheThroughTheIndexPorts) {
    struct Case {
        int stepping;
        const char* model;
    };
    // The stepping is a letter code and its case matters: 'Q' and 'R' lead to the D and E names,
    // 'a' and 'd' to A-D and A-G. The 'e' row lies just past 'd' and falls back to the bare
    // VT82C486.
    const Case cases[] = {{'Q', "VT82C486D"}, {'R', "VT82C486-E"}, {'a', "VT82C486A-D"}, {'d', "VT82C486A-G"},
                          {'e', "VT82C486"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        BridgeMachine m({{"00:00.0", kVIA, 0x0505, 0}}, VT82C505Chip(c.stepping));
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        chipset.IdentifyNorthBridge(bridge.get());
        EXPECT_STREQ(bridge->model, c.model);
        // The rcd and rp values come through the indexed chip. The type and the 1:1 ratio do not
        // depend on it, as the test with failed reads shows.
        EXPECT_EQ(Summary(*chipset.GetMemoryInfo(), *bridge), "type=4 rcd=2 rp=4 '1:1' mult=1 ecc=0/0''");
        ASSERT_NE(chipset.GetExternalCache(), nullptr);
        EXPECT_EQ(chipset.GetExternalCache()->size, 16);
        // A second identification finds the space and its port window again.
        auto again = m.Bridge();
        chipset.IdentifyNorthBridge(again.get());
        EXPECT_EQ(CountSpaces(m.Root()), 1);
        // The port window is counted apart from the register space, since they are kept in
        // separate lists of the root and either could be duplicated alone.
        int windows = 0;
        CTListIterator<CIOSpace> it(m.Root()->GetIOSpaces());
        for (CIOSpace* s = it.First(); s; s = it.Next())
            if (s->GetKind() == IOSPACE_PORT && s->GetBase() == 0xA8) ++windows;
        EXPECT_EQ(windows, 1);
    }
}

TEST(ViaVT82C505, FailedReadsSkipTheirFields) {
    BridgeMachine m({{"00:00.0", kVIA, 0x0505, 0}}, VT82C505Chip('Q'));
    ASSERT_TRUE(m.Ready()) << m.Error();
    CKMDriver* driver = m.Root()->GetDriver();
    // Taken away only after the machine is ready, because building it may need the driver. From
    // here on, reads through the index ports fail, while the bridge's id is still known well
    // enough to name it.
    m.Root()->SetDriver(nullptr);
    CChipsetInterface chipset(0);
    auto bridge = m.Bridge();
    chipset.IdentifyNorthBridge(bridge.get());
    // Put back before the checks and before the machine is torn down. No ASSERT may stand between
    // the two SetDriver calls, since its early return would leave the root without a driver.
    m.Root()->SetDriver(driver);
    // Without a stepping the model stays at the chip's general name. The failed reads must also
    // leave rcd and rp unset and create no cache object, not decode some filler value.
    EXPECT_STREQ(bridge->model, "VT82C505");
    EXPECT_EQ(Summary(*chipset.GetMemoryInfo(), *bridge), "type=4 '1:1' mult=1 ecc=0/0''");
    EXPECT_EQ(chipset.GetExternalCache(), nullptr);
}

// ---------------------------------------------------------------- pci.ids

TEST(ViaHostBridges, DeviceIdsAreInThePciIdList) {
    const auto ids = chipsettest::ReadPciIds();
    ASSERT_FALSE(ids.empty()) << chipsettest::kPciIds;
    // Ids the bridge table has but pci.ids lacks. The check below works in both directions, so an
    // entry must be removed here once the list gains that id.
    const std::set<int> absent = {0x0419, 0x3158, 0x3202};
    int table[96];
    const int n = VIAHostBridgeIds(table, 96);
    // The lower bound keeps the loop from passing on an empty or nearly empty table. The upper
    // bound keeps table[i] inside the array should the returned count exceed the capacity passed
    // in.
    ASSERT_GT(n, 40);
    ASSERT_LE(n, 96);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(table[i]);
        // Two booleans that must differ: each id is either in pci.ids or in the absent set, never
        // in both and never in neither.
        EXPECT_NE(ids.at(kVIA).count(table[i]) == 1, absent.count(table[i]) == 1);
    }
    // The display ids that pick KM133 and KN133 are not part of the bridge table, so they are
    // checked separately under the S3 vendor.
    for (int display : {0x8A25, 0x8D02}) EXPECT_EQ(ids.at(kS3).count(display), 1u) << display;
}

}  // namespace
