// The storage interface: the machine's physical drives. Until the drive
// enumeration is built it initialises with no drives.
#pragma once

#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

// One physical drive; a device of the root's device list.
class CDrive : public CCompositeDevice {
public:
    explicit CDrive(int index);
    ~CDrive() override;
    const char* GetName() override { return model; }
    virtual const char* GetSerialNumber() { return serialNumber; }

    char* path = nullptr;  // owned; null: "\\.\PhysicalDrive%d" with `index`
    int index;
    int flags = 0;
    int identifyMethod = 0;
    char* model;         // 512 bytes, owned
    char* firmware;      // 512 bytes, owned
    char* serialNumber;  // 512 bytes, owned
    int deviceNumber = -1;
    int ataMajorVersion = 0;
    int rotationRate = -1;
    int readErrorRateRaw = -1;
    int powerState = 1;
    int sizeMB = 0;
    int removable = -1;
    int busType = -1;
};

class CStorageInterface : public CInterface {
public:
    CStorageInterface(int boardHash, int boardSum, int flags);
    ~CStorageInterface() override;  // frees the drive list, not the drives
    int Init() override;  // 1
    void Close() override {}

    // The n-th drive (from 0), or null.
    CDrive* GetDrive(int n) const;
    int GetDriveCount() const { return drives ? drives->GetCount() : 0; }
    // Appends to the drive list and to the root's device list.
    void AddDrive(CDrive* drive);

    int flags;
    int boardHash;
    int boardSum;
    int ataPassThrough = 0;
    CTList<CDevice>* drives = nullptr;  // references; created with the first drive
};
