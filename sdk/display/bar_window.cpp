/*
 * Turns a PCI memory BAR into a CMemoryIOSpace: it reads the register, rejects what cannot serve
 * as a memory window, then reuses one registered with the root or adds a new one.
 */
#include "sdk/display/bar_window.h"

#include "sdk/bus/pci_device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"

namespace {

constexpr uint32_t kBarIoSpace = 0x1;      // bit 0: the BAR decodes ports
constexpr uint32_t kBarTypeMask = 0x6;     // bits 1-2: the memory BAR's width
constexpr uint32_t kBarType64 = 0x4;
constexpr uint32_t kBarFlagsMask = 0xF;
constexpr int kLastBar = 0x24;

}  // namespace

CMemoryIOSpace* OpenBarWindow(CPCIDevice* device, int reg) {
    uint32_t low = 0;
    if (!device || !device->ReadConfigDword(reg, &low) || (low & kBarIoSpace)) return nullptr;
    uint32_t high = 0;
    // The last BAR has no register after it to hold a high dword, so a 64-bit type there is
    // refused.
    if ((low & kBarTypeMask) == kBarType64 && (reg >= kLastBar || !device->ReadConfigDword(reg + 4, &high)))
        return nullptr;
    // The low four bits are flags: 0xE000000C is a 64-bit BAR with low base 0xE0000000.
    const uint32_t base = low & ~kBarFlagsMask;
    if (base == 0 && high == 0) return nullptr;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CIOSpace* found = root->FindIOSpace(static_cast<int>(high), static_cast<int>(base), IOSPACE_MEMORY);
    if (auto* window = dynamic_cast<CMemoryIOSpace*>(found)) return window;
    auto* window = new CMemoryIOSpace(high, base, 0xFFFFFFFFu);
    root->GetIOSpaces()->Add(window);
    return window;
}
