// The USB HID devices that are monitors: UPS power devices (as batteries),
// ESA devices and the Gigabyte ODIN supply, found among the HID class's
// device interfaces by their vendor and product.
#include <cstring>

#include "platform/win32/hid.h"
#include "platform/win32/windows.h"
#include "sdk/bus/hid_regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/battery.h"
#include "sdk/hwmon/hid_monitors.h"
#include "sdk/hwmon/hwmon_interface.h"

namespace {

constexpr uint16_t kApcVendor = 0x051D;
constexpr uint16_t kNvidiaVendor = 0x0955;
constexpr uint16_t kGigabyteVendor = 0x1044;
constexpr uint16_t kOdinProduct = 0x4001;

// ESA products and the monitor type each is read as.
struct EsaProduct {
    uint16_t product;
    int monitorType;
};
// Matched only under the NVIDIA vendor id; a product without a row gets no monitor.
constexpr EsaProduct kEsaProducts[] = {
    // product  monitor type
    {9, MONITOR_HID_DEVICE},
    {10, MONITOR_ESA_10},
    {11, MONITOR_ESA_11},
};

using GetClassDevsFn = HDEVINFO (*)(const GUID*, LPCSTR, HWND, DWORD);
using EnumInterfacesFn = BOOL (*)(HDEVINFO, LPVOID, const GUID*, DWORD, LPVOID);
using InterfaceDetailFn = BOOL (*)(HDEVINFO, LPVOID, LPVOID, DWORD, PDWORD, LPVOID);
using DestroyListFn = BOOL (*)(HDEVINFO);

// Writes v lowest byte first, so 0x12345678 becomes 78 56 34 12. It fills the size field that
// leads each raw record handed to Windows.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Walks the present HID interfaces, opens each one just long enough to identify it, and adds a
// monitor for those it recognises. Nothing is read from sensors here; Init runs later over the
// whole monitor list. The result is 1 even when nothing is found.
int CHardwareMonitorInterface::CreateHIDMonitors() {
    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    HidApi h;
    const bool haveHid = h.Load();
    auto enumInterfaces =
        setupapi ? reinterpret_cast<EnumInterfacesFn>(GetProcAddress(setupapi, "SetupDiEnumDeviceInterfaces")) : nullptr;
    auto destroyList =
        setupapi ? reinterpret_cast<DestroyListFn>(GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList")) : nullptr;
    auto interfaceDetail = setupapi ? reinterpret_cast<InterfaceDetailFn>(
                                          GetProcAddress(setupapi, "SetupDiGetDeviceInterfaceDetailA"))
                                    : nullptr;
    auto getClassDevs =
        setupapi ? reinterpret_cast<GetClassDevsFn>(GetProcAddress(setupapi, "SetupDiGetClassDevsA")) : nullptr;
    // One missing entry point leaves set invalid, so the loop never starts and control falls
    // through to the cleanup.
    const bool ready = enumInterfaces && destroyList && interfaceDetail && getClassDevs && haveHid && h.GetHidGuid &&
                       h.GetAttributes && h.GetProductString && h.GetPreparsedData && h.GetCaps &&
                       h.FreePreparsedData;
    GUID guid{};
    HDEVINFO set = INVALID_HANDLE_VALUE;
    if (ready) {
        h.GetHidGuid(&guid);
        set = getClassDevs(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    for (DWORD index = 0; set != INVALID_HANDLE_VALUE; ++index) {
        uint8_t interfaceData[kDeviceInterfaceDataSize32] = {};
        // SetupAPI checks this size before it fills the record, so it is written afresh for every
        // interface.
        Put32(interfaceData, kDeviceInterfaceDataSize32);
        if (!enumInterfaces(set, nullptr, &guid, index, interfaceData)) break;
        // Room for a path of up to 512 bytes with its terminator; a longer one fails the detail
        // call and the device is passed over.
        uint8_t detail[kDeviceInterfaceDetailPathOffset + 512] = {};
        // The size of the fixed structure, not of the buffer; the buffer's own size goes in as an
        // argument.
        Put32(detail, kDeviceInterfaceDetailSize32);
        if (!interfaceDetail(set, interfaceData, detail, sizeof detail, nullptr, nullptr)) continue;
        const char* path = reinterpret_cast<const char*>(detail + kDeviceInterfaceDetailPathOffset);

        HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        // Devices that refuse read and write access, such as keyboards and mice Windows holds for
        // itself, are skipped here.
        if (device == INVALID_HANDLE_VALUE) continue;
        uint8_t attributeRecord[hid::Attributes::kSize] = {};
        Put32(attributeRecord, hid::Attributes::kSize);
        hid::Attributes attributes;
        if (!h.GetAttributes(device, attributeRecord) ||
            !hid::Attributes::Decode(attributeRecord, sizeof attributeRecord, &attributes)) {
            CloseHandle(device);
            continue;
        }
        // The capabilities, when the device's preparsed data can be had.
        hid::Caps caps;
        // Missing caps do not end the pass: the UPS branch needs them, an ESA device is added
        // without them, and the ODIN supply only loses its register space.
        bool haveCaps = false;
        PHIDP_PREPARSED_DATA data = nullptr;
        if (h.GetPreparsedData(device, &data)) {
            haveCaps = h.Caps(data, &caps);
            // caps holds decoded values, so the preparsed data can be freed before they are used.
            h.FreePreparsedData(data);
        }

        if (attributes.vendor == kApcVendor) {
            // The vendor alone is not enough, since it may make other HID devices; page and usage
            // must both match.
            if (haveCaps && caps.usagePage == 0x84 && caps.usage == 4) {
                char product[256] = {};
                // The result is not needed: on failure the zeroed array stays an empty name.
                h.Product(device, product, sizeof product);
                auto* monitor = new APC_UPS_BatteryHardwareMonitor(product);
                // Copied because path points into detail, which lasts only for this iteration.
                FormatString(monitor->devicePath, sizeof monitor->devicePath, "%s", path);
                auto* battery = new CBattery(product);
                monitor->SetOwner(battery);
                // The battery goes to the root, while the monitor goes to this interface's list,
                // whose destructor deletes it.
                root->AddDevice(battery);
                monitors->Add(monitor);
            }
        } else if (attributes.vendor == kNvidiaVendor) {
            for (const EsaProduct& row : kEsaProducts) {
                if (row.product != attributes.product) continue;
                auto* monitor = new NVIDIA_ESA_HardwareMonitor(row.monitorType);
                FormatString(monitor->devicePath, sizeof monitor->devicePath, "%s", path);
                monitors->Add(monitor);
            }
        } else if (attributes.vendor == kGigabyteVendor && attributes.product == kOdinProduct) {
            auto* monitor = new Gigabyte_ODIN_HardwareMonitor();
            auto* psu = new CPowerSupplyUnit("Gigabyte ODIN");
            monitor->SetOwner(psu);
            root->AddDevice(psu);
            // Transfers move whole reports of the device's lengths; a
            // device whose reports the HID class cannot move gets no space.
            if (haveCaps && !HidReportBuffer(caps.outputReportByteLength).empty() &&
                !HidReportBuffer(caps.inputReportByteLength).empty()) {
                auto* space =
                    new WIN32_HID_RegisterSpace(path, caps.outputReportByteLength, caps.inputReportByteLength);
                root->GetRegisterSpaces()->Add(space);
                monitor->space = space;
            }
            // Added even without a space; Transact then returns 0.
            monitors->Add(monitor);
        }
        // The handle served only for identification; what was created above keeps no use of it.
        CloseHandle(device);
    }
    // Must come before setupapi is freed, because destroyList points into it.
    if (set != INVALID_HANDLE_VALUE) destroyList(set);
    h.Release();
    if (setupapi) FreeLibrary(setupapi);
    return 1;
}
