// Capability walks and decoders on hand-made spaces (the cases real dumps do
// not show: loops, broken chains, AGP), and the class names.
#include <gtest/gtest.h>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

using pcitest::DumpText;
using pcitest::FunctionSpace;
using pcitest::PciMachine;

// Status with the capability-list bit, and a capability pointer.
FunctionSpace WithCaps(uint8_t pointer) {
    // The ID dword packs the device ID 0x1234 in its upper half and the vendor ID 0x8086 in its
    // lower half.
    FunctionSpace f("00:00.0", 0x12348086, 0x02000000);
    // Dword 0x04 holds the command word in its low half and the status word in its high half, so
    // 0x00100000 sets bit 4 of the status. Without that bit the pointer at 0x34 has no meaning
    // under the PCI rules.
    f.Set(0x04, 0x00100000).Set(0x34, pointer);
    return f;
}

// Keeps list order, so a comparison checks the order in which the walk met the entries as well as
// their offsets.
std::vector<int> Offsets(CTList<CPCICapability>* list) {
    std::vector<int> out;
    CTListIterator<CPCICapability> it(list);
    for (CPCICapability* c = it.First(); c; c = it.Next()) out.push_back(c->m_offset);
    return out;
}

// Runs the bus scan and looks up 00:00.0, the address WithCaps gives its function. The result can
// be null, so callers assert on it before use.
CPCIDevice* Scan(PciMachine& m) {
    m.Interface()->ScanBus();
    return m.Interface()->FindDevice(0, 0, 0);
}

// The flags are a bit mask indexed by capability ID: power management (1) and MSI (5) give 0x02 |
// 0x20 = 0x22, and PCI Express (0x10) gives bit 16, 0x10000.
struct WalkCase {
    const char* what;
    FunctionSpace space;
    std::vector<int> offsets;
    uint32_t flags;
};

TEST(PciCapabilities, ClassicWalk) {
    // In a classic header the low byte is the ID and the next byte the offset of the following
    // entry. 0x00036001 is therefore ID 1 with the next entry at 0x60. A pointer loses its low two
    // bits, so 0x43 leads to 0x40. In the last case 0xFF becomes 0xFC, where the dword reads all
    // ones; the walk stops there and adds no entry for it.
    const WalkCase cases[] = {
        {"pointer below the header", WithCaps(0x34).Set(0x34, 0x34), {}, 0},
        {"power management then MSI", WithCaps(0x50).Set(0x50, 0x00036001).Set(0x60, 0x00000005), {0x50, 0x60}, 0x22},
        {"PCI Express", WithCaps(0x40).Set(0x40, 0x00420010), {0x40}, 0x10000},
        {"low bits of a pointer ignored", WithCaps(0x43).Set(0x40, 0x00000005), {0x40}, 0x20},
        {"failed read ends the list", WithCaps(0x40).Set(0x40, 0x0000FF05).Set(0xFC, 0xFFFFFFFF), {0x40}, 0x20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a machine of its own. A failed ASSERT below leaves the whole test, so
        // later cases then do not run, while a failed EXPECT lets them go on.
        auto m = PciMachine::FromText(DumpText({c.space}));
        ASSERT_TRUE(m->Ready()) << m->Error();
        CPCIDevice* d = Scan(*m);
        ASSERT_TRUE(d);
        EXPECT_EQ(Offsets(d->GetCapabilities()), c.offsets);
        EXPECT_EQ(d->GetCapabilityFlags(), c.flags);
    }
}

TEST(PciCapabilities, LoopedListsEnd) {
    // Two classic entries that point at each other: the walk stops after 48.
    auto m = PciMachine::FromText(DumpText({WithCaps(0x40).Set(0x40, 0x00005009).Set(0x50, 0x00004009)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIDevice* d = Scan(*m);
    ASSERT_TRUE(d);
    // The 192 bytes from 0x40 to 0xFF hold 48 dwords, so a list without a loop cannot be longer.
    // Unlike the extended walk below, this one does list repeated offsets: the two entries fill
    // the 48 places between them.
    EXPECT_EQ(d->GetCapabilities()->GetCount(), 48);

    // Extended entries at 0x100 -> 0x140 -> 0x100: each offset is visited once.
    auto e = PciMachine::FromText(DumpText({WithCaps(0x40)
                                                 .Set(0x40, 0x00020010)
                                                 .Set(0x100, 0x14010001)
                                                 .Set(0x140, 0x10010002)}),
                                  R"({"ecam_base": "0xE0000000"})");
    ASSERT_TRUE(e->Ready()) << e->Error();
    // The enhanced space is registered before the scan, which then binds the function to it, as
    // the check on GetRegisterSpace shows. Its base has to equal the ecam_base given to the
    // machine.
    ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(0xE0000000, 0));
    CPCIDevice* x = Scan(*e);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->GetRegisterSpace(), e->Interface()->GetExpressConfigSpace());
    EXPECT_EQ(Offsets(x->GetExtendedCapabilities()), (std::vector<int>{0x100, 0x140}));
    // An extended header keeps the ID in its low 16 bits and the next offset in its top 12.
    // 0x14010001 is ID 1 leading to 0x140, and 0x10010002 is ID 2 leading back to 0x100, so bits 1
    // and 2 give 0x6.
    EXPECT_EQ(x->GetExtendedCapabilityFlags(), 0x6u);
}

TEST(PciCapabilities, ExtendedNextPointerIgnoresItsReservedBits) {
    // The low two bits of an extended next pointer are reserved: 0x142 names
    // the entry at 0x140, and the walk never reads from the middle of a dword.
    auto m = PciMachine::FromText(DumpText({WithCaps(0x40)
                                                 .Set(0x40, 0x00020010)
                                                 .Set(0x100, 0x14210001)
                                                 .Set(0x140, 0x00010003)}),
                                  R"({"ecam_base": "0xE0000000"})");
    ASSERT_TRUE(m->Ready()) << m->Error();
    ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(0xE0000000, 0));
    CPCIDevice* d = Scan(*m);
    ASSERT_TRUE(d);
    // The top 12 bits of 0x14210001 are 0x142, which becomes 0x140 once the low two bits are
    // cleared. The entry there has a next offset of 0 and ends the list.
    EXPECT_EQ(Offsets(d->GetExtendedCapabilities()), (std::vector<int>{0x100, 0x140}));
    EXPECT_EQ(d->GetExtendedCapabilityFlags(), 0xAu);  // ids 1 and 3
}

TEST(PciCapabilities, BrokenExtendedChainEnds) {
    // A host bridge whose register 0x100 holds no capability header: walked
    // anyway, the chain ends without repeating an offset.
    pcitest::PciMachine m(pcitest::DumpPath("broken-ecaps"), R"({"ecam_base": "0xE0000000"})");
    ASSERT_TRUE(m.Ready()) << m.Error();
    ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(0xE0000000, 0));
    CPCIDevice* d = Scan(m);
    ASSERT_TRUE(d);
    // The space has to be set before the walk, because extended capabilities start at 0x100 and
    // the legacy mechanism addresses just the first 256 bytes.
    d->SetRegisterSpace(m.Interface()->GetExpressConfigSpace());
    d->ReadExtendedCapabilities();
    auto offsets = Offsets(d->GetExtendedCapabilities());
    // Extended space runs from 0x100 to 0xFFF, 3840 bytes or 960 dwords, which bounds a list that
    // visits no offset twice.
    EXPECT_LE(offsets.size(), 960u);
    // adjacent_find compares neighbours, so equal offsets have to be brought together first.
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end());

    // An extended space whose first dword reads 0 is empty.
    auto z = PciMachine::FromText(DumpText({WithCaps(0x40).Set(0x40, 0x00020010).Set(0x100, 0).Set(0x104, 0x12345678)}),
                                  R"({"ecam_base": "0xE0000000"})");
    ASSERT_TRUE(z->Ready()) << z->Error();
    ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(0xE0000000, 0));
    CPCIDevice* zd = Scan(*z);
    ASSERT_TRUE(zd);
    // The nonzero dword at 0x104 shows that the walk does not search on past an empty first
    // header.
    EXPECT_EQ(zd->GetExtendedCapabilities()->GetCount(), 0);
}

TEST(PciCapabilities, HyperTransportSlaveWidthCodes) {
    // Link 0 configuration word: width in code 1 (16 bits), width out code 0 (8 bits).
    auto m = PciMachine::FromText(DumpText({WithCaps(0x40).Set(0x40, 0x00000008).Set(0x44, 0x01000000)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIDevice* d = Scan(*m);
    ASSERT_TRUE(d);
    auto* ht = dynamic_cast<CPCICaps_HT*>(d->FindCapability(PCI_CAP_HT));
    ASSERT_TRUE(ht);
    // The top bits of the command word, the upper half of the dword at 0x40, select the interface
    // type; here they are 0, the slave or primary form.
    EXPECT_EQ(ht->interfaceType, 0);
    EXPECT_EQ(ht->link0WidthIn, 16);
    EXPECT_EQ(ht->link0WidthOut, 8);
}

// Expected rates are multipliers such as 4 or 8, and currentRate is -1 when the command register
// selects none. The version keeps major and minor in one hex byte, 0x20 for 2.0.
struct AgpCase {
    const char* what;
    uint32_t header, status, command;
    int version, maxRate, currentRate, enabled, agp3Supported, agp3Enabled, fastWrites, sideband;
};

TEST(PciCapabilities, AgpDecoder) {
    // The rate bits change meaning with the mode. Status 0x217 has rate bits 7 without the AGP 3
    // bit (0x8), so the maximum is x4, while 0x21B has the bit set and rate bits 3, so it is x8.
    // In the commands, 0x314 means rate 4, fast writes (0x10), enable (0x100) and sideband
    // (0x200).
    const AgpCase cases[] = {
        // what           header      status      command     ver  max cur en 3s 3e fw sba
        {"AGP 2.0 x4",    0x00200002, 0x1F000217, 0x00000314, 0x20, 4, 4, 1, 0, 0, 1, 1},
        {"AGP 3.0 x8",    0x00300002, 0x1F00021B, 0x00000302, 0x30, 8, 8, 1, 1, 1, 0, 1},
        {"AGP 3.0 off",   0x00300002, 0x1F00001B, 0x00000000, 0x30, 8, -1, 0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = PciMachine::FromText(
            DumpText({WithCaps(0x40).Set(0x40, c.header).Set(0x44, c.status).Set(0x48, c.command)}));
        ASSERT_TRUE(m->Ready()) << m->Error();
        CPCIDevice* d = Scan(*m);
        ASSERT_TRUE(d);
        auto* agp = dynamic_cast<CPCICaps_AGP*>(d->FindCapability(PCI_CAP_AGP));
        ASSERT_TRUE(agp);
        EXPECT_EQ(agp->version, c.version);
        EXPECT_EQ(agp->maximumRate, c.maxRate);
        EXPECT_EQ(agp->currentRate, c.currentRate);
        EXPECT_EQ(agp->enabled, c.enabled);
        EXPECT_EQ(agp->agp3Mode.supported, c.agp3Supported);
        EXPECT_EQ(agp->agp3Mode.enabled, c.agp3Enabled);
        EXPECT_EQ(agp->fastWrites.supported, 1);
        EXPECT_EQ(agp->fastWrites.enabled, c.fastWrites);
        EXPECT_EQ(agp->sidebandAddressing.enabled, c.sideband);
        // The top status byte stores the depth minus one: 0x1F in all three rows gives 0x20.
        EXPECT_EQ(agp->statusQueueDepth, 0x20);
    }
}

TEST(PciDevices, HeadersAndWindows) {
    // The last argument is the header type byte: 0x80 is layout 0 with the multi-function bit,
    // 0x01 a bridge, and 0x7F a layout without a decoder.
    auto m = PciMachine::FromText(DumpText({
        FunctionSpace("00:00.0", 0x12348086, 0x03000000, 0x80)
            .Set(0x10, 0xFC000004)  // 64-bit memory
            .Set(0x14, 0x00000000)
            .Set(0x18, 0x00001801)  // I/O
            .Set(0x1C, 0x00000003)  // nothing
            .Set(0x2C, 0x13371043)
            .Set(0x3C, 0x44330A0B),
        FunctionSpace("00:01.0", 0x56788086, 0x06040000, 0x01),
        FunctionSpace("00:02.0", 0x9abc8086, 0xff000000, 0x7F),
    }));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIInterface* pci = m->Interface();
    pci->ScanBus();
    CPCIDevice* vga = pci->FindDevice(0, 0, 0);
    CPCIDevice* bridge = pci->FindDevice(0, 1, 0);
    CPCIDevice* odd = pci->FindDevice(0, 2, 0);
    ASSERT_TRUE(vga && bridge && odd);

    auto* h0 = dynamic_cast<CPCIHeaderType0*>(vga->GetTypeHeader());
    ASSERT_TRUE(h0);
    EXPECT_EQ(vga->GetSubsystemVendorID(), 0x1043);
    EXPECT_EQ(vga->GetSubsystemID(), 0x1337);
    EXPECT_EQ(h0->interruptLine, 0x0B);
    EXPECT_EQ(h0->interruptPin, 0x0A);
    EXPECT_EQ(h0->minimumGrant, 0x33);
    EXPECT_EQ(h0->maximumLatency, 0x44);
    EXPECT_STREQ(vga->GetDescription(), "VGA Controller");

    EXPECT_TRUE(dynamic_cast<CPCIHeaderType1*>(bridge->GetTypeHeader()));
    // Two different values mean that no subsystem ID is available: 0xFFFF for a bridge header and
    // -1 when there is no decoded header at all.
    EXPECT_EQ(bridge->GetSubsystemVendorID(), 0xFFFF);
    EXPECT_EQ(bridge->GetSubsystemID(), 0xFFFF);

    EXPECT_FALSE(odd->GetTypeHeader());
    EXPECT_EQ(odd->GetSubsystemVendorID(), -1);
    EXPECT_EQ(odd->GetSubsystemID(), -1);
    EXPECT_EQ(odd->GetCapabilities()->GetCount(), 0);
    EXPECT_STREQ(odd->GetDescription(), "BaseClass 0xFF, SubClass 0x00, PI 0x00");

    int memory = 0, io = 0;
    CTListIterator<CIOSpace> it(ZARVOSDK::GetInstance()->GetIOSpaces());
    for (CIOSpace* s = it.First(); s; s = it.Next()) {
        if (s->GetKind() == IOSPACE_MEMORY && s->GetBase() == 0xFC000000) ++memory;
        if (s->GetKind() == IOSPACE_PORT && s->GetBase() == 0x1800) ++io;
        EXPECT_EQ(s->GetSize(), 0xFFFFFFFFu);
    }
    EXPECT_EQ(memory, 1);
    EXPECT_EQ(io, 1);
    // The type bits are stripped from the bases. The upper half of the 64-bit register is 0 and
    // register 0x1C has base 0 once its low bits are gone, so neither adds a window.
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetIOSpaces()->GetCount(), 2);
}

struct ClassCase {
    int base, sub, progIf;
    const char* text;
};

TEST(PciDevices, ClassNames) {
    // Rows with a programming interface the table does not name expect the more general text: 0x30
    // under USB gives plain "USB Controller", while 0x20 has a name of its own. An unknown base
    // class yields the three numbers.
    const ClassCase cases[] = {
        {0x0C, 0x03, 0x30, "USB Controller"},
        {0x0C, 0x03, 0x20, "USB 2.0 Controller (EHCI)"},
        {0x0C, 0x08, 0x00, "Serial Bus Controller"},
        {0x01, 0x05, 0x30, "ATA Controller (chained DMA)"},
        {0x01, 0x05, 0x40, "ATA Controller"},
        {0x06, 0x09, 0x80, "Semi-Transparent PCI to PCI Bridge (Secondaty Bus to Host)"},
        {0x07, 0x01, 0xFE, "Parallel IEEE1284 Target"},
        {0x0D, 0x21, 0x00, "Wireless Ethernet 802.11b"},
        {0x11, 0x20, 0x00, "Management Card"},
        {0x08, 0x80, 0x00, "System Device"},
        {0xFF, 0x12, 0x34, "BaseClass 0xFF, SubClass 0x12, PI 0x34"},
    };
    for (const auto& c : cases) {
        char text[512];
        PCIDescribeClass(c.base, c.sub, c.progIf, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
