// ATI and AMD south bridges (SB600 on, and the FCH of the later AMD and
// Hygon platforms): the ICH protocol with the status-clear value 0x1E. The
// FCH engine also selects memory-module SPD pages.
#include "sdk/bus/smbus_engines.h"

int ATI_SB_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().ReadByte(slave, command, out);
}
int ATI_SB_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    return Protocol().ReadWord(slave, command, low, high);
}
int ATI_SB_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    return Protocol().ReadBlock(slave, command, buffer);
}
int ATI_SB_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Protocol().WriteByte(slave, command, value);
}
int ATI_SB_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Protocol().WriteWord(slave, command, low, high);
}
int ATI_SB_SMBusRegisterSpace::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    return Protocol().WriteBlock(slave, command, buffer, length);
}

int AMD_FCH_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().PagedReadByte(pages, slave, command, out);
}
int AMD_FCH_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    return Protocol().PagedReadWord(pages, slave, command, low, high);
}
int AMD_FCH_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Protocol().PagedWriteByte(pages, slave, command, value);
}
int AMD_FCH_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Protocol().PagedWriteWord(pages, slave, command, low, high);
}
