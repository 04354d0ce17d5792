// Zhaoxin and Hygon host bridges and their DDR4 memory controllers. The
// Zhaoxin controllers are read from function 0:0.3, most registers above
// 0xFF (so only with the enhanced configuration space); the Hygon
// controller is the Zen controller behind the system management network.
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/amd_mc_readers.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"

namespace {

// A register of 0:0.3; false when it cannot be read.
bool ReadF3(int reg, uint32_t* value) {
    // Without a PCI interface the && short-circuits and the read counts as failed. Callers leave
    // their value uninitialised, so they may use it only after a true result.
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    return pci && pci->ReadConfigDword(0, 0, 3, reg, value);
}

// A null chipset or a missing record skips the reader, which is why the readers below dereference
// record without a check. The external cache argument is passed as null, so a reader run from here
// must not rely on it.
void RunReader(CChipsetInterface* chipset, CNorthBridge* bridge, NorthBridgeReader reader) {
    CMemoryInfo* record = chipset ? chipset->GetMemoryInfo() : nullptr;
    if (record) reader(bridge, record, nullptr);
}

void WriteModel(CNorthBridge* bridge, const char* model) {
    FormatString(bridge->model, sizeof bridge->model, "%s", model);
}

// One channel per populated half: bit 3 of each nibble marks a rank there.
int ChannelsOf(uint32_t ranks) { return ((ranks & 0x8888u) ? 1 : 0) + ((ranks & 0x88880000u) ? 1 : 0); }

}  // namespace

// The device ID picks both the model text and the matching reader. An unlisted ID still gets the
// vendor name and returns 1, but no model is written and no memory is read.
int IdentifyZhaoxinNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Zhaoxin");
    switch (bridge->GetDeviceID()) {
        case 0x1000:
            WriteModel(bridge, "KX-5000");
            RunReader(chipset, bridge, Zhaoxin_KX5000_MemoryReader);
            break;
        case 0x1003:
            WriteModel(bridge, "KX-6000");
            RunReader(chipset, bridge, Zhaoxin_KX6000_MemoryReader);
            break;
        default:
            break;
    }
    return 1;
}

int IdentifyHygonNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Chengdu Haiguang");
    if (bridge->GetDeviceID() == 0x1450) {
        WriteModel(bridge, "C86 SOC");
        RunReader(chipset, bridge, Hygon_C86_MemoryReader);
    }
    return 1;
}

// Each register is read independently: a failed read leaves its fields as they were, while the
// memory type is set regardless.
void Zhaoxin_KX5000_MemoryReader(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR4;
    uint32_t v;
    // For example, 0x00080008 has a rank bit in both halves and gives 2 channels; 0x00000088 has
    // two in the low half and gives 1.
    if (ReadF3(0xA0, &v)) record->channels = ChannelsOf(v);
    if (ReadF3(0xA4, &v)) record->commandRate = Bits(v, 8, 8) ? 1 : 2;
    if (ReadF3(0x158, &v)) {
        record->casLatency = static_cast<float>(Bits(v, 12, 8) + 9);
        // The sum wraps within five bits, so a raw 30 gives 2, whereas the same raw value in rp
        // below gives 34.
        record->rcd = static_cast<int>((Bits(v, 23, 19) + 4) % 32);
        record->rp = static_cast<int>(Bits(v, 28, 24)) + 4;
    }
    if (ReadF3(0x15C, &v)) record->ras = static_cast<int>(Bits(v, 7, 3)) + 15;
    // The refresh field sits in the byte at 0x15F.
    if (ReadF3(0x15F, &v)) record->rfc = static_cast<int>(Bits(v, 6, 0)) * 8 + 30;
    // A raw field of 6 makes h 8: with bit 14 clear the ratio is 8/3 and the text "3:8"; with it
    // set, 4/3 and "6:8". The text is not reduced.
    if (ReadF3(0x208, &v)) {
        const int h = static_cast<int>(Bits(v, 7, 0)) + 2;
        const int g = Bits(v, 14, 14) ? 2 : 1;
        record->dramBusRatio = static_cast<float>(h) * (1.0f / 3.0f) / static_cast<float>(g);
        FormatString(record->ratioText, sizeof record->ratioText, "%d:%d", 3 * g, h);
    }
}

// Uses the KX-5000 formulas for timings, but with other registers and bit positions; ras is a
// seven-bit field here, not five.
void Zhaoxin_KX6000_MemoryReader(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR4;
    uint32_t v;
    if (ReadF3(0x148, &v)) record->channels = ChannelsOf(v);
    if (ReadF3(0x14C, &v)) record->commandRate = Bits(v, 8, 8) ? 1 : 2;
    if (ReadF3(0x180, &v)) {
        record->casLatency = static_cast<float>(Bits(v, 12, 8) + 9);
        record->rcd = static_cast<int>((Bits(v, 17, 13) + 4) % 32);
        record->rp = static_cast<int>(Bits(v, 22, 18)) + 4;
    }
    if (ReadF3(0x184, &v)) {
        record->ras = static_cast<int>(Bits(v, 7, 1)) + 15;
        // A raw 40 gives 40 * 8 + 30 = 350.
        record->rfc = static_cast<int>(Bits(v, 30, 24)) * 8 + 30;
    }
    // No divider bit is used here, and each step counts double: a raw 6 makes f 8, the ratio 16/3
    // and the text "3:16".
    if (ReadF3(0x3A0, &v)) {
        const int f = static_cast<int>(Bits(v, 15, 8)) + 2;
        record->dramBusRatio = static_cast<float>(f) * (2.0f / 3.0f);
        FormatString(record->ratioText, sizeof record->ratioText, "%d:%d", 3, 2 * f);
    }
}

// Unlike the Zhaoxin readers, this one needs the bridge, which it hands to the shared Zen code.
void Hygon_C86_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    ReadZenMemoryControllers(bridge, record, 0x1D94);
}
