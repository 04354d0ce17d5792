// The memory-module temperature monitor and the interface's creator of it.
#include "sdk/hwmon/memory_module_monitor.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/hwmon_interface.h"

namespace {

// The AMB's thermal-sensor register, half degrees in its low byte.
constexpr uint32_t kAmbTemperature = 0x385;
// Doubles as the start value of each dword read and as the pattern of an absent AMB, so an
// untouched result counts as nothing there.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// The memory controllers with an AMB window, and how many modules each
// channel carries.
struct FBDIMMController {
    uint16_t device;
    int modulesPerChannel;
};
constexpr FBDIMMController kFBDIMMControllers[] = {
    // 0:16.0  modules per channel
    {0x25F0, 4},  // 5000 series
    {0x4030, 4},  // 7300
    {0x360C, 8},  // 5400
};
// Host bridges of the two-channel 5000 parts; the others have four.
constexpr uint16_t kTwoChannelHostBridges[] = {0x25D0, 0x25D4};

}  // namespace

CMemoryModuleHardwareMonitor::CMemoryModuleHardwareMonitor(const char* monitorName, CIOSpace* window, int channel,
                                                           int dimm)
    : CHardwareMonitor(MONITOR_MEMORY, -1), window(window), channel(channel), dimm(dimm) {
    FormatString(name, sizeof name, "%s", monitorName ? monitorName : "");
}

void CMemoryModuleHardwareMonitor::AttachSensor(CSensor* s) { AddSensor(s); }

// Runs its body once: a second call, or a DIMM-form monitor whose sensor was set at creation,
// returns at the first test. Otherwise the new sensor ends up in this monitor's list, the root's
// list and, if the channel has a matching module, that module's list.
int CMemoryModuleHardwareMonitor::Init() {
    if (sensor) return 1;
    auto* t = new CTemperatureSensor(0);
    FormatString(t->name, sizeof t->name, "core");
    sensor = t;
    AddSensor(t);
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->AddSensor(t);
    // The FB-DDR2 module whose record index is the AMB's channel shows this
    // reading as its own.
    if (CMemoryModule* module = root->FindMemoryModule(channel, MEMORY_FB_DDR2)) {
        module->temperatureSensor = t;
        module->AddSensor(t);
    }
    return 1;
}

// Returns 0 only without a window. A bad position, an absent AMB or a failed read gives 1 and
// leaves the sensor's last value standing.
int CMemoryModuleHardwareMonitor::ReadSensors() {
    if (!window) return 0;
    // An AMB outside the 128-KiB window would be memory of something else.
    if (channel < 0 || dimm < 0 || channel >= 4 || dimm >= 16) return 1;
    const uint32_t amb = static_cast<uint32_t>(channel) * kAmbChannelStride + static_cast<uint32_t>(dimm) * kAmbStride;
    // The read takes four bytes, 0x385 to 0x388 of the AMB's block, so the end of the dword and
    // not just its start has to lie inside the window.
    if (amb + kAmbTemperature + 4 > kAmbWindowSize) return 1;
    uint32_t id = kAllOnes, v = kAllOnes;
    // The first dword of the block is probed before the temperature, because an AMB that does not
    // answer would otherwise turn all ones into a reading of 127.5 degrees.
    if (!window->Read32(amb, &id) || id == kAllOnes) return 1;
    if (!window->Read32(amb + kAmbTemperature, &v) || !sensor) return 1;
    sensor->raw = static_cast<int>(v & 0xFF);
    // A low byte of 0x5A is raw 90 and is shown as 45.0 degrees.
    sensor->SetValue(static_cast<float>(sensor->raw) * 0.5f, 1);
    return 1;
}

// Works in two independent passes, FB-DIMM positions first and then scanned modules, and returns 1
// if either made a monitor.
int CHardwareMonitorInterface::CreateMemoryModuleMonitors() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    int created = 0;
    if (CPCIInterface* pci = root->GetPCIInterface()) {
        CPCIDevice* mc = pci->FindDevice(0, 16, 0);
        const FBDIMMController* row = nullptr;
        if (mc && mc->GetVendorID() == 0x8086)
            for (const FBDIMMController& r : kFBDIMMControllers)
                if (r.device == mc->GetDeviceID()) row = &r;
        uint32_t enabled = 0, low = 0, high = 0;
        // The short circuit keeps mc from being used when no row matched, and the base registers
        // are read only if the dword at 0x50 is not zero.
        if (row && mc->ReadConfigDword(0x50, &enabled) && enabled && mc->ReadConfigDword(0x48, &low) &&
            mc->ReadConfigDword(0x4C, &high)) {
            low &= kAmbWindowMask;
            high &= 0xFF;
            int channels = 4;
            CPCIDevice* host = pci->FindDevice(0, 0, 0);
            if (!host) channels = 2;
            for (uint16_t d : kTwoChannelHostBridges)
                if (host && host->GetDeviceID() == d) channels = 2;
            // A base of zero in both halves means no window was assigned, so nothing is mapped.
            if (low || high) {
                CIOSpace* window = AmbWindow(high, low);
                for (int c = 0; c < channels; ++c)
                    for (int m = 0; m < row->modulesPerChannel; ++m) {
                        uint32_t id = kAllOnes;
                        const uint32_t amb = static_cast<uint32_t>(c) * kAmbChannelStride + static_cast<uint32_t>(m) * kAmbStride;
                        // An empty position is skipped, so monitors exist only for positions that
                        // answered.
                        if (!window->Read32(amb, &id) || id == kAllOnes) continue;
                        monitors->Add(new CMemoryModuleHardwareMonitor("FB-DIMM", window, c, m));
                        ++created;
                    }
            }
        }
    }
    // The modules whose SPD scan found a thermal sensor.
    CTListIterator<CDevice> it(root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        if (!(d->GetType() & DEVICE_MEMORY_MODULE)) continue;
        auto* module = static_cast<CMemoryModule*>(d);
        if (!module->temperatureSensor) continue;
        auto* m = new CMemoryModuleHardwareMonitor("DIMM", nullptr, 0, 0);
        // Setting the sensor here makes Init return early; otherwise it would create a second
        // sensor and list it with the root.
        m->sensor = module->temperatureSensor;
        m->AttachSensor(module->temperatureSensor);
        monitors->Add(m);
        ++created;
    }
    return created ? 1 : 0;
}
