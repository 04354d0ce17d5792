#include "sdk/bus/pci_interface.h"

#include "platform/win32/windows.h"
#include "sdk/core/iospace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/root.h"

namespace {

// ---------------------------------------------------------------- enhanced configuration base rules
// How a host bridge tells where its enhanced configuration window lies. Each
// rule reads one register (of the bridge itself unless the rule says
// otherwise) and turns its value into the window's base, or into nothing.
enum class EcamRule {
    Window,        // enable bit 0, size bits 2:1 -> 256, 128 or 64 MB aligned base
    Device5,       // the register of 0:5.0; value & 0xFC000000 unless 0 or all ones
    Word16,        // (value & 0xFFFF) << 16
    Field64Bit0,   // function 0 only: bit 0 set -> (value >> 12) << 28
    Field64,       // function 0 only: (value >> 12) << 28
    Sideband,      // message-bus read through 0:0.0 0xD0/0xD4; bit 0 -> value & 0xF0000000
    Mask28,        // value & 0xF0000000
    Mask21,        // value & 0xFFE00000
    Nibble28,      // (value & 0x0F) << 28
    Bits10Shift28, // (value & 0x3FF) << 28
    Byte28,        // (value & 0xFF) << 28
    Bits15Shift25, // (value & 0x7FFF) << 25
    Coded,         // low two bits choose the field and its shift
    Byte25,        // (value & 0xFF) << 25, whenever the read succeeds
    Zhaoxin,       // ((value >> 4) & 0x3FFF) << 26
};

struct EcamBaseRow {
    uint16_t vendor;
    uint16_t device;
    uint8_t reg;
    EcamRule rule;
};

constexpr EcamBaseRow kEcamBaseRules[] = {
    // vendor  device  reg   rule
    {0x8086, 0x0100, 0x60, EcamRule::Window},
    {0x8086, 0x0AF0, 0x60, EcamRule::Window},
    {0x8086, 0x0C00, 0x60, EcamRule::Window},
    {0x8086, 0x0D04, 0x60, EcamRule::Window},
    {0x8086, 0x1604, 0x60, EcamRule::Window},
    {0x8086, 0x1610, 0x60, EcamRule::Window},
    {0x8086, 0x1900, 0x60, EcamRule::Window},
    {0x8086, 0x1904, 0x60, EcamRule::Window},
    {0x8086, 0x190C, 0x60, EcamRule::Window},
    {0x8086, 0x190F, 0x60, EcamRule::Window},
    {0x8086, 0x1910, 0x60, EcamRule::Window},
    {0x8086, 0x1918, 0x60, EcamRule::Window},
    {0x8086, 0x191F, 0x60, EcamRule::Window},
    {0x8086, 0x2980, 0x60, EcamRule::Window},
    {0x8086, 0x2990, 0x60, EcamRule::Window},
    {0x8086, 0x29A0, 0x60, EcamRule::Window},
    {0x8086, 0x29B0, 0x60, EcamRule::Window},
    {0x8086, 0x29C0, 0x60, EcamRule::Window},
    {0x8086, 0x29D0, 0x60, EcamRule::Window},
    {0x8086, 0x29E0, 0x60, EcamRule::Window},
    {0x8086, 0x2A00, 0x60, EcamRule::Window},
    {0x8086, 0x2A40, 0x60, EcamRule::Window},
    {0x8086, 0x2E20, 0x60, EcamRule::Window},
    {0x8086, 0x31F0, 0x60, EcamRule::Window},
    {0x8086, 0x3E0F, 0x60, EcamRule::Window},
    {0x8086, 0x3E10, 0x60, EcamRule::Window},
    {0x8086, 0x3E1F, 0x60, EcamRule::Window},
    {0x8086, 0x3E30, 0x60, EcamRule::Window},
    {0x8086, 0x3EC2, 0x60, EcamRule::Window},
    {0x8086, 0x3EC4, 0x60, EcamRule::Window},
    {0x8086, 0x3ED0, 0x60, EcamRule::Window},
    {0x8086, 0x5900, 0x60, EcamRule::Window},
    {0x8086, 0x5904, 0x60, EcamRule::Window},
    {0x8086, 0x590C, 0x60, EcamRule::Window},
    {0x8086, 0x590F, 0x60, EcamRule::Window},
    {0x8086, 0x5910, 0x60, EcamRule::Window},
    {0x8086, 0x5914, 0x60, EcamRule::Window},
    {0x8086, 0x5918, 0x60, EcamRule::Window},
    {0x8086, 0x591F, 0x60, EcamRule::Window},
    {0x8086, 0x5AF0, 0x60, EcamRule::Window},
    {0x8086, 0x2580, 0x48, EcamRule::Window},
    {0x8086, 0x2584, 0x48, EcamRule::Window},
    {0x8086, 0x2590, 0x48, EcamRule::Window},
    {0x8086, 0x2770, 0x48, EcamRule::Window},
    {0x8086, 0x2774, 0x48, EcamRule::Window},
    {0x8086, 0x277C, 0x48, EcamRule::Window},
    {0x8086, 0x27A0, 0x48, EcamRule::Window},
    {0x8086, 0x0E00, 0x84, EcamRule::Device5},
    {0x8086, 0x3C00, 0x84, EcamRule::Device5},
    {0x8086, 0x2020, 0x90, EcamRule::Device5},
    {0x8086, 0x2F00, 0x90, EcamRule::Device5},
    {0x8086, 0x6F00, 0x90, EcamRule::Device5},
    {0x8086, 0x3590, 0xCE, EcamRule::Word16},
    {0x8086, 0x3592, 0xCE, EcamRule::Word16},
    {0x8086, 0x359E, 0xCE, EcamRule::Word16},
    {0x8086, 0x360C, 0x64, EcamRule::Field64Bit0},
    {0x8086, 0x4030, 0x64, EcamRule::Field64Bit0},
    {0x8086, 0x25F0, 0x64, EcamRule::Field64},
    {0x8086, 0x0F00, 0xD4, EcamRule::Sideband},
    {0x8086, 0x0F01, 0xD4, EcamRule::Sideband},
    {0x8086, 0x0F02, 0xD4, EcamRule::Sideband},
    {0x8086, 0x0F03, 0xD4, EcamRule::Sideband},
    {0x8086, 0x2280, 0xD4, EcamRule::Sideband},
    {0x1002, 0x5950, 0x1C, EcamRule::Mask28},
    {0x1002, 0x5951, 0x1C, EcamRule::Mask28},
    {0x1002, 0x5A31, 0x1C, EcamRule::Mask28},
    {0x1002, 0x5A33, 0x1C, EcamRule::Mask28},
    {0x1002, 0x7910, 0x1C, EcamRule::Mask28},
    {0x1002, 0x5952, 0x1C, EcamRule::Mask21},
    {0x1002, 0x5953, 0x1C, EcamRule::Mask21},
    {0x1002, 0x5956, 0x1C, EcamRule::Mask21},
    {0x1002, 0x5957, 0x1C, EcamRule::Mask21},
    {0x1002, 0x5958, 0x1C, EcamRule::Mask21},
    {0x1002, 0x7930, 0x1C, EcamRule::Mask21},
    {0x1002, 0x7931, 0x1C, EcamRule::Mask21},
    {0x1039, 0x0649, 0xE0, EcamRule::Nibble28},
    {0x1039, 0x0650, 0xE0, EcamRule::Nibble28},
    {0x1039, 0x0656, 0xE0, EcamRule::Nibble28},
    {0x1106, 0x324B, 0x41, EcamRule::Nibble28},
    {0x1106, 0x5238, 0x61, EcamRule::Nibble28},
    {0x1106, 0x5308, 0x61, EcamRule::Nibble28},
    {0x1106, 0x5327, 0x61, EcamRule::Nibble28},
    {0x1106, 0x5351, 0x61, EcamRule::Nibble28},
    {0x1106, 0x5364, 0x61, EcamRule::Nibble28},
    {0x10DE, 0x005E, 0x90, EcamRule::Bits10Shift28},
    {0x10DE, 0x0070, 0x88, EcamRule::Byte28},
    {0x10DE, 0x0071, 0x88, EcamRule::Byte28},
    {0x10DE, 0x02F0, 0x90, EcamRule::Bits15Shift25},
    {0x10DE, 0x02F1, 0x90, EcamRule::Bits15Shift25},
    {0x10DE, 0x02F3, 0x90, EcamRule::Bits15Shift25},
    {0x10DE, 0x02F4, 0x90, EcamRule::Bits15Shift25},
    {0x10DE, 0x02F5, 0x90, EcamRule::Bits15Shift25},
    {0x10DE, 0x02F7, 0x90, EcamRule::Bits15Shift25},
    {0x10DE, 0x0369, 0x90, EcamRule::Bits15Shift25},
    {0x10DE, 0x03A1, 0x88, EcamRule::Bits15Shift25},
    {0x10DE, 0x03A2, 0x88, EcamRule::Bits15Shift25},
    {0x10DE, 0x03A3, 0x88, EcamRule::Bits15Shift25},
    {0x10DE, 0x07C0, 0x88, EcamRule::Bits15Shift25},
    {0x10DE, 0x0A80, 0x88, EcamRule::Coded},
    {0x10DE, 0x0A82, 0x88, EcamRule::Coded},
    {0x10DE, 0x0D60, 0x64, EcamRule::Byte25},
    {0x1D17, 0x31B1, 0x40, EcamRule::Zhaoxin},
};

// No rule named a base.
constexpr uint64_t kNoEcamBase = ~uint64_t(0);
// Where an enhanced window can lie. A bridge that reports its window enabled
// over a base register firmware left at 0, or a field whose address does not
// fit 32 bits, names low memory: the window would then sit on RAM or the
// legacy area below 1 MB, and every access through it would read something
// that is not configuration space (register 0 of every function included).
// Such a base gives no window; the functions keep their legacy space.
constexpr uint64_t kLowestEcamBase = 0x100000;
bool IsUsableEcamBase(uint64_t base) { return base >= kLowestEcamBase && base <= 0xFFFFFFFFu; }

// The message-bus port of the SoC host bridge that answers the window's base.
constexpr int kSidebandIndexRegister = 0xD0;
constexpr uint32_t kSidebandWindowQuery = 0x10032700;
// "Access_PCI" for the index/data sequence, as other tools take it.
constexpr int kSidebandLockMs = 1000;

CPCIDevice* AsPCIDevice(CDevice* d) {
    if (!d || !(d->GetType() & DEVICE_PCI)) return nullptr;
    return dynamic_cast<CPCIDevice*>(d);
}

}  // namespace

CPCIInterface::CPCIInterface() : CInterface(INTERFACE_PCI) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    m_mutex = root->FindAccessMutex(ACCESS_MUTEX_PCI);
    if (!m_mutex) m_mutex = root->OpenAccessMutex(ACCESS_MUTEX_PCI);
}

CPCIInterface::~CPCIInterface() {}

int CPCIInterface::Lock(int timeoutMs) {
    if (!m_mutex) return 1;
    return Acquired(WaitForSingleObject(m_mutex, static_cast<DWORD>(timeoutMs))) ? 1 : 0;
}

void CPCIInterface::Unlock() {
    if (m_mutex) ReleaseMutex(m_mutex);
}

int CPCIInterface::ProbeMechanism() {
    int mechanism = 0;
    uint32_t v = 0xFFFFFFFF;
    // The driver's own configuration call first: it goes through the
    // operating system's configuration access and never races the kernel on
    // the ports. The mechanism #2 ports are tried only when it fails, and only
    // the one chipset known to need them is accepted, since on other machines
    // writes to 0xCF8/0xCFA as bytes mean something else.
    CPCIRegisterSpace* driverSpace = new CPCIRegisterSpace(nullptr);
    if (driverSpace->ReadConfigDword(0, 0, 0, 0, &v)) {
        mechanism = 1;
        m_busCount = 256;
        m_deviceCount = 32;
        m_functionCount = 8;
    }
    delete driverSpace;
    if (!mechanism) {
        CPCIRegisterSpace_3* portSpace = new CPCIRegisterSpace_3(nullptr);
        if (portSpace->ReadConfigDword(0, 0, 0, 0, &v) && v == 0x04A38086) {
            mechanism = 2;
            m_busCount = 8;
            m_deviceCount = 16;
            m_functionCount = 8;
        }
        delete portSpace;
    }
    return mechanism;
}

int CPCIInterface::Init() {
    m_mechanism = ProbeMechanism();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    switch (m_mechanism) {
    case 1:
        m_primary = new CPCIRegisterSpace(nullptr);
        m_secondary = new CPCIRegisterSpace_2(nullptr);
        root->GetRegisterSpaces()->Add(m_primary);
        root->GetRegisterSpaces()->Add(m_secondary);
        return 1;
    case 2:
        m_primary = new CPCIRegisterSpace_3(nullptr);
        root->GetRegisterSpaces()->Add(m_primary);
        return 1;
    default:
        return 0;
    }
}

CPCIRegisterSpace* CPCIInterface::GetConfigSpace() {
    if (m_selector == 1) return m_primary;
    if (m_selector == 2) return m_secondary;
    return nullptr;
}

CPCIExpressRegisterSpace* CPCIInterface::GetExpressConfigSpace() {
    CTListIterator<CRegisterSpace> it(ZARVOSDK::GetInstance()->GetRegisterSpaces());
    for (CRegisterSpace* s = it.First(); s; s = it.Next())
        if (s->GetType() == REGSPACE_PCIE) return static_cast<CPCIExpressRegisterSpace*>(s);
    return nullptr;
}

int CPCIInterface::ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) {
    *out = 0xFFFFFFFF;
    if (reg < 0 || reg > 0xFFF) return 0;
    if (reg < 0x100) {
        CPCIRegisterSpace* legacy = GetConfigSpace();
        return legacy ? legacy->ReadConfigDword(bus, device, function, reg, out) : 0;
    }
    CPCIExpressRegisterSpace* express = GetExpressConfigSpace();
    return express ? express->ReadConfigDword(bus, device, function, reg, out) : 0;
}

int CPCIInterface::WriteConfigDword(int bus, int device, int function, int reg, uint32_t value) {
    if (reg < 0 || reg > 0xFFF) return 0;
    if (reg < 0x100) {
        CPCIRegisterSpace* legacy = GetConfigSpace();
        return legacy ? legacy->WriteConfigDword(bus, device, function, reg, value) : 0;
    }
    CPCIExpressRegisterSpace* express = GetExpressConfigSpace();
    return express ? express->WriteConfigDword(bus, device, function, reg, value) : 0;
}

// ---------------------------------------------------------------- lookups

namespace {

uint32_t LocationKey(int bus, int device, int function) {
    return static_cast<uint32_t>((bus & 0xFF) << 16 | (device & 0xFF) << 8 | (function & 0xFF));
}

}  // namespace

void CPCIInterface::RefreshIndex(const CTList<CDevice>* devices) {
    if (devices == m_indexedList && devices != nullptr && devices->GetChangeCount() == m_indexedChanges) return;
    m_index.clear();
    m_indexedDevices.clear();
    m_indexedList = devices;
    if (!devices) return;
    m_indexedChanges = devices->GetChangeCount();
    CTListIterator<CDevice> it(devices);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        // The first device at a location is the one found, as by a walk.
        if (CPCIDevice* p = AsPCIDevice(d)) {
            m_index.emplace(LocationKey(p->GetBus(), p->GetDevice(), p->GetFunction()), p);
            m_indexedDevices.insert(LocationKey(p->GetBus(), p->GetDevice(), 0));
        }
    }
}

bool CPCIInterface::HasFunctionsAt(int bus, int device) {
    std::lock_guard<std::mutex> lock(m_indexLock);
    RefreshIndex(ZARVOSDK::GetInstance()->GetDevices());
    return m_indexedDevices.count(LocationKey(bus, device, 0)) != 0;
}

CPCIDevice* CPCIInterface::FindDevice(int bus, int device, int function) {
    std::lock_guard<std::mutex> lock(m_indexLock);
    RefreshIndex(ZARVOSDK::GetInstance()->GetDevices());
    auto it = m_index.find(LocationKey(bus, device, function));
    return it == m_index.end() ? nullptr : it->second;
}

int CPCIInterface::FindDevicesByID(int vendor, int device, CTList<CDevice>* out) {
    return FindDevicesOnBusByID(-1, vendor, device, out);
}

int CPCIInterface::FindDevicesOnBusByID(int bus, int vendor, int device, CTList<CDevice>* out) {
    if (out) out->RemoveAll();
    int count = 0;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        CPCIDevice* p = AsPCIDevice(d);
        if (!p || p->GetVendorID() != (vendor & 0xFFFF) || p->GetDeviceID() != (device & 0xFFFF)) continue;
        if (bus != -1 && p->GetBus() != (bus & 0xFF)) continue;
        if (out) out->Add(p);
        ++count;
    }
    return count;
}

int CPCIInterface::FindDevicesByClass(int baseClass, int subClass, CTList<CDevice>* out) {
    if (out) out->RemoveAll();
    int count = 0;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        CPCIDevice* p = AsPCIDevice(d);
        if (!p || p->GetCommonHeader()->baseClass != (baseClass & 0xFF)) continue;
        if (subClass != -1 && p->GetCommonHeader()->subClass != (subClass & 0xFF)) continue;
        if (out) out->Add(p);
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------- scan

CPCIDevice* CPCIInterface::CreateDevice(CPCIRegisterSpace* space, int bus, int device, int function,
                                        CPCIExpressRegisterSpace* express) {
    CPCIDevice* d = new CPCIDevice;
    d->SetRegisterSpace(space);
    d->SetFoundOn(space);
    d->SetLocation(bus, device, function);
    d->ReadCommonHeader();
    d->CreateTypeHeader();
    d->ReadCapabilities();
    // The enhanced window checks every access against the function's id as
    // the driver's configuration call reads it, so only functions that call
    // reports can be moved to it.
    if (express && d->IsExpress() && space == m_primary) {
        d->SetRegisterSpace(express);
        d->ReadExtendedCapabilities();
    }
    d->DescribeClass();
    const CTList<CDevice>* devices = ZARVOSDK::GetInstance()->GetDevices();
    std::lock_guard<std::mutex> lock(m_indexLock);
    RefreshIndex(devices);
    ZARVOSDK::GetInstance()->AddDevice(d);
    // One device more at the tail: the index takes it (unless the location
    // was taken already) and stays in step without another walk.
    if (devices) {
        m_index.emplace(LocationKey(d->GetBus(), d->GetDevice(), d->GetFunction()), d);
        m_indexedDevices.insert(LocationKey(d->GetBus(), d->GetDevice(), 0));
        m_indexedChanges = devices->GetChangeCount();
    }
    return d;
}

void CPCIInterface::RemoveDevice(CPCIDevice* device) {
    if (ZARVOSDK::GetInstance()->RemoveDevice(device)) delete device;
}

int CPCIInterface::ScanBus() {
    CPCIRegisterSpace* legacy = GetConfigSpace();
    if (!legacy) return 0;
    CPCIExpressRegisterSpace* express = GetExpressConfigSpace();

    // Nodes of the functions above `first` of a device that the space no
    // longer reaches (function 0 vanished, or the device became single-function).
    auto removeFrom = [&](CPCIRegisterSpace* space, int bus, int device, int first) {
        if (!HasFunctionsAt(bus, device)) return;
        for (int f = first; f < m_functionCount; ++f) {
            CPCIDevice* node = FindDevice(bus, device, f);
            if (node && node->GetFoundOn() == space) RemoveDevice(node);
        }
    };

    for (int bus = 0; bus < m_busCount; ++bus) {
        for (int device = 0; device < m_deviceCount; ++device) {
            for (int f = 0; f < m_functionCount; ++f) {
                uint32_t id = 0xFFFFFFFF;
                legacy->ReadConfigDword(bus, device, f, 0, &id);
                CPCIDevice* node = FindDevice(bus, device, f);
                if ((id & 0xFFFF) == 0xFFFF) {
                    // Only what this space found is this space's to remove: a
                    // function reached by the port pass stays with its node.
                    if (node && node->GetFoundOn() == legacy) RemoveDevice(node);
                    if (f == 0) {
                        removeFrom(legacy, bus, device, 1);
                        break;
                    }
                    continue;
                }
                if (!node) node = CreateDevice(legacy, bus, device, f, express);
                if (f == 0 && !(node->GetCommonHeader()->headerType & 0x80)) {
                    removeFrom(legacy, bus, device, 1);
                    break;
                }
            }
        }
    }

    // The port pass: chipset functions that the driver's call does not report
    // (hidden SMBus and memory-controller functions on bus 0, devices 24-27,
    // and the uncore functions on the last bus of a processor socket). An
    // absent function 0 does not end a device here, since those devices often
    // have no function 0 at all.
    if (m_secondary) {
        auto scanDevice = [&](int bus, int device) {
            for (int f = 0; f < m_functionCount; ++f) {
                uint32_t id = 0xFFFFFFFF;
                m_secondary->ReadConfigDword(bus, device, f, 0, &id);
                CPCIDevice* node = FindDevice(bus, device, f);
                if ((id & 0xFFFF) == 0xFFFF) {
                    if (node && node->GetFoundOn() == m_secondary) RemoveDevice(node);
                    continue;
                }
                if (!node) node = CreateDevice(m_secondary, bus, device, f, express);
                if (f == 0 && !(node->GetCommonHeader()->headerType & 0x80)) break;
            }
        };
        for (int device = 24; device <= 27; ++device) scanDevice(0, device);
        for (int bus : {63, 127, 255})
            for (int device = 0; device < 32; ++device) scanDevice(bus, device);
    }

    if (!express) {
        FindExpressConfigBase();
        AttachExpressConfigSpace();
    }
    return 1;
}

// ---------------------------------------------------------------- enhanced configuration

void CPCIInterface::FindExpressConfigBase() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CPCIRegisterSpace* legacy = GetConfigSpace();
    if (GetExpressConfigSpace() || !legacy || root->GetDevices()->GetCount() == 0) return;

    // The fields are shifted in 64 bits, so that a base that does not fit the
    // 32-bit window address shows as such instead of wrapping.
    uint64_t base = kNoEcamBase;
    CTListIterator<CDevice> it(root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        CPCIDevice* p = AsPCIDevice(d);
        if (!p) continue;
        for (const EcamBaseRow& row : kEcamBaseRules) {
            if (row.vendor != p->GetVendorID() || row.device != p->GetDeviceID()) continue;
            int bus = p->GetBus(), device = p->GetDevice(), function = p->GetFunction();
            uint32_t v = 0xFFFFFFFF;
            switch (row.rule) {
            case EcamRule::Window:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && (v & 1)) {
                    static constexpr uint32_t kMasks[3] = {0xF0000000, 0xF8000000, 0xFC000000};
                    int size = (v >> 1) & 3;
                    if (size < 3) base = v & kMasks[size];
                }
                break;
            case EcamRule::Device5:
                if (legacy->ReadConfigDword(0, 5, 0, row.reg, &v) && v != 0 && v != 0xFFFFFFFF)
                    base = v & 0xFC000000;
                break;
            case EcamRule::Word16:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && (v & 0xFFFF))
                    base = uint64_t(v & 0xFFFF) << 16;
                break;
            case EcamRule::Field64Bit0:
            case EcamRule::Field64:
                if (function != 0) break;
                if (legacy->ReadConfigDword(bus, device, 0, row.reg, &v) &&
                    (row.rule == EcamRule::Field64 || (v & 1)) && (v >> 12))
                    base = uint64_t(v >> 12) << 28;
                break;
            case EcamRule::Sideband: {
                // An index/data pair shared with firmware and other tools:
                // exclusive, and the index is given back as it was found.
                if (!Lock(kSidebandLockMs)) break;
                uint32_t savedIndex = 0;
                int saved = ReadConfigDword(0, 0, 0, kSidebandIndexRegister, &savedIndex);
                if (WriteConfigDword(0, 0, 0, kSidebandIndexRegister, kSidebandWindowQuery) &&
                    ReadConfigDword(0, 0, 0, row.reg, &v) && (v & 1))
                    base = v & 0xF0000000;
                if (saved) WriteConfigDword(0, 0, 0, kSidebandIndexRegister, savedIndex);
                Unlock();
                break;
            }
            case EcamRule::Mask28:
            case EcamRule::Mask21:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v)) {
                    uint32_t b = v & (row.rule == EcamRule::Mask28 ? 0xF0000000u : 0xFFE00000u);
                    if (b) base = b;
                }
                break;
            case EcamRule::Nibble28:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && (v & 0x0F))
                    base = uint64_t(v & 0x0F) << 28;
                break;
            case EcamRule::Bits10Shift28:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && (v & 0x3FF))
                    base = uint64_t(v & 0x3FF) << 28;
                break;
            case EcamRule::Byte28:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && (v & 0xFF))
                    base = uint64_t(v & 0xFF) << 28;
                break;
            case EcamRule::Bits15Shift25:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && (v & 0x7FFF))
                    base = uint64_t(v & 0x7FFF) << 25;
                break;
            case EcamRule::Coded:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && v) {
                    switch (v & 3) {
                    case 0: base = uint64_t((v >> 3) & 0xFF) << 28; break;
                    case 1: base = uint64_t((v >> 2) & 0xFF) << 27; break;
                    case 2: base = uint64_t((v >> 1) & 0xFF) << 26; break;
                    default: base = uint64_t(v & 0xFF) << 25; break;
                    }
                }
                break;
            case EcamRule::Byte25:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v)) base = uint64_t(v & 0xFF) << 25;
                break;
            case EcamRule::Zhaoxin:
                if (legacy->ReadConfigDword(bus, device, function, row.reg, &v) && ((v >> 4) & 0x3FFF))
                    base = uint64_t((v >> 4) & 0x3FFF) << 26;
                break;
            }
            break;
        }
    }
    if (base != kNoEcamBase && IsUsableEcamBase(base))
        root->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(static_cast<uint32_t>(base), 0));
}

void CPCIInterface::AttachExpressConfigSpaceAt(uint32_t base) {
    if (base == 0 || GetExpressConfigSpace()) return;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CIOSpace* window = root->FindIOSpace(0, static_cast<int>(base), IOSPACE_MEMORY);
    if (!window) {
        window = new CMemoryIOSpace(0, base, 4096);
        root->GetIOSpaces()->Add(window);
    }
    root->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(window));
    AttachExpressConfigSpace();
}

void CPCIInterface::AttachExpressConfigSpace() {
    CPCIExpressRegisterSpace* express = GetExpressConfigSpace();
    if (!express) return;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        CPCIDevice* p = AsPCIDevice(d);
        // Functions only the ports reach fail the window's id check; they
        // stay on their port space.
        if (!p || !p->IsExpress() || p->GetFoundOn() == m_secondary) continue;
        p->SetRegisterSpace(express);
        p->ReadExtendedCapabilities();
    }
}
