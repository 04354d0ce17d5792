// The monitor-chip probes behind super-I/O records and on the ISA ports,
// over simulated chips and the public dumps: which factory call each chip
// gives, what a probe leaves behind when it recognises nothing, and who
// owns the request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/superio.h"
#include "sdk/core/device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/monitor_factory.h"
#include "sdk/hwmon/superio.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::SimPortSpace;

// One row per factory call, with the arguments exactly as the probe passed them. The pointers are
// borrowed, kept only so that a test can compare them with the record's space, mode or the
// monitor's request.
struct Call {
    int vendor, chipCode;
    CRegisterSpace* space;
    CIORequest* request;
    CConfigMode* mode;
};

// Records every factory call of the probes.
class Watched : public CHardwareMonitorInterface {
public:
    // The three zeros are the same arguments the host-side code gives a plain interface; the tests
    // use only what the probes and the factory do afterwards.
    Watched() : CHardwareMonitorInterface(0, 0, 0) {}
    CHardwareMonitor* CreateMonitor(CDevice* owner, int vendor, int chipCode, CRegisterSpace* space,
                                    CIORequest* request, CConfigMode* mode) override {
        // Recorded before forwarding, so a row exists whatever the base factory returns. The real
        // factory still runs, which is why tests can also look at the monitors list.
        calls.push_back({vendor, chipCode, space, request, mode});
        return CHardwareMonitorInterface::CreateMonitor(owner, vendor, chipCode, space, request, mode);
    }
    std::vector<Call> calls;
};

// Collects the super-I/O records from the global root's device list, in list order. The type check
// is what makes the static_cast valid; devices of other types are passed over.
std::vector<CLPCIO*> Records() {
    std::vector<CLPCIO*> out;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next())
        if (d->GetType() == DEVICE_LPCIO) out.push_back(static_cast<CLPCIO*>(d));
    return out;
}

class MonitorProbes : public ::testing::Test {
protected:
    // Takes the value of the "superio" key as JSON text, normally an array of chips, plus the
    // contents of files that this JSON names under "dump" or "grid". Tests may call it repeatedly:
    // each call gives a new machine, a new mainboard and a Watched with no calls.
    void Load(const std::string& superio, const std::map<std::string, std::string>& files = {}) {
        // The old machine has to be gone before the next is built; the assignment below on its own
        // would construct the new one while the old still existed.
        sim_.reset();
        sim_ = std::make_unique<simtest::SimMachine>(R"({"superio": )" + superio + "}", files);
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        // Fetched again after each driver start, as are the ports, because pointers from an
        // earlier Load belong to the machine just destroyed.
        root_ = ZARVOSDK::GetInstance();
        auto* board = new CMainboard("board");
        // An arbitrary but recognisable value: a monitor built later must carry it as its
        // boardKey.
        board->boardHash = 0x12345678;
        root_->SetMainboard(board);
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        ASSERT_NE(ports_, nullptr);
        monitors_ = std::make_unique<Watched>();
    }
    void TearDown() override {
        monitors_.reset();
        sim_.reset();
    }
    // The super-I/O scan, then the probes behind every record.
    void ScanRecords() {
        monitors_->ScanSuperIO();
        // Records() is evaluated once, after the scan has filled the device list, so the loop
        // walks a fixed snapshot even if a probe adds devices.
        for (CLPCIO* r : Records()) monitors_->ProbeSuperIOMonitors(r);
    }
    // Gives null when the port has no chip or one of another type.
    machine::sim::SuperIoChip* Chip(uint16_t port) { return dynamic_cast<machine::sim::SuperIoChip*>(ports_->ChipAt(port)); }
    // An empty string means the simulation has nothing to report about how the chips were driven
    // or left.
    std::string Check() { return machine::sim::CheckSuperIo(*ports_); }
    int Spaces() { return root_->GetRegisterSpaces()->GetCount(); }
    int Windows() { return root_->GetIOSpaces()->GetCount(); }

    std::unique_ptr<simtest::SimMachine> sim_;
    ZARVOSDK* root_ = nullptr;
    SimPortSpace* ports_ = nullptr;
    std::unique_ptr<Watched> monitors_;
};

// A Winbond-layout monitor file at 0x290 with the vendor id behind 0x4F.
std::string WinbondChip(const std::string& chipId, const std::string& monitorRegisters) {
    // The base address comes from registers 0x60 and 0x61: 0x02 and 0x90 make 0x290. The
    // monitorRegisters text is pasted in after "registers":, so a caller can close that object and
    // go on with a "selectors" member of the same monitor.
    return R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": ")" + chipId + R"(", "0x21": "0x00"},
               "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
               "monitors": [{"device": "0x0B", "registers": )" + monitorRegisters + "}]}]";
}

TEST_F(MonitorProbes, PublicDumpsGiveTheirMonitorRows) {
    struct Dump {
        const char* file;
        int chipCode;
        const char* cls;
    } dumps[] = {
        {"nct6796d.pb.txt", 0x00C100D4, "Nuvoton_NCT6776_HardwareMonitor"},
        {"nct6799d.pb.txt", 0x00C100D8, "Nuvoton_NCT6776_HardwareMonitor"},
        {"w83667hg_p5q.pb.txt", 0x00C100A5, "Winbond_W83627DHG_HardwareMonitor"},
        {"w83667hg_p6t_se.pb.txt", 0x00C100A5, "Winbond_W83627DHG_HardwareMonitor"},
    };
    for (const Dump& d : dumps) {
        SCOPED_TRACE(d.file);
        // The dump holds one capture of 0x4F; the chip's byte select is the selector rule.
        Load(R"([{"port": "0x2E", "key": "winbond", "devices": {"0x0B": {"0x60": "0x02", "0x61": "0x90"}},
                  "monitors": [{"device": "0x0B", "dump": "dump.pb.txt",
                                "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80",
                                               "set": "0x5C", "clear": "0xA3"}]}]}])",
             {{"dump.pb.txt", simtest::FromFile(simtest::TestData(std::string("superio/") + d.file))}});
        ScanRecords();
        EXPECT_EQ(Check(), "");
        ASSERT_EQ(monitors_->calls.size(), 1u);
        const Call& c = monitors_->calls[0];
        // The two readings of 0x4F form the vendor: 0x5C with bit 7 of 0x4E set is the high byte,
        // 0xA3 with it clear the low byte.
        EXPECT_EQ(c.vendor, 0x5CA3);
        EXPECT_EQ(c.chipCode, d.chipCode);
        // The probe must use the space already held by the record, not make a second one over the
        // same ports.
        EXPECT_EQ(c.space, Records()[0]->monitorSpace);
        EXPECT_STREQ(MonitorClassName(FindMonitorClass(c.vendor, c.chipCode)), d.cls);
        EXPECT_EQ(monitors_->monitors->GetHead()->GetElement()->request, c.request);  // taken by the monitor
    }
}

TEST_F(MonitorProbes, ITEGridBehindItsRecordAfterSelectingBankZero) {
    Load(R"([{"port": "0x2E", "key": "ite", "globals": {"0x20": "0x86", "0x21": "0x65", "0x22": "0x01"},
              "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
              "monitors": [{"device": "0x04", "grid": "it8665e.txt", "registers": {"0x06": "0x80"}}]}])",
         {{"it8665e.txt", simtest::FromFile(simtest::TestData("superio/it8665e_ec_0x295.isadump.txt"))}});
    ScanRecords();
    EXPECT_EQ(Check(), "");
    std::vector<CLPCIO*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Global registers 0x20 and 0x21 are joined high byte first: 0x86 and 0x65 give 0x8665.
    EXPECT_EQ(records[0]->chipId, 0x8665);
    ASSERT_EQ(monitors_->calls.size(), 1u);
    EXPECT_EQ(monitors_->calls[0].vendor, 0x90);
    // The low half is the record's chip id, 0x8665; the 0x12 above it comes from the monitor side.
    EXPECT_EQ(monitors_->calls[0].chipCode, 0x00128665);
    EXPECT_EQ(monitors_->calls[0].mode, records[0]->configMode);
    // The test overlays 0x80 on the grid's register 0x06, so a zero here proves that the probe
    // wrote the register.
    EXPECT_EQ(Chip(0x2E)->Monitor(0x04)->Peek(0x06), 0x00);
}

TEST_F(MonitorProbes, WinbondProbeCases) {
    // Each registers string goes through WinbondChip, so it may carry its own selectors. In the
    // first row 0x58 holds 0xC1 and the chip id is 0xB0, which gives the code 0x00C100B0; with
    // chip id 0x00 the low byte stays zero, as in 0x00310000.
    struct Case {
        const char* what;
        const char* chipId;
        const char* registers;
        int vendor, chipCode;  // vendor -1: nothing recognised
    } cases[] = {
        {"vendor through 0x4F", "0xB0", R"({"0x4E": "0x00", "0x58": "0xC1"}, "selectors": [{"index": "0x4F",
          "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])", 0x5CA3, 0x00C100B0},
        {"Asus vendor", "0x00", R"({"0x58": "0x31"}, "selectors": [{"index": "0x4F",
          "selector": "0x4E", "mask": "0x80", "set": "0x12", "clear": "0xC3"}])", 0x12C3, 0x00310000},
        {"vendor through 0xFE", "0x00", R"({"0xFF": "0x21"}, "selectors": [{"index": "0xFE",
          "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])", 0x5CA3, 0x00210000},
        {"embedded-controller id, no vendor", "0xB2", R"({"0x4F": "0x00"})", 0x50, 0xC7},
        {"id 0xD5, no vendor", "0xD5", R"({"0x4F": "0x00"})", 0x50, 0xD5},
        {"nothing", "0x00", R"({"0x4E": "0x3C", "0x4F": "0x00"})", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(WinbondChip(c.chipId, c.registers));
        // The probe is called directly here, without a scan, so the test builds the window and
        // register space itself and hands both to the root's lists.
        auto* window = new CPortIOSpace(0x290, 0xFFFFFFFFu);
        root_->GetIOSpaces()->Add(window);
        auto* space = new CLPCRegisterSpace(window, 5, 6);
        root_->GetRegisterSpaces()->Add(space);
        auto* request = new CLPCRequest();
        // Base 16 accepts the 0x prefix, so the JSON text and the probe's argument come from the
        // same string.
        const int chipId = std::stoi(c.chipId, nullptr, 16);
        const int found = monitors_->ProbeWinbondMonitor(space, request, nullptr, chipId);
        // Compares an int with a bool, so a recognised chip must return exactly 1.
        EXPECT_EQ(found, c.vendor != -1);
        if (c.vendor == -1) {
            EXPECT_TRUE(monitors_->calls.empty());
            // The bank select is as the probe found it.
            EXPECT_EQ(Chip(0x2E)->Monitor(0x0B)->Peek(0x4E), 0x3C);
            // A probe that names nothing leaves the request with its caller. After a success the
            // monitor has it, and deleting it here would free it twice.
            delete request;
            continue;
        }
        ASSERT_EQ(monitors_->calls.size(), 1u);
        EXPECT_EQ(monitors_->calls[0].vendor, c.vendor);
        EXPECT_EQ(monitors_->calls[0].chipCode, c.chipCode);
    }
}

TEST_F(MonitorProbes, ISAPortsGetTheirOwnSpaceOnlyWhenAChipAnswers) {
    // A chip at 0x290 that no super-I/O record names (its record is not scanned).
    Load(WinbondChip("0x00", R"({"0x58": "0x90", "0x5B": "0x12"})"));
    // The baseline is taken after Load, since starting the driver may already have registered
    // spaces of its own.
    const int spaces = Spaces(), windows = Windows();
    EXPECT_EQ(monitors_->ProbeISAMonitor(), 1);
    ASSERT_EQ(monitors_->calls.size(), 1u);
    EXPECT_EQ(monitors_->calls[0].vendor, 0x90);
    // Register 0x5B supplies the 0x12 in bits 16 to 23. The low half is zero because no record
    // supplies a chip id on this path.
    EXPECT_EQ(monitors_->calls[0].chipCode, 0x00120000);
    EXPECT_EQ(Spaces(), spaces + 1);
    EXPECT_EQ(Windows(), windows + 1);
    // The new space must be findable by its port base, and be the very one the factory was given.
    EXPECT_EQ(root_->FindRegisterSpace(0, 0x290, REGSPACE_LPC), monitors_->calls[0].space);

    // Nothing at the ports: request, space and window are gone again.
    Load("[]");
    // Load replaced the root, so the counts from the first half no longer apply and are taken
    // anew.
    const int emptySpaces = Spaces(), emptyWindows = Windows();
    EXPECT_EQ(monitors_->ProbeISAMonitor(), 0);
    EXPECT_TRUE(monitors_->calls.empty());
    EXPECT_EQ(Spaces(), emptySpaces);
    EXPECT_EQ(Windows(), emptyWindows);
}

// The classic ISA monitor ports over real monitor grids that no scanned
// record claims (the F71872F's board decodes its monitor there): the ITE
// grid is the ITE chip; the Fintek grids have none of the Winbond, ITE or
// SMSC identification, so the probes name nothing and every register is
// as they found it.
TEST_F(MonitorProbes, ISAPortsOverThePublicGrids) {
    struct Grid {
        const char* file;
        int vendor;  // -1: nothing named
    } grids[] = {
        {"hwmon/f71872f-hwm.dump", -1},
        {"hwmon/f71882fg-hwm.dump", -1},
        {"hwmon/f8000-hwm.dump", -1},
        {"superio/it8665e_ec_0x295.isadump.txt", 0x90},
    };
    for (const Grid& g : grids) {
        SCOPED_TRACE(g.file);
        Load(R"([{"port": "0x2E", "key": "fintek", "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
                  "monitors": [{"device": "0x04", "grid": "hwm.txt"}]}])",
             {{"hwm.txt", simtest::FromFile(simtest::TestData(g.file))}});
        // Looked up inside the loop because every Load builds new chips.
        machine::sim::MonitorRegisters* file = Chip(0x2E)->Monitor(0x04);
        ASSERT_NE(file, nullptr);
        uint8_t before[256];
        // The snapshot precedes the probe and covers all 256 registers, so a bank select or any
        // other register left changed fails with its number.
        for (int r = 0; r < 256; ++r) before[r] = file->Peek(r);
        EXPECT_EQ(monitors_->ProbeISAMonitor(), g.vendor != -1);
        if (g.vendor == -1) {
            EXPECT_TRUE(monitors_->calls.empty());
            for (int r = 0; r < 256; ++r) EXPECT_EQ(file->Peek(r), before[r]) << "register " << r;
            continue;
        }
        ASSERT_EQ(monitors_->calls.size(), 1u);
        EXPECT_EQ(monitors_->calls[0].vendor, g.vendor);
    }
}

TEST_F(MonitorProbes, ISAProbeLeavesASpaceAMainboardMonitorUses) {
    Load(WinbondChip("0xB0", R"({"0x58": "0xC1"}, "selectors": [{"index": "0x4F",
          "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])"));
    // The order matters: the scan and the record's probe claim the chip at 0x290 first. The ISA
    // probe would otherwise find the same chip and build a second monitor on it.
    ScanRecords();
    ASSERT_EQ(monitors_->calls.size(), 1u);
    EXPECT_EQ(monitors_->ProbeISAMonitor(), 0);
    EXPECT_EQ(monitors_->calls.size(), 1u);
    EXPECT_EQ(monitors_->monitors->GetCount(), 1);
}

TEST_F(MonitorProbes, RecordsWithoutAChipKeepNoRequestAndNSUsesItsOwnSpaces) {
    // A Winbond record whose monitor answers nothing: the request is the
    // loop's and is deleted (the sanitizer tree shows a leak otherwise).
    Load(WinbondChip("0x00", R"({"0x4F": "0x00"})"));
    ScanRecords();
    EXPECT_TRUE(monitors_->calls.empty());
    EXPECT_EQ(monitors_->monitors->GetCount(), 0);
    EXPECT_EQ(Check(), "");

    // SMSC parts named by the record alone.
    for (auto [id, code] : {std::pair{0x59, 3}, {0x85, 2}, {0x90, 0x8A}}) {
        // A bare record on the stack, never added to the device list: vendor and id are all the
        // probe gets, as the space is null.
        CLPCIO record;
        record.vendorCode = CHIP_VENDOR_SMSC;
        record.chipId = id;
        // Not deleted here, because each of these ids is recognised and the request goes with the
        // monitor.
        auto* request = new CLPCRequest();
        // The monitors pile up over the loop, so only the call log is emptied to keep calls[0] the
        // current one.
        monitors_->calls.clear();
        EXPECT_EQ(monitors_->ProbeSMSCMonitor(&record, nullptr, request), 1);
        ASSERT_EQ(monitors_->calls.size(), 1u);
        EXPECT_EQ(monitors_->calls[0].chipCode, code);
    }
    // The SCH5627 and the PC87366 are built on the record's spaces without the request.
    CLPCIO smsc;
    smsc.vendorCode = CHIP_VENDOR_SMSC;
    smsc.chipId = 0xC6;
    EXPECT_EQ(monitors_->ProbeSMSCMonitor(&smsc, nullptr, nullptr), 1);
    CLPCIO ns;
    ns.vendorCode = CHIP_VENDOR_NS;
    ns.chipId = 0xE9;
    EXPECT_EQ(monitors_->ProbeNSMonitor(&ns, nullptr, nullptr), 1);
    CHardwareMonitor* last = nullptr;
    CTListIterator<CHardwareMonitor> it(monitors_->monitors);
    // Monitors from the SMSC steps are still in the list, so the walk runs to its end to reach the
    // one just built.
    for (CHardwareMonitor* m = it.First(); m; m = it.Next()) last = m;
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->name, "NS PC87366");
    EXPECT_EQ(last->request, nullptr);
    // The hash that Load gave the mainboard has reached the monitor.
    EXPECT_EQ(last->boardKey, 0x12345678);
    // The vendor alone is not enough: another National Semiconductor id must be refused.
    ns.chipId = 0xE1;
    EXPECT_EQ(monitors_->ProbeNSMonitor(&ns, nullptr, nullptr), 0);
}

// Without KELO_RAW_HARDWARE the host's ports are closed: nothing is found.
TEST(MonitorProbesHost, NoPortFacilityFindsNothing) {
    // The root is a process-wide singleton. Dropping it first keeps devices or spaces of earlier
    // tests out of the counts, and this test does not use the fixture, so no simulated ports are
    // installed.
    ZARVOSDK::DeleteInstance();
    Watched monitors;
    EXPECT_EQ(monitors.ProbeISAMonitor(), 0);
    EXPECT_EQ(monitors.ScanSMBusMonitors(), 0);
    EXPECT_EQ(monitors.monitors->GetCount(), 0);
    // The failed ISA probe must also have withdrawn any register space it tried.
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetRegisterSpaces()->GetCount(), 0);
    ZARVOSDK::DeleteInstance();
}

}  // namespace
