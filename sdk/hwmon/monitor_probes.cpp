// The monitor-chip identification probes and the places they run: the
// monitor device behind each super-I/O chip, the classic ISA monitor ports
// at 0x290 and a fixed list of SMBus slave addresses. A probe reads the
// identification registers of one vendor's layout; the values it tests are
// never 0xFF, so a missing chip (every read failing or all ones) is never
// taken for one. A probe that recognises nothing leaves the chip as it
// found it: the bank-select registers it writes are put back.
#include <cstring>

#include "sdk/bus/smbus_engines.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/bus/smbus_regspace.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/monitor_factory.h"
#include "sdk/hwmon/smsc.h"
#include "sdk/hwmon/superio.h"

namespace {

ZARVOSDK* Root() { return ZARVOSDK::GetInstance(); }
CMainboard* Owner() { return Root()->GetMainboard(); }
uint32_t BoardHash() {
    CMainboard* board = Owner();
    return static_cast<uint32_t>(board ? board->boardHash : -1);
}

// One register file reached through a space and a request: each read or
// write is one transaction under the space's access mutex.
class Chip {
public:
    Chip(CRegisterSpace* space, CIORequest* request) : space_(space), request_(request) {}
    // 0xFF when the read fails.
    bool Read(int reg, uint8_t* out) {
        int v = 0xFF;
        const bool ok = Run(REQUEST_READ_BYTE, reg, 0xFF, &v);
        *out = ok ? static_cast<uint8_t>(v) : 0xFF;
        return ok;
    }
    uint8_t Get(int reg) {
        uint8_t v;
        Read(reg, &v);
        return v;
    }
    int GetWord(int reg) {
        int v = 0xFFFF;
        return Run(REQUEST_READ_WORD, reg, 0xFFFF, &v) ? (v & 0xFFFF) : 0xFFFF;
    }
    void Write(int reg, int value) { Run(REQUEST_WRITE_BYTE, reg, value, nullptr); }

private:
    bool Run(int code, int reg, int value, int* out) {
        if (!space_ || !request_) return false;
        request_->code = code;
        request_->index = reg & 0xFF;
        request_->value = value;
        if (!space_->Execute(request_)) return false;
        if (out) *out = request_->value;
        return true;
    }
    CRegisterSpace* space_;
    CIORequest* request_;
};

bool OneOf(int v, std::initializer_list<int> values) {
    for (int x : values)
        if (v == x) return true;
    return false;
}

// A request made for one place: deleted at the end of the place unless a
// monitor took it.
class PlaceRequest {
public:
    PlaceRequest(CHardwareMonitorInterface* owner, CIORequest* request) : owner_(owner), request_(request) {}
    ~PlaceRequest() {
        CTListIterator<CHardwareMonitor> it(owner_->monitors);
        for (CHardwareMonitor* m = it.First(); m; m = it.Next())
            if (m->request == request_) return;
        delete request_;
    }
    PlaceRequest(const PlaceRequest&) = delete;
    PlaceRequest& operator=(const PlaceRequest&) = delete;
    CIORequest* get() const { return request_; }

private:
    CHardwareMonitorInterface* owner_;
    CIORequest* request_;
};

CDMI_System* DmiSystem() {
    CDMIInterface* dmi = Root()->GetDMIInterface();
    return dmi ? static_cast<CDMI_System*>(dmi->FindStructure(1)) : nullptr;
}
uint32_t SystemProductHash() {
    CDMI_System* system = DmiSystem();
    return static_cast<uint32_t>(system ? ZARVOSDK::BoardNameHash(system->productName) : -1);
}

bool Listed(uint32_t v, const uint32_t* list) {
    for (; *list; ++list)
        if (*list == v) return true;
    return false;
}

// ------------------------------------------------------------------ the SMBus rows
enum class Probe : uint8_t { End, Winbond, SMSC, AnalogDevices, VIA, Maxim, NS, Andigilog, NuvotonSMBus, ITE, CHIL };
enum class Action : uint8_t { Probes, MSINuvoton7802 };

constexpr int kMaxProbes = 7, kMaxBoards = 10;
struct SMBusStep {
    uint8_t address;  // 7-bit
    uint8_t command;  // of the address probe
    Action action;
    Probe probes[kMaxProbes + 1];  // in order, until End
    uint32_t onlyOn[kMaxBoards];   // boards the step is limited to; 0 ends, empty: every board
    uint32_t stopFor[kMaxBoards];  // boards the scan ends after this step on; 0 ends
};

using P = Probe;
constexpr SMBusStep kSMBusSteps[] = {
    // addr  cmd   action          probes, in order                                                                 only on boards    stop after for boards
    {0x2C, 0x00, Action::Probes, {P::Winbond, P::SMSC, P::AnalogDevices, P::VIA, P::Maxim, P::NS}, {},
     {0xEA734C70u, 0x000004D0u, 0x00024480u, 0x00024680u, 0x00B3F086u, 0x02A53A3Cu}},
    {0x2E, 0x00, Action::Probes, {P::SMSC, P::Winbond, P::AnalogDevices, P::Andigilog, P::NuvotonSMBus, P::Maxim, P::NS},
     {}, {0x00020960u, 0x00657FD3u}},
    {0x2F, 0x00, Action::Probes, {P::Winbond, P::NuvotonSMBus, P::Maxim}, {}, {0x000306C0u}},
    {0x2D, 0x20, Action::Probes, {P::Winbond, P::ITE, P::SMSC, P::AnalogDevices, P::Maxim, P::NuvotonSMBus}, {}, {}},
    {0x18, 0x00, Action::Probes, {P::Maxim}, {}, {}},
    {0x1A, 0x00, Action::Probes, {P::AnalogDevices}, {}, {}},
    {0x20, 0x20, Action::Probes, {P::AnalogDevices}, {}, {}},
    {0x29, 0x00, Action::MSINuvoton7802, {}, {0x8BF0F090u, 0x429435FCu}, {}},
    {0x2A, 0x00, Action::Probes, {P::NuvotonSMBus},
     {0x10BF5E88u, 0x33345EC8u, 0x429435FCu, 0x9275F120u, 0x92763520u, 0xCD224849u, 0xD2763920u, 0xD851F2E0u,
      0xE5BE72FCu},
     {}},
    {0x2B, 0x00, Action::Probes, {P::AnalogDevices}, {}, {}},
    {0x28, 0x00, Action::Probes, {P::NuvotonSMBus}, {}, {0x005B9E29u}},
    {0x76, 0x8C, Action::Probes, {P::CHIL}, {}, {}},
    {0x70, 0x8C, Action::Probes, {P::CHIL}, {}, {0x004CEB53u, 0x004FC898u, 0x00504898u, 0x0060A938u, 0x00A09194u}},
    {0x4C, 0x00, Action::Probes, {P::AnalogDevices, P::Maxim, P::NS, P::NuvotonSMBus}, {}, {}},
    {0x4D, 0x00, Action::Probes, {P::Maxim}, {}, {}},
};

// The boards whose monitor chips sit behind the NCT6797's SMBus master, and
// the slaves there: 0x54 on both, 0x50 on one of them only.
constexpr uint32_t kNCT6797MasterBoards[] = {0x8D226229u, 0xDDF0F110u, 0};
struct NCT6797Slave {
    uint8_t address;
    uint32_t onlyOn;  // 0: every listed board
};
constexpr NCT6797Slave kNCT6797Slaves[] = {
    // address  only on board
    {0x50, 0xDDF0F110u},
    {0x54, 0},
};
constexpr uint8_t kNCT6797MasterDevice = 0x0B;
constexpr uint32_t kNCT6797MasterId = 0x5CA300D4u;

// Boards whose SMBus must not be scanned at all.
constexpr uint32_t kNoSMBusScanBoards[] = {
    0x000022B0u, 0x00002D88u, 0x00003EC8u, 0x0002D1B0u, 0x004B76A0u, 0x005ECE80u, 0x005F0EB2u,
    0x009EF27Cu, 0x00BDA86Eu, 0x02D32B50u, 0x02D32B54u, 0x11D73B00u, 0x2D219469u, 0x4C66A120u,
    0x8CCBAE40u, 0x97995980u, 0x9A995D00u, 0xAD13E080u, 0xFB73D580u, 0,
};
// Systems (by the hash of the SMBIOS product name) whose SMBus must not be scanned.
constexpr uint32_t kNoSMBusScanProducts[] = {0xDA24FA10u, 0xDA2F1580u, 0xDA2F1600u, 0};
// Boards whose firmware tag at 0xFEC70 is not looked at.
constexpr uint32_t kNoFirmwareTagBoards[] = {0x90C2F294u, 0xB4B7D952u, 0};
// Systems whose ISA monitor ports must not be probed.
constexpr uint32_t kNoISAProbeProducts[] = {0xB44A5478u, 0x7DA251C0u, 0};

// A firmware that carries its own monitor driver for the SMBus announces it
// with a counted text at physical 0xFEC70: a length byte, two digits, and a
// "D4" somewhere in the text. The scan must then leave the bus alone.
constexpr DWORD kFirmwareTagAddress = 0xFEC70;
bool FirmwareOwnsSMBus() {
    CKMDriver* driver = Root()->GetDriver();
    if (!driver) return false;
    uint8_t head[4] = {};
    if (!driver->ReadPhysicalMemory(0, kFirmwareTagAddress, sizeof head, head)) return false;
    const int length = head[0];
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (length <= 10 || length >= 50 || !digit(head[1]) || !digit(head[2])) return false;
    char text[64] = {};
    if (!driver->ReadPhysicalMemory(0, kFirmwareTagAddress, static_cast<DWORD>(length), text)) return false;
    text[length] = 0;
    return std::strstr(text, "D4") != nullptr;
}

}  // namespace

// ------------------------------------------------------------------ the probes

int CHardwareMonitorInterface::ProbeWinbondMonitor(CRegisterSpace* space, CIORequest* request, CConfigMode* configMode,
                                                   int chipId) {
    Chip c(space, request);
    // Register 0x4E selects the bank and which byte of the vendor id 0x4F
    // shows. On a chip of another layout it is anything at all, so it is
    // put back when the probe recognises nothing by the registers.
    uint8_t bankSelect;
    const bool haveBankSelect = c.Read(0x4E, &bankSelect);

    c.Write(0x4E, 0x80);
    c.Get(0x4E);
    uint8_t high;
    if (c.Read(0x4F, &high) && OneOf(high, {0x5C, 0xA3, 0x12, 0xC3, 0x06, 0x94})) {
        c.Write(0x4E, 0x00);
        const int vendor = high << 8 | c.Get(0x4F);
        const bool known = OneOf(vendor, {0x5CA3, 0x12C3, 0x0694});
        int chipCode = 0;
        if (known) chipCode = chipId + (c.Get(0x58) << 16);
        c.Get(0x4E);
        if (known) {
            CreateMonitor(Owner(), vendor, chipCode, space, request, nullptr);
            return 1;
        }
    }

    const uint8_t fe = c.Get(0xFE);
    if (fe == 0x5C || fe == 0xA3) {
        const uint8_t remembered = c.Get(0x4E);
        c.Write(0x4E, 0x80);
        const int vendorHigh = c.Get(0xFE);
        c.Write(0x4E, 0x00);
        const int vendorLow = c.Get(0xFE);
        c.Write(0x4E, remembered);
        if ((vendorHigh << 8 | vendorLow) == 0x5CA3) {
            CreateMonitor(Owner(), 0x5CA3, chipId + (c.Get(0xFF) << 16), space, request, nullptr);
            return 1;
        }
    }
    if (haveBankSelect) c.Write(0x4E, bankSelect);

    // Nuvoton's embedded-controller parts have no Winbond registers; their
    // super-I/O id alone names them.
    if (chipId == 0xB2 || chipId == 0xC7) {
        CreateMonitor(Owner(), 0x50, 0xC7, space, request, configMode);
        return 1;
    }
    if (chipId == 0xD5) {
        CreateMonitor(Owner(), 0x50, 0xD5, space, request, configMode);
        return 1;
    }
    return 0;
}

int CHardwareMonitorInterface::ProbeNuvotonPMIO(CRegisterSpace* pmioSpace, CIORequest* request, int chipId) {
    if (!OneOf(chipId, {0xC8, 0xD1, 0xD3, 0xD4})) return 0;
    CreateMonitor(Owner(), 0x50, 0x1C8, pmioSpace, request, nullptr);
    return 1;
}

int CHardwareMonitorInterface::ProbeVIAMonitor(CRegisterSpace* space, CIORequest* request) {
    if (Chip(space, request).Get(0x3E) != 0x4D) return 0;
    CreateMonitor(Owner(), 0x1106, 0x1211, space, request, nullptr);
    return 1;
}

int CHardwareMonitorInterface::ProbeNuvotonSMBusMonitor(CRegisterSpace* space, CIORequest* request) {
    Chip c(space, request);
    uint8_t fd;
    const bool readFD = c.Read(0xFD, &fd);
    if (readFD && fd == 0x50) {
        CreateMonitor(Owner(), 0x50, c.Get(0xFE), space, request, nullptr);
        return 1;
    }
    if (readFD && (fd == 0x5C || fd == 0xA3)) {
        // Register 0 selects which byte of the vendor id 0xFD shows.
        const uint8_t remembered = c.Get(0x00);
        c.Write(0x00, 0x80);
        const int vendorHigh = c.Get(0xFD);
        c.Write(0x00, 0x00);
        const int vendorLow = c.Get(0xFD);
        if ((vendorHigh << 8 | vendorLow) == 0x5CA3) {
            const int chip = c.Get(0xFE);
            c.Write(0x00, remembered);
            CreateMonitor(Owner(), 0x5CA3, chip << 16, space, request, nullptr);
            return 1;
        }
        c.Write(0x00, remembered);
    }
    if (c.Get(0x7A) == 0x50) {
        CreateMonitor(Owner(), 0x50, c.Get(0x7B), space, request, nullptr);
        return 1;
    }
    return 0;
}

int CHardwareMonitorInterface::ProbeITEMonitor(CRegisterSpace* space, CIORequest* request, CConfigMode* configMode,
                                               int chipId) {
    Chip c(space, request);
    // These chips show their identification only in bank 0.
    if (OneOf(chipId, {0x8655, 0x8665, 0x8686, 0x8688, 0x8689})) c.Write(0x06, 0x00);
    if (c.Get(0x58) != 0x90) return 0;
    CreateMonitor(Owner(), 0x90, chipId + (c.Get(0x5B) << 16), space, request, configMode);
    return 1;
}

int CHardwareMonitorInterface::ProbeFintekMonitor(CLPCIO* record, CRegisterSpace* space, CIORequest* request) {
    if (!record || record->vendorCode != CHIP_VENDOR_FINTEK) return 0;
    CreateMonitor(Owner(), CHIP_VENDOR_FINTEK, record->chipId, space, request, nullptr);
    return 1;
}

int CHardwareMonitorInterface::ProbeAnalogDevicesMonitor(CRegisterSpace* space, CIORequest* request) {
    Chip c(space, request);
    const uint8_t company = c.Get(0x3E);
    if (company == 0x41) {
        const int v = c.Get(0x3F);
        // 0x6C-0x6F are the ADT7490's steppings.
        const int chipCode = ((v & 0xF0) == 0x10 || (v & 0xF0) == 0x20 || (v & 0xFC) == 0x6C) ? v : c.Get(0x3D);
        CreateMonitor(Owner(), 0x41, chipCode, space, request, nullptr);
        return 1;
    }
    if (company == 0xA1) {
        CreateMonitor(Owner(), 0xA1, c.Get(0x3F), space, request, nullptr);
        return 1;
    }
    const int fe = c.Get(0xFE);
    if (fe == 0x41 || fe == 0xA1) {
        CreateMonitor(Owner(), fe, c.Get(0xFF), space, request, nullptr);
        return 1;
    }
    if (c.Get(0x99) == 0x41) {
        CreateMonitor(Owner(), 0x41, c.GetWord(0x9A), space, request, nullptr);
        return 1;
    }
    if (c.Get(0x16) == 0x41) {
        CreateMonitor(Owner(), 0x41, c.Get(0x17), space, request, nullptr);
        return 1;
    }
    return 0;
}

int CHardwareMonitorInterface::ProbeMaximMonitor(CRegisterSpace* space, CIORequest* request) {
    Chip c(space, request);
    uint8_t fe;
    if (c.Read(0xFE, &fe) && fe == 0x4D) {
        CreateMonitor(Owner(), 0x4D, c.Get(0xFF), space, request, nullptr);
        return 1;
    }
    // The MAX1617 has no identification registers; its power-on limits
    // (127 and -55 degrees) tell it.
    const uint8_t high = c.Get(0x05);
    const uint8_t low = c.Get(0x06);
    if (high != 0x7F || low != 0xC9) return 0;
    CreateMonitor(Owner(), 0x4D, 0x16, space, request, nullptr);
    return 1;
}

int CHardwareMonitorInterface::ProbeAndigilogMonitor(CRegisterSpace* space, CIORequest* request) {
    Chip c(space, request);
    if (c.Get(0x3E) != 0x61) return 0;
    CreateMonitor(Owner(), 0x61, c.Get(0x3F), space, request, nullptr);
    return 1;
}

int CHardwareMonitorInterface::ProbeVRMonitor(CRegisterSpace* space, CIORequest* request) {
    const int id = Chip(space, request).GetWord(0x9A);
    if (id != 0x0D01 && id != 0x0701) return 0;
    CreateMonitor(Owner(), 0xC001, id, space, request, nullptr);
    return 1;
}

int CHardwareMonitorInterface::ProbeSMSCMonitor(CLPCIO* record, CRegisterSpace* space, CIORequest* request) {
    if (record) {
        const int id = record->chipId;
        int code = -1;
        if (id == 0x59) code = 3;
        if (OneOf(id, {0x6F, 0x81, 0x85, 0x8C})) code = 2;
        if (id == 0x89 || id == 0x90) code = 0x8A;
        if (code != -1) {
            CreateMonitor(Owner(), CHIP_VENDOR_SMSC, code, space, request, nullptr);
            return 1;
        }
        if (id != 0xC6 && id != 0xC7) return 0;
        // These classes work on the record's monitor space without the request.
        const MonitorClass cls =
            id == 0xC6 ? MonitorClass::SMSC_SCH5627_HardwareMonitor : MonitorClass::SMSC_SCH5636_HardwareMonitor;
        CHardwareMonitor* m = NewMonitorOfClass(cls, {CHIP_VENDOR_SMSC, id, record->monitorSpace, nullptr, nullptr});
        m->space = record->monitorSpace;
        m->boardKey = static_cast<int32_t>(BoardHash());
        m->SetOwner(Owner());
        monitors->Add(m);
        return 1;
    }
    Chip c(space, request);
    const uint8_t company = c.Get(0x3E);
    if (company == 0x55 || company == 0x5C) {
        int code = c.Get(0x3D) == 0x8C ? 0x8C : c.Get(0x3F);
        // The SCH5027 gives the version of an EMC6D103 (0x69 to 0x6F); its
        // read-only test register 0xBA, always 0x0F, tells it apart.
        if (company == 0x5C && code >= 0x69 && code <= 0x6F && c.Get(0xBA) == 0x0F) code = kSMSCSCH5027Code;
        CreateMonitor(Owner(), CHIP_VENDOR_SMSC, code, space, request, nullptr);
        return 1;
    }
    // An SMSC part of this layout whose device id is not 1 is recognised
    // (the address is taken) but has no monitor class.
    uint8_t fe;
    if (!c.Read(0xFE, &fe) || fe != 0x5D) return 0;
    if (c.Get(0xFF) == 0x01) CreateMonitor(Owner(), CHIP_VENDOR_SMSC, 1, space, request, nullptr);
    return 1;
}

int CHardwareMonitorInterface::ProbeNSMonitor(CLPCIO* record, CRegisterSpace* space, CIORequest* request) {
    if (record) {
        if (record->chipId != 0xE9) return 0;
        // The PC87366 monitor works on the record's three banked blocks.
        CHardwareMonitor* m = NewMonitorOfClass(MonitorClass::NS_PC87366_HardwareMonitor,
                                                {CHIP_VENDOR_NS, record->chipId, record->monitorSpace, nullptr, nullptr});
        m->space = record->monitorSpace;
        m->boardKey = static_cast<int32_t>(BoardHash());
        m->SetOwner(Owner());
        monitors->Add(m);
        return 1;
    }
    Chip c(space, request);
    if (c.Get(0xFE) == 0x01 && c.Get(0xFF) == 0x41) {
        CreateMonitor(Owner(), CHIP_VENDOR_NS, 0x41, space, request, nullptr);
        return 1;
    }
    if (c.Get(0x3E) != 0x02) return 0;
    CreateMonitor(Owner(), CHIP_VENDOR_NS, 0x87, space, request, nullptr);
    return 1;
}

// ------------------------------------------------------------------ the places

int CHardwareMonitorInterface::ProbeSuperIOMonitors(CDevice* device) {
    auto* record = dynamic_cast<CLPCIO*>(device);
    if (!record) return 0;
    int found = 0;
    if (CRegisterSpace* space = record->monitorSpace) {
        PlaceRequest request(this, new CLPCRequest());
        switch (record->vendorCode) {
            case CHIP_VENDOR_SMSC: found |= ProbeSMSCMonitor(record, space, request.get()); break;
            case CHIP_VENDOR_ITE:
                found |= ProbeITEMonitor(space, request.get(), record->configMode, record->chipId);
                break;
            case CHIP_VENDOR_VIA: found |= ProbeVIAMonitor(space, request.get()); break;
            case CHIP_VENDOR_FINTEK: found |= ProbeFintekMonitor(record, space, request.get()); break;
            case CHIP_VENDOR_WINBOND:
                found |= ProbeWinbondMonitor(space, request.get(), record->configMode, record->chipId);
                break;
            case CHIP_VENDOR_NS: found |= ProbeNSMonitor(record, nullptr, nullptr); break;
            default: break;
        }
    }
    if (record->pmioSpace && record->pmioSpace->GetType() == REGSPACE_PMIO && record->vendorCode == CHIP_VENDOR_WINBOND) {
        PlaceRequest request(this, new CPMIORequest());
        found |= ProbeNuvotonPMIO(record->pmioSpace, request.get(), record->chipId);
    }
    return found;
}

int CHardwareMonitorInterface::ProbeISAMonitor() {
    if (Listed(SystemProductHash(), kNoISAProbeProducts)) return 0;
    constexpr int kIsaMonitorBase = 0x290;
    auto probes = [this](CRegisterSpace* space, CIORequest* request) {
        return ProbeWinbondMonitor(space, request, nullptr, 0) || ProbeITEMonitor(space, request, nullptr, 0) ||
               ProbeSMSCMonitor(nullptr, space, request);
    };
    ZARVOSDK* root = Root();
    if (CRegisterSpace* space = root->FindRegisterSpace(0, kIsaMonitorBase, REGSPACE_LPC)) {
        // A super-I/O chip's monitor already decoded there has its monitor.
        if (FindMonitorsOnSpace(space, nullptr, MONITOR_MAINBOARD)) return 0;
        PlaceRequest request(this, new CLPCRequest());
        return probes(space, request.get()) ? 1 : 0;
    }
    auto* window = new CPortIOSpace(kIsaMonitorBase, 0xFFFFFFFFu);
    auto* space = new CLPCRegisterSpace(window, 5, 6);
    bool found;
    {
        PlaceRequest request(this, new CLPCRequest());
        found = probes(space, request.get());
    }
    if (!found) {
        delete space;
        delete window;
        return 0;
    }
    root->GetIOSpaces()->Add(window);
    root->GetRegisterSpaces()->Add(space);
    return 1;
}

int CHardwareMonitorInterface::ScanSMBusMonitors() {
    if (flags & MONITOR_FLAG_NO_SMBUS_SCAN) return 0;
    const uint32_t board = BoardHash();
    if (Listed(board, kNoSMBusScanBoards)) return 0;
    CDMI_System* system = DmiSystem();
    if (system && std::strstr(system->manufacturer, "IBM")) return 0;
    if (!Listed(board, kNoFirmwareTagBoards) && FirmwareOwnsSMBus()) return 0;
    CDMIInterface* dmi = Root()->GetDMIInterface();
    auto* baseboard = dmi ? static_cast<CDMI_Baseboard*>(dmi->FindStructure(2)) : nullptr;
    if (baseboard && std::strstr(baseboard->manufacturer, "DFI ")) return 0;
    if (Listed(SystemProductHash(), kNoSMBusScanProducts)) return 0;
    CSMBusInterface* smbus = Root()->GetSMBusInterface();
    if (!smbus) return 0;

    int found = 0;
    CTList<CDevice> devices;
    for (const SMBusStep& step : kSMBusSteps) {
        if (step.onlyOn[0] && !Listed(board, step.onlyOn)) continue;
        smbus->ProbeAddress(step.address, &devices, step.command, 0, 1);
        CTListIterator<CDevice> it(&devices);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            auto* node = static_cast<CSMBusDevice*>(d);
            CRegisterSpace* space = node->registerSpace;
            if (!space) continue;
            if (step.action == Action::MSINuvoton7802) {
                if (space->GetType() != REGSPACE_SMBUS) continue;
                CreateMonitor(Owner(), 0x50, 0x1C3, space, nullptr, nullptr);
                ++found;
                continue;
            }
            PlaceRequest request(
                this, new CSMBusRequest(node->multiplexer ? node->channel : 0xFF, node->slaveAddress));
            CIORequest* r = request.get();
            for (const Probe* p = step.probes; *p != Probe::End; ++p) {
                int hit = 0;
                switch (*p) {
                    case Probe::Winbond: hit = ProbeWinbondMonitor(space, r, nullptr, 0); break;
                    case Probe::SMSC: hit = ProbeSMSCMonitor(nullptr, space, r); break;
                    case Probe::AnalogDevices: hit = ProbeAnalogDevicesMonitor(space, r); break;
                    case Probe::VIA: hit = ProbeVIAMonitor(space, r); break;
                    case Probe::Maxim: hit = ProbeMaximMonitor(space, r); break;
                    case Probe::NS: hit = ProbeNSMonitor(nullptr, space, r); break;
                    case Probe::Andigilog: hit = ProbeAndigilogMonitor(space, r); break;
                    case Probe::NuvotonSMBus: hit = ProbeNuvotonSMBusMonitor(space, r); break;
                    case Probe::ITE: hit = ProbeITEMonitor(space, r, nullptr, 0); break;
                    case Probe::CHIL: hit = ProbeVRMonitor(space, r); break;
                    case Probe::End: break;
                }
                if (hit) {
                    ++found;
                    break;
                }
            }
        }
        devices.RemoveAll();
        if (Listed(board, step.stopFor)) return found;
    }
    if (Listed(board, kNCT6797MasterBoards)) found += ScanNCT6797Master(board);
    return found;
}

// The monitor chips on the NCT6797's own SMBus, reached through its master
// (logical device 0x0B, base in CR62/CR63) on the boards that wire them.
int CHardwareMonitorInterface::ScanNCT6797Master(uint32_t board) {
    ZARVOSDK* root = Root();
    int found = 0;
    CTListIterator<CDevice> it(root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* record = dynamic_cast<CLPCIO*>(d);
        if (!record || record->vendorCode != CHIP_VENDOR_WINBOND || record->chipId != 0xD4 || !record->configMode) continue;
        CConfigMode* mode = record->configMode;
        if (!mode->Enter()) continue;
        uint8_t device = 0xFF, high = 0, low = 0;
        const bool haveDevice = mode->ReadConfig(0x07, &device) != 0;
        mode->WriteConfig(0x07, kNCT6797MasterDevice);
        const bool haveBase = mode->ReadConfig(0x62, &high) && mode->ReadConfig(0x63, &low);
        const uint32_t base = haveBase ? static_cast<uint32_t>(high << 8 | low) : 0;
        if (base) {
            CIOSpace* window = root->FindIOSpace(0, static_cast<int>(base), IOSPACE_PORT);
            if (!window) {
                window = new CPortIOSpace(base, 0xFFFFFFFFu);
                root->GetIOSpaces()->Add(window);
            }
            auto* space = new Nuvoton_6797_SMBusRegisterSpace(window);
            space->SetControllerId(kNCT6797MasterId);
            root->GetRegisterSpaces()->Add(space);
            for (const NCT6797Slave& slave : kNCT6797Slaves) {
                if (slave.onlyOn && slave.onlyOn != board) continue;
                CreateMonitor(Owner(), 0x50, 0x2C8, space, new CSMBusRequest(0xFF, slave.address), nullptr);
                ++found;
            }
        }
        if (haveDevice) mode->WriteConfig(0x07, device);
        mode->Exit();
    }
    return found;
}
