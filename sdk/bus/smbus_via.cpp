// VIA and Zhaoxin south bridges: the ICH protocol with the status-clear
// value of the controller (0x9F, or 0xBF on the later VIA bridges).
#include "sdk/bus/smbus_engines.h"

int VIA_VT82_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().ReadByte(slave, command, out);
}
int VIA_VT82_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    return Protocol().ReadWord(slave, command, low, high);
}
int VIA_VT82_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    return Protocol().ReadBlock(slave, command, buffer);
}
int VIA_VT82_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Protocol().WriteByte(slave, command, value);
}
int VIA_VT82_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Protocol().WriteWord(slave, command, low, high);
}
int VIA_VT82_SMBusRegisterSpace::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    return Protocol().WriteBlock(slave, command, buffer, length);
}

int Zhaoxin_KX_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().PagedReadByte(pages, slave, command, out);
}
