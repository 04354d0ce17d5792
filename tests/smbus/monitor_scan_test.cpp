// The SMBus scan for monitor chips: the addresses in their order, the boards
// that stop it early or skip it, the firmware tag and maker vetoes, and the
// request each found chip's monitor takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/device.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/smbus/bench.h"

namespace {

// One monitor creation as the scan asked for it. The request is kept only as a pointer to compare
// with the one the finished monitor holds.
struct Call {
    int vendor, chipCode;
    CIORequest* request;
};

// Stands in for the library's monitor interface during a scan: it notes each creation and lets the
// base class carry it out, so the scan and its probes run unchanged.
class Watched : public CHardwareMonitorInterface {
public:
    explicit Watched(int flags = 0) : CHardwareMonitorInterface(0, 0, flags) {}
    CHardwareMonitor* CreateMonitor(CDevice* owner, int vendor, int chipCode, CRegisterSpace* space,
                                    CIORequest* request, CConfigMode* mode) override {
        // Noted before the base class runs, so a call that leaves no monitor behind still counts
        // and shows up in Scan's final size check.
        calls.push_back({vendor, chipCode, request});
        return CHardwareMonitorInterface::CreateMonitor(owner, vendor, chipCode, space, request, mode);
    }
    // Lists the calls in scan order as hexadecimal "vendor:chip " pairs. The space after each
    // pair, the last one included, belongs to the expected strings: vendor 0x50 with chip 0xC3
    // gives "50:C3 ".
    std::string Found() const {
        std::string out;
        // Two 32-bit values take at most 8 digits each, so with the colon, space and terminator a
        // pair needs 19 bytes.
        char buf[32];
        for (const Call& c : calls) {
            std::snprintf(buf, sizeof buf, "%X:%X ", c.vendor, c.chipCode);
            out += buf;
        }
        return out;
    }
    std::vector<Call> calls;
};

// One chip at each of five addresses of the scan.
constexpr char kSlaves[] = R"(
    {"address": "0x2C", "registers": {"0x4E": "0x00", "0x58": "0x7A"},
     "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}]},
    {"address": "0x2E", "registers": {"0x3E": "0x55", "0x3D": "0x8C"}},
    {"address": "0x2F", "registers": {"0xFD": "0x50", "0xFE": "0xC3"}},
    {"address": "0x70", "registers": {"0x9A": "0x01", "0x9B": "0x0D"}},
    {"address": "0x4C", "registers": {"0xFE": "0x4D", "0xFF": "0x59"}})";
// What kSlaves gives on a board that neither stops nor skips the scan. The order is the scan's,
// not the numeric one: 0x70 comes before 0x4C. Values can span registers: 0x5C and 0xA3, read from
// 0x4F under the two selector states, make 5CA3, and 0x9B = 0x0D with 0x9A = 0x01 makes D01.
constexpr char kAll[] = "5CA3:7A0000 55:8C 50:C3 C001:D01 4D:59 ";

// The machine of one case. The defaults describe a board that gets the full scan, so a case names
// only the members it changes.
struct Bus {
    uint32_t board = 0x12345678u;
    int flags = 0;
    const char* systemMaker = "";
    const char* boardMaker = "";
    const char* memory = "";  // "memory" regions
    const char* slaves = kSlaves;
};

// Builds the machine, runs one scan on it and returns the creations as text. The board, and the
// DMI records if any, must be in place before the scan, which decides by them.
std::string Scan(const Bus& s) {
    std::string json = std::string(R"({"smbus": {"slaves": [)") + s.slaves + "]}";
    if (*s.memory) json += std::string(R"(, "memory": {"regions": [)") + s.memory + "]}";
    json += "}";
    smbustest::Bench bench({}, "", json);
    EXPECT_TRUE(bench.Ready()) << bench.Error();
    // A fatal assertion needs a void function, so the failed expectation is followed by a return,
    // with text that matches no expected result.
    if (!bench.Ready()) return "no bench";
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    auto* board = new CMainboard("board");
    // Hashes above 0x7FFFFFFF, such as 0xEA734C70, become negative here with their bits unchanged.
    board->boardHash = int(s.board);
    root->SetMainboard(board);
    // Without a maker in the case, the root gets no DMI interface from here.
    if (*s.systemMaker || *s.boardMaker) {
        root->dmiInterface = new CDMIInterface();
        root->GetInterfaces()->Add(root->dmiInterface);
        auto* system = new CDMI_System();
        std::strcpy(system->manufacturer, s.systemMaker);
        auto* baseboard = new CDMI_Baseboard();
        std::strcpy(baseboard->manufacturer, s.boardMaker);
        root->dmiInterface->structures->Add(system);
        root->dmiInterface->structures->Add(baseboard);
    }
    Watched monitors(s.flags);
    monitors.ScanSMBusMonitors();
    // Each monitor took the request of its own call (none at 0x29); the
    // requests of addresses where no probe recognised a chip are gone
    // (the sanitizer tree reports a leak or a second delete otherwise).
    size_t i = 0;
    // Monitors and calls are walked in step, which relies on the list keeping creation order.
    CTListIterator<CHardwareMonitor> it(monitors.monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next(), ++i) {
        EXPECT_EQ(m->request, monitors.calls.at(i).request);
        if (m->request) {
            EXPECT_EQ(m->request->GetKind(), REQUEST_KIND_SMBUS);
        }
    }
    // Fewer monitors than calls means that a creation left nothing in the list.
    EXPECT_EQ(i, monitors.calls.size());
    return monitors.Found();
}

// Restrictions are tested from both sides: the chips at 0x29 and 0x2A give nothing on the default
// board and are found on their own. A board that stops early yields the leading part of kAll.
TEST(SMBusMonitorScan, AddressesBoardsAndVetoes) {
    struct Case {
        const char* what;
        Bus bus;
        const char* found;
    } cases[] = {
        {"every address in step order", {}, kAll},
        {"stops after 0x2E", {.board = 0x00020960u}, "5CA3:7A0000 55:8C "},
        {"stops after 0x2F", {.board = 0x000306C0u}, "5CA3:7A0000 55:8C 50:C3 "},
        {"stops after 0x2C", {.board = 0xEA734C70u}, "5CA3:7A0000 "},
        {"stops after 0x70", {.board = 0x00A09194u}, "5CA3:7A0000 55:8C 50:C3 C001:D01 "},
        {"board without a scan", {.board = 0x000022B0u}, ""},
        {"flag", {.flags = MONITOR_FLAG_NO_SMBUS_SCAN}, ""},
        {"IBM system", {.systemMaker = "IBM Corp."}, ""},
        {"DFI board", {.systemMaker = "x", .boardMaker = "DFI Inc."}, ""},
        {"a maker beginning with DFI", {.systemMaker = "x", .boardMaker = "DFIX"}, kAll},
        {"firmware tag with D4",
         {.memory = R"({"base": "0xFEC70", "hex": "14 30 31 41 42 43 44 34 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"})"}, ""},
        {"firmware tag without digits",
         {.memory = R"({"base": "0xFEC70", "hex": "14 41 31 41 42 43 44 34 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"})"},
         kAll},
        {"firmware tag too short",
         {.memory = R"({"base": "0xFEC70", "hex": "0A 30 31 44 34 45 46 47 48 49"})"}, kAll},
        {"firmware tag ignored on the board",
         {.board = 0x90C2F294u,
          .memory = R"({"base": "0xFEC70", "hex": "14 30 31 41 42 43 44 34 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"})"},
         kAll},
        // An SMSC part that is not a monitor ends the probes of its address:
        // the Andigilog id it also shows is not taken.
        {"SMSC recognised, no monitor",
         {.slaves = R"({"address": "0x2E", "registers": {"0xFE": "0x5D", "0xFF": "0x02", "0x3E": "0x61", "0x3F": "0x6C"}})"},
         ""},
        {"Andigilog at 0x2E", {.slaves = R"({"address": "0x2E", "registers": {"0x3E": "0x61", "0x3F": "0x6C"}})"},
         "61:6C "},
        {"0x29 only on its boards", {.slaves = R"({"address": "0x29", "registers": {"0x00": "0x00"}})"}, ""},
        {"0x29 on its board",
         {.board = 0x8BF0F090u, .slaves = R"({"address": "0x29", "registers": {"0x00": "0x00"}})"}, "50:1C3 "},
        {"0x2A only on its boards", {.slaves = R"({"address": "0x2A", "registers": {"0xFD": "0x50", "0xFE": "0xC5"}})"},
         ""},
        {"0x2A on its board",
         {.board = 0x429435FCu, .slaves = R"({"address": "0x2A", "registers": {"0xFD": "0x50", "0xFE": "0xC5"}})"},
         "50:C5 "},
    };
    for (const Case& c : cases) {
        // Names the case in failures raised inside Scan too.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Scan(c.bus), c.found);
    }
}

}  // namespace
