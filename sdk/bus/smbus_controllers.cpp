// Where the SMBus host controllers are: the commands that make hidden ones
// visible, and per PCI id the preparation, the port base and the engine of
// each controller channel. One interpreter walks the tables.
#include <vector>

#include "sdk/bus/pci_commands.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/pm_index.h"
#include "sdk/core/root.h"

namespace {

using Ids = std::vector<uint16_t>;

// ---------------------------------------------------------------- hidden functions

enum class Enabler { Intel82801, Intel82801FB, IntelLPCThermal, SiS96x, ALiM1533 };

struct EnableRow {
    std::vector<uint16_t> vendors;
    Ids devices;
    Enabler command;
};

// vendors, devices (the bridge that hides the function), command
const std::vector<EnableRow>& EnableRows() {
    static const std::vector<EnableRow> rows = {
        {{0x1025, 0x10B9}, {0x1533}, Enabler::ALiM1533},
        {{0x1039}, {0x0008, 0x0961, 0x0962, 0x0963}, Enabler::SiS96x},
        {{0x8086}, {0x2410, 0x2420, 0x2440, 0x244C, 0x2480, 0x248C, 0x24C0, 0x24CC, 0x24D0, 0x25A1}, Enabler::Intel82801},
        {{0x8086}, {0x1D40, 0x1D41}, Enabler::IntelLPCThermal},
        {{0x8086},
         {0x1C49, 0x1C4F, 0x1E55, 0x1E59, 0x2640, 0x2641, 0x2670, 0x27B0, 0x27B8, 0x27B9, 0x27BD, 0x2810, 0x2811,
          0x2812, 0x2814, 0x2815, 0x2910, 0x2912, 0x2914, 0x2916, 0x2917, 0x2918, 0x2919, 0x3482, 0x3A14, 0x3A16,
          0x3A18, 0x3A1A, 0x3B07, 0x3B09, 0x3B0A, 0x3B0B, 0x8C49, 0x9C43, 0x9CC3, 0x9D4E, 0xA082},
         Enabler::Intel82801FB},
    };
    return rows;
}

CCommand* MakeEnabler(Enabler kind, CPCIDevice* device) {
    switch (kind) {
        case Enabler::Intel82801: return new Intel_82801_SMBusControllerStatus(device);
        case Enabler::Intel82801FB: return new Intel_82801FB_SMBusControllerStatus(device);
        case Enabler::IntelLPCThermal: return new Intel_LPC_ThermalControllerStatus(device);
        case Enabler::SiS96x: return new SiS_96x_SMBusControllerStatus(device);
        case Enabler::ALiM1533: return new ALi_M1533_SMBusControllerStatus(device);
    }
    return nullptr;
}

bool Has(const Ids& ids, uint16_t id) {
    for (uint16_t i : ids)
        if (i == id) return true;
    return false;
}

// The PCI functions of the device list as it stands: the walks below add
// commands that rescan the bus, which changes the list under an iterator.
std::vector<CPCIDevice*> PCIDevices() {
    std::vector<CPCIDevice*> out;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next())
        if (d->HasType(DEVICE_PCI))
            if (auto* p = dynamic_cast<CPCIDevice*>(d)) out.push_back(p);
    return out;
}

// ---------------------------------------------------------------- controllers

enum class Engine { None, ICH1, ICH4, Z170, SCH, VIA9F, VIABF, Zhaoxin, ATI, FCH, AM755, NVIDIA, SiS, SiS968, ALiM1563, ALiM7101 };

// Preparation steps, in row order. Registers are byte offsets; bits are
// relative to the 32 bits read there.
enum class Step {
    EnableIO,      // command register bit 0
    HostEnableD2,  // bit 0 of 0xD2 (through bit 16 of 0xD0); give up unless it sticks
    SetIfClear,    // when `test` is clear, set `set`; give up unless `test` then reads set
    SetAlways,     // set `set`, clear `clear`; give up unless `test` then reads set
    Require,       // give up unless `test` is set
    ClearIfSet,    // when any of `clear` is set, clear them
};
struct Prep {
    Step step;
    int reg = 0;
    uint32_t test = 0, set = 0, clear = 0;
};

// How a channel's port base comes about.
enum class BaseRule {
    Config,         // read `reg` & mask, + add
    ConfigByte8,    // (byte at `reg`) << 8
    ConfigOrPM2D2C, // read `reg` & mask; when 0, PM 2D:2C
    PM2D2C,         // ((PM 0x2D) << 8 | PM 0x2C) & 0xFFE0, not 0 or 0xFFE0
    PM01,           // (PM 0x01) << 8, not 0
};
struct Base {
    BaseRule rule;
    int reg = 0;
    uint32_t mask = 0xFFFF, add = 0;
    bool mustRead = false;  // a failed configuration read gives up
};

// Which buses a row is for.
enum class OnBus { Any, Zero, NotZero };

struct ControllerRow {
    uint16_t vendor;
    Ids devices;
    std::vector<Prep> prep;
    std::vector<Base> bases;  // one engine per channel base that is not 0
    Engine engine;            // None: the port window alone
    bool id;                  // the engine's controller id is (vendor << 16) | device
    OnBus bus = OnBus::Any;
};

const Prep kEnableIO{Step::EnableIO};
const Prep kHostD2{Step::HostEnableD2};

// vendor, devices, preparation, channel bases, engine, id, bus
const std::vector<ControllerRow>& ControllerRows() {
    static const std::vector<ControllerRow> rows = {
        // Intel
        {0x8086, {0x7113}, {kEnableIO, kHostD2}, {{BaseRule::Config, 0x90, 0xFFF0}}, Engine::ICH1, false},
        {0x8086, {0x2413, 0x2423, 0x2443, 0x2483}, {kEnableIO, {Step::SetIfClear, 0x40, 0x1, 0x3}},
         {{BaseRule::Config, 0x20, 0xFFF0}}, Engine::ICH1, false},
        {0x8086,
         {0x0F12, 0x19DF, 0x1C22, 0x1D22, 0x1E22, 0x1F3C, 0x2292, 0x23B0, 0x24C3, 0x24D3, 0x25A4, 0x266A, 0x269B,
          0x27DA, 0x283E, 0x2930, 0x3A30, 0x3A60, 0x3B30, 0x5AD4, 0x7AA3, 0x8C22, 0x8CA2, 0x8D22, 0x9C22, 0x9CA2},
         {kEnableIO, {Step::SetAlways, 0x40, 0x1, 0x1, 0x4}}, {{BaseRule::Config, 0x20, 0xFFF0, 0, true}},
         Engine::ICH4, true},
        {0x8086,
         {0x02A3, 0x06A3, 0x31D4, 0x34A3, 0x43A3, 0x9D23, 0x9DA3, 0xA0A3, 0xA123, 0xA1A3, 0xA2A3, 0xA323, 0xA3A3},
         {kEnableIO, {Step::SetAlways, 0x40, 0x1, 0x1, 0x4}}, {{BaseRule::Config, 0x20, 0xFFF0, 0, true}},
         Engine::Z170, true},
        {0x8086, {0x8119, 0x8186}, {}, {{BaseRule::Config, 0x40, 0xFFC0, 0, true}}, Engine::SCH, false},
        // ServerWorks: the ICH1 controller
        {0x1166, {0x0200, 0x0201, 0x0203}, {}, {{BaseRule::Config, 0x90, 0xFFF0}}, Engine::ICH1, false},
        // NVIDIA: two channels each
        {0x10DE, {0x0034, 0x0052, 0x0064, 0x0084, 0x00D4, 0x00E4}, {kEnableIO},
         {{BaseRule::Config, 0x50, 0xFFFC}, {BaseRule::Config, 0x54, 0xFFFC}}, Engine::NVIDIA, false},
        {0x10DE, {0x01B4}, {kEnableIO}, {{BaseRule::Config, 0x10, 0xFFFC}, {BaseRule::Config, 0x14, 0xFFFC}},
         Engine::NVIDIA, false},
        {0x10DE, {0x0264, 0x0368, 0x03EB, 0x0446, 0x0542, 0x0752, 0x07D8, 0x0AA2, 0x0D79}, {kEnableIO},
         {{BaseRule::Config, 0x20, 0xFFFC}, {BaseRule::Config, 0x24, 0xFFFC}}, Engine::NVIDIA, true},
        // ALi
        {0x10B9, {0x1563, 0x1573, 0x1575}, {kEnableIO, {Step::SetIfClear, 0x80, 0x1, 0x7}},
         {{BaseRule::Config, 0x80, 0xFFF0}}, Engine::ALiM1563, false},
        {0x10B9, {0x7101},
         {{Step::ClearIfSet, 0x5B, 0, 0, 0x06}, {Step::SetIfClear, 0xE0, 0x1, 0x1}, {Step::Require, 0x14, 0x1}},
         {{BaseRule::Config, 0x14, 0xFFE0}}, Engine::ALiM7101, false},
        // SiS
        {0x1039, {0x0016}, {kEnableIO}, {{BaseRule::Config, 0x20, 0xFFE0, 0, true}}, Engine::SiS, false},
        {0x1039, {0x0630}, {{Step::Require, 0x68, 0x1}}, {{BaseRule::Config, 0x68, 0xFFE0, 0x80, true}}, Engine::SiS,
         false},
        {0x1039, {0x0964}, {}, {{BaseRule::Config, 0x74, 0xFFF0, 0xE0, true}}, Engine::SiS, false},
        {0x1039, {0x0965, 0x0966}, {}, {{BaseRule::Config, 0x74, 0xFFF0, 0xD0, true}}, Engine::SiS, false},
        {0x1039, {0x0968}, {}, {{BaseRule::ConfigByte8, 0x9B, 0xFF, 0, true}}, Engine::SiS968, false},
        // VIA, Zhaoxin
        {0x1106,
         {0x3074, 0x3147, 0x3177, 0x3227, 0x3287, 0x3337, 0x3372, 0x3402, 0x345B, 0x8353, 0x8409, 0x8410},
         {{Step::Require, 0xD0, 0x1}, kHostD2}, {{BaseRule::Config, 0xD0, 0xFFF0}}, Engine::VIA9F, false},
        {0x1106, {0x8324}, {{Step::Require, 0xD0, 0x1}, kHostD2}, {{BaseRule::Config, 0xD0, 0xFFF0}}, Engine::VIABF,
         false},
        {0x1106, {0x1001}, {{Step::Require, 0xD0, 0x1}, kHostD2}, {{BaseRule::Config, 0xD0, 0xFFF0}},
         Engine::Zhaoxin, true},
        {0x1106, {0x3040}, {{Step::Require, 0x48, 0x1}}, {{BaseRule::Config, 0x48, 0xFF00}}, Engine::VIA9F, false,
         OnBus::NotZero},
        {0x1106, {0x3040}, {{Step::Require, 0x20, 0x1}}, {{BaseRule::Config, 0x20, 0xFF00}}, Engine::None, false,
         OnBus::Zero},
        {0x1D17, {0x1001}, {{Step::Require, 0xD0, 0x1}, kHostD2}, {{BaseRule::Config, 0xD0, 0xFFF0}},
         Engine::Zhaoxin, true},
        // ATI, AMD, Hygon
        {0x1002, {0x4353, 0x4372, 0x4385, 0x4395}, {kEnableIO}, {{BaseRule::ConfigOrPM2D2C, 0x90, 0xFFF0}},
         Engine::ATI, false},
        {0x1022, {0x740B, 0x7413, 0x7443, 0x746B}, {{Step::SetIfClear, 0x41, 0x80, 0x80}},
         {{BaseRule::Config, 0x58, 0xFF00, 0xE0}}, Engine::AM755, false},
        {0x1D94, {0x790B}, {}, {{BaseRule::PM01}}, Engine::FCH, false},
    };
    return rows;
}

// The AMD 0x780B and 0x790B controllers take their engine and base from the
// host bridge (bus 0, device 0, function 0, vendor 0x1022).
struct HostBridgeRow {
    Ids hostBridges;
    Engine engine780B;
    BaseRule base780B;
    Engine engine790B;
    BaseRule base790B;
};

// host bridges, engine and base for 0x780B, engine and base for 0x790B
const std::vector<HostBridgeRow>& HostBridgeRows() {
    static const std::vector<HostBridgeRow> rows = {
        {{0x1410, 0x1422, 0x1510, 0x1536, 0x1705}, Engine::ATI, BaseRule::PM2D2C, Engine::ATI, BaseRule::PM2D2C},
        {{0x1566}, Engine::ATI, BaseRule::PM01, Engine::ATI, BaseRule::PM01},
        {{0x1450, 0x1480, 0x15D0, 0x1630}, Engine::FCH, BaseRule::PM01, Engine::FCH, BaseRule::PM01},
        {{0x1576}, Engine::ATI, BaseRule::PM2D2C, Engine::FCH, BaseRule::PM01},
    };
    return rows;
}

CSMBusRegisterSpace* MakeEngine(Engine engine, CIOSpace* window) {
    switch (engine) {
        case Engine::ICH1: return new Intel_ICH1_SMBusRegisterSpace(window);
        case Engine::ICH4: return new Intel_ICH4_SMBusRegisterSpace(window);
        case Engine::Z170: return new Intel_Z170_SMBusRegisterSpace(window);
        case Engine::SCH: return new Intel_SCH_SMBusRegisterSpace(window);
        case Engine::VIA9F: return new VIA_VT82_SMBusRegisterSpace(window, 0x9F);
        case Engine::VIABF: return new VIA_VT82_SMBusRegisterSpace(window, 0xBF);
        case Engine::Zhaoxin: return new Zhaoxin_KX_SMBusRegisterSpace(window);
        case Engine::ATI: return new ATI_SB_SMBusRegisterSpace(window);
        case Engine::FCH: return new AMD_FCH_SMBusRegisterSpace(window);
        case Engine::AM755: return new AMD_AM755_SMBusRegisterSpace(window);
        case Engine::NVIDIA: return new nVidia_SMBusRegisterSpace(window);
        case Engine::SiS: return new SiS_SMBusRegisterSpace(window);
        case Engine::SiS968: return new SiS968_SMBusRegisterSpace(window);
        case Engine::ALiM1563: return new ALI_M1563_SMBusRegisterSpace(window);
        case Engine::ALiM7101: return new ALI_M7101_SMBusRegisterSpace(window);
        case Engine::None: break;
    }
    return nullptr;
}

// The port window at `base`, shared with every other user of it.
CIOSpace* PortWindow(uint32_t base) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CIOSpace* window = root->FindIOSpace(0, static_cast<int>(base), IOSPACE_PORT);
    if (!window) {
        window = new CPortIOSpace(base, 0xFFFFFFFFu);
        root->GetIOSpaces()->Add(window);
    }
    return window;
}

}  // namespace

// The walk over one controller: preparation, bases, engines.
struct ControllerWalk {
    CSMBusInterface* smbus;
    CPCIDevice* device;

    bool Read(int reg, uint32_t* v) {
        CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
        *v = 0xFFFFFFFFu;
        return pci && pci->ReadConfigDword(device->GetBus(), device->GetDevice(), device->GetFunction(), reg, v);
    }

    // A change to the controller's configuration, put back by Close.
    void Change(int reg, uint32_t set, uint32_t clear) {
        smbus->Keep(new CPCIConfigSetting(device, reg, set, clear));
    }

    bool Run(const Prep& p) {
        uint32_t v;
        switch (p.step) {
            case Step::EnableIO:
                if (Read(0x04, &v) && !(v & 1)) Change(0x04, 1, 0);
                return true;
            case Step::HostEnableD2:
                Read(0xD2, &v);
                if (v & 1) return true;
                Change(0xD0, 1u << 16, 0);
                return Read(0xD2, &v) && (v & 1);
            case Step::SetIfClear:
                Read(p.reg, &v);
                if (v & p.test) return true;
                Change(p.reg, p.set, 0);
                return Read(p.reg, &v) && (v & p.test);
            case Step::SetAlways:
                Change(p.reg, p.set, p.clear);
                return Read(p.reg, &v) && (v & p.test);
            case Step::Require:
                return Read(p.reg, &v) && (v & p.test);
            case Step::ClearIfSet:
                if (Read(p.reg, &v) && (v & p.clear)) Change(p.reg, 0, p.clear);
                return true;
        }
        return false;
    }

    // 0 when the channel has no base.
    uint32_t BaseOf(const Base& b) {
        uint32_t v = 0;
        switch (b.rule) {
            case BaseRule::Config:
                if (!Read(b.reg, &v) && b.mustRead) return 0;
                v &= b.mask;
                return v ? v + b.add : 0;
            case BaseRule::ConfigByte8:
                if (!Read(b.reg, &v) && b.mustRead) return 0;
                return (v & 0xFF) << 8;
            case BaseRule::ConfigOrPM2D2C:
                Read(b.reg, &v);
                v &= b.mask;
                return v ? v : BaseOf({BaseRule::PM2D2C});
            case BaseRule::PM2D2C: {
                int lo = ReadPMRegister(0x2C), hi = ReadPMRegister(0x2D);
                if (lo < 0 || hi < 0) return 0;
                v = (static_cast<uint32_t>(hi) << 8 | static_cast<uint32_t>(lo)) & 0xFFE0;
                return v == 0xFFE0 ? 0 : v;
            }
            case BaseRule::PM01: {
                int hi = ReadPMRegister(0x01);
                return hi < 0 ? 0 : static_cast<uint32_t>(hi) << 8;
            }
        }
        return 0;
    }

    void Attach(uint32_t base, Engine engine, bool id) {
        if (!base) return;
        CIOSpace* window = PortWindow(base);
        CSMBusRegisterSpace* space = MakeEngine(engine, window);
        if (!space) return;
        if (id) space->SetControllerId(static_cast<uint32_t>(device->GetVendorID()) << 16 | device->GetDeviceID());
        ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(space);
    }

    void Walk(const ControllerRow& row) {
        for (const Prep& p : row.prep)
            if (!Run(p)) return;
        for (const Base& b : row.bases) Attach(BaseOf(b), row.engine, row.id);
    }

    // The VIA 686 family: the controller decodes at 0x90 when that base is
    // enabled, else at 0x80 with its own enable at 0x84.
    void WalkVIA686() {
        uint32_t v;
        Read(0x90, &v);
        if (v & 1) {
            uint32_t base = v & 0xFFF0;
            if (Run(kHostD2)) Attach(base, Engine::VIABF, false);
            return;
        }
        if (!Read(0x80, &v) || !(v & 1)) return;
        uint32_t base = v & 0xFFF0;
        if (Run({Step::SetIfClear, 0x84, 0x1, 0x1})) Attach(base, Engine::VIABF, false);
    }

    // The AMD controllers that the host bridge tells apart.
    void WalkByHostBridge() {
        CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
        uint32_t id = 0xFFFFFFFFu;
        if (!pci || !pci->ReadConfigDword(0, 0, 0, 0, &id) || (id & 0xFFFF) != 0x1022) return;
        bool is780B = device->GetDeviceID() == 0x780B;
        for (const HostBridgeRow& row : HostBridgeRows())
            if (Has(row.hostBridges, static_cast<uint16_t>(id >> 16))) {
                Attach(BaseOf({is780B ? row.base780B : row.base790B}), is780B ? row.engine780B : row.engine790B, false);
                return;
            }
    }
};

int CSMBusInterface::EnableControllers() {
    for (CPCIDevice* device : PCIDevices())
        for (const EnableRow& row : EnableRows())
            if (Has(row.vendors, device->GetVendorID()) && Has(row.devices, device->GetDeviceID())) {
                Keep(MakeEnabler(row.command, device));
                break;
            }
    return 1;
}

int CSMBusInterface::CreateControllerSpaces() {
    for (CPCIDevice* device : PCIDevices()) {
        ControllerWalk walk{this, device};
        uint16_t vendor = device->GetVendorID(), id = device->GetDeviceID();
        if (vendor == 0x1022 && (id == 0x780B || id == 0x790B)) {
            walk.WalkByHostBridge();
            continue;
        }
        if (vendor == 0x1106 && (id == 0x3050 || id == 0x3057 || id == 0x3086 || id == 0x8235)) {
            walk.WalkVIA686();
            continue;
        }
        for (const ControllerRow& row : ControllerRows()) {
            if (row.vendor != vendor || !Has(row.devices, id)) continue;
            if ((row.bus == OnBus::Zero && device->GetBus() != 0) || (row.bus == OnBus::NotZero && device->GetBus() == 0))
                continue;
            walk.Walk(row);
            break;
        }
    }
    return 1;
}
