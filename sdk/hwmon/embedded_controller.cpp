/*
 * Speaks the ACPI embedded-controller protocol through the kernel driver's port access and gives
 * platform monitors their mutex and sensor-naming helpers. A register access is a chain of single
 * bytes (command, index and, for a write, the value) with a status wait between them, so another
 * access interleaved with it would mix up the two. The register functions take no lock themselves:
 * the caller holds the CPlatformMutex around them.
 */
#include "sdk/hwmon/embedded_controller.h"

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

constexpr DWORD kDataPort = 0x62;
constexpr DWORD kCommandPort = 0x66;
constexpr int kOutputFull = 0x01;  // OBF: a byte waits for us at 0x62
constexpr int kInputFull = 0x02;   // IBF: the controller has not taken our last byte
constexpr int kReadCommand = 0x80;
constexpr int kWriteCommand = 0x81;
constexpr int kStatusPolls = 10;
constexpr DWORD kPollMs = 10;
constexpr DWORD kStableGapMs = 10;
constexpr DWORD kUnstableBackoffMs = 50;

CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

// Waits for both buffers empty before a command, for the input buffer
// empty before each further byte.
bool Idle() { return ECWaitStatus(kOutputFull | kInputFull, 0) != 0; }
bool Taken() { return ECWaitStatus(kInputFull, 0) != 0; }

bool Send(CKMDriver* driver, DWORD port, int value) {
    return driver->WritePortByte(port, static_cast<BYTE>(value)) != 0;
}

}  // namespace

int ECWaitStatus(int mask, int expected) {
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        BYTE status = 0xFF;
        // With expected 0 all masked bits must be clear; otherwise one set bit is enough. Mask
        // 0x03 with status 0x02 is nonzero, so Idle polls again. A failed port read just uses up
        // one poll.
        if (driver->ReadPortByte(kCommandPort, &status) && ((status & mask) != 0) == (expected != 0)) return 1;
        Sleep(kPollMs);
    }
    return 0;
}

int ECReadByte(int index, uint8_t* out) {
    *out = 0xFF;
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    if (!Idle() || !Send(driver, kCommandPort, kReadCommand) || !Taken()) return 0;
    if (!Send(driver, kDataPort, index) || !Taken()) return 0;
    BYTE v = 0xFF;
    if (!driver->ReadPortByte(kDataPort, &v)) return 0;
    *out = v;
    return 1;
}

int ECWriteByte(int index, int value) {
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    if (!Idle() || !Send(driver, kCommandPort, kWriteCommand) || !Taken()) return 0;
    if (!Send(driver, kDataPort, index) || !Taken()) return 0;
    if (!Send(driver, kDataPort, value)) return 0;
    // The value is already sent here, so a 0 from this last wait does not prove the register
    // unchanged.
    return Taken() ? 1 : 0;
}

// Unlike ECReadByte, leaves `out` untouched on failure, so a caller's earlier value survives.
int ECReadByteStable(int index, uint8_t* out) {
    uint8_t first = 0xFF, second = 0xFF;
    if (ECReadByte(index, &first)) {
        Sleep(kStableGapMs);
        if (ECReadByte(index, &second) && first == second) {
            *out = first;
            return 1;
        }
    }
    Sleep(kUnstableBackoffMs);
    return 0;
}

CPlatformMutex::CPlatformMutex(int id) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    handle = root->FindAccessMutex(id);
    if (!handle) handle = root->OpenAccessMutex(id);
}

bool CPlatformMutex::Take(DWORD timeoutMs) {
    if (!handle) return false;
    const DWORD wait = WaitForSingleObject(handle, timeoutMs);
    if (wait == WAIT_OBJECT_0) return true;
    // An abandoned wait still made us the owner: give it back.
    if (wait == WAIT_ABANDONED) ReleaseMutex(handle);
    return false;
}

// Call only after a successful Take and on the same thread, since Windows lets only the owner
// release a mutex.
void CPlatformMutex::Give() {
    if (handle) ReleaseMutex(handle);
}

CSensor* AddPlatformSensor(CHardwareMonitor* monitor, CSensor* sensor, const char* name) {
    FormatString(sensor->name, sizeof sensor->name, "%s", name);
    monitor->RegisterSensor(sensor);
    return sensor;
}

// Prefix "VIN" with channel 3 registers the sensor as "VIN3".
CSensor* AddChannelSensor(CHardwareMonitor* monitor, CSensor* sensor, const char* prefix, int channel) {
    char name[32];
    FormatString(name, sizeof name, "%s%d", prefix, channel);
    return AddPlatformSensor(monitor, sensor, name);
}
