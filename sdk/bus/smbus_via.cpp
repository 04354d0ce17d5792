// VIA and Zhaoxin south bridges: the ICH protocol with the status-clear
// value of the controller (0x9F, or 0xBF on the later VIA bridges).
#include "sdk/bus/smbus_engines.h"

int Zhaoxin_KX_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().PagedReadByte(pages, slave, command, out);
}
