// Capability lists: the classic list from the header's capability pointer
// and the extended list from register 0x100, with the decoders of the kinds
// the library reports.
#include <bitset>

#include "sdk/bus/pci_device.h"

namespace {

// Fields are read through aligned dwords of the device: a read at an
// unaligned register answers the bytes from that register on, which is the
// same value, but an aligned read never reaches past the end of the space.
uint32_t ConfigDword(CPCIDevice* d, int reg) {
    uint32_t v = 0xFFFFFFFF;
    d->ReadConfigDword(reg, &v);
    return v;
}
uint8_t ConfigByte(CPCIDevice* d, int reg) {
    return static_cast<uint8_t>(ConfigDword(d, reg & ~3) >> ((reg & 3) * 8));
}
// A word within one dword costs one read; only one that crosses into the
// next dword needs two.
uint16_t ConfigWord(CPCIDevice* d, int reg) {
    if ((reg & 3) != 3) return static_cast<uint16_t>(ConfigDword(d, reg & ~3) >> ((reg & 3) * 8));
    return static_cast<uint16_t>(ConfigByte(d, reg) | ConfigByte(d, reg + 1) << 8);
}

// HyperTransport link width codes of the link configuration register.
int HTWidth(int code) {
    switch (code) {
    case 0: return 8;
    case 1: return 16;
    case 3: return 32;
    case 4: return 2;
    case 5: return 4;
    default: return -1;
    }
}

// HyperTransport link frequency codes, MHz.
constexpr int kHTFrequency[16] = {200, 300, 400, 500, 600, 800, 1000, 1200,
                                  1400, 1600, 1800, 2000, 2200, 2400, 2600, 100};

// Bounds of the walks. The classic list cannot hold more than
// 48 entries of 4 bytes above the 64-byte header.
constexpr int kMaxClassicEntries = 48;
// Extended capabilities lie in the 3840 bytes from 0x100 to 0xFFF, at dword
// positions: at most 960 of them.
constexpr int kMaxExtendedEntries = 960;

// Status register bit 4: the function has a capability list.
constexpr uint16_t kStatusCapabilityList = 0x10;

}  // namespace

void CPCICapability::Read(CPCIDevice*) {}

void CPCICaps_PM::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    int version = ConfigWord(d, m_offset + 2) & 7;
    if (version >= 1 && version <= 3) {
        versionCode = static_cast<uint8_t>(version - 1);
        recognised = 1;
    } else {
        versionCode = static_cast<uint8_t>(version);
    }
}

void CPCICaps_AGP::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    version = ConfigByte(d, m_offset + 2);
    uint8_t s = ConfigByte(d, m_offset + 4);
    bool mode3 = (s & 8) != 0;
    if (mode3) {
        if (s & 1) maximumRate = 4;
        if (s & 2) maximumRate = 8;
    } else {
        if (s & 1) maximumRate = 1;
        if (s & 2) maximumRate = 2;
        if (s & 4) maximumRate = 4;
    }
    uint8_t c = ConfigByte(d, m_offset + 8);
    switch (c & 7) {
    case 1: currentRate = mode3 ? 4 : 1; break;
    case 2: currentRate = mode3 ? 8 : 2; break;
    case 4: if (!mode3) currentRate = 4; break;
    default: break;
    }
    statusQueueDepth = ConfigByte(d, m_offset + 7) + 1;
    commandQueueDepth = ConfigByte(d, m_offset + 17) + 1;
    uint8_t command1 = ConfigByte(d, m_offset + 9);
    fastWrites.supported = (s >> 4) & 1;
    fastWrites.enabled = (c >> 4) & 1;
    addressing4GB.supported = (s >> 5) & 1;
    addressing4GB.enabled = (c >> 5) & 1;
    sidebandAddressing.supported = (ConfigByte(d, m_offset + 5) >> 1) & 1;
    sidebandAddressing.enabled = (command1 >> 1) & 1;
    if ((version >> 4) == 3) agp3Mode.supported = mode3 ? 1 : 0;
    if (mode3) agp3Mode.enabled = command1 & 1;
    enabled = command1 & 1;
}

void CPCICaps_HT::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    int w = ConfigWord(d, m_offset + 2);
    if (w < 0x2000)
        interfaceType = 0;
    else if ((w >> 13) == 1)
        interfaceType = 1;
    else
        interfaceType = w >> 11;
    if (interfaceType == 0) {
        m_length = 28;
        int link0 = ConfigWord(d, m_offset + 6);
        link0WidthIn = HTWidth((link0 >> 8) & 7);
        link0WidthOut = HTWidth((link0 >> 12) & 7);
        int link1 = ConfigWord(d, m_offset + 10);
        link1WidthIn = HTWidth((link1 >> 8) & 7);
        link1WidthOut = HTWidth((link1 >> 12) & 7);
        int revision = ConfigByte(d, m_offset + 12);
        revisionMajor = revision >> 5;
        revisionMinor = revision & 0x1F;
        link0Frequency = kHTFrequency[ConfigByte(d, m_offset + 13) & 0xF];
        link1Frequency = kHTFrequency[ConfigByte(d, m_offset + 17) & 0xF];
    } else if (interfaceType == 1) {
        deviceNumber = (w >> 2) & 0x1F;
        m_length = 24;
        int link0 = ConfigWord(d, m_offset + 6);
        link0WidthIn = HTWidth((link0 >> 8) & 7);
        link0WidthOut = HTWidth((link0 >> 12) & 7);
        int revision = ConfigByte(d, m_offset + 8);
        revisionMajor = revision >> 5;
        revisionMinor = revision & 0x1F;
        link0Frequency = kHTFrequency[ConfigByte(d, m_offset + 9) & 0xF];
    }
}

void CPCICaps_VD::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    m_length = ConfigByte(d, m_offset + 2);
}

void CPCICaps_SVID::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    uint32_t v = ConfigDword(d, m_offset + 4);
    subsystemVendorID = static_cast<uint16_t>(v);
    subsystemID = static_cast<uint16_t>(v >> 16);
}

void CPCICaps_PCIE::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    int caps = ConfigWord(d, m_offset + 2);
    version = static_cast<uint8_t>(caps & 0xF);
    portType = static_cast<uint8_t>((caps >> 4) & 0xF);
    if (portType == 4 || portType == 6) slotImplemented = (caps >> 8) & 1;
    uint32_t linkCaps = ConfigDword(d, m_offset + 12);
    portNumber = static_cast<int>(linkCaps >> 24);
    maximumLinkWidth = (linkCaps >> 4) & 0x3F;
    negotiatedLinkWidth = (ConfigWord(d, m_offset + 18) >> 4) & 0x3F;
    slotValue = (ConfigDword(d, m_offset + 20) >> 22) & 0x3F;
    presenceDetected = (ConfigWord(d, m_offset + 26) >> 6) & 1;
}

void CPCICaps_RootLinkDecl::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    uint32_t v = ConfigDword(d, m_offset + 4);
    linkEntries = (v >> 8) & 0xFF;
    portNumber = static_cast<int>(v >> 24);
    m_length = (linkEntries + 1) * 16;
}

void CPCICaps_VendorSpecific::Read(CPCIDevice* d) {
    if (m_offset == -1) return;
    uint32_t v = ConfigDword(d, m_offset + 4);
    vendorSpecificID = v & 0xFFFF;
    m_length = static_cast<int>(v >> 20);
}

CPCICapability* CreatePCICapability(int id) {
    switch (id) {
    case PCI_CAP_PM: return new CPCICaps_PM;
    case PCI_CAP_AGP: return new CPCICaps_AGP;
    case PCI_CAP_VPD: return new CPCICaps_VPD;
    case PCI_CAP_SLOTID: return new CPCICaps_SlotID;
    case PCI_CAP_MSI: return new CPCICaps_MSI;
    case PCI_CAP_CHSWP: return new CPCICaps_CHSWP;
    case PCI_CAP_PCIX: return new CPCICaps_PCIX;
    case PCI_CAP_HT: return new CPCICaps_HT;
    case PCI_CAP_VENDOR: return new CPCICaps_VD;
    case PCI_CAP_DEBUG: return new CPCICaps_DBG;
    case PCI_CAP_SVID: return new CPCICaps_SVID;
    case PCI_CAP_AGP8X: return new CPCICaps_AGP8X;
    case PCI_CAP_SECURE: return new CPCICaps_SD;
    case PCI_CAP_EXPRESS: return new CPCICaps_PCIE;
    case PCI_CAP_MSIX: return new CPCICaps_MSIX;
    default: return new CPCICapability(id, -1);
    }
}

CPCICapability* CreatePCIExtendedCapability(int id) {
    switch (id) {
    case PCI_EXT_CAP_AER: return new CPCICaps_AdvError;
    case PCI_EXT_CAP_VC: return new CPCICaps_VChannel;
    case PCI_EXT_CAP_SERIAL: return new CPCICaps_SerialNumber;
    case PCI_EXT_CAP_POWER_BUDGET: return new CPCICaps_PowerBudgeting;
    case PCI_EXT_CAP_ROOT_LINK: return new CPCICaps_RootLinkDecl;
    case PCI_EXT_CAP_VENDOR: return new CPCICaps_VendorSpecific;
    default: return new CPCICapability(id, -1);
    }
}

void CPCIDevice::ReadCapabilities() {
    m_caps->DeleteAll();
    m_capFlags = 0;
    if (!m_header) return;
    // The pointer register means something only while the status register
    // announces a capability list; without it the register is reserved and
    // may hold anything.
    if (!(m_common->status & kStatusCapabilityList)) return;
    int pointer = m_header->GetCapabilityPointer();
    // A list whose entries point at each other in a circle ends after the
    // most entries that fit.
    for (int n = 0; n < kMaxClassicEntries; ++n) {
        if (pointer < 0x40) break;
        int offset = pointer & 0xFC;
        uint32_t v = ConfigDword(this, offset);
        int id = v & 0xFF;
        if (id == 0xFF) break;  // a failed read answers all ones
        CPCICapability* cap = CreatePCICapability(id);
        cap->SetOffset(offset);
        cap->Read(this);
        m_capFlags |= 1u << (id & 31);
        m_caps->Add(cap);
        pointer = (v >> 8) & 0xFF;
    }
}

void CPCIDevice::ReadExtendedCapabilities() {
    m_extCaps->DeleteAll();
    m_extCapFlags = 0;
    std::bitset<0x1000 / 4> visited;
    int offset = 0x100;
    for (int n = 0; n < kMaxExtendedEntries; ++n) {
        // A repeated offset means the chain loops: it ends there.
        if (visited[offset / 4]) break;
        visited[offset / 4] = true;
        uint32_t v = ConfigDword(this, offset);
        int id = v & 0xFFFF;
        int next = static_cast<int>(v >> 20) & ~3;
        if (id == 0xFFFF || id == 0) break;
        CPCICapability* cap = CreatePCIExtendedCapability(id);
        cap->SetOffset(offset);
        cap->Read(this);
        m_extCapFlags |= 1u << (id & 31);
        m_extCaps->Add(cap);
        if (next <= 0xFF) break;
        offset = next;
    }
}
