/*
 * Finds the system batteries through SetupAPI and the battery class driver and turns their answers
 * into sensors. CreateBatteryMonitors probes the device interfaces and, for a battery that
 * qualifies, makes a monitor that keeps the path and a CBattery that owns it. After that the
 * monitor works from the path: Init fills the owner's texts and goes on to ReadSensors, which
 * creates a sensor when its first usable reading arrives. Both open a BatteryHandle of their own,
 * whose tag goes into each request. The path and the owner must therefore be set before Init runs.
 */
#include "sdk/hwmon/battery.h"

#include <cstring>

#include "platform/win32/battery.h"
#include "platform/win32/storage.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/hwmon_interface.h"

namespace {

// Capacities from 0xFFFFF up are the battery class's "unknown".
constexpr uint32_t kCapacityLimit = 0xFFFFF;
// In bytes, not characters: the class answers text in UTF-16, so this holds 1024 code units.
constexpr DWORD kTextAnswerSize = 2048;

// The chemistry codes of the battery information record.
struct ChemistryRow {
    // Four bytes without a terminator, so compare it with memcmp over 4 and never as a string; a
    // three-letter code is padded with a zero.
    char code[4];
    const char* text;
};
// Two different codes lead to the same lithium text. A code that is not in the table leaves the
// battery's chemistry text as it was.
constexpr ChemistryRow kChemistries[] = {
    // code                    text
    {{'P', 'b', 'A', 'C'}, "Lead Acid"},
    {{'L', 'I', 'O', 'N'}, "Lithium Ion"},
    {{'L', 'i', '-', 'I'}, "Lithium Ion"},
    {{'N', 'i', 'C', 'd'}, "Nickel Cadmium"},
    {{'N', 'i', 'M', 'H'}, "Nickel Metal Hydride"},
    {{'N', 'i', 'Z', 'n'}, "Nickel Zinc"},
    {{'R', 'A', 'M', '\0'}, "Rechargeable Alkaline-Manganese"},
};

// One battery device opened for a single pass, with its tag; closed on
// destruction.
class BatteryHandle {
public:
    // Opens the device and asks for its current tag. If either step fails, tag_ stays 0 and
    // Ready() answers false, so callers test Ready() before they query.
    explicit BatteryHandle(const char* path) {
        handle_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return;
        uint8_t wait[4] = {};  // do not wait for a battery to arrive
        uint8_t answer[4] = {};
        DWORD n = 0;
        // An answer shorter than the four bytes of a tag counts as no tag.
        if (DeviceIoControl(handle_, IOCTL_BATTERY_QUERY_TAG, wait, sizeof wait, answer, sizeof answer, &n, nullptr) &&
            n >= 4)
            tag_ = storage::Get32(answer);
    }
    ~BatteryHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // A copy would close the same handle a second time in its destructor.
    BatteryHandle(const BatteryHandle&) = delete;
    BatteryHandle& operator=(const BatteryHandle&) = delete;

    // Tag 0 is the battery class's invalid tag: the slot exists but holds no battery.
    bool Ready() const { return handle_ != INVALID_HANDLE_VALUE && tag_ != 0; }

    // One information level into `out`; the count of bytes answered, 0 on failure.
    DWORD Query(uint32_t level, uint8_t* out, DWORD size) {
        // The tag names the battery that was present at opening; the class driver refuses the
        // request once that battery has been removed or changed.
        battery::QueryInformation q;
        q.tag = tag_;
        q.level = level;
        uint8_t in[battery::QueryInformation::kSize];
        q.Encode(in);
        DWORD n = 0;
        if (!DeviceIoControl(handle_, IOCTL_BATTERY_QUERY_INFORMATION, in, sizeof in, out, size, &n, nullptr)) return 0;
        // The count never exceeds the buffer, so callers can use it as the valid length of `out`.
        return n > size ? size : n;
    }

    // The decoder gets the number of bytes really answered, 0 after a failed query, and decides
    // from it whether the record is usable.
    bool Information(battery::Information* info) {
        uint8_t answer[battery::Information::kSize] = {};
        const DWORD n = Query(BatteryInformation, answer, sizeof answer);
        return battery::Information::Decode(answer, n, info);
    }

    // Status has an I/O control of its own and takes a wait record instead of a query record, so
    // it cannot go through Query().
    bool Status(battery::Status* status) {
        battery::WaitStatus w;
        w.tag = tag_;
        uint8_t in[battery::WaitStatus::kSize];
        w.Encode(in);
        uint8_t answer[battery::Status::kSize] = {};
        DWORD n = 0;
        if (!DeviceIoControl(handle_, IOCTL_BATTERY_QUERY_STATUS, in, sizeof in, answer, sizeof answer, &n, nullptr))
            return false;
        return battery::Status::Decode(answer, n, status);
    }

    // The text of a level into `out` (256 bytes); left alone when the level fails.
    void Text(uint32_t level, char* out, size_t outSize) {
        uint8_t answer[kTextAnswerSize] = {};
        const DWORD n = Query(level, answer, sizeof answer);
        if (n) WideToAnsi(answer, n, out, outSize);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint32_t tag_ = 0;
};

// The monitor's sensor, created, named and registered the first time.
template <class T>
T* Ensure(CHardwareMonitor* monitor, T*& field, CSensor*& batteryField, int channel, const char* name) {
    // Both pointers are set only at creation: the monitor's typed field and the matching field of
    // the CBattery. Later passes return the existing sensor. The channel tells sensors of one
    // class apart, as with capacities 0, 1 and 2.
    if (!field) {
        field = new T(channel);
        FormatString(field->name, sizeof field->name, "%s", name);
        monitor->RegisterSensor(field);
        batteryField = field;
    }
    return field;
}

// Raw and shown value are passed separately because they can differ: a voltage of 12600 mV is
// stored as raw 12600 and value 12.6.
void SetReading(CSensor* s, int raw, float value) {
    s->raw = raw;
    s->SetValue(value, 1);
}

}  // namespace

CBattery::CBattery(const char* text) : CCompositeDevice(DEVICE_BATTERY) {
    // The array has no initializer, and strncat needs a terminated string to append to. The limit
    // of one less than the size leaves room for the terminator it adds.
    name[0] = 0;
    if (text) std::strncat(name, text, sizeof name - 1);
}

CBatteryHardwareMonitor::CBatteryHardwareMonitor(const char* text) : CHardwareMonitor(MONITOR_BATTERY, -1) {
    FormatString(name, sizeof name, "%s", text ? text : "");
}

RemovableBatteryHardwareMonitor::RemovableBatteryHardwareMonitor(const char* text) : CBatteryHardwareMonitor(text) {
    updateDivider = 2;
}

// Null when there is no owner or it is not a CBattery; both callers check for that.
CBattery* RemovableBatteryHardwareMonitor::Battery() const { return dynamic_cast<CBattery*>(owner); }

int RemovableBatteryHardwareMonitor::Init() {
    {
        // The inner block closes this handle before ReadSensors opens its own.
        BatteryHandle h(devicePath);
        CBattery* b = Battery();
        if (h.Ready() && b) {
            h.Text(BatteryDeviceName, b->name, sizeof b->name);
            h.Text(BatterySerialNumber, b->serialNumber, sizeof b->serialNumber);
            h.Text(BatteryManufactureName, b->manufacturer, sizeof b->manufacturer);
            h.Text(BatteryUniqueID, b->uniqueId, sizeof b->uniqueId);
            battery::Information info;
            if (h.Information(&info))
                for (const ChemistryRow& row : kChemistries)
                    if (std::memcmp(info.chemistry, row.code, 4) == 0)
                        FormatString(b->chemistry, sizeof b->chemistry, "%s", row.text);
        }
    }
    return ReadSensors();
}

// Returns 1 on every path, so a battery that is absent or does not answer is not reported as a
// failure; its sensors just keep their last values.
int RemovableBatteryHardwareMonitor::ReadSensors() {
    BatteryHandle h(devicePath);
    battery::Information info;
    if (!h.Ready() || !h.Information(&info)) return 1;
    if (!(info.capabilities & BATTERY_SYSTEM_BATTERY) || (info.capabilities & BATTERY_IS_SHORT_TERM)) return 1;
    const bool relative = (info.capabilities & BATTERY_CAPACITY_RELATIVE) != 0;
    CBattery* b = Battery();
    // Stands in for the CBattery's field when there is no owner, so that Ensure has a pointer to
    // write to in either case.
    CSensor* unused = nullptr;
    auto field = [&](CSensor* CBattery::*member) -> CSensor*& { return b ? b->*member : unused; };

    // A relative battery gives its capacities as percentages, which must not end up in sensors
    // that hold mWh.
    if (!relative) {
        if (info.designedCapacity < kCapacityLimit)
            SetReading(Ensure(this, designCapacity, field(&CBattery::designCapacity), 0, "Designed Capacity"),
                       int(info.designedCapacity), float(info.designedCapacity));
        if (info.fullChargedCapacity < kCapacityLimit)
            SetReading(Ensure(this, fullChargeCapacity, field(&CBattery::fullChargeCapacity), 1, "Full Charge Capacity"),
                       int(info.fullChargedCapacity), float(info.fullChargedCapacity));
        // Wear needs a design capacity to compare with: a battery that
        // reports 0 has none, and the level stays unknown.
        if (designCapacity && fullChargeCapacity && designCapacity->GetValue() > 0.0f) {
            // With 50000 mWh designed and 45000 at full charge, r is 90: raw keeps 90 and the wear
            // shown is 10. A new battery can hold more than its design, say 110 %, and the cap
            // then gives a wear of 0 instead of -10.
            int r = int(fullChargeCapacity->GetValue() * 100.0f / designCapacity->GetValue());
            if (r > 100) r = 100;
            SetReading(Ensure(this, wearLevel, field(&CBattery::wearLevel), 0, "Wear Level"), r, float(100 - r));
        }
        // A count of 0 creates no sensor, and the upper bound keeps the conversion to int from
        // going negative.
        if (info.cycleCount > 0 && info.cycleCount <= 0x7FFFFFFFu)
            SetReading(Ensure(this, cycleCount, field(&CBattery::cycleCount), 0, "Cycles Count"), int(info.cycleCount),
                       float(info.cycleCount));
    }

    battery::Status status;
    if (h.Status(&status)) {
        if (status.capacity != BATTERY_UNKNOWN_CAPACITY) {
            // For a relative battery the status capacity is already the charge in percent;
            // otherwise it is in mWh and the level is worked out below.
            if (relative)
                SetReading(Ensure(this, chargeLevel, field(&CBattery::chargeLevel), 1, "Charge Level"),
                           int(status.capacity), float(status.capacity));
            else
                SetReading(Ensure(this, currentCapacity, field(&CBattery::currentCapacity), 2, "Current Capacity"),
                           int(status.capacity), float(status.capacity));
        }
        if (status.voltage != BATTERY_UNKNOWN_VOLTAGE)
            SetReading(Ensure(this, voltage, field(&CBattery::voltage), 0, "Current Voltage"), int(status.voltage),
                       float(status.voltage) / 1000.0f);
        // The charge level needs a full-charge capacity above 0.
        if (currentCapacity && fullChargeCapacity && fullChargeCapacity->GetValue() > 0.0f) {
            // 30000 of 45000 mWh gives 66.67, stored as raw 66. The bound below is the largest
            // float under 2 to the power of 31, so the cast to int stays in range.
            const float level = currentCapacity->GetValue() * 100.0f / fullChargeCapacity->GetValue();
            // A gauge far above its full charge must not overflow the raw reading.
            const int raw = level < 2147483520.0f ? int(level) : 0x7FFFFFFF;
            SetReading(Ensure(this, chargeLevel, field(&CBattery::chargeLevel), 1, "Charge Level"), raw, level);
        }
    }
    return 1;
}

// ---------------------------------------------------------------- detection

int CHardwareMonitorInterface::CreateBatteryMonitors() {
    using GetClassDevsFn = HDEVINFO (*)(const GUID*, LPCSTR, HWND, DWORD);
    using EnumInterfacesFn = BOOL (*)(HDEVINFO, LPVOID, const GUID*, DWORD, LPVOID);
    using InterfaceDetailFn = BOOL (*)(HDEVINFO, LPVOID, LPVOID, DWORD, PDWORD, LPVOID);
    using DestroyListFn = BOOL (*)(HDEVINFO);

    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    if (!setupapi) return 0;
    auto enumInterfaces = reinterpret_cast<EnumInterfacesFn>(GetProcAddress(setupapi, "SetupDiEnumDeviceInterfaces"));
    auto destroyList = reinterpret_cast<DestroyListFn>(GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList"));
    auto interfaceDetail =
        reinterpret_cast<InterfaceDetailFn>(GetProcAddress(setupapi, "SetupDiGetDeviceInterfaceDetailA"));
    auto getClassDevs = reinterpret_cast<GetClassDevsFn>(GetProcAddress(setupapi, "SetupDiGetClassDevsA"));
    int found = 0;
    // Starting as invalid lets a missing entry point skip the search and still reach FreeLibrary.
    HDEVINFO set = INVALID_HANDLE_VALUE;
    if (enumInterfaces && destroyList && interfaceDetail && getClassDevs)
        set = getClassDevs(&GUID_DEVCLASS_BATTERY, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set != INVALID_HANDLE_VALUE) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        // An error other than the end of the list moves on to the next index, so the fixed bound
        // is what ends the loop if such errors persist.
        for (DWORD index = 0; index < 100; ++index) {
            uint8_t interfaceData[kDeviceInterfaceDataSize32] = {};
            // SetupAPI checks this size field and rejects the record if it is not filled in first.
            storage::Put32(interfaceData, kDeviceInterfaceDataSize32);
            if (!enumInterfaces(set, nullptr, &GUID_DEVCLASS_BATTERY, index, interfaceData)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
                continue;
            }
            // The detail record: cbSize, then the device path.
            uint8_t detail[kDeviceInterfaceDetailPathOffset + 512] = {};
            // This is the size of the fixed record, not of the buffer; the buffer's size goes into
            // the call as an argument of its own.
            storage::Put32(detail, kDeviceInterfaceDetailSize32);
            if (!interfaceDetail(set, interfaceData, detail, sizeof detail, nullptr, nullptr)) continue;
            const char* path = reinterpret_cast<const char*>(detail + kDeviceInterfaceDetailPathOffset);

            // Used only to probe the battery and closed at the end of the round; the monitor keeps
            // the path, not the handle.
            BatteryHandle h(path);
            battery::Information info;
            if (!h.Ready() || !h.Information(&info)) continue;
            // Only batteries that power the system and report real
            // capacities: a UPS on the battery class is short-term, and a
            // relative battery has no capacities to show.
            if (!(info.capabilities & BATTERY_SYSTEM_BATTERY) ||
                (info.capabilities & (BATTERY_IS_SHORT_TERM | BATTERY_CAPACITY_RELATIVE)))
                continue;
            auto* monitor = new RemovableBatteryHardwareMonitor("Battery");
            FormatString(monitor->devicePath, sizeof monitor->devicePath, "%s", path);
            auto* device = new CBattery("Battery");
            // Battery() finds the CBattery through this link; without it the monitor would still
            // read, but the device's own fields would stay empty.
            monitor->SetOwner(device);
            monitors->Add(monitor);
            root->AddDevice(device);
            found = 1;
        }
        // Must come before FreeLibrary, because destroyList points into the library.
        destroyList(set);
    }
    FreeLibrary(setupapi);
    // A flag, not a count: 1 as soon as one battery was added.
    return found;
}
