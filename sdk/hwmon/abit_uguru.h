// The uGuru of abit mainboards: a monitor microcontroller behind the ports
// 0xE0 (data) and 0xE4 (command and status). The first generation answers
// single bytes by bank and sensor number; the second ("uGuru 2005") answers
// blocks and names its board by an id that selects the board's sensor table.
#pragma once

#include <cstdint>

#include "sdk/core/regspace.h"
#include "sdk/hwmon/hardware_monitor.h"

class CIOSpace;

// Requests answered by both spaces: REQUEST_READ_BYTE (0x11) and
// REQUEST_READ_BLOCK (0x101) of a UGuru_Request; the chip's index is
// (sensor + the request's index) modulo 256.
class UGuru_RegisterSpace : public CRegisterSpace {
public:
    explicit UGuru_RegisterSpace(CIOSpace* parent);
    // A block read answers 1 with no bytes: the first generation has none.
    int Process(CIORequest* request) override;
    int ReadValue(int bank, int index, uint8_t* out);
};

class UGuru2005_RegisterSpace : public CRegisterSpace {
public:
    explicit UGuru2005_RegisterSpace(CIOSpace* parent);
    int Process(CIORequest* request) override;
    // The number of bytes that arrived, 0 to count.
    int ReadValues(int bank, int index, int count, uint8_t* buffer);
    int ReadValue(int bank, int index, uint8_t* out);
};

// Up to 1000 status reads for the ready bit (0x01), without sleeping.
int UGuruWaitReady(CRegisterSpace* space);
// The creator's probes, each one transaction under the space's mutex: a
// byte, and a block (its byte count; 0 on a first-generation space).
int UGuruReadByte(CRegisterSpace* space, int bank, int sensor, uint8_t* out);
int UGuruReadBlock(CRegisterSpace* space, int bank, int sensor, int count, uint8_t* buffer);

// One sensor of a uGuru table. Voltages convert to volts as
// (multiplier * raw / divisor + offset) / 1000, temperatures and fans to
// degrees and RPM as multiplier * raw / divisor + offset.
struct UGuruSensorEntry {
    const char* label;
    uint32_t code;    // class, channel (within the class, in table order) and role
    int32_t address;  // first generation: bank << 8 | sensor; second: position in the block
    int32_t multiplier;
    int32_t divisor;
    int32_t offset;
};
constexpr int kUGuruMaxEntries = 32;

// The first generation's table, or the second generation's table of a
// board id (none for an id without one), into `out`; the entry count.
int UGuruFirstGenerationEntries(UGuruSensorEntry out[kUGuruMaxEntries]);
int UGuruBoardEntries(int boardId, UGuruSensorEntry out[kUGuruMaxEntries]);
// The converted value of a raw byte; false when the entry has no scale.
bool UGuruConvert(const UGuruSensorEntry& e, int raw, float* value);

class abit_uGuru_HardwareMonitor : public CHardwareMonitor {
public:
    abit_uGuru_HardwareMonitor();
    int Init() override;
    int ReadSensors() override;
};

class abit_uGuru2005_HardwareMonitor : public CHardwareMonitor {
public:
    explicit abit_uGuru2005_HardwareMonitor(int boardId);
    void Dump(CDiagnosticWriter* writer) override;
    int Init() override;
    int ReadSensors() override;

    int32_t boardId;      // -1 when unknown
    int32_t blockLength;  // bytes of one block read, -1 before Init
};
