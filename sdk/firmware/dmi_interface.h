// The SMBIOS (DMI) reader: obtains the machine's raw structure table once,
// decodes the structure types the library uses into one record per structure
// and answers lookups by structure type.
//
// Sources, in order: the firmware-table call (provider 'RSMB'), the WMI class
// of the raw SMBIOS tables, and the entry point in the legacy BIOS area
// 0xF0000-0xFFFFF of physical memory read through the driver client.
//
// Every record field starts unknown: texts empty, integers -1, floats -1.0.
// A decoder reads a field only when the structure's formatted area holds it,
// and no string or structure is read beyond the table that was copied.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CKMDriver;

// Size of every text field of the records (255 characters and the terminator).
constexpr int DMI_TEXT_SIZE = 256;
// Initial size of the table buffer; a longer table replaces it by one of its length.
constexpr int DMI_TABLE_BUFFER_SIZE = 16384;
// Texts of type 11 that are kept.
constexpr int DMI_MAX_OEM_STRINGS = 16;

// Base of every decoded record.
class CDMIStructure {
public:
    explicit CDMIStructure(int structureType) : type(structureType) {}
    virtual ~CDMIStructure() {}
    // Report hooks; the records hold their data in public fields.
    virtual void Report() {}
    virtual void ReportDetails() {}

    int type;  // SMBIOS structure type
};

// Type 0.
class CDMI_Bios : public CDMIStructure {
public:
    CDMI_Bios() : CDMIStructure(0) {}
    char vendor[DMI_TEXT_SIZE] = {};
    char version[DMI_TEXT_SIZE] = {};
    char releaseDate[DMI_TEXT_SIZE] = {};
    int romSizeKB = -1;
};

// Type 1.
class CDMI_System : public CDMIStructure {
public:
    CDMI_System() : CDMIStructure(1) {}
    char manufacturer[DMI_TEXT_SIZE] = {};
    char productName[DMI_TEXT_SIZE] = {};
    char version[DMI_TEXT_SIZE] = {};
    char serialNumber[DMI_TEXT_SIZE] = {};
    BYTE uuid[16] = {};  // as stored in the table
    char skuNumber[DMI_TEXT_SIZE] = {};
    char family[DMI_TEXT_SIZE] = {};
};

// Type 2. The product text keys the board identity.
class CDMI_Baseboard : public CDMIStructure {
public:
    CDMI_Baseboard() : CDMIStructure(2) {}
    char manufacturer[DMI_TEXT_SIZE] = {};
    char product[DMI_TEXT_SIZE] = {};
    char version[DMI_TEXT_SIZE] = {};
    char serialNumber[DMI_TEXT_SIZE] = {};
};

// Type 3.
class CDMI_SystemEnclosure : public CDMIStructure {
public:
    CDMI_SystemEnclosure() : CDMIStructure(3) {}
    char manufacturer[DMI_TEXT_SIZE] = {};
    char chassisType[DMI_TEXT_SIZE] = {};
    char serialNumber[DMI_TEXT_SIZE] = {};
};

// Type 4.
class CDMI_Processor : public CDMIStructure {
public:
    CDMI_Processor() : CDMIStructure(4) {}
    char manufacturer[DMI_TEXT_SIZE] = {};  // at most 127 characters
    char version[DMI_TEXT_SIZE] = {};       // at most 127 characters
    int family = -1;
    float currentSpeed = -1.0f;   // MHz
    float multiplier = -1.0f;     // a multiple of 0.5
    float externalClock = -1.0f;  // MHz
};

// Type 5 (obsolete memory controller).
class CDMI_MemoryController : public CDMIStructure {
public:
    CDMI_MemoryController() : CDMIStructure(5) {}
    char errorDetection[DMI_TEXT_SIZE] = {};
    int maxModuleSizeMB = -1;
};

// Type 6 (obsolete memory module).
class CDMI_MemoryModule : public CDMIStructure {
public:
    CDMI_MemoryModule() : CDMIStructure(6) {}
    char socketDesignation[DMI_TEXT_SIZE] = {};
    int installedSizeMB = -1;
    int bankConnection = -1;  // 1 single, 2 double
    int speedNs = -1;
};

// Type 8.
class CDMI_PortConnector : public CDMIStructure {
public:
    CDMI_PortConnector() : CDMIStructure(8) {}
    int portType = -1;
    char portTypeText[DMI_TEXT_SIZE] = {};
    char internalReference[DMI_TEXT_SIZE] = {};  // at most 127 characters
    char internalConnector[DMI_TEXT_SIZE] = {};
    char externalReference[DMI_TEXT_SIZE] = {};  // at most 127 characters
    char externalConnector[DMI_TEXT_SIZE] = {};
};

// Type 9.
class CDMI_ExtensionSlot : public CDMIStructure {
public:
    CDMI_ExtensionSlot() : CDMIStructure(9) {}
    int slotId = -1;
    int slotClass = -1;
    char slotType[DMI_TEXT_SIZE] = {};
    char designation[DMI_TEXT_SIZE] = {};  // at most 63 characters
    int dataBusWidth = -1;                 // bits
    int currentUsage = -1;                 // 0 available, 1 in use
};

// Type 11.
class CDMI_OEM_Strings : public CDMIStructure {
public:
    CDMI_OEM_Strings() : CDMIStructure(11) {}
    ~CDMI_OEM_Strings() override;
    int count = 0;                                  // as the structure states it
    char* strings[DMI_MAX_OEM_STRINGS] = {};        // owned; null when absent
};

// Type 16.
class CDMI_PhysicalMemoryArray : public CDMIStructure {
public:
    CDMI_PhysicalMemoryArray() : CDMIStructure(16) {}
    char location[DMI_TEXT_SIZE] = {};
    char use[DMI_TEXT_SIZE] = {};
    char errorCorrection[DMI_TEXT_SIZE] = {};
    int maxCapacityMB = -1;
    int deviceCount = -1;
};

// Type 17.
class CDMI_MemoryDevice : public CDMIStructure {
public:
    CDMI_MemoryDevice() : CDMIStructure(17) {}
    char deviceLocator[DMI_TEXT_SIZE] = {};
    char formFactor[DMI_TEXT_SIZE] = {};
    char memoryType[DMI_TEXT_SIZE] = {};
    int sizeMB = -1;
    int totalWidth = -1;
    int dataWidth = -1;
};

// Type 40.
class CDMI_Additional_Information : public CDMIStructure {
public:
    CDMI_Additional_Information() : CDMIStructure(40) {}
    ~CDMI_Additional_Information() override;
    int count = 0;
    char** strings = nullptr;  // owned array of `count` owned texts (null entries when absent)
};

// One structure in the table: where it starts, its formatted length, its
// whole size (formatted area plus string set) and the end of the table held,
// which no read passes.
struct DMIStructureView {
    const BYTE* data = nullptr;
    unsigned length = 0;  // formatted length
    unsigned size = 0;    // formatted area and string set
    const BYTE* end = nullptr;

    // Each reader answers false, leaving `out` alone, when the formatted
    // area does not hold the field.
    bool Byte(unsigned offset, unsigned* out) const;
    bool Word(unsigned offset, unsigned* out) const;
    bool Dword(unsigned offset, uint32_t* out) const;
    // The string whose number is at `offset`; null for none.
    const char* String(unsigned offset) const;
};

// Size of the structure at `structure` (formatted area and string set), or 0
// when its header, formatted area or string set would run past `end`.
unsigned GetStructureSize(const BYTE* structure, const BYTE* end);
// String number n of the structure (a pointer into the table), or null for
// n = 0, an empty set, or a number beyond the set. `structureSize` bounds
// the search to the structure as GetStructureSize measured it.
const char* GetStructureString(int n, const BYTE* structure, unsigned structureSize);
// Text of an SMBIOS connector type code, or null for codes without one.
const char* GetConnectorTypeText(int code);

class CDMIInterface : public CInterface {
public:
    CDMIInterface();
    ~CDMIInterface() override;
    CDMIInterface(const CDMIInterface&) = delete;
    CDMIInterface& operator=(const CDMIInterface&) = delete;

    int Init() override { return 1; }
    void Close() override {}

    // Obtains the table and decodes it: 1 when a table was held and walked,
    // 0 when no source gave one.
    int Scan();
    // First record of the structure type in table order, or null.
    CDMIStructure* FindStructure(int type) const;
    // 1 when the first system (else enclosure, else processor) record names
    // the maker "QEMU" exactly.
    int IsQEMU() const;

    // Removes leading and trailing spaces, quotes, apostrophes, commas and
    // bytes outside 0x20-0x7F, in place; a text of spaces becomes empty.
    static void CleanString(char* text);

    int majorVersion = -1;  // set only by the firmware-table source
    int minorVersion = -1;
    CTList<CDMIStructure>* structures;  // owned records, table order
    std::vector<BYTE> tableBuffer;      // the structure table (at least 16384 bytes)
    // The legacy 16-byte entry point: anchor, checksum, u16 table length at
    // 6, u32 table address at 8, u16 structure count at 12, BCD revision at 14.
    BYTE entryPoint[16] = {};
    // The full table length. The entry point's 16-bit field cannot hold a
    // table of 64 KiB or more, so this one decides.
    DWORD tableLength = 0;
    // Bytes of the table actually held in tableBuffer; the walk stops there.
    DWORD tableHeld = 0;
    // Table address of the entry point found in memory (64 bits for an
    // SMBIOS 3 entry point).
    uint64_t tableAddress = 0;

    // Internal steps of Scan, in the order it uses them.
    void ReadFirmwareTable();
    void ReadWMITable();
    int FindEntryPoint(CKMDriver* driver);
    void DecodeStructure(int type, const DMIStructureView& s);

    // Each decoder fills its record from the structure; DecodeStructure
    // creates the record and appends it to `structures`.
    void DecodeBios(CDMI_Bios* r, const DMIStructureView& s);
    void DecodeSystem(CDMI_System* r, const DMIStructureView& s);
    void DecodeBaseboard(CDMI_Baseboard* r, const DMIStructureView& s);
    void DecodeSystemEnclosure(CDMI_SystemEnclosure* r, const DMIStructureView& s);
    void DecodeProcessor(CDMI_Processor* r, const DMIStructureView& s);
    void DecodeMemoryController(CDMI_MemoryController* r, const DMIStructureView& s);
    void DecodeMemoryModule(CDMI_MemoryModule* r, const DMIStructureView& s);
    void DecodePortConnector(CDMI_PortConnector* r, const DMIStructureView& s);
    void DecodeExtensionSlot(CDMI_ExtensionSlot* r, const DMIStructureView& s);
    void DecodeOEMStrings(CDMI_OEM_Strings* r, const DMIStructureView& s);
    void DecodePhysicalMemoryArray(CDMI_PhysicalMemoryArray* r, const DMIStructureView& s);
    void DecodeMemoryDevice(CDMI_MemoryDevice* r, const DMIStructureView& s);
    void DecodeAdditionalInformation(CDMI_Additional_Information* r, const DMIStructureView& s);

    // Decodes the table held in tableBuffer (step 4 of Scan). With
    // stopAtEndOfTable the walk ends at the end-of-table structure (type 127):
    // an SMBIOS 3 table states only the most it may take, and the bytes after
    // its end are not structures.
    void WalkTable(bool stopAtEndOfTable = false);

private:
    // The root's driver client, or null.
    static CKMDriver* DMIDriverClient();
    void SetTable(const BYTE* data, size_t length);
    void SetTableLength(DWORD length);
};
