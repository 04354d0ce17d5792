// Texts of the SMBIOS code fields that the records carry. Codes without a
// row leave the record's text empty unless the decoder says otherwise.
#pragma once

#include <cstddef>

namespace dmi {

// Turns numeric codes from SMBIOS structure fields into display text, a slot class or a bus width
// through constant tables. Each table is an array of rows that carry their own code. Find scans
// one for a matching code and hands back the row, and Lookup builds on it for the tables that hold
// only text. Nothing here changes at run time, so the functions need no setup and no call order,
// and a returned pointer refers to constant table data that the caller must not free.
struct CodeText {
    // Compared whole, so flag bits must be masked off first: a chassis byte of 0x83 with its lock
    // bit set is 131 and matches no row, while 0x83 & 0x7F is 3, "Desktop".
    unsigned code;
    const char* text;
};

// Has no `text` member, so it goes through Find rather than Lookup, and the caller gets the type
// text and the class from one row.
struct SlotRow {
    unsigned code;
    const char* type;
    // Does not follow the code: code 7 (PCMCIA) is class 4. Variants of one bus share a class, as
    // codes 15, 16, 17 and 19 all give 7, and class 8 takes the types with no class of their own.
    int slotClass;  // 1 ISA, 2 MCA, 3 EISA, 4 PCMCIA, 5 VL-VESA, 6 PCI, 7 AGP, 8 other
};

// Works for any row type with a `code` member. `rows` counts elements, not bytes, and must not
// exceed the array, because the pointer carries no length.
template <class Row>
const Row* Find(const Row* table, size_t rows, unsigned code) {
    // Codes are compared, not used as indexes, because the tables have gaps: in kMemoryTypes code
    // 24 ("DDR3") sits at index 18. Rows may be in any order, but the first of two equal codes
    // wins.
    for (size_t i = 0; i < rows; ++i)
        if (table[i].code == code) return &table[i];
    // Reached for an unlisted code or zero rows, so callers must test the result before reading a
    // field.
    return nullptr;
}

inline const char* Lookup(const CodeText* table, size_t rows, unsigned code) {
    const CodeText* row = Find(table, rows, code);
    // Keeps null for a code without a row, such as 22 in kMemoryTypes; test it before copying as a
    // string.
    return row ? row->text : nullptr;
}

// Type 3 byte 5 without the lock bit. Codes 1 and 2 and those from 26 on
// (SMBIOS 2.7 to 3.x) carry the names the public decoder gives them.
inline constexpr CodeText kChassisTypes[] = {
    {1, "Other"},             {2, "Unknown"},
    {3, "Desktop"},           {4, "Low Profile Desktop"}, {5, "Pizza Box"},          {6, "Mini Tower"},
    {7, "Tower"},             {8, "Portable"},            {9, "LapTop"},             {10, "Notebook"},
    {11, "HandHeld"},         {12, "Docking Station"},    {13, "All In One"},        {14, "SubNotebook"},
    {15, "Space Saving"},     {16, "Lunch Box"},          {17, "Main Server Chassis"}, {18, "Expansion Chassis"},
    {19, "Sub Chassis"},      {20, "Bus Expansion Chassis"}, {21, "Peripheral Chassis"}, {22, "RAID Chassis"},
    {23, "Rack Mount Chassis"}, {24, "Sealed-case PC"},   {25, "Multi-system"},
    {26, "CompactPCI"},       {27, "AdvancedTCA"},        {28, "Blade"},             {29, "Blade Enclosing"},
    {30, "Tablet"},           {31, "Convertible"},        {32, "Detachable"},        {33, "IoT Gateway"},
    {34, "Embedded PC"},      {35, "Mini PC"},            {36, "Stick PC"},
};

// Type 8 bytes 5 and 7.
inline constexpr CodeText kConnectorTypes[] = {
    {1, "Centronics"},
    {2, "Mini Centronics"},
    {3, "Proprietary"},
    {4, "DB-25 male"},
    {5, "DB-25 female"},
    {6, "DB-15 male"},
    {7, "DB-15 female"},
    {8, "DB-9 male"},
    {9, "DB-9 female"},
    {10, "RJ-11"},
    {11, "RJ-45"},
    {12, "50 Pin MiniSCSI"},
    {13, "Mini DIN"},
    {14, "Micro DIN"},
    {15, "PS/2"},
    {16, "Infrared"},
    {17, "HP-HIL"},
    {18, "Access Bus (USB)"},
    {19, "SSA SCSI"},
    {20, "Circular DIN-8 male"},
    {21, "Circular DIN-8 female"},
    {22, "On Board IDE"},
    {23, "On Board Floppy"},
    {24, "9 Pin Dual Inline (pin 10 cut)"},
    {25, "25 Pin Dual Inline (pin 26 cut)"},
    {26, "50 Pin Dual Inline"},
    {27, "68 Pin Dual Inline"},
    {28, "On Board Sound Input From CD-ROM"},
    {29, "Mini Centronics Type-14"},
    {30, "Mini Centronics Type-26"},
    {31, "Mini Jack (headphones)"},
    {32, "BNC"},
    {33, "IEEE 1394"},
    {160, "PC-98"},
    {161, "PC-98 Hireso"},
    {162, "PC-H98"},
    {163, "PC-98 Note"},
    {164, "PC-98 Full"},
};

// Type 8 byte 8.
inline constexpr CodeText kPortTypes[] = {
    {1, "Parallel Port XT/AT"},
    {2, "Parallel Port PS/2"},
    {3, "Parallel Port ECP"},
    {4, "Parallel Port EPP"},
    {5, "Parallel Port ECP/EPP"},
    {6, "Serial Port XT/AT"},
    {7, "Serial Port 16450"},
    {8, "Serial Port 16550"},
    {9, "Serial Port 16550A"},
    {10, "SCSI Port"},
    {11, "MIDI Port"},
    {12, "Joystick Port"},
    {13, "Keyboard Port"},
    {14, "Mouse Port"},
    {15, "SSA SCSI"},
    {16, "USB"},
    {17, "Firewire (IEEE P1394)"},
    {18, "PCMCIA Type I"},
    {19, "PCMCIA Type II"},
    {20, "PCMCIA Type III"},
    {21, "Cardbus"},
    {22, "Access Bus Port"},
    {23, "SCSI II"},
    {24, "SCSI Wide"},
    {25, "PC-98"},
    {26, "PC-98 Hireso"},
    {27, "PC-H98"},
    {28, "Video Port"},
    {29, "Audio Port"},
    {30, "Modem Port"},
    {31, "Network Port"},
    {160, "8251 Compatible"},
    {161, "8251 FIFO Compatible"},
};

// Type 9 byte 5.
inline constexpr SlotRow kSlotTypes[] = {
    //  code  type                   class
    {3, "ISA", 1},
    {4, "MCA", 2},
    {5, "EISA", 3},
    {6, "PCI", 6},
    {7, "PCMCIA", 4},
    {8, "VL-VESA", 5},
    {9, "Proprietary", 8},
    {10, "Processor Card Slot", 8},
    {11, "Memory Card Slot", 8},
    {12, "I/O Riser Card Slot", 8},
    {13, "NuBus", 8},
    {14, "PCI66", 6},
    {15, "AGP", 7},
    {16, "AGP 2x", 7},
    {17, "AGP 4x", 7},
    {18, "PCI-X", 6},
    {19, "AGP 8x", 7},
    {160, "PC-98/C20", 8},
    {161, "PC/98/C24", 8},
    {162, "PC-98/E", 8},
    {163, "PC-98/Local Bus", 8},
    {164, "PC-98/Card", 8},
};

// Type 9 byte 6: data bus width code to bits.
struct WidthRow {
    unsigned code;
    int bits;
};
// Code 5 gives 32 bits. Codes outside 3 to 7 have no row, so Find returns null and there is no
// width to read.
inline constexpr WidthRow kSlotWidths[] = {{3, 8}, {4, 16}, {5, 32}, {6, 64}, {7, 128}};

// Type 5 byte 4.
inline constexpr CodeText kErrorDetection[] = {
    {4, "8-bit parity"}, {5, "32-bit ECC"}, {6, "64-bit ECC"}, {7, "128-bit ECC"}, {8, "CRC"},
};

// Type 16 bytes 4, 5 and 6.
inline constexpr CodeText kArrayLocations[] = {
    {3, "Motherboard"},
    {4, "ISA Add-on Card"},
    {5, "EISA Add-on Card"},
    {6, "PCI Add-on Card"},
    {7, "MCA Add-on Card"},
    {8, "PCMCIA Add-on Card"},
    {9, "Proprietary Add-on Card"},
    {10, "NuBus"},
    {160, "PC-98/C20 Add-on Card"},
    {161, "PC-98/C24 Add-on Card"},
    {162, "PC-98/E Add-on Card"},
    {163, "PC-98/Local Bus Add-on Card"},
    {164, "PC-98/Card Slot Add-on Card"},
};
// Codes mean something only within their own table: 3 is "System Memory" here but "Motherboard" in
// kArrayLocations.
inline constexpr CodeText kArrayUses[] = {
    {3, "System Memory"}, {4, "Video Memory"}, {5, "Flash Memory"}, {6, "Non-volatile RAM"}, {7, "Cache Memory"},
};
// "None" is a real answer for code 3, unlike the null that an unlisted code such as 2 gives.
inline constexpr CodeText kArrayErrorCorrection[] = {
    {3, "None"}, {4, "Parity"}, {5, "Single-bit ECC"}, {6, "Multi-bit ECC"}, {7, "CRC"},
};

// Type 17 bytes 14 and 18.
inline constexpr CodeText kFormFactors[] = {
    {3, "SIMM"},  {4, "SIP"},          {5, "Chip"}, {6, "DIP"},   {7, "ZIP"},     {8, "Proprietary Card"},
    {9, "DIMM"},  {10, "TSOP"},        {11, "Row of chips"},      {12, "RIMM"},   {13, "SODIMM"},
    {14, "SRIM"}, {15, "FB-DIMM"},
};
// Codes 21 to 23 have no text.
inline constexpr CodeText kMemoryTypes[] = {
    {3, "DRAM"},    {4, "EDRAM"},  {5, "VRAM"},    {6, "SRAM"},    {7, "RAM"},     {8, "ROM"},
    {9, "FLASH"},   {10, "EEPROM"}, {11, "FEPROM"}, {12, "EPROM"},  {13, "CDRAM"},  {14, "3DRAM"},
    {15, "SDRAM"},  {16, "SGRAM"}, {17, "RDRAM"},  {18, "DDR"},    {19, "DDR2"},   {20, "DDR2 FB-DIMM"},
    {24, "DDR3"},   {25, "FBD2"},  {26, "DDR4"},   {27, "LPDDR"},  {28, "LPDDR2"}, {29, "LPDDR3"},
    {30, "LPDDR4"},
};

}  // namespace dmi
