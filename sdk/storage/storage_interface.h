// The storage interface: the machine's physical drives, found by drive
// number and identified through the storage stack's pass-through paths
// (ATA, legacy SMART, SCSI/SAT bridges, NVMe protocol queries).
#pragma once

#include "platform/win32/types.h"
#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CCounterSensor;
class CUtilizationSensor;

// Creation flags.
constexpr int STORAGE_FLAG_READ_SLEEPING = 0x2000000;  // volumes and SMART also of drives not working
constexpr int STORAGE_FLAG_USB_BRIDGES = 0x4000000;    // list USB drives, identify them through bridges

// Drive flags.
constexpr int DRIVE_FLAG_SSD = 1;
constexpr int DRIVE_FLAG_SMART = 2;
constexpr int DRIVE_FLAG_TRIM = 4;
constexpr int DRIVE_FLAG_REMOVABLE_MEDIA = 0x10;

// Which identify path answered.
constexpr int IDENTIFY_ATA = 0;
constexpr int IDENTIFY_NVME_PROTOCOL = 1;
constexpr int IDENTIFY_NVME_SECURITY = 2;
constexpr int IDENTIFY_NVME_SCSI_PORT = 3;
constexpr int IDENTIFY_SAT_12 = 4;
constexpr int IDENTIFY_BRIDGE_DF = 5;
constexpr int IDENTIFY_BRIDGE_24 = 6;

constexpr int kMaxPhysicalDrives = 56;  // "\\.\PhysicalDrive0" to 55
constexpr int kSMARTAttributeSlots = 27;  // of the 30 slots of the SMART data, the first 27 are read

// One SMART attribute as the drive reports it in its 12-byte slot.
struct stSMARTAttribute {
    BYTE id;
    WORD flags;
    BYTE current;
    BYTE worst;
    BYTE raw[6];  // little-endian
    BYTE reserved;
};

// A mounted volume of a drive.
class CVolume {
public:
    virtual ~CVolume() {}
    int letter = -1;  // the lower-case drive letter's character code
    double totalBytes = -1.0;
    double freeBytes = -1.0;
    CUtilizationSensor* spaceSensor = nullptr;  // the root's, or null
};

// One physical drive; a device of the root's device list.
class CDrive : public CCompositeDevice {
public:
    explicit CDrive(int index);
    ~CDrive() override;
    const char* GetName() override { return model; }
    virtual const char* GetSerialNumber() { return serialNumber; }

    char* path = nullptr;  // owned; null or empty: "\\.\PhysicalDrive%d" with `index`
    int index;
    int flags = 0;
    int identifyMethod = IDENTIFY_ATA;
    char* model;         // 512 bytes, owned
    char* firmware;      // 512 bytes, owned
    char* serialNumber;  // 512 bytes, owned
    int deviceNumber = -1;
    int ataMajorVersion = 0;
    int rotationRate = -1;  // revolutions per minute
    CTemperatureSensor* assemblyTemperature = nullptr;  // the root's
    CTemperatureSensor* airFlowTemperature = nullptr;
    CCounterSensor* powerOnHours = nullptr;
    CCounterSensor* powerCycleCount = nullptr;
    int readErrorRateRaw = -1;
    int powerState = 1;  // 1 working, 0 not working
    int sizeMB = 0;
    int removable = -1;
    int busType = -1;  // STORAGE_BUS_TYPE; 0 when the descriptor query failed
    CTList<CVolume>* volumes = nullptr;      // owned with its volumes; null without a volume
    int attributeCount = 0;                  // filled entries of `attributes`, packed from 0
    stSMARTAttribute* attributes = nullptr;  // owned; kSMARTAttributeSlots entries once read
};

class CStorageInterface : public CInterface {
public:
    CStorageInterface(int boardHash, int boardSum, int flags);
    ~CStorageInterface() override;  // frees the drive list, not the drives
    int Init() override;            // enumerates the drives; 1
    void Close() override {}

    // The n-th drive (from 0), or null.
    CDrive* GetDrive(int n) const;
    int GetDriveCount() const { return drives ? drives->GetCount() : 0; }
    // Appends to the drive list and to the root's device list.
    void AddDrive(CDrive* drive);

    // Opens the drive for a query (NT only); 1 and the handle on success.
    int OpenDrive(CDrive* drive, HANDLE* handle);
    // IDENTIFY or SMART through the ATA pass-through; size at most 512.
    int ATAPassThrough(HANDLE handle, int driveIndex, int command, int feature, BYTE* buffer, int size);
    // The same through a SCSI command of USB bridge type 4, 5 or 6.
    int SATPassThrough(HANDLE handle, int driveIndex, int bridgeType, int command, int feature, BYTE* buffer, int size);
    // Turns trailing spaces into NUL; the text's former length.
    static int TrimTrailingSpaces(char* text);
    void DecodeIdentify(CDrive* drive, const BYTE* identify);
    void DecodeNVMeIdentify(CDrive* drive, const BYTE* identify);
    // NVMe Identify Controller into a 4096-byte buffer.
    int NVMeIdentifyByProtocol(HANDLE handle, BYTE* buffer);
    int NVMeIdentifyBySecurityProtocol(HANDLE handle, BYTE* buffer);
    int NVMeIdentifyByScsiPort(HANDLE handle, BYTE* buffer);
    void ReadPowerState(CDrive* drive);
    void ApplyControllerExceptions(CDrive* drive);
    // Device number, volumes with their space, capacity and media kind.
    void ScanVolumes(CDrive* drive);
    // SMART data or the NVMe health log by the drive's bus and identify
    // path; 0 when the drive was not opened.
    int ReadSMART(CDrive* drive);
    // ATA SMART data (512 bytes) into attributes and sensors; 1.
    int DecodeSMARTAttributes(const BYTE* data, const BYTE* thresholds, CDrive* drive);
    // The NVMe SMART/health log (log page 2) into 512 bytes of `buffer`.
    int NVMeHealthByProtocol(HANDLE handle, BYTE* buffer);
    int NVMeHealthBySecurityProtocol(HANDLE handle, BYTE* buffer);
    int NVMeHealthByMiniport(HANDLE handle, BYTE* buffer);
    int NVMeHealthByScsiPort(HANDLE handle, BYTE* buffer);
    int DecodeNVMeHealth(const BYTE* log, CDrive* drive);

    int flags;
    int boardHash;
    int boardSum;
    int ataPassThrough = 0;
    CTList<CDevice>* drives = nullptr;  // references; created with the first drive

private:
    void Probe(int index);
    // Volumes and SMART only of a working drive, unless asked to read sleeping ones.
    bool MayOpen(const CDrive* drive) const;
    // The NVMe miniport request for log page 2 sent to `handle`.
    int NVMeHealthMiniport(HANDLE handle, uint32_t dword10, uint32_t timeout, BYTE* buffer);
    // The NVMe protocol query of one data type and value, sub-value 0 then all ones.
    int NVMeProtocolQuery(HANDLE handle, uint32_t dataType, uint32_t value, BYTE* buffer, size_t size);
    // The security-protocol tunnel with CDB byte 3 `operation`; 512 bytes.
    int NVMeSecurityTunnel(HANDLE handle, BYTE operation, const BYTE* dataOut, BYTE* buffer);
    // The "NvmeMini" request of one admin command to `handle`.
    int NVMeMiniport(HANDLE handle, const uint32_t command[16], uint32_t timeout, BYTE* buffer, size_t size);
    // The "\\.\SCSIn:" adapter of the drive, or INVALID_HANDLE_VALUE.
    HANDLE OpenScsiPort(HANDLE drive);
};
