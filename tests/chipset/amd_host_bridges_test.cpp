// The ATI, AMD, Zhaoxin and Hygon host bridges: their names by device id
// (checked against the PCI id list Debian ships), and each memory-controller
// reader on register images of simulated bridges and nodes, with what the
// readers change on the machine and put back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/chipset/amd_mc_readers.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_class.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_interface.h"
#include "sdk/firmware/dmi_interface.h"
#include "tests/chipset/pci_ids.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/foreign_holder.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

// ---------------------------------------------------------------- fixtures

// The 64-byte header of a function in `lspci -xxx` form (the rest reads 0),
// marked multi-function so that the scan looks at every function.
std::string Function(const char* location, int vendor, int device, int baseClass = 6, int subClass = 0,
                     int revision = 0) {
    // Identifiers go in low byte first, as PCI configuration space stores them: vendor 0x1022 with
    // device 0x1102 makes the first row begin "00: 22 10 02 11". Revision, subclass and base class
    // land at 0x08, 0x0A and 0x0B; the default class 6, 0 is a host bridge.
    uint8_t c[64] = {};
    c[0] = vendor & 0xFF, c[1] = vendor >> 8, c[2] = device & 0xFF, c[3] = device >> 8;
    c[8] = static_cast<uint8_t>(revision), c[0xA] = static_cast<uint8_t>(subClass), c[0xB] = static_cast<uint8_t>(baseClass);
    c[0xE] = 0x80;
    std::string out = std::string(location) + " Function: test\n";
    char line[64];
    for (int row = 0; row < 4; ++row) {
        std::snprintf(line, sizeof line, "%02x:", row * 16);
        out += line;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(line, sizeof line, " %02x", c[row * 16 + i]);
            out += line;
        }
        out += "\n";
    }
    // The extra line feed leaves a blank line after the record, so the texts of several functions
    // can be joined with + into one dump.
    return out + "\n";
}

using Dwords = std::map<uint32_t, uint32_t>;

// Writes a register map as a JSON object with hexadecimal text for keys and values: {0x88, 0x1000}
// becomes {"0x88": "0x1000"}, and an empty map gives {}. The length test stands for "not the first
// entry", since out holds just the brace until then.
std::string Json(const Dwords& d) {
    std::string out = "{";
    char item[48];
    for (const auto& [reg, value] : d) {
        std::snprintf(item, sizeof item, "%s\"0x%X\": \"0x%X\"", out.size() > 1 ? ", " : "", reg, value);
        out += item;
    }
    return out + "}";
}

// The "registers" entry of machine.json's "pci" object.
std::string Registers(const std::map<std::string, Dwords>& functions) {
    // The result is a member without enclosing braces, because the Machine constructor adds them;
    // callers join it to other keys with a comma. Functions are keyed by their location text as in
    // the dump, such as "00:18.2".
    std::string out = "\"registers\": {";
    bool first = true;
    for (const auto& [at, d] : functions) {
        out += (first ? "\"" : ", \"") + at + "\": " + Json(d);
        first = false;
    }
    return out + "}";
}

// Describes one index/data register pair: the number written to the index register selects which
// entry of values the data register shows. With 0xE8, 0xEC and {0x47, 0x439}, selecting 0x47
// through 0xE8 makes 0xEC read 0x439. The result is one array element, so callers put it between
// the brackets of "index_data".
std::string Pair(const char* at, int index, int data, const Dwords& values) {
    char head[96];
    std::snprintf(head, sizeof head, "{\"function\": \"%s\", \"index\": \"0x%X\", \"data\": \"0x%X\", \"values\": ", at,
                  index, data);
    return head + Json(values) + "}";
}

// A processor package whose identity and multiplier a test sets.
class StandInProcessor : public CProcessor {
public:
    int GetClassCode() override { return classCode; }
    int GetFamily() override { return family; }
    int GetModel() override { return model; }
    int GetStepping() override { return stepping; }
    // Core 0 alone has the multiplier. The value -1, which core 0 also returns until a test sets
    // the field, means unknown.
    float GetCoreMultiplier(int core) override { return core == 0 ? multiplier : -1.0f; }
    int classCode = -1, family = -1, model = -1, stepping = -1;
    float multiplier = -1.0f;
};

// An Athlon 64 given by its identification word (leaf 1 EAX), as the K8
// dumps of the public processor data list it.
struct StandInCPU {
    // Splits the word as CPUID defines it: the extended family is added to the family, and the
    // extended model becomes the high digit of the model. 0x00040F33 gives family 15, model 0x43,
    // stepping 3. The default multiplier of -1 stands for an unknown one.
    explicit StandInCPU(uint32_t signature, float multiplier = -1.0f, float bus = 200.0f) : cpu(0) {
        processor.classCode = static_cast<int>(CPU_CLASS_K8);
        processor.family = static_cast<int>(((signature >> 8) & 0xF) + ((signature >> 20) & 0xFF));
        processor.model = static_cast<int>(((signature >> 4) & 0xF) | ((signature >> 12) & 0xF0));
        processor.stepping = static_cast<int>(signature & 0xF);
        processor.multiplier = multiplier;
        cpu.processorList->Add(&processor);
        cpu.packageCount = 1;
        cpu.measuredBusClock = bus;
        // The readers get no processor argument and find it through the root, so the object takes
        // effect once constructed. The destructor sets the pointer to null, not to its earlier
        // value, so two of these must not be alive at once.
        ZARVOSDK::GetInstance()->cpuInterface = &cpu;
    }
    ~StandInCPU() {
        ZARVOSDK::GetInstance()->cpuInterface = nullptr;
        // The list holds the address of a member of this object. As processor is declared after
        // cpu it is destroyed first, so the list is emptied here, before cpu's own destruction
        // could meet a pointer to something already gone.
        cpu.processorList->RemoveAll();
    }
    CCPUInterface cpu;
    StandInProcessor processor;
};

// A simulated machine of those functions and machine.json "pci" keys; the
// bridges are identified one by one through their vendor's routine.
struct Machine {
    // pciJson is a run of JSON members without outer braces. When the simulated machine cannot be
    // built, ready stays false and no bus scan runs; tests must check it before calling Bridge(),
    // which looks devices up in the result of that scan.
    explicit Machine(const std::string& dump, const std::string& pciJson = "", const std::string& cpuid = "")
        : pci(pcitest::PciMachine::FromText(dump, "{" + pciJson + "}", cpuid)) {
        ready = pci && pci->Ready();
        if (ready) ZARVOSDK::GetInstance()->GetPCIInterface()->ScanBus();
    }
    // Returns null when the scan found no device there. Otherwise it makes a new bridge object,
    // even for a device asked for before, which lets a test see what a second object finds.
    // Earlier pointers stay valid: when the vector grows it moves the owning pointers, not the
    // bridges.
    CNorthBridge* Bridge(int bus, int device, int function) {
        CPCIDevice* d = ZARVOSDK::GetInstance()->GetPCIInterface()->FindDevice(bus, device, function);
        if (!d) return nullptr;
        bridges.push_back(std::make_unique<CNorthBridge>(d));
        return bridges.back().get();
    }
    // Names the bridge by its vendor's routine; the record collects what
    // the reader decodes.
    int Identify(CNorthBridge* bridge) {
        // Calls on one Machine share the chipset object and therefore one record. A bridge of
        // another vendor gives -1 and leaves the record alone.
        switch (bridge->GetVendorID()) {
            case 0x1002: return IdentifyATINorthBridge(&chipset, bridge);
            case 0x1022: return IdentifyAMDNorthBridge(&chipset, bridge);
            case 0x1D17: return IdentifyZhaoxinNorthBridge(&chipset, bridge);
            case 0x1D94: return IdentifyHygonNorthBridge(&chipset, bridge);
        }
        return -1;
    }
    // Reads a simulated register without going through the library, to see the state a reader left
    // behind. "00:18.3" is parsed as hexadecimal: bus 0, device 0x18, function 3. The bytes are
    // joined low byte first, and the highest is widened to unsigned before its shift so that a set
    // top bit cannot overflow an int.
    uint32_t Peek(const char* at, uint32_t reg) {
        machine::PciAddress a;
        unsigned b = 0, d = 0, f = 0;
        std::sscanf(at, "%x:%x.%x", &b, &d, &f);
        a.bus = static_cast<uint8_t>(b), a.device = static_cast<uint8_t>(d), a.function = static_cast<uint8_t>(f);
        uint8_t v[4] = {};
        pci->Pci()->Peek(a, reg, v, 4);
        return v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24;
    }
    CMemoryInfo* Record() { return chipset.GetMemoryInfo(); }

    // Members are destroyed in reverse order: the bridges and the chipset object go first, then
    // the simulated machine, and the scope last. Keep the scope at the top so that it encloses the
    // life of the others.
    foundation::MachineScope scope;
    std::unique_ptr<pcitest::PciMachine> pci;
    CChipsetInterface chipset{0};
    std::vector<std::unique_ptr<CNorthBridge>> bridges;
    bool ready = false;
};

// The fields a reader decoded, in a fixed order; fields at their initial
// value are left out.
std::string Summary(const CMemoryInfo& r, const CNorthBridge* bridge = nullptr) {
    // Items are written with a space in front, and substr(1) drops the first one. A number at -1
    // is skipped, but 0 counts as decoded and is shown, as in "cas=0". Floats keep five
    // significant digits, so 8/3 prints as 2.6667 and 1000/3 as 333.33.
    std::string out;
    char item[64];
    auto add = [&](const char* name, int v) {
        if (v == -1) return;
        std::snprintf(item, sizeof item, " %s=%d", name, v);
        out += item;
    };
    auto addf = [&](const char* name, float v) {
        if (v == -1.0f) return;
        std::snprintf(item, sizeof item, " %s=%.5g", name, static_cast<double>(v));
        out += item;
    };
    add("type", r.memoryType);
    add("ch", r.channels);
    addf("cas", r.casLatency);
    add("rcd", r.rcd);
    add("rp", r.rp);
    add("ras", r.ras);
    add("rc", r.rc);
    add("rfc", r.rfc);
    add("cr", r.commandRate);
    add("idle", r.idleTimer);
    addf("ratio", r.dramBusRatio);
    if (r.ratioText[0]) out += std::string(" '") + r.ratioText + "'";
    add("div", r.coreClockDivisor);
    add("code", r.memClockCode);
    addf("clock", r.dramClock);
    if (r.dramClockDirect) out += " direct";
    addf("max", r.maxDRAMClock);
    addf("unc", r.uncoreMultiplier);
    if (r.channelMode != -1) {
        std::snprintf(item, sizeof item, " mode=%X", r.channelMode);
        out += item;
    }
    if (r.eccEnabled) out += " ecc";
    if (r.eccText[0]) out += std::string(" '") + r.eccText + "'";
    // This flag belongs to the bridge and not to the record, so "reported" can appear only when
    // the caller passes the bridge. Without it the flag goes unchecked.
    if (bridge && bridge->eccReported) out += " reported";
    return out.empty() ? out : out.substr(1);
}

// Spells the model text the library gives an id it has no name for: 0x1600 becomes "ID1600".
// NamedIds tells named ids from unnamed ones by comparing with this text, so the two spellings
// have to stay the same.
std::string Hex4(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "ID%04X", v);
    return text;
}

// ---------------------------------------------------------------- names

// A bridge whose every register read fails: only the names and what the
// readers make of all ones.
struct BareBridge {
    // No scan fills the header here, so the ids are put in by hand, before the bridge is made from
    // the device. pci is declared first, which means the bridge is destroyed before the device it
    // was made from.
    BareBridge(int vendor, int device) {
        pci.GetCommonHeader()->vendorID = static_cast<uint16_t>(vendor);
        pci.GetCommonHeader()->deviceID = static_cast<uint16_t>(device);
        bridge = std::make_unique<CNorthBridge>(&pci);
    }
    CPCIDevice pci;
    std::unique_ptr<CNorthBridge> bridge;
};

// Keeps copies of the texts, because the bridge they come from is gone when Name() returns. result
// is what the vendor's routine returned, or -1 when no routine was called.
struct Named {
    std::string vendor, model;
    int result;
};

// Builds a new bridge and a new chipset object for each call, so that nothing decoded for one id
// can influence the next. NamedIds depends on this, as it calls the function for 65536 ids in a
// row.
Named Name(int vendor, int device) {
    BareBridge b(vendor, device);
    CChipsetInterface chipset(0);
    int result = -1;
    switch (vendor) {
        case 0x1002: result = IdentifyATINorthBridge(&chipset, b.bridge.get()); break;
        case 0x1022: result = IdentifyAMDNorthBridge(&chipset, b.bridge.get()); break;
        case 0x1D17: result = IdentifyZhaoxinNorthBridge(&chipset, b.bridge.get()); break;
        case 0x1D94: result = IdentifyHygonNorthBridge(&chipset, b.bridge.get()); break;
    }
    return {b.bridge->vendor, b.bridge->model, result};
}

// Every named device id of a vendor (the model is no longer the raw id).
std::set<int> NamedIds(int vendor) {
    // Trying the whole 16-bit range means that a newly named id is picked up without a list to
    // maintain. The model text decides, not the return value: 0x1022:0x1600 returns 1 but keeps
    // "ID1600", so it is not in the set.
    std::set<int> out;
    for (int id = 0; id <= 0xFFFF; ++id)
        if (Name(vendor, id).model != Hex4(id)) out.insert(id);
    return out;
}

TEST(AmdHostBridges, NamesByDeviceId) {
    foundation::MachineScope scope;
    ZARVOSDK::DeleteInstance();  // no PCI interface: no other device exists
    struct Case {
        int vendor, device;
        const char* vendorText;
        const char* model;
        int result;
    };
    // The vendor text does not follow from the vendor id alone: 0x1002 gives "ATI" for device
    // 0x5953 but "AMD" for 0x5957. Rows whose model is "ID" and four digits cover ids without a
    // name.
    const Case cases[] = {
        // vendor  device  vendor text          model                  result
        {0x1002, 0x5830, "ATI", "RS300/RS300M", 1},
        {0x1002, 0x5832, "ATI", "RS300/RS300M", 1},
        {0x1002, 0x5953, "ATI", "Xpress 3200P (RX580)", 1},
        {0x1002, 0x5957, "AMD", "770", 1},
        {0x1002, 0x5A13, "AMD", "SR5650", 1},
        {0x1002, 0x5A14, "AMD", "RD9x0", 1},
        {0x1002, 0x5A33, "ATI", "RS400/RC400/RC410", 1},
        {0x1002, 0x7833, "ATI", "RS350", 1},
        {0x1002, 0x7911, "ATI", "RS690/RS690M", 1},
        {0x1002, 0x7931, "ATI", "Xpress 1250 (RS600)", 1},
        {0x1002, 0xCBB2, "ATI", "RS200/RS200M", 1},
        {0x1002, 0xCAB1, "ATI", "IDCAB1", 0},
        {0x1002, 0x5959, "ATI", "ID5959", 0},
        {0x1022, 0x1102, "AMD", "K8 Bridge", 1},
        {0x1022, 0x1204, "AMD", "K10 Bridge", 1},
        {0x1022, 0x141C, "AMD", "K15 Bridge", 1},
        {0x1022, 0x1576, "AMD", "K15 IMC", 1},
        {0x1022, 0x1630, "AMD", "Ryzen SOC", 1},
        {0x1022, 0x1702, "AMD", "K12/K14 Bridge", 1},
        {0x1022, 0x7454, "AMD", "AMD-8151", 1},
        {0x1022, 0x9600, "AMD", "780G", 1},   // the failed strap read is all ones
        {0x1022, 0x9601, "AMD", "785GX", 1},
        {0x1022, 0x1600, "AMD", "ID1600", 1},
        {0x1D17, 0x1000, "Zhaoxin", "KX-5000", 1},
        {0x1D17, 0x1003, "Zhaoxin", "KX-6000", 1},
        {0x1D17, 0x1001, "Zhaoxin", "ID1001", 1},
        {0x1D94, 0x1450, "Chengdu Haiguang", "C86 SOC", 1},
        {0x1D94, 0x1460, "Chengdu Haiguang", "ID1460", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex4(c.device));
        const Named n = Name(c.vendor, c.device);
        EXPECT_EQ(n.vendor, c.vendorText);
        EXPECT_EQ(n.model, c.model);
        EXPECT_EQ(n.result, c.result);
    }
    // An unnamed ATI id is reported as unknown (0), every other vendor's as handled.
    for (int id : NamedIds(0x1002)) EXPECT_EQ(Name(0x1002, id).result, 1) << Hex4(id);
    // Drops a root instance that the naming routines may have created, so that the next test does
    // not inherit it.
    ZARVOSDK::DeleteInstance();
}

TEST(AmdHostBridges, DeviceIdsAreInThePciIdList) {
    foundation::MachineScope scope;
    ZARVOSDK::DeleteInstance();
    const auto ids = chipsettest::ReadPciIds();
    // Stops here when the list could not be read. The ids.at() calls below throw for a vendor that
    // is missing, and the exception would say less than this message.
    ASSERT_TRUE(ids.count(0x1002)) << "no " << chipsettest::kPciIds;
    for (int vendor : {0x1022, 0x1D17, 0x1D94}) {
        const std::set<int> named = NamedIds(vendor);
        EXPECT_FALSE(named.empty());
        for (int id : named) EXPECT_EQ(ids.at(vendor).count(id), 1u) << std::hex << vendor << ":" << Hex4(id);
    }
    // The ATI ids the list lacks: parts it never carried and ids only the
    // chipset documentation gives.
    std::set<int> absent;
    for (int id : NamedIds(0x1002))
        if (!ids.at(0x1002).count(id)) absent.insert(id);
    const std::set<int> expected = {0x5953, 0x5A30, 0x5A32, 0x7830, 0x7831, 0x7832,
                                    0x7900, 0x7901, 0x7920, 0x7921, 0x7931, 0x7950};
    // The comparison works both ways. It fails when a newly named ATI id is not in the list, and
    // also when the list gains one of these ids or a name is dropped; the expected set then has to
    // follow.
    EXPECT_EQ(absent, expected);
    ZARVOSDK::DeleteInstance();
}

// One host bridge id can stand for several models, told apart by other devices and by register
// 0x88. For 0x9601 the value shifted left by 10 matters: 0 gives 785G, 5 (0x1400) gives 880G and 7
// (0x1C00) gives 785GX. Graphics device 0x9714 beside the value 5 turns 880G into 890GX.
TEST(AmdHostBridges, ModelRulesByOtherDevicesAndStraps) {
    struct Case {
        std::string dump;
        std::string json;
        const char* model;
    };
    const std::string rs690 = Function("00:00.0", 0x1002, 0x7910);
    const std::string chip770 = Function("00:00.0", 0x1002, 0x5957);
    const std::string chip9601 = Function("00:00.0", 0x1022, 0x9601);
    // Together with function 3 at the same device number this makes up the south bridge. Function
    // 3 at revision 0x40 turns the 770 into an 870, while at 0x3A the name stays 770.
    const std::string kSmbus = Function("00:14.0", 0x1002, 0x4385, 0xC, 5);
    const Case cases[] = {
        {rs690, "", "RS690/RS690M"},
        {rs690 + Function("00:05.0", 0x1002, 0x791E, 3, 0), "", "Radeon X1250"},
        {rs690 + Function("00:05.0", 0x1002, 0x796F, 3, 0), "", "Radeon 2100"},
        {chip770 + kSmbus + Function("00:14.3", 0x1002, 0x439D, 6, 1, 0x40), "", "870"},
        {chip770 + kSmbus + Function("00:14.3", 0x1002, 0x439D, 6, 1, 0x3A), "", "770"},
        {Function("00:00.0", 0x1022, 0x9600), Registers({{"00:00.0", {{0x88, 4u << 10}}}}), "790GX"},
        {Function("00:00.0", 0x1022, 0x9600), "", "780G"},
        {Function("00:00.0", 0x1022, 0x9600) + Function("00:05.0", 0x1002, 0x9614, 3, 0), "", "790GX"},
        {chip9601, "", "785G"},
        {chip9601, Registers({{"00:00.0", {{0x88, 5u << 10}}}}), "880G"},
        {chip9601, Registers({{"00:00.0", {{0x88, 7u << 10}}}}), "785GX"},
        {chip9601 + Function("00:05.0", 0x1002, 0x9714, 3, 0), Registers({{"00:00.0", {{0x88, 5u << 10}}}}), "890GX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Machine m(c.dump, c.json);
        ASSERT_TRUE(m.ready);
        CNorthBridge* b = m.Bridge(0, 0, 0);
        ASSERT_NE(b, nullptr);
        m.Identify(b);
        EXPECT_STREQ(b->model, c.model);
    }
}

// A few boards' 870 chipset reports itself as a 770: their baseboard name
// wins over the south bridge's stepping.
TEST(AmdHostBridges, Chip770NamedByTheBaseboard) {
    // The devices are those that lead to 870 in the test before, so the board text is the one
    // thing that varies. The two MSI board names give "770/870"; an unrelated name and an empty
    // one leave 870 in place.
    for (const auto& [board, model] : std::map<std::string, const char*>{
             {"870-G45 (MS-7599)", "770/870"}, {"870A Fuzion (MS-7660)", "770/870"}, {"M4A77", "870"}, {"", "870"}}) {
        SCOPED_TRACE(board);
        Machine m(Function("00:00.0", 0x1002, 0x5957) + Function("00:14.0", 0x1002, 0x4385, 0xC, 5) +
                  Function("00:14.3", 0x1002, 0x439D, 6, 1, 0x40));
        ASSERT_TRUE(m.ready);
        CDMIInterface dmi;
        auto* baseboard = new CDMI_Baseboard;
        std::snprintf(baseboard->product, sizeof baseboard->product, "%s", board.c_str());
        dmi.structures->Add(baseboard);
        // dmi is destroyed before m, so the root must not keep this pointer. It is set back to
        // null right after Identify, which is early enough because the names checked below are
        // already stored in the bridge.
        ZARVOSDK::GetInstance()->dmiInterface = &dmi;
        CNorthBridge* b = m.Bridge(0, 0, 0);
        m.Identify(b);
        ZARVOSDK::GetInstance()->dmiInterface = nullptr;
        EXPECT_STREQ(b->vendor, "AMD");
        EXPECT_STREQ(b->model, model);
    }
}

// ---------------------------------------------------------------- chipset readers

struct ReaderCase {
    // json takes the same brace-less members as Machine, and expected is a complete Summary()
    // text. A field the reader must leave alone is checked by its absence from that text.
    const char* what;
    std::string dump;
    std::string json;
    const char* expected;
};

// Each case runs on a simulated machine of its own, so no register change or decoded field carries
// over. The bridge has to sit at 0:0.0, and it is passed to Summary() so that its ECC flag is
// compared as well.
void RunCases(const std::vector<ReaderCase>& cases) {
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(c.dump, c.json);
        ASSERT_TRUE(m.ready);
        CNorthBridge* b = m.Bridge(0, 0, 0);
        ASSERT_NE(b, nullptr);
        m.Identify(b);
        EXPECT_EQ(Summary(*m.Record(), b), c.expected);
    }
}

// 0:0.1 answers the ports only while bit 0 of the bridge's 0x4C is set.
const char* kClockFunctionRule =
    "\"ports_only\": [\"00:00.1\"], \"hidden\": [{\"function\": \"00:00.1\", \"control\": \"00:00.0\","
    " \"register\": \"0x4C\", \"mask\": \"0x01\", \"value\": \"0x00\"}]";

TEST(AmdHostBridges, ATIReaders) {
    // RS200 gets by with the bridge alone. The other two dumps add function 0:0.1, which holds the
    // clock registers and is kept hidden by kClockFunctionRule until the reader opens it.
    const std::string rs200 = Function("00:00.0", 0x1002, 0xCAB2);
    const std::string rs400 = Function("00:00.0", 0x1002, 0x5A31) + Function("00:00.1", 0x1002, 0x5A31);
    const std::string rs600 = Function("00:00.0", 0x1002, 0x7930) + Function("00:00.1", 0x1002, 0x7930);
    // The zero case shows which timings carry an offset: RS200 with cleared registers still gives
    // 1 for rcd, rp and ras. Its rc is ras plus rp, so 1 + 1 = 2 there and 6 + 3 = 9 in the first
    // case. A CAS code outside the table leaves cas out, and an unprogrammed PLL leaves out both
    // clock and ratio.
    RunCases({
        {"RS200", rs200, Registers({{"00:00.0", {{0xD8, 0x00600000}, {0xC4, 0x56}}}}),
         "type=6 cas=2.5 rcd=2 rp=3 ras=6 rc=9 ratio=1 '1:1'"},
        {"RS200 zero", rs200, Registers({{"00:00.0", {{0xD8, 0}, {0xC4, 0}}}}),
         "type=6 cas=0 rcd=1 rp=1 ras=1 rc=2 ratio=1 '1:1'"},
        {"RS400 DDR2 with its PLL clock", rs400,
         Pair("00:00.0", 0xE8, 0xEC, {{0x47, 0x439}, {0x1C, 0x8}, {0x1D, 0x4B}}).insert(0, "\"index_data\": [") + "], " +
             Registers({{"00:00.0", {{0xD8, 0x00E00000}}},
                        {"00:00.1", {{0x58, 0x4}, {0x7C, 1u << 26}, {0x78, 0x10100003}}}}) +
             ", " + kClockFunctionRule,
         "type=7 ch=2 cas=3.5 rcd=11 rp=7 ras=29 clock=266.67 direct"},
        {"RS400 DDR, 14.318 MHz reference", rs400,
         "\"index_data\": [" + Pair("00:00.0", 0xE8, 0xEC, {{0x47, 0}, {0x1C, 0}, {0x1D, 0}}) + "], " +
             Registers({{"00:00.0", {{0xD8, 0x00100000}}},
                        {"00:00.1", {{0x58, 0x4}, {0x7C, 0}, {0x78, 0x40640007}}}}) +
             ", " + kClockFunctionRule,
         "type=6 ch=1 cas=1 rcd=1 rp=0 ras=1 clock=68.182 direct"},
        {"RS400 1:1, unlisted CAS code", rs400,
         "\"index_data\": [" + Pair("00:00.0", 0xE8, 0xEC, {{0x47, 0}, {0x1C, 0}, {0x1D, 0}}) + "], " +
             Registers({{"00:00.0", {{0xD8, 0x04C00000}}}, {"00:00.1", {{0x58, 0}}}}) + ", " + kClockFunctionRule,
         "type=6 ch=1 rcd=1 rp=0 ras=1 ratio=1 '1:1'"},
        {"RS400 unprogrammed PLL", rs400,
         "\"index_data\": [" + Pair("00:00.0", 0xE8, 0xEC, {{0x47, 0}, {0x1C, 0}, {0x1D, 0}}) + "], " +
             Registers({{"00:00.1", {{0x58, 0x4}, {0x78, 0x00100000}}}}) + ", " + kClockFunctionRule,
         "type=6 ch=1 rcd=1 rp=0 ras=1"},
        {"RS600 bank B, first timing set", rs600,
         "\"index_data\": [" +
             Pair("00:00.0", 0xE8, 0xEC,
                  {{0x00, 0x8}, {0x09, 0x8}, {0x6C, 0x00050505}, {0x6D, 0x1812}, {0x50, 0x200}, {0x12, 0x4679}}) +
             "], " + Registers({{"00:00.1", {{0x58, 0x4}}}}) + ", " + kClockFunctionRule,
         "type=7 ch=2 cas=5 rcd=5 rp=5 ras=18 rc=24 cr=2 clock=400 direct"},
        {"RS600 second timing set, 1:1", rs600,
         "\"index_data\": [" +
             Pair("00:00.0", 0xE8, 0xEC, {{0x00, 0}, {0x09, 0x4}, {0xA8, 0x000F000F}, {0xA9, 0xFFFF}, {0xB0, 0}}) +
             "], " + Registers({{"00:00.1", {{0x58, 0}}}}) + ", " + kClockFunctionRule,
         "type=7 ch=1 cas=15 rcd=0 rp=15 ras=255 rc=255 cr=1 ratio=1 '1:1'"},
    });
}

TEST(AmdHostBridges, BridgeRegister4CIsPutBackWhenTheClockFunctionFails) {
    for (int device : {0x5A31, 0x7930}) {
        SCOPED_TRACE(Hex4(device));
        // 0:0.1 does not answer at all: every clock read fails.
        Machine m(Function("00:00.0", 0x1002, device),
                  "\"index_data\": [" + Pair("00:00.0", 0xE8, 0xEC, {{0x00, 0}, {0x09, 0}}) + "], " +
                      Registers({{"00:00.0", {{0x4C, 0x12345670}}}}));
        ASSERT_TRUE(m.ready);
        CNorthBridge* b = m.Bridge(0, 0, 0);
        // Logging starts after the scan and the lookup, so the log holds just the accesses made by
        // Identify.
        m.pci->Pci()->SetLogging(true);
        m.Identify(b);
        int writes = 0;
        for (const auto& a : m.pci->Pci()->TakeLog())
            if (a.write && a.at.bus == 0 && a.at.device == 0 && a.at.function == 0 && a.offset == 0x4C) ++writes;
        EXPECT_EQ(writes, 2) << "set for the clock function, then put back";
        // The start value has bit 0 clear, so a register left open would read 0x12345671 here. The
        // write count above covers the opposite mistake: if the register were never opened, this
        // comparison would pass as well.
        EXPECT_EQ(m.Peek("00:00.0", 0x4C), 0x12345670u);
        EXPECT_EQ(m.Record()->dramClockDirect, 0);
        EXPECT_EQ(m.Record()->ratioText[0], '\0');
    }
    // RS600's register space is made once and found by later runs.
    Machine m(Function("00:00.0", 0x1002, 0x7930));
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0, 0);
    m.Identify(b);
    m.Identify(b);
    // A count of 2 would mean that the second Identify made a space of its own. The argument for
    // the list is null because just the number is wanted.
    EXPECT_EQ(ZARVOSDK::GetInstance()->CollectRegisterSpaces(REGSPACE_ATI_RS600_MC, nullptr), 1);
}

// Codes outside the tables leave their fields out: the AMD-751 case loses cas, ras, rc and idle,
// and also the type because the memory is not SDRAM. The 1:1 ratio and the highest memory clock do
// not depend on those codes and stay.
TEST(AmdHostBridges, AthlonChipsetReaders) {
    const std::string amd751 = Function("00:00.0", 0x1022, 0x7006, 6, 0, 0x03);
    const std::string amd762 = Function("00:00.0", 0x1022, 0x700C, 6, 0, 0x0B);
    RunCases({
        {"AMD-751", amd751, Registers({{"00:00.0", {{0x54, 0x010024BE}, {0x58, 0x00040000}}}}),
         "type=5 cas=4 rcd=3 rp=2 ras=5 rc=5 idle=48 ratio=1 '1:1' max=100 ecc reported"},
        {"AMD-751 unlisted codes, not SDRAM", amd751, Registers({{"00:00.0", {{0x54, 0x01003C68}, {0x58, 0x01000000}}}}),
         "rcd=1 rp=3 ratio=1 '1:1' max=100 reported"},
        {"AMD-762", amd762, Registers({{"00:00.0", {{0x48, 1u << 12}, {0x54, 0x00030FFB}}}}),
         "type=6 cas=2.5 rcd=4 rp=4 ras=9 rc=10 idle=16 ratio=1 '1:1' max=133.34 ecc reported"},
        {"AMD-762 unlisted codes", amd762, Registers({{"00:00.0", {{0x54, 0x0007000C}}}}),
         "type=6 rcd=1 rp=3 ras=2 rc=3 ratio=1 '1:1' max=133.34 reported"},
    });
    // The machines made by RunCases have already ended their scopes, so the bare bridges below
    // need one from this test.
    foundation::MachineScope scope;
    for (const auto& [revision, text] : std::map<int, const char*>{{0x00, "A0"}, {0x17, "A7"}, {0x08, "A"}, {0x0F, "A"}}) {
        BareBridge b(0x1022, 0x700E);
        b.pci.GetCommonHeader()->revision = static_cast<uint8_t>(revision);
        // The digit comes from the low four bits of the revision: 0x17 gives A7, just as 0x00
        // gives A0. The low values 8 and 15 have no digit and give the letter alone.
        AMD_76x_RevisionText(b.bridge.get());
        EXPECT_STREQ(b.bridge->revision, text) << revision;
    }
}

// ---------------------------------------------------------------- K8

// A K8 node: the DRAM controller (function 2) is the bridge.
std::string K8Node(int device = 0x1102) {
    // Device 0x18 is where the first processor node appears in configuration space, so tests ask
    // for Bridge(0, 0x18, 2). The default id 0x1102 belongs to the function with the DRAM
    // registers.
    return Function("00:18.0", 0x1022, 0x1100) + Function("00:18.2", 0x1022, device) +
           Function("00:18.3", 0x1022, 0x1103);
}

TEST(AmdHostBridges, K8RevisionClassesOfThePublicDumps) {
    struct Case {
        uint32_t signature;  // leaf 1 EAX of the dump
        int revision;
    };
    // The class numbers grow with the revision letter: 1 for B, 8 for C0, 10 for CG, 32 for E, 64
    // for F and 96 for G. 0x00020FB1 is model 0x2B, stepping 1, hence 32. The stepping counts too:
    // model 4 gives -1, 8 and 10 for steppings 2, 8 and 10.
    const Case cases[] = {
        {0x00000F4A, 10},  // Athlon 64 2800+: CG
        {0x00000F51, 1},   // Opteron 240 HE: B
        {0x00000F5A, 10},  // Opteron 248: CG
        {0x00020FF0, 32},  // Athlon 64 3200+: E
        {0x00020FB1, 32},  // Athlon 64 X2 3800+: E
        {0x00040F33, 64},  // Athlon 64 X2 6400+: F
        {0x00040F12, 64},  // Opteron 2210 HE: F
        {0x00060FB1, 96},  // Athlon 64 X2 4000+: G
        {0x00000F48, 8},   // C0
        {0x00000F42, -1},  // no such stepping
    };
    for (const Case& c : cases) {
        StandInCPU cpu(c.signature);
        EXPECT_EQ(K8RevisionClass(cpu.processor.family, cpu.processor.model, cpu.processor.stepping), c.revision)
            << std::hex << c.signature;
    }
    // Family 0x10 is not a K8, so it has no class even though the function accepts the numbers.
    EXPECT_EQ(K8RevisionClass(0x10, 2, 3), -1);
}

TEST(AmdHostBridges, K8BridgeReaderByProcessorModel) {
    struct Case {
        uint32_t signature;  // -1: no processor
        int memoryType;
    };
    // Athlon 64 X2 3800+ (model 0x2B, DDR) and 6400+ (model 0x43, DDR2).
    for (const Case& c : {Case{0x00020FB1, 6}, Case{0x00040F33, 7}, Case{0xFFFFFFFF, -1}}) {
        // The register image is the same for the three cases, so a difference in memory type can
        // come only from the processor model.
        Machine m(K8Node(), Registers({{"00:18.2", {{0x88, 0x3703045}}}}));
        ASSERT_TRUE(m.ready);
        std::unique_ptr<StandInCPU> cpu;
        // Held by pointer so that the last case can run without a processor. It is declared after
        // m and therefore detaches itself from the root before the machine goes.
        if (c.signature != 0xFFFFFFFF) cpu = std::make_unique<StandInCPU>(c.signature);
        CNorthBridge* b = m.Bridge(0, 0x18, 2);
        EXPECT_EQ(m.Identify(b), 1);
        EXPECT_STREQ(b->model, "K8 Bridge");
        // Without a processor the bridge is still named and reported as handled, but neither
        // reader can be chosen and the type stays -1.
        EXPECT_EQ(m.Record()->memoryType, c.memoryType) << std::hex << c.signature;
    }
}

TEST(AmdHostBridges, K8DDRReader) {
    Machine m(K8Node(), Registers({{"00:18.2", {{0x88, 0x3703045}, {0x90, 0x10030000}, {0x94, 0x00720000}}}}));
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0x18, 2);
    {
        StandInCPU cpu(0x00020FB1, 9.0f);  // revision E
        // The memory-clock code sits in bits 20 to 23 of 0x94, so 0x00720000 holds code 7. At
        // multiplier 9 that code has the divisor 9, and the clock becomes 200 * 9 / 9 = 200.
        AMD_K8_MemoryReader(b, m.Record(), nullptr);
        EXPECT_EQ(Summary(*m.Record(), b),
                  "type=6 ch=2 cas=2.5 rcd=3 rp=3 ras=7 rc=11 cr=2 idle=8 'CPU/9' div=9 code=7 clock=200 max=200 ecc "
                  "'ECC' reported");
    }
    // Revision C0 has no command-rate bit; an unknown multiplier leaves
    // the divisor out; a controller not set up leaves everything.
    CMemoryInfo r;
    {
        // The multiplier is left at -1 here. The code and the highest clock come from the register
        // alone and stay, while the 'CPU/n' text, the divisor and the resulting clock need the
        // multiplier and are missing.
        StandInCPU cpu(0x00000F48);
        AMD_K8_MemoryReader(b, &r, nullptr);
        EXPECT_EQ(Summary(r), "type=6 ch=2 cas=2.5 rcd=3 rp=3 ras=7 rc=11 idle=8 code=7 max=200 ecc 'ECC'");
    }
    Machine empty(K8Node());
    ASSERT_TRUE(empty.ready);
    CMemoryInfo none;
    AMD_K8_MemoryReader(empty.Bridge(0, 0x18, 2), &none, nullptr);
    EXPECT_EQ(Summary(none), "");
}

// The divisor of every memory-clock code at multipliers 9 and 4: the
// factor is rounded up, at least 5; an odd one becomes even from revision E
// on when the controller asks for it (bit 31 of 0x94).
TEST(AmdHostBridges, K8DivisorOfEveryCode) {
    // The index is the code, and -1 marks codes without a divisor. Code 0 has the factor 2, which
    // gives 18 at multiplier 9 and 8 at multiplier 4. Code 7 has the factor 1, which gives 9 in
    // the first table; in the second it would give 4 and is raised to 5.
    const int at9[16] = {18, 15, 14, 13, 12, 11, 10, 9, 9, 8, 8, 7, -1, -1, -1, -1};
    const int at4[16] = {8, 7, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, -1, -1, -1, -1};
    Machine m(K8Node());
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0x18, 2);
    struct Run {
        float multiplier;
        const int* expected;
        uint32_t signature;
        bool odd;
    };
    // The last two runs set the same bit on different revisions, which shows that the bit alone is
    // not enough to make a divisor even.
    for (const Run& run : {Run{9.0f, at9, 0x00000F4A, false}, Run{4.0f, at4, 0x00000F4A, false},
                           Run{9.0f, at9, 0x00020FB1, true}, Run{9.0f, at9, 0x00000F4A, true}}) {
        StandInCPU cpu(run.signature, run.multiplier);
        for (uint32_t code = 0; code < 16; ++code) {
            SCOPED_TRACE(code);
            const uint32_t high = code << 20 | (run.odd ? 1u << 31 : 0);
            // A controller with cleared registers counts as not set up, as the empty machine in
            // K8DDRReader shows. 0x88 therefore gets a non-zero value, so that code 0 without the
            // odd bit is still decoded.
            m.pci->Pci()->Poke(machine::PciAddress{0, 0, 0x18, 2}, 0x88, "\x01\x00\x00\x00", 4);
            uint8_t h[4] = {uint8_t(high), uint8_t(high >> 8), uint8_t(high >> 16), uint8_t(high >> 24)};
            m.pci->Pci()->Poke(machine::PciAddress{0, 0, 0x18, 2}, 0x94, h, 4);
            CMemoryInfo r;
            AMD_K8_MemoryReader(b, &r, nullptr);
            int expected = run.expected[code];
            const bool revisionE = run.signature == 0x00020FB1;
            // For code 1 at multiplier 9 the table says 15: revision E with the bit set turns it
            // into 16, while the run with signature 0x00000F4A keeps 15. Even divisors such as 18
            // stay as they are.
            if (expected != -1 && run.odd && revisionE && (expected & 1)) ++expected;
            EXPECT_EQ(r.coreClockDivisor, expected);
            if (expected != -1) {
                // The clock follows the divisor actually used. At 1800 MHz, code 1 gives 120 with
                // the divisor 15 and 112.5 after it was raised to 16.
                EXPECT_FLOAT_EQ(r.dramClock, 200.0f * run.multiplier / static_cast<float>(expected));
            }
        }
    }
}

TEST(AmdHostBridges, K8DDR2Reader) {
    Machine m(K8Node(), Registers({{"00:18.2", {{0x88, 0xAC123}, {0x90, 0x800}, {0x94, 0x10000A}}}}));
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0x18, 2);
    {
        // The DDR2 controller keeps its memory-clock code in the low bits of 0x94, so 0x10000A
        // holds code 10. At multiplier 10 the divisor is 6, and 200 * 10 / 6 gives the 333.33
        // expected below.
        StandInCPU cpu(0x00040F33, 10.0f);
        m.Identify(b);
        EXPECT_EQ(Summary(*m.Record(), b),
                  "type=7 ch=2 cas=4 rcd=5 rp=4 ras=15 rc=21 cr=2 'CPU/6' div=6 code=10 clock=333.33 max=400");
    }
    // Only codes 8 to 12 have a divisor. The multiplier is 9 here and not 10 as in the block
    // above, so the same code can lead to another clock: code 10 again gives 6, which makes 300
    // instead of 333.33.
    const int at9[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 9, 7, 6, 5, 5, -1, -1, -1};
    StandInCPU cpu(0x00040F33, 9.0f);
    for (uint32_t code = 0; code < 16; ++code) {
        uint8_t h[4] = {uint8_t(code), 0, 0, 0};
        m.pci->Pci()->Poke(machine::PciAddress{0, 0, 0x18, 2}, 0x94, h, 4);
        CMemoryInfo r;
        AMD_K8_DDR2_MemoryReader(b, &r, nullptr);
        EXPECT_EQ(r.coreClockDivisor, at9[code]) << code;
    }
}

// ---------------------------------------------------------------- K10 to K16

// A node whose registers above 0xFF answer the ports only while the
// extended access bit (F3x8C bit 14) is set; function 2 is the bridge.
std::string Node(int f2, int f3 = 0x1203, bool withF3 = true) {
    // The ids of functions 0, 1, 2 and 5 are counted from that of the bridge: 0x1402 gives 0x1400,
    // 0x1401, 0x1402 and 0x1405. Function 3 has its own id and can be left out. Without it the
    // extended access bit does not exist, so registers from 0x100 on stay out of reach.
    std::string dump = Function("00:18.0", 0x1022, f2 - 2) + Function("00:18.1", 0x1022, f2 - 1) +
                       Function("00:18.2", 0x1022, f2) + Function("00:18.5", 0x1022, f2 + 3);
    if (withF3) dump += Function("00:18.3", 0x1022, f3);
    return dump;
}

std::string NodeJson(const std::map<std::string, Dwords>& regs, const std::string& more = "") {
    std::map<std::string, Dwords> all = regs;
    // Every function of the node has its extended space.
    for (const char* f : {"00:18.0", "00:18.1", "00:18.2", "00:18.5"}) all[f][0xFFC] |= 0;
    return "\"extended_gate\": [\"00:18\"], " + Registers(all) + (more.empty() ? "" : ", " + more);
}

// Bit 14 of 0x94 or 0x194 (0x4000) marks a controller as off. With it set in both, the K10 summary
// is empty; with it set in one, the other controller supplies the timings. Cases with registers
// such as 0x194 or 0x200 also need the extended access bit to be opened on the way.
TEST(AmdHostBridges, K10ToK16Readers) {
    struct Case {
        const char* what;
        int device;
        std::map<std::string, Dwords> regs;
        // Further machine.json members: index/data pairs, or the register banks that function 2
        // shows depending on the controller selected in 0x10C of function 1.
        std::string more;
        const char* expected;
        // Set to false by the case that checks what is left when function 3 is missing.
        bool withF3 = true;
    };
    // In the K15 and K16 cases 0x200 holds four timings, lowest byte first: 0x210F0E0D is cas 13,
    // rcd 14, rp 15 and ras 33. The low six bits of 0x204 are rc, so 0x6F gives 47, while the 60h
    // models take more bits and give 111. A ratio is the second number of its text divided by the
    // first: '3:32' is 10.667.
    const Case cases[] = {
        {"K10 both controllers, DDR3",
         0x1202,
         {{"00:18.2", {{0x94, 0x100104}, {0x88, 0x169245}, {0x90, 0x80000}, {0x194, 0x100}, {0x110, 0x10}}},
          {"00:18.3", {{0xE8, 0x10}, {0xD4, 6}}}},
         "",
         "type=9 ch=2 cas=9 rcd=9 rp=9 ras=24 rc=33 cr=2 ratio=2.6667 '3:8' mode=2000001 ecc reported"},
        {"K10 controller 1 only, DDR2",
         0x1202,
         {{"00:18.2", {{0x94, 0x4000}, {0x194, 0x1}, {0x188, 0x58124}, {0x190, 0}, {0x110, 0}}}},
         "",
         "type=7 ch=1 cas=5 rcd=5 rp=4 ras=11 rc=16 cr=1 ratio=1.3333 '3:4' mode=2000000"},
        {"K10 fast DDR2",
         0x1202,
         {{"00:18.2", {{0x94, 0x4}, {0x88, 0x169245}, {0x194, 0x4000}}}},
         "",
         "type=7 ch=1 cas=6 rcd=9 rp=9 ras=24 rc=33 cr=1 ratio=2.6667 '3:8' mode=2000000"},
        {"K10 without function 3: the bridge alone",
         0x1202,
         {{"00:18.2", {{0x94, 0x100106}, {0x88, 0x169245}, {0x194, 0x100}}}},
         "",
         "type=9 ch=1 cas=9 rcd=9 rp=9 ras=24 rc=33 cr=2 ratio=4 '1:4'",
         false},
        {"K10 neither controller", 0x1202, {{"00:18.2", {{0x94, 0x4000}, {0x194, 0x4000}}}}, "", ""},
        {"K11",
         0x1302,
         {{"00:18.2", {{0x88, 0x4A323}, {0x94, 0x100003}}}, {"00:18.3", {{0xD4, 10}}}},
         "",
         "type=7 cas=4 rcd=5 rp=6 ras=13 rc=15 cr=2 ratio=2 '1:2' unc=7"},
        {"K14 controller 0",
         0x1702,
         {{"00:18.2", {{0x94, 0xA}, {0x88, 0x7}}}},
         "\"index_data\": [" + Pair("00:18.2", 0xF0, 0xF4, {{0x40, 0x170D0606}}) + "]",
         "type=9 cas=11 rcd=11 rp=11 ras=28 rc=39 ratio=5.3333 '3:16'"},
        {"K14 controller 1 through the extended space",
         0x1702,
         {{"00:18.2", {{0x94, 0x4000}, {0x188, 0xF}, {0x194, 0x12}}}},
         "\"index_data\": [" + Pair("00:18.2", 0x1F0, 0x1F4, {{0x40, 0x3F1F0F0F}}) + "]",
         "type=9 cas=19 rcd=20 rp=20 ras=46 rc=79 ratio=8 '1:8'"},
        {"K14 unlisted ratio code", 0x1702, {{"00:18.2", {{0x94, 0x7}, {0x88, 0}}}},
         "\"index_data\": [" + Pair("00:18.2", 0xF0, 0xF4, {{0x40, 0}}) + "]", "type=9 cas=4 rcd=5 rp=5 ras=15 rc=16"},
        {"K15 two controllers, the second one decoded",
         0x1402,
         {{"00:18.1", {{0x10C, 0x32}}}, {"00:18.2", {{0x94, 0xE}, {0x200, 0x01020304}, {0x204, 0x5}}},
          {"00:18.5", {{0x174, 0x260}}}},
         "\"banked\": [{\"function\": \"00:18.2\", \"select\": \"00:18.1\", \"register\": \"0x10C\", \"mask\": \"0x7\","
         " \"banks\": {\"1\": " + Json({{0x94, 0x12}, {0x200, 0x210F0E0D}, {0x204, 0x6F}}) + "}}]",
         "type=9 ch=2 cas=13 rcd=14 rp=15 ras=33 rc=47 ratio=8 '1:8' unc=8"},
        {"K15 second controller off",
         0x1402,
         {{"00:18.1", {{0x10C, 0}}}, {"00:18.2", {{0x94, 0x1F}, {0x200, 0x01020304}, {0x204, 0x45}}}},
         "\"banked\": [{\"function\": \"00:18.2\", \"select\": \"00:18.1\", \"register\": \"0x10C\", \"mask\": \"0x7\","
         " \"banks\": {\"1\": " + Json({{0x94, 0x4000}}) + "}}]",
         "type=9 ch=1 cas=4 rcd=3 rp=2 ras=1 rc=5 ratio=12 '1:12' unc=4"},
        {"K15 models 60h: DDR4, wide cycle time, second table",
         0x1572,
         {{"00:18.1", {{0x10C, 0}}}, {"00:18.2", {{0x78, 0x200}, {0x94, 0x1A}, {0x200, 0x01020304}, {0x204, 0x6F}}}},
         "\"banked\": [{\"function\": \"00:18.2\", \"select\": \"00:18.1\", \"register\": \"0x10C\", \"mask\": \"0x7\","
         " \"banks\": {\"1\": " + Json({{0x94, 0x4000}}) + "}}]",
         "type=10 ch=1 cas=4 rcd=3 rp=2 ras=1 rc=111 ratio=10.667 '3:32' unc=4"},
        {"K15 device 1602: its own ratio table",
         0x1602,
         {{"00:18.1", {{0x10C, 0}}}, {"00:18.2", {{0x94, 0x16}, {0x200, 0}, {0x204, 0}}}},
         "\"banked\": [{\"function\": \"00:18.2\", \"select\": \"00:18.1\", \"register\": \"0x10C\", \"mask\": \"0x7\","
         " \"banks\": {\"1\": " + Json({{0x94, 0x4000}}) + "}}]",
         "type=9 ch=1 cas=0 rcd=0 rp=0 ras=0 rc=0 ratio=4.6667 '3:14' unc=4"},
        {"K15 device 141C: controller 3",
         0x141C,
         {{"00:18.1", {{0x10C, 0}}}, {"00:18.2", {{0x94, 0x4000}}}},
         "\"banked\": [{\"function\": \"00:18.2\", \"select\": \"00:18.1\", \"register\": \"0x10C\", \"mask\": \"0x7\","
         " \"banks\": {\"3\": " + Json({{0x94, 0x19}, {0x200, 0x1F}, {0x204, 0x3F}}) + "}}]",
         "type=9 ch=1 cas=31 rcd=0 rp=0 ras=0 rc=63 ratio=10.5 '2:21' unc=4"},
        {"K16",
         0x1532,
         {{"00:18.2", {{0x94, 0x16}, {0x200, 0x0B0A0908}, {0x204, 0x27}}}, {"00:18.5", {{0x174, 0x78}}}},
         "",
         "type=9 ch=1 cas=8 rcd=9 rp=10 ras=11 rc=39 ratio=9.3333 '3:28' unc=19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(Node(c.device, 0x1203, c.withF3), NodeJson(c.regs, c.more));
        ASSERT_TRUE(m.ready);
        CNorthBridge* b = m.Bridge(0, 0x18, 2);
        ASSERT_NE(b, nullptr);
        m.Identify(b);
        EXPECT_EQ(Summary(*m.Record(), b), c.expected);
    }
}

// The node's extended space comes with the command that opens it; both are
// made once, the controller select is put back however the reads in
// between went, and the root's Close puts the access bit back.
TEST(AmdHostBridges, ExtendedSpaceAndControllerSelectArePutBack) {
    // The start values make a missing restoration visible. The low three bits of 0x32 are 2, so
    // the select points at neither of the controllers the reader visits, and the access bit in
    // 0x8C starts clear.
    Machine m(Node(0x1402), NodeJson({{"00:18.1", {{0x10C, 0x32}}}, {"00:18.2", {{0x94, 0xE}}}, {"00:18.3", {{0x8C, 0x0}}}},
                                     "\"banked\": [{\"function\": \"00:18.2\", \"select\": \"00:18.1\","
                                     " \"register\": \"0x10C\", \"mask\": \"0x7\", \"banks\": {\"1\": {}}}]"));
    ASSERT_TRUE(m.ready);
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CNorthBridge* b = m.Bridge(0, 0x18, 2);
    m.pci->Pci()->SetLogging(true);
    m.Identify(b);
    int selectWrites = 0;
    for (const auto& a : m.pci->Pci()->TakeLog())
        if (a.write && a.at.device == 0x18 && a.at.function == 1 && a.offset == 0x10C) ++selectWrites;
    EXPECT_EQ(selectWrites, 3) << "controller 0, controller 1, then the selection found";
    EXPECT_EQ(m.Peek("00:18.1", 0x10C), 0x32u);
    // Unlike the controller select, the access bit is not put back after the reader; it stays set
    // until the root closes.
    EXPECT_EQ(m.Peek("00:18.3", 0x8C) & (1u << 14), 1u << 14) << "open while the library runs";
    EXPECT_EQ(m.Record()->channels, 1) << "bank 1 answers all ones: controller 1 is off";

    // The counts after the first run are the reference. A second run on the same bridge, and one
    // through a new bridge object for the same device, must find the existing space and command,
    // so neither count may rise.
    const int spaces = root->CollectRegisterSpaces(REGSPACE_AMD_K10_ECS, nullptr);
    const int commands = root->GetCommands()->GetCount();
    EXPECT_EQ(spaces, 1);
    m.Identify(b);
    CNorthBridge* again = m.Bridge(0, 0x18, 2);
    m.Identify(again);
    EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_AMD_K10_ECS, nullptr), spaces);
    EXPECT_EQ(root->GetCommands()->GetCount(), commands);

    // Close has to come before the last Peek, since it is what clears the bit again. The bit was
    // clear at the start, so 0 is the restored state.
    root->Close();
    EXPECT_EQ(m.Peek("00:18.3", 0x8C) & (1u << 14), 0u) << "closed again at the root's Close";
}

// A controller select that cannot be read is never written: controller 0 alone.
TEST(AmdHostBridges, K15WithoutAReadableControllerSelect) {
    // NodeJson() is not used because it would give function 1 an extended space. Without one,
    // 0x10C cannot be read, so there would be no value to put back after a write.
    Machine m(Node(0x1402), "\"extended_gate\": [\"00:18\"], " +
                                Registers({{"00:18.2", {{0x94, 0xE}, {0x200, 0x01020304}, {0x204, 0x5}}}}));
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0x18, 2);
    m.pci->Pci()->SetLogging(true);
    m.Identify(b);
    for (const auto& a : m.pci->Pci()->TakeLog())
        EXPECT_FALSE(a.write && a.at.device == 0x18 && a.at.function == 1) << std::hex << a.offset;
    EXPECT_EQ(m.Record()->channels, 1);
    // Controller 0 supplies the timings: the low byte of 0x01020304 is cas 4, and code 0xE gives
    // the ratio 3:20.
    EXPECT_EQ(m.Record()->casLatency, 4.0f);
    EXPECT_STREQ(m.Record()->ratioText, "3:20");
}

// ---------------------------------------------------------------- Zen

std::string Cpuid(const std::string& relative) { return simtest::TestData("cpuid/libcpuid/" + relative); }
// The processor dumps decide how many dies the Zen readers search: one for the 1700X, two for the
// 1950X and four for the C86 7185. The paths are relative to the directory that Cpuid() adds.
const char* k1700X = "amd/zen/amd-ryzen-7-1700x-eight-core-processor.test";
const char* k1950X = "amd/zen/amd-ryzen-threadripper-1950x-16-core-processor.test";
const char* kC86 = "hygon/dhyana/hygon-c86-7185-32-core-processor.test";

// The UMC registers of one channel: present, DRAM configuration with its
// MEMCLK code, and the timing words.
Dwords Channel(int c, uint32_t config, uint32_t t204, uint32_t t208, uint32_t d6c = 0x8) {
    // Channels lie 0x100000 apart, so the configuration register of channel 3 is 0x350200. The
    // zero at 0xDF0 marks the channel as present. In t204, 0x122410 means cas 16, ras 36 and rcd
    // 18; in t208, 0x120034 means rc 52 and rp 18. A d6c of 0 halves the uncore multiplier, while
    // the default 0x8 leaves it equal to the ratio.
    const uint32_t base = 0x50000 + static_cast<uint32_t>(c) * 0x100000;
    return {{base + 0xDF0, 0}, {base + 0x200, config}, {base + 0x204, t204}, {base + 0x208, t208}, {base + 0xD6C, d6c}};
}

// Where a register occurs in two parts, insert keeps the first value. The channels have separate
// address ranges, so their parts do not collide.
Dwords Merge(std::initializer_list<Dwords> parts) {
    Dwords out;
    for (const Dwords& p : parts) out.insert(p.begin(), p.end());
    return out;
}

// The channel registers are not in configuration space itself; the bridge reaches them by writing
// their address to 0x60 and reading 0x64. Each die has its own pair at its own bridge.
std::string Smn(const char* at, const Dwords& values) { return Pair(at, 0x60, 0x64, values); }

TEST(AmdHostBridges, ZenChannelScanOnePackage) {
    // Channels 0 and 1 in use, channel 2 fused off (bit 19), the rest silent.
    const Dwords smn = Merge({Channel(0, 0x424, 0x122410, 0x120034), Channel(1, 0x424, 0x132511, 0x130035),
                              {{0x250DF0, 1u << 19}, {0x250200, 0x424}}});
    Machine m(Function("00:00.0", 0x1022, 0x1450), "\"index_data\": [" + Smn("00:00.0", smn) + "]", Cpuid(k1700X));
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0, 0);
    m.Identify(b);
    EXPECT_STREQ(b->model, "Ryzen SOC");
    // The lowest usable channel is the one decoded: cas is 16 from channel 0, not the 17 of
    // channel 1. Channel 2 has a configuration too, but its fuse bit keeps the count at 2. 0x424
    // holds the clock code 0x24, so the ratio is 36 / 3 = 12, and its bit 10 gives cr=2.
    EXPECT_EQ(Summary(*m.Record()), "type=10 ch=2 cas=16 rcd=18 rp=18 ras=36 rc=52 cr=2 ratio=12 '1:12' unc=12");
}

TEST(AmdHostBridges, ZenChannelScanTwoDies) {
    // The Threadripper's second die: its lowest channel is the one decoded.
    const Dwords die0 = Merge({Channel(0, 0x24, 0x100000 | 0x2410, 0x34), Channel(1, 0x24, 0x2410, 0x34)});
    const Dwords die1 = Merge({Channel(0, 0x30, 0x140000 | 0x2A12, 0x150040, 0), Channel(3, 0x30, 0x2410, 0x34)});
    Machine m(Function("00:00.0", 0x1022, 0x1450) + Function("40:00.0", 0x1022, 0x1450),
              "\"index_data\": [" + Smn("00:00.0", die0) + ", " + Smn("40:00.0", die1) + "]", Cpuid(k1950X));
    ASSERT_TRUE(m.ready);
    m.Identify(m.Bridge(0, 0, 0));
    // The count covers both dies, two channels on each. The timings come from channel 0 of the
    // second die: 0x142A12 gives cas 18, ras 42 and rcd 20. Code 0x30 is 48, hence ratio 16, and
    // the d6c of 0 halves it to 8 for the uncore.
    EXPECT_EQ(Summary(*m.Record()), "type=10 ch=4 cas=18 rcd=20 rp=21 ras=42 rc=64 cr=1 ratio=16 '1:16' unc=8");

    // One package (the 1700X): the second die's bridge is not searched.
    Machine one(Function("00:00.0", 0x1022, 0x1450) + Function("40:00.0", 0x1022, 0x1450),
                "\"index_data\": [" + Smn("00:00.0", die0) + ", " + Smn("40:00.0", die1) + "]", Cpuid(k1700X));
    ASSERT_TRUE(one.ready);
    one.Identify(one.Bridge(0, 0, 0));
    // The registers are the same as above and only the processor dump differs, yet the count falls
    // from 4 to 2 and cas changes from 18 to 16.
    EXPECT_EQ(one.Record()->channels, 2);
    EXPECT_EQ(one.Record()->casLatency, 16.0f);
}

TEST(AmdHostBridges, ZenMemclkCodes) {
    Machine m(Function("00:00.0", 0x1022, 0x1450),
              "\"index_data\": [" + Smn("00:00.0", Channel(0, 0x24, 0, 0, 0)) + "]", Cpuid(k1700X));
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0, 0);
    struct Case {
        int code;
        float ratio;
        const char* text;
    };
    // Up to code 75 the ratio is a third of the code: 20 gives 6.667 and 75 gives 25. From 76 on
    // each step adds a half, so 76 gives 25.5 and 127 gives 25 + 52 / 2 = 51. The text is not
    // always in lowest terms, as "3:60" and "2:102" show.
    const Case cases[] = {
        {20, 20.0f / 3.0f, "3:20"}, {36, 12.0f, "1:12"}, {48, 16.0f, "1:16"}, {60, 20.0f, "3:60"},
        {75, 25.0f, "3:75"},        {76, 25.5f, "2:51"}, {77, 26.0f, "1:26"}, {81, 28.0f, "1:28"},
        {82, 28.5f, "2:57"},        {90, 32.5f, "2:65"}, {127, 51.0f, "2:102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The data register keeps what is written to it.
        const machine::PciAddress at{0, 0, 0, 0};
        const uint32_t index = 0x50200, value = static_cast<uint32_t>(c.code);
        // The order matters: the index has to be written first, because the data write goes to the
        // register it selects.
        m.pci->Pci()->WriteConfig(at, 0x60, &index, 4);
        m.pci->Pci()->WriteConfig(at, 0x64, &value, 4);
        CMemoryInfo r;
        AMD_K17_MemoryReader(b, &r, nullptr);
        EXPECT_EQ(r.dramBusRatio, c.ratio);
        EXPECT_STREQ(r.ratioText, c.text);
        // The channel was made with a d6c of 0, so the uncore multiplier is half the ratio. The
        // command rate below stays 1 because codes up to 127 never reach bit 10.
        EXPECT_EQ(r.uncoreMultiplier, c.ratio * 0.5f);
        EXPECT_EQ(r.commandRate, 1);
    }
}

// Another program holds "Access_PCI": no scan, no channel.
TEST(AmdHostBridges, ZenScanSkippedWhileThePciLockIsHeld) {
    Machine m(Function("00:00.0", 0x1022, 0x1450),
              "\"index_data\": [" + Smn("00:00.0", Channel(0, 0x24, 0x10, 0)) + "]", Cpuid(k1700X));
    ASSERT_TRUE(m.ready);
    {
        testsupport::ForeignHolder holder("Global\\Access_PCI");
        // Without this check a holder that failed to take the lock would let the scan run, and the
        // comparison below would fail for a misleading reason.
        ASSERT_TRUE(holder.holding) << holder.error;
        m.Identify(m.Bridge(0, 0, 0));
    }
    // The type is set without the lock, and the channel count is 0 rather than missing. No timing
    // or ratio may appear, since none of the channel registers was read.
    EXPECT_EQ(Summary(*m.Record()), "type=10 ch=0");

    // Free again: the same machine finds its channel.
    CMemoryInfo r;
    // The holder gave the lock back at the end of the block above. A new record is used so that
    // the values seen can only come from this second reading.
    AMD_K17_MemoryReader(m.bridges.back().get(), &r, nullptr);
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.casLatency, 16.0f);
}

// A Zen package of one processor class, matched by bits as the library does.
class ZenPackage : public StandInProcessor {
public:
    // A match needs all bits of the mask, not just one of them: class 0x210000A matches the mask
    // 0x2100008, while class 0x2100001 does not.
    int MatchClassCode(int mask) override { return (classCode & mask) == mask ? 1 : 0; }
};

// The APUs share their memory clock with the integrated graphics: the
// current clocks the display interface read for it replace the MEMCLK ratio.
TEST(AmdHostBridges, ZenApuTakesTheMemoryClockOfItsGraphics) {
    struct Case {
        const char* what;
        int classCode;
        int graphicsDevice;  // 0: no adapter
        bool displayInterface;
        const char* expected;
    };
    const Case cases[] = {
        {"Raven Ridge with its graphics", 0x2100008, 0x15DD, true, "clock=1200 direct=1 ratio=-1 '' unc=-1"},
        {"Picasso with its graphics", 0x210000A, 0x15D8, true, "clock=1200 direct=1 ratio=-1 '' unc=-1"},
        {"an APU whose graphics is not found", 0x2100007, 0x1234, true, "clock=-1 direct=0 ratio=12 '1:12' unc=12"},
        {"no display interface", 0x2100008, 0x15DD, false, "clock=-1 direct=0 ratio=12 '1:12' unc=12"},
        {"a Zen without graphics", 0x2100001, 0x15DD, true, "clock=-1 direct=0 ratio=12 '1:12' unc=12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 1700X dump describes the machine as a whole, but the processor class that counts
        // here is the one set on the package below.
        Machine m(Function("00:00.0", 0x1022, 0x15D0),
                  "\"index_data\": [" + Smn("00:00.0", Channel(0, 0x424, 0x10, 0)) + "]", Cpuid(k1700X));
        ASSERT_TRUE(m.ready);
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        CCPUInterface cpu(0);
        ZenPackage package;
        package.classCode = c.classCode;
        cpu.processorList->Add(&package);
        root->cpuInterface = &cpu;
        CDisplayInterface display(1);
        // The display object and its adapter are made in either case. Leaving out this assignment
        // is what hides them from the reader.
        if (c.displayInterface) root->displayInterface = &display;
        auto* adapter = new CDisplayAdapter;
        adapter->vendorID = 0x1002;
        adapter->deviceID = c.graphicsDevice;
        // This is the value that must show up as the direct clock. It is far from the ratio of 12
        // from the controller, so the summary tells the two sources apart; ratio and uncore
        // multiplier stay at -1 when the clock is taken.
        adapter->GetCurrentClocksLevel()->clocks.memory = 1200.0f;
        display.AddAdapter(adapter);

        CMemoryInfo r;
        AMD_K17_MemoryReader(m.Bridge(0, 0, 0), &r, nullptr);
        char summary[128];
        std::snprintf(summary, sizeof summary, "clock=%g direct=%d ratio=%g '%s' unc=%g", r.dramClock,
                      r.dramClockDirect, r.dramBusRatio, r.ratioText, r.uncoreMultiplier);
        EXPECT_STREQ(summary, c.expected);
        EXPECT_EQ(r.casLatency, 16.0f);  // the timings are read either way
        // The interfaces and the package are locals of this loop turn, so the root's pointers and
        // the processor list are cleared before they go out of scope.
        root->displayInterface = nullptr;
        root->cpuInterface = nullptr;
        cpu.processorList->RemoveAll();
    }
}

// The Ryzen 5 2500U and 3500U as their public dumps identify (the mobile
// Ryzen 5 class, one of the APU classes), with their graphics adapter found
// but its memory clock unread, as on Linux, where no display library
// answers it: the controller's MEMCLK ratio stands. Once an API has read the
// clock, it replaces the ratio.
TEST(AmdHostBridges, ZenApuKeepsItsMemclkRatioWhileTheGraphicsMemoryClockIsUnknown) {
    struct Case {
        const char* dump;
        int bridge, graphics;
    };
    const Case cases[] = {
        {"amd/zen/amd-ryzen-5-2500u-with-radeon-vega-mobile-gfx.test",  0x15D0, 0x15DD},
        {"amd/zen+/amd-ryzen-5-3500u-with-radeon-vega-mobile-gfx.test", 0x15D0, 0x15D8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        Machine m(Function("00:00.0", 0x1022, c.bridge),
                  "\"index_data\": [" + Smn("00:00.0", Channel(0, 0x424, 0x10, 0)) + "]", Cpuid(c.dump));
        ASSERT_TRUE(m.ready);
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        CCPUInterface cpu(0);
        int locked = 0;
        // Init runs while the root's lock is held. The result is checked only after Unlock,
        // because a failed assertion leaves the test at once and would otherwise keep the lock.
        ASSERT_TRUE(root->Lock(&locked, 1000));
        const int initialised = cpu.Init();
        root->Unlock();
        ASSERT_EQ(initialised, 1);
        CProcessor* p = cpu.GetProcessor(0);
        ASSERT_NE(p, nullptr);
        // The class comes from the dump and is not set by the test. 0x2100009 contains the bits of
        // 0x2100008, one of the APU classes used in the test before.
        EXPECT_EQ(p->GetClassCode(), 0x2100009) << std::hex << p->GetClassCode();
        root->cpuInterface = &cpu;
        CDisplayInterface display(1);
        root->displayInterface = &display;
        auto* adapter = new CDisplayAdapter;
        adapter->vendorID = 0x1002;
        adapter->deviceID = c.graphics;
        display.AddAdapter(adapter);

        // The adapter is found, but its memory clock was never set. Code 0x24 of the controller
        // therefore still gives the ratio 12, and no direct clock is claimed.
        CMemoryInfo unread;
        AMD_K17_MemoryReader(m.Bridge(0, 0, 0), &unread, nullptr);
        EXPECT_EQ(unread.dramClockDirect, 0);
        EXPECT_EQ(unread.dramBusRatio, 12.0f);
        EXPECT_STREQ(unread.ratioText, "1:12");
        EXPECT_EQ(unread.uncoreMultiplier, 12.0f);

        // Just the clock changes between the two readings. The second one uses a new record, so an
        // empty ratio text means that the reader did not write it.
        adapter->GetCurrentClocksLevel()->clocks.memory = 1200.0f;
        CMemoryInfo read;
        AMD_K17_MemoryReader(m.Bridge(0, 0, 0), &read, nullptr);
        EXPECT_EQ(read.dramClock, 1200.0f);
        EXPECT_EQ(read.dramClockDirect, 1);
        EXPECT_STREQ(read.ratioText, "");

        // The root lets go of both interfaces before cpu is closed, so it never points at a closed
        // one. The processors come from Init here, so Close ends them instead of an emptied list.
        root->displayInterface = nullptr;
        root->cpuInterface = nullptr;
        cpu.Close();
    }
}

TEST(AmdHostBridges, HygonReaderSearchesItsOwnBridgesUpToTheNodeCount) {
    // Four dies; the channel in use is the second of the last die, and a
    // fifth bridge beyond the node count and an AMD one are not searched.
    std::string dump, smn;
    const char* dies[] = {"00:00.0", "20:00.0", "40:00.0", "60:00.0", "80:00.0"};
    for (int i = 0; i < 5; ++i) {
        dump += Function(dies[i], 0x1D94, 0x1450);
        // Only the fourth die has different timings, and its channel is number 1, so a search that
        // stopped early or looked at channel 0 alone would show another result. The fifth die and
        // the AMD bridge carry a valid channel too and would raise the count if they were
        // searched.
        const Dwords channel = i == 3 ? Channel(1, 0x18, 0x0D0A16, 0x0B0033) : Channel(0, 0x18, 0x10, 0x10);
        smn += std::string(i ? ", " : "") + Smn(dies[i], channel);
    }
    dump += Function("a0:00.0", 0x1022, 0x1450);
    smn += ", " + Smn("a0:00.0", Channel(0, 0x18, 0x10, 0x10));
    Machine m(dump, "\"index_data\": [" + smn + "]", Cpuid(kC86));
    ASSERT_TRUE(m.ready);
    CNorthBridge* b = m.Bridge(0, 0, 0);
    EXPECT_EQ(m.Identify(b), 1);
    EXPECT_STREQ(b->vendor, "Chengdu Haiguang");
    EXPECT_STREQ(b->model, "C86 SOC");
    // One channel on each of the four dies makes ch=4. The timings are those of the last die:
    // 0x0D0A16 gives cas 22, ras 10 and rcd 13, and 0x0B0033 gives rp 11 and rc 51. Code 0x18 is
    // 24, hence the ratio 8.
    EXPECT_EQ(Summary(*m.Record()), "type=10 ch=4 cas=22 rcd=13 rp=11 ras=10 rc=51 cr=1 ratio=8 '1:8' unc=8");
}

// ---------------------------------------------------------------- Zhaoxin

TEST(AmdHostBridges, ZhaoxinReaders) {
    struct Case {
        const char* what;
        int device;
        Dwords f3;
        bool ecam;
        const char* expected;
    };
    // The third case has a timing word at 0x158 but no enhanced space to reach it, so the timings
    // and the ratio must be missing. The channel count is still known, as its registers lie below
    // 0x100. A ratio text reads as before: '6:24' is 4 and '3:48' is 16.
    const Case cases[] = {
        {"KX-5000", 0x1000,
         {{0xA0, 0x00080008}, {0xA4, 0}, {0x158, 0x0BF00700}, {0x15C, 0x2A000050}, {0x208, 0x4016}}, true,
         "type=10 ch=2 cas=16 rcd=2 rp=15 ras=25 rfc=366 cr=2 ratio=4 '6:24'"},
        {"KX-5000 one channel, 1:1 clock group", 0x1000, {{0xA0, 0x8}, {0xA4, 0x100}, {0x208, 0x1}}, true,
         "type=10 ch=1 cas=9 rcd=4 rp=4 ras=15 rfc=30 cr=1 ratio=1 '3:3'"},
        {"KX-5000 no channel, no enhanced space", 0x1000, {{0xA0, 0}, {0xA4, 0x100}, {0x158, 0x0BF00700}}, false,
         "type=10 ch=0 cr=1"},
        {"KX-6000", 0x1003,
         {{0x148, 0x88880008}, {0x14C, 0x100}, {0x180, 0x3A8900}, {0x184, 0x32000028}, {0x3A0, 0x1600}}, true,
         "type=10 ch=2 cas=18 rcd=24 rp=18 ras=35 rfc=430 cr=1 ratio=16 '3:48'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dwords f3 = c.f3;
        f3[0xFFC] |= 0;  // the function's extended space
        // The registers sit in function 3, whose id follows from that of the bridge: 0x1000 gives
        // 0x41B0 and 0x1003 gives 0x41B3.
        Machine m(Function("00:00.0", 0x1D17, c.device) + Function("00:00.3", 0x1D17, 0x31B0 + c.device),
                  Registers({{"00:00.3", f3}}) + (c.ecam ? ", \"ecam_base\": \"0xE0000000\"" : ""));
        ASSERT_TRUE(m.ready);
        // The simulated machine and the library have to agree on the base address: the JSON places
        // the window at 0xE0000000, and this space tells the library to look there. It must be
        // added before Identify runs.
        if (c.ecam) ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(0xE0000000, 0));
        CNorthBridge* b = m.Bridge(0, 0, 0);
        EXPECT_EQ(m.Identify(b), 1);
        EXPECT_EQ(Summary(*m.Record()), c.expected);
    }
}

}  // namespace
