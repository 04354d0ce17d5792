// The hardware-monitor interface, batteries and the super-I/O
// configuration-mode accessors. Until the monitor detection is built the
// interface finds no monitors; it still refuses the systems it must not
// touch and keeps the mainboard's memory-load sensor.
#pragma once

#include <cstdint>

#include "sdk/core/device.h"
#include "sdk/core/interface.h"

class CSensor;
class CRegisterSpace;
class CLPCRegisterSpace;

class CHardwareMonitorInterface : public CInterface {
public:
    // The board keys are not kept: every step reads them from the root's
    // mainboard.
    CHardwareMonitorInterface(int boardHash, int boardSum, int flags);
    ~CHardwareMonitorInterface() override;
    // 0 for the excluded systems (by the hashes of the SMBIOS system product
    // name and serial number), else 1.
    int Init() override;
    void Close() override {}
    // Updates the readings; the first pass creates the mainboard's "System
    // Memory" utilisation sensor.
    void Refresh();
    // Looks for super-I/O chips at 0x2E and 0x4E (sdk/hwmon/superio_scan.cpp);
    // each one found joins the root's device list as a CLPCIO record.
    // Nonzero when a chip was found.
    int ScanSuperIO();

    int flags;  // MONITOR_FLAG_*
};

// One battery, a device of the root's device list; the battery monitor sets
// the sensors (root-owned), null when absent.
class CBattery : public CCompositeDevice {
public:
    explicit CBattery(const char* name);
    const char* GetName() override { return name; }

    CSensor* designCapacity = nullptr;      // mWh
    CSensor* fullChargeCapacity = nullptr;  // mWh
    CSensor* currentCapacity = nullptr;
    CSensor* voltage = nullptr;
    CSensor* wearLevel = nullptr;  // percent
    CSensor* chargeLevel = nullptr;
    CSensor* cycleCount = nullptr;
    char name[256];
    char serialNumber[256] = {};
    char manufacturer[256] = {};
    char uniqueId[256] = {};
    char chemistry[128] = {};
};

// The unlock-and-access object of one super-I/O chip on its LPC
// configuration space (0x2E/0x2F or 0x4E/0x4F). The base reads nothing,
// writes nothing, and its Enter succeeds without a key.
class CConfigMode {
public:
    CConfigMode(CRegisterSpace* space, uint8_t monitorDevice) : space(space), monitorDevice(monitorDevice) {}
    virtual ~CConfigMode() {}  // the space belongs to the root
    virtual int ReadConfig(int index, uint8_t* out);
    virtual int WriteConfig(int index, int value);
    virtual int Enter() { return 1; }
    virtual void Exit() {}
    virtual void Hook(int) {}

    // The space's base port, -1 without a space.
    int GetPort() const;

    CRegisterSpace* space;  // not owned; may be null
    uint8_t monitorDevice;  // logical device of the hardware monitor
};

// Winbond and Nuvoton chips: 0x87 twice to enter, 0xAA to leave; the
// hardware monitor is logical device 0x0B.
class Winbond_LPCIO_ConfigMode : public CConfigMode {
public:
    explicit Winbond_LPCIO_ConfigMode(CLPCRegisterSpace* space);
    int ReadConfig(int index, uint8_t* out) override;
    int WriteConfig(int index, int value) override;
    int Enter() override;
    void Exit() override;
};
