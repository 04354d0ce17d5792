// One PCI function as a device node: its configuration headers, the address
// windows made from its base address registers, and its capability lists.
#pragma once

#include <cstdint>

#include "sdk/core/device.h"
#include "sdk/core/list.h"

class CRegisterSpace;
class CPCIDevice;

// ---------------------------------------------------------------- capabilities

// One entry of the classic or the extended capability list. The generic class
// keeps any id it does not decode.
class CPCICapability {
public:
    explicit CPCICapability(int id = -1, int length = -1) : m_id(id), m_offset(-1), m_length(length) {}
    virtual ~CPCICapability() {}
    // Decodes the capability's fields through CPCIDevice::ReadConfigDword;
    // nothing while the offset is unset.
    virtual void Read(CPCIDevice* device);

    int GetID() const { return m_id; }
    int GetOffset() const { return m_offset; }
    int GetLength() const { return m_length; }
    void SetOffset(int offset) { m_offset = offset; }

    int m_id;      // 8-bit classic id or 16-bit extended id
    int m_offset;  // configuration register at which it starts, -1 unset
    int m_length;  // bytes, -1 when not determined
};

struct CPCICapsFeature {
    virtual ~CPCICapsFeature() {}
    int supported = 0;
    int enabled = 0;
};

// Classic capability ids.
enum PCI_CAPABILITY_ID : int {
    PCI_CAP_PM = 1,
    PCI_CAP_AGP = 2,
    PCI_CAP_VPD = 3,
    PCI_CAP_SLOTID = 4,
    PCI_CAP_MSI = 5,
    PCI_CAP_CHSWP = 6,
    PCI_CAP_PCIX = 7,
    PCI_CAP_HT = 8,
    PCI_CAP_VENDOR = 9,
    PCI_CAP_DEBUG = 10,
    PCI_CAP_SVID = 13,
    PCI_CAP_AGP8X = 14,
    PCI_CAP_SECURE = 15,
    PCI_CAP_EXPRESS = 16,
    PCI_CAP_MSIX = 17,
};

// Extended capability ids.
enum PCI_EXT_CAPABILITY_ID : int {
    PCI_EXT_CAP_AER = 1,
    PCI_EXT_CAP_VC = 2,
    PCI_EXT_CAP_SERIAL = 3,
    PCI_EXT_CAP_POWER_BUDGET = 4,
    PCI_EXT_CAP_ROOT_LINK = 5,
    PCI_EXT_CAP_VENDOR = 11,
};

// Capability flag bit that marks a PCI Express device.
constexpr uint32_t PCI_FLAG_EXPRESS = 1u << PCI_CAP_EXPRESS;

class CPCICaps_PM : public CPCICapability {
public:
    CPCICaps_PM() : CPCICapability(PCI_CAP_PM, 8) {}
    void Read(CPCIDevice* device) override;
    uint8_t recognised = 0xFF;
    uint8_t versionCode = 0xFF;  // 0, 1, 2 for power management 1.0, 1.1, 1.2
};

class CPCICaps_AGP : public CPCICapability {
public:
    CPCICaps_AGP() : CPCICapability(PCI_CAP_AGP, 12) {}
    void Read(CPCIDevice* device) override;
    CPCICapsFeature fastWrites, addressing4GB, sidebandAddressing, agp3Mode;
    int maximumRate = -1;
    int currentRate = -1;
    int statusQueueDepth = -1;
    int commandQueueDepth = -1;
    int enabled = 0;
    uint8_t version = 0xFF;
};

class CPCICaps_VPD : public CPCICapability {
public:
    CPCICaps_VPD() : CPCICapability(PCI_CAP_VPD, 4) {}
};
class CPCICaps_SlotID : public CPCICapability {
public:
    CPCICaps_SlotID() : CPCICapability(PCI_CAP_SLOTID, 4) {}
};
class CPCICaps_MSI : public CPCICapability {
public:
    CPCICaps_MSI() : CPCICapability(PCI_CAP_MSI, 4) {}
};
class CPCICaps_CHSWP : public CPCICapability {
public:
    CPCICaps_CHSWP() : CPCICapability(PCI_CAP_CHSWP, 8) {}
};
class CPCICaps_PCIX : public CPCICapability {
public:
    CPCICaps_PCIX() : CPCICapability(PCI_CAP_PCIX, 8) {}
};

class CPCICaps_HT : public CPCICapability {
public:
    CPCICaps_HT() : CPCICapability(PCI_CAP_HT, -1) {}
    void Read(CPCIDevice* device) override;
    int interfaceType = -1;  // 0 slave/primary, 1 host/secondary, else command >> 11
    int revisionMajor = -1;
    int revisionMinor = -1;
    int deviceNumber = -1;
    int link0Frequency = -1;  // MHz
    int link0WidthIn = -1;    // bits
    int link0WidthOut = -1;
    int link1Frequency = -1;
    int link1WidthIn = -1;
    int link1WidthOut = -1;
};

class CPCICaps_VD : public CPCICapability {
public:
    CPCICaps_VD() : CPCICapability(PCI_CAP_VENDOR, 8) {}
    void Read(CPCIDevice* device) override;
};
class CPCICaps_DBG : public CPCICapability {
public:
    CPCICaps_DBG() : CPCICapability(PCI_CAP_DEBUG, -1) {}
};

class CPCICaps_SVID : public CPCICapability {
public:
    CPCICaps_SVID() : CPCICapability(PCI_CAP_SVID, 8) {}
    void Read(CPCIDevice* device) override;
    uint16_t subsystemID = 0xFFFF;
    uint16_t subsystemVendorID = 0xFFFF;
};

class CPCICaps_AGP8X : public CPCICapability {
public:
    CPCICaps_AGP8X() : CPCICapability(PCI_CAP_AGP8X, -1) {}
};
class CPCICaps_SD : public CPCICapability {
public:
    CPCICaps_SD() : CPCICapability(PCI_CAP_SECURE, -1) {}
};

class CPCICaps_PCIE : public CPCICapability {
public:
    CPCICaps_PCIE() : CPCICapability(PCI_CAP_EXPRESS, 28) {}
    void Read(CPCIDevice* device) override;
    int slotImplemented = -1;
    int maximumLinkWidth = -1;
    int negotiatedLinkWidth = -1;
    int portNumber = -1;
    int slotValue = -1;
    int presenceDetected = 0;
    uint8_t version = 0xFF;
    uint8_t portType = 0xFF;  // 0 endpoint, 4 root port, 5 upstream, 6 downstream switch port, ...
};

class CPCICaps_MSIX : public CPCICapability {
public:
    CPCICaps_MSIX() : CPCICapability(PCI_CAP_MSIX, 8) {}
};

// Extended capabilities.
class CPCICaps_AdvError : public CPCICapability {
public:
    CPCICaps_AdvError() : CPCICapability(PCI_EXT_CAP_AER, 16) {}
};
class CPCICaps_VChannel : public CPCICapability {
public:
    CPCICaps_VChannel() : CPCICapability(PCI_EXT_CAP_VC, 16) {}
};
class CPCICaps_SerialNumber : public CPCICapability {
public:
    CPCICaps_SerialNumber() : CPCICapability(PCI_EXT_CAP_SERIAL, 12) {}
};
class CPCICaps_PowerBudgeting : public CPCICapability {
public:
    CPCICaps_PowerBudgeting() : CPCICapability(PCI_EXT_CAP_POWER_BUDGET, 16) {}
};
class CPCICaps_RootLinkDecl : public CPCICapability {
public:
    CPCICaps_RootLinkDecl() : CPCICapability(PCI_EXT_CAP_ROOT_LINK, 8) {}
    void Read(CPCIDevice* device) override;
    int linkEntries = -1;
    int portNumber = -1;
};
class CPCICaps_VendorSpecific : public CPCICapability {
public:
    CPCICaps_VendorSpecific() : CPCICapability(PCI_EXT_CAP_VENDOR, 8) {}
    void Read(CPCIDevice* device) override;
    int vendorSpecificID = -1;
};

// Factories of the two lists: the decoder class for an id, the generic
// class for any other.
CPCICapability* CreatePCICapability(int id);
CPCICapability* CreatePCIExtendedCapability(int id);

// ---------------------------------------------------------------- headers

// The first 16 bytes of configuration space.
struct CPCICommonHeader {
    virtual ~CPCICommonHeader() {}
    uint16_t vendorID = 0xFFFF;     // 0x00
    uint16_t deviceID = 0xFFFF;     // 0x02
    uint16_t command = 0xFFFF;      // 0x04
    uint16_t status = 0xFFFF;       // 0x06
    uint8_t revision = 0xFF;        // 0x08
    uint8_t progIf = 0xFF;          // 0x09
    uint8_t subClass = 0xFF;        // 0x0A
    uint8_t baseClass = 0xFF;       // 0x0B
    uint8_t cacheLineSize = 0xFF;   // 0x0C
    uint8_t latencyTimer = 0xFF;    // 0x0D
    uint8_t headerType = 0xFF;      // 0x0E: bit 7 multi-function, bits 6:0 layout
    uint8_t bist = 0xFF;            // 0x0F
};

// Base of the layout-specific part of the header (0x10 on).
class CPCIHeader {
public:
    explicit CPCIHeader(int layout) : m_layout(layout) {}
    virtual ~CPCIHeader() {}
    virtual uint8_t GetCapabilityPointer() { return 0xFF; }
    virtual uint16_t GetSubsystemVendorID() { return 0xFFFF; }
    virtual uint16_t GetSubsystemID() { return 0xFFFF; }
    virtual void Read(CPCIDevice* device) = 0;
    int GetLayout() const { return m_layout; }

protected:
    int m_layout;
};

// Layout 0: an ordinary function.
class CPCIHeaderType0 : public CPCIHeader {
public:
    CPCIHeaderType0() : CPCIHeader(0) {}
    uint8_t GetCapabilityPointer() override { return capabilityPointer; }
    uint16_t GetSubsystemVendorID() override { return subsystemVendorID; }
    uint16_t GetSubsystemID() override { return subsystemID; }
    void Read(CPCIDevice* device) override;

    uint32_t bar[6] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};  // 0x10-0x24
    uint32_t cardbusCIS = 0xFFFFFFFF;       // 0x28
    uint16_t subsystemVendorID = 0xFFFF;    // 0x2C
    uint16_t subsystemID = 0xFFFF;          // 0x2E
    uint32_t expansionROM = 0xFFFFFFFF;     // 0x30
    uint8_t capabilityPointer = 0xFF;       // 0x34
    uint8_t reserved1[3] = {0xFF, 0xFF, 0xFF};
    uint8_t reserved2[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t interruptLine = 0xFF;           // 0x3C
    uint8_t interruptPin = 0xFF;            // 0x3D
    uint8_t minimumGrant = 0xFF;            // 0x3E
    uint8_t maximumLatency = 0xFF;          // 0x3F
};

// Layout 1: a PCI-to-PCI bridge; it has no subsystem ids in its header.
class CPCIHeaderType1 : public CPCIHeader {
public:
    CPCIHeaderType1() : CPCIHeader(1) {}
    uint8_t GetCapabilityPointer() override { return capabilityPointer; }
    void Read(CPCIDevice* device) override;

    uint32_t bar[2] = {0xFFFFFFFF, 0xFFFFFFFF};  // 0x10, 0x14
    uint8_t primaryBus = 0xFF;              // 0x18
    uint8_t secondaryBus = 0xFF;            // 0x19
    uint8_t subordinateBus = 0xFF;          // 0x1A
    uint8_t secondaryLatency = 0xFF;        // 0x1B
    uint8_t ioBase = 0xFF;                  // 0x1C
    uint8_t ioLimit = 0xFF;                 // 0x1D
    uint16_t secondaryStatus = 0xFFFF;      // 0x1E
    uint16_t memoryBase = 0xFFFF;           // 0x20
    uint16_t memoryLimit = 0xFFFF;          // 0x22
    uint16_t prefetchBase = 0xFFFF;         // 0x24
    uint16_t prefetchLimit = 0xFFFF;        // 0x26
    uint32_t prefetchBaseUpper = 0xFFFFFFFF;   // 0x28
    uint32_t prefetchLimitUpper = 0xFFFFFFFF;  // 0x2C
    uint16_t ioBaseUpper = 0xFFFF;          // 0x30
    uint16_t ioLimitUpper = 0xFFFF;         // 0x32
    uint8_t capabilityPointer = 0xFF;       // 0x34
    uint32_t expansionROM = 0xFFFFFFFF;     // 0x38
    uint8_t interruptLine = 0xFF;           // 0x3C
    uint8_t interruptPin = 0xFF;            // 0x3D
    uint8_t bridgeControl = 0xFF;           // 0x3E (low byte)
};

// Layout 2: a CardBus bridge.
class CPCIHeaderType2 : public CPCIHeader {
public:
    CPCIHeaderType2() : CPCIHeader(2) {}
    uint8_t GetCapabilityPointer() override { return capabilityPointer; }
    uint16_t GetSubsystemVendorID() override { return subsystemVendorID; }
    uint16_t GetSubsystemID() override { return subsystemID; }
    void Read(CPCIDevice* device) override;

    uint32_t socketBase = 0xFFFFFFFF;       // 0x10
    uint8_t capabilityPointer = 0xFF;       // 0x14
    uint8_t reserved = 0xFF;                // 0x15
    uint16_t secondaryStatus = 0xFFFF;      // 0x16
    uint8_t pciBus = 0xFF;                  // 0x18
    uint8_t cardbusBus = 0xFF;              // 0x19
    uint8_t subordinateBus = 0xFF;          // 0x1A
    uint8_t cardbusLatency = 0xFF;          // 0x1B
    uint32_t memoryBase0 = 0xFFFFFFFF;      // 0x1C
    uint32_t memoryLimit0 = 0xFFFFFFFF;     // 0x20
    uint32_t memoryBase1 = 0xFFFFFFFF;      // 0x24
    uint32_t memoryLimit1 = 0xFFFFFFFF;     // 0x28
    uint16_t ioBase0Low = 0xFFFF, ioBase0High = 0xFFFF;     // 0x2C
    uint16_t ioLimit0Low = 0xFFFF, ioLimit0High = 0xFFFF;   // 0x30
    uint16_t ioBase1Low = 0xFFFF, ioBase1High = 0xFFFF;     // 0x34
    uint16_t ioLimit1Low = 0xFFFF, ioLimit1High = 0xFFFF;   // 0x38
    uint8_t interruptLine = 0xFF;           // 0x3C
    uint8_t interruptPin = 0xFF;            // 0x3D
    uint16_t bridgeControl = 0xFFFF;        // 0x3E
    uint16_t subsystemVendorID = 0xFFFF;    // 0x40
    uint16_t subsystemID = 0xFFFF;          // 0x42
    uint32_t legacyBase = 0xFFFFFFFF;       // 0x44
};

// ---------------------------------------------------------------- device

class CPCIDevice : public CDevice {
public:
    CPCIDevice();
    ~CPCIDevice() override;

    // Configuration dword at a byte offset, through the device's register space
    // (legacy or enhanced); `out` is preset to all ones. 0 on failure.
    int ReadConfigDword(int reg, uint32_t* out);
    int WriteConfigDword(int reg, uint32_t value);

    // The type header's subsystem ids; -1 without a type header, 0xFFFF for a bridge.
    int GetSubsystemVendorID();
    int GetSubsystemID();

    // Set-up steps, in the order the scan runs them.
    void SetLocation(int bus, int device, int function);
    void ReadCommonHeader();
    void CreateTypeHeader();       // also turns the base address registers into windows
    void ReadCapabilities();
    void ReadExtendedCapabilities();
    void DescribeClass();

    CRegisterSpace* GetRegisterSpace() const { return m_space; }
    void SetRegisterSpace(CRegisterSpace* space) { m_space = space; }
    // The legacy space whose scan found the device (kept when the device moves
    // to the enhanced space), so that only that space's scan removes it.
    CRegisterSpace* GetFoundOn() const { return m_foundOn; }
    void SetFoundOn(CRegisterSpace* space) { m_foundOn = space; }

    int GetBus() const { return m_bus; }
    int GetDevice() const { return m_device; }
    int GetFunction() const { return m_function; }

    CPCICommonHeader* GetCommonHeader() const { return m_common; }
    CPCIHeader* GetTypeHeader() const { return m_header; }
    uint16_t GetVendorID() const { return m_common->vendorID; }
    uint16_t GetDeviceID() const { return m_common->deviceID; }

    CTList<CPCICapability>* GetCapabilities() const { return m_caps; }
    CTList<CPCICapability>* GetExtendedCapabilities() const { return m_extCaps; }
    uint32_t GetCapabilityFlags() const { return m_capFlags; }
    uint32_t GetExtendedCapabilityFlags() const { return m_extCapFlags; }
    int IsExpress() const { return (m_capFlags & PCI_FLAG_EXPRESS) != 0; }
    // First capability of a list with that id, or null.
    CPCICapability* FindCapability(int id) const;
    CPCICapability* FindExtendedCapability(int id) const;

    const char* GetDescription() const { return m_description; }

private:
    void CreateAddressWindow(uint32_t bar);

    CRegisterSpace* m_space = nullptr;
    CRegisterSpace* m_foundOn = nullptr;
    uint8_t m_bus = 0, m_device = 0, m_function = 0;
    CPCICommonHeader* m_common;
    CPCIHeader* m_header = nullptr;
    CTList<CPCICapability>* m_caps;
    CTList<CPCICapability>* m_extCaps;
    uint32_t m_capFlags = 0;
    uint32_t m_extCapFlags = 0;
    char* m_description;  // 512 characters
};

// Class description of a class code, as DescribeClass writes it.
void PCIDescribeClass(int baseClass, int subClass, int progIf, char* out, int size);
