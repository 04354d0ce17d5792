// The System Management Controller of Apple Macs: temperatures, fans and the
// motion sensor as four-character keys. Two ways reach the keys: the SMC's
// own port protocol on 0x300 (data) and 0x304 (command and status), or the
// Boot Camp driver's device "\\.\MacHALDriver", which runs the protocol
// itself and takes one I/O control per key.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/core/regspace.h"
#include "sdk/hwmon/embedded_controller.h"
#include "sdk/hwmon/hardware_monitor.h"

class CIOSpace;
class CTemperatureSensor;
class CFanSensor;
class CPositionSensor;

// The key operations answer 1 on success and 0 on failure. A count is taken
// as a byte and may be at most 32 (the SMC's largest key value).
class Apple_SMC_RegisterSpace : public CRegisterSpace {
public:
    // On the port window at 0x300; the HAL space passes none.
    explicit Apple_SMC_RegisterSpace(CIOSpace* parent);
    // Keys are not register requests: every request is refused.
    int Process(CIORequest* request) override;
    virtual void Hook(int) {}
    virtual int ReadKey(const char key[4], uint8_t* buffer, int count);
    virtual int WriteKey(const char key[4], const uint8_t* data, int count);
    // The name of the index-th key, terminated.
    virtual int GetKeyByIndex(uint32_t index, char key[5]);
    // Five bytes of key information and a terminating 0.
    virtual int GetKeyInfo(const char key[4], uint8_t info[6]);

    // Up to 400 status reads for (status & 0x0F) == (expected & 0x0F), each
    // miss followed by a busy delay of 100 identification instructions.
    int WaitStatus(int expected);

private:
    int ReadStatus(uint8_t* out);
    int WriteCommand(uint8_t command);
    int WriteData(uint8_t value);
    int ReadData(uint8_t* out);
    // The command, then each of the four bytes acknowledged with 0x04.
    int Begin(uint8_t command, const uint8_t bytes[4]);
};

// The same keys through the Boot Camp driver device.
class Apple_SMC_RegisterSpace_HAL : public Apple_SMC_RegisterSpace {
public:
    Apple_SMC_RegisterSpace_HAL();
    ~Apple_SMC_RegisterSpace_HAL() override;
    int ReadKey(const char key[4], uint8_t* buffer, int count) override;
    // The device's record always carries two data bytes.
    int WriteKey(const char key[4], const uint8_t* data, int count) override;
    int GetKeyByIndex(uint32_t, char[5]) override { return 0; }
    int GetKeyInfo(const char[4], uint8_t[6]) override { return 0; }

    HANDLE deviceHandle;  // INVALID_HANDLE_VALUE when the device did not open
};

constexpr int kAppleSmcTemperatureSlots = 36;
constexpr int kAppleSmcFanSlots = 16;

class Apple_SMC_HardwareMonitor : public CHardwareMonitor {
public:
    explicit Apple_SMC_HardwareMonitor(int modelCode);
    int Init() override;
    int ReadSensors() override;

    CTemperatureSensor* temperatureSlots[kAppleSmcTemperatureSlots] = {};
    CFanSensor* fanSlots[kAppleSmcFanSlots] = {};
    CPositionSensor* motionX = nullptr;
    CPositionSensor* motionY = nullptr;
    CPositionSensor* motionZ = nullptr;
    CPlatformMutex accessMutex;
    int32_t modelCode;  // the row of the model's temperature keys, 0-4

private:
    Apple_SMC_RegisterSpace* Smc() const;
    void ReadTemperatures(bool setValues);
    void ReadFans(bool setValues);
    CFanSensor* AddFan(int fan);
};

// The model code of an SMBIOS system product name, -1 for a model the
// monitor does not know.
int AppleSMCModelCode(const char* productName);
