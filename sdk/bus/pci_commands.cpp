/*
 * Changes single settings of PCI functions and puts them back, either through the device's
 * configuration registers or through the driver for the chipset registers. Save records the found
 * state in the command's own fields and Restore works from them, so Save has to come first. The
 * commands that uncover a hidden function wait 10 ms after the write and then rescan the bus.
 */
#include "sdk/bus/pci_commands.h"

#include "platform/win32/time.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int kFunctionDisable = 0x3418;  // RCBA offset of the function-disable register
constexpr int kRcbaRegister = 0xF0;       // the LPC bridge's RCBA base, bit 0 enable

// The value is preset to all ones, so callers that ignore the result still work on defined bits. A
// null device counts as a failed read.
bool ReadConfig(CPCIDevice* device, int reg, uint32_t* value) {
    *value = 0xFFFFFFFFu;
    return device && device->ReadConfigDword(reg, value);
}

// The hidden function appears in the device list.
void Rescan() {
    if (CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface()) pci->ScanBus();
}

}  // namespace

// ---------------------------------------------------------------- configuration bit

int CPCIFunctionDisableBit::Save() {
    uint32_t v;
    // A failed read gives all ones: the default state, "disabled".
    ReadConfig(device, reg, &v);
    saved = (v >> bit) & 1;
    return 1;
}

// Writes only when the function was recorded as disabled. The answer is 1 even when nothing was
// written.
int CPCIFunctionDisableBit::Apply() {
    uint32_t v;
    if (saved != 1 || !ReadConfig(device, reg, &v)) return 1;
    device->WriteConfigDword(reg, v & ~(1u << bit));
    Sleep(10);
    Rescan();
    return 1;
}

int CPCIFunctionDisableBit::Restore() {
    uint32_t v;
    if (!ReadConfig(device, reg, &v)) return 1;
    // Only this one bit comes from the record, the others from the fresh read: with bit 19 and
    // saved 1, 0x00000001 becomes 0x00080001.
    uint32_t put = (v & ~(1u << bit)) | (static_cast<uint32_t>(saved & 1) << bit);
    if (put != v) device->WriteConfigDword(reg, put);
    return 1;
}

// ---------------------------------------------------------------- chipset configuration bit

uint32_t CRCBAFunctionDisableBit::ConfigAddress() const {
    // Bus 0, device 31, function 0 gives 0x80000000 | 31 << 11 = 0x8000F800; the register bits
    // stay zero.
    return 0x80000000u | static_cast<uint32_t>(device->GetBus()) << 16 | static_cast<uint32_t>(device->GetDevice()) << 11 |
           static_cast<uint32_t>(device->GetFunction()) << 8;
}

int CRCBAFunctionDisableBit::Save() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver || !device) return 0;
    uint32_t base;
    enabledWindow = false;
    // The disable register lies behind the RCBA window, so a window found off is switched on
    // first, and foundBase keeps the old value for Restore.
    if (ReadConfig(device, kRcbaRegister, &base) && !(base & 1)) {
        device->WriteConfigDword(kRcbaRegister, base | 1);
        enabledWindow = true;
        foundBase = base;
        Sleep(10);
        uint32_t again;
        // Reads the register back to see whether the enable bit stuck.
        if (!ReadConfig(device, kRcbaRegister, &again) || !(again & 1)) {
            saved = 0;  // no window: nothing to change
            return 1;
        }
    }
    DWORD v = 0;
    // A failed driver read records 0, which makes Apply and Restore leave the disable register
    // alone.
    saved = driver->ReadRCBADword(ConfigAddress(), kFunctionDisable, &v) ? static_cast<int>((v >> bit) & 1) : 0;
    return 1;
}

int CRCBAFunctionDisableBit::Apply() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver || !device) return 0;
    DWORD v = 0;
    if (saved != 1 || !driver->ReadRCBADword(ConfigAddress(), kFunctionDisable, &v)) return 1;
    driver->WriteRCBADword(ConfigAddress(), kFunctionDisable, v & ~(1u << bit));
    Sleep(10);
    Rescan();
    return 1;
}

int CRCBAFunctionDisableBit::Restore() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver || !device) return 0;
    DWORD v = 0;
    // The bit has to go back while the window is still on; writing foundBase afterwards switches
    // it off again.
    if (saved == 1 && driver->ReadRCBADword(ConfigAddress(), kFunctionDisable, &v))
        driver->WriteRCBADword(ConfigAddress(), kFunctionDisable, v | (1u << bit));
    if (enabledWindow) {
        device->WriteConfigDword(kRcbaRegister, foundBase);
        enabledWindow = false;
    }
    return 1;
}

// ---------------------------------------------------------------- ALi M1533

namespace {
// Together 0x04004000. Either bit set makes Apply act, and it clears both.
constexpr uint32_t kM1533Bits = 1u << 14 | 1u << 26;
}

int ALi_M1533_SMBusControllerStatus::Save() {
    uint32_t v;
    // After a failed read saved keeps its -1, and neither Apply nor Restore writes.
    if (ReadConfig(device, 0x5C, &v)) saved = v;
    return 1;
}

int ALi_M1533_SMBusControllerStatus::Apply() {
    uint32_t v;
    // saved has 64 bits, so even the register value 0xFFFFFFFF stays positive and differs from -1.
    if (saved < 0 || !(static_cast<uint32_t>(saved) & kM1533Bits) || !ReadConfig(device, 0x5C, &v)) return 1;
    device->WriteConfigDword(0x5C, v & ~kM1533Bits);
    Sleep(10);
    Rescan();
    return 1;
}

int ALi_M1533_SMBusControllerStatus::Restore() {
    // Writes the whole recorded register, not just the two bits, and only if one of them was set.
    if (saved >= 0 && (static_cast<uint32_t>(saved) & kM1533Bits))
        device->WriteConfigDword(0x5C, static_cast<uint32_t>(saved));
    return 1;
}

// ---------------------------------------------------------------- AMD family 10h

int AMD_K10_ECS_Status::Save() {
    uint32_t v;
    ReadConfig(device, 0x8C, &v);
    saved = (v >> 14) & 1;
    return 1;
}

int AMD_K10_ECS_Status::Apply() {
    uint32_t v;
    if (!ReadConfig(device, 0x8C, &v)) return 0;
    if (v & (1u << 14)) return 1;  // already on: repeated applies write nothing
    // Passes on the result of the write, so the caller learns whether the access is on.
    return device->WriteConfigDword(0x8C, v | 1u << 14);
}

int AMD_K10_ECS_Status::Restore() {
    uint32_t v;
    if (!ReadConfig(device, 0x8C, &v)) return 1;
    uint32_t put = (v & ~(1u << 14)) | static_cast<uint32_t>(saved & 1) << 14;
    if (put != v) device->WriteConfigDword(0x8C, put);
    return 1;
}

// ---------------------------------------------------------------- preparation settings

CPCIConfigSetting::CPCIConfigSetting(CPCIDevice* device, int reg, uint32_t setBits, uint32_t clearBits)
    : device(device), reg(reg), setBits(setBits), clearBits(clearBits) {}

int CPCIConfigSetting::Save() {
    uint32_t v;
    saved = ReadConfig(device, Aligned(), &v);
    original = v;
    return saved ? 1 : 0;
}

int CPCIConfigSetting::Apply() {
    uint32_t v;
    if (!saved || !ReadConfig(device, Aligned(), &v)) return 0;
    // For reg 0x41 the dword at 0x40 is used and the masks move up 8 bits, so setBits 0x01 becomes
    // 0x100. A bit named in both masks ends up set.
    uint32_t put = (v & ~(clearBits << Shift())) | (setBits << Shift());
    if (put == v) return 1;
    changed = true;
    return device->WriteConfigDword(Aligned(), put);
}

int CPCIConfigSetting::Restore() {
    uint32_t v;
    // A failed read leaves changed set, so a later Restore can try again; after a completed one,
    // further calls do nothing.
    if (!changed || !ReadConfig(device, Aligned(), &v)) return 1;
    uint32_t mask = (setBits | clearBits) << Shift();
    device->WriteConfigDword(Aligned(), (v & ~mask) | (original & mask));
    changed = false;
    return 1;
}
