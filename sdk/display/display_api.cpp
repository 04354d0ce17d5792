/*
 * Finds display adapters through the display device enumeration in user32 and holds the default
 * answers for readings an API does not serve. Init walks the display devices, takes the PCI ids
 * out of the device-id text, looks up the PCI functions with those ids and builds an adapter
 * around the first one no adapter holds yet. The enumeration function is loaded anew for each walk
 * and its module freed afterwards, so no handle is kept between calls. The id parsing rests on
 * HexAfter, which is open to other callers too.
 */
#include "sdk/display/display_api.h"

#include <cctype>
#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/diagnostic_writer.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_interface.h"

namespace {

using EnumDisplayDevicesFn = BOOL (*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

// One display device with every text terminated inside its own field,
// whatever the system left in the record.
struct DisplayDeviceTexts {
    char name[sizeof(DISPLAY_DEVICEA::DeviceName) + 1];
    char string[sizeof(DISPLAY_DEVICEA::DeviceString) + 1];
    char id[sizeof(DISPLAY_DEVICEA::DeviceID) + 1];
};

template <size_t N, size_t M>
void Terminated(char (&dest)[N], const CHAR (&field)[M]) {
    // The destination must be exactly one byte longer than the field: memcpy takes the whole
    // field, and the extra byte holds the terminator even when the field has none.
    static_assert(N == M + 1);
    memcpy(dest, field, M);
    dest[M] = '\0';
}

// The index-th display device, or false past the last one.
bool ReadDisplayDevice(EnumDisplayDevicesFn enumerate, DWORD index, DisplayDeviceTexts* out) {
    DISPLAY_DEVICEA record;
    memset(&record, 0, sizeof record);
    // The system reads cb to learn the record's size, so it is set after the memset and before the
    // call.
    record.cb = sizeof record;
    if (enumerate(nullptr, index, &record, 0) != 1) return false;
    Terminated(out->name, record.DeviceName);
    Terminated(out->string, record.DeviceString);
    Terminated(out->id, record.DeviceID);
    return true;
}

// The id after `key` in the id text ("VEN_10DE&..."): its low 16 bits, or
// -1 when the key is absent or no digit follows.
int IdAfter(const char* text, const char* key) {
    uint32_t value = 0;
    // The mask leaves 0 to 0xFFFF, so -1 cannot be mistaken for an id.
    return HexAfter(text, key, &value) ? int(value & 0xFFFF) : -1;
}

// The function from user32, or null; the module comes back in *module.
EnumDisplayDevicesFn LoadEnumeration(HMODULE* module) {
    *module = LoadLibraryA("user32.dll");
    if (!*module) return nullptr;
    auto fn = reinterpret_cast<EnumDisplayDevicesFn>(GetProcAddress(*module, "EnumDisplayDevicesA"));
    if (!fn) {
        FreeLibrary(*module);
        *module = nullptr;
    }
    // A non-null function comes with a loaded module that the caller must free when done with the
    // function; on null there is nothing to free.
    return fn;
}

}  // namespace

// Finds the key, then folds in digits up to the first other character; *value is written on
// success only. In "VEN_10DE&DEV_0A65" the key "VEN_" gives 0x10DE, since '&' ends the run.
bool HexAfter(const char* text, const char* key, uint32_t* value) {
    const char* at = text && key ? strstr(text, key) : nullptr;
    if (!at) return false;
    at += strlen(key);
    // Without this check a key with no digit after it would pass as the number 0. The cast matters
    // because isxdigit is undefined for negative values other than EOF.
    if (!isxdigit(static_cast<unsigned char>(*at))) return false;
    uint32_t v = 0;
    for (; isxdigit(static_cast<unsigned char>(*at)); ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        // Once eight digits are held, the shift drops the highest: "123456789" gives 0x23456789.
        // For 'D' the digit is 'D' - 'A' + 10 = 13.
        v = v << 4 | uint32_t(isdigit(c) ? c - '0' : toupper(c) - 'A' + 10);
    }
    *value = v;
    return true;
}

CDisplayAPI::CDisplayAPI(int apiId) : id(apiId) {}

// Names are compared exactly, case included. An id missing from the text leaves the caller's
// variable as it was, so callers set a default first, as Init does with -1.
int CDisplayAPI::GetDisplayDeviceIDs(const char* deviceName, int* vendor, int* device) {
    HMODULE module;
    EnumDisplayDevicesFn enumerate = LoadEnumeration(&module);
    if (!enumerate || !deviceName) {
        // The load may have succeeded with only deviceName missing, so the module is released on
        // this path too.
        if (module) FreeLibrary(module);
        return 0;
    }
    int found = 0;
    DisplayDeviceTexts d;
    for (DWORD i = 0; !found && ReadDisplayDevice(enumerate, i, &d); ++i) {
        if (strcmp(d.name, deviceName) != 0) continue;
        found = 1;
        const int v = IdAfter(d.id, "VEN_"), p = IdAfter(d.id, "DEV_");
        if (vendor && v != -1) *vendor = v;
        if (device && p != -1) *device = p;
    }
    FreeLibrary(module);
    return found;
}

void CDisplayAPI::GetDisplayDeviceString(int vendor, int device, char* adapter) {
    if (!adapter) return;
    // Cleared before the load, so the text is also empty when the enumeration is unavailable. Init
    // passes an uninitialised buffer and relies on this.
    adapter[0] = '\0';
    HMODULE module;
    EnumDisplayDevicesFn enumerate = LoadEnumeration(&module);
    if (!enumerate) return;
    DisplayDeviceTexts d;
    for (DWORD i = 0; ReadDisplayDevice(enumerate, i, &d); ++i) {
        if (IdAfter(d.id, "VEN_") != vendor || IdAfter(d.id, "DEV_") != device) continue;
        FormatString(adapter, 256, "%s", d.string);
        break;
    }
    FreeLibrary(module);
}

// The base enumeration: one adapter per display device whose PCI function
// no adapter has yet. Systems before NT 5 have no such enumeration.
int CDisplayAPI::Init() {
    HMODULE module;
    EnumDisplayDevicesFn enumerate = LoadEnumeration(&module);
    // A missing enumeration counts as a run that added no adapter, not as a failure.
    if (!enumerate) return 1;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CDisplayInterface* display = root->GetDisplayInterface();
    CPCIInterface* pci = root->GetPCIInterface();
    if (!ZARVOSDK::IsNT4OrOlder() && display && pci) {
        DisplayDeviceTexts d;
        for (DWORD i = 0; ReadDisplayDevice(enumerate, i, &d); ++i) {
            int vendor = -1, device = -1;
            // This call and GetDisplayDeviceString below load and free user32 themselves. Loads
            // are reference counted, so `enumerate` stays valid until the FreeLibrary at the end.
            if (!GetDisplayDeviceIDs(d.name, &vendor, &device)) continue;
            CTList<CDevice> functions;
            pci->FindDevicesByID(vendor, device, &functions);
            CTListIterator<CDevice> it(&functions);
            for (CDevice* f = it.First(); f; f = it.Next()) {
                auto* function = static_cast<CPCIDevice*>(f);
                // A card with several outputs can appear as several display devices. Once the
                // first has taken the only matching function, the later ones find it held and make
                // no adapter. With two matching functions, the second device takes the second one.
                if (display->FindAdapterByPCIDevice(function)) continue;
                auto* adapter = new CDisplayAdapter;
                adapter->AddAPI(this, -1);
                display->AddAdapter(adapter);
                adapter->AddDevice(function);
                adapter->SetDisplayDeviceName(d.name);
                char text[256];
                GetDisplayDeviceString(vendor, device, text);
                adapter->SetName(text);
                // A zero kind, from an unknown vendor or a row that excludes the enumeration,
                // leaves the adapter's kind at -1.
                if (const uint32_t kind = DisplayEnumerationKind(vendor)) adapter->kind = static_cast<int>(kind);
                break;  // one adapter per display device
            }
        }
    }
    FreeLibrary(module);
    return 1;
}

void CDisplayAPI::Dump(CDiagnosticWriter* writer) {
    if (writer) writer->Line("API", "\t\t\t\t", "%s", name);
}

void CDisplayAPI::DumpName(CDiagnosticWriter* writer) {
    if (writer) writer->Line("API", "", "%s", name);
}

// These defaults leave the out-parameters unwritten, so a caller must look at the return value
// before using them.
int CDisplayAPI::GetTemperature(CDisplayAdapter*, int, float*) { return 0; }
int CDisplayAPI::GetFanSpeed(CDisplayAdapter*, int, float*) { return 0; }
int CDisplayAPI::GetFanLevel(CDisplayAdapter*, int*) { return 0; }
int CDisplayAPI::GetVoltage(CDisplayAdapter*, int, float*) { return 0; }
// One level, not zero, agrees with the adapter's initial levelCount of 1.
int CDisplayAPI::GetPerformanceLevelCount(CDisplayAdapter*) { return 1; }
int CDisplayAPI::GetPerformanceLevelName(CDisplayAdapter*, int, char*) { return 0; }
int CDisplayAPI::GetCurrentPerformanceLevel(CDisplayAdapter*) { return -1; }
int CDisplayAPI::GetLoad(CDisplayAdapter*, int, float*) { return 0; }
int CDisplayAPI::GetPower(CDisplayAdapter*, int, float*, int*) { return 0; }
int CDisplayAPI::GetPerformanceLimits(CDisplayAdapter*, int*, int*) { return 0; }

int CDisplayAPI::GetClocks(CDisplayAdapter* adapter, int level, CClockSet* clocks) {
    if (!clocks) return 0;
    // Reset first, so a clock nobody supplies reads -1.0 and not a value from an earlier query.
    // Video has no operation here and stays -1.0.
    clocks->Reset();
    float spare1, spare2;
    // The results are stored before they are combined, because calls placed inside the || would
    // stop at the first success and leave the other clocks unasked. If only the memory clock
    // answers, the call still returns 1.
    const int graphics = GetGraphicsClock(adapter, level, &clocks->graphics, &spare1, &spare2);
    const int processor = GetProcessorClock(adapter, level, &clocks->processor, &spare1, &spare2);
    const int memory = GetMemoryClock(adapter, level, &clocks->memory, &spare1, &spare2);
    return graphics || processor || memory ? 1 : 0;
}

// Goes through the virtual GetClocks, so an API that overrides GetClocks serves this query as
// well.
int CDisplayAPI::GetCurrentClocks(CDisplayAdapter* adapter, CClockSet* clocks) { return GetClocks(adapter, -1, clocks); }
int CDisplayAPI::GetGraphicsClock(CDisplayAdapter*, int, float*, float*, float*) { return 0; }
int CDisplayAPI::GetProcessorClock(CDisplayAdapter*, int, float*, float*, float*) { return 0; }
int CDisplayAPI::GetMemoryClock(CDisplayAdapter*, int, float*, float*, float*) { return 0; }
int CDisplayAPI::Reserved22(CDisplayAdapter*, int, int, int) { return 0; }
int CDisplayAPI::Reserved23(CDisplayAdapter*, int, int, int) { return 0; }
int CDisplayAPI::Reserved24(CDisplayAdapter*, int, int, int) { return 0; }
int CDisplayAPI::Reserved25(CDisplayAdapter*, int, int, int) { return 0; }
int CDisplayAPI::Reserved26(CDisplayAdapter*, int, int, int) { return 0; }
int CDisplayAPI::Reserved27(CDisplayAdapter*, int, int, int) { return 0; }
int CDisplayAPI::Update(CDisplayAdapter*) { return 0; }
int CDisplayAPI::GetMemoryType(CDisplayAdapter*, int*) { return 0; }
int CDisplayAPI::GetMemorySize(CDisplayAdapter*, int*) { return 0; }
int CDisplayAPI::GetMemoryVendor(CDisplayAdapter*, int*) { return 0; }
int CDisplayAPI::GetMemoryBusWidth(CDisplayAdapter*, int*) { return 0; }
int CDisplayAPI::ReadI2C(CDisplayAdapter*, int, int, int, int, uint8_t*, int) { return 0; }
