// The root's interface factory: the one place of the library that knows
// every area. Each factory makes its area's interface, initialises it and
// keeps it on the root's list; it sits above all areas so that sdk/core
// itself knows none of them.
#include "sdk/core/root.h"

#include <cstdint>

#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/display/display_interface.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/software/software_interface.h"
#include "sdk/storage/storage_interface.h"

namespace {

// Boards whose SMBus scan is known to go wrong, by board-name hash: no SMBus
// interface is made for them at all.
constexpr uint32_t kSMBusRefusedBoards[] = {
    0x000353C0u, 0x00A6D404u, 0x00BDA86Eu, 0xAF15B764u, 0xB88438E0u, 0xD78ADB60u, 0xD78E8234u,
};

}  // namespace

// ------------------------------------------------------------------ factories

template <class T, class Init, class... Args>
int ZARVOSDK::CreateInterface(T*& field, bool publishEarly, Init init, Args... args) {
    T* object = new T(args...);
    // With publishEarly the root's field already points at the object while its initialiser runs,
    // so code reached from there can find it through the root. Otherwise the field keeps its
    // former value until the initialiser has succeeded.
    if (publishEarly) field = object;
    // An initOverride that is set replaces the initialiser of whichever interface is being made;
    // its result is judged the same way.
    int result = initOverride ? initOverride(object) : init(object);
    // Zero means failure. The field is cleared before the delete, so an early-published pointer is
    // gone by the time the destructor runs.
    if (!result) {
        field = nullptr;
        delete object;
        return 0;
    }
    // Only an initialised object joins the list, and the caller gets the initialiser's own
    // non-zero result.
    interfaces->Add(object);
    field = object;
    return result;
}

namespace {
template <class T>
int RunInit(T* object) {
    return object->Init();
}
}  // namespace

int ZARVOSDK::CreatePCIInterface() { return CreateInterface(pciInterface, false, RunInit<CPCIInterface>); }

// The trailing arguments go to the constructor, not to the initialiser, which receives only the
// object.
int ZARVOSDK::CreateACPIInterface(int boardHash, int boardSum, int flags) {
    return CreateInterface(acpiInterface, false, RunInit<CACPIInterface>, boardHash, boardSum, flags);
}

int ZARVOSDK::CreateChipsetInterface(int flags) {
    return CreateInterface(chipsetInterface, true, RunInit<CChipsetInterface>, flags);
}

int ZARVOSDK::CreateDMIInterface() {
    // This type is brought up by Scan, not Init, so a lambda takes the place of RunInit.
    return CreateInterface(dmiInterface, true, [](CDMIInterface* d) { return d->Scan(); });
}

int ZARVOSDK::CreateCPUInterface(int flags) {
    return CreateInterface(cpuInterface, false, RunInit<CCPUInterface>, flags);
}

int ZARVOSDK::CreateSMBusInterface(int boardHash, int boardSum) {
    // The hash is compared as unsigned, so 0xAF15B764, which arrives as a negative int, still
    // matches its entry. A refused board returns 0 like a failed initialiser, but the field is
    // left untouched.
    for (uint32_t refused : kSMBusRefusedBoards)
        if (static_cast<uint32_t>(boardHash) == refused) return 0;
    return CreateInterface(smbusInterface, false, RunInit<CSMBusInterface>, boardHash, boardSum);
}

int ZARVOSDK::CreateSoftwareInterface() {
    return CreateInterface(softwareInterface, false, [](CSoftwareInterface* s) { return s->Scan(); });
}

int ZARVOSDK::CreateStorageInterface(int boardHash, int boardSum, int flags) {
    return CreateInterface(storageInterface, false, RunInit<CStorageInterface>, boardHash, boardSum, flags);
}

int ZARVOSDK::CreateDisplayInterface(int flags) {
    return CreateInterface(displayInterface, true, RunInit<CDisplayInterface>, flags);
}

int ZARVOSDK::CreateHardwareMonitorInterface(int boardHash, int boardSum, int flags) {
    return CreateInterface(hardwareMonitorInterface, false, RunInit<CHardwareMonitorInterface>, boardHash, boardSum,
                           flags);
}

// ------------------------------------------------------------------ lookups

CMemoryModule* ZARVOSDK::FindMemoryModule(int moduleIndex, int memoryType) {
    CTListIterator<CDevice> it(devices);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        // GetType is tested as a bit mask, and the cast below relies on that bit.
        if (!(d->GetType() & DEVICE_MEMORY_MODULE)) continue;
        auto* module = static_cast<CMemoryModule*>(d);
        // A module without an SPD record is passed over, since index and memory type are read from
        // it. Both must match; the first such module in list order wins.
        if (module->spdRecord && module->spdRecord->index == moduleIndex && module->spdRecord->memoryType == memoryType)
            return module;
    }
    return nullptr;
}
