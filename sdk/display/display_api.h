// A display API: one way of reaching graphics adapters (the system's
// adapter thunks, a vendor library, the chip's own registers). The base
// class answers every reading with "no answer"; each API overrides what it
// can serve. Every operation that takes an adapter takes the CDisplayAdapter
// it serves, writes its results through out-parameters and returns nonzero
// on success unless noted.
#pragma once

#include <cstdint>

class CDisplayAdapter;
class CDiagnosticWriter;
class CDisplayInterface;

// API ids: the vendor in the top half, the kind of access in the low half.
enum DISPLAYAPI_ID : int {
    DISPLAYAPI_WIN32 = 0x10000,      // the base class itself
    DISPLAYAPI_NVAPI = 0x20004,      // "NVIDIA NVAPI"
    DISPLAYAPI_NVIDIA_IO = 0x20005,  // "NVIDIA I/O"
    DISPLAYAPI_ADL = 0x30006,        // "AMD ADL"
    DISPLAYAPI_ATI_IO = 0x30007,     // "ATI I/O"
    DISPLAYAPI_INTEL_IO = 0x40001,   // "Intel I/O"
    DISPLAYAPI_ASPEED_IO = 0x50001,  // "ASpeed I/O"
    DISPLAYAPI_D3D = 0x60000,        // "D3D"
};

// The option bit that lets display sensors be read again on every refresh.
constexpr int DISPLAY_FLAG_LIVE_SENSORS = 0x20000;

// Four clocks in MHz; -1.0 until set.
class CClockSet {
public:
    virtual ~CClockSet() {}
    void Reset() { graphics = memory = processor = video = -1.0f; }

    float graphics = -1.0f;
    float memory = -1.0f;
    float processor = -1.0f;  // shader clock
    float video = -1.0f;
};

// One performance level of an adapter: its name and clocks. The second set
// is kept for the record's layout and stays -1.0.
class CPerformanceLevel {
public:
    virtual ~CPerformanceLevel() {}

    char name[64] = {};
    CClockSet clocks;
    CClockSet spare;
};

class CDisplayAPI {
public:
    explicit CDisplayAPI(int id);
    virtual ~CDisplayAPI() {}

    // Finds the adapters this API serves and attaches itself to them; the
    // base enumerates the system's display devices (see display_api.cpp).
    virtual int Init();
    virtual void Release() {}
    virtual int Reinitialize() { return 0; }
    virtual void Reload() {}
    // The API's name under the key "API", indented four tabs (Dump) or not
    // (DumpName).
    virtual void Dump(CDiagnosticWriter* writer);
    virtual void DumpName(CDiagnosticWriter* writer);

    virtual int GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius);
    virtual int GetFanSpeed(CDisplayAdapter* adapter, int fan, float* rpm);
    virtual int GetFanLevel(CDisplayAdapter* adapter, int* percent);
    virtual int GetVoltage(CDisplayAdapter* adapter, int rail, float* volts);
    // Returns the count itself (1 by default).
    virtual int GetPerformanceLevelCount(CDisplayAdapter* adapter);
    // `name` holds 64 characters.
    virtual int GetPerformanceLevelName(CDisplayAdapter* adapter, int level, char* name);
    // Returns the level itself (-1: unknown).
    virtual int GetCurrentPerformanceLevel(CDisplayAdapter* adapter);
    virtual int GetLoad(CDisplayAdapter* adapter, int domain, float* percent);
    // unit: 0 watts, 1 percent.
    virtual int GetPower(CDisplayAdapter* adapter, int index, float* value, int* unit);
    virtual int GetPerformanceLimits(CDisplayAdapter* adapter, int* flags, int* validMask);
    // level -1: the current clocks. The default asks the three clock
    // operations below and succeeds when any of them does.
    virtual int GetClocks(CDisplayAdapter* adapter, int level, CClockSet* clocks);
    virtual int GetCurrentClocks(CDisplayAdapter* adapter, CClockSet* clocks);
    virtual int GetGraphicsClock(CDisplayAdapter* adapter, int level, float* mhz, float* spare1, float* spare2);
    virtual int GetProcessorClock(CDisplayAdapter* adapter, int level, float* mhz, float* spare1, float* spare2);
    virtual int GetMemoryClock(CDisplayAdapter* adapter, int level, float* mhz, float* spare1, float* spare2);
    virtual int Reserved22(CDisplayAdapter* adapter, int a, int b, int c);
    virtual int Reserved23(CDisplayAdapter* adapter, int a, int b, int c);
    virtual int Reserved24(CDisplayAdapter* adapter, int a, int b, int c);
    virtual int Reserved25(CDisplayAdapter* adapter, int a, int b, int c);
    virtual int Reserved26(CDisplayAdapter* adapter, int a, int b, int c);
    virtual int Reserved27(CDisplayAdapter* adapter, int a, int b, int c);
    virtual int Update(CDisplayAdapter* adapter);
    virtual int GetMemoryType(CDisplayAdapter* adapter, int* type);
    virtual int GetMemorySize(CDisplayAdapter* adapter, int* megabytes);
    // A MEMORY_VENDOR code (display_adapter.h).
    virtual int GetMemoryVendor(CDisplayAdapter* adapter, int* vendor);
    virtual int GetMemoryBusWidth(CDisplayAdapter* adapter, int* bits);
    virtual int ReadI2C(CDisplayAdapter* adapter, int port, int address, int reg, int spare1, uint8_t* value,
                        int spare2);

    // The PCI ids in the device-id text ("PCI\VEN_10DE&DEV_0A65...") of the
    // display device called `deviceName`: 1 when such a device exists, with
    // each id that the text carries (16 bits) stored; 0 otherwise.
    int GetDisplayDeviceIDs(const char* deviceName, int* vendor, int* device);
    // The device string of the first display device whose ids are the pair,
    // into `adapter` (256 characters); empty when none matches.
    void GetDisplayDeviceString(int vendor, int device, char* adapter);

    const char* GetName() const { return name; }
    int GetID() const { return id; }

    char name[256] = {};
    int id;
};

// The hexadecimal number right after the first `key` in `text` (the ids of
// a device-id text or an interface path, "ven_10de&dev_0a65..."): false when
// the key is absent or no digit follows. Reads nothing past the terminator;
// a longer run of digits keeps its low 32 bits.
bool HexAfter(const char* text, const char* key, uint32_t* value);

// The vendor APIs the display interface creates, one creator each (null
// when the API cannot be made), each defined in its API's own room.
CDisplayAPI* NewD3DDisplayAPI();
CDisplayAPI* NewNVIDIADirectIODisplayAPI();
CDisplayAPI* NewNVAPIDisplayAPI();
CDisplayAPI* NewATIDirectIODisplayAPI();
CDisplayAPI* NewADLDisplayAPI();
CDisplayAPI* NewIntelDirectIODisplayAPI();
CDisplayAPI* NewASpeedDirectIODisplayAPI();
