#include "sdk/display/intel_io.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_interface.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int kIntelVendor = 0x8086;

// The host bridge (bus 0, device 0, function 0) and its registers.
constexpr DWORD kHostBridge = 0x80000000u;
constexpr int kMchbarRegister = 0x48;  // bit 0 enables the window
constexpr DWORD kMchbarMask = 0xFFFFC000u;
constexpr int kGraphicsControl = 0x52;  // Clarkdale: stolen-memory size in bits 7:4
constexpr int kMessageBusCommand = 0xD0;
constexpr int kMessageBusData = 0xD4;
constexpr int kMessageBusLockMs = 100;

// MCHBAR registers of the graphics core.
constexpr DWORD kRatioStatus = 0x5948;      // bits 15:8 the current ratio
constexpr DWORD kTemperatureByte = 0x5980;  // bits 7:0 °C
constexpr DWORD kTemperatureDelta = 0x59C0; // bits 22:16 °C below TjMax
constexpr DWORD kGeminiClock = 0x7070;      // bits 16:8 in units of 16.67 MHz
constexpr DWORD kGeminiTemperature = 0x70F4;  // bits 15:8 °C

// The Clarkdale core's own configuration: bits 5:0 the current and bits
// 21:16 the maximum clock, in units of 33.34 MHz.
constexpr int kClarkdaleClock = 0x4C;

// Bay Trail: the graphics frequency status of the punit and the fuse that
// gives the clock the divider is taken from.
constexpr DWORD kBayTrailFrequencyStatus = 0x1004D800u;
constexpr DWORD kBayTrailClockFuse = 0x100E0800u;
constexpr int kBayTrailRatioOffset = 183;  // the turbo-encoded ratios start above it

constexpr uint32_t kTjMaxMsr = 0x1A2;
constexpr float kDefaultBaseClock = 100.0f;

enum class ClockRule : uint8_t {
    None,
    HalfRatio,   // ratio x base clock / 2 (Sandy Bridge to Broadwell)
    SixthRatio,  // ratio x base clock / 6 (Skylake on)
    Clarkdale,   // the core's own configuration register
    BayTrail,    // the message bus
    GeminiLake,  // its own MCHBAR register
};
enum class TemperatureRule : uint8_t {
    None,
    Byte,        // the sensor byte in °C
    TjMax,       // a distance below TjMax
    GeminiLake,  // its own MCHBAR register
};

// One row per graphics device id. The code name, process and kind go into
// the adapter; a kind of 0 keeps the one the display interface gave.
struct IntelGraphicsRow {
    int device;
    ClockRule clock;
    TemperatureRule temperature;
    const char* codeName = nullptr;
    float process = -1.0f;  // micrometres; -1.0: leave it
    int kind = 0;
};
using C = ClockRule;
using T = TemperatureRule;
constexpr IntelGraphicsRow kIntelGraphics[] = {
    // device clock         temperature     code name            process  kind
    {0x0042, C::Clarkdale,  T::None,        "Clarkdale",         0.045f},
    {0x0102, C::HalfRatio,  T::Byte,        "Sandy Bridge",      0.032f},
    {0x0112, C::HalfRatio,  T::Byte,        "Sandy Bridge",      0.032f},
    {0x0116, C::HalfRatio,  T::Byte,        "Sandy Bridge",      0.032f},
    {0x0122, C::HalfRatio,  T::Byte,        "Sandy Bridge",      0.032f},
    {0x0126, C::HalfRatio,  T::Byte,        "Sandy Bridge",      0.032f},
    {0x0152, C::None,       T::Byte},
    {0x0156, C::None,       T::Byte},
    {0x0166, C::HalfRatio,  T::Byte},
    {0x0402, C::HalfRatio,  T::Byte},
    {0x0412, C::HalfRatio,  T::Byte,        nullptr,             0.022f,  0x4400000},
    {0x0416, C::None,       T::Byte},
    {0x041E, C::HalfRatio,  T::Byte},
    {0x0A16, C::HalfRatio,  T::Byte},
    {0x0A26, C::None,       T::None,        "Haswell ULT GT3",   0.022f},
    {0x0A2E, C::HalfRatio,  T::Byte},
    {0x0D26, C::HalfRatio,  T::Byte,        nullptr,             0.022f,  0x4400005},
    {0x0F31, C::BayTrail,   T::None},
    {0x1616, C::HalfRatio,  T::Byte},
    {0x1902, C::SixthRatio, T::Byte},
    {0x1912, C::SixthRatio, T::Byte},
    {0x1916, C::SixthRatio, T::Byte},
    {0x191B, C::SixthRatio, T::Byte},
    {0x1926, C::SixthRatio, T::Byte},
    {0x1E50, C::SixthRatio, T::TjMax,       "Ice Lake GT2",      0.01f},
    {0x2E22, C::None,       T::None,        "Eaglelake",         0.065f},
    {0x3185, C::GeminiLake, T::GeminiLake,  "Gemini Lake",       0.014f},
    {0x3E92, C::SixthRatio, T::TjMax,       "Coffee Lake GT2",   0.014f},
    {0x3E96, C::SixthRatio, T::None,        "Coffee Lake GT2",   0.014f},
    {0x3E98, C::SixthRatio, T::TjMax,       "Coffee Lake GT2",   0.014f},
    {0x4680, C::SixthRatio, T::TjMax,       "Alder Lake GT1",    0.01f},
    {0x4690, C::SixthRatio, T::TjMax,       "Alder Lake GT1",    0.01f},
    {0x46A0, C::SixthRatio, T::TjMax,       "Alder Lake GT2",    0.01f},
    {0x46C0, C::SixthRatio, T::TjMax,       "Alder Lake GT2",    0.01f},
    {0x5902, C::SixthRatio, T::TjMax},
    {0x5912, C::SixthRatio, T::TjMax},
    {0x5916, C::None,       T::TjMax},
    {0x5917, C::None,       T::TjMax},
    {0x591B, C::SixthRatio, T::TjMax},
    {0x9B41, C::SixthRatio, T::TjMax,       "Comet Lake GT2",    0.014f},
    {0x9BC4, C::SixthRatio, T::TjMax,       "Comet Lake GT2",    0.014f},
    {0x9BC5, C::SixthRatio, T::TjMax,       "Comet Lake GT2",    0.014f},
    {0x9BF6, C::SixthRatio, T::TjMax,       "Comet Lake GT2",    0.014f},
};

// Stolen memory of the Clarkdale core by the size field of the graphics
// control register.
struct StolenMemoryRow {
    int field;
    int megabytes;
};
constexpr StolenMemoryRow kClarkdaleStolenMemory[] = {
    // field  MB
    {5,  32}, {6,  48}, {7,  64}, {8,  128}, {9,  256}, {10, 96}, {11, 160}, {12, 224}, {13, 352},
};

// Bay Trail's fused reference clock by the low two bits of its fuse.
constexpr float kBayTrailReferenceMHz[] = {800.0f, 1600.0f, 2000.0f, 2400.0f};

const IntelGraphicsRow* FindRow(int device) {
    for (const IntelGraphicsRow& row : kIntelGraphics)
        if (row.device == device) return &row;
    return nullptr;
}

// The MCHBAR dword at `offset`. The window is read only while the host
// bridge decodes it: with the enable bit clear or no base the physical
// address would land in RAM or the bottom of memory.
bool ReadMchbar(DWORD offset, uint32_t* value) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CPCIInterface* pci = root->GetPCIInterface();
    CKMDriver* driver = root->GetDriver();
    if (!pci || !driver) return false;
    uint32_t bar = 0;
    if (!pci->ReadConfigDword(0, 0, 0, kMchbarRegister, &bar) || bar == 0xFFFFFFFFu || !(bar & 1)) return false;
    uint32_t high = 0;
    if ((bar & kMchbarMask) == 0 && (!pci->ReadConfigDword(0, 0, 0, kMchbarRegister + 4, &high) || high == 0))
        return false;
    DWORD v = 0;
    if (!driver->ReadBarMemoryDword(kHostBridge, kMchbarRegister, kMchbarMask, offset, &v)) return false;
    *value = v;
    return true;
}

// One message-bus transaction: the command into 0xD0, the answer from 0xD4.
// Other agents use the same pair, so it is held under "Access_PCI".
bool ReadMessageBus(uint32_t command, uint32_t* value) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci || !pci->Lock(kMessageBusLockMs)) return false;
    bool ok = pci->WriteConfigDword(0, 0, 0, kMessageBusCommand, command) &&
              pci->ReadConfigDword(0, 0, 0, kMessageBusData, value);
    pci->Unlock();
    return ok;
}

float BaseClock() {
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    const float measured = cpu ? cpu->GetBusClock(0) : -1.0f;
    return measured > 0.0f ? measured : kDefaultBaseClock;
}

bool BayTrailClock(float* mhz) {
    uint32_t f = 0;
    if (!ReadMessageBus(kBayTrailFrequencyStatus, &f)) return false;
    const int n = static_cast<int>((f >> 8) & 0xFF);
    if (f & 0x10) {
        if (n <= kBayTrailRatioOffset) return false;
        const float k = static_cast<float>(n - kBayTrailRatioOffset);
        const uint32_t mode = (f & 0xFF) >> 6;
        if (!(f & 0x80))
            *mhz = k * 333.34f * 0.0625f;
        else if (mode == 2)
            *mhz = k * 266.67f / 12.0f;
        else if (mode == 3)
            *mhz = k * 200.0f / 10.0f;
        else
            return false;
        return true;
    }
    const int m = n - 1;
    if (m < 0 || m > 31) return false;
    uint32_t fuse = 0;
    if (!ReadMessageBus(kBayTrailClockFuse, &fuse)) return false;
    *mhz = kBayTrailReferenceMHz[fuse & 3] / (static_cast<float>(m) * 0.5f + 1.0f);
    return true;
}

// The clock of one graphics function by its rule; false when it gives none.
bool FunctionClock(CPCIDevice* function, float* mhz, float* maximum) {
    const IntelGraphicsRow* row = FindRow(function->GetDeviceID());
    if (!row) return false;
    uint32_t v = 0;
    switch (row->clock) {
        case ClockRule::None:
            return false;
        case ClockRule::HalfRatio:
        case ClockRule::SixthRatio: {
            if (!ReadMchbar(kRatioStatus, &v)) return false;
            const float ratio = static_cast<float>((v >> 8) & 0xFF);
            *mhz = row->clock == ClockRule::HalfRatio ? ratio * BaseClock() * 0.5f : ratio * BaseClock() / 6.0f;
            return true;
        }
        case ClockRule::Clarkdale:
            if (!function->ReadConfigDword(kClarkdaleClock, &v)) return false;
            *mhz = static_cast<float>(v & 0x3F) * 33.34f;
            *maximum = static_cast<float>((v >> 16) & 0x3F) * 33.34f;
            return true;
        case ClockRule::BayTrail:
            return BayTrailClock(mhz);
        case ClockRule::GeminiLake:
            if (!ReadMchbar(kGeminiClock, &v)) return false;
            *mhz = static_cast<float>((v >> 8) & 0x1FF) * 16.66667f;
            return true;
    }
    return false;
}

bool FunctionTemperature(CPCIDevice* function, float tjMax, float* celsius) {
    const IntelGraphicsRow* row = FindRow(function->GetDeviceID());
    if (!row) return false;
    uint32_t v = 0;
    switch (row->temperature) {
        case TemperatureRule::None:
            return false;
        case TemperatureRule::Byte:
            if (!ReadMchbar(kTemperatureByte, &v)) return false;
            *celsius = static_cast<float>(v & 0xFF);
            return true;
        case TemperatureRule::TjMax:
            if (tjMax <= 0.0f || !ReadMchbar(kTemperatureDelta, &v)) return false;
            *celsius = tjMax - static_cast<float>((v >> 16) & 0x7F);
            return true;
        case TemperatureRule::GeminiLake:
            if (!ReadMchbar(kGeminiTemperature, &v)) return false;
            *celsius = static_cast<float>((v >> 8) & 0xFF);
            return true;
    }
    return false;
}

// Calls `each` for every PCI child of the adapter, in order.
template <class Each>
void ForEachFunction(CDisplayAdapter* adapter, Each each) {
    CTListIterator<CDevice> it(adapter->GetChildren());
    for (CDevice* d = it.First(); d; d = it.Next())
        if (d->HasType(DEVICE_PCI)) each(static_cast<CPCIDevice*>(d));
}

}  // namespace

Intel_DirectIO_DisplayAPI::Intel_DirectIO_DisplayAPI() : CDisplayAPI(DISPLAYAPI_INTEL_IO) {
    FormatString(name, sizeof name, "%s", "Intel I/O");
}

int Intel_DirectIO_DisplayAPI::Init() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CDisplayInterface* display = root->GetDisplayInterface();
    if (!display) return 0;
    int found = 0;
    CTListIterator<CDevice> it(display->adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* adapter = static_cast<CDisplayAdapter*>(d);
        if (adapter->GetVendorID() != kIntelVendor) continue;
        adapter->AddAPI(this, -1);
        if (adapter->kind == -1) adapter->kind = static_cast<int>(ADAPTER_INTEL);
        DWORD high = 0, low = 0;
        if (CKMDriver* driver = root->GetDriver(); driver && tjMax < 0.0f && driver->ReadMSR(kTjMaxMsr, &high, &low))
            tjMax = static_cast<float>((low >> 16) & 0xFF);
        IdentifyModel(adapter);
        found = 1;
    }
    return found;
}

void Intel_DirectIO_DisplayAPI::IdentifyModel(CDisplayAdapter* adapter) {
    const IntelGraphicsRow* row = FindRow(adapter->GetDeviceID());
    if (!row) return;
    if (row->codeName) adapter->SetCodeName(row->codeName);
    if (row->process > 0.0f) adapter->process = row->process;
    if (row->kind) adapter->kind = row->kind;
}

int Intel_DirectIO_DisplayAPI::GetGraphicsClock(CDisplayAdapter* adapter, int, float* mhz, float*, float* spare2) {
    int found = 0;
    ForEachFunction(adapter, [&](CPCIDevice* function) {
        float clock = -1.0f, maximum = -1.0f;
        if (!FunctionClock(function, &clock, &maximum)) return;
        *mhz = clock;
        if (maximum >= 0.0f && spare2) *spare2 = maximum;
        found = 1;
    });
    return found;
}

int Intel_DirectIO_DisplayAPI::GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) {
    if (channel != 0) return 0;
    int found = 0;
    ForEachFunction(adapter, [&](CPCIDevice* function) {
        float t = -1.0f;
        if (!FunctionTemperature(function, tjMax, &t)) return;
        *celsius = t;
        found = 1;
    });
    return found;
}

int Intel_DirectIO_DisplayAPI::GetMemorySize(CDisplayAdapter* adapter, int* megabytes) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return 0;
    int found = 0;
    ForEachFunction(adapter, [&](CPCIDevice* function) {
        if (function->GetDeviceID() != 0x0042) return;
        uint32_t v = 0;
        if (!pci->ReadConfigDword(0, 0, 0, kGraphicsControl, &v)) return;
        const int field = static_cast<int>((v >> 4) & 0xF);
        for (const StolenMemoryRow& row : kClarkdaleStolenMemory)
            if (row.field == field) {
                *megabytes = row.megabytes;
                found = 1;
            }
    });
    return found;
}

int IntelGraphicsTableSize() { return static_cast<int>(sizeof kIntelGraphics / sizeof kIntelGraphics[0]); }
int IntelGraphicsTableDevice(int row) {
    return row >= 0 && row < IntelGraphicsTableSize() ? kIntelGraphics[row].device : -1;
}

CDisplayAPI* NewIntelDirectIODisplayAPI() { return new Intel_DirectIO_DisplayAPI; }
