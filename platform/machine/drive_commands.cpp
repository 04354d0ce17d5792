/*
 * Finds the ATA registers inside a pass-through CDB and checks ATA and NVMe commands against a
 * short list of permitted ones. AtaInCdb stores the registers in the order AtaCommandPasses
 * indexes them, so the two must change together.
 */
#include "platform/machine/drive_commands.h"

namespace machine {

// On None the registers stay unwritten, so check the kind before using them.
AtaCdb AtaInCdb(const uint8_t* c, size_t n, AtaRegisters* regs) {
    auto take = [&](int feature, int count, int low, int mid, int high, int device, int command) {
        const int at[7] = {feature, count, low, mid, high, device, command};
        for (int i = 0; i < 7; ++i) regs->r[i] = c[at[i]];
    };
    //                                                      feature count low mid high device command
    if (n == 12 && c[0] == 0xA1) return take(3, 4, 5, 6, 7, 8, 9), AtaCdb::Sat12;
    if (n == 16 && c[0] == 0x85) return take(4, 6, 8, 10, 12, 13, 14), AtaCdb::Sat16;
    if (n == 12 && c[0] == 0xDF && c[1] == 0x10) return take(5, 6, 7, 8, 9, 10, 11), AtaCdb::BridgeDF;
    if (n == 16 && c[0] == 0x24 && c[1] == 0x24 && c[3] == 0xBE) return take(6, 7, 8, 9, 10, 11, 12), AtaCdb::Bridge24;
    return AtaCdb::None;
}

bool AtaCommandPasses(const AtaRegisters& regs) {
    const uint8_t feature = regs.r[0], mid = regs.r[3], high = regs.r[4], command = regs.r[6];
    if (command == 0xEC || command == 0xE5) return true;          // IDENTIFY DEVICE, CHECK POWER MODE
    // The SMART commands share opcode B0h: the feature selects which one, and 4Fh/C2h is the
    // signature they require.
    return command == 0xB0 && feature == 0xD0 && mid == 0x4F && high == 0xC2;  // SMART READ DATA
}

bool NvmeCommandPasses(const uint32_t command[16]) {
    // Dword 0 carries the opcode in its low byte.
    const uint8_t opcode = uint8_t(command[0]);
    if (opcode == 0x06) return (command[10] & 0xFF) == 1;  // Identify, controller data
    if (opcode == 0x02) return (command[10] & 0xFF) == 2;  // Get Log Page: SMART / health information
    return false;
}

}  // namespace machine
