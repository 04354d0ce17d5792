#include <cstring>

#include "sdk/core/regspace.h"
#include "sdk/hwmon/superio.h"

CLPCConfigMode::CLPCConfigMode(CLPCRegisterSpace* space, uint8_t monitorDevice) : CConfigMode(space, monitorDevice) {}

CLPCRegisterSpace* CLPCConfigMode::Lpc() const { return static_cast<CLPCRegisterSpace*>(space); }

int CLPCConfigMode::ReadConfig(int index, uint8_t* out) {
    *out = 0xFF;
    return space ? space->ReadByte(index, out) : 0;
}

int CLPCConfigMode::WriteConfig(int index, int value) { return space ? space->WriteByte(index, value) : 0; }

int CLPCConfigMode::WriteKey(const uint8_t* key, int count) {
    CLPCRegisterSpace* lpc = Lpc();
    if (!lpc || count < 1 || !lpc->WriteBasePort(key[0])) return 0;
    int result = 1;
    for (int k = 1; k < count; ++k) result = lpc->WriteBasePort(key[k]);
    return result ? 1 : 0;
}

int ITE_LPCIO_ConfigMode::Enter() {
    const uint8_t key[] = {0x87, 0x01, 0x55, LastKeyByte()};
    return WriteKey(key, 4);
}

// ITE chips ignore 0xAA; bit 1 of register 2 returns them to the locked
// state. Bit 0 of the same register resets every logical device, so nothing
// is written back when the read failed and the value is unknown.
void ITE_LPCIO_ConfigMode::Exit() {
    uint8_t v = 0xFF;
    if (ReadConfig(0x02, &v)) WriteConfig(0x02, v | 0x02);
}

int Fintek_LPCIO_ConfigMode::Enter() {
    const uint8_t key[] = {0x87, 0x87};
    return WriteKey(key, 2);
}

void Fintek_LPCIO_ConfigMode::Exit() {
    if (CLPCRegisterSpace* lpc = Lpc()) lpc->WriteBasePort(0xAA);
}

int SMSC_LPCIO_ConfigMode::Enter() {
    const uint8_t key[] = {0x55};
    return WriteKey(key, 1);
}

void SMSC_LPCIO_ConfigMode::Exit() {
    if (CLPCRegisterSpace* lpc = Lpc()) lpc->WriteBasePort(0xAA);
}

CLPCIO::CLPCIO() : CDevice(DEVICE_LPCIO) {}

CLPCIO::~CLPCIO() { delete configMode; }
