// The query interface over the library in this process. It owns the driver
// client and the memory-module reader; every interface pointer below is an
// alias of an object that the library root owns.
//
// Calling order: constructor, Init once, Scan once, the getters (with Refresh
// between them when fresh live readings are wanted), Close once, destructor.
// Everything up to Close runs on the worker thread; Close runs on the
// user-interface thread after the worker has ended, so the fields are never
// written while a getter reads them.
#pragma once

#include "app/info_parser.h"

class ZARVOSDK;
class CKMDriver;
class CSoftwareInterface;
class CCPUInterface;
class CPCIInterface;
class CChipsetInterface;
class CSMBusInterface;
class CSPDInterface;
class CDMIInterface;
class CACPIInterface;
class CHardwareMonitorInterface;
class CDisplayInterface;
class CStorageInterface;
class CProcessor;
class CModuleInfo;
class CBattery;

class CLocalInfoParser : public CInfoParser {
public:
    // The driver version this program was built for; any other one is refused.
    static constexpr int kDriverVersion = 336;
    // A progress callback of the memory-module reader (called with -1).
    using StepCallback = int (*)(int);

    CLocalInfoParser();
    ~CLocalInfoParser() override;

    int Init(int* error) override;
    int Scan(int* error) override;
    void Close() override;
    int Refresh() override;

    int GetProcessorCount() override;
    int GetProcessorIndex(int cpu) override;
    int GetCoreCount(int cpu) override;
    int GetThreadCount(int cpu) override;
    int GetCacheSize(int cpu, int level, int type, int* sizeKB) override;
    int GetCacheGeometry(int cpu, int level, int type, int* lineBytes, int* ways) override;
    int GetChipsetCacheSize(int* sizeKB) override;
    int GetProcessorName(int cpu, char* out) override;
    int GetProcessorCodeName(int cpu, char* out) override;
    int GetProcessorCoreStepping(int cpu, char* out) override;
    int GetProcessorSpecification(int cpu, char* out) override;
    int GetProcessorPackage(int cpu, char* out) override;
    int GetProcessorBrandId(int cpu) override;
    float GetProcessorTechnology(int cpu) override;
    int GetProcessorStockFrequency(int cpu) override;
    float GetProcessorRatedBusFrequency(int cpu) override;
    int IsProcessorEngineeringSample(int cpu) override;
    int GetProcessorBaseFamily(int cpu) override;
    int GetProcessorBaseModel(int cpu) override;
    int GetProcessorStepping(int cpu) override;
    int GetProcessorFamily(int cpu) override;
    int GetProcessorModel(int cpu) override;
    int IsInstructionSetSupported(int cpu, int feature) override;
    int GetProcessorClassCode(int cpu) override;
    float GetCoreMultiplier(int cpu, int core) override;
    float GetCoreMinMultiplier(int cpu, int core) override;
    float GetCoreMaxMultiplier(int cpu, int core) override;
    float GetCoreFrequency(int cpu, int core) override;
    float GetBusFrequency() override;

    int GetMemorySize() override;
    int GetMemoryType() override;
    int GetMemoryChannels() override;
    float GetMemoryFrequency() override;
    float GetMemoryCASLatency() override;
    float GetMemoryTimingReserved() override;
    int GetMemoryRCD() override;
    int GetMemoryRP() override;
    int GetMemoryRAS() override;
    int GetMemoryCycleReserved() override;
    int GetMemoryCommandRate() override;
    float GetMemoryValueReserved(int value) override;

    int GetNorthBridgeVendor(char* out) override;
    int GetNorthBridgeModel(char* out) override;
    int GetNorthBridgeRevision(char* out) override;
    int GetSouthBridgeVendor(char* out) override;
    int GetSouthBridgeModel(char* out) override;
    int GetSouthBridgeRevision(char* out) override;
    int GetBIOSVendor(char* out) override;
    int GetBIOSVersion(char* out) override;
    int GetBIOSDate(char* out) override;
    int GetMainboardVendor(char* out) override;
    int GetMainboardModel(char* out) override;
    int GetMainboardRevision(char* out) override;
    int GetMainboardSerialNumber(char* out) override;
    int GetSystemManufacturer(char* out) override;
    int GetSystemProductName(char* out) override;
    int GetSystemVersion(char* out) override;
    int GetSystemSerialNumber(char* out) override;
    int GetSystemUUID(char* out) override;
    int GetChassisManufacturer(char* out) override;
    int GetChassisType(char* out) override;
    int GetChassisSerialNumber(char* out) override;

    void GetMemorySlots(int* slots, int* used, int* mask, int* maxModuleMB, int* maxMemoryMB) override;
    int GetDisplayBusInterface(int* kind, int* value) override;

    int GetSPDModuleCount() override;
    int GetSPDModuleType(int module) override;
    int GetSPDModuleManufacturer(int module, char* out) override;
    int GetSPDModulePartNumber(int module, char* out) override;
    int GetSPDModuleSerialNumber(int module, char* out) override;
    int GetSPDModuleSpecification(int module, char* out) override;
    int GetSPDModuleFormat(int module, char* out) override;
    int GetSPDModuleRating(int module) override;
    int GetSPDModuleSize(int module) override;
    int GetSPDModuleMaxFrequency(int module) override;
    int GetSPDModuleRankCount(int module) override;
    float GetSPDModuleWidth(int module) override;
    int GetSPDModuleHeightEncoding(int module) override;
    float GetSPDModuleNominalVoltage(int module) override;

    int GetDriveCount() override;
    int GetDriveName(int drive, char* out) override;

    int GetBatteryCount() override;
    float GetBatteryDesignCapacity(int battery) override;
    float GetBatteryFullChargeCapacity(int battery) override;
    int GetBatteryWearLevel(int battery) override;

    int GetOperatingSystemVersion(char* out) override;
    int GetOperatingSystemSubVersion(char* out) override;

    int Lock(int timeoutMs) override;
    void Unlock() override;

    // The installed memory size in MB: the system's total rounded up to an
    // even number of MB (firmware and integrated graphics keep a little of
    // every module for themselves), or the modules' own sum when that is
    // larger. totalBytes is what the system reports; spdSumMB the sum of the
    // module sizes above 0.
    static int InstalledMemorySize(double totalBytes, int spdSumMB);

    // Copies a library text into a caller's buffer of kInfoTextSize bytes as it
    // stands (never read as a format): 1 when a text was copied, 0 when the
    // text is missing or empty, the buffer then left as it was.
    static int CopyText(const char* text, char* out);

protected:
    // One progress step of the scan; null text is a step without text. The
    // application's progress functions by default; a test records them.
    virtual void ProgressStep(const char* text);
    // The memory-module reader's progress callback.
    virtual StepCallback SPDProgressCallback();
    // The reader's scan and, when it found modules, their decoding, both with
    // the progress callback.
    virtual void ScanMemoryModules(StepCallback step);
    // The class code of processor 0, -1 without one.
    virtual int FirstProcessorClassCode();

    CProcessor* FindProcessor(int cpu);
    CModuleInfo* FindModule(int module);
    CBattery* FindBattery(int battery);
    int ComputeMemorySize();

    ZARVOSDK* m_root = nullptr;
    CSoftwareInterface* m_software = nullptr;
    CKMDriver* m_driver = nullptr;
    CCPUInterface* m_cpu = nullptr;
    CPCIInterface* m_pci = nullptr;
    CChipsetInterface* m_chipset = nullptr;
    CSMBusInterface* m_smbus = nullptr;
    CSPDInterface* m_spd = nullptr;
    CDMIInterface* m_dmi = nullptr;
    CACPIInterface* m_acpi = nullptr;
    CHardwareMonitorInterface* m_monitor = nullptr;
    CDisplayInterface* m_display = nullptr;
    CStorageInterface* m_storage = nullptr;
    int m_memorySize = -1;
};
