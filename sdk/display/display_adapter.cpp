/*
 * Holds what is known about one graphics adapter and merges the answers of the display APIs
 * registered for it. AddAPI builds the list that Update walks in order, and UpdateFrom folds each
 * API's levels, clocks and memory facts into the shared fields. The identity getters prefer fields
 * already filled in and otherwise ask a PCI child, which AttachPCIDevices supplies. The levels
 * array keeps one slot past levelCount for the current clocks, so resizing and indexing must agree
 * on that extra slot.
 */
#include "sdk/display/display_adapter.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"

namespace {

struct NamedCode {
    int code;
    const char* name;
};

constexpr NamedCode kMemoryVendors[] = {
    // code                    name
    {MEMORY_VENDOR_SAMSUNG, "Samsung"},
    {MEMORY_VENDOR_QIMONDA, "Qimonda"},
    {MEMORY_VENDOR_ELPIDA, "Elpida"},
    {MEMORY_VENDOR_ETRON, "Etron"},
    {MEMORY_VENDOR_NANYA, "Nanya"},
    {MEMORY_VENDOR_HYNIX, "Hynix"},
    {MEMORY_VENDOR_MOSEL, "Mosel"},
    {MEMORY_VENDOR_WINBOND, "Winbond"},
    {MEMORY_VENDOR_ESMT, "ESMT"},
    {MEMORY_VENDOR_MICRON, "Micron"},
};

// Card makers by PCI subsystem vendor id. A card of a maker missing here
// keeps the hexadecimal ids as its vendor text.
constexpr NamedCode kCardVendors[] = {
    // subsystem vendor  card vendor
    {0x0721, "Sapphire, Inc."},
    {0x1002, "Advanced Micro Devices Inc. (AMD)"},
    {0x1013, "Cirrus Logic"},
    {0x1022, "Advanced Micro Devices Inc. (AMD)"},
    {0x1028, "Dell"},
    {0x103C, "Hewlett-Packard"},
    {0x1043, "ASUSTeK Computer Inc."},
    {0x106B, "Apple"},
    {0x107D, "Leadtek"},
    {0x1092, "Diamond"},
    {0x10B0, "Gainward"},
    {0x10DE, "NVIDIA Corporation"},
    {0x1179, "Toshiba"},
    {0x121A, "3Dfx Interactive, Inc."},
    {0x1297, "Shuttle"},
    {0x144D, "Samsung"},
    {0x1458, "GIGABYTE Technology"},
    {0x1462, "Micro-Star International Co., Ltd. (MSI)"},
    {0x148C, "PowerColor"},
    {0x1545, "Visiontek"},
    {0x1554, "Prolink Microsystems Corp."},
    {0x1558, "Clevo"},
    {0x1565, "Biostar"},
    {0x1569, "Palit Microsystems"},
    {0x1682, "XFX Pine Group Inc."},
    {0x16F3, "Jetway"},
    {0x174B, "PC Partner"},
    {0x1775, "General Electric"},
    {0x1787, "Hightech Information System Ltd. (HIS)"},
    {0x17AA, "Lenovo"},
    {0x1849, "ASRock Inc."},
    {0x18BC, "GeCube"},
    {0x196D, "Club 3D"},
    {0x19DA, "ZOTAC International Ltd."},
    {0x1B0A, "Pegatron"},
    {0x1B4C, "Galaxy Microsystems Ltd."},
    {0x1D05, "TONGFANG HONGKONG Ltd"},
    {0x1D17, "Zhaoxin"},
    {0x1DA2, "Sapphire Technology Limited"},
    {0x2A15, "3D Vision"},
    {0x3842, "EVGA Corp."},
    {0x7377, "Colorful"},
    {0x8086, "Intel Corporation"},
};

const char* Lookup(const NamedCode* rows, size_t count, int code) {
    for (size_t i = 0; i < count; ++i)
        if (rows[i].code == code) return rows[i].name;
    return nullptr;
}

// Zero and negative answers are dropped, so a clock that an API does not know cannot overwrite one
// already stored.
void StorePositive(float value, float* field) {
    if (value > 0.0f) *field = value;
}

}  // namespace

const char* MemoryVendorName(int code) {
    return Lookup(kMemoryVendors, sizeof kMemoryVendors / sizeof kMemoryVendors[0], code);
}

const char* CardVendorName(int subsystemVendor) {
    return Lookup(kCardVendors, sizeof kCardVendors / sizeof kCardVendors[0], subsystemVendor);
}

// Two slots cover one level plus the slot for the current clocks, so levelCount must not start
// above 1.
CDisplayAdapter::CDisplayAdapter()
    : CCompositeDevice(DEVICE_DISPLAY_ADAPTER), apiEntries(new CTList<_stAPIEntry>), levels(new CPerformanceLevel[2]) {}

CDisplayAdapter::~CDisplayAdapter() {
    apiEntries->DeleteAllPlain();
    delete apiEntries;
    delete[] levels;
}

// The sensor code is the key. When that code is already listed, the older sensor is returned and
// the new one is neither added nor deleted here, so the caller must compare the result with its
// own pointer to know which one is in use.
CSensor* CDisplayAdapter::AddSensorOnce(CSensor* sensor) {
    if (!sensor) return nullptr;
    if (CSensor* listed = FindSensorByCode(static_cast<int>(sensor->code))) return listed;
    CCompositeDevice::AddSensor(sensor);
    return sensor;
}

// Adding the same API twice keeps the first entry and its index; the second index is ignored.
void CDisplayAdapter::AddAPI(CDisplayAPI* api, int apiIndex) {
    if (FindAPIEntry(api)) return;
    auto* entry = new _stAPIEntry;
    entry->api = api;
    entry->index = apiIndex;
    apiEntries->Add(entry);
}

_stAPIEntry* CDisplayAdapter::FindAPIEntry(CDisplayAPI* api) const {
    CTListIterator<_stAPIEntry> it(apiEntries);
    for (_stAPIEntry* e = it.First(); e; e = it.Next())
        if (e->api == api) return e;
    return nullptr;
}

int CDisplayAdapter::GetAPIIndex(CDisplayAPI* api) const {
    const _stAPIEntry* e = FindAPIEntry(api);
    return e ? e->index : -1;
}

// Takes the first child that reports the PCI type, which is what makes the cast valid. Null while
// no such child is attached.
CPCIDevice* CDisplayAdapter::GetPCIDevice() const {
    CTListIterator<CDevice> it(children);
    for (CDevice* d = it.First(); d; d = it.Next())
        if (d->HasType(DEVICE_PCI)) return static_cast<CPCIDevice*>(d);
    return nullptr;
}

// A zero field counts as not set and falls back to the PCI child; -1 means that neither source
// knows the id.
int CDisplayAdapter::GetVendorID() const {
    if (vendorID) return vendorID;
    const CPCIDevice* p = GetPCIDevice();
    return p ? p->GetVendorID() : -1;
}

int CDisplayAdapter::GetDeviceID() const {
    if (deviceID) return deviceID;
    const CPCIDevice* p = GetPCIDevice();
    return p ? p->GetDeviceID() : -1;
}

// Read from the PCI child's configuration header alone, so it is -1 until one is attached.
int CDisplayAdapter::GetRevisionID() const {
    const CPCIDevice* p = GetPCIDevice();
    return p ? p->GetCommonHeader()->revision : -1;
}

// Here -1 marks an unset field, not zero, because 0 is a valid bus number.
int CDisplayAdapter::GetBusNumber() const {
    if (bus != -1) return bus;
    const CPCIDevice* p = GetPCIDevice();
    return p ? p->GetBus() : -1;
}

// A known bus narrows the search to that bus, which keeps a second card with the same ids
// elsewhere from being attached; without it, matches on all buses are taken. Devices that are
// already children are skipped, so a repeated call does not list them twice.
void CDisplayAdapter::AttachPCIDevices() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return;
    CTList<CDevice> found;
    if (bus != -1)
        pci->FindDevicesOnBusByID(bus, GetVendorID(), GetDeviceID(), &found);
    else
        pci->FindDevicesByID(GetVendorID(), GetDeviceID(), &found);
    CTListIterator<CDevice> it(&found);
    CTListIterator<CDevice> mine(children);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        bool listed = false;
        for (CDevice* c = mine.First(); c && !listed; c = mine.Next()) listed = c == d;
        if (!listed) AddDevice(d);
    }
}

// The ids are written as text first and replaced only if the maker is known: 0x1043 ends as the
// ASUSTeK name, while vendor 0x1234 with subsystem 0x5678 stays "0x1234 (0x5678)". Vendor 0 or
// 0xFFFF leaves the text untouched.
void CDisplayAdapter::IdentifyCardVendor() {
    if (subsystemVendorID == 0 || subsystemVendorID == 0xFFFF) return;
    FormatString(cardVendor, sizeof cardVendor, "0x%04X (0x%04X)", subsystemVendorID, subsystemID);
    if (const char* maker = CardVendorName(subsystemVendorID)) SetCardVendor(maker);
}

int CDisplayAdapter::ReadMMIO32(uint32_t offset, uint32_t* out) {
    return registerWindow ? registerWindow->Read32(offset, out) : 0;
}

// The setters pass the text through "%s" so that a percent sign in a device name is not taken as a
// format; null gives an empty string.
void CDisplayAdapter::SetName(const char* text) { FormatString(name, sizeof name, "%s", text ? text : ""); }
void CDisplayAdapter::SetCodeName(const char* text) { FormatString(codeName, sizeof codeName, "%s", text ? text : ""); }
void CDisplayAdapter::SetCardVendor(const char* text) {
    FormatString(cardVendor, sizeof cardVendor, "%s", text ? text : "");
}
void CDisplayAdapter::SetDisplayDeviceName(const char* text) {
    FormatString(displayDeviceName, sizeof displayDeviceName, "%s", text ? text : "");
}

// An index equal to levelCount is allowed on purpose: with three levels, 0 to 2 are the levels and
// 3 is the slot of the current clocks.
CPerformanceLevel* CDisplayAdapter::GetLevel(int n) const {
    return levels && n >= 0 && n <= levelCount ? &levels[n] : nullptr;
}

void CDisplayAdapter::Update() {
    CTListIterator<_stAPIEntry> it(apiEntries);
    for (_stAPIEntry* e = it.First(); e; e = it.Next())
        if (e->api) UpdateFrom(e);
}

// One serving API's answers. The first API that answers a memory fact
// keeps it; a later API may still fill clocks that earlier ones left open.
void CDisplayAdapter::UpdateFrom(_stAPIEntry* entry) {
    CDisplayAPI* api = entry->api;
    api->Update(this);
    int count = api->GetPerformanceLevelCount(this);
    // A library or a chip may answer any count; the array is cut to what
    // any adapter has.
    if (count > kMaxPerformanceLevels) count = kMaxPerformanceLevels;
    // The array only grows; a smaller count from another API leaves it alone. Growing starts with
    // fresh slots, so stored level clocks are read again and pointers obtained from GetLevel
    // before this are no longer valid.
    if (count > levelCount) {
        delete[] levels;
        levels = new CPerformanceLevel[count + 1];
        levelCount = count;
    }
    if (levelCount > 1) currentLevel = api->GetCurrentPerformanceLevel(this);

    // This reference must be taken after the resize above, which may have freed the old array. The
    // slot is cleared for each API, so its clocks come from a single pass.
    CPerformanceLevel& current = levels[levelCount];
    current.name[0] = '\0';
    current.clocks.Reset();
    for (int j = 0; j < levelCount; ++j) {
        CClockSet set;
        // A negative graphics clock means the level is still open. Once one is stored, the level
        // is not queried again, for its memory and processor clocks either.
        if (levels[j].clocks.graphics >= 0.0f || !api->GetClocks(this, j, &set)) continue;
        StorePositive(set.graphics, &levels[j].clocks.graphics);
        StorePositive(set.memory, &levels[j].clocks.memory);
        StorePositive(set.processor, &levels[j].clocks.processor);
    }

    // An adapter with clock sensors (its hardware monitor read them) takes
    // the current clocks from them; the others ask the API.
    if (GetSensorByClass(0, SENSOR_CLOCK_SPEED)) {
        // The order must match the clock sensors' indices: 0 graphics, 1 memory, 2 processor, 3
        // video. Sensor values are stored unfiltered, and the slot's name stays empty on this
        // path.
        float* fields[] = {&current.clocks.graphics, &current.clocks.memory, &current.clocks.processor,
                           &current.clocks.video};
        for (int n = 0; n < 4; ++n)
            if (CSensor* s = GetSensorByClass(n, SENSOR_CLOCK_SPEED)) *fields[n] = s->GetValue();
    } else {
        CClockSet set;
        // Level -1 asks the API for the clocks running now instead of those of a numbered level.
        if (api->GetClocks(this, -1, &set)) {
            FormatString(current.name, sizeof current.name, "Current");
            StorePositive(set.graphics, &current.clocks.graphics);
            StorePositive(set.memory, &current.clocks.memory);
            StorePositive(set.processor, &current.clocks.processor);
            StorePositive(set.video, &current.clocks.video);
        }
    }

    for (int j = 0; j < levelCount; ++j) {
        api->GetPerformanceLevelName(this, j, levels[j].name);
        // Ends the name inside its buffer even if the API filled it without a terminator.
        levels[j].name[sizeof levels[j].name - 1] = '\0';
    }

    // For size, type and bus width, -1 means not answered yet, so the first success stops further
    // queries. The scratch value is reset before each call so that one answer cannot pass for the
    // next.
    int value = -1;
    if (memorySize == -1 && api->GetMemorySize(this, &value)) memorySize = value;
    value = -1;
    if (memoryType == -1 && api->GetMemoryType(this, &value)) memoryType = value;
    value = 0;
    // The vendor is marked open by its empty text. A code missing from the table leaves it empty,
    // so the next API is still asked.
    if (memoryVendor[0] == '\0' && api->GetMemoryVendor(this, &value))
        if (const char* maker = MemoryVendorName(value)) FormatString(memoryVendor, sizeof memoryVendor, "%s", maker);
    value = -1;
    if (memoryBusWidth == -1 && api->GetMemoryBusWidth(this, &value)) memoryBusWidth = value;
}
