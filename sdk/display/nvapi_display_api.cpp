// NVIDIA graphics adapters through NVIDIA's library, reached only through
// its one export that maps an interface id to a function. It matches the
// library's GPUs to the adapters that discovery found (by ids, else by the
// external device id, then by bus), makes an adapter of a GPU that
// discovery missed, names the adapters and serves temperature, fans,
// voltage, load, power, performance limits, P-states, clocks, memory facts
// and one-byte I2C reads. Which queries a GPU answers depends on its
// generation, which the direct-I/O API's model table wrote into the kind.
#include <cstring>
#include <vector>

#include "platform/win32/storage.h"
#include "platform/win32/windows.h"
#include "sdk/bus/pci_device.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "sdk/display/nvidia_io.h"
#include "sdk/display/vendor_library.h"

using storage::Get32;
using storage::Put32;

namespace {

// The interface ids this API asks for, in the order of its function table.
constexpr uint32_t kQueried[] = {
    nvapi::kInitialize,      nvapi::kUnload,        nvapi::kEnumGpus,          nvapi::kFullName,
    nvapi::kPciIdentifiers,  nvapi::kBusNumber,     nvapi::kSlotNumber,        nvapi::kThermalSettings,
    nvapi::kTachometer,      nvapi::kCoolerSettings, nvapi::kVoltageStatus,    nvapi::kCurrentPState,
    nvapi::kPStateVoltages,  nvapi::kUtilization,   nvapi::kMemoryInfo,        nvapi::kPowerStatus,
    nvapi::kPStateInfo,      nvapi::kCurrentClocks, nvapi::kMemoryType,        nvapi::kMemoryMaker,
    nvapi::kI2C,             nvapi::kPerformanceLimits, nvapi::kVersionTexts,  nvapi::kFanStatus,
    nvapi::kRenderOutputUnits, nvapi::kShaderUnits,
};
// Init gives up when one of these is missing, which is why later code calls the full-name and
// PCI-identifier functions without a null test. The other ids of kQueried may stay null: each
// query that needs one tests it and reports failure for itself.
constexpr uint32_t kRequired[] = {
    nvapi::kInitialize, nvapi::kUnload, nvapi::kEnumGpus, nvapi::kFullName,
    nvapi::kPciIdentifiers, nvapi::kBusNumber, nvapi::kSlotNumber,
};
// Also the length of functions_, whose slot i belongs to kQueried[i]. Adding an id to kQueried is
// enough to have it asked for in Init and found by F.
constexpr size_t kQueriedCount = sizeof kQueried / sizeof kQueried[0];
// What a reload asks for again when it is missing.
constexpr uint32_t kReloaded[] = {nvapi::kInitialize, nvapi::kEnumGpus, nvapi::kPciIdentifiers};

// What each generation answers; the group is the kind with its low 12 bits
// cleared.
enum GenerationFeature : unsigned {
    GEN_PSTATES = 1,         // P-state levels, names and the current one
    GEN_VOLTAGE_TABLE = 2,   // the core voltage from the P-state voltage table
    GEN_VOLTAGE_STATUS = 4,  // the core voltage from the voltage status (new generations)
    GEN_PSTATE_CLOCKS = 8,   // clocks from the P-state information
    GEN_CURRENT_CLOCKS = 16, // clocks from the current clock frequencies
    GEN_FAN_STATUS = 32,     // fans from the fan status; no cooler level
    GEN_NEW = 64,            // a third unit count of shaders / 16
};
// Both bounds are inclusive and are compared with the kind after its low 12 bits are cleared, so a
// bound with low bits set would not behave as written.
struct GenerationRow {
    uint32_t firstGroup, lastGroup;
    unsigned features;
};
// The ranges do not overlap, so the order of the rows does not matter. The P-state levels end with
// group 0x1060000, and from 0x1090000 on the voltage comes from the status record in place of the
// table. A new generation needs a row here before it answers anything that depends on a feature.
constexpr GenerationRow kGenerations[] = {
    // groups                  features
    {0x1005000, 0x1005000, GEN_PSTATES | GEN_VOLTAGE_TABLE | GEN_PSTATE_CLOCKS},
    {0x1010000, 0x1050000, GEN_PSTATES | GEN_VOLTAGE_TABLE | GEN_PSTATE_CLOCKS},
    {0x1060000, 0x1060000, GEN_PSTATES | GEN_VOLTAGE_TABLE | GEN_CURRENT_CLOCKS},
    {0x1070000, 0x1080000, GEN_VOLTAGE_TABLE | GEN_CURRENT_CLOCKS},
    {0x1090000, 0x1090000, GEN_VOLTAGE_STATUS | GEN_CURRENT_CLOCKS | GEN_NEW},
    {0x10A0000, 0x10B0000, GEN_VOLTAGE_STATUS | GEN_CURRENT_CLOCKS | GEN_NEW | GEN_FAN_STATUS},
};

// A kind of 0x1060123 gives group 0x1060000 and so the third row. A group between two rows, such
// as 0x1006000, gets no features; the queries that need none, such as temperature and power, still
// work for it.
unsigned Features(const CDisplayAdapter* adapter) {
    const uint32_t group = static_cast<uint32_t>(adapter->kind) & 0xFFFFF000u;
    for (const GenerationRow& row : kGenerations)
        if (group >= row.firstGroup && group <= row.lastGroup) return row.features;
    return 0;
}

// The kind here is the P-state's own kind word from the P-state information, unrelated to the
// adapter's kind.
struct PStateKindRow {
    uint32_t kind;
    const char* name;
};
// Looked up by whole value, not bit by bit: a word of 3 matches no row and reads as "Unknown".
constexpr PStateKindRow kPStateKinds[] = {
    // kind  name
    {0, "Default"}, {1, "Overclocked"}, {2, "2D Desktop"}, {4, "3D Applications"}, {8, "Test"}, {16, "Test"},
};
const char* PStateKindName(uint32_t kind) {
    for (const PStateKindRow& row : kPStateKinds)
        if (row.kind == kind) return row.name;
    return "Unknown";
}

// Clock domain -> the field of the set it fills.
struct ClockDomainRow {
    // The domain number is the one the library uses, both in the clock entries of the P-state
    // information and as the index in the current clock frequencies, so one table serves both
    // sources.
    uint32_t domain;
    float CClockSet::*field;
};
constexpr ClockDomainRow kClockDomains[] = {
    // domain  field
    {0, &CClockSet::graphics},
    {4, &CClockSet::memory},
    {7, &CClockSet::processor},
    {8, &CClockSet::video},
};
// Converts kHz to MHz, so 1905000 is stored as 1905.0. A domain without a row leaves the set alone
// and returns false, which lets GetClocks tell an answer with usable clocks from one without.
bool StoreClock(CClockSet* set, uint32_t domain, uint32_t khz) {
    for (const ClockDomainRow& row : kClockDomains)
        if (row.domain == domain) {
            set->*row.field = static_cast<float>(khz) / 1000.0f;
            return true;
        }
    return false;
}

// TU102 boards are sold as two products under one device group; the render
// output units tell them apart.
struct TU102PowerRow {
    int renderOutputUnits;
    float watts;
};
// ReadUnits compares the count exactly; with another count, or none read, the adapter keeps the
// design power it had.
constexpr TU102PowerRow kTU102Power[] = {
    // ROPs  design power
    {88, 250.0f},
    {96, 280.0f},
};

// A versioned record of the library, its version word written.
std::vector<uint8_t> Record(uint32_t version) {
    // The buffer size is derived from the version word itself, so the two cannot disagree. The
    // rest is zero, which leaves unset inputs at 0 and makes fields the library does not fill read
    // as 0.
    std::vector<uint8_t> r(nvapi::RecordSize(version), 0);
    Put32(r.data(), version);
    return r;
}

// A text of the library, `size` bytes at most and not always terminated.
void CopyLibraryText(char* dest, int destSize, const uint8_t* text, size_t size) {
    // One byte more than the 256 that are copied at most, so the terminator always has room. The
    // caller must make sure that `size` bytes, up to that limit, can be read from `text`.
    char bounded[257];
    if (size > sizeof bounded - 1) size = sizeof bounded - 1;
    memcpy(bounded, text, size);
    bounded[size] = '\0';
    // The text goes in as an argument and not as the format, so a percent sign in it is copied as
    // it is.
    FormatString(dest, destSize, "%s", bounded);
}

// One object serves all matched GPUs. Init loads the library, fills functions_ and gpus_, and
// attaches this API to each adapter together with the GPU's position in gpus_. A query then goes
// from adapter to position to handle through Gpu, picks its source by Features, and reads a
// versioned record. Queries return 0 when they have no value, except the level count, which falls
// back to 1, and the current level, which falls back to -1.
class NVAPI_DisplayAPI : public CDisplayAPI {
public:
    NVAPI_DisplayAPI() : CDisplayAPI(DISPLAYAPI_NVAPI) { FormatString(name, sizeof name, "NVIDIA NVAPI"); }
    ~NVAPI_DisplayAPI() override {
        // The pointers in functions_ and query_ lead into this library, so it stays loaded for the
        // whole life of the object and is let go here, not in Release.
        if (library_) FreeLibrary(library_);
    }

    int Init() override;
    void Release() override;
    int Reinitialize() override;
    void Reload() override;
    int GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) override;
    int GetFanSpeed(CDisplayAdapter* adapter, int fan, float* rpm) override;
    int GetFanLevel(CDisplayAdapter* adapter, int* percent) override;
    int GetVoltage(CDisplayAdapter* adapter, int rail, float* volts) override;
    int GetPerformanceLevelCount(CDisplayAdapter* adapter) override;
    int GetPerformanceLevelName(CDisplayAdapter* adapter, int level, char* text) override;
    int GetCurrentPerformanceLevel(CDisplayAdapter* adapter) override;
    int GetLoad(CDisplayAdapter* adapter, int domain, float* percent) override;
    int GetPower(CDisplayAdapter* adapter, int index, float* value, int* unit) override;
    int GetPerformanceLimits(CDisplayAdapter* adapter, int* flags, int* validMask) override;
    int GetClocks(CDisplayAdapter* adapter, int level, CClockSet* clocks) override;
    int GetMemoryType(CDisplayAdapter* adapter, int* type) override;
    int GetMemorySize(CDisplayAdapter* adapter, int* megabytes) override;
    int GetMemoryVendor(CDisplayAdapter* adapter, int* vendor) override;
    int ReadI2C(CDisplayAdapter* adapter, int port, int address, int reg, int, uint8_t* value, int) override;

private:
    // The caller must name the function type that belongs to the id, since the cast is unchecked.
    // Null means that the id is not in kQueried, was not asked for yet, or is unknown to the
    // library.
    template <typename Fn>
    Fn F(uint32_t id) const {
        for (size_t i = 0; i < kQueriedCount; ++i)
            if (kQueried[i] == id) return reinterpret_cast<Fn>(functions_[i]);
        return nullptr;
    }
    // Loads the library when it is not yet and asks it for these ids.
    bool QueryFunctions(const uint32_t* ids, size_t count);
    int Enumerate(nvapi::GpuHandle* handles, uint32_t* count);
    // The GPU handle of the adapter's entry, null without one.
    nvapi::GpuHandle Gpu(CDisplayAdapter* adapter);
    void MatchGpu(CDisplayInterface* display, int gpu);
    void NameAdapter(CDisplayAdapter* adapter, nvapi::GpuHandle gpu);
    void ReadUnits(CDisplayAdapter* adapter, nvapi::GpuHandle gpu);
    void CreateAdapter(CDisplayInterface* display, int gpu, uint32_t deviceWord, uint32_t subsystemWord,
                       uint32_t revision, int bus);
    bool Number(uint32_t id, nvapi::GpuHandle gpu, uint32_t* out);
    bool Call(uint32_t id, nvapi::GpuHandle gpu, std::vector<uint8_t>* record);
    // The GPU's P-state information, null when it gives none.
    const uint8_t* PStateInfo(nvapi::GpuHandle gpu);

    HMODULE library_ = nullptr;
    nvapi::QueryInterfaceFn query_ = nullptr;
    // Adapters remember a position in this table and not the handle, so Reinitialize can put fresh
    // handles in without touching the adapters. This relies on the library listing the GPUs in the
    // same order again.
    nvapi::GpuHandle gpus_[nvapi::kMaxGpus] = {};
    // Entries of gpus_ from this position on are not to be used: Gpu tests against it, so setting
    // it to 0 switches the queries off at once.
    uint32_t gpuCount_ = 0;
    void* functions_[kQueriedCount] = {};
};

bool NVAPI_DisplayAPI::QueryFunctions(const uint32_t* ids, size_t count) {
    // A failed load leaves library_ null, so a later call tries again; a library already loaded is
    // kept and not loaded twice.
    if (!library_) library_ = LoadSystemLibrary("nvapi.dll");
    if (!library_ || !TakeEntryPoint(library_, "nvapi_QueryInterface", &query_)) return false;
    // Only the slots of the ids asked for are written, so a reload of three ids leaves the other
    // pointers as they are. An id that is not in kQueried is dropped without an error, and an id
    // unknown to the library leaves a null in its slot.
    for (size_t n = 0; n < count; ++n)
        for (size_t i = 0; i < kQueriedCount; ++i)
            if (kQueried[i] == ids[n]) functions_[i] = query_(ids[n]);
    return true;
}

// `handles` must have room for kMaxGpus entries. On failure the count is 0, so a caller that
// ignores the result still has nothing to walk through.
int NVAPI_DisplayAPI::Enumerate(nvapi::GpuHandle* handles, uint32_t* count) {
    *count = 0;
    auto enumerate = F<nvapi::EnumGpusFn>(nvapi::kEnumGpus);
    uint32_t n = 0;
    if (!enumerate || enumerate(handles, &n) != nvapi::kOk) return 0;
    // The table holds 64 handles; a larger count is none the library wrote.
    *count = n < uint32_t(nvapi::kMaxGpus) ? n : uint32_t(nvapi::kMaxGpus);
    return 1;
}

int NVAPI_DisplayAPI::Init() {
    if (!QueryFunctions(kQueried, kQueriedCount)) return 0;
    // This has to come before the next call, which uses the initialise function without testing
    // it.
    for (uint32_t id : kRequired)
        if (!F<void*>(id)) return 0;
    if (F<nvapi::InitializeFn>(nvapi::kInitialize)() != nvapi::kOk) return 0;
    // From here the API is kept, even when no GPU answers.
    if (!Enumerate(gpus_, &gpuCount_) || gpuCount_ == 0) return 1;
    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    // The handles and their count must be in place before this loop, because MatchGpu and
    // CreateAdapter read gpus_ by position.
    for (uint32_t i = 0; i < gpuCount_; ++i) MatchGpu(display, static_cast<int>(i));
    return 1;
}

// A GPU whose PCI identifiers cannot be read is left out altogether: without them it can neither
// be matched nor be made into an adapter.
void NVAPI_DisplayAPI::MatchGpu(CDisplayInterface* display, int i) {
    nvapi::GpuHandle gpu = gpus_[i];
    uint32_t deviceWord = 0, subsystemWord = 0, revision = 0, external = 0;
    if (F<nvapi::PciIdentifiersFn>(nvapi::kPciIdentifiers)(gpu, &deviceWord, &subsystemWord, &revision, &external) !=
        nvapi::kOk)
        return;
    uint32_t bus = 0, slot = 0;
    // Falls back to bus 0 explicitly, as a failed call gives no promise about what it left in the
    // variable.
    if (!Number(nvapi::kBusNumber, gpu, &bus)) bus = 0;
    Number(nvapi::kSlotNumber, gpu, &slot);
    if (!display) return;
    // The library packs the vendor into the low half and the device into the high half: 0x1E0710DE
    // is vendor 0x10DE, device 0x1E07. The subsystem word is split the same way in CreateAdapter.
    const int vendor = static_cast<int>(deviceWord & 0xFFFF);
    CTList<CDisplayAdapter> found;
    // The external device id is tried only when the first search finds nothing.
    if (!display->FindAdapters(vendor, static_cast<int>(deviceWord >> 16), &found))
        display->FindAdapters(vendor, static_cast<int>(external), &found);
    CDisplayAdapter* match = nullptr;
    CTListIterator<CDisplayAdapter> it(&found);
    // The ids alone cannot tell two equal cards apart, so the bus decides. Two cards of one model
    // on buses 1 and 2 are both in the list, and each GPU takes the one on its own bus. When no
    // adapter is on that bus, the GPU gets a new adapter even though the ids were found.
    for (CDisplayAdapter* a = it.First(); a && !match; a = it.Next())
        if (a->GetBusNumber() == static_cast<int>(bus)) match = a;
    if (!match) {
        CreateAdapter(display, i, deviceWord, subsystemWord, revision, static_cast<int>(bus));
        return;
    }
    // Stores the position that Gpu later reads back through GetAPIIndex; without this entry the
    // queries for the adapter would return their failure values.
    match->AddAPI(this, i);
    NameAdapter(match, gpu);
    std::vector<uint8_t> versions;
    // The versions are tried in the order of their list and the first one the library accepts ends
    // the search. Each try needs a fresh record, because the version decides its size.
    for (uint32_t version : nvapi::kVersionTextsVersions) {
        versions = Record(version);
        if (Call(nvapi::kVersionTexts, gpu, &versions)) {
            // The accepted version may have a record too short for this text, so its end is
            // checked before the read; the second text has its own check for the same reason.
            if (versions.size() >= nvapi::kVersionText1 + nvapi::kVersionTextSize)
                CopyLibraryText(match->nvapiText1, sizeof match->nvapiText1, &versions[nvapi::kVersionText1],
                                nvapi::kVersionTextSize);
            if (versions.size() >= nvapi::kVersionText2 + nvapi::kVersionTextSize)
                CopyLibraryText(match->nvapiText2, sizeof match->nvapiText2, &versions[nvapi::kVersionText2],
                                nvapi::kVersionTextSize);
            break;
        }
    }
    ReadUnits(match, gpu);
}

void NVAPI_DisplayAPI::ReadUnits(CDisplayAdapter* adapter, nvapi::GpuHandle gpu) {
    uint32_t n;
    // Counts above INT32_MAX would turn negative in the adapter's int field, so they are dropped.
    // A count that fails leaves the field as it was.
    if (Number(nvapi::kRenderOutputUnits, gpu, &n) && n <= INT32_MAX) adapter->renderOutputUnits = static_cast<int>(n);
    if (Number(nvapi::kShaderUnits, gpu, &n) && n <= INT32_MAX) adapter->shaderUnits = static_cast<int>(n);
    CPCIDevice* pci = adapter->GetPCIDevice();
    // The id of the PCI device is preferred when one is attached; the adapter's own id is the
    // fallback.
    const int device = pci ? pci->GetDeviceID() : adapter->GetDeviceID();
    // Clearing the low four bits accepts device ids 0x1E00 to 0x1E0F. The render output units must
    // have been read by now, since they pick the row. The watts stored here later let GetPower
    // turn a percentage into watts.
    if ((device & ~0xF) == 0x1E00)
        for (const TU102PowerRow& row : kTU102Power)
            if (row.renderOutputUnits == adapter->renderOutputUnits) adapter->thermalDesignPower = row.watts;
    // A shader count of -1 stands for none, and dividing it would give a false 0. With 2304 shader
    // units the result is 144.
    if ((Features(adapter) & GEN_NEW) && adapter->shaderUnits != -1) adapter->thirdUnits = adapter->shaderUnits / 16;
}

// The library's full name, unless it is the placeholder it gives a GPU it
// does not know; with the maker in front when the library left it out.
void NVAPI_DisplayAPI::NameAdapter(CDisplayAdapter* adapter, nvapi::GpuHandle gpu) {
    // The name is received in a zeroed buffer and then copied into one that is a byte longer, so a
    // name that fills the whole buffer still ends in a zero before strcmp and strstr read it. A
    // failed call keeps the adapter's present name.
    uint8_t raw[nvapi::kNameSize] = {};
    if (F<nvapi::FullNameFn>(nvapi::kFullName)(gpu, reinterpret_cast<char*>(raw)) != nvapi::kOk) return;
    char text[nvapi::kNameSize + 1];
    memcpy(text, raw, nvapi::kNameSize);
    text[nvapi::kNameSize] = '\0';
    if (strcmp(text, "Graphics Device") == 0) return;
    if (strstr(text, "NVIDIA") || strstr(text, "NVidia") || strstr(text, "nvidia"))
        adapter->SetName(text);
    else
        FormatString(adapter->name, sizeof adapter->name, "NVIDIA %s", text);
}

// A GPU that discovery missed (no display device, a function the system
// hides) becomes an adapter of its own, identified as discovery would.
void NVAPI_DisplayAPI::CreateAdapter(CDisplayInterface* display, int gpu, uint32_t deviceWord, uint32_t subsystemWord,
                                     uint32_t revision, int bus) {
    auto* adapter = new CDisplayAdapter;
    // One past the highest index in use, so the new adapter does not share an index with one
    // already listed.
    adapter->d3dIndex = display->GetHighestD3DIndex() + 1;
    adapter->bus = bus;
    adapter->kind = static_cast<int>(ADAPTER_NVIDIA);
    adapter->vendorID = static_cast<int>(deviceWord & 0xFFFF);
    adapter->deviceID = static_cast<int>(deviceWord >> 16);
    adapter->revisionID = static_cast<int>(revision & 0xFF);
    adapter->subsystemVendorID = static_cast<int>(subsystemWord & 0xFFFF);
    adapter->subsystemID = static_cast<int>(subsystemWord >> 16);
    adapter->AttachPCIDevices();
    adapter->IdentifyCardVendor();
    auto* io = new NVIDIA_DirectIO_DisplayAPI;
    // Identify is tried before the adapter is added to the display. When it succeeds, the
    // direct-I/O API is handed to the display interface; otherwise it is deleted here, as nobody
    // else holds it.
    if (io->Identify(adapter))
        display->AddDisplayAPI(io);
    else
        delete io;
    NameAdapter(adapter, gpus_[gpu]);
    adapter->AddAPI(this, gpu);
    display->AddAdapter(adapter);
}

// A null handle and a missing function both give false, so callers may pass the result of Gpu
// straight in. `out` is to be read only after true.
bool NVAPI_DisplayAPI::Number(uint32_t id, nvapi::GpuHandle gpu, uint32_t* out) {
    auto fn = F<nvapi::NumberFn>(id);
    return gpu && fn && fn(gpu, out) == nvapi::kOk;
}

// The record must come from Record with a version that belongs to this id, since the library
// writes into it directly and takes the layout from its first word.
bool NVAPI_DisplayAPI::Call(uint32_t id, nvapi::GpuHandle gpu, std::vector<uint8_t>* record) {
    auto fn = F<nvapi::RecordFn>(id);
    return gpu && fn && fn(gpu, record->data()) == nvapi::kOk;
}

// The largest record of the library (nearly 11 KB), asked for afresh by
// every level, name and clock query: it is read into one buffer of the
// calling thread, zeroed and versioned for each query, not into a new one.
// The answer holds until the thread's next query.
const uint8_t* NVAPI_DisplayAPI::PStateInfo(nvapi::GpuHandle gpu) {
    auto fn = F<nvapi::IndexedRecordFn>(nvapi::kPStateInfo);
    if (!gpu || !fn) return nullptr;
    thread_local std::vector<uint8_t> record;
    // Assigning again clears what the previous query left but keeps the memory, so after a
    // thread's first query no allocation is normally needed.
    record.assign(nvapi::RecordSize(nvapi::kPStateInfoVersion), 0);
    Put32(record.data(), nvapi::kPStateInfoVersion);
    return fn(gpu, nvapi::kPStateInfoAll, record.data()) == nvapi::kOk ? record.data() : nullptr;
}

// Null for a null adapter, for one this API is not attached to, and for a position past the
// present count, such as after a failed Reinitialize. Queries test this instead of the separate
// causes.
nvapi::GpuHandle NVAPI_DisplayAPI::Gpu(CDisplayAdapter* adapter) {
    const int index = adapter ? adapter->GetAPIIndex(this) : -1;
    return index >= 0 && static_cast<uint32_t>(index) < gpuCount_ ? gpus_[index] : nullptr;
}

// Calls the library's own unload but keeps the module and the function pointers, which is what
// lets Reinitialize start the library again without loading it.
void NVAPI_DisplayAPI::Release() {
    if (auto unload = F<nvapi::UnloadFn>(nvapi::kUnload)) unload();
}

int NVAPI_DisplayAPI::Reinitialize() {
    // Cleared first, so that a failure further down leaves no old handle in use. On success the
    // same positions get the new handles, and the adapters keep their entries.
    gpuCount_ = 0;
    auto initialise = F<nvapi::InitializeFn>(nvapi::kInitialize);
    if (!initialise || !F<void*>(nvapi::kEnumGpus) || initialise() != nvapi::kOk) return 0;
    return Enumerate(gpus_, &gpuCount_);
}

void NVAPI_DisplayAPI::Reload() {
    // The library is asked again only when one of the three pointers is missing.
    if (!F<void*>(nvapi::kInitialize) || !F<void*>(nvapi::kEnumGpus) || !F<void*>(nvapi::kPciIdentifiers))
        QueryFunctions(kReloaded, sizeof kReloaded / sizeof kReloaded[0]);
    auto initialise = F<nvapi::InitializeFn>(nvapi::kInitialize);
    auto identifiers = F<nvapi::PciIdentifiersFn>(nvapi::kPciIdentifiers);
    if (!initialise || !identifiers || initialise() != nvapi::kOk) return;
    // The handles go into a local table, so gpus_ and gpuCount_, which the adapters' positions
    // refer to, stay as they are.
    nvapi::GpuHandle scratch[nvapi::kMaxGpus] = {};
    uint32_t count = 0;
    if (!Enumerate(scratch, &count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t device, subsystem, revision, external;
        identifiers(scratch[i], &device, &subsystem, &revision, &external);
    }
}

int NVAPI_DisplayAPI::GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    auto fn = F<nvapi::IndexedRecordFn>(nvapi::kThermalSettings);
    // Channel 0 is the one channel served. All sensors are asked for in one call, but a single
    // reading is taken from the record.
    if (channel != 0 || !gpu || !fn) return 0;
    std::vector<uint8_t> r = Record(nvapi::kThermalVersion);
    if (fn(gpu, nvapi::kThermalAllSensors, r.data()) != nvapi::kOk) return 0;
    const int32_t count = static_cast<int32_t>(Get32(&r[nvapi::kThermalCount]));
    const int32_t t = static_cast<int32_t>(Get32(&r[nvapi::kThermalCurrent]));
    // Read as signed, so a negative value is recognised; a reading of 0 or below counts as no
    // reading.
    if (count <= 0 || t <= 0) return 0;
    *celsius = static_cast<float>(t);
    return 1;
}

int NVAPI_DisplayAPI::GetFanSpeed(CDisplayAdapter* adapter, int fan, float* rpm) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    if (!gpu) return 0;
    if (Features(adapter) & GEN_FAN_STATUS) {
        std::vector<uint8_t> r = Record(nvapi::kFanStatusVersion);
        if (!Call(nvapi::kFanStatus, gpu, &r)) return 0;
        int count = r[nvapi::kFanCount];
        // The count comes from the library, so it is limited to the entries the record has before
        // `fan` is checked against it; otherwise the offset below could run past the buffer.
        if (count > nvapi::kFansMax) count = nvapi::kFansMax;
        if (fan < 0 || fan >= count) return 0;
        *rpm = static_cast<float>(Get32(&r[nvapi::kFanFirst + size_t(fan) * nvapi::kFanEntry + nvapi::kFanRpm]));
        return 1;
    }
    uint32_t v;
    // The older query gives one number without an index, so only fan 0 exists on this path.
    if (fan != 0 || !Number(nvapi::kTachometer, gpu, &v)) return 0;
    *rpm = static_cast<float>(v);
    return 1;
}

int NVAPI_DisplayAPI::GetFanLevel(CDisplayAdapter* adapter, int* percent) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    auto fn = F<nvapi::IndexedRecordFn>(nvapi::kCoolerSettings);
    // Generations with the fan status are refused here even if the library offers the cooler
    // function.
    if (!gpu || !fn || (Features(adapter) & GEN_FAN_STATUS)) return 0;
    std::vector<uint8_t> r = Record(nvapi::kCoolerVersion);
    if (fn(gpu, nvapi::kCoolerAll, r.data()) != nvapi::kOk || static_cast<int32_t>(Get32(&r[nvapi::kCoolerCount])) <= 0)
        return 0;
    *percent = static_cast<int>(Get32(&r[nvapi::kCoolerLevel]));
    return 1;
}

int NVAPI_DisplayAPI::GetVoltage(CDisplayAdapter* adapter, int rail, float* volts) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    const unsigned features = Features(adapter);
    if (rail != 0 || !gpu) return 0;
    // The table lists a voltage per P-state, so the current P-state is needed to pick the entry.
    // The word is in thousandths of a volt: 1050 gives 1.05 V. When no entry fits, the answer is
    // 0, and the status record is not tried.
    if (features & GEN_VOLTAGE_TABLE) {
        std::vector<uint8_t> r = Record(nvapi::kPStateVoltagesVersion);
        uint32_t current;
        if (!Call(nvapi::kPStateVoltages, gpu, &r) || !Number(nvapi::kCurrentPState, gpu, &current)) return 0;
        uint32_t count = Get32(&r[nvapi::kPStateVoltagesCount]);
        if (count > uint32_t(nvapi::kPStateVoltagesMax)) count = nvapi::kPStateVoltagesMax;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &r[nvapi::kPStateVoltagesFirst + i * nvapi::kPStateVoltagesEntry];
            const uint32_t word = Get32(e + nvapi::kPStateVoltagesWord);
            // An entry with the right id but a zero word is passed over and the search goes on, so
            // 0 V is not reported as a voltage.
            if (Get32(e + nvapi::kPStateVoltagesId) != current || word == 0) continue;
            *volts = static_cast<float>(word) / 1000.0f;
            return 1;
        }
        return 0;
    }
    // This record holds the present value directly and in millionths of a volt, so 1043750 gives
    // 1.04375 V.
    if (features & GEN_VOLTAGE_STATUS) {
        std::vector<uint8_t> r = Record(nvapi::kVoltageStatusVersion);
        if (!Call(nvapi::kVoltageStatus, gpu, &r)) return 0;
        *volts = static_cast<float>(Get32(&r[nvapi::kVoltageStatusValue])) / 1000000.0f;
        return 1;
    }
    return 0;
}

int NVAPI_DisplayAPI::GetPerformanceLevelCount(CDisplayAdapter* adapter) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    const uint8_t* r = gpu && (Features(adapter) & GEN_PSTATES) ? PStateInfo(gpu) : nullptr;
    // Without P-state information the adapter counts as having a single level, not none.
    if (!r) return 1;
    const uint32_t count = Get32(&r[nvapi::kPStateCount]);
    return count < uint32_t(nvapi::kPStatesMax) ? static_cast<int>(count) : nvapi::kPStatesMax;
}

int NVAPI_DisplayAPI::GetPerformanceLevelName(CDisplayAdapter* adapter, int level, char* text) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    const uint8_t* r = text && gpu && (Features(adapter) & GEN_PSTATES) ? PStateInfo(gpu) : nullptr;
    if (!r) return 0;
    uint32_t count = Get32(&r[nvapi::kPStateCount]);
    if (count > uint32_t(nvapi::kPStatesMax)) count = nvapi::kPStatesMax;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &r[nvapi::kPStateFirst + i * nvapi::kPStateEntry];
        // `level` is compared with the P-state's id, not with its position in the record.
        if (Get32(e + nvapi::kPStateId) != static_cast<uint32_t>(level)) continue;
        // The caller's buffer must hold at least 64 bytes, since its size is not passed in.
        FormatString(text, 64, "%s", PStateKindName(Get32(e + nvapi::kPStateKind)));
        return 1;
    }
    return 0;
}

int NVAPI_DisplayAPI::GetCurrentPerformanceLevel(CDisplayAdapter* adapter) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    uint32_t current;
    // -1 means that the level is not known; GetClocks takes the same value as a request for the
    // current level.
    if (!gpu || !(Features(adapter) & GEN_PSTATES) || !Number(nvapi::kCurrentPState, gpu, &current)) return -1;
    return current <= INT32_MAX ? static_cast<int>(current) : -1;
}

int NVAPI_DisplayAPI::GetLoad(CDisplayAdapter* adapter, int domain, float* percent) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    if (!gpu) return 0;
    if (domain == 7) {
        std::vector<uint8_t> r = Record(nvapi::kMemoryInfoVersion);
        if (!Call(nvapi::kMemoryInfo, gpu, &r)) return 0;
        // Held as doubles, so that multiplying by 100 cannot overflow 32 bits. With 8000000
        // dedicated and 6000000 available, 75 percent is free and the load is 25.
        const double dedicated = Get32(&r[nvapi::kMemoryDedicated]), available = Get32(&r[nvapi::kMemoryAvailable]);
        // Without dedicated memory there is no load to give; the answer is
        // kept within 0-100 whatever the two counts say.
        if (dedicated <= 0) return 0;
        double load = 100.0 - available * 100.0 / dedicated;
        if (load < 0) load = 0;
        *percent = static_cast<float>(load > 100 ? 100 : load);
        return 1;
    }
    // Domains 0 to 6 are read from the utilization record at their own offset; 7 was answered
    // above from the memory counts.
    if (domain < 0 || domain > 6) return 0;
    std::vector<uint8_t> r = Record(nvapi::kUtilizationVersion);
    if (!Call(nvapi::kUtilization, gpu, &r)) return 0;
    *percent = static_cast<float>(Get32(&r[nvapi::UtilizationPercent(domain)]));
    return 1;
}

int NVAPI_DisplayAPI::GetPower(CDisplayAdapter* adapter, int index, float* value, int* unit) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    if (!gpu) return 0;
    std::vector<uint8_t> r = Record(nvapi::kPowerStatusVersion);
    r[nvapi::kPowerCount] = 0;
    if (!Call(nvapi::kPowerStatus, gpu, &r)) return 0;
    int count = r[nvapi::kPowerCount];
    // Limits the library's count to the entries the record holds, before `index` is used for an
    // offset.
    if (count > nvapi::kPowerMax) count = nvapi::kPowerMax;
    if (index < 0 || index >= count) return 0;
    const uint8_t* e = &r[nvapi::kPowerFirst + size_t(index) * nvapi::kPowerEntry];
    // Bit 0 of the entry's flags says that it has a reading in milliwatts, which is preferred:
    // 183500 gives 183.5 with unit 0, watts.
    if (e[nvapi::kPowerFlags] & 1) {
        *value = static_cast<float>(Get32(e + nvapi::kPowerMilliwatts)) / 1000.0f;
        *unit = 0;
        return 1;
    }
    // In thousandths of a percent: 65000 is 65 percent. With a design power of 250 W this becomes
    // 162.5 W, unit 0; without a design power the 65 is returned with unit 1, percent. The caller
    // must therefore look at the unit before using the value.
    const float percent = static_cast<float>(Get32(e + nvapi::kPowerThousandths)) / 1000.0f;
    if (adapter->thermalDesignPower > 0.0f) {
        *value = adapter->thermalDesignPower / 100.0f * percent;
        *unit = 0;
    } else {
        *value = percent;
        *unit = 1;
    }
    return 1;
}

// Returns the library's flag word unchanged, together with a mask that marks bits 0 to 5 as the
// ones to look at.
int NVAPI_DisplayAPI::GetPerformanceLimits(CDisplayAdapter* adapter, int* flags, int* validMask) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    if (!gpu) return 0;
    std::vector<uint8_t> r = Record(nvapi::kLimitsVersion);
    Put32(&r[4], 0);
    if (!Call(nvapi::kPerformanceLimits, gpu, &r)) return 0;
    *flags = static_cast<int>(Get32(&r[nvapi::kLimitsFlags]));
    *validMask = 0x3F;
    return 1;
}

int NVAPI_DisplayAPI::GetClocks(CDisplayAdapter* adapter, int level, CClockSet* clocks) {
    if (!clocks) return 0;
    // Done before the checks that can fail, so a caller does not see clocks of an earlier query
    // after a 0.
    clocks->Reset();
    nvapi::GpuHandle gpu = Gpu(adapter);
    const unsigned features = Features(adapter);
    if (!gpu) return 0;
    bool stored = false;
    if (features & GEN_PSTATE_CLOCKS) {
        const uint8_t* r = PStateInfo(gpu);
        if (!r) return 0;
        // Level -1 takes the current P-state from the same record that supplies the clocks, so the
        // two belong together. Other levels are P-state ids, as in GetPerformanceLevelName.
        const uint32_t wanted = level == -1 ? Get32(&r[nvapi::kPStateCurrent]) : static_cast<uint32_t>(level);
        uint32_t count = Get32(&r[nvapi::kPStateCount]), clockCount = Get32(&r[nvapi::kPStateClockCount]);
        // Both counts are limited to the record's layout, as they drive the two nested offsets
        // below.
        if (count > uint32_t(nvapi::kPStatesMax)) count = nvapi::kPStatesMax;
        if (clockCount > uint32_t(nvapi::kPStateClocksMax)) clockCount = nvapi::kPStateClocksMax;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &r[nvapi::kPStateFirst + i * nvapi::kPStateEntry];
            if (Get32(e + nvapi::kPStateId) != wanted) continue;
            for (uint32_t k = 0; k < clockCount; ++k) {
                const uint8_t* c = e + nvapi::kPStateClocks + k * nvapi::kPStateClockEntry;
                // `|=` does not short-circuit, so StoreClock still runs for the remaining clocks
                // after the first one was stored; `||` would stop storing there.
                stored |= StoreClock(clocks, Get32(c + nvapi::kPStateClockDomain), Get32(c + nvapi::kPStateClockKHz));
            }
            break;
        }
    } else if (features & GEN_CURRENT_CLOCKS) {
        // These generations give the present clocks whatever `level` asks for.
        std::vector<uint8_t> r = Record(nvapi::kCurrentClocksVersion);  // zeroed: clock type 0, the current clocks
        if (!Call(nvapi::kCurrentClocks, gpu, &r)) return 0;
        for (int d = 0; d < nvapi::kClockDomains; ++d)
            if (Get32(&r[nvapi::ClockPresent(d)]) & 1) stored |= StoreClock(clocks, uint32_t(d), Get32(&r[nvapi::ClockKHz(d)]));
    }
    // An answer with none of the four known domains counts as a failure, not as clocks of zero.
    return stored ? 1 : 0;
}

// The library's own number is passed on without translation, as in GetMemoryVendor. An adapter
// without a GPU gives a null handle, which Number refuses.
int NVAPI_DisplayAPI::GetMemoryType(CDisplayAdapter* adapter, int* type) {
    uint32_t v;
    if (!Number(nvapi::kMemoryType, Gpu(adapter), &v)) return 0;
    *type = static_cast<int>(v);
    return 1;
}

int NVAPI_DisplayAPI::GetMemoryVendor(CDisplayAdapter* adapter, int* vendor) {
    uint32_t v;
    if (!Number(nvapi::kMemoryMaker, Gpu(adapter), &v)) return 0;
    *vendor = static_cast<int>(v);
    return 1;
}

// The shift turns the library's kilobytes into megabytes: 8388608 becomes 8192.
int NVAPI_DisplayAPI::GetMemorySize(CDisplayAdapter* adapter, int* megabytes) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    std::vector<uint8_t> r = Record(nvapi::kMemoryInfoVersion);
    if (!gpu || !Call(nvapi::kMemoryInfo, gpu, &r)) return 0;
    *megabytes = static_cast<int>(Get32(&r[nvapi::kMemoryDedicated]) >> 10);
    return 1;
}

int NVAPI_DisplayAPI::ReadI2C(CDisplayAdapter* adapter, int port, int address, int reg, int, uint8_t* value, int) {
    nvapi::GpuHandle gpu = Gpu(adapter);
    // The display mask has one bit per port: a port past bit 31 names none.
    if (!gpu || !value || port < 0 || port > 31) return 0;
    // Both bytes are locals whose addresses go into the record, so the library call must finish
    // before this function returns. The register number is cut to its low 8 bits.
    uint8_t registerByte = static_cast<uint8_t>(reg), data = 0;
    std::vector<uint8_t> r = Record(nvapi::kI2CVersion);
    // Ports 0 to 2 are named by their display mask bit, port 2 giving mask 4, and marked as DDC
    // ports. For ports 3 to 31 both fields stay 0.
    if (port < 3) {
        Put32(&r[nvapi::kI2CMask], 1u << port);
        r[nvapi::kI2CDdcPort] = 1;
    }
    // The caller gives the 7-bit address; the library wants it shifted left by one, so 0x50
    // becomes 0xA0.
    r[nvapi::kI2CAddress] = static_cast<uint8_t>(address * 2);
    vendorlib::PutPointer(&r[nvapi::kI2CRegisterBuffer], &registerByte);
    Put32(&r[nvapi::kI2CRegisterSize], 1);
    vendorlib::PutPointer(&r[nvapi::kI2CDataBuffer], &data);
    Put32(&r[nvapi::kI2CDataSize], 1);
    Put32(&r[nvapi::kI2CSpeed], nvapi::kI2CSpeedDefault);
    if (!Call(nvapi::kI2C, gpu, &r)) return 0;
    *value = data;
    return 1;
}

}  // namespace

// Nothing is loaded yet: the caller gets a new object to own and must call Init, whose 0 means
// that the library cannot be used.
CDisplayAPI* NewNVAPIDisplayAPI() { return new NVAPI_DisplayAPI; }
