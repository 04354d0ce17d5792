// Structure walk, string lookup, cleaning and the record decoders on small
// hand-made tables, including corrupt ones. Each table sits in a buffer of
// exactly its size, so a read past its end is caught by the address checker.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sdk/firmware/dmi_interface.h"
#include "tests/support/dmi_structures.h"

namespace {

using namespace dmi_test;

// Decodes the table as the walk of a scan does, from a buffer of its exact size.
void Walk(CDMIInterface& dmi, const Bytes& table) {
    // The claimed length and the count of bytes held are the same here, so a walk stops at the
    // real end of the buffer. The test that needs the two to differ fills these fields itself.
    dmi.tableBuffer.assign(table.begin(), table.end());
    dmi.tableLength = static_cast<DWORD>(table.size());
    dmi.tableHeld = static_cast<DWORD>(table.size());
    dmi.WalkTable();
}

// The cast is unchecked: `type` has to be the number whose decoder builds a `Record`, such as 2
// for CDMI_Baseboard. When no structure of that type was decoded, the null pointer passes through
// and the caller has to test for it.
template <class Record>
const Record* First(const CDMIInterface& dmi, int type) {
    return static_cast<const Record*>(dmi.FindStructure(type));
}

TEST(DmiCleanString, TrimsAndDropsPunctuationAndControlBytes) {
    // The comma and the quotes go while the full stop and the percent sign stay, and spaces are
    // trimmed at the ends but not inside. The control byte case is split into several literals
    // because a hex escape takes in every hex digit after it, so "\x1FB" would be read as one
    // escape.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Board, Inc.  ", "Board Inc."},
        {"   ", ""},
        {"", ""},
        {"\"Quoted\" 'name'", "Quoted name"},
        {"A\x01\x1F" "B\x80\xFF" "C", "ABC"},
        {"inner  spaces", "inner  spaces"},
        {"100%", "100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The cleaning edits the text in place, so each literal is copied to a writable array
        // first.
        char text[256];
        strcpy(text, c.in);
        CDMIInterface::CleanString(text);
        EXPECT_STREQ(text, c.out);
    }
}

TEST(DmiStrings, NumbersOutsideTheSetGiveNothing) {
    // The four body bytes land at offsets 4 to 7, behind the header. Each is a string number
    // counted from 1: maker 1, product 2, version 0 for none, and serial number 3, which is one
    // more than the set holds.
    Bytes s = Structure(2, {1, 2, 0, 3}, {"Maker", "Board"});
    unsigned size = GetStructureSize(s.data(), s.data() + s.size());
    // The size has to cover the string set and its closing zeros as well as the formatted area,
    // since the string lookup is bounded by it.
    ASSERT_EQ(size, s.size());
    EXPECT_STREQ(GetStructureString(1, s.data(), size), "Maker");
    EXPECT_STREQ(GetStructureString(2, s.data(), size), "Board");
    EXPECT_EQ(GetStructureString(0, s.data(), size), nullptr);
    EXPECT_EQ(GetStructureString(3, s.data(), size), nullptr);
    Bytes empty = Structure(2, {1, 2, 0, 3});
    EXPECT_EQ(GetStructureString(1, empty.data(), GetStructureSize(empty.data(), empty.data() + empty.size())), nullptr);

    // The same missing strings seen through the decoder: a lookup that gives null leaves an empty
    // text in the record, not a null pointer.
    CDMIInterface dmi;
    Walk(dmi, s);
    auto* b = First<CDMI_Baseboard>(dmi, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->manufacturer, "Maker");
    EXPECT_STREQ(b->product, "Board");
    EXPECT_STREQ(b->version, "");       // string 0
    EXPECT_STREQ(b->serialNumber, "");  // string 3 of 2
}

TEST(DmiWalk, CorruptTablesStopTheWalkWithoutReadingPastTheEnd) {
    // Where this structure leads the table it accounts for one record, so a count of 1 means the
    // damaged structure added nothing. With a formatted length below 4 the next structure cannot
    // be located, so the intact copy behind it is not reached either. A type 5 that ends with its
    // formatted area still counts, because that type may lack the closing zeros.
    Bytes good = Structure(2, {1, 0, 0, 0}, {"First"});
    struct Case {
        const char* what;
        Bytes table;
        int records;  // decoded records before the walk stopped
    } cases[] = {
        {"formatted length past the end", Concat({good, Bytes{2, 0x40, 0, 0, 1, 0}}), 1},
        {"header cut short", Concat({good, Bytes{2, 8}}), 1},
        {"string set without its double zero", Concat({good, Bytes{0, 0x18, 0, 0}, Zeros(0x14), Bytes{'a', 'b', 'c', 0}}), 1},
        {"formatted length zero", Concat({good, Bytes{1, 0, 0, 0, 0, 0}, good}), 1},
        {"formatted length below the header", Concat({good, Bytes{1, 3, 0, 0, 0, 0}, good}), 1},
        {"type 5 cut after its formatted area", Concat({good, Bytes{5, 15, 0, 0}, Zeros(11)}), 2},
        {"end-of-table marker then more", Concat({good, Structure(127, {}), good}), 2},
        {"makers' types skipped", Concat({Structure(0xDA, {1, 2, 3}), good}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDMIInterface dmi;
        Walk(dmi, c.table);
        EXPECT_EQ(dmi.structures->GetCount(), c.records);
    }
}

TEST(DmiWalk, TheTableHeldBoundsTheWalkWhenShorterThanItsLength) {
    Bytes table = Concat({Structure(2, {1, 0, 0, 0}, {"A"}), Structure(2, {1, 0, 0, 0}, {"B"})});
    CDMIInterface dmi;
    dmi.tableBuffer.assign(table.begin(), table.end());
    dmi.tableLength = 0x10000;  // the header claims more than was copied
    // Both structures fit in the bytes held, so both are decoded. Trusting the claimed 65536 bytes
    // instead would carry the walk past the end of the buffer.
    dmi.tableHeld = static_cast<DWORD>(table.size());
    dmi.WalkTable();
    EXPECT_EQ(dmi.structures->GetCount(), 2);
}

TEST(DmiDecode, MemoryControllerWithoutTerminatorStartsTheNextStructureRightAfter) {
    // Type 5 of 15 bytes followed at once by a type 2.
    Bytes t5 = {5, 15, 0, 0, 4, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0};
    // A walk that searched for a double zero after the type 5 would run into the type 2 structure
    // and lose its start, and with it the maker checked below.
    Bytes table = Concat({t5, Structure(2, {1, 0, 0, 0}, {"Next"})});
    CDMIInterface dmi;
    Walk(dmi, table);
    auto* mc = First<CDMI_MemoryController>(dmi, 5);
    ASSERT_NE(mc, nullptr);
    EXPECT_STREQ(mc->errorDetection, "8-bit parity");
    // The byte at offset 8 is a power of two in MB: 12 gives 2^12 = 4096.
    EXPECT_EQ(mc->maxModuleSizeMB, 4096);
    ASSERT_NE(First<CDMI_Baseboard>(dmi, 2), nullptr);
    EXPECT_STREQ(First<CDMI_Baseboard>(dmi, 2)->manufacturer, "Next");
}

TEST(DmiDecode, MemorySizeCodes) {
    // The low seven bits are a power of two in MB and the top bit tells a double bank: 0x09 is 2^9
    // = 512 in one bank, 0x89 the same in two. 0x7D to 0x7F are codes without a size, with or
    // without the top bit. 0x1F would be 2^31, too large for a signed 32-bit value, and gives -1
    // as well.
    struct Case {
        uint8_t code;
        int sizeMB, bank;
    } modules[] = {
        {0x09, 512, 1}, {0x89, 512, 2}, {0x7D, -1, 1}, {0x7E, -1, 1}, {0x7F, -1, 1},
        {0xFD, -1, 2},  {0xFE, -1, 2},  {0xFF, -1, 2}, {0x1F, -1, 1},
    };
    for (const auto& c : modules) {
        SCOPED_TRACE(c.code);
        CDMIInterface dmi;
        // The code under test goes to offset 9, the installed size, and to offset 10 beside it.
        // The 60 at offset 6 is the speed in nanoseconds.
        Walk(dmi, Structure(6, {1, 0, 60, 0, 0, c.code, c.code, 0}, {"DIMM0"}));
        auto* m = First<CDMI_MemoryModule>(dmi, 6);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->installedSizeMB, c.sizeMB);
        EXPECT_EQ(m->bankConnection, c.bank);
        EXPECT_EQ(m->speedNs, 60);
    }
    // The maximum module size of the controller, at offset 8, must reject the same codes and not
    // use them as exponents.
    for (uint8_t code : {0x7D, 0x7E, 0x7F, 0xFD, 0xFE, 0xFF}) {
        SCOPED_TRACE(code);
        CDMIInterface dmi;
        Walk(dmi, Structure(5, {3, 0, 0, 0, code, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(First<CDMI_MemoryController>(dmi, 5)->maxModuleSizeMB, -1);
    }
}

// Builds a type 17 structure at its full 0x28 bytes and then cuts it to `length`, so one helper
// serves both complete and short structures. `length` must be at least 4, the size of the header.
Bytes MemoryDevice(uint16_t size, uint32_t extended, int length) {
    Bytes body = Zeros(0x28 - 4);
    // Takes offsets as counted from the start of the structure; the body lacks the 4-byte header,
    // so offset 12 is body[8].
    auto at = [&](int off) -> uint8_t& { return body[off - 4]; };
    at(8) = 72, at(10) = 64;
    at(12) = uint8_t(size), at(13) = uint8_t(size >> 8);
    at(14) = 9;     // DIMM
    at(16) = 1;     // locator string
    at(18) = 0x1A;  // DDR4
    for (int i = 0; i < 4; ++i) at(28 + i) = uint8_t(extended >> (8 * i));
    // The cut comes after all writes, which need the full body. A length of 0x1C keeps offsets 0
    // to 27 and so drops the extended size, which starts at 28.
    body.resize(length - 4);
    return Structure(17, body, {"ChannelA-DIMM0"}, length);
}

TEST(DmiDecode, MemoryDeviceSizes) {
    // A size of 0x7FFF sends the decoder to the extended field, and if the structure is too short
    // to hold it the size stays -1. The top bit switches the unit to KB: 0x8000 | 2048 is 2048 /
    // 1024 = 2 MB, while 512 KB is reported as 1 and not as 0, which would look like no memory. An
    // empty slot still yields a record, with size -1.
    struct Case {
        const char* what;
        uint16_t size;
        uint32_t extended;
        int length, sizeMB;
    } cases[] = {
        {"plain MB", 8192, 0, 0x28, 8192},
        {"extended", 0x7FFF, 65536, 0x28, 65536},
        {"extended field beyond a short structure", 0x7FFF, 65536, 0x1C, -1},
        {"empty slot", 0, 0, 0x28, -1},
        {"unknown", 0xFFFF, 0, 0x28, -1},
        {"KB granularity", 0x8000 | 2048, 0, 0x28, 2},
        {"below one MB", 0x8000 | 512, 0, 0x28, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDMIInterface dmi;
        Walk(dmi, MemoryDevice(c.size, c.extended, c.length));
        auto* m = First<CDMI_MemoryDevice>(dmi, 17);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->sizeMB, c.sizeMB);
        EXPECT_EQ(m->totalWidth, 72);
        EXPECT_EQ(m->dataWidth, 64);
        EXPECT_STREQ(m->formFactor, "DIMM");
        EXPECT_STREQ(m->memoryType, "DDR4");
        EXPECT_STREQ(m->deviceLocator, "ChannelA-DIMM0");
    }
}

TEST(DmiDecode, FieldsBeyondTheFormattedAreaStayUnknown) {
    // A processor structure cut after its family byte; the bytes behind it
    // are its string set, not speed fields.
    CDMIInterface dmi;
    // Three body bytes make a formatted length of 7, so offset 7 already holds the "M" of the
    // maker's text. A decoder that ignored the length would take that letter for a string number.
    Walk(dmi, Structure(4, {1, 0, 0xC6}, {"Maker"}));
    auto* c = First<CDMI_Processor>(dmi, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->family, 0xC6);
    EXPECT_STREQ(c->manufacturer, "");  // string number at 7 is not in the structure
    EXPECT_EQ(c->externalClock, -1.0f);
    EXPECT_EQ(c->currentSpeed, -1.0f);
    EXPECT_EQ(c->multiplier, -1.0f);

    CDMIInterface dmi2;
    Walk(dmi2, Structure(1, {1, 2, 0, 0}, {"Maker", "Model"}));  // no UUID, SKU or family
    auto* s = First<CDMI_System>(dmi2, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->productName, "Model");
    // The UUID would begin at offset 8, just where this structure ends, so its field stays all
    // zero.
    EXPECT_EQ(memcmp(s->uuid, Bytes(16, 0).data(), 16), 0);
}

TEST(DmiDecode, SystemSkuAndFamilyNeedTheLongerStructure) {
    Bytes body = {1, 0, 0, 0};
    for (int i = 0; i < 16; ++i) body.push_back(uint8_t(i + 1));
    body.push_back(6);  // wake-up type at 24
    // The formatted area is 4 + 4 + 16 + 1 = 25 bytes. The SKU and family numbers belong at
    // offsets 25 and 26, so this structure carries both texts in its string set but has no field
    // that names them.
    Bytes with25 = body;
    Bytes with27 = body;
    with27.push_back(2), with27.push_back(3);
    CDMIInterface a, b;
    Walk(a, Structure(1, with25, {"Maker", "SKU", "Family"}));
    Walk(b, Structure(1, with27, {"Maker", "SKU", "Family"}));
    EXPECT_STREQ(First<CDMI_System>(a, 1)->skuNumber, "");
    EXPECT_STREQ(First<CDMI_System>(a, 1)->family, "");
    EXPECT_STREQ(First<CDMI_System>(b, 1)->skuNumber, "SKU");
    EXPECT_STREQ(First<CDMI_System>(b, 1)->family, "Family");
    // The bytes run from 1 to 16, so checking the first and the last shows a UUID copied from a
    // wrong offset.
    EXPECT_EQ(First<CDMI_System>(b, 1)->uuid[0], 1);
    EXPECT_EQ(First<CDMI_System>(b, 1)->uuid[15], 16);
}

TEST(DmiDecode, ProcessorMultiplierRoundsToHalves) {
    // The quotient goes to the nearest half: 3333 / 133 = 25.06 gives 25.0 and 2871 / 100 = 28.71
    // gives 28.5. A zero speed or clock means the ratio is unknown, which gives -1 and also avoids
    // a division by zero.
    struct Case {
        uint16_t speed, clock;
        float multiplier;
    } cases[] = {{3600, 100, 36.0f}, {3333, 133, 25.0f}, {2871, 100, 28.5f}, {2000, 0, -1.0f}, {0, 100, -1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + "/" + std::to_string(c.clock));
        Bytes body = Zeros(0x1A - 4);
        // Both values are 16-bit words with the low byte first, the external clock at offset 18
        // and the current speed at 22.
        body[18 - 4] = uint8_t(c.clock), body[19 - 4] = uint8_t(c.clock >> 8);
        body[22 - 4] = uint8_t(c.speed), body[23 - 4] = uint8_t(c.speed >> 8);
        CDMIInterface dmi;
        Walk(dmi, Structure(4, body));
        EXPECT_EQ(First<CDMI_Processor>(dmi, 4)->multiplier, c.multiplier);
    }
}

TEST(DmiDecode, ChassisTypeIgnoresTheLockBit) {
    // The top bit is masked off before the lookup: 0x83 becomes 3, "Desktop", and 0xA5 becomes
    // 0x25. A code without a name is shown in hex after the masking, so 0x25 and 0xA5 give the
    // same text.
    struct Case {
        uint8_t code;
        const char* text;
    } cases[] = {{0x83, "Desktop"}, {0x09, "LapTop"},  {0x01, "Other"}, {0x02, "Unknown"}, {0x9F, "Convertible"},
                 {0x24, "Stick PC"}, {0x25, "0x25"}, {0xA5, "0x25"},  {0x00, "0x00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CDMIInterface dmi;
        Walk(dmi, Structure(3, {1, c.code, 0, 2}, {" Maker ", "SN1"}));
        auto* e = First<CDMI_SystemEnclosure>(dmi, 3);
        EXPECT_STREQ(e->chassisType, c.text);
        EXPECT_STREQ(e->manufacturer, "Maker");
        EXPECT_STREQ(e->serialNumber, "SN1");
    }
}

TEST(DmiDecode, SlotsAndPorts) {
    CDMIInterface dmi;
    // The first slot uses known codes: width 5 is 32 bits and usage 4 is in use. The second has a
    // type and a width that the decoder does not know, and usage 3, which counts as not in use.
    Walk(dmi, Concat({
                  Structure(9, {1, 0x06, 5, 4, 0, 3, 0, 0, 0}, {"PCI1"}),
                  Structure(9, {1, 0xA5, 0x0D, 3, 0, 7, 0, 0, 0}, {"PCIE x16 slot with a designation longer than sixty-three characters"}),
                  Structure(8, {1, 0x0F, 2, 0x0B, 0x1F}, {"J1A1", "Keyboard"}),
              }));
    auto* pci = First<CDMI_ExtensionSlot>(dmi, 9);
    ASSERT_NE(pci, nullptr);
    EXPECT_STREQ(pci->slotType, "PCI");
    EXPECT_EQ(pci->slotClass, 6);
    EXPECT_EQ(pci->dataBusWidth, 32);
    EXPECT_EQ(pci->currentUsage, 1);
    EXPECT_EQ(pci->slotId, 3);
    // FindStructure answers just the first slot, so the second is reached through the list, which
    // keeps the order of the table: First() stands on the PCI slot and Next() moves on to the
    // other.
    CTListIterator<CDMIStructure> it(dmi.structures);
    it.First();
    auto* pcie = static_cast<CDMI_ExtensionSlot*>(it.Next());
    // An unknown slot type is kept as its two hex digits, while class and width fall back to -1.
    EXPECT_STREQ(pcie->slotType, "A5");
    EXPECT_EQ(pcie->slotClass, -1);
    EXPECT_EQ(pcie->dataBusWidth, -1);
    EXPECT_EQ(pcie->currentUsage, 0);
    // The designation has 67 characters and is cut to 63.
    EXPECT_EQ(strlen(pcie->designation), 63u);
    auto* port = First<CDMI_PortConnector>(dmi, 8);
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->internalReference, "J1A1");
    EXPECT_STREQ(port->internalConnector, "PS/2");
    EXPECT_STREQ(port->externalReference, "Keyboard");
    EXPECT_STREQ(port->externalConnector, "RJ-45");
    EXPECT_EQ(port->portType, 0x1F);
    EXPECT_STREQ(port->portTypeText, "Network Port");
}

TEST(DmiDecode, PhysicalMemoryArray) {
    // The capacity is in KB: 32 << 20 KB divided by 1024 is 32768 MB. 0x80000000 marks a capacity
    // that is not given in this field, so it must yield -1 and not the 2097152 MB that the
    // division would give.
    struct Case {
        uint32_t kb;
        int mb;
    } cases[] = {{32u << 20, 32768}, {0x80000000u, -1}};
    for (const auto& c : cases) {
        Bytes body = {3, 3, 6, uint8_t(c.kb), uint8_t(c.kb >> 8), uint8_t(c.kb >> 16), uint8_t(c.kb >> 24), 0xFE, 0xFF, 4, 0};
        CDMIInterface dmi;
        Walk(dmi, Structure(16, body));
        auto* a = First<CDMI_PhysicalMemoryArray>(dmi, 16);
        EXPECT_STREQ(a->location, "Motherboard");
        EXPECT_STREQ(a->use, "System Memory");
        EXPECT_STREQ(a->errorCorrection, "Multi-bit ECC");
        EXPECT_EQ(a->maxCapacityMB, c.mb);
        EXPECT_EQ(a->deviceCount, 4);
    }
}

TEST(DmiDecode, OemStringsAndAdditionalInformation) {
    std::vector<std::string> texts;
    for (int i = 1; i <= 18; ++i) texts.push_back("OEM " + std::to_string(i));
    // Written out byte by byte: type 11, formatted length 5, a zero handle and the count of 18
    // strings. Each text is then copied with its own zero, and one more zero closes the set.
    Bytes oem = {11, 5, 0, 0, 18};
    for (const auto& t : texts) oem.insert(oem.end(), t.c_str(), t.c_str() + t.size() + 1);
    oem.push_back(0);

    // Type 40 with two entries, padded to a formatted length above 127; the
    // second entry names a string that does not exist.
    Bytes info = {2, 6, 0x10, 0, 0x08, 1, 6, 6, 0x11, 0, 0x09, 7, 0};
    // The formatted length of 140 does not fit a signed byte, where it would read as -116. The two
    // entries of 6 bytes each fill the start of the area and the rest is zero.
    info.resize(140 - 4, 0);
    Bytes t40 = Structure(40, info, {"Extra"});

    CDMIInterface dmi;
    Walk(dmi, Concat({oem, t40}));
    auto* o = First<CDMI_OEM_Strings>(dmi, 11);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->count, 18);
    EXPECT_STREQ(o->strings[0], "OEM 1");
    EXPECT_STREQ(o->strings[15], "OEM 16");
    auto* a = First<CDMI_Additional_Information>(dmi, 40);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->count, 2);
    EXPECT_STREQ(a->strings[0], "Extra");
    // A missing string stays a null pointer here, unlike the text fields of other records, which
    // become empty. Code that reads these entries has to test each one.
    EXPECT_EQ(a->strings[1], nullptr);
}

TEST(DmiDecode, AdditionalInformationEntriesStayInsideTheStructure) {
    // Counts more entries than the area holds, and an entry of length zero.
    Bytes cases[] = {
        Structure(40, {9, 6, 0x10, 0, 0x08, 1, 6}, {"A"}),
        Structure(40, {3, 0, 0x10, 0, 0x08, 1, 0}, {"A"}),
    };
    // In the first case one entry of 6 bytes fits, so its text is found although 9 are claimed. In
    // the second a length of zero gives no step to the next entry, and nothing is taken from it.
    for (const auto& t : cases) {
        CDMIInterface dmi;
        Walk(dmi, t);
        auto* a = First<CDMI_Additional_Information>(dmi, 40);
        ASSERT_NE(a, nullptr);
        // The claimed count of 9 is kept in the record and tells the two cases apart here, so
        // `count` alone does not show how many entries hold a text.
        EXPECT_STREQ(a->strings[0], a->count == 9 ? "A" : nullptr);
    }
}

TEST(DmiInterface, FindStructureAnswersTheFirstOfItsType) {
    CDMIInterface dmi;
    Walk(dmi, Concat({Structure(2, {1, 0, 0, 0}, {"First"}), Structure(2, {1, 0, 0, 0}, {"Second"})}));
    EXPECT_STREQ(First<CDMI_Baseboard>(dmi, 2)->manufacturer, "First");
    EXPECT_EQ(dmi.FindStructure(0), nullptr);
}

TEST(DmiInterface, QemuIsTheExactMakerOfTheFirstSystemEnclosureOrProcessor) {
    // The first of system, enclosure and processor that is present decides, even when it names no
    // maker: the type 1 with string number 0 hides the "QEMU" of the enclosure behind it. The
    // comparison is exact in case and length. In the processor row the maker's string number is
    // the last body byte, at offset 7.
    struct Case {
        Bytes table;
        int qemu;
    } cases[] = {
        {Structure(1, {1, 0, 0, 0}, {"QEMU"}), 1},
        {Structure(1, {1, 0, 0, 0}, {"QEMU Inc"}), 0},
        {Structure(1, {1, 0, 0, 0}, {"qemu"}), 0},
        {Concat({Structure(1, {0, 0, 0, 0}), Structure(3, {1, 3, 0, 0}, {"QEMU"})}), 0},
        {Structure(3, {1, 3, 0, 0}, {"QEMU"}), 1},
        {Structure(4, {0, 0, 1, 1}, {"QEMU"}), 1},
        {Bytes{127, 4, 0, 0, 0, 0}, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        CDMIInterface dmi;
        Walk(dmi, cases[i].table);
        EXPECT_EQ(dmi.IsQEMU(), cases[i].qemu);
    }
}

}  // namespace
