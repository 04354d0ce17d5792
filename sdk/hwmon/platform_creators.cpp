// The interface's creators of the platform monitors that read an embedded
// controller, a firmware interface or a chipset's own sensors: which boards
// have them, and the access objects each gets.
#include <cstring>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

ZARVOSDK* Root() { return ZARVOSDK::GetInstance(); }
CMainboard* Board() { return Root()->GetMainboard(); }
uint32_t BoardHash() { return static_cast<uint32_t>(Board() ? Board()->boardHash : -1); }
int32_t BoardSum() { return Board() ? Board()->boardSum : -1; }

template <size_t N>
bool Listed(const uint32_t (&list)[N], uint32_t v) {
    for (uint32_t x : list)
        if (x == v) return true;
    return false;
}

// ThinkPads whose embedded controller keeps the fan and temperatures at
// the registers the monitor reads.
constexpr uint32_t kThinkpadBoards[] = {
    0x00033190u, 0x0040E315u, 0x0040EB95u, 0x00410695u, 0x004380CFu, 0x0043E787u, 0x00441E51u,
    0x004486C7u, 0x0044B487u, 0x0044D127u, 0x00451516u, 0x00458318u, 0x0045C672u, 0x00462407u,
    0x0046D0CFu, 0x0047A935u, 0x00482E91u, 0x004840CFu, 0x004A0067u,
};
// Dell notebooks whose firmware answers the monitor's calls; three more are
// known by their system product.
constexpr uint32_t kDellBoards[] = {
    0x0049FAA0u, 0x004AC420u, 0x004B8260u, 0x004BCA80u, 0x004D59C0u, 0x004FC620u,
    0x005056A0u, 0x0051B680u, 0x0051E8E0u, 0x00526EA0u, 0x00531B00u, 0x00531D00u,
    0x0053EC80u, 0x0053EE40u, 0x00551240u, 0x00572840u, 0x00587060u, 0x0059E660u,
};
constexpr const char* kDellProducts[] = {"Latitude D630", "XPS M1530", "MXG071"};
constexpr uint32_t kEeePcBoards[] = {0x000003FCu, 0x0000040Cu, 0x00020080u, 0x00020960u, 0x00020D60u};

// The Dell signature: the firmware answers "DELL" and "DIAG" in the first
// and fourth registers, in either order, to one of two call codes.
constexpr uint32_t kDellSignatureCalls[] = {0xFEA3, 0xFFA3};
constexpr uint32_t kDell = 0x44454C4C;  // "DELL"
constexpr uint32_t kDiag = 0x44494147;  // "DIAG"

bool DellSignature() {
    CKMDriver* driver = Root()->GetDriver();
    if (!driver) return false;
    for (uint32_t code : kDellSignatureCalls) {
        DWORD r[4] = {code, 0, 0, 0};
        if (driver->CallSMI(r) && ((r[0] == kDell && r[3] == kDiag) || (r[0] == kDiag && r[3] == kDell))) return true;
    }
    return false;
}

// NVIDIA chipsets whose system-management function carries the mailbox, in
// the order they are looked for; boards whose firmware does not answer it.
constexpr uint16_t kMcpDevices[] = {0x0060, 0x0080, 0x0030, 0x00D0, 0x00E0, 0x0050, 0x0051, 0x0264,
                                    0x0368, 0x03EB, 0x0446, 0x0542, 0x07D8, 0x0752, 0x0AA2};
constexpr uint32_t kNoMcpBoards[] = {0x0CC9B020u, 0x0D218869u, 0x671C8B90u};
constexpr int kMcpWindowRegister = 0x64;
constexpr uint32_t kMcpWindowSize = 0x100;

// The boards with the Asus EC monitor: (hash, sum), sum -1 any.
struct AsusEcRow {
    uint32_t boardHash;
    int32_t boardSum;
};
constexpr AsusEcRow kAsusEcBoardRows[] = {
    // board hash  board sum
    {0x0002F310u, 337},
    {0x0C56EBF1u, -1},
    {0x5A8D1E50u, -1},
};

constexpr uint16_t kSb600Devices[] = {0x438D, 0x439D};
constexpr int kSb600IndexPort = 0xCD0;

// NUC boards by their BIOS version: the platform controller hub that holds
// the sensor block, and the board's subsystem id (the block's layout).
struct NucRow {
    const char* biosTag;
    uint16_t device;  // 0: the board has a block the monitor cannot read
    uint16_t subsystem;
};
constexpr NucRow kNucBoards[] = {
    // BIOS tag        PCH     subsystem
    {"HNKBLi70.86A", 0xA152, 0x2073},
    {"CYCNLi35.86A", 0, 0},
    {"DNKBLi30.86A", 0x9D4E, 0x2070},
    {"JYGLKCPX.86A", 0x31E8, 0x2072},
};
constexpr int kNucBaseRegister = 0x98;
constexpr uint32_t kNucWindowSize = 0x800;

// The PCI functions with that id, in bus order.
template <class F>
void ForEachPCIDevice(int vendor, int device, F f) {
    CPCIInterface* pci = Root()->GetPCIInterface();
    if (!pci) return;
    CTList<CDevice> found;
    pci->FindDevicesByID(vendor, device, &found);
    CTListIterator<CDevice> it(&found);
    for (CDevice* d = it.First(); d; d = it.Next())
        if (auto* p = dynamic_cast<CPCIDevice*>(d))
            if (!f(p)) break;
}

}  // namespace

int CHardwareMonitorInterface::CreateLaptopMonitors() {
    int created = 0;
    const uint32_t hash = BoardHash();
    CDMIInterface* dmi = Root()->GetDMIInterface();
    auto* baseBoard = dmi ? static_cast<CDMI_Baseboard*>(dmi->FindStructure(2)) : nullptr;
    auto* system = dmi ? static_cast<CDMI_System*>(dmi->FindStructure(1)) : nullptr;

    if (Listed(kThinkpadBoards, hash)) {
        auto* m = new Thinkpad_T43_HardwareMonitor();
        m->SetOwner(Board());
        if (m->Init()) {
            monitors->Add(m);
            ++created;
        } else {
            delete m;
        }
    }
    if (baseBoard && std::strstr(baseBoard->manufacturer, "Dell ")) {
        bool known = Listed(kDellBoards, hash);
        for (const char* product : kDellProducts) known |= system && std::strcmp(system->productName, product) == 0;
        if (known && DellSignature()) {
            auto* m = new Dell_SMI_HardwareMonitor();
            m->SetOwner(Board());
            monitors->Add(m);
            ++created;
        }
    }
    if (baseBoard && std::strstr(baseBoard->manufacturer, "ASUSTeK Computer INC.") && Listed(kEeePcBoards, hash)) {
        auto* m = new Asus_eeePC_HardwareMonitor();
        m->SetOwner(Board());
        monitors->Add(m);
        ++created;
    }
    return created ? 1 : 0;
}

int CHardwareMonitorInterface::CreateNVIDIAMCPMonitor() {
    if (Listed(kNoMcpBoards, BoardHash())) return 0;
    int created = 0;
    bool tried = false;
    for (uint16_t id : kMcpDevices) {
        ForEachPCIDevice(0x10DE, id, [&](CPCIDevice* device) {
            uint32_t v = 0xFFFFFFFF;
            device->ReadConfigDword(kMcpWindowRegister, &v);
            const uint32_t base = v & 0xFFFF;
            if (base == 0 || base == 1 || base == 0xFFFF) return true;
            tried = true;
            auto* window = new CPortIOSpace(v & 0xFFFC, kMcpWindowSize);
            Root()->GetIOSpaces()->Add(window);
            auto* m = new NVIDIA_MCP_HardwareMonitor(device, window);
            if (m->Detect()) {
                monitors->Add(m);
                created = 1;
            } else {
                delete m;
            }
            return false;
        });
        if (tried) break;
    }
    return created;
}

int CHardwareMonitorInterface::CreateAsusECMonitor() {
    const uint32_t hash = BoardHash();
    for (const AsusEcRow& row : kAsusEcBoardRows) {
        if (row.boardHash != hash || (row.boardSum != -1 && row.boardSum != BoardSum())) continue;
        auto* m = new Asus_EC_HardwareMonitor();
        m->boardKey = static_cast<int32_t>(hash);
        m->SetOwner(Board());
        if (m->Init())
            monitors->Add(m);
        else
            delete m;
        break;
    }
    return 0;
}

int CHardwareMonitorInterface::CreateAMDSB600Monitor() {
    bool present = false;
    for (uint16_t id : kSb600Devices)
        ForEachPCIDevice(0x1002, id, [&](CPCIDevice*) { return !(present = true); });
    if (!present) return 0;
    ZARVOSDK* root = Root();
    CRegisterSpace* space = root->FindRegisterSpace(0, kSb600IndexPort, REGSPACE_LPC);
    if (!space) {
        auto* window = new CPortIOSpace(kSb600IndexPort, 256);
        root->GetIOSpaces()->Add(window);
        space = new CLPCRegisterSpace(window, 0, 1);
        root->GetRegisterSpaces()->Add(space);
    }
    const int32_t hash = static_cast<int32_t>(BoardHash());
    if (!IsAMDSB600Board(hash)) return 0;
    auto* m = new AMD_SB600_HardwareMonitor(hash, space);
    m->SetOwner(Board());
    if (!m->Init()) {
        delete m;
        return 0;
    }
    monitors->Add(m);
    return 1;
}

int CHardwareMonitorInterface::CreateIntelNUCMonitor() {
    CDMIInterface* dmi = Root()->GetDMIInterface();
    auto* bios = dmi ? static_cast<CDMI_Bios*>(dmi->FindStructure(0)) : nullptr;
    if (!bios) return 0;
    const NucRow* row = nullptr;
    for (const NucRow& r : kNucBoards)
        if (!row && std::strstr(bios->version, r.biosTag)) row = &r;
    if (!row || !row->device) return 0;
    int created = 0;
    ForEachPCIDevice(0x8086, row->device, [&](CPCIDevice* pch) {
        if (pch->GetSubsystemVendorID() != 0x8086 || pch->GetSubsystemID() != row->subsystem) return true;
        uint32_t v = 0;
        if (!pch->ReadConfigDword(kNucBaseRegister, &v)) return false;
        const uint32_t base = v & 0xFFFFFF00u;
        if (base == 0 || base == 0xFFFFFF00u) return false;
        ZARVOSDK* root = Root();
        CIOSpace* window = root->FindIOSpace(0, static_cast<int>(base), IOSPACE_MEMORY);
        if (!window) {
            window = new CMemoryIOSpace(0, base, kNucWindowSize);
            root->GetIOSpaces()->Add(window);
        }
        auto* m = new Intel_NUC_HardwareMonitor(window, row->subsystem);
        m->SetOwner(Board());
        monitors->Add(m);
        created = 1;
        return false;
    });
    return created;
}
