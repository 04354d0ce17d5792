/*
 * Reaches registers that sit behind a device's own protocol. The sideband spaces write an index
 * and then read the data register, reusing one request object that is executed on the PCI register
 * space. The VIA monitor is switched on before each read through its port window. The AMD space
 * applies its enabling command, then uses the enhanced configuration window or, without one, the
 * driver's port access. An index and its data read are separate requests, so callers must keep
 * other users off the pair in between.
 */
#include "sdk/bus/special_regspaces.h"

#include "sdk/bus/pci_commands.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/core/iospace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

// ---------------------------------------------------------------- sideband

CSidebandRegisterSpace::CSidebandRegisterSpace(CPCIRegisterSpace* pci, CPCIRequest* request, int indexRegister,
                                               int dataRegister)
    : CSidebandRegisterSpace(REGSPACE_SIDEBAND, pci, request, indexRegister, dataRegister) {}

// The parent is null because every access goes through pciSpace. Both register numbers are cut to
// the 256 bytes of ordinary configuration space.
CSidebandRegisterSpace::CSidebandRegisterSpace(int type, CPCIRegisterSpace* pci, CPCIRequest* request,
                                               int indexRegister, int dataRegister)
    : CRegisterSpace(nullptr, type, ACCESS_MUTEX_NONE, 0),
      indexRegister(indexRegister & 0xFF),
      dataRegister(dataRegister & 0xFF),
      pciSpace(pci),
      request(request) {}

// The request must come from new and belong to this object alone.
CSidebandRegisterSpace::~CSidebandRegisterSpace() { delete request; }

int CSidebandRegisterSpace::WriteIndex(uint32_t value) {
    if (!pciSpace || !request) return 0;
    request->code = REQUEST_WRITE_DWORD;
    request->index = indexRegister;
    request->value = static_cast<int>(value);
    return pciSpace->Execute(request);
}

// The value comes back in the request itself, replacing the index written before; out is set only
// on success.
int CSidebandRegisterSpace::ReadData(uint32_t* out) {
    if (!pciSpace || !request) return 0;
    request->code = REQUEST_READ_DWORD;
    request->index = dataRegister;
    if (!pciSpace->Execute(request)) return 0;
    *out = static_cast<uint32_t>(request->value);
    return 1;
}

int CSidebandRegisterSpace::ReadRegister(uint32_t index, uint32_t* out) {
    return WriteIndex(index) ? ReadData(out) : 0;
}

ATI_RS600_MC_RegisterSpace::ATI_RS600_MC_RegisterSpace(CPCIRegisterSpace* pci, CPCIRequest* request)
    : CSidebandRegisterSpace(REGSPACE_ATI_RS600_MC, pci, request, 0xE8, 0xEC) {}

// ---------------------------------------------------------------- VIA 686A/B

VIA_686AB_HWM_RegisterSpace::VIA_686AB_HWM_RegisterSpace(CIOSpace* parent)
    : CRegisterSpace(parent, REGSPACE_VIA_686AB_HWM, ACCESS_MUTEX_NONE, 0) {}

int VIA_686AB_HWM_RegisterSpace::ReadRegister(int index, int* out) {
    if (!parent) return 0;
    uint8_t v = 0;
    parent->Read8(0x40, &v);
    parent->Write8(0x40, 1);
    // A failed read is reported as one, not as a register value.
    if (!parent->Read8(static_cast<uint32_t>(index & 0xFF), &v)) return 0;
    *out = v;
    return 1;
}

// ---------------------------------------------------------------- AMD family 10h

AMD_K10_ECS_RegisterSpace::AMD_K10_ECS_RegisterSpace(int bus, int device, AMD_K10_ECS_Status* command)
    : CRegisterSpace(nullptr, REGSPACE_AMD_K10_ECS, ACCESS_MUTEX_NONE, 0), bus(bus), device(device), command(command) {}

// Bus 0, device 0x18, function 2, register 0x194 gives 0x8100C294: the register's 0x100 moves up
// to bit 24 and its 0x94 stays in the low byte.
uint32_t AMD_K10_ECS_RegisterSpace::PortAddress(int function, int reg) const {
    return 0x80000000u | static_cast<uint32_t>(reg & 0xF00) << 16 | static_cast<uint32_t>(bus & 0xFF) << 16 |
           static_cast<uint32_t>(device & 0x1F) << 11 | static_cast<uint32_t>(function & 7) << 8 |
           static_cast<uint32_t>(reg & 0xFF);
}

// The output starts as all ones, so a refused register or a failed port read looks like an absent
// device. When an enhanced window exists its result is final, and the ports are not tried.
int AMD_K10_ECS_RegisterSpace::ReadConfigDword(int function, int reg, uint32_t* out) {
    *out = 0xFFFFFFFFu;
    // PortAddress keeps only 12 register bits, so without this check 0x1094 would silently become
    // 0x094.
    if (reg < 0 || reg > 0xFFF) return 0;
    if (command) command->Apply();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (CPCIInterface* pci = root->GetPCIInterface())
        if (CPCIExpressRegisterSpace* express = pci->GetExpressConfigSpace())
            return express->ReadConfigDword(bus, device, function, reg, out);
    CKMDriver* driver = root->GetDriver();
    if (!driver) return 0;
    DWORD v = 0;
    if (!driver->ReadConfigAddressDword(PortAddress(function, reg), &v)) return 0;
    *out = v;
    return 1;
}

int AMD_K10_ECS_RegisterSpace::WriteConfigDword(int function, int reg, uint32_t value) {
    if (reg < 0 || reg > 0xFFF) return 0;
    if (command) command->Apply();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (CPCIInterface* pci = root->GetPCIInterface())
        if (CPCIExpressRegisterSpace* express = pci->GetExpressConfigSpace())
            return express->WriteConfigDword(bus, device, function, reg, value);
    CKMDriver* driver = root->GetDriver();
    // Port writes take whole aligned dwords only: 0x10C passes, 0x10E is refused. On the enhanced
    // path above, alignment is left to that space.
    if (!driver || (reg & 3)) return 0;
    return driver->WriteConfigAddressDword(PortAddress(function, reg), value);
}
