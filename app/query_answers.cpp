// The query answers: each getter asks one library object for one field. They
// hold no state, never touch hardware and take no lock; live values are as
// fresh as the library's last refresh. A missing interface, record, sensor or
// index gives the getter's unknown value.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/local_info_parser.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/list.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/software/software_interface.h"
#include "sdk/storage/storage_interface.h"

namespace {

// SMBIOS structure types the answers read.
enum : int {
    // The values are the structure type numbers of the SMBIOS standard. They are passed to
    // FindStructure and compared with the type of each record, so they must not be renumbered.
    kDMIBios = 0,
    kDMISystem = 1,
    kDMIBaseboard = 2,
    kDMIEnclosure = 3,
    kDMIMemoryController = 5,
    kDMIMemoryModule = 6,
    kDMIPhysicalMemoryArray = 16,
    kDMIMemoryDevice = 17,
};

// Display bus kinds of GetDisplayBusInterface.
enum : int { kBusAGP = 3, kBusPCIExpress = 4 };

// PCI base class of display controllers.
constexpr int kPCIClassDisplay = 3;

}  // namespace

int CLocalInfoParser::CopyText(const char* text, char* out) {
    // A null or empty text and a null buffer are all refused before anything is written, so a
    // caller that ignores the 0 still finds its old buffer contents. The text getters rely on this
    // and pass library pointers and the caller's buffer on unchecked.
    if (!text || !text[0] || !out) return 0;
    // A plain copy: library texts may hold '%' and are never a format.
    size_t length = strnlen(text, kInfoTextSize - 1);
    // strnlen stopped at kInfoTextSize - 1 at the latest, so the terminator below still fits in
    // the buffer. A longer text is cut to that length and the answer is still 1.
    memcpy(out, text, length);
    out[length] = '\0';
    return 1;
}

// ---------------------------------------------------------------- processors
//
// Every processor answer first fetches the package with
// CCPUInterface::GetProcessor (cpu): without a processor interface, or for an
// index no package has, the answer is the unknown value.

CProcessor* CLocalInfoParser::FindProcessor(int cpu) {
    return m_cpu ? m_cpu->GetProcessor(cpu) : nullptr;
}

// Without a processor interface the count is 0 rather than -1, so a loop from 0 up to the count
// does not run at all.
int CLocalInfoParser::GetProcessorCount() { return m_cpu ? m_cpu->GetPackageCount() : 0; }

int CLocalInfoParser::GetProcessorIndex(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->processorIndex : -1;
}

// The unknown value is 1 here and in GetThreadCount, not -1 as in the numeric getters around them.
// A caller cannot tell a missing package from a package with one core by this answer.
int CLocalInfoParser::GetCoreCount(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetCoreCount() : 1;
}

int CLocalInfoParser::GetThreadCount(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetThreadCount() : 1;
}

// The answer is the number of instances of that cache in the package; only
// when there is one are the outputs written, from its descriptor.
int CLocalInfoParser::GetCacheSize(int cpu, int level, int type, int* sizeKB) {
    CProcessor* p = FindProcessor(cpu);
    // -1 means there is no such package, while a package without this cache answers with the count
    // from CountCaches. In both cases *sizeKB keeps the caller's value, so the caller should set
    // it beforehand.
    if (!p) return -1;
    int count = p->CountCaches(level, type);
    if (count > 0) {
        CCacheDescriptor* c = p->FindCache(level, type);
        // The size comes from one descriptor and is not multiplied by the count. Four instances
        // with a descriptor size of 256 give the answer 4 and *sizeKB = 256, not 1024.
        if (c && sizeKB) *sizeKB = c->size;
    }
    return count;
}

// Follows the same contract as GetCacheSize: the answer is the number of instances, and the
// outputs are written only when it is above 0 and a descriptor is found.
int CLocalInfoParser::GetCacheGeometry(int cpu, int level, int type, int* lineBytes, int* ways) {
    CProcessor* p = FindProcessor(cpu);
    if (!p) return -1;
    int count = p->CountCaches(level, type);
    if (count > 0) {
        CCacheDescriptor* c = p->FindCache(level, type);
        // Each output is tested on its own, so a caller that wants only the line size or only the
        // ways may pass null for the other.
        if (c && lineBytes) *lineBytes = c->lineSize;
        if (c && ways) *ways = c->ways;
    }
    return count;
}

// The text getters of the processor answer 1 when a text was copied and 0 otherwise. A missing
// package and a missing or empty text give the same 0, with the buffer untouched.
int CLocalInfoParser::GetProcessorName(int cpu, char* out) {
    CProcessor* p = FindProcessor(cpu);
    return p ? CopyText(p->GetName(), out) : 0;
}

int CLocalInfoParser::GetProcessorCodeName(int cpu, char* out) {
    CProcessor* p = FindProcessor(cpu);
    return p ? CopyText(p->GetCodeName(), out) : 0;
}

int CLocalInfoParser::GetProcessorCoreStepping(int cpu, char* out) {
    CProcessor* p = FindProcessor(cpu);
    return p ? CopyText(p->GetCoreStepping(), out) : 0;
}

int CLocalInfoParser::GetProcessorSpecification(int cpu, char* out) {
    CProcessor* p = FindProcessor(cpu);
    return p ? CopyText(p->GetSpecification(), out) : 0;
}

int CLocalInfoParser::GetProcessorPackage(int cpu, char* out) {
    CProcessor* p = FindProcessor(cpu);
    return p ? CopyText(p->GetPackage(), out) : 0;
}

int CLocalInfoParser::GetProcessorBrandId(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetBrandId() : -1;
}

float CLocalInfoParser::GetProcessorTechnology(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetTechnology() : -1.0f;
}

int CLocalInfoParser::GetProcessorStockFrequency(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetStockCoreFrequency() : -1;
}

float CLocalInfoParser::GetProcessorRatedBusFrequency(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetRatedBusFrequency() : -1.0f;
}

// The unknown value is 0, the same as a plain no, so a missing package reads as not being a
// sample.
int CLocalInfoParser::IsProcessorEngineeringSample(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->IsEngineeringSample() : 0;
}

int CLocalInfoParser::GetProcessorBaseFamily(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetBaseFamily() : -1;
}

int CLocalInfoParser::GetProcessorBaseModel(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetBaseModel() : -1;
}

int CLocalInfoParser::GetProcessorStepping(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetStepping() : -1;
}

int CLocalInfoParser::GetProcessorFamily(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetFamily() : -1;
}

int CLocalInfoParser::GetProcessorModel(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetModel() : -1;
}

// As with the engineering sample answer, a missing package reads as "not supported". The feature
// number is handed to the processor object without a check here.
int CLocalInfoParser::IsInstructionSetSupported(int cpu, int feature) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->IsInstructionSetSupported(feature) : 0;
}

int CLocalInfoParser::GetProcessorClassCode(int cpu) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetClassCode() : -1;
}

// Only the package index is resolved here. The core index goes on to the processor object as it
// is, so the answer for a core that does not exist is decided there; the same holds for the other
// three getters that take a core.
float CLocalInfoParser::GetCoreMultiplier(int cpu, int core) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetCoreMultiplier(core) : -1.0f;
}

float CLocalInfoParser::GetCoreMinMultiplier(int cpu, int core) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetCoreMinMultiplier(core) : -1.0f;
}

float CLocalInfoParser::GetCoreMaxMultiplier(int cpu, int core) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetCoreMaxMultiplier(core) : -1.0f;
}

float CLocalInfoParser::GetCoreFrequency(int cpu, int core) {
    CProcessor* p = FindProcessor(cpu);
    return p ? p->GetCoreFrequency(core) : -1.0f;
}

// The bus clock the monitoring thread measured, not the one derived from the
// processor's rated bus.
float CLocalInfoParser::GetBusFrequency() { return m_cpu ? m_cpu->GetBusClock(0) : -1.0f; }

// ---------------------------------------------------------------- chipset and memory

// sizeKB = the size of the board-level cache an early chipset reader found,
// when it is known; the answer itself is always -1.
int CLocalInfoParser::GetChipsetCacheSize(int* sizeKB) {
    CCacheDescriptor* cache = m_chipset ? m_chipset->GetExternalCache() : nullptr;
    // The output is the only sign of success, because the return value is the same either way. A
    // caller has to preset *sizeKB and look whether it changed.
    if (cache && cache->size > 0 && sizeKB) *sizeKB = cache->size;
    return -1;
}

// Returns the stored figure without computing anything. The field starts at -1, so that is the
// answer until a size has been stored.
int CLocalInfoParser::GetMemorySize() { return m_memorySize; }

namespace {
// Folds a missing chipset interface and a missing memory record into one null, so each memory
// getter below needs a single test before it reads its field.
CMemoryInfo* MemoryRecord(CChipsetInterface* chipset) {
    return chipset ? chipset->GetMemoryInfo() : nullptr;
}
}  // namespace

int CLocalInfoParser::GetMemoryType() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->memoryType : -1;
}

int CLocalInfoParser::GetMemoryChannels() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->channels : -1;
}

float CLocalInfoParser::GetMemoryFrequency() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->dramClock : -1.0f;
}

// The latency is a float, unlike the other timings, so a half-cycle value such as 2.5 passes
// through uncut.
float CLocalInfoParser::GetMemoryCASLatency() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->casLatency : -1.0f;
}

// This getter, GetMemoryCycleReserved and GetMemoryValueReserved have no source in the library and
// answer with the unknown value whatever the state of the interfaces.
float CLocalInfoParser::GetMemoryTimingReserved() { return -1.0f; }

int CLocalInfoParser::GetMemoryRCD() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->rcd : -1;
}

int CLocalInfoParser::GetMemoryRP() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->rp : -1;
}

int CLocalInfoParser::GetMemoryRAS() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->ras : -1;
}

int CLocalInfoParser::GetMemoryCycleReserved() { return -1; }

int CLocalInfoParser::GetMemoryCommandRate() {
    CMemoryInfo* m = MemoryRecord(m_chipset);
    return m ? m->commandRate : -1;
}

float CLocalInfoParser::GetMemoryValueReserved(int) { return -1.0f; }

int CLocalInfoParser::GetNorthBridgeVendor(char* out) {
    // The bridge is looked up anew on each call and no pointer is kept. A missing chipset
    // interface, a missing bridge and an empty text all end in 0.
    CNorthBridge* nb = m_chipset ? m_chipset->GetMainNorthBridge() : nullptr;
    return nb ? CopyText(nb->vendor, out) : 0;
}

int CLocalInfoParser::GetNorthBridgeModel(char* out) {
    CNorthBridge* nb = m_chipset ? m_chipset->GetMainNorthBridge() : nullptr;
    return nb ? CopyText(nb->model, out) : 0;
}

int CLocalInfoParser::GetNorthBridgeRevision(char* out) {
    CNorthBridge* nb = m_chipset ? m_chipset->GetMainNorthBridge() : nullptr;
    return nb ? CopyText(nb->revision, out) : 0;
}

int CLocalInfoParser::GetSouthBridgeVendor(char* out) {
    // The south bridge getters work like those of the north bridge, but on the chipset's other
    // bridge object, so one bridge can be known while the other is not.
    CSouthBridge* sb = m_chipset ? m_chipset->GetSouthBridge() : nullptr;
    return sb ? CopyText(sb->vendor, out) : 0;
}

int CLocalInfoParser::GetSouthBridgeModel(char* out) {
    CSouthBridge* sb = m_chipset ? m_chipset->GetSouthBridge() : nullptr;
    return sb ? CopyText(sb->model, out) : 0;
}

int CLocalInfoParser::GetSouthBridgeRevision(char* out) {
    CSouthBridge* sb = m_chipset ? m_chipset->GetSouthBridge() : nullptr;
    return sb ? CopyText(sb->revision, out) : 0;
}

// ---------------------------------------------------------------- firmware tables

namespace {
// Finds a record by its type number and gives it back as the class the caller names. Type number
// and class have to be chosen as a pair: if the object found is of another class, the cast gives
// null and the getter answers 0 instead of reading foreign fields.
template <class Record>
Record* FindRecord(CDMIInterface* dmi, int type) {
    if (!dmi) return nullptr;
    // FindStructure may find nothing; a dynamic_cast of a null pointer is null again, so no
    // separate test is needed.
    return dynamic_cast<Record*>(dmi->FindStructure(type));
}
}  // namespace

int CLocalInfoParser::GetBIOSVendor(char* out) {
    auto* r = FindRecord<CDMI_Bios>(m_dmi, kDMIBios);
    return r ? CopyText(r->vendor, out) : 0;
}

int CLocalInfoParser::GetBIOSVersion(char* out) {
    auto* r = FindRecord<CDMI_Bios>(m_dmi, kDMIBios);
    return r ? CopyText(r->version, out) : 0;
}

int CLocalInfoParser::GetBIOSDate(char* out) {
    auto* r = FindRecord<CDMI_Bios>(m_dmi, kDMIBios);
    return r ? CopyText(r->releaseDate, out) : 0;
}

int CLocalInfoParser::GetMainboardVendor(char* out) {
    auto* r = FindRecord<CDMI_Baseboard>(m_dmi, kDMIBaseboard);
    return r ? CopyText(r->manufacturer, out) : 0;
}

int CLocalInfoParser::GetMainboardModel(char* out) {
    auto* r = FindRecord<CDMI_Baseboard>(m_dmi, kDMIBaseboard);
    return r ? CopyText(r->product, out) : 0;
}

int CLocalInfoParser::GetMainboardRevision(char* out) {
    auto* r = FindRecord<CDMI_Baseboard>(m_dmi, kDMIBaseboard);
    return r ? CopyText(r->version, out) : 0;
}

int CLocalInfoParser::GetMainboardSerialNumber(char* out) {
    auto* r = FindRecord<CDMI_Baseboard>(m_dmi, kDMIBaseboard);
    return r ? CopyText(r->serialNumber, out) : 0;
}

int CLocalInfoParser::GetSystemManufacturer(char* out) {
    auto* r = FindRecord<CDMI_System>(m_dmi, kDMISystem);
    return r ? CopyText(r->manufacturer, out) : 0;
}

int CLocalInfoParser::GetSystemProductName(char* out) {
    auto* r = FindRecord<CDMI_System>(m_dmi, kDMISystem);
    return r ? CopyText(r->productName, out) : 0;
}

int CLocalInfoParser::GetSystemVersion(char* out) {
    auto* r = FindRecord<CDMI_System>(m_dmi, kDMISystem);
    return r ? CopyText(r->version, out) : 0;
}

int CLocalInfoParser::GetSystemSerialNumber(char* out) {
    auto* r = FindRecord<CDMI_System>(m_dmi, kDMISystem);
    return r ? CopyText(r->serialNumber, out) : 0;
}

int CLocalInfoParser::GetSystemUUID(char* out) {
    auto* r = FindRecord<CDMI_System>(m_dmi, kDMISystem);
    // This getter formats its text itself instead of going through CopyText, so it has to test the
    // buffer for null here.
    if (!r || !out) return 0;
    const BYTE* u = r->uuid;
    snprintf(out, kInfoTextSize,
             "%02X%02X%02X%02X-%02X%02X%02X%02X-%02X%02X%02X%02X-%02X%02X%02X%02X",
             u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7],
             u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return 1;
}

int CLocalInfoParser::GetChassisManufacturer(char* out) {
    auto* r = FindRecord<CDMI_SystemEnclosure>(m_dmi, kDMIEnclosure);
    return r ? CopyText(r->manufacturer, out) : 0;
}

int CLocalInfoParser::GetChassisType(char* out) {
    auto* r = FindRecord<CDMI_SystemEnclosure>(m_dmi, kDMIEnclosure);
    return r ? CopyText(r->chassisType, out) : 0;
}

int CLocalInfoParser::GetChassisSerialNumber(char* out) {
    auto* r = FindRecord<CDMI_SystemEnclosure>(m_dmi, kDMIEnclosure);
    return r ? CopyText(r->serialNumber, out) : 0;
}

void CLocalInfoParser::GetMemorySlots(int* slots, int* used, int* mask, int* maxModuleMB, int* maxMemoryMB) {
    // The outputs are preset to -1 before the table is looked at, so every early or empty end
    // leaves them unknown. The mask is not preset: it keeps the caller's value unless at least one
    // used slot gets a bit, so the caller has to initialise it.
    if (slots) *slots = -1;
    if (used) *used = -1;
    if (maxModuleMB) *maxModuleMB = -1;
    if (maxMemoryMB) *maxMemoryMB = -1;
    if (!m_dmi) return;

    // The obsolete type-6 records describe the slots of old boards; when a
    // table has any, they win over the type-17 devices of the same table.
    int modules = 0, modulesUsed = 0, devices = 0, devicesUsed = 0;
    // Both kinds of record are tallied in the same pass and the choice between them is made after
    // the loop, because only the whole table shows whether it has any type-6 record.
    unsigned moduleMask = 0, deviceMask = 0;
    int largestModule = -1, lastCapacity = -1;
    // A board with one array per socket (the X9DRW has two of 128 GB) holds
    // what all its system-memory arrays hold together.
    int64_t systemCapacity = -1;
    // Slot positions are the order in which the records stand in this list, counted separately for
    // each kind. Changing the order of the walk would change the mask.
    CTListIterator<CDMIStructure> it(m_dmi->structures);
    for (CDMIStructure* s = it.First(); s; s = it.Next()) {
        if (s->type == kDMIMemoryModule) {
            auto* m = dynamic_cast<CDMI_MemoryModule*>(s);
            if (m && m->installedSizeMB > 0) {
                ++modulesUsed;
                // Only the first 32 positions have a bit in the mask.
                if (modules < 32) moduleMask |= 1u << modules;
            }
            // Empty slots are counted too, and the position moves on only after the mask was set.
            // Three records with the first and the third filled give 3 slots, 2 used and the mask
            // 1 | 4 = 5.
            ++modules;
        } else if (s->type == kDMIMemoryDevice) {
            auto* d = dynamic_cast<CDMI_MemoryDevice*>(s);
            if (d && d->sizeMB > 0) {
                ++devicesUsed;
                if (devices < 32) deviceMask |= 1u << devices;
            }
            ++devices;
        } else if (s->type == kDMIMemoryController) {
            // Each controller record overwrites the value, so with several of them the last one in
            // the table counts.
            if (auto* c = dynamic_cast<CDMI_MemoryController*>(s)) largestModule = c->maxModuleSizeMB;
        } else if (s->type == kDMIPhysicalMemoryArray) {
            if (auto* a = dynamic_cast<CDMI_PhysicalMemoryArray*>(s)) {
                lastCapacity = a->maxCapacityMB;
                // Only arrays with a known capacity whose use is system memory enter the sum. It
                // starts at -1 for "none seen", which is raised to 0 before the first addition:
                // two arrays of 131072 MB give 131072, then 262144. The sum is kept in 64 bits so
                // that several large arrays cannot overflow it.
                if (a->maxCapacityMB > 0 && strcmp(a->use, "System Memory") == 0)
                    systemCapacity = std::max<int64_t>(systemCapacity, 0) + a->maxCapacityMB;
            }
        }
    }

    // The presence of type-6 records decides, not whether they are filled, and all three values
    // come from the same kind. With two empty type-6 records and four type-17 devices the answer
    // is 2 slots, not 4.
    int slotCount = modules > 0 ? modules : devices;
    int usedCount = modules > 0 ? modulesUsed : devicesUsed;
    unsigned usedMask = modules > 0 ? moduleMask : deviceMask;

    if (slots && slotCount > 0) *slots = slotCount;
    // A count of 0 is not written, so a table whose slots are all empty reports -1 used, the same
    // as an unknown number.
    if (used && usedCount > 0) *used = usedCount;
    if (mask && usedMask != 0) *mask = static_cast<int>(usedMask);
    if (maxModuleMB && largestModule > 0) *maxModuleMB = largestModule;
    // A table whose arrays name no use keeps its last array's capacity.
    const int64_t maxCapacity = systemCapacity > 0 ? std::min<int64_t>(systemCapacity, INT_MAX) : lastCapacity;
    // The system memory sum was limited to INT_MAX above, so this conversion to int cannot change
    // the value. A fallback capacity of 0 or less leaves the preset -1.
    if (maxMemoryMB && maxCapacity > 0) *maxMemoryMB = static_cast<int>(maxCapacity);
}

// ---------------------------------------------------------------- display bus

int CLocalInfoParser::GetDisplayBusInterface(int* kind, int* value) {
    // The function itself always answers 1. An unknown bus shows only as -1 in the outputs, which
    // are written at the end on every path, even without a PCI interface.
    int k = -1, v = -1;
    if (m_pci) {
        CTList<CDevice> displays;
        m_pci->FindDevicesByClass(kPCIClassDisplay, -1, &displays);
        // The break statements below leave only the walk over the capabilities; this flag also
        // ends the walk over the devices. A display device with neither capability leaves it
        // false, and the next device is tried.
        bool found = false;
        CTListIterator<CDevice> dit(&displays);
        for (CDevice* d = dit.First(); d && !found; d = dit.Next()) {
            auto* pci = dynamic_cast<CPCIDevice*>(d);
            if (!pci) continue;
            CTListIterator<CPCICapability> cit(pci->GetCapabilities());
            for (CPCICapability* c = cit.First(); c; c = cit.Next()) {
                if (c->GetID() == PCI_CAP_AGP) {
                    auto* agp = dynamic_cast<CPCICaps_AGP*>(c);
                    // The rate counts only when AGP is enabled. An AGP capability that is not
                    // enabled still ends the search, with kind and value both left at -1.
                    if (agp && agp->enabled) {
                        k = kBusAGP;
                        v = agp->currentRate;
                    }
                    found = true;
                    break;
                }
                if (c->GetID() == PCI_CAP_EXPRESS) {
                    // The kind is set before the cast, so a PCI Express device is reported as such
                    // even when its link width cannot be read. A negotiated width of 16 gives kind
                    // 4 and value 16; without the capability's own class the value is -1.
                    k = kBusPCIExpress;
                    auto* pcie = dynamic_cast<CPCICaps_PCIE*>(c);
                    v = pcie ? pcie->negotiatedLinkWidth : -1;
                    found = true;
                    break;
                }
            }
        }
        // The temporary list only refers to the devices; its destructor frees the items.
    }
    if (kind) *kind = k;
    if (value) *value = v;
    return 1;
}

// ---------------------------------------------------------------- memory modules

namespace {
// The module record keeps 0 for an unread size, rating or clock.
int KnownOrUnknown(uint32_t v) { return v > 0 && v <= 0x7FFFFFFF ? static_cast<int>(v) : -1; }
}  // namespace

CModuleInfo* CLocalInfoParser::FindModule(int module) {
    // The limit is the reader's maximum, not the number of modules found. An index between the two
    // still goes to GetModule, so callers have to test the result for null.
    if (!m_spd || module >= CSPDInterface::kMaxModules) return nullptr;
    return m_spd->GetModule(module);
}

int CLocalInfoParser::GetSPDModuleCount() { return m_spd ? m_spd->moduleCount : 0; }

int CLocalInfoParser::GetSPDModuleType(int module) {
    CModuleInfo* m = FindModule(module);
    return m ? m->memoryType : -1;
}

int CLocalInfoParser::GetSPDModuleManufacturer(int module, char* out) {
    CModuleInfo* m = FindModule(module);
    return m ? CopyText(m->moduleMaker, out) : 0;
}

int CLocalInfoParser::GetSPDModulePartNumber(int module, char* out) {
    CModuleInfo* m = FindModule(module);
    return m ? CopyText(m->partNumber, out) : 0;
}

int CLocalInfoParser::GetSPDModuleSerialNumber(int module, char* out) {
    CModuleInfo* m = FindModule(module);
    if (!m || !out) return 0;
    // Eight hexadecimal digits with leading zeros: the number 0x1A2B becomes "00001A2B". A serial
    // number of 0 is written as "00000000" and counts as an answer too. The text does not pass
    // through CopyText, hence the test of the buffer above.
    snprintf(out, kInfoTextSize, "%08X", static_cast<unsigned>(m->serialNumber));
    return 1;
}

int CLocalInfoParser::GetSPDModuleSpecification(int module, char* out) {
    CModuleInfo* m = FindModule(module);
    return m ? CopyText(m->specText, out) : 0;
}

int CLocalInfoParser::GetSPDModuleFormat(int module, char* out) {
    CModuleInfo* m = FindModule(module);
    return m ? CopyText(m->formText, out) : 0;
}

int CLocalInfoParser::GetSPDModuleRating(int module) {
    CModuleInfo* m = FindModule(module);
    // KnownOrUnknown turns the record's 0 into -1, and also a value above 0x7FFFFFFF, which does
    // not fit a signed int. So 8192 stays 8192, while 0 and 0xFFFFFFFF both become -1.
    return m ? KnownOrUnknown(m->pcRating) : -1;
}

int CLocalInfoParser::GetSPDModuleSize(int module) {
    CModuleInfo* m = FindModule(module);
    return m ? KnownOrUnknown(m->sizeMB) : -1;
}

int CLocalInfoParser::GetSPDModuleMaxFrequency(int module) {
    CModuleInfo* m = FindModule(module);
    return m ? KnownOrUnknown(m->maxFrequency) : -1;
}

// What the report calls the module's ranks is the record's bank count: the
// physical banks of SDRAM and DDR modules, the DRAM's internal banks from
// DDR2 on.
int CLocalInfoParser::GetSPDModuleRankCount(int module) {
    CModuleInfo* m = FindModule(module);
    return m ? KnownOrUnknown(m->banks) : -1;
}

float CLocalInfoParser::GetSPDModuleWidth(int module) {
    CModuleInfo* m = FindModule(module);
    // Width, height code and voltage are handed out as the record holds them, without the
    // translation of 0 that size, rating, clock and bank count go through. Here -1 stands for a
    // missing module only as far as this getter is concerned.
    return m ? m->widthMM : -1.0f;
}

int CLocalInfoParser::GetSPDModuleHeightEncoding(int module) {
    CModuleInfo* m = FindModule(module);
    return m ? m->heightCode : -1;
}

float CLocalInfoParser::GetSPDModuleNominalVoltage(int module) {
    CModuleInfo* m = FindModule(module);
    return m ? m->voltage : -1.0f;
}

// ---------------------------------------------------------------- drives

int CLocalInfoParser::GetDriveCount() {
    // -1 stands for a missing storage interface or drive list, so a caller looping over the drives
    // has to treat a negative count as none.
    if (!m_storage || !m_storage->drives) return -1;
    return m_storage->drives->GetCount();
}

int CLocalInfoParser::GetDriveName(int drive, char* out) {
    if (!m_storage) return 0;
    // The index is passed on without a check against GetDriveCount; a null drive gives 0 and
    // leaves the buffer as it was.
    CDrive* d = m_storage->GetDrive(drive);
    return d ? CopyText(d->GetName(), out) : 0;
}

// ---------------------------------------------------------------- batteries

CBattery* CLocalInfoParser::FindBattery(int battery) {
    // Negative indexes are turned away at once, since the counter below starts at 0 and would walk
    // the whole device list without a match.
    if (!m_root || battery < 0) return nullptr;
    int n = 0;
    CTListIterator<CDevice> it(m_root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        if (!(d->GetType() & DEVICE_BATTERY)) continue;
        // The counter moves only for battery devices, so the index is a position among the
        // batteries and not in the device list. With devices fan, battery, disk, battery, index 1
        // is the fourth device. The type flag decides the numbering; an object that is flagged but
        // not a CBattery gives null.
        if (n++ == battery) return dynamic_cast<CBattery*>(d);
    }
    return nullptr;
}

int CLocalInfoParser::GetBatteryCount() {
    if (!m_root) return 0;
    int n = 0;
    CTListIterator<CDevice> it(m_root->GetDevices());
    // Uses the same type test as FindBattery. The two have to stay alike, or indexes below this
    // count would no longer match the batteries FindBattery numbers.
    for (CDevice* d = it.First(); d; d = it.Next())
        if (d->GetType() & DEVICE_BATTERY) ++n;
    return n;
}

float CLocalInfoParser::GetBatteryDesignCapacity(int battery) {
    CBattery* b = FindBattery(battery);
    // The battery and its sensor can be missing independently of each other, since a battery need
    // not have every reading. Both cases give -1.
    return b && b->designCapacity ? b->designCapacity->GetValue() : -1.0f;
}

float CLocalInfoParser::GetBatteryFullChargeCapacity(int battery) {
    CBattery* b = FindBattery(battery);
    return b && b->fullChargeCapacity ? b->fullChargeCapacity->GetValue() : -1.0f;
}

int CLocalInfoParser::GetBatteryWearLevel(int battery) {
    CBattery* b = FindBattery(battery);
    // The conversion cuts the fraction instead of rounding: a reading of 12.7 gives 12.
    return b && b->wearLevel ? static_cast<int>(b->wearLevel->GetValue()) : -1;
}

// ---------------------------------------------------------------- operating system

int CLocalInfoParser::GetOperatingSystemVersion(char* out) {
    // Only the software interface is needed here, so this answer does not depend on the chipset,
    // firmware or module readers.
    return m_software ? CopyText(m_software->GetOSName(), out) : 0;
}

int CLocalInfoParser::GetOperatingSystemSubVersion(char* out) {
    return m_software ? CopyText(m_software->GetBuildText(), out) : 0;
}
