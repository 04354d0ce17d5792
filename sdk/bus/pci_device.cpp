/*
 * Models one PCI function: its location, its decoded configuration header, its address windows,
 * its class text and the lookup in its capability lists. Register access goes through
 * ReadConfigDword and WriteConfigDword, which choose the call by the type of the register space,
 * so the header decoders need not know which mechanism is in use. ReadCommonHeader has to run
 * before CreateTypeHeader and DescribeClass, because these work from the header type and the class
 * bytes it stores. CreateTypeHeader then decodes the matching layout and adds an open-ended window
 * to the SDK's shared list for the base registers that hold more than flag bits.
 */
#include "sdk/bus/pci_device.h"

#include <cstring>

#include "sdk/bus/pci_regspace.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"

namespace {

// Byte 0 is the lowest register of the dword: after a read at 0x3C, Byte(v, 1) is register 0x3D.
uint8_t Byte(uint32_t v, int n) { return static_cast<uint8_t>(v >> (8 * n)); }
uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v); }
uint16_t High16(uint32_t v) { return static_cast<uint16_t>(v >> 16); }

// ---------------------------------------------------------------- class names
// Subclass texts; progIf -1 matches every programming interface. Rows of one
// subclass are tried in order, so the catch-all row of a subclass comes last.
struct SubclassRow {
    int subClass;
    int progIf;
    const char* text;
};

// Subclass 5 with interface 0x30 gives the chained DMA text, while interface 0x00 falls through to
// the plain ATA row.
constexpr SubclassRow kMassStorage[] = {
    {0, -1, "SCSI Controller"},
    {1, -1, "IDE Controller"},
    {2, -1, "Floppy Controller"},
    {3, -1, "IPI Controller"},
    {4, -1, "RAID Controller"},
    {5, 0x20, "ATA Controller (single DMA)"},
    {5, 0x30, "ATA Controller (chained DMA)"},
    {5, -1, "ATA Controller"},
    {6, -1, "Serial ATA Controller"},
};
constexpr SubclassRow kNetwork[] = {
    {0, -1, "Ethernet Controller"},
    {1, -1, "Token Ring Controller"},
    {2, -1, "FDDI Controller"},
    {3, -1, "ATM Controller"},
    {5, -1, "WorldFip Controller"},
    {6, -1, "PICMG 2.14 multi-computing"},
};
constexpr SubclassRow kDisplay[] = {
    {0, 1, "VGA+8514 Controller"},
    {0, -1, "VGA Controller"},
    {1, -1, "XGA Controller"},
    {2, -1, "3D Controller"},
};
constexpr SubclassRow kMultimedia[] = {
    {0, -1, "Video device"},
    {1, -1, "Audio device"},
    {2, -1, "Telephony device"},
};
constexpr SubclassRow kMemory[] = {
    {0, -1, "RAM Memory Controller"},
    {1, -1, "Flash Memory Controller"},
};
constexpr SubclassRow kBridge[] = {
    {0, -1, "Host Bridge"},
    {1, -1, "PCI to ISA Bridge"},
    {2, -1, "PCI to EISA Bridge"},
    {3, -1, "PCI to MCA Bridge"},
    {4, -1, "PCI to PCI Bridge"},
    {5, -1, "PCI to PCMCIA Bridge"},
    {6, -1, "PCI to NuBUS Bridge"},
    {7, -1, "PCI to CardBus Bridge"},
    {8, 0x00, "PCI to RACEway Bridge (Transparent)"},
    {8, 0x01, "PCI to RACEway Bridge (End-Point)"},
    {8, -1, "PCI to RACEway Bridge"},
    {9, 0x40, "Semi-Transparent PCI to PCI Bridge (Primary Bus to Host)"},
    {9, 0x80, "Semi-Transparent PCI to PCI Bridge (Secondaty Bus to Host)"},
    {9, -1, "Semi-Transparent PCI to PCI Bridge"},
    {10, -1, "InfiniBand to PCI Host Bridge"},
};
constexpr SubclassRow kCommunication[] = {
    {0, 1, "Serial 16450 Controller"},
    {0, 2, "Serial 16550 Controller"},
    {0, 3, "Serial 16650 Controller"},
    {0, 4, "Serial 16750 Controller"},
    {0, 5, "Serial 16850 Controller"},
    {0, 6, "Serial 16950 Controller"},
    {0, -1, "Serial Controller"},
    {1, 1, "Parallel BiDir Controller"},
    {1, 2, "Parallel ECP Controller"},
    {1, 3, "Parallel IEEE1284 Controller"},
    {1, 0xFE, "Parallel IEEE1284 Target"},
    {1, -1, "Parallel Controller"},
    {2, -1, "Multiport Serial Controller"},
    {3, 1, "Modem 16450"},
    {3, 2, "Modem 16550"},
    {3, 3, "Modem 16650"},
    {3, 4, "Modem 16750"},
    {3, -1, "Modem"},
    {4, -1, "GPIB Controller (IEEE 488.1/2)"},
    {5, -1, "Smart Card Controller"},
};
// Subclass 3 with an interface that has no row, such as 0x30, comes out as plain "USB Controller".
// Subclass 4 has no row at all, so the text of the base class stands.
constexpr SubclassRow kSerialBus[] = {
    {0, 0x10, "OHCI FireWire Controller"},
    {0, -1, "FireWire Controller"},
    {1, -1, "ACCESS Bus Controller"},
    {2, -1, "Serial Storage Controller"},
    {3, 0x00, "USB Controller (UHCI)"},
    {3, 0x10, "USB Controller (OHCI)"},
    {3, 0x20, "USB 2.0 Controller (EHCI)"},
    {3, 0xFE, "USB Device"},
    {3, -1, "USB Controller"},
    {5, -1, "SMBus Controller"},
};
// The subclass codes have gaps, which is why the lookup compares values and does not index the
// table.
constexpr SubclassRow kWireless[] = {
    {0x00, -1, "iRDA Controller"},
    {0x01, -1, "Consumer IR"},
    {0x10, -1, "RF Controller"},
    {0x11, -1, "BlueTooth"},
    {0x12, -1, "Broadband"},
    {0x20, -1, "Wireless Ethernet 802.11a"},
    {0x21, -1, "Wireless Ethernet 802.11b"},
};
constexpr SubclassRow kIntelligent[] = {
    {0, -1, "I2O Intelligent Controller"},
};
constexpr SubclassRow kDataAcquisition[] = {
    {0x01, -1, "Performance Counters"},
    {0x10, -1, "Communication Synchr., Time and Frequency measurement"},
    {0x20, -1, "Management Card"},
};

// One base class with its fallback text, used when no subclass row matches. Classes without a
// subclass table have a null pointer and a count of 0, so the inner loop never touches the
// pointer.
struct ClassRow {
    int baseClass;
    const char* text;
    const SubclassRow* subclasses;
    size_t count;
};

// Taking the table by reference lets the compiler deduce its length, so the count follows when
// rows are added or removed.
template <size_t N>
constexpr ClassRow Row(int baseClass, const char* text, const SubclassRow (&rows)[N]) {
    return ClassRow{baseClass, text, rows, N};
}

// Base class 0x00 has no row, so such a device keeps the numeric text.
constexpr ClassRow kClasses[] = {
    Row(0x01, "Mass storage Controller", kMassStorage),
    Row(0x02, "Network Controller", kNetwork),
    Row(0x03, "Display Controller", kDisplay),
    Row(0x04, "Multimedia device", kMultimedia),
    Row(0x05, "Memory Controller", kMemory),
    Row(0x06, "Bridge device", kBridge),
    Row(0x07, "Communication Device", kCommunication),
    {0x08, "System Device", nullptr, 0},
    {0x09, "Input Device", nullptr, 0},
    {0x0A, "Docking Station", nullptr, 0},
    {0x0B, "Processor Device", nullptr, 0},
    Row(0x0C, "Serial Bus Controller", kSerialBus),
    Row(0x0D, "Wireless Device", kWireless),
    Row(0x0E, "Intelligent Controller", kIntelligent),
    {0x0F, "Satellite Communication Device", nullptr, 0},
    {0x10, "Encryption Device", nullptr, 0},
    Row(0x11, "Data Aquisition and Signal Processing Device", kDataAcquisition),
    {0x12, "Processing Accelerator Device", nullptr, 0},
    {0x13, "Non-Essential Instrumentation Device", nullptr, 0},
};

}  // namespace

// Goes from the general to the specific, each better match overwriting the text before it: first
// the numbers, then the base class, then the subclass. 0x0C/0x05/0x00 ends as "SMBus Controller",
// 0x0C/0x04/0x00 stays at "Serial Bus Controller", and 0xFF/0x00/0x00 keeps the numbers.
void PCIDescribeClass(int baseClass, int subClass, int progIf, char* out, int size) {
    FormatString(out, size, "BaseClass 0x%02X, SubClass 0x%02X, PI 0x%02X", baseClass & 0xFF, subClass & 0xFF,
                 progIf & 0xFF);
    for (const ClassRow& c : kClasses) {
        if (c.baseClass != (baseClass & 0xFF)) continue;
        FormatString(out, size, "%s", c.text);
        for (size_t i = 0; i < c.count; ++i) {
            const SubclassRow& s = c.subclasses[i];
            if (s.subClass != (subClass & 0xFF)) continue;
            // The wildcard needs its own test, because the masked interface lies in 0 to 255 and
            // can never equal -1.
            if (s.progIf != -1 && s.progIf != (progIf & 0xFF)) continue;
            FormatString(out, size, "%s", s.text);
            // The first matching row wins; without this break the catch-all row further down would
            // overwrite the specific text.
            break;
        }
        break;
    }
}

// ---------------------------------------------------------------- headers

void CPCIHeaderType0::Read(CPCIDevice* d) {
    // The results of the reads are ignored here and in the other decoders. ReadConfigDword sets v
    // to all ones before it tries, so a device without a register space gets fields full of ones,
    // not leftovers of the previous read.
    uint32_t v;
    for (int i = 0; i < 6; ++i) {
        // The six base address registers lie at 0x10, 0x14 and so on up to 0x24.
        d->ReadConfigDword(0x10 + 4 * i, &v);
        bar[i] = v;
    }
    d->ReadConfigDword(0x28, &v);
    cardbusCIS = v;
    d->ReadConfigDword(0x2C, &v);
    // The vendor is the lower half: 0x12345678 gives vendor 0x5678 and subsystem 0x1234.
    subsystemVendorID = Low16(v);
    subsystemID = High16(v);
    d->ReadConfigDword(0x30, &v);
    expansionROM = v;
    d->ReadConfigDword(0x34, &v);
    capabilityPointer = Byte(v, 0);
    // The pointer takes byte 0 of this dword, so the reserved bytes start at byte 1.
    for (int i = 0; i < 3; ++i) reserved1[i] = Byte(v, i + 1);
    d->ReadConfigDword(0x38, &v);
    for (int i = 0; i < 4; ++i) reserved2[i] = Byte(v, i);
    d->ReadConfigDword(0x3C, &v);
    interruptLine = Byte(v, 0);
    interruptPin = Byte(v, 1);
    minimumGrant = Byte(v, 2);
    maximumLatency = Byte(v, 3);
}

// The bridge layout has only two base address registers; the bus numbers and the forwarded ranges
// take the place of the other four. The expansion ROM register sits at 0x38, not at 0x30 as in
// type 0.
void CPCIHeaderType1::Read(CPCIDevice* d) {
    uint32_t v;
    d->ReadConfigDword(0x10, &v);
    bar[0] = v;
    d->ReadConfigDword(0x14, &v);
    bar[1] = v;
    d->ReadConfigDword(0x18, &v);
    primaryBus = Byte(v, 0);
    secondaryBus = Byte(v, 1);
    subordinateBus = Byte(v, 2);
    secondaryLatency = Byte(v, 3);
    d->ReadConfigDword(0x1C, &v);
    ioBase = Byte(v, 0);
    ioLimit = Byte(v, 1);
    secondaryStatus = High16(v);
    d->ReadConfigDword(0x20, &v);
    memoryBase = Low16(v);
    memoryLimit = High16(v);
    d->ReadConfigDword(0x24, &v);
    prefetchBase = Low16(v);
    prefetchLimit = High16(v);
    d->ReadConfigDword(0x28, &v);
    // The upper parts of the prefetchable and I/O ranges are stored apart from the lower ones and
    // are not joined here.
    prefetchBaseUpper = v;
    d->ReadConfigDword(0x2C, &v);
    prefetchLimitUpper = v;
    d->ReadConfigDword(0x30, &v);
    ioBaseUpper = Low16(v);
    ioLimitUpper = High16(v);
    d->ReadConfigDword(0x34, &v);
    capabilityPointer = Byte(v, 0);
    d->ReadConfigDword(0x38, &v);
    expansionROM = v;
    d->ReadConfigDword(0x3C, &v);
    interruptLine = Byte(v, 0);
    interruptPin = Byte(v, 1);
    bridgeControl = Byte(v, 2);
}

// The CardBus layout differs early on: the capability pointer is at 0x14 instead of 0x34, and the
// header runs on to 0x47, with the subsystem IDs at 0x40 behind the usual 64 bytes.
void CPCIHeaderType2::Read(CPCIDevice* d) {
    uint32_t v;
    d->ReadConfigDword(0x10, &v);
    socketBase = v;
    d->ReadConfigDword(0x14, &v);
    capabilityPointer = Byte(v, 0);
    reserved = Byte(v, 1);
    secondaryStatus = High16(v);
    d->ReadConfigDword(0x18, &v);
    pciBus = Byte(v, 0);
    cardbusBus = Byte(v, 1);
    subordinateBus = Byte(v, 2);
    cardbusLatency = Byte(v, 3);
    d->ReadConfigDword(0x1C, &v);
    memoryBase0 = v;
    d->ReadConfigDword(0x20, &v);
    memoryLimit0 = v;
    d->ReadConfigDword(0x24, &v);
    memoryBase1 = v;
    d->ReadConfigDword(0x28, &v);
    memoryLimit1 = v;
    d->ReadConfigDword(0x2C, &v);
    // The I/O window registers are 32 bits wide and are kept as two 16-bit halves each.
    ioBase0Low = Low16(v);
    ioBase0High = High16(v);
    d->ReadConfigDword(0x30, &v);
    ioLimit0Low = Low16(v);
    ioLimit0High = High16(v);
    d->ReadConfigDword(0x34, &v);
    ioBase1Low = Low16(v);
    ioBase1High = High16(v);
    d->ReadConfigDword(0x38, &v);
    ioLimit1Low = Low16(v);
    ioLimit1High = High16(v);
    d->ReadConfigDword(0x3C, &v);
    interruptLine = Byte(v, 0);
    interruptPin = Byte(v, 1);
    bridgeControl = High16(v);
    d->ReadConfigDword(0x40, &v);
    subsystemVendorID = Low16(v);
    subsystemID = High16(v);
    d->ReadConfigDword(0x44, &v);
    legacyBase = v;
}

// ---------------------------------------------------------------- device

CPCIDevice::CPCIDevice()
    : CDevice(DEVICE_PCI),
      m_common(new CPCICommonHeader),
      m_caps(new CTList<CPCICapability>),
      m_extCaps(new CTList<CPCICapability>),
      m_description(new char[512]) {
    // Gives readers an empty string until DescribeClass fills the buffer.
    m_description[0] = 0;
}

// The lists are emptied before the list objects go. m_header may still be null, which delete
// accepts. The register space and the address windows handed to the SDK's list are not released
// here.
CPCIDevice::~CPCIDevice() {
    delete[] m_description;
    m_caps->DeleteAll();
    delete m_caps;
    m_extCaps->DeleteAll();
    delete m_extCaps;
    delete m_common;
    delete m_header;
}

// Has to run before the first register access, which addresses the function by these three
// numbers. They are stored as bytes, so the values must lie in 0 to 255; 256 would become 0.
void CPCIDevice::SetLocation(int bus, int device, int function) {
    m_bus = static_cast<uint8_t>(bus);
    m_device = static_cast<uint8_t>(device);
    m_function = static_cast<uint8_t>(function);
}

int CPCIDevice::ReadConfigDword(int reg, uint32_t* out) {
    *out = 0xFFFFFFFF;
    if (!m_space) return 0;
    // The type tells which class the space really is, and the static_cast relies on it. A new kind
    // of space needs a case here and in WriteConfigDword; until then its reads answer 0 with all
    // ones in out.
    switch (m_space->GetType()) {
    case REGSPACE_PCI:
        return static_cast<CPCIRegisterSpace*>(m_space)->ReadConfigDword(m_bus, m_device, m_function, reg, out);
    case REGSPACE_PCIE:
        return static_cast<CPCIExpressRegisterSpace*>(m_space)->ReadConfigDword(m_bus, m_device, m_function, reg,
                                                                                out);
    default:
        return 0;
    }
}

// Uses the same choice of space as the read; without a space, or with another type, nothing is
// written and the answer is 0.
int CPCIDevice::WriteConfigDword(int reg, uint32_t value) {
    if (!m_space) return 0;
    switch (m_space->GetType()) {
    case REGSPACE_PCI:
        return static_cast<CPCIRegisterSpace*>(m_space)->WriteConfigDword(m_bus, m_device, m_function, reg, value);
    case REGSPACE_PCIE:
        return static_cast<CPCIExpressRegisterSpace*>(m_space)->WriteConfigDword(m_bus, m_device, m_function, reg,
                                                                                 value);
    default:
        return 0;
    }
}

// Both IDs come from the type header, so they are -1 until CreateTypeHeader has built one.
int CPCIDevice::GetSubsystemVendorID() { return m_header ? m_header->GetSubsystemVendorID() : -1; }
int CPCIDevice::GetSubsystemID() { return m_header ? m_header->GetSubsystemID() : -1; }

// The first 16 bytes have the same meaning in every header layout, so they can be read before the
// layout is known.
void CPCIDevice::ReadCommonHeader() {
    uint32_t v;
    ReadConfigDword(0x00, &v);
    m_common->vendorID = Low16(v);
    m_common->deviceID = High16(v);
    ReadConfigDword(0x04, &v);
    m_common->command = Low16(v);
    m_common->status = High16(v);
    ReadConfigDword(0x08, &v);
    // 0x0C050002 splits into base class 0x0C, subclass 0x05, interface 0x00 and revision 0x02.
    m_common->revision = Byte(v, 0);
    m_common->progIf = Byte(v, 1);
    m_common->subClass = Byte(v, 2);
    m_common->baseClass = Byte(v, 3);
    ReadConfigDword(0x0C, &v);
    m_common->cacheLineSize = Byte(v, 0);
    m_common->latencyTimer = Byte(v, 1);
    m_common->headerType = Byte(v, 2);
    m_common->bist = Byte(v, 3);
}

void CPCIDevice::CreateTypeHeader() {
    // Drops the header of an earlier call and clears the pointer, so an unknown layout leaves null
    // and not a dangling pointer.
    delete m_header;
    m_header = nullptr;
    // Bit 7 flags a multifunction device and says nothing about the layout: 0x81 selects type 1.
    // All ones from a failed read become 0x7F, which matches no case.
    switch (m_common->headerType & 0x7F) {
    case 0: {
        auto* h = new CPCIHeaderType0;
        h->Read(this);
        m_header = h;
        // h keeps the concrete type, through which the loop reaches the base registers.
        for (uint32_t bar : h->bar) CreateAddressWindow(bar);
        break;
    }
    case 1: {
        auto* h = new CPCIHeaderType1;
        h->Read(this);
        m_header = h;
        for (uint32_t bar : h->bar) CreateAddressWindow(bar);
        break;
    }
    case 2: {
        auto* h = new CPCIHeaderType2;
        h->Read(this);
        m_header = h;
        // Only the socket registers get a window; the memory and I/O ranges of this header
        // describe what the bridge forwards.
        CreateAddressWindow(h->socketBase);
        break;
    }
    default:
        break;
    }
}

// Every register is judged on its own, so the upper dword of a 64-bit memory
// register becomes a window of its own when it is above 3. The windows are
// open-ended: the size of a region is not probed (that would need writes).
void CPCIDevice::CreateAddressWindow(uint32_t bar) {
    // Such a value holds flag bits at most and no address, as in an unused register.
    if (bar <= 3) return;
    CIOSpace* space;
    // Bit 0 tells ports from memory, and the flag bits are masked off: 0xE001 gives ports from
    // 0xE000, 0xFEB0000C gives memory from 0xFEB00000.
    if (bar & 1)
        space = new CPortIOSpace(bar & ~3u, 0xFFFFFFFF);
    else
        space = new CMemoryIOSpace(0, bar & ~0xFu, 0xFFFFFFFF);
    // The device keeps no pointer to the window; from here on it is reached through the SDK's
    // list.
    ZARVOSDK::GetInstance()->GetIOSpaces()->Add(space);
}

void CPCIDevice::DescribeClass() {
    // The size has to match the allocation in the constructor.
    PCIDescribeClass(m_common->baseClass, m_common->subClass, m_common->progIf, m_description, 512);
}

// Finds the first entry in list order, so a second capability with the same ID is not reached. The
// result is null when there is no match or ReadCapabilities has not filled the list. The entry
// stays in the device's list, so callers must not delete it.
CPCICapability* CPCIDevice::FindCapability(int id) const {
    CTListIterator<CPCICapability> it(m_caps);
    for (CPCICapability* c = it.First(); c; c = it.Next())
        if (c->m_id == id) return c;
    return nullptr;
}

// Extended IDs are numbered separately from the classic ones, hence the second list: ID 1 is power
// management there and advanced error reporting here.
CPCICapability* CPCIDevice::FindExtendedCapability(int id) const {
    CTListIterator<CPCICapability> it(m_extCaps);
    for (CPCICapability* c = it.First(); c; c = it.Next())
        if (c->m_id == id) return c;
    return nullptr;
}
