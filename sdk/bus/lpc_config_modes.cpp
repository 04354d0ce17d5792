/*
 * Forwards configuration reads and writes to a register space that may be null, and sends the key
 * bytes that open and close the Winbond configuration mode.
 */
#include "sdk/bus/lpc_config_modes.h"

#include "sdk/core/regspace.h"

int CConfigMode::ReadConfig(int index, uint8_t* out) {
    *out = 0xFF;
    return 0;
}

int CConfigMode::WriteConfig(int index, int value) { return 0; }

int CConfigMode::GetPort() const { return space ? space->GetBase() : -1; }

Winbond_LPCIO_ConfigMode::Winbond_LPCIO_ConfigMode(CLPCRegisterSpace* space) : CConfigMode(space, 0x0B) {}

int Winbond_LPCIO_ConfigMode::ReadConfig(int index, uint8_t* out) {
    *out = 0xFF;
    return space ? space->ReadByte(index, out) : 0;
}

int Winbond_LPCIO_ConfigMode::WriteConfig(int index, int value) { return space ? space->WriteByte(index, value) : 0; }

// Both key writes have to succeed; a missing space or a failed write gives 0.
int Winbond_LPCIO_ConfigMode::Enter() {
    auto* lpc = static_cast<CLPCRegisterSpace*>(space);
    if (!lpc || !lpc->WriteBasePort(0, 0x87)) return 0;
    return lpc->WriteBasePort(0, 0x87) ? 1 : 0;
}

void Winbond_LPCIO_ConfigMode::Exit() {
    if (auto* lpc = static_cast<CLPCRegisterSpace*>(space)) lpc->WriteBasePort(0, 0xAA);
}
