// The SPD window of the Transmeta TM8000 memory controller.
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

int Transmeta_TM8000_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    // No bus transaction runs: the SPD bytes are read from PCI configuration space. Slave 0x52,
    // command 2 becomes function 3, register 0x52; the last command, 0x3F, reaches register 0x8F.
    if (slave < 0x50 || slave > 0x53 || command >= 0x40) return 0;
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return 0;
    DWORD v = 0;
    if (!driver->ReadPCIConfigByPorts(0, 0, slave - 0x50 + 1, static_cast<int>(0x50 + command), &v)) return 0;
    *out = static_cast<uint8_t>(v);
    return 1;
}
