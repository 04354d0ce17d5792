// The index/data port pair of the ATI and AMD south bridges' power-management
// block (0xCD6/0xCD7). The firmware's ACPI code and other tools use the same
// pair: a sequence of accesses runs as one operation under the ISA-bus
// access mutex, and a sequence that moves the index puts it back.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"

constexpr int PM_INDEX_PORT = 0xCD6;
constexpr int PM_DATA_PORT = 0xCD7;

// Takes the ISA-bus access mutex (2000 ms) for a sequence of port accesses;
// false without a driver or when the mutex is not had. *mutex receives the
// handle that EndPMSequence releases (null when the root has no mutex).
bool BeginPMSequence(HANDLE* mutex);
void EndPMSequence(HANDLE mutex);

// One byte port of the pair through the driver; false without a driver or
// when the access fails (the value is then left as it is).
bool WritePMPort(int port, uint8_t value);
bool ReadPMPort(int port, uint8_t* value);

// One power-management register: its index written, its data read, in one
// sequence. -1 on failure.
int ReadPMRegister(uint8_t reg);
