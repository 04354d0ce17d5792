// The query interface: the application asks it one value at a time and never
// talks to the library directly. The bodies here answer that there is no data;
// CLocalInfoParser answers from the library in this process.
//
// The order of the virtual operations is fixed: every operation keeps its slot,
// also the reserved ones that nobody calls, so an implementation built against
// an older list still lines up.
//
// Text outputs are caller buffers of kInfoTextSize bytes.
#pragma once

// The bodies below double as the "no data" answers, so an implementation overrides only what it
// can supply. The answers follow the return type: 0 from an operation that fills caller outputs,
// which stay unwritten, and usually -1 or -1.0f from one that returns the value itself. The
// application holds the object by this type and deletes it through it, hence the virtual
// destructor in the last slot.
class CInfoParser {
public:
    // The text operations take no length, so an implementation has to rely on this size; a smaller
    // caller buffer could be overrun.
    static constexpr int kInfoTextSize = 512;
    // Init's error when the temporary folder cannot take the driver's file
    // (ERROR_DIRECTORY): nothing was written, the job stops.
    static constexpr int kTempFolderUnusable = 267;

    // Has to be spelled out: declaring the copy constructor, even as deleted, suppresses the
    // implicit default constructor.
    CInfoParser() {}
    // CLocalInfoParser owns its driver client and module reader through raw pointers and deletes
    // them in Close; a copy would delete them a second time.
    CInfoParser(const CInfoParser&) = delete;
    CInfoParser& operator=(const CInfoParser&) = delete;

    // 0-3: life cycle
    virtual int Init(int* error) { (void)error; return 0; }
    // Comes after Init, which prepares the driver. A result of 0 does not imply that *error was
    // set: CLocalInfoParser writes 1 there when the driver version does not match, but leaves it
    // alone when the library lock cannot be had. The caller should therefore preset it.
    virtual int Scan(int* error) { (void)error; return 0; }
    // Called once the worker has ended and before the object is deleted. CLocalInfoParser clears
    // its pointers here, so the check in its destructor does not close a second time.
    virtual void Close() {}
    // 0 means that nothing was renewed and the earlier readings stand. In CLocalInfoParser that
    // happens when there is no library instance or its lock is not free within 100 ms; its Scan
    // then asks again.
    virtual int Refresh() { return 0; }

    // 4-9: processor packages and caches
    virtual int GetProcessorCount() { return 1; }
    // -1 rather than 0, because 0 is the index of the first processor.
    virtual int GetProcessorIndex(int cpu) { (void)cpu; return -1; }
    // Answers 1, as the package and thread counts do, so nested loops over a parser without data
    // still make one pass: processor 0, core 0, where GetCoreFrequency then gives -1.0f.
    virtual int GetCoreCount(int cpu) { (void)cpu; return 1; }
    virtual int GetThreadCount(int cpu) { (void)cpu; return 1; }
    // The result says whether sizeKB was written. On 0 it still holds whatever the caller put
    // there.
    virtual int GetCacheSize(int cpu, int level, int type, int* sizeKB) {
        (void)cpu; (void)level; (void)type; (void)sizeKB; return 0;
    }
    virtual int GetCacheGeometry(int cpu, int level, int type, int* lineBytes, int* ways) {
        (void)cpu; (void)level; (void)type; (void)lineBytes; (void)ways; return 0;
    }

    // 10
    virtual int GetChipsetCacheSize(int* sizeKB) { (void)sizeKB; return 0; }

    // 11-15: processor texts
    virtual int GetProcessorName(int cpu, char* out) { (void)cpu; (void)out; return 0; }
    // On 0 not even a terminator is stored, so the buffer must not be read as a string unless the
    // caller cleared it beforehand.
    virtual int GetProcessorCodeName(int cpu, char* out) { (void)cpu; (void)out; return 0; }
    virtual int GetProcessorCoreStepping(int cpu, char* out) { (void)cpu; (void)out; return 0; }
    virtual int GetProcessorSpecification(int cpu, char* out) { (void)cpu; (void)out; return 0; }
    virtual int GetProcessorPackage(int cpu, char* out) { (void)cpu; (void)out; return 0; }

    // 16-27: processor identity
    virtual int GetProcessorBrandId(int cpu) { (void)cpu; return 0; }
    // -1.0f has an exact float representation, so a caller can compare with it directly.
    virtual float GetProcessorTechnology(int cpu) { (void)cpu; return -1.0f; }
    virtual int GetProcessorStockFrequency(int cpu) { (void)cpu; return -1; }
    virtual float GetProcessorRatedBusFrequency(int cpu) { (void)cpu; return -1.0f; }
    // Here 0 means both "no" and "not known"; a caller cannot tell the two apart.
    virtual int IsProcessorEngineeringSample(int cpu) { (void)cpu; return 0; }
    // Zero is a valid model or stepping number, so the missing value has to be -1 in this group.
    virtual int GetProcessorBaseFamily(int cpu) { (void)cpu; return -1; }
    virtual int GetProcessorBaseModel(int cpu) { (void)cpu; return -1; }
    virtual int GetProcessorStepping(int cpu) { (void)cpu; return -1; }
    virtual int GetProcessorFamily(int cpu) { (void)cpu; return -1; }
    virtual int GetProcessorModel(int cpu) { (void)cpu; return -1; }
    virtual int IsInstructionSetSupported(int cpu, int feature) { (void)cpu; (void)feature; return 0; }
    // The missing value is 0 here, not -1. CLocalInfoParser's own FirstProcessorClassCode uses -1
    // for the same case, so a test written for one misses the other.
    virtual int GetProcessorClassCode(int cpu) { (void)cpu; return 0; }

    // 28-32: live clocks
    virtual float GetCoreMultiplier(int cpu, int core) { (void)cpu; (void)core; return -1.0f; }
    virtual float GetCoreMinMultiplier(int cpu, int core) { (void)cpu; (void)core; return -1.0f; }
    virtual float GetCoreMaxMultiplier(int cpu, int core) { (void)cpu; (void)core; return -1.0f; }
    virtual float GetCoreFrequency(int cpu, int core) { (void)cpu; (void)core; return -1.0f; }
    // Takes no processor or core, unlike the clocks above: there is one value for the whole
    // machine.
    virtual float GetBusFrequency() { return -1.0f; }

    // 33-44: memory controller
    virtual int GetMemorySize() { return -1; }
    virtual int GetMemoryType() { return -1; }
    virtual int GetMemoryChannels() { return -1; }
    virtual float GetMemoryFrequency() { return -1.0f; }
    // A float while the delays below are whole clocks, since CAS latency can be fractional, such
    // as 2.5 on DDR memory.
    virtual float GetMemoryCASLatency() { return -1.0f; }
    virtual float GetMemoryTimingReserved() { return -1.0f; }
    virtual int GetMemoryRCD() { return -1; }
    virtual int GetMemoryRP() { return -1; }
    virtual int GetMemoryRAS() { return -1; }
    virtual int GetMemoryCycleReserved() { return -1; }
    virtual int GetMemoryCommandRate() { return -1; }
    virtual float GetMemoryValueReserved(int value) { (void)value; return -1.0f; }

    // 45-65: bridges and firmware-table texts
    virtual int GetNorthBridgeVendor(char* out) { (void)out; return 0; }
    // Each text has a result of its own, so a known vendor says nothing about the model or
    // revision; test them one by one.
    virtual int GetNorthBridgeModel(char* out) { (void)out; return 0; }
    virtual int GetNorthBridgeRevision(char* out) { (void)out; return 0; }
    virtual int GetSouthBridgeVendor(char* out) { (void)out; return 0; }
    virtual int GetSouthBridgeModel(char* out) { (void)out; return 0; }
    virtual int GetSouthBridgeRevision(char* out) { (void)out; return 0; }
    virtual int GetBIOSVendor(char* out) { (void)out; return 0; }
    virtual int GetBIOSVersion(char* out) { (void)out; return 0; }
    virtual int GetBIOSDate(char* out) { (void)out; return 0; }
    virtual int GetMainboardVendor(char* out) { (void)out; return 0; }
    virtual int GetMainboardModel(char* out) { (void)out; return 0; }
    virtual int GetMainboardRevision(char* out) { (void)out; return 0; }
    virtual int GetMainboardSerialNumber(char* out) { (void)out; return 0; }
    virtual int GetSystemManufacturer(char* out) { (void)out; return 0; }
    virtual int GetSystemProductName(char* out) { (void)out; return 0; }
    virtual int GetSystemVersion(char* out) { (void)out; return 0; }
    virtual int GetSystemSerialNumber(char* out) { (void)out; return 0; }
    virtual int GetSystemUUID(char* out) { (void)out; return 0; }
    virtual int GetChassisManufacturer(char* out) { (void)out; return 0; }
    virtual int GetChassisType(char* out) { (void)out; return 0; }
    virtual int GetChassisSerialNumber(char* out) { (void)out; return 0; }

    // 66-67
    virtual void GetMemorySlots(int* slots, int* used, int* mask, int* maxModuleMB, int* maxMemoryMB) {
        (void)slots; (void)used; (void)mask; (void)maxModuleMB; (void)maxMemoryMB;
    }
    // The result tells whether kind and value were written. GetMemorySlots above returns nothing,
    // so its caller has to preset all five outputs to recognise missing data.
    virtual int GetDisplayBusInterface(int* kind, int* value) { (void)kind; (void)value; return 0; }

    // 68-102: memory modules
    virtual int GetSPDModuleCount() { return -1; }
    // With no data the module count is -1, which ends a signed loop before its first pass.
    // Converted to a 32-bit unsigned number it would be 4294967295.
    virtual int GetSPDModuleType(int module) { (void)module; return -1; }
    virtual int GetSPDModuleManufacturer(int module, char* out) { (void)module; (void)out; return 0; }
    virtual int GetSPDModuleTextReserved(int module, char* out) { (void)module; (void)out; return 0; }
    virtual int GetSPDModulePartNumber(int module, char* out) { (void)module; (void)out; return 0; }
    virtual int GetSPDModuleSerialNumber(int module, char* out) { (void)module; (void)out; return 0; }
    virtual int GetSPDModuleSpecification(int module, char* out) { (void)module; (void)out; return 0; }
    virtual int GetSPDModuleFormat(int module, char* out) { (void)module; (void)out; return 0; }
    virtual int GetSPDModuleRating(int module) { (void)module; return -1; }
    // Skip -1 when adding sizes up: 4096 plus -1 would give 4095. ComputeMemorySize likewise adds
    // only sizes above 0.
    virtual int GetSPDModuleSize(int module) { (void)module; return -1; }
    virtual int GetSPDModuleDateReserved(int module, int* week, int* year) {
        (void)module; (void)week; (void)year; return 0;
    }
    virtual int GetSPDModuleCorrectionType(int module) { (void)module; return -1; }
    virtual int GetSPDModuleValueReservedA(int module) { (void)module; return -1; }
    virtual int GetSPDModuleValueReservedB(int module) { (void)module; return -1; }
    virtual int GetSPDModuleMaxFrequency(int module) { (void)module; return -1; }
    virtual int GetSPDModuleValueReservedC(int module) { (void)module; return -1; }
    // These six share one signature, so swapping two of them would still compile, yet callers
    // built against the old order would silently reach the wrong one.
    virtual float GetSPDModuleTimingReservedA(int module) { (void)module; return -1.0f; }
    virtual float GetSPDModuleTimingReservedB(int module) { (void)module; return -1.0f; }
    virtual float GetSPDModuleTimingReservedC(int module) { (void)module; return -1.0f; }
    virtual float GetSPDModuleTimingReservedD(int module) { (void)module; return -1.0f; }
    virtual float GetSPDModuleTimingReservedE(int module) { (void)module; return -1.0f; }
    virtual float GetSPDModuleTimingReservedF(int module) { (void)module; return -1.0f; }
    virtual int GetSPDModuleRankCount(int module) { (void)module; return -1; }
    virtual int GetSPDModuleValueReservedD(int module) { (void)module; return -1; }
    virtual int GetSPDModuleValueReservedE(int module) { (void)module; return -1; }
    // Without a result, untouched outputs are the only sign of missing data.
    virtual void GetSPDModuleProfileReservedA(int module, int profile, int* a, int* b, int* c) {
        (void)module; (void)profile; (void)a; (void)b; (void)c;
    }
    virtual int GetSPDModuleProfileReservedB(int module, int profile) { (void)module; (void)profile; return -1; }
    // Seven float outputs here, but six in the similar operation G below; the two argument lists
    // are not interchangeable.
    virtual void GetSPDModuleProfileReservedC(int module, int profile, float* a, float* b, float* c,
                                              float* d, float* e, float* f, float* g) {
        (void)module; (void)profile; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)g;
    }
    virtual int GetSPDModuleProfileReservedD(int module, int profile) { (void)module; (void)profile; return -1; }
    virtual int GetSPDModuleProfileReservedE(int module, int profile) { (void)module; (void)profile; return -1; }
    virtual void GetSPDModuleProfileReservedF(int module, int profile, int* a, int* b, int* c) {
        (void)module; (void)profile; (void)a; (void)b; (void)c;
    }
    virtual void GetSPDModuleProfileReservedG(int module, int profile, float* a, float* b, float* c,
                                              float* d, float* e, float* f) {
        (void)module; (void)profile; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f;
    }
    virtual float GetSPDModuleWidth(int module) { (void)module; return -1.0f; }
    virtual int GetSPDModuleHeightEncoding(int module) { (void)module; return -1; }
    virtual float GetSPDModuleNominalVoltage(int module) { (void)module; return -1.0f; }

    // 103-108: drives
    virtual int GetDriveCount() { return -1; }
    // As with memory modules, the count of -1 keeps a signed loop from getting here when there is
    // no data.
    virtual int GetDriveName(int drive, char* out) { (void)drive; (void)out; return 0; }
    virtual int GetDriveTextReservedA(int drive, char* out) { (void)drive; (void)out; return 0; }
    virtual int GetDriveTextReservedB(int drive, char* out) { (void)drive; (void)out; return 0; }
    virtual int GetDriveValueReservedA(int drive) { (void)drive; return -1; }
    virtual int GetDriveValueReservedB(int drive) { (void)drive; return -1; }

    // 109-112: batteries
    virtual int GetBatteryCount() { return -1; }
    virtual float GetBatteryDesignCapacity(int battery) { (void)battery; return -1.0f; }
    virtual float GetBatteryFullChargeCapacity(int battery) { (void)battery; return -1.0f; }
    // -1 keeps an unknown wear level apart from 0, which would read as a battery without wear.
    virtual int GetBatteryWearLevel(int battery) { (void)battery; return -1; }

    // 113-114: operating system
    virtual int GetOperatingSystemVersion(char* out) { (void)out; return 0; }
    virtual int GetOperatingSystemSubVersion(char* out) { (void)out; return 0; }

    // 115-116: one consistent set of values across several reads
    virtual int Lock(int timeoutMs) { (void)timeoutMs; return 1; }
    // Call it only after Lock gave a non-zero answer: CLocalInfoParser passes the call on whenever
    // the library instance exists and does not remember whether its Lock succeeded. The base Lock
    // answers 1, so code that reads under the lock runs unchanged on a parser without data. A new
    // operation placed after this one would move the destructor's slot.
    virtual void Unlock() {}

    // 117
    virtual ~CInfoParser() {}
};
