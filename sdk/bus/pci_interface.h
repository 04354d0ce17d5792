// The PCI detection interface: how configuration space is reached, the bus
// scan into CPCIDevice nodes of the root's device list, the enhanced
// configuration window, and lookups by location, id and class.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CDevice;

class CPCIInterface : public CInterface {
public:
    CPCIInterface();
    ~CPCIInterface() override;  // deletes nothing: the spaces belong to the root

    // Probes the mechanism and creates the configuration spaces; 0 when no
    // mechanism works. Does not enumerate.
    int Init() override;
    void Close() override {}

    // "Access_PCI" around multi-step configuration sequences (index register,
    // then data register). Signalled or abandoned: 1; no mutex: 1.
    int Lock(int timeoutMs);
    void Unlock();

    // 1 driver configuration call, 2 configuration mechanism #2, 0 none; sets
    // the bus, device and function counts.
    int ProbeMechanism();

    // The legacy space of the mechanism in use, or null.
    CPCIRegisterSpace* GetConfigSpace();
    // The first enhanced configuration space of the root, or null.
    CPCIExpressRegisterSpace* GetExpressConfigSpace();
    CPCIRegisterSpace* GetPrimarySpace() const { return m_primary; }
    CPCIRegisterSpace* GetSecondarySpace() const { return m_secondary; }

    // Registers below 256 through the legacy space, from 256 on through the
    // enhanced space; `out` is preset to all ones. The value is the 32 bits
    // from the byte offset `reg` on, whatever its alignment.
    int ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out);
    int WriteConfigDword(int bus, int device, int function, int reg, uint32_t value);

    // The first PCI device of the root's device list at this location
    // (compared as bytes), through an index by location that follows the
    // list: the scan probes every location, and walking the list for each
    // probe made the scan quadratic.
    CPCIDevice* FindDevice(int bus, int device, int function);
    // Each empties `out` (items only) when given, appends the matches in
    // device-list order and returns their number.
    int FindDevicesByID(int vendor, int device, CTList<CDevice>* out);
    int FindDevicesOnBusByID(int bus, int vendor, int device, CTList<CDevice>* out);
    int FindDevicesByClass(int baseClass, int subClass, CTList<CDevice>* out);  // subClass -1: any

    // Enumerates every bus, device and function: adds new functions, removes
    // vanished ones, keeps the nodes of those that stayed.
    int ScanBus();
    // Finds the enhanced configuration window from the host bridges' registers.
    void FindExpressConfigBase();
    // Moves every PCI Express device to the enhanced space and re-reads its
    // extended capabilities.
    void AttachExpressConfigSpace();
    // The enhanced configuration space on the root's physical-memory window
    // at `base` (found or created, with address high 0), then
    // AttachExpressConfigSpace; nothing while a space exists or for base 0.
    void AttachExpressConfigSpaceAt(uint32_t base);

    int GetMechanism() const { return m_mechanism; }
    int GetBusCount() const { return m_busCount; }
    int GetDeviceCount() const { return m_deviceCount; }
    int GetFunctionCount() const { return m_functionCount; }
    // Scans only the buses below `count` from now on (never more than the
    // mechanism reaches): for a caller that knows the machine's highest bus.
    void LimitBusCount(int count) {
        if (count > 0 && count < m_busCount) m_busCount = count;
    }

private:
    CPCIDevice* CreateDevice(CPCIRegisterSpace* space, int bus, int device, int function,
                             CPCIExpressRegisterSpace* express);
    void RemoveDevice(CPCIDevice* device);
    // Rebuilds the location index when the device list changed since it
    // was built. Called with m_indexLock held.
    void RefreshIndex(const CTList<CDevice>* devices);
    // Whether any function of (bus, device) has a node.
    bool HasFunctionsAt(int bus, int device);

    void* m_mutex;  // HANDLE of "Access_PCI", not owned
    int m_busCount = 256;
    int m_deviceCount = 32;
    int m_functionCount = 8;
    int m_mechanism = 1;
    int m_selector = 1;
    CPCIRegisterSpace* m_primary = nullptr;
    CPCIRegisterSpace* m_secondary = nullptr;

    // Location (bus << 16 | device << 8 | function) to the first device
    // there, valid for m_indexedList at m_indexedChanges. Monitoring threads
    // look devices up too, hence the lock.
    std::mutex m_indexLock;
    std::unordered_map<uint32_t, CPCIDevice*> m_index;
    std::unordered_set<uint32_t> m_indexedDevices;  // bus << 16 | device << 8
    const CTList<CDevice>* m_indexedList = nullptr;
    unsigned m_indexedChanges = 0;
};
