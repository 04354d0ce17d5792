// CKMDriver: the program's handle on its hardware-access kernel driver.
//
// The client picks the driver image that fits the platform, extracts it from
// the program's resources under the temporary directory, installs and starts
// it as a demand-start kernel service (on Windows 9x loads it as a virtual
// device), opens its device and at the end stops and deletes the service and
// removes the file. Around every use of the device it takes the machine-wide
// driver lock "qerd150", which other hardware tools of the same family share:
// the device is open only while the lock is held.
//
// Every typed operation below sends one I/O control (or a short fixed
// sequence of them) and fails at once, with its failure value, while the
// device is closed; all hardware access therefore happens between Lock and
// Unlock. Reads preset their outputs to all ones after that test. 64-bit
// quantities travel as two dwords; argument lists give the high dword first.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/core/list.h"
#include "sdk/driver/ioctl.h"

class CACPITreeNode;  // sdk/driver/acpi_node.h

// Error codes written to Init's and Lock's error variable; besides these a
// wait result (0x80 abandoned, 0x102 time-out) or a Windows error code.
enum DRIVER_ERROR : int {
    DRIVER_ERROR_SUCCESS = 0,
    DRIVER_ERROR_PLATFORM = 0x5002,   // neither Windows 9x nor NT
    DRIVER_ERROR_NO_MUTEX = 0x5003,   // no driver lock
    DRIVER_ERROR_RESOURCE = 0x5007,   // the image to extract has no resource number
};

// Positions in CKMDriver::imageResources (the application fills them with
// 106 to 111 before Init).
enum DRIVER_IMAGE : int {
    DRIVER_IMAGE_VXD = 0,           // Windows 9x virtual device
    DRIVER_IMAGE_X86_WIN8 = 1,      // x86, Windows 8 and later
    DRIVER_IMAGE_X64_WIN8 = 2,      // x64, Windows 8 and later
    DRIVER_IMAGE_IA64 = 3,
    DRIVER_IMAGE_X86 = 4,           // x86, Windows 7 and earlier
    DRIVER_IMAGE_X64 = 5,           // x64, Windows 7 and earlier
    DRIVER_IMAGE_COUNT = 6,
};

// Platform ids as the version query reports them.
enum DRIVER_PLATFORM : int { DRIVER_PLATFORM_9X = 1, DRIVER_PLATFORM_NT = 2 };

// ACPI namespace walk directions.
enum ACPI_RELATION : DWORD {
    ACPI_RELATION_PARENT = 1,
    ACPI_RELATION_FIRST_CHILD = 2,
    ACPI_RELATION_NEXT_SIBLING = 3,
};

// One value returned by an ACPI evaluation.
class CACPIMethod {
public:
    CACPIMethod() = default;
    CACPIMethod(uint16_t t, uint32_t v) : type(t), value(v) {}
    virtual ~CACPIMethod() {}
    uint16_t type = 0;     // 0: integer
    uint32_t value = 0;    // kept for integers only
};

class CKMDriver {
public:
    CKMDriver();
    // Releases nothing: the owner calls Unlock and Shutdown first.
    virtual ~CKMDriver();

    CKMDriver(const CKMDriver&) = delete;
    CKMDriver& operator=(const CKMDriver&) = delete;

    // ------------------------------------------------------------ life cycle
    // Detects the platform, creates the driver lock and (NT) installs, starts
    // and opens the driver once. Nonzero on success; on failure Shutdown(1, 1)
    // has run. error receives 0, a DRIVER_ERROR, a wait result or a Windows code.
    int Init(const char* baseDirectory, int* error, int extract);
    // 1 when the driver lock is held and the device is open. A set `stop`
    // event ends the wait at once, as a time-out.
    int Lock(int* error, DWORD timeoutMs, HANDLE stop = nullptr);
    // Closes the device and releases the driver lock.
    int Unlock();
    // Stops and deletes the service, removes the file and closes the lock.
    void Shutdown(int stop, int remove);

    bool IsOpen() const { return device != INVALID_HANDLE_VALUE; }

    // ------------------------------------------------------------ typed operations
    int GetDriverVersion(int* version);
    int GetKernelVersion(int* major, int* minor, int* build);

    int ReadMSR(DWORD index, DWORD* high, DWORD* low);
    int WriteMSR(DWORD index, DWORD high, DWORD low);
    int OCMailboxCommand(DWORD command, DWORD data, DWORD* outCommand, DWORD* outData);

    int ReadPortByte(DWORD port, BYTE* value);
    int ReadPortWord(DWORD port, WORD* value);
    int ReadPortDword(DWORD port, DWORD* value);
    int WritePortByte(DWORD port, BYTE value);
    int WritePortWord(DWORD port, WORD value);
    int WritePortDword(DWORD port, DWORD value);
    int ReadIndexedByte(DWORD indexPort, DWORD dataPort, DWORD index, BYTE* value);
    int WriteIndexedByte(DWORD indexPort, DWORD dataPort, DWORD index, BYTE value);

    int ReadPhysicalMemory(DWORD addressHigh, DWORD addressLow, DWORD size, void* destination);
    // pciAddress = 0x80000000 | bus << 16 | device << 11 | function << 8.
    int ReadBarMemory(DWORD pciAddress, DWORD barRegister, DWORD mask, DWORD offset, DWORD* high, DWORD* low);
    int ReadRCBADword(DWORD pciAddress, DWORD offset, DWORD* value);
    int WriteRCBADword(DWORD pciAddress, DWORD offset, DWORD value);
    // answer, when given, receives the 8-byte answer (two dwords).
    int QueryPhysicalRange(DWORD address, DWORD zero, DWORD length, DWORD* answer);
    int ReadSMN(DWORD pciAddress, DWORD zero, DWORD smnRegister, DWORD* value);

    // rootPair receives the two context dwords (low, high) of the namespace.
    CACPITreeNode* GetFirstACPINode(DWORD* rootPair);
    CACPITreeNode* GetFirstACPINode(uint64_t* context);
    CACPITreeNode* GetNextACPINode(CACPITreeNode* node, DWORD direction);
    // (operation, zero, facsAddress, pm1aEventBlock, vendorId, value): the
    // ACPI global-lock request; operation 1 acquires (waiting up to value ms),
    // 0 releases.
    int EvaluateACPIMethod(DWORD a0, DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5);
    int ListACPIMethods(DWORD* nodePair, CACPITreeNode* node, CTList<CACPIMethod>* out);
    int ListACPIMethods(uint64_t* context, CACPITreeNode* node, CTList<CACPIMethod>* out);

    // Clock measurements in MHz; -1.0 on failure.
    float MeasureClockWithPMTimer(double timerHz, DWORD pmTimerPort, DWORD counterMsr);
    float GetClockFrequency(DWORD counterMsr);
    float MeasureAPICTimer(double timerHz, DWORD pmTimerPort, DWORD apicBase);
    float MeasureX2APICTimer(double timerHz, DWORD pmTimerPort);
    float MeasureClockWithPIT(float factor, DWORD period);
    int MeasureCacheSize();
    int MeasureBusWidth();
    // GetClockFrequency, and only when that is negative MeasureClockWithPMTimer.
    float MeasureClock(double timerHz, DWORD pmTimerPort, DWORD counterMsr);

    // SMBus transactions done by the driver. Answer 2: the driver did not
    // perform it, the engine drives the controller itself.
    int SMBusICHReadByte(DWORD base, DWORD slave, DWORD command, DWORD clear, BYTE* data);
    int SMBusICHWriteByte(DWORD base, DWORD slave, DWORD command, DWORD clear, BYTE value);
    int SMBusSNBERead(DWORD a0, DWORD a1, DWORD a2, DWORD a3, DWORD a4, BYTE* data);
    int SMBusSKLXRead(DWORD a0, DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, BYTE* data);
    int SMBusNVIDIAReadByte(DWORD base, DWORD slave, DWORD command, BYTE* data);

    int CallSMI(DWORD registers[4]);

    // PCI configuration space. An absent function reads as 0xFF bytes over
    // exactly `size` bytes and succeeds.
    int ReadPCIConfig(int bus, int device, int function, int offset, int size, void* buffer);
    int WritePCIConfig(int bus, int device, int function, int offset, int size, const void* buffer);
    int ReadPCIExpressDword(DWORD address, DWORD id, DWORD* value);
    int WritePCIExpressDword(DWORD address, DWORD id, DWORD value);
    // Configuration mechanism 1 through the port operations.
    int ReadConfigAddressDword(DWORD address, DWORD* value);
    int WriteConfigAddressDword(DWORD address, DWORD value);
    int ReadPCIConfigByPorts(int bus, int device, int function, int reg, DWORD* value);
    int WritePCIConfigByPorts(int bus, int device, int function, int reg, DWORD value);
    // Configuration mechanism 2.
    int ReadPCIConfigMech2(int bus, int device, int function, int reg, DWORD* value);

    // Physical-memory helpers over ReadPhysicalMemory (outputs preset first).
    int ReadPhysicalByte(DWORD addressHigh, DWORD base, DWORD offset, BYTE* value);
    int ReadPhysicalDword(DWORD addressHigh, DWORD base, DWORD offset, DWORD* value);
    int ReadPhysicalQword(DWORD addressHigh, DWORD base, DWORD offset, DWORD* low, DWORD* high);
    int ReadBarMemoryDword(DWORD pciAddress, DWORD barRegister, DWORD mask, DWORD offset, DWORD* value);

    // IA-64 firmware: identification registers (count = 4) and PAL calls on
    // a 64-byte record of four arguments and four results.
    int ReadIA64ProcessorId(void* buffer, int* count);
    int CallPAL(void* record);

    // ------------------------------------------------------------ fields
    HANDLE device;                       // INVALID_HANDLE_VALUE while closed
    SC_HANDLE serviceManager;            // kept only during install and stop
    int extract;                         // 1: extract the image and remove it again
    char computerName[512];
    char baseDirectory[512];
    char driverDirectory[512];
    char driverFileName[256];
    char serviceName[64];
    int platform;                        // DRIVER_PLATFORM, -1 unknown
    int major, minor;
    int x64;                             // 32-bit program under WOW64 on x64
    int ia64;
    int alpha;
    int arm;
    int architecture;                    // native processor architecture code
    HANDLE driverLock;
    int driverVersion;
    int windows8OrLater;
    int imageResources[DRIVER_IMAGE_COUNT];

    // The driver file's full path (directory, separator, file name).
    void GetDriverPath(char* path, size_t size) const;

private:
    void DetectPlatform();
    void CreateDriverLock();
    int OpenDevice(int* error);
    int InstallAndStart();
    int ExtractImage(int resource);
    int ExtractVxd();
    void DeleteDriverFile();
    void StopService();
    void DeleteService();
    int SetLoadDriverPrivilege(bool enable);

    // One DeviceIoControl on the open device; false on failure.
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);
    bool IsNT() const { return platform == DRIVER_PLATFORM_NT; }
    bool Is9x() const { return platform == DRIVER_PLATFORM_9X; }
    int ReadPortVxd(DWORD code, DWORD port, DWORD* value);
    // One port access through the NT or the 9x driver, by the platform;
    // a failed read leaves *value alone.
    int ReadPort(DWORD ntCode, DWORD vxdCode, DWORD port, DWORD* value);
    int WritePort(DWORD ntCode, DWORD vxdCode, DWORD port, DWORD value);
};
