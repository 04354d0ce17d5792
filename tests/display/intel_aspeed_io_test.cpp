// The Intel and ASPEED direct-I/O APIs on simulated boards: a host bridge
// whose MCHBAR window holds the graphics core's registers, the message bus
// of Bay Trail, TjMax from the MSR lines of public processor dumps, public
// PCI dumps with Intel graphics the tables do not know, and the tables
// against the public PCI id list.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdk/cpu/cpu_interface.h"
#include "sdk/display/aspeed_io.h"
#include "sdk/display/intel_io.h"
#include "tests/chipset/pci_ids.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"

namespace {

using displaytest::Board;

// Base of the simulated window. The cases pass kMchbar | 1 for an enabled window, kMchbar alone
// for one with its enable bit clear, and plain 1 for an enabled window at base 0.
constexpr uint32_t kMchbar = 0xFED10000u;

// Returns the first API of the interface's list with this id, or null when the list has none. The
// pointer still belongs to the interface.
CDisplayAPI* FindAPI(CDisplayInterface* display, int id) {
    CTListIterator<CDisplayAPI> it(display->GetDisplayAPIs());
    for (CDisplayAPI* api = it.First(); api; api = it.Next())
        if (api->GetID() == id) return api;
    return nullptr;
}

// Uppercase and unpadded, so 0xC00 becomes "0xC00" and 0 becomes "0x0". The longest result is ten
// characters and the terminator, which fits the buffer.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// A host bridge with MCHBAR register `bar`, and a graphics core `device` at
// 00:02.0 with the extra configuration dwords given.
std::string IntelBoard(int device, uint32_t bar, const std::map<int, uint32_t>& hostDwords = {},
                       const std::map<int, uint32_t>& graphicsDwords = {}) {
    // The id dword holds the vendor in its low half and the device in its high half, here Intel's
    // 0x8086 and device 0x0100.
    pcitest::FunctionSpace host("00:00.0", 0x01008086, 0x06000009);
    host.Set(0x48, bar);
    for (const auto& [reg, v] : hostDwords) host.Set(reg, v);
    // The cast to unsigned comes before the shift. Device 0x0116 gives the id dword 0x01168086,
    // and class 03 makes the function a display controller.
    pcitest::FunctionSpace graphics("00:02.0", static_cast<uint32_t>(device) << 16 | 0x8086, 0x03000009);
    for (const auto& [reg, v] : graphicsDwords) graphics.Set(reg, v);
    return pcitest::DumpText({host, graphics});
}

// The MCHBAR window of the host bridge with these registers.
std::string Mchbar(const std::map<uint32_t, uint32_t>& dwords) {
    // Builds the JSON text piece by piece. One register {0x5948, 0xC00} yields the dwords entry
    // {"offset": "0x5948", "name": "R", "value": "0xC00"}; the map puts the entries in ascending
    // order of offset.
    std::string out = R"({"mchbar": [{"function": "00:00.0", "register": "0x48", "dwords": [)";
    bool first = true;
    for (const auto& [offset, v] : dwords) {
        out += std::string(first ? "" : ", ") + R"({"offset": ")" + Hex(offset) + R"(", "name": "R", "value": ")" +
               Hex(v) + "\"}";
        first = false;
    }
    // Closes, from the inside out, the dwords array, the function's object, the mchbar array and
    // the whole text.
    return out + "]}]}";
}

// Yields one member of a JSON object without outer braces. 0 gives an empty string, so the MSR is
// absent; 0x1000 gives an MSR that is present but whose TjMax byte, bits 16 to 23, is 0.
std::string TjMaxMsr(uint32_t low) { return low ? R"("cpu": {"msr": {"0x1A2": ")" + Hex(low) + "\"}}" : ""; }

// A processor interface that has measured the bus clock.
struct MeasuredBus {
    // A value of 0 or less, such as the -1 of the tables, leaves the root without a processor
    // interface, which is how a case asks for the unmeasured bus.
    explicit MeasuredBus(float mhz) : cpu(0) {
        cpu.measuredBusClock = mhz;
        if (mhz > 0.0f) ZARVOSDK::GetInstance()->cpuInterface = &cpu;
    }
    // The root holds a plain pointer to the member cpu, so it has to be cleared here, before cpu
    // itself is destroyed. It is set to null whatever it was before, so two of these must not
    // overlap.
    ~MeasuredBus() { ZARVOSDK::GetInstance()->cpuInterface = nullptr; }
    CCPUInterface cpu;
};

// The -1 defaults can't be mistaken for a real clock or temperature, so a value that was never
// written shows up in the checks.
struct Readings {
    int clockOk = 0, temperatureOk = 0;
    float mhz = -1.0f, celsius = -1.0f, maximum = -1.0f;
};
// Asks the Intel API about the first adapter, which is the graphics core on the boards built here.
// If the API or the adapter is missing, the defaults come back with both results 0. The second
// clock value goes to spare and is dropped.
Readings Read(CDisplayInterface* display) {
    Readings r;
    CDisplayAPI* api = FindAPI(display, DISPLAYAPI_INTEL_IO);
    CDisplayAdapter* a = display->GetAdapter(0);
    if (!api || !a) return r;
    float spare = -1.0f;
    r.clockOk = api->GetGraphicsClock(a, -1, &r.mhz, &spare, &r.maximum);
    r.temperatureOk = api->GetTemperature(a, 0, &r.celsius);
    return r;
}

// ------------------------------------------------------------ MCHBAR readings

struct MchbarCase {
    const char* what;
    int device;
    uint32_t bar;  // host bridge register 0x48
    std::map<uint32_t, uint32_t> registers;
    float busClock;  // the measured bus clock, -1 unknown
    uint32_t msr1A2;  // low dword, 0: not readable
    float mhz;        // -1: no clock
    float celsius;    // -1: no temperature
};
// In the Sandy Bridge rows 0xC00 holds ratio 12 in its second byte: 12 / 2 * 99.8 = 598.8 MHz, and
// 0x2F is 47 degrees directly. For Coffee Lake 0x1200 holds 18: 18 / 6 * 100 = 300 MHz. MSR
// 0x00640000 means TjMax 100, and 45 in bits 16 to 22 is the distance, so 100 - 45 = 55. Bit 23
// and the low byte are set in the first of those rows to show they don't count. Gemini Lake has
// 0x30 / 6 * 100 = 800 MHz and 0x3A = 58 degrees.
const MchbarCase kMchbarCases[] = {
    {"Sandy Bridge: half the ratio times the measured bus", 0x0116, kMchbar | 1, {{0x5948, 0xC00}, {0x5980, 0x2F}},
     99.8f, 0, 598.8f, 47.0f},
    {"Sandy Bridge without a measured bus: 100 MHz", 0x0116, kMchbar | 1, {{0x5948, 0xC00}, {0x5980, 0x2F}}, -1.0f, 0,
     600.0f, 47.0f},
    {"Coffee Lake: a sixth of the ratio, TjMax less the distance", 0x3E92, kMchbar | 1,
     {{0x5948, 0x1200}, {0x59C0, 45u << 16 | 1u << 23 | 0xFF}}, 100.0f, 0x00640000, 300.0f, 55.0f},
    {"Coffee Lake without TjMax: no temperature", 0x3E92, kMchbar | 1, {{0x5948, 0x1200}, {0x59C0, 45u << 16}},
     100.0f, 0, 300.0f, -1.0f},
    {"TjMax read as 0: no temperature", 0x3E92, kMchbar | 1, {{0x5948, 0x1200}, {0x59C0, 45u << 16}}, 100.0f,
     0x00001000, 300.0f, -1.0f},
    {"0x3E96: a clock rule and no temperature rule", 0x3E96, kMchbar | 1, {{0x5948, 0x1200}, {0x59C0, 45u << 16}},
     100.0f, 0x00640000, 300.0f, -1.0f},
    {"0x5916: a temperature rule and no clock rule", 0x5916, kMchbar | 1, {{0x5948, 0x1200}, {0x59C0, 45u << 16}},
     100.0f, 0x00640000, -1.0f, 55.0f},
    {"0x5917 likewise", 0x5917, kMchbar | 1, {{0x5948, 0x1200}, {0x59C0, 30u << 16}}, 100.0f, 0x00640000, -1.0f,
     70.0f},
    {"Gemini Lake: its own registers", 0x3185, kMchbar | 1, {{0x7070, 0x3000}, {0x70F4, 0x3A00}}, 100.0f, 0,
     800.0f, 58.0f},
    {"MCHBAR not enabled: nothing is read", 0x0116, kMchbar, {{0x5948, 0xC00}, {0x5980, 0x2F}}, 100.0f, 0, -1.0f,
     -1.0f},
    {"MCHBAR enabled at base 0: nothing is read", 0x0116, 1, {{0x5948, 0xC00}, {0x5980, 0x2F}}, 100.0f, 0, -1.0f,
     -1.0f},
    {"an id the tables do not know", 0x191E, kMchbar | 1, {{0x5948, 0xC00}, {0x5980, 0x2F}, {0x59C0, 45u << 16}},
     100.0f, 0x00640000, -1.0f, -1.0f},
};

// Builds a fresh board per row and compares both readings. A negative expectation means the call
// has to return 0, and the value is then not compared.
TEST(IntelDirectIO, ClockAndTemperatureFromTheMchbarByGroup) {
    for (const MchbarCase& c : kMchbarCases) {
        SCOPED_TRACE(c.what);
        auto board = Board::FromText(IntelBoard(c.device, c.bar), Mchbar(c.registers), TjMaxMsr(c.msr1A2));
        ASSERT_TRUE(board->Ready()) << board->Error();
        // Published before the interface is created and kept until the end of the iteration, so
        // the bus clock is there for the readings too.
        MeasuredBus bus(c.busClock);
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(display->GetAdapterCount(), 1);
        Readings r = Read(display);
        // The comparison turns into 1 or 0, so success has to be exactly 1 and not just nonzero.
        EXPECT_EQ(r.clockOk, c.mhz >= 0.0f);
        if (c.mhz >= 0.0f) {
            EXPECT_NEAR(r.mhz, c.mhz, 0.01);
        }
        EXPECT_EQ(r.temperatureOk, c.celsius >= 0.0f);
        if (c.celsius >= 0.0f) {
            EXPECT_FLOAT_EQ(r.celsius, c.celsius);
        }
        float other = -1.0f;
        // Temperature index 0 is the one that can answer; index 1 has to fail in every row, even
        // where index 0 gave a reading.
        EXPECT_EQ(FindAPI(display, DISPLAYAPI_INTEL_IO)->GetTemperature(display->GetAdapter(0), 1, &other), 0);
    }
}

// ------------------------------------------------------------ Bay Trail

struct BayTrailCase {
    const char* what;
    uint32_t status;  // the punit's frequency status
    uint32_t fuse;
    float mhz;        // -1: none
};
// The second byte of the status is the ratio. 0x09 is divider 8, one less, so 1600 / 5 = 320 with
// fuse 1 and 800 / 5 = 160 with fuse 0. 0x21 is divider 32, one past the limit. In the turbo rows
// the ratio is counted from 0xB7: 0xC8 - 0xB7 = 17, and 0xB7 itself leaves 0, hence no clock. The
// low bytes 0x10, 0x90 and 0xD0 select the step.
const BayTrailCase kBayTrailCases[] = {
    {"a divider of the fused clock: 1600 / (8 / 2 + 1)", 0x0900, 0x1, 320.0f},
    {"the 800 MHz fuse", 0x0900, 0x0, 160.0f},
    {"the 2400 MHz fuse, divider 0", 0x0100, 0x3, 2400.0f},
    {"a divider beyond 31: nothing", 0x2100, 0x1, -1.0f},
    {"ratio 0: nothing", 0x0000, 0x1, -1.0f},
    {"turbo ratio in 333 MHz steps", 0xC810, 0, 17 * 333.34f * 0.0625f},
    {"turbo ratio in 266 MHz steps", 0xC890, 0, 17 * 266.67f / 12},
    {"turbo ratio in 200 MHz steps", 0xC8D0, 0, 17 * 200.0f / 10},
    {"turbo ratio at the offset: nothing", 0xB710, 0, -1.0f},
};

// The board's MCHBAR register is 0, so the clock can't come from that window; it has to come
// through the index and data pair. No temperature is expected in any row.
TEST(IntelDirectIO, BayTrailClockFromTheMessageBus) {
    for (const BayTrailCase& c : kBayTrailCases) {
        SCOPED_TRACE(c.what);
        // Simulates an indirect port in the host bridge: an address goes to register 0xD0 and its
        // value is read at 0xD4. The first address answers with the frequency status, the second
        // with the fuse.
        const std::string messageBus = R"({"index_data": [{"function": "00:00.0", "index": "0xD0", "data": "0xD4", )"
                                       R"("values": {"0x1004D800": ")" + Hex(c.status) + R"(", "0x100E0800": ")" +
                                       Hex(c.fuse) + "\"}}]}";
        auto board = Board::FromText(IntelBoard(0x0F31, 0), messageBus);
        ASSERT_TRUE(board->Ready()) << board->Error();
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        Readings r = Read(display);
        EXPECT_EQ(r.clockOk, c.mhz >= 0.0f);
        if (c.mhz >= 0.0f) {
            EXPECT_NEAR(r.mhz, c.mhz, 0.01);
        }
        EXPECT_EQ(r.temperatureOk, 0);
    }
}

// ------------------------------------------------------------ Clarkdale

TEST(IntelDirectIO, ClarkdaleClockAndStolenMemoryFromConfiguration) {
    struct Case {
        int field;
        int megabytes;  // -1: none
    };
    // Fields 4 and 14 lie just outside the known range 5 to 13 and must give no size. The sizes
    // don't rise with the field: 9 is 256 MB but 10 is 96 MB.
    const Case kStolen[] = {{4, -1}, {5, 32}, {6, 48}, {7, 64}, {8, 128}, {9, 256}, {10, 96}, {11, 160}, {12, 224},
                            {13, 352}, {14, -1}};
    for (const Case& c : kStolen) {
        SCOPED_TRACE(c.field);
        // The field goes to bits 20 and up of host register 0x50, so 5 gives 0x00500002. In
        // graphics register 0x4C the low half holds the current ratio 9 and the high half the
        // maximum 12, in steps of 33.34 MHz.
        auto board = Board::FromText(IntelBoard(0x0042, 0, {{0x50, static_cast<uint32_t>(c.field) << 20 | 0x0002}},
                                                {{0x4C, 0x000C0009}}));
        ASSERT_TRUE(board->Ready()) << board->Error();
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        CDisplayAPI* api = FindAPI(display, DISPLAYAPI_INTEL_IO);
        ASSERT_NE(api, nullptr);
        CDisplayAdapter* a = display->GetAdapter(0);
        int mb = -1;
        // For the -1 rows the call has to return 0 and also leave mb as it was, which the next
        // check confirms.
        EXPECT_EQ(api->GetMemorySize(a, &mb), c.megabytes > 0);
        EXPECT_EQ(mb, c.megabytes);
        Readings r = Read(display);
        EXPECT_EQ(r.clockOk, 1);
        EXPECT_NEAR(r.mhz, 9 * 33.34f, 0.01);
        EXPECT_NEAR(r.maximum, 12 * 33.34f, 0.01);
        EXPECT_STREQ(a->codeName, "Clarkdale");
        EXPECT_FLOAT_EQ(a->process, 0.045f);
    }
}

// ------------------------------------------------------------ identification

TEST(IntelDirectIO, ModelTableNamesAndKeepsTheKindUnlessItSetsOne) {
    struct Case {
        int device;
        int kind;
        const char* codeName;
        float process;
    };
    // The two rows with kinds 0x4400000 and 0x4400005 replace the general Intel kind and have no
    // code name. The last id is unknown to the table, so its kind stays general, its name empty
    // and its process -1. Process is in micrometres: 0.032 is 32 nm.
    const Case kCases[] = {
        {0x0116, int(ADAPTER_INTEL), "Sandy Bridge", 0.032f},
        {0x3E96, int(ADAPTER_INTEL), "Coffee Lake GT2", 0.014f},
        {0x46A0, int(ADAPTER_INTEL), "Alder Lake GT2", 0.01f},
        {0x0412, 0x4400000, "", 0.022f},
        {0x0D26, 0x4400005, "", 0.022f},
        {0x191E, int(ADAPTER_INTEL), "", -1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.device);
        auto board = Board::FromText(IntelBoard(c.device, 0));
        ASSERT_TRUE(board->Ready()) << board->Error();
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        CDisplayAPI* api = FindAPI(display, DISPLAYAPI_INTEL_IO);
        ASSERT_NE(api, nullptr);
        EXPECT_STREQ(api->GetName(), "Intel I/O");
        CDisplayAdapter* a = display->GetAdapter(0);
        // The adapter is tied to the API yet has no index with it, so a -1 from GetAPIIndex
        // doesn't mean that the API fails to serve the adapter.
        EXPECT_NE(a->FindAPIEntry(api), nullptr);
        EXPECT_EQ(a->GetAPIIndex(api), -1);
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_STREQ(a->codeName, c.codeName);
        EXPECT_FLOAT_EQ(a->process, c.process);
    }
}

// TjMax as the processors of public dumps report it in MSR 0x1A2.
TEST(IntelDirectIO, TjMaxFromTheProcessorDumps) {
    struct Case {
        const char* dump;
        float tjMax;
    };
    const Case kCases[] = {
        {"GenuineIntel0090672_AlderLake_03_CPUID.txt", 100.0f},
        {"GenuineIntel0020652_Clarkdale_CPUID.txt", 105.0f},
    };
    const std::string dir = std::string(KELO_TESTDATA_DIR) + "/cpuid/instlatx64/GenuineIntel/";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dump);
        // The fourth argument supplies the processor from a dump file in place of a hand-written
        // MSR. The graphics id is the same for both processors, so the difference in TjMax comes
        // from the dump.
        auto board = Board::FromText(IntelBoard(0x4680, 0), "", "", dir + c.dump);
        ASSERT_TRUE(board->Ready()) << board->Error();
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        // tjMax is read through the concrete class. The cast relies on the id to tell the type,
        // and it keeps a null pointer null, so the check can follow it.
        auto* api = static_cast<Intel_DirectIO_DisplayAPI*>(FindAPI(display, DISPLAYAPI_INTEL_IO));
        ASSERT_NE(api, nullptr);
        EXPECT_FLOAT_EQ(api->tjMax, c.tjMax);
    }
}

// Intel graphics of public dumps whose ids no rule covers: the API serves
// them, and reads nothing.
TEST(IntelDirectIO, PublicDumpsWithoutARuleGiveNoReading) {
    for (const char* dump : {"cap-pasid-pri", "tree-fujitsu-p8010"}) {
        SCOPED_TRACE(dump);
        Board board(pcitest::DumpPath(dump));
        ASSERT_TRUE(board.Ready()) << board.Error();
        CDisplayInterface* display = board.Create(0);
        ASSERT_NE(display, nullptr);
        CDisplayAPI* api = FindAPI(display, DISPLAYAPI_INTEL_IO);
        ASSERT_NE(api, nullptr);
        // Counts the Intel adapters met, so that a dump without one fails the test rather than
        // passing with nothing checked.
        int served = 0;
        for (int i = 0; i < display->GetAdapterCount(); ++i) {
            CDisplayAdapter* a = display->GetAdapter(i);
            if (a->GetVendorID() != 0x8086) continue;
            ++served;
            EXPECT_NE(a->FindAPIEntry(api), nullptr);
            float mhz = -1.0f, spare = -1.0f, celsius = -1.0f;
            int mb = -1;
            // Both trailing values go to the same variable because they aren't looked at; mhz is
            // separate so the check below can show it was left untouched.
            EXPECT_EQ(api->GetGraphicsClock(a, -1, &mhz, &spare, &spare), 0);
            EXPECT_EQ(api->GetTemperature(a, 0, &celsius), 0);
            EXPECT_EQ(api->GetMemorySize(a, &mb), 0);
            EXPECT_EQ(mhz, -1.0f);
        }
        EXPECT_GT(served, 0);
    }
}

// Every id of the tables is an Intel device of the public list. (0x1E50 is
// listed there as an LPC controller, yet stays in the table as a graphics id.)
TEST(IntelDirectIO, DeviceIdsAreInThePciIdList) {
    const auto ids = chipsettest::ReadPciIds();
    // Has to come before the vendor lookup, which needs an entry for 0x8086.
    if (ids.empty()) GTEST_SKIP() << "pci.ids is missing";
    const std::set<int>& intel = ids.at(0x8086);
    std::set<int> seen;
    for (int i = 0; i < IntelGraphicsTableSize(); ++i) {
        const int device = IntelGraphicsTableDevice(i);
        // The insert reports false for an id already seen, so a duplicate row of the table fails
        // here.
        EXPECT_TRUE(seen.insert(device).second) << std::hex << device;
        EXPECT_EQ(intel.count(device), 1u) << std::hex << device;
    }
}

// ------------------------------------------------------------ ASPEED

TEST(ASpeedDirectIO, NamesTheAst2000AndSetsTheKind) {
    struct Case {
        uint32_t id;
        const char* name;
    };
    // The low half 0x1A03 is the vendor and the high half the device. Device 0x2000 gets a name;
    // 0x1150 gets an empty one but must still be served by the API and receive the ASPEED kind.
    const Case kCases[] = {{0x20001A03, "ASpeed AST1000/2000"}, {0x11501A03, ""}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        // A board of one display function, with no host bridge, is enough here because just
        // identification is checked.
        auto board = Board::FromText(pcitest::DumpText({pcitest::FunctionSpace("05:00.0", c.id, 0x03000041)}));
        ASSERT_TRUE(board->Ready()) << board->Error();
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        CDisplayAPI* api = FindAPI(display, DISPLAYAPI_ASPEED_IO);
        ASSERT_NE(api, nullptr);
        EXPECT_STREQ(api->GetName(), "ASpeed I/O");
        CDisplayAdapter* a = display->GetAdapter(0);
        EXPECT_NE(a->FindAPIEntry(api), nullptr);
        EXPECT_EQ(a->kind, int(ADAPTER_ASPEED));
        EXPECT_STREQ(a->GetName(), c.name);
    }
}

}  // namespace
