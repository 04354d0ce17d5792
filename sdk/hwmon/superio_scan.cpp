// The super-I/O scan: the vendor probes at the configuration ports 0x2E and
// 0x4E. A probe's key sequence is harmless to the chips of other vendors (a
// wrong key leaves a chip locked, and a locked chip answers 0xFF), so the
// probes are tried in turn; every probe puts the logical-device register
// back and leaves the configuration mode, because the firmware and the
// operating system's drivers expect the chip as they left it.
#include "platform/win32/windows.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/superio.h"

namespace {

// Configuration registers common to every vendor.
constexpr int kLogicalDevice = 0x07;
constexpr int kActivate = 0x30;  // bit 0: the logical device decodes its ports

ZARVOSDK* Root() { return ZARVOSDK::GetInstance(); }

uint8_t Config(CConfigMode* mode, int index) {
    uint8_t v = 0xFF;
    mode->ReadConfig(index, &v);
    return v;
}

int ConfigWord(CConfigMode* mode, int high, int low) { return Config(mode, high) << 8 | Config(mode, low); }

// The port window at `base`: the root's, or a new one registered with it.
CIOSpace* SharedWindow(int base) {
    ZARVOSDK* root = Root();
    CIOSpace* window = root->FindIOSpace(0, base, IOSPACE_PORT);
    if (!window) {
        window = new CPortIOSpace(static_cast<uint32_t>(base), 0xFFFFFFFFu);
        root->GetIOSpaces()->Add(window);
    }
    return window;
}

// The root's register space of `type` at port `base`, or one made by
// `make` on the window there, registered with the root.
template <class Make>
CRegisterSpace* SharedSpace(int base, int type, Make make) {
    ZARVOSDK* root = Root();
    if (CRegisterSpace* space = root->FindRegisterSpace(0, base, type)) return space;
    CRegisterSpace* space = make(SharedWindow(base));
    root->GetRegisterSpaces()->Add(space);
    return space;
}

// A hardware monitor's index/data pair at base + 5 / base + 6.
CRegisterSpace* MonitorSpace(int base, int indexOffset = 5, int dataOffset = 6) {
    return SharedSpace(base, REGSPACE_LPC,
                       [&](CIOSpace* w) { return new CLPCRegisterSpace(w, indexOffset, dataOffset); });
}

CRegisterSpace* PmioSpace(int base) {
    return SharedSpace(base, REGSPACE_PMIO, [](CIOSpace* w) { return new PMIO_RegisterSpace(w); });
}

// The PC87366 blocks select their banks through the register at offset 9.
CRegisterSpace* BankedPmioSpace(int base) {
    return SharedSpace(base, REGSPACE_BANKED_PMIO, [](CIOSpace* w) { return new Banked_PMIO_RegisterSpace(w, 9); });
}

// The logical device register of an entered chip, put back on destruction
// when it could be read.
class DeviceSelection {
public:
    explicit DeviceSelection(CConfigMode* mode) : mode_(mode) { saved_ = mode->ReadConfig(kLogicalDevice, &value_) != 0; }
    ~DeviceSelection() {
        if (saved_) mode_->WriteConfig(kLogicalDevice, value_);
    }
    DeviceSelection(const DeviceSelection&) = delete;
    DeviceSelection& operator=(const DeviceSelection&) = delete;

    void Select(int device) { mode_->WriteConfig(kLogicalDevice, device); }
    // The selected device's base from two registers, and its activation.
    int Base(int high = 0x60, int low = 0x61) const { return ConfigWord(mode_, high, low); }
    bool Active() const { return (Config(mode_, kActivate) & 1) != 0; }

private:
    CConfigMode* mode_;
    uint8_t value_ = 0xFF;
    bool saved_;
};

// A record taking the mode, named and appended to the root's device list.
CLPCIO* NewRecord(int vendor, int chipId, int revision, CConfigMode* mode) {
    auto* record = new CLPCIO;
    record->vendorCode = vendor;
    record->chipId = chipId;
    record->revision = revision;
    record->configMode = mode;
    record->UpdateNames();
    Root()->AddDevice(record);
    return record;
}

// Leaves the configuration mode; a mode that no record took is deleted.
int Finish(CConfigMode* mode, bool taken, int found) {
    mode->Exit();
    if (!taken) delete mode;
    return found;
}

// National Semiconductor chips with a plain record, and the PC87366 whose
// monitor, power-management and temperature blocks are banked spaces.
constexpr uint8_t kNSChips[] = {0xE0, 0xE1, 0xE4, 0xE5, 0xE8, 0xEC, 0xEE, 0xF0, 0xF1, 0xF2};
constexpr uint8_t kPC87366 = 0xE9;

// SMSC chips whose monitor sits at the base itself (index at +0, data at +1).
constexpr uint8_t kSMSCDirectIndex[] = {0x6F, 0x81, 0x85, 0x8C};

template <size_t N>
bool Listed(const uint8_t (&list)[N], int id) {
    for (uint8_t v : list)
        if (v == id) return true;
    return false;
}

}  // namespace

int ProbeNSSuperIO(CLPCRegisterSpace* space) {
    CConfigMode* mode = new NS_LPCIO_ConfigMode(space);
    if (!mode->Enter()) return Finish(mode, false, 0);
    uint8_t id = Config(mode, 0x20);
    if (id == 0xFF || id == 0 || (!Listed(kNSChips, id) && id != kPC87366)) return Finish(mode, false, 0);
    CLPCIO* record = NewRecord(CHIP_VENDOR_NS, id, Config(mode, 0x27), mode);
    if (id == kPC87366) {
        DeviceSelection selection(mode);
        struct Block {
            int device;
            CRegisterSpace* CLPCIO::*field;
        };
        const Block blocks[] = {
            // device  record field
            {0x09, &CLPCIO::monitorSpace},
            {0x0D, &CLPCIO::pmioSpace},
            {0x0E, &CLPCIO::extraSpace},
        };
        for (const Block& b : blocks) {
            selection.Select(b.device);
            int base = selection.Base();
            if (base != 0 && selection.Active()) record->*b.field = BankedPmioSpace(base);
        }
    }
    return Finish(mode, true, 1);
}

int ProbeSMSCSuperIO(CLPCRegisterSpace* space) {
    CConfigMode* mode = new SMSC_LPCIO_ConfigMode(space);
    if (!mode->Enter()) {
        delete mode;
        return 0;
    }
    uint8_t id = Config(mode, 0x20);
    if (id == 0xFF || id == 0) return Finish(mode, false, 0);
    CLPCIO* record = nullptr;
    {
        DeviceSelection selection(mode);
        selection.Select(mode->monitorDevice);
        int base = selection.Base() & 0xFFF0;
        if (base != 0 && base != 0xFFF0 && selection.Active()) {
            bool direct = Listed(kSMSCDirectIndex, id);
            CRegisterSpace* monitor = MonitorSpace(base, direct ? 0 : 5, direct ? 1 : 6);
            record = NewRecord(CHIP_VENDOR_SMSC, id, -1, mode);
            record->monitorSpace = monitor;
        } else {
            // Chips whose monitor lives in the runtime registers of device 0x0C.
            selection.Select(0x0C);
            int runtime = selection.Base(0x67, 0x66);
            if (runtime != 0 && selection.Active()) {
                CRegisterSpace* monitor = PmioSpace(runtime);
                record = NewRecord(CHIP_VENDOR_SMSC, id, -1, mode);
                record->monitorSpace = monitor;
                mode->monitorDevice = 0x0C;
            }
        }
    }
    return Finish(mode, record != nullptr, record ? 1 : 0);
}

int ProbeFintekSuperIO(CLPCRegisterSpace* space) {
    CConfigMode* mode = new Fintek_LPCIO_ConfigMode(space);
    if (!mode->Enter()) {
        delete mode;
        return 0;
    }
    if (ConfigWord(mode, 0x23, 0x24) != CHIP_VENDOR_FINTEK) return Finish(mode, false, 0);
    // A Fintek chip ends the search at this port even when its monitor is
    // off: no other vendor's probe is to run on it.
    int id = ConfigWord(mode, 0x20, 0x21);
    if (id == 0x0507 || id == 0x0903) mode->monitorDevice = 2;
    CLPCIO* record = nullptr;
    {
        DeviceSelection selection(mode);
        selection.Select(mode->monitorDevice);
        int base = selection.Base();
        if (base != 0xFFFF && (base & ~7) != 0 && selection.Active()) {
            CRegisterSpace* monitor = MonitorSpace(base & ~7);
            record = NewRecord(CHIP_VENDOR_FINTEK, id, -1, mode);
            record->monitorSpace = monitor;
        }
    }
    return Finish(mode, record != nullptr, 1);
}

int ProbeWinbondSuperIO(CLPCRegisterSpace* space) {
    CConfigMode* mode = new Winbond_LPCIO_ConfigMode(space);
    if (!mode->Enter()) {
        delete mode;
        return 0;
    }
    uint8_t id = Config(mode, 0x20);
    // Below 0x50 only the VIA VT1211 (0x3C) shares the key and the layout.
    if (id == 0xFF || id == 0 || (id < 0x50 && id != 0x3C)) return Finish(mode, false, 0);
    int vendor = id == 0x3C ? CHIP_VENDOR_VIA : CHIP_VENDOR_WINBOND;
    int revision = Config(mode, 0x21);
    CLPCIO* record = nullptr;
    {
        DeviceSelection selection(mode);
        selection.Select(mode->monitorDevice);
        int base = selection.Base() & ~7;
        if (base != 0 && selection.Active()) {
            CRegisterSpace* monitor = MonitorSpace(base);
            record = NewRecord(vendor, id, revision, mode);
            record->monitorSpace = monitor;
        }
        // The Nuvoton chips' power-management block, also with the monitor off.
        int pmio = selection.Base(0x64, 0x65);
        if (pmio != 0 && pmio != 0xFFFF) {
            CRegisterSpace* block = PmioSpace(pmio);
            if (!record) record = NewRecord(vendor, id, revision, mode);
            record->pmioSpace = block;
        }
    }
    return Finish(mode, record != nullptr, record ? 1 : 0);
}

int ProbeITESuperIO(CLPCRegisterSpace* space, int port) {
    CConfigMode* mode = nullptr;
    if (port == 0x2E)
        mode = new ITE_LPCIO_ConfigMode(space);
    else if (port == 0x4E)
        mode = new ITE_LPCIO_ConfigMode_2(space);
    else
        return 0;
    if (!mode->Enter()) {
        delete mode;
        return 0;
    }
    uint8_t high = Config(mode, 0x20), low = Config(mode, 0x21);
    int id = high << 8 | low;
    if (high == 0xFF || low == 0xFF || id == 0) return Finish(mode, false, 0);
    CLPCIO* record = nullptr;
    {
        DeviceSelection selection(mode);
        selection.Select(mode->monitorDevice);
        int base = selection.Base() & ~7;
        if (base != 0 && base != 0xFFF8 && selection.Active()) {
            CRegisterSpace* monitor = MonitorSpace(base);
            record = NewRecord(CHIP_VENDOR_ITE, id, Config(mode, 0x22) & 0x0F, mode);
            record->monitorSpace = monitor;
        }
    }
    return Finish(mode, record != nullptr, record ? 1 : 0);
}

namespace {

// Boards whose firmware or chipset must not see the configuration ports.
constexpr uint32_t kNoScanBoards[] = {0x004EA8A5u, 0x0060A938u};
constexpr uint32_t kNoScanProducts[] = {0x996F7000u, 0xB44A5478u, 0x7DA251C0u};
struct PciId {
    int vendor, device;
};
constexpr PciId kNoScanDevices[] = {
    // vendor  device
    {0x1078, 0x0001},
    {0x1106, 0x0505},
};

// Boards with a second chip at 0x4E, and how it is found.
enum class Second { Winbond, Fintek, ITE };
struct SecondChipBoard {
    uint32_t boardHash;
    Second probe;
};
constexpr SecondChipBoard kSecondChipBoards[] = {
    // board hash   probe
    {0x02C44734u, Second::Winbond},
    {0x602E2890u, Second::Winbond},
    {0x622E2890u, Second::Winbond},
    {0x64BBEC40u, Second::Winbond},
    {0x031CDB24u, Second::Fintek},
    {0x4FC5613Eu, Second::Fintek},
    {0x3D6F72A0u, Second::ITE},
    {0x3E3CA290u, Second::ITE},
    {0x9D9A37C0u, Second::ITE},
    {0xECE99FA0u, Second::ITE},
};

template <class T, size_t N, class Pred>
bool Any(const T (&rows)[N], Pred pred) {
    for (const T& r : rows)
        if (pred(r)) return true;
    return false;
}

// The configuration space of one port: the root's LPC space there, or a
// new one kept only when a chip is found on it.
class PortSpace {
public:
    explicit PortSpace(int port) {
        ZARVOSDK* root = Root();
        space_ = static_cast<CLPCRegisterSpace*>(root->FindRegisterSpace(0, port, REGSPACE_LPC));
        if (space_) return;
        window_ = root->FindIOSpace(0, port, IOSPACE_PORT);
        ownWindow_ = window_ == nullptr;
        if (ownWindow_) window_ = new CPortIOSpace(static_cast<uint32_t>(port), 0xFFFFFFFFu);
        space_ = new CLPCRegisterSpace(window_, 0, 1);
        ownSpace_ = true;
    }
    // Registers what was made when a chip was found, else deletes it.
    void Keep(bool found) {
        ZARVOSDK* root = Root();
        if (found) {
            if (ownWindow_) root->GetIOSpaces()->Add(window_);
            if (ownSpace_) root->GetRegisterSpaces()->Add(space_);
        } else {
            if (ownSpace_) delete space_;
            if (ownWindow_) delete window_;
        }
        ownWindow_ = ownSpace_ = false;
    }
    ~PortSpace() { Keep(false); }
    PortSpace(const PortSpace&) = delete;
    PortSpace& operator=(const PortSpace&) = delete;

    CLPCRegisterSpace* Get() const { return space_; }

    // A chip left open by the firmware is locked first, so that only a
    // chip that the next key opens answers: 0xAA leaves the Winbond-style
    // mode, bit 1 of register 2 the ITE mode.
    void Lock() {
        space_->WriteBasePort(0xAA);
        uint8_t v = 0xFF;
        if (space_->ReadByte(0x02, &v)) space_->WriteByte(0x02, v | 0x02);
    }

    // Every vendor in turn until one finds its chip.
    int ProbeAll(int port) {
        Lock();
        return ProbeNSSuperIO(space_) || ProbeSMSCSuperIO(space_) || ProbeFintekSuperIO(space_) ||
               ProbeWinbondSuperIO(space_) || ProbeITESuperIO(space_, port);
    }

private:
    CLPCRegisterSpace* space_ = nullptr;
    CIOSpace* window_ = nullptr;
    bool ownSpace_ = false, ownWindow_ = false;
};

}  // namespace

int CHardwareMonitorInterface::ScanSuperIO() {
    ZARVOSDK* root = Root();
    CMainboard* board = root->GetMainboard();
    uint32_t boardHash = static_cast<uint32_t>(board ? board->boardHash : -1);
    if (Any(kNoScanBoards, [&](uint32_t h) { return h == boardHash; })) return 0;
    if (CDMIInterface* dmi = root->GetDMIInterface())
        if (auto* system = static_cast<CDMI_System*>(dmi->FindStructure(1))) {
            uint32_t product = static_cast<uint32_t>(ZARVOSDK::BoardNameHash(system->productName));
            if (Any(kNoScanProducts, [&](uint32_t h) { return h == product; })) return 0;
        }
    if (CPCIInterface* pci = root->GetPCIInterface())
        if (Any(kNoScanDevices, [&](const PciId& id) { return pci->FindDevicesByID(id.vendor, id.device, nullptr) > 0; }))
            return 0;

    PortSpace first(0x2E);
    int found = first.ProbeAll(0x2E);
    first.Keep(found != 0);
    PortSpace second(0x4E);
    int foundSecond = 0;
    if (!found) {
        foundSecond = second.ProbeAll(0x4E);
    } else {
        // A second chip is looked for only where one is known to sit: on
        // other boards 0x4E may be a port of the embedded controller.
        for (const SecondChipBoard& row : kSecondChipBoards) {
            if (row.boardHash != boardHash) continue;
            if (row.probe == Second::Winbond) {
                second.Lock();
                foundSecond = ProbeWinbondSuperIO(second.Get());
            } else if (row.probe == Second::Fintek) {
                second.Get()->WriteBasePort(0xAA);
                foundSecond = ProbeFintekSuperIO(second.Get());
            } else {
                foundSecond = ProbeITESuperIO(second.Get(), 0x4E);
            }
            break;
        }
    }
    second.Keep(foundSecond != 0);
    return found || foundSecond ? 1 : 0;
}
