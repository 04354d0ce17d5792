#include "sdk/cpu/intel_nehalem.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/intel_power.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int kIntel = 0x8086;

constexpr int kPlatformInfo = 0xCE;
constexpr int kThermStatus = 0x19C;
constexpr int kMiscEnable = 0x1A0;
constexpr int kTemperatureTarget = 0x1A2;
constexpr int kTurboPowerCurrentLimit = 0x1AC;
constexpr int kTurboRatioLimit = 0x1AD;
constexpr int kConfigWindow = 0x300;
constexpr DWORD kTimeStampCounter = 0x10;

// IA32_MISC_ENABLE bit 22: firmware limits leaf 0 for old operating
// systems, which also hides the turbo bit of leaf 6 until it is cleared.
constexpr int kLimitMaxLeaf = 22;
constexpr int kTurboDisable = 38;

constexpr int kRoleProcessorCore = 7;      // temperature
constexpr int kRoleProcessorPackage = 1;   // power
constexpr int kRoleCoreVoltage = 1;        // voltage
constexpr float kTjMaxUnread = 100.0f;     // without MSR 0x1A2
constexpr int kRatedBusClock = 133;

constexpr uint32_t Bits(uint64_t v, int high, int low) {
    return static_cast<uint32_t>((v >> low) & ((1ull << (high - low + 1)) - 1));
}

// Package by model and platform id; other pairs keep the record's package.
const IntelPackageRow kPackages[] = {
    // model  platform ids     package                      mobile
    {0x1A,    Platforms(1),    0x10028, /* 1366 LGA */      0},
    {0x1A,    Platforms(2),    0x1002C, /* 1567 LGA */      0},
    {0x1A,    Platforms(4),    0x10029, /* 989 rPGA */      1},
    {0x1E,    Platforms(1, 7), 0x10027, /* 1156 LGA */      0},
    {0x25,    Platforms(1, 7), 0x10027, /* 1156 LGA */      0},
    {0x1E,    Platforms(4),    0x10029, /* 989 rPGA */      1},
    {0x25,    Platforms(4),    0x10029, /* 989 rPGA */      1},
    {0x2E,    Platforms(2),    0x1002C, /* 1567 LGA */      0},
    {0x2F,    Platforms(2),    0x1002C, /* 1567 LGA */      0},
};

// The brand string's clock texts, all tested: the last one found wins, so
// a string that names two clocks takes the lower of these.
const IntelBrandClockText kBrandClocks[] = {
    // MHz  megahertz   gigahertz
    {3466,  "3466MHz",  "3.47GHz"},
    {3333,  "3333MHz",  "3.33GHz"},
    {3200,  "3200MHz",  "3.20GHz"},
    {3066,  "3066MHz",  "3.07GHz"},
    {2933,  "2933MHz",  "2.93GHz"},
    {2800,  "2800MHz",  "2.80GHz"},
    {2666,  "2666MHz",  "2.67GHz"},
    {2533,  "2533MHz",  "2.53GHz"},
    {2400,  "2400MHz",  "2.40GHz"},
    {2266,  "2266MHz",  "2.27GHz"},
};

// Registers read once into the record's cache for later readers.
const int kCachedEarly[] = {0x35, 0xC1, 0xC2, 0xC3, 0xC4, 0x186, 0x187};
const int kCachedThermal[] = {0x19A, 0x1A4};
const int kCachedLate[] = {0x1FC};

// MSR 0x300 bits 3:1: how many buses the configuration window spans, and
// so the last one, where the uncore of the first package sits.
struct BusCountRow {
    int code;
    int lastBus;
};
const BusCountRow kBusCounts[] = {
    // code  last bus
    {0,      255},
    {6,      63},
    {7,      127},
};

// The uncore functions of a package, in the order they are listed: the QPI
// link 0 and the memory controller's test registers of Bloomfield and
// Gainestown, of Lynnfield and Clarksfield, of Westmere-EP, and the QPI
// physical layers of Clarkdale and Beckton.
const int kUncoreDevices[] = {0x2C10, 0x2C1C, 0x2C91, 0x2C9C, 0x2D11, 0x2D51, 0x2D90, 0x2D94, 0x2D9C};

// Which QPI links the uncore has tells single-socket Westmere from the
// dual-socket parts; the later row wins.
struct UncoreVariantRow {
    int device;
    int variant;
};
const UncoreVariantRow kUncoreVariants[] = {
    // device  variant
    {0x2D90,   1},  // QPI link 0
    {0x2D94,   2},  // QPI link 1
};

// The QPI physical layer whose register 0x50 bits 6:0 hold the QPI ratio,
// by generation; the first id that is present is read.
const int kQpiPhysicalDevices[] = {0x2C11, 0x2C91, 0x2D11, 0x2D51, 0x2D91};
constexpr int kQpiRatioRegister = 0x50;

// Technology and revision by model.
struct ModelRow {
    int model;
    float technology;           // micrometres
    const char* revisions[6];   // by stepping 0 to 5; null: none
};
const ModelRow kModels[] = {
    // model technology stepping 0  1        2        3        4        5
    {0x1A,   0.045f,    {nullptr,   "A1",    "B0",    nullptr, "C0/C1", "D0"}},
    {0x1E,   0.045f,    {"A0",      nullptr, nullptr, nullptr, nullptr, "B1"}},
    {0x1F,   0.045f,    {nullptr,   "B0",    nullptr, nullptr, nullptr, nullptr}},
    {0x25,   0.032f,    {"A0",      "C0",    "C2",    nullptr, nullptr, "K0"}},
    {0x2C,   0.032f,    {"A0",      "B0",    "B1",    nullptr, nullptr, nullptr}},
    {0x2E,   0.045f,    {"A0",      "A1",    "A2",    nullptr, nullptr, nullptr}},
    {0x2F,   0.032f,    {"A0",      "A1",    "A2",    nullptr, nullptr, nullptr}},
};

Intel_CPU_Infos* VendorOf(CCPUThread* thread) { return dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos()); }

void Register(CSensor* sensor, int role) {
    sensor->code |= (static_cast<uint32_t>(role) << SENSOR_ROLE_SHIFT) & SENSOR_ROLE_MASK;
    ZARVOSDK::GetInstance()->AddSensor(sensor);
}

template <int N>
void CacheRegisters(CCPUThread* thread, const int (&registers)[N]) {
    for (int r : registers) thread->GetMSR(r);
}

// The first processor-core voltage sensor of the root, when its value is a
// plausible core voltage; else 1.0 V.
float CoreVoltage() {
    CTListIterator<CSensor> it(ZARVOSDK::GetInstance()->GetSensors());
    for (CSensor* s = it.First(); s; s = it.Next()) {
        const int role = static_cast<int>((s->GetCode() & SENSOR_ROLE_MASK) >> SENSOR_ROLE_SHIFT);
        if (s->GetClass() != SENSOR_VOLTAGE || role != kRoleCoreVoltage) continue;
        const float v = s->GetValue();
        return v > 0 && v <= 1.3f ? v : 1.0f;
    }
    return 1.0f;
}

// Bits needed for `count` logical processors: the APIC id's package shift.
int PackageShift(int count) {
    int n = 0;
    while (n < 8 && (1 << n) < count) ++n;
    return n;
}

}  // namespace

Intel_Nehalem_Infos::Intel_Nehalem_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_NEHALEM) {}

void Intel_Nehalem_Infos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }

void Intel_Nehalem_Infos::Initialize(CCPUThread* thread) {
    ReadTurbo(thread);
    Intel_CPU_Infos* vendor = VendorOf(thread);
    if (vendor && vendor->enhancedSpeedStep && !fidvidControl) {
        fidvidControl = new Nehalem_FIDVID_Control();
        fidvidControl->ReadState();
    }
    ReadPlatform(thread);
    SetStockClock(thread);
    CacheRegisters(thread, kCachedEarly);
    ReadRatios(thread);
    CacheRegisters(thread, kCachedThermal);
    ReadPowerLimits(thread);
    CacheRegisters(thread, kCachedLate);
    MapConfigWindow(thread);
    AddCoreTemperatureSensor(thread);
    GetUncoreDevices(thread);
    ReadQpiRatio(thread);
}

void Intel_Nehalem_Infos::ReadTurbo(CCPUThread* thread) {
    // Leaf 6 EAX bit 1 reports turbo only while it is enabled.
    int leafBit = 0;
    IdentificationRegisters r;
    if (thread->maxStandardLeaf >= 6) {
        QueryIdentificationLeaf(&r, 6);
        leafBit = static_cast<int>(Bits(r.eax, 1, 1));
    } else {
        MSR_Register misc(kMiscEnable);
        int limited = 0;
        if (misc.TestBit(kLimitMaxLeaf, &limited) && limited && misc.SetBit(kLimitMaxLeaf, 0)) {
            const uint32_t savedHigh = misc.high, savedLow = misc.low;  // as read, bit 22 set
            if (static_cast<uint32_t>(QueryIdentificationLeaf(&r, 0)) >= 6) {
                QueryIdentificationLeaf(&r, 6);
                leafBit = static_cast<int>(Bits(r.eax, 1, 1));
            }
            // The firmware's limit goes back whatever the leaves answered; a
            // failed re-read must not leave it cleared.
            if (!misc.SetBit(kLimitMaxLeaf, 1)) misc.Write(savedHigh, savedLow);
        }
    }
    if (MSR_Register* m = thread->GetMSR(kMiscEnable))
        turboEnabled = Bits(m->Value(), kTurboDisable, kTurboDisable) ? 0 : 1;
    // Equal: turbo present and on, or switched off by the firmware, which
    // then also hides the leaf bit.
    if (leafBit == turboEnabled) turboCapable = 1;
}

void Intel_Nehalem_Infos::ReadPlatform(CCPUThread* thread) { ReadIntelPackageCode(thread, kPackages); }

void Intel_Nehalem_Infos::SetStockClock(CCPUThread* thread) {
    thread->ratedBusClock = kRatedBusClock;
    const int clock = IntelStockClockFromBrandTexts(thread->brandString, kBrandClocks);
    if (clock > 0) thread->stockClock = clock;
    ReadIntelStockClockFromRatio(thread);
}

void Intel_Nehalem_Infos::ReadRatios(CCPUThread* thread) {
    MSR_Register* info = thread->GetMSR(kPlatformInfo);
    if (!info) return;
    const uint64_t v = info->Value();
    if (maxNonTurboRatio == -1) maxNonTurboRatio = static_cast<int>(Bits(v, 15, 8));
    minimumRatio = static_cast<int>(Bits(v, 47, 40));
    thread->minRatio = static_cast<float>(minimumRatio);
    unlocked = Bits(v, 29, 28) ? 1 : 0;
    // Beckton has no turbo-ratio-limit register.
    if (thread->model == 0x2E) return;
    MSR_Register* limits = thread->GetMSR(kTurboRatioLimit);
    if (!limits) return;
    singleCoreTurboRatio = static_cast<int>(Bits(limits->Value(), 7, 0));
    thread->maxTurboRatio = static_cast<float>(singleCoreTurboRatio);
    const float bus = thread->GetExactRatedBusClock();
    if (bus > 0) maxTurboClock = static_cast<int>(bus * static_cast<float>(singleCoreTurboRatio));
}

void Intel_Nehalem_Infos::ReadPowerLimits(CCPUThread* thread) {
    MSR_Register* r = thread->GetMSR(kTurboPowerCurrentLimit);
    // Firmware that does not program the limits leaves the pattern of all
    // ones or 0xFE bytes.
    if (!r || r->low == 0xFFFFFFFFu || r->low == 0xFEFEFEFEu) return;
    if (!Bits(r->low, 15, 15)) thread->tdp = static_cast<float>(Bits(r->low, 14, 0)) / 8.0f;
    if (!Bits(r->low, 31, 31)) tdcLimit = static_cast<int>(Bits(r->low, 30, 19));
    if (!(thread->tdp > 0) || tdcLimit == -1 || thread->PackageSensor(kSlotPackagePower)) return;
    auto* s = new CPowerSensor(0);
    FormatString(s->name, sizeof s->name, "Package");
    thread->PackageSensor(kSlotPackagePower) = s;
    Register(s, kRoleProcessorPackage);
}

void Intel_Nehalem_Infos::MapConfigWindow(CCPUThread* thread) {
    MSR_Register* r = thread->GetMSR(kConfigWindow);
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!r || !Bits(r->low, 0, 0) || !pci) return;
    for (const BusCountRow& row : kBusCounts)
        if (row.code == static_cast<int>(Bits(r->low, 3, 1))) lastBusNumber = row.lastBus;
    // Bits 39:32 of the base would put the window above 4 GiB, which the
    // 32-bit window cannot name: its low half is other memory. Base 0 is
    // a window the firmware never placed.
    if (r->high != 0) return;
    pci->AttachExpressConfigSpaceAt(r->low & 0xFFF00000u);
}

void Intel_Nehalem_Infos::AddCoreTemperatureSensor(CCPUThread* thread) {
    MSR_Register* status = thread->GetMSR(kThermStatus);
    if (thread->coreTemperatureSensor || !status || !Bits(status->low, 31, 31)) return;
    auto* s = new CTemperatureSensor(0);
    MSR_Register* target = thread->GetMSR(kTemperatureTarget);
    s->offset = target ? static_cast<float>(Bits(target->low, 23, 16)) : kTjMaxUnread;
    thread->coreTemperatureSensor = s;
    Register(s, kRoleProcessorCore);
}

CTList<CDevice>* Intel_Nehalem_Infos::GetUncoreDevices(CCPUThread* thread) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return deviceList;
    if (!deviceList) deviceList = new CTList<CDevice>();
    if (deviceList->GetCount() > 0) return deviceList;
    // Package p's uncore sits on the p-th bus below the last one.
    const int package = thread->apicId >> PackageShift(thread->logicalPerPackage);
    const int bus = lastBusNumber == -1 ? -1 : lastBusNumber - package;
    for (int id : kUncoreDevices) {
        CTList<CDevice> found;
        pci->FindDevicesByID(kIntel, id, &found);
        CTListIterator<CDevice> it(&found);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            auto* device = dynamic_cast<CPCIDevice*>(d);
            if (device && bus >= 0 && device->GetBus() == bus) deviceList->Add(d);
        }
        for (const UncoreVariantRow& row : kUncoreVariants)
            if (row.device == id && found.GetCount() > 0) uncoreVariant = row.variant;
    }
    return deviceList;
}

void Intel_Nehalem_Infos::ReadQpiRatio(CCPUThread* thread) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return;
    for (int id : kQpiPhysicalDevices) {
        CTList<CDevice> found;
        if (!pci->FindDevicesByID(kIntel, id, &found)) continue;
        CTListIterator<CDevice> it(&found);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            auto* device = dynamic_cast<CPCIDevice*>(d);
            uint32_t v;
            if (device && device->ReadConfigDword(kQpiRatioRegister, &v))
                thread->busMultiplier = static_cast<int>(v & 0x7F);
        }
        return;
    }
}

void Intel_Nehalem_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel Core");
    thread->classCode = CPU_CLASS_NEHALEM;
    for (const ModelRow& m : kModels) {
        if (m.model != thread->model) continue;
        thread->technology = m.technology;
        if (thread->stepping >= 0 && thread->stepping < 6 && m.revisions[thread->stepping])
            thread->SetRevision(m.revisions[thread->stepping]);
    }
    IntelNamingFacts facts = IntelNamingFactsOf(thread);
    // The vendor object's own count: unknown (-1) is a fact the rows test.
    Intel_CPU_Infos* vendor = VendorOf(thread);
    facts.logical = vendor ? vendor->GetLogicalCount() : -1;
    facts.turbo = turboCapable;
    facts.unlocked = unlocked;
    facts.maxTurboClock = maxTurboClock;
    facts.uncore = uncoreVariant;
    ApplyIntelNaming(kNehalemNames, kNehalemNameCount, facts, thread);
}

float Intel_Nehalem_Infos::GetMultiplier(CCPUThread* thread) {
    thread->currentMultiplier = GetMultiplierFromControl();
    // Above the maximum non-turbo ratio the part runs turbo bins the status
    // register does not follow: the clock is measured instead.
    if (maxNonTurboRatio == -1 || static_cast<int>(thread->currentMultiplier) > maxNonTurboRatio) return 0.0f;
    return thread->currentMultiplier;
}

float Intel_Nehalem_Infos::UpdateTemperatures(CCPUThread* thread) {
    Intel_CPU_Infos* vendor = VendorOf(thread);
    if (!thread->coreTemperatureSensor && vendor && vendor->digitalThermalSensor) AddCoreTemperatureSensor(thread);
    return UpdateDigitalThermalSensor(thread);
}

float Intel_Nehalem_Infos::UpdatePower(CCPUThread* thread) {
    const float volts = CoreVoltage();
    const float tdp = thread->tdp;
    if (!(maxNonTurboRatio > 0) || !(thread->currentMultiplier > 0) || !(tdp > 0) || tdcLimit == -1) return -1.0f;
    const float amperes = static_cast<float>(tdcLimit);
    // The part of the TDP that scales with the ratio: TDC x V, or where
    // that exceeds the TDP, the current's number itself.
    const float drawn = amperes * volts;
    const float scaled = tdp < drawn ? amperes : drawn;
    const float r = thread->currentMultiplier / static_cast<float>(maxNonTurboRatio);
    const float power = r * r * r * scaled + (tdp - scaled);
    // With TDC above the TDP, low ratios give less than nothing: no
    // estimate then.
    if (!(power > 0)) return -1.0f;
    if (CSensor* s = thread->PackageSensor(kSlotPackagePower)) s->SetValue(power, 1);
    return power;
}

float Intel_Nehalem_Infos::MeasureCoreClock(CCPUThread* thread) {
    return MeasureIntelCoreClock(thread, kIntelSandyBridgePower);
}

float Intel_Nehalem_Infos::MeasureBusClock(CCPUThread*) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* timer = static_cast<CACPITimer*>(root->FindACPITimer());
    if (!driver || !timer || !(maxNonTurboRatio > 0)) return -1.0f;
    const float rate =
        driver->MeasureClock(static_cast<double>(timer->GetFrequency()), timer->GetPort(), kTimeStampCounter);
    return rate > 0 ? rate / static_cast<float>(maxNonTurboRatio) : -1.0f;
}

CCPUInfos* NewIntelNehalemInfos() { return new Intel_Nehalem_Infos(); }
