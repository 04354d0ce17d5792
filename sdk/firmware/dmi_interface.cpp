/*
 * Finds the machine's SMBIOS table and turns its structures into typed records kept in the
 * `structures` list. Scan tries the operating system's firmware-table call, then WMI, then an
 * entry point in physical memory read through the driver, and stops at the first that yields a
 * table. The sources share tableBuffer for the bytes, tableLength for the announced length and
 * tableHeld for the bytes received. WalkTable then cuts the buffer into structures and passes each
 * to a decoder through a DMIStructureView, whose bounds checks let short structures fill only the
 * fields they have. FindStructure and IsQEMU answer from those records, so they need a Scan first.
 */
#include "sdk/firmware/dmi_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/dmi_tables.h"

namespace {

constexpr DWORD kProviderRSMB = 0x52534D42;  // 'RSMB'
// The legacy BIOS area where firmware without an operating-system table
// interface leaves its entry point.
constexpr DWORD kEntryPointAreaBase = 0xF0000;
// Base and size together cover 0xF0000 to 0xFFFFF, ending exactly at 1 MiB.
constexpr DWORD kEntryPointAreaSize = 0x10000;
// An entry point naming more than this is corrupt: SMBIOS tables are a few
// KiB, and the legacy 16-bit length cannot even exceed 64 KiB.
constexpr uint64_t kMaxMemoryTableLength = 4u << 20;

// Truncating copy of at most maxChars characters of src; src may be null.
void CopyText(char* dest, const char* src, size_t maxChars) {
    // A null source empties dest, so text left from before does not survive a missing string.
    if (!src) {
        dest[0] = 0;
        return;
    }
    // dest must have room for maxChars + 1 bytes. strnlen also keeps the read within maxChars when
    // src has no terminator that near.
    size_t n = strnlen(src, maxChars);
    memcpy(dest, src, n);
    dest[n] = 0;
}

// The cut comes before the cleaning, so characters that CleanString drops still count against
// maxChars.
void CopyCleaned(char* dest, const char* src, size_t maxChars = DMI_TEXT_SIZE - 1) {
    CopyText(dest, src, maxChars);
    CDMIInterface::CleanString(dest);
}

// A code the table does not list leaves dest as it was, unlike CopyText with a null source, which
// empties it.
void CopyTableText(char* dest, const dmi::CodeText* table, size_t rows, unsigned code) {
    const char* text = dmi::Lookup(table, rows, code);
    if (text) CopyText(dest, text, DMI_TEXT_SIZE - 1);
}

// The caller owns the result and frees it with delete[]. Here the owners are the two record types
// with string arrays, whose destructors do so.
char* NewText(const char* src) {
    char* text = new char[DMI_TEXT_SIZE];
    CopyText(text, src, DMI_TEXT_SIZE - 1);
    return text;
}

// Joining single bytes, low one first, works at odd addresses, which table fields often have: 34
// 12 reads as 0x1234.
uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift; a uint16_t would promote to signed int, and a value
// from 0x8000 up would overflow there.
uint32_t Le32(const BYTE* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const BYTE* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Memory sizes coded as a power of two in MB. 0x7D not determinable, 0x7E
// disabled, 0x7F not installed; bit 7 is the bank connection in type 6, so
// 0xFD-0xFF are the same three codes there. A code too large for an int
// count of MB is no size either.
bool SizeFromCode(unsigned code, int* sizeMB) {
    if (code >= 0x7D && code <= 0x7F) return false;
    // Code 30 is the last whose power fits a signed int, since 1 << 31 overflows. Code 9 gives 512
    // MB. On failure *sizeMB keeps its value, so callers may ignore the result.
    if (code > 30) return false;
    *sizeMB = 1 << code;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- records

CDMI_OEM_Strings::~CDMI_OEM_Strings() {
    // Every slot is freed, including those DecodeOEMStrings left unfilled, so an unused slot has
    // to be null.
    for (char* s : strings) delete[] s;
}

CDMI_Additional_Information::~CDMI_Additional_Information() {
    // The array is missing when the structure ended before its count byte. Once allocated it has
    // exactly `count` slots, null where no text was found.
    if (!strings) return;
    for (int i = 0; i < count; ++i) delete[] strings[i];
    delete[] strings;
}

// ---------------------------------------------------------------- structure access

bool DMIStructureView::Byte(unsigned offset, unsigned* out) const {
    // The limit is the formatted length, not the full size, so string bytes are never taken for
    // fields. On failure *out is untouched.
    if (offset + 1 > length) return false;
    *out = data[offset];
    return true;
}

bool DMIStructureView::Word(unsigned offset, unsigned* out) const {
    // The whole field must fit: with a length of 8, offset 6 passes and offset 7 fails.
    if (offset + 2 > length) return false;
    *out = Le16(data + offset);
    return true;
}

bool DMIStructureView::Dword(unsigned offset, uint32_t* out) const {
    if (offset + 4 > length) return false;
    *out = Le32(data + offset);
    return true;
}

// The field holds a string number, not text. Null comes back when the field lies past the
// formatted area, the number is 0 or the set has fewer strings.
const char* DMIStructureView::String(unsigned offset) const {
    unsigned n;
    if (!Byte(offset, &n)) return nullptr;
    return GetStructureString(static_cast<int>(n), data, size);
}

// Returns the formatted area plus the string set with its closing double zero, or 0 when no whole
// structure fits before `end`. WalkTable takes 0 as the signal to stop, and any other result is at
// least 4, so the walk always advances.
unsigned GetStructureSize(const BYTE* structure, const BYTE* end) {
    if (!structure || end < structure) return 0;
    size_t available = static_cast<size_t>(end - structure);
    if (available < 4) return 0;
    unsigned length = structure[1];
    // A formatted length below the header's own four bytes cannot be walked
    // past: the next structure would start inside this one.
    if (length < 4 || length > available) return 0;
    // Type 5 is settled here without searching for a terminator; a search could run on into the
    // following structures and swallow them.
    if (structure[0] == 5) {
        // Some firmware closes a memory-controller structure without its
        // string-set terminator; the bytes after the formatted area are
        // then the next structure.
        if (length + 2 <= available && structure[length] == 0 && structure[length + 1] == 0) return length + 2;
        return length;
    }
    // The search starts right behind the formatted area, whose own fields may hold double zeros.
    // With the strings "AB" and "C" the pair is found at length + 4 and the size is length + 6.
    // Without strings, two zeros follow at once and the size is length + 2.
    for (size_t i = length; i + 1 < available; ++i)
        if (structure[i] == 0 && structure[i + 1] == 0) return static_cast<unsigned>(i + 2);
    return 0;  // the string set runs past the table
}

// String numbers start at 1, and 0 means the field has no string. The result points into the
// structure itself, so it must be copied before the table buffer is replaced.
const char* GetStructureString(int n, const BYTE* structure, unsigned structureSize) {
    if (n <= 0 || !structure) return nullptr;
    unsigned length = structure[1];
    // A type 5 structure without a terminator has a size equal to its formatted length, and so no
    // string set to look in.
    if (length >= structureSize) return nullptr;
    const BYTE* p = structure + length;
    const BYTE* end = structure + structureSize;
    if (*p == 0) return nullptr;  // empty set
    // Each round steps over one string and its zero. In the set "AB", "C", n = 2 lands on the C,
    // while n = 3 lands on the closing zero and gives null.
    for (int k = 1; k < n; ++k) {
        while (p < end && *p) ++p;
        ++p;
        if (p >= end || *p == 0) return nullptr;
    }
    // Every string of the set ends before `end`: GetStructureSize found the
    // set's closing double zero there.
    return reinterpret_cast<const char*>(p);
}

// Null when the table does not list the code; the port decoder passes that on to CopyText, which
// then writes an empty text.
const char* GetConnectorTypeText(int code) {
    return dmi::Lookup(dmi::kConnectorTypes, std::size(dmi::kConnectorTypes), static_cast<unsigned>(code));
}

// ---------------------------------------------------------------- interface

CDMIInterface::CDMIInterface()
    : CInterface(INTERFACE_DMI), structures(new CTList<CDMIStructure>), tableBuffer(DMI_TABLE_BUFFER_SIZE, 0) {}

CDMIInterface::~CDMIInterface() {
    // The records go first, while the list that leads to them still exists.
    structures->DeleteAll();
    delete structures;
}

// Gives the first match or null; further records of the same type need their own iteration.
// Callers cast the result by type number, relying on the pairing made in DecodeStructure.
CDMIStructure* CDMIInterface::FindStructure(int type) const {
    CTListIterator<CDMIStructure> it(structures);
    for (CDMIStructure* s = it.First(); s; s = it.Next())
        if (s->type == type) return s;
    return nullptr;
}

// The enclosure is asked only when there is no system record, and the processor only when both are
// missing. A system record with an empty manufacturer therefore ends the search with 0.
int CDMIInterface::IsQEMU() const {
    const char* maker = nullptr;
    if (auto* system = static_cast<CDMI_System*>(FindStructure(1)))
        maker = system->manufacturer;
    else if (auto* enclosure = static_cast<CDMI_SystemEnclosure*>(FindStructure(3)))
        maker = enclosure->manufacturer;
    else if (auto* processor = static_cast<CDMI_Processor*>(FindStructure(4)))
        maker = processor->manufacturer;
    // The whole name must match, case included; the decoders have already trimmed it.
    return maker && maker[0] && strcmp(maker, "QEMU") == 0 ? 1 : 0;
}

// Works in place: trims spaces at both ends, then drops quotes, commas, control characters and
// bytes from 0x80 up.
void CDMIInterface::CleanString(char* text) {
    if (!text) return;
    size_t n = strlen(text);
    // Texts of 512 characters or more are left exactly as they are.
    if (n == 0 || n >= 512) return;
    size_t first = 0;
    while (first < n && text[first] == ' ') ++first;
    if (first == n) {
        text[0] = 0;
        return;
    }
    size_t last = n;
    while (last > first && text[last - 1] == ' ') --last;
    size_t out = 0;
    // `out` never overtakes `i`, so no character is overwritten before it is read. Trimming is
    // done by now, so a space that stood inside a dropped quote stays: the text "\" AB\"" becomes
    // " AB".
    for (size_t i = first; i < last; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\'' || c == ',' || c < 0x20 || c > 0x7F) continue;
        text[out++] = static_cast<char>(c);
    }
    text[out] = 0;
}

// Length 0 doubles as the mark for "no table yet" that Scan tests between its sources.
void CDMIInterface::SetTableLength(DWORD length) {
    tableLength = length;
    // The legacy record's 16-bit field cannot hold a table of 64 KiB or
    // more; it saturates there and tableLength keeps the real length.
    WORD legacy = static_cast<WORD>(std::min<DWORD>(length, 0xFFFF));
    // Low byte first, as the legacy layout has it: 0x1234 is stored as 34 12.
    entryPoint[6] = static_cast<BYTE>(legacy);
    entryPoint[7] = static_cast<BYTE>(legacy >> 8);
}

// The buffer is replaced only for tables above its standard size. For smaller ones, older bytes
// remain behind the new data, and tableHeld marks where the valid part ends.
void CDMIInterface::SetTable(const BYTE* data, size_t length) {
    if (length > DMI_TABLE_BUFFER_SIZE) tableBuffer.assign(length, 0);
    memcpy(tableBuffer.data(), data, length);
    tableHeld = static_cast<DWORD>(length);
}

// Returns 1 once a table was obtained, even if the walk then decodes nothing from it. Record
// pointers taken before a new scan are no longer valid after it.
int CDMIInterface::Scan() {
    // A second scan replaces the records instead of adding copies.
    structures->DeleteAll();
    // Both lengths are cleared before the first source runs, or a failed source would look like a
    // success left from the last scan.
    SetTableLength(0);
    tableHeld = 0;

    ReadFirmwareTable();
    // The firmware-table header names the version; an SMBIOS 3 entry point
    // found in memory says the same of its table.
    bool lengthIsMaximum = tableLength != 0 && majorVersion >= 3;
    // lengthIsMaximum was settled above, so a table obtained through WMI is walked over its full
    // length.
    if (tableLength == 0) ReadWMITable();
    if (tableLength == 0) {
        CKMDriver* driver = DMIDriverClient();
        if (driver && FindEntryPoint(driver)) {
            // FindEntryPoint leaves the anchor in entryPoint, which tells the two kinds of entry
            // point apart.
            lengthIsMaximum = memcmp(entryPoint, "_SM3_", 5) == 0;
            if (tableLength > DMI_TABLE_BUFFER_SIZE) tableBuffer.assign(tableLength, 0);
            // The 64-bit address goes to the driver as a high and a low half. The buffer has to be
            // enlarged first, since the driver writes tableLength bytes into it.
            int ok = driver->ReadPhysicalMemory(static_cast<DWORD>(tableAddress >> 32), static_cast<DWORD>(tableAddress),
                                                tableLength, tableBuffer.data());
            if (ok)
                tableHeld = tableLength;
            else
                SetTableLength(0);
        } else {
            SetTableLength(0);
        }
    }
    if (tableLength == 0) return 0;
    WalkTable(lengthIsMaximum);
    return 1;
}

// Visits the structures in table order and stops at the first one that cannot be measured; those
// decoded before it stay in the list.
void CDMIInterface::WalkTable(bool stopAtEndOfTable) {
    // The announced length may exceed what was received, and the buffer may be larger than both,
    // so the smallest of the three bounds the walk.
    DWORD held = std::min<DWORD>(tableLength, tableHeld);
    held = std::min<DWORD>(held, static_cast<DWORD>(tableBuffer.size()));
    const BYTE* base = tableBuffer.data();
    const BYTE* end = base + held;
    DWORD consumed = 0;
    while (consumed < held) {
        const BYTE* p = base + consumed;
        unsigned size = GetStructureSize(p, end);
        if (size == 0) break;  // header, formatted area or strings past the end
        DMIStructureView view;
        view.data = p;
        view.length = p[1];
        view.size = size;
        view.end = end;
        // Types 128-255 are the makers' own and arrive negative.
        DecodeStructure(static_cast<int8_t>(p[0]), view);
        consumed += size;
        // Type 127 marks the end of the table. Where the length is only an upper bound, the bytes
        // after it are not structures; otherwise the walk goes on to the full length. The test
        // follows the decoding, so the marker itself is still dispatched.
        if (stopAtEndOfTable && p[0] == 127) break;
    }
}

void CDMIInterface::ReadFirmwareTable() {
    // Loading the module takes a reference, which FreeLibrary gives back at the end.
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    if (!kernel) return;
    using GetTableFn = UINT (*)(DWORD, DWORD, PVOID, DWORD);
    auto get = reinterpret_cast<GetTableFn>(GetProcAddress(kernel, "GetSystemFirmwareTable"));
    if (get) {
        // The first call, without a buffer, only asks for the size. The answer includes an 8-byte
        // header, so 8 or less means there is no table.
        UINT size = get(kProviderRSMB, 0, nullptr, 0);
        if (size > 8) {
            std::vector<BYTE> raw(static_cast<size_t>(size) + 32, 0);
            UINT got = get(kProviderRSMB, 0, raw.data(), size);
            // A result above `size` means the table did not fit the second call's buffer and was
            // not delivered.
            if (got > 8 && got <= size) {
                // The header holds the major version at 1, the minor at 2, the revision at 3 and
                // the table length at 4 to 7; the structures start at 8.
                majorVersion = raw[1];
                minorVersion = raw[2];
                entryPoint[14] = raw[3];
                // This is the length the header claims, while SetTable records the bytes that
                // arrived. WalkTable keeps to the smaller.
                SetTableLength(Le32(&raw[4]));
                SetTable(&raw[8], got - 8);
            }
        }
    }
    FreeLibrary(kernel);
}

// Leaves tableLength at 0 on any failure, which sends Scan on to physical memory. It supplies no
// version numbers.
void CDMIInterface::ReadWMITable() {
    // This fails on a thread that already runs in another apartment model; WMI is then skipped and
    // must not be uninitialized here.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_SECURE_REFS, nullptr);
    // RPC_E_TOO_LATE means the process has already set its COM security, and the query can go on
    // under those settings.
    if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
        CoUninitialize();
        return;
    }
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* instances = nullptr;
    IWbemClassObject* object = nullptr;
    BSTR nameSpace = SysAllocString(u"root\\wmi");
    BSTR className = SysAllocString(u"MSSmBios_RawSMBiosTables");
    // Each step needs the pointer the one before it delivered, and && stops at the first failure.
    // The pointers start out null, so the cleanup below can tell which ones were obtained.
    if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   reinterpret_cast<void**>(&locator))) &&
        SUCCEEDED(locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
        SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &instances))) {
        ULONG returned = 0;
        // Waits up to 4000 ms for a single instance; a later one would not be looked at.
        if (SUCCEEDED(instances->Next(4000, 1, &object, &returned)) && returned == 1 && object) {
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(object->Get(u"SMBiosData", 0, &value, nullptr, nullptr))) {
                // Only a one-dimensional array of bytes can be copied as a table.
                if (value.vt == (VT_ARRAY | VT_UI1) && value.parray && SafeArrayGetDim(value.parray) == 1) {
                    LONG low = 0, high = -1;
                    SafeArrayGetLBound(value.parray, 1, &low);
                    SafeArrayGetUBound(value.parray, 1, &high);
                    // Both bounds are inclusive, so 0 to 4095 makes 4096 bytes. The initial values
                    // 0 and -1 give 0 if the bounds cannot be read.
                    LONG count = high - low + 1;
                    void* data = nullptr;
                    if (count > 0 && SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
                        // The bytes are copied while the array is locked, because the pointer is
                        // valid only until SafeArrayUnaccessData.
                        SetTable(static_cast<const BYTE*>(data), static_cast<size_t>(count));
                        SetTableLength(static_cast<DWORD>(count));
                        SafeArrayUnaccessData(value.parray);
                    }
                }
                VariantClear(&value);
            }
        }
    }
    if (object) object->Release();
    if (instances) instances->Release();
    if (services) services->Release();
    if (locator) locator->Release();
    SysFreeString(className);
    SysFreeString(nameSpace);
    // Comes last, after all interface pointers are released, and balances the successful
    // CoInitializeEx.
    CoUninitialize();
}

// On success entryPoint, tableLength and tableAddress describe the table, but its bytes are not
// read yet; Scan does that. 0 means no driver, a failed read or no usable entry point.
int CDMIInterface::FindEntryPoint(CKMDriver* driver) {
    if (!driver) return 0;
    std::vector<BYTE> area(kEntryPointAreaSize, 0);
    if (!driver->ReadPhysicalMemory(0, kEntryPointAreaBase, kEntryPointAreaSize, area.data())) return 0;

    // An SMBIOS 3 entry point is preferred: its table address has 64 bits and
    // its length 32, where the legacy point may describe a table cut to what
    // its 16-bit length and 32-bit address can reach. Its checksum is tested
    // because the area also holds code and data that may spell the anchor.
    for (size_t at = 0; at + 24 <= area.size(); at += 16) {
        const BYTE* p = &area[at];
        if (memcmp(p, "_SM3_", 5) != 0) continue;
        unsigned length = p[6];
        // Below 24 bytes the point would not reach the end of its 64-bit address at 16 to 23, and
        // the checksum must not run past the area.
        if (length < 24 || at + length > area.size()) continue;
        BYTE sum = 0;
        for (unsigned i = 0; i < length; ++i) sum = static_cast<BYTE>(sum + p[i]);
        // All bytes of a valid point, the checksum byte included, add up to 0 modulo 256.
        if (sum != 0) continue;
        uint32_t maxSize = Le32(p + 12);
        uint64_t address = Le64(p + 16);
        // An unusable size only rejects this candidate; the search goes on and may still end at
        // the legacy point.
        if (maxSize == 0 || maxSize > kMaxMemoryTableLength) continue;
        // The point is rewritten in the legacy layout, so entryPoint has one form for both kinds.
        // Clearing must come before SetTableLength, which stores its result in bytes 6 and 7.
        memset(entryPoint, 0, sizeof entryPoint);
        memcpy(entryPoint, p, 5);
        entryPoint[5] = p[5];
        // The legacy layout has room for the low 32 bits only; tableAddress keeps the full
        // address, and Scan reads from that.
        entryPoint[8] = static_cast<BYTE>(address);
        entryPoint[9] = static_cast<BYTE>(address >> 8);
        entryPoint[10] = static_cast<BYTE>(address >> 16);
        entryPoint[11] = static_cast<BYTE>(address >> 24);
        // Version 3.2 becomes 0x32, one digit in each half of the byte.
        entryPoint[14] = static_cast<BYTE>((p[7] & 0x0F) << 4 | (p[8] & 0x0F));
        SetTableLength(maxSize);
        tableAddress = address;
        return 1;
    }
    // The legacy point: "_DMI_" alone, or the intermediate anchor 16 bytes
    // into an "_SM_" point. Its checksum is not tested; firmware with a wrong
    // one still describes its table.
    for (size_t at = 0; at + 15 <= area.size(); at += 16) {
        const BYTE* p = &area[at];
        if (memcmp(p, "_DMI", 4) != 0) continue;
        memset(entryPoint, 0, sizeof entryPoint);
        // These 15 bytes are the whole legacy point: anchor, checksum, 16-bit length at 6, 32-bit
        // address at 8, structure count at 12 and revision at 14.
        memcpy(entryPoint, p, 15);
        SetTableLength(Le16(p + 6));
        tableAddress = Le32(p + 8);
        return 1;
    }
    return 0;
}

namespace {
// Returns the record with its own type, so the decoder can fill it after the list has taken it
// over. Even a badly cut structure thus leaves a record, with its initial values where nothing
// could be read.
template <class Record>
Record* Append(CTList<CDMIStructure>* list, Record* record) {
    list->Add(record);
    return record;
}
}  // namespace

// This switch fixes which class stands behind each type number. The casts after FindStructure
// depend on it, so a changed pairing must be changed there too.
void CDMIInterface::DecodeStructure(int type, const DMIStructureView& s) {
    switch (type) {
        case 0: DecodeBios(Append(structures, new CDMI_Bios), s); break;
        case 1: DecodeSystem(Append(structures, new CDMI_System), s); break;
        case 2: DecodeBaseboard(Append(structures, new CDMI_Baseboard), s); break;
        case 3: DecodeSystemEnclosure(Append(structures, new CDMI_SystemEnclosure), s); break;
        case 4: DecodeProcessor(Append(structures, new CDMI_Processor), s); break;
        case 5: DecodeMemoryController(Append(structures, new CDMI_MemoryController), s); break;
        case 6: DecodeMemoryModule(Append(structures, new CDMI_MemoryModule), s); break;
        case 8: DecodePortConnector(Append(structures, new CDMI_PortConnector), s); break;
        case 9: DecodeExtensionSlot(Append(structures, new CDMI_ExtensionSlot), s); break;
        case 11: DecodeOEMStrings(Append(structures, new CDMI_OEM_Strings), s); break;
        case 16: DecodePhysicalMemoryArray(Append(structures, new CDMI_PhysicalMemoryArray), s); break;
        case 17: DecodeMemoryDevice(Append(structures, new CDMI_MemoryDevice), s); break;
        case 40: DecodeAdditionalInformation(Append(structures, new CDMI_Additional_Information), s); break;
        default: break;  // not used by the library; costs only its size
    }
}

// ---------------------------------------------------------------- decoders

void CDMIInterface::DecodeBios(CDMI_Bios* r, const DMIStructureView& s) {
    CopyCleaned(r->vendor, s.String(4));
    CopyCleaned(r->version, s.String(5));
    CopyCleaned(r->releaseDate, s.String(8));
    unsigned code;
    // The code counts 64 KB blocks less one: 0x0F gives 16 * 64 = 1024 KB.
    if (s.Byte(9, &code)) r->romSizeKB = static_cast<int>((code + 1) * 64);
}

void CDMIInterface::DecodeSystem(CDMI_System* r, const DMIStructureView& s) {
    CopyCleaned(r->manufacturer, s.String(4));
    CopyCleaned(r->productName, s.String(5));
    CopyCleaned(r->version, s.String(6));
    CopyCleaned(r->serialNumber, s.String(7));
    // The UUID fills bytes 8 to 23 and is copied only when complete, in the byte order of the
    // table.
    if (s.length >= 8 + 16) memcpy(r->uuid, s.data + 8, 16);
    // The last two strings exist only in longer structures; in shorter ones these fields keep
    // their initial values.
    if (s.length >= 27) {
        CopyCleaned(r->skuNumber, s.String(25));
        CopyCleaned(r->family, s.String(26));
    }
}

void CDMIInterface::DecodeBaseboard(CDMI_Baseboard* r, const DMIStructureView& s) {
    CopyCleaned(r->manufacturer, s.String(4));
    CopyCleaned(r->product, s.String(5));
    CopyCleaned(r->version, s.String(6));
    CopyCleaned(r->serialNumber, s.String(7));
}

void CDMIInterface::DecodeSystemEnclosure(CDMI_SystemEnclosure* r, const DMIStructureView& s) {
    CopyCleaned(r->manufacturer, s.String(4));
    unsigned code;
    // With the lock bit set, 0x83 is looked up as 3.
    if (s.Byte(5, &code)) {
        code &= 0x7F;  // bit 7 is the chassis lock
        const char* text = dmi::Lookup(dmi::kChassisTypes, std::size(dmi::kChassisTypes), code);
        if (text)
            CopyText(r->chassisType, text, DMI_TEXT_SIZE - 1);
        else
            FormatString(r->chassisType, DMI_TEXT_SIZE, "0x%02X", code);  // a type the table does not name
    }
    CopyCleaned(r->serialNumber, s.String(7));
}

void CDMIInterface::DecodeProcessor(CDMI_Processor* r, const DMIStructureView& s) {
    unsigned v;
    if (s.Byte(6, &v)) r->family = static_cast<int>(v);
    // Up to 127 characters are kept here, so the field needs 128 bytes.
    CopyCleaned(r->manufacturer, s.String(7), 127);
    CopyCleaned(r->version, s.String(16), 127);
    // Speed 0 means unknown and is not stored; the multiplier below is worked out only when both
    // speeds are known.
    if (s.Word(18, &v) && v != 0) r->externalClock = static_cast<float>(v);
    if (s.Word(22, &v) && v != 0) r->currentSpeed = static_cast<float>(v);
    if (r->currentSpeed > 0 && r->externalClock > 0) {
        // Twice the ratio, rounded, then to the nearest half: 3333/133 gives
        // 25.0, not 25.06.
        int doubled = static_cast<int>(r->currentSpeed * 20 / r->externalClock + 0.51f);
        // Traced for 3333 and 133: `doubled` is 501, twenty times the ratio, (501 + 5) / 10 gives
        // 50 in whole numbers, and half of that is 25.0. For 2500 and 200 the steps are 250, 25
        // and 12.5.
        r->multiplier = static_cast<float>((doubled + 5) / 10) * 0.5f;
    }
}

void CDMIInterface::DecodeMemoryController(CDMI_MemoryController* r, const DMIStructureView& s) {
    unsigned v;
    if (s.Byte(4, &v)) CopyTableText(r->errorDetection, dmi::kErrorDetection, std::size(dmi::kErrorDetection), v);
    // A code that is no size leaves maxModuleSizeMB at its initial value.
    if (s.Byte(8, &v)) SizeFromCode(v, &r->maxModuleSizeMB);
}

void CDMIInterface::DecodeMemoryModule(CDMI_MemoryModule* r, const DMIStructureView& s) {
    CopyCleaned(r->socketDesignation, s.String(4));
    unsigned v;
    if (s.Byte(6, &v) && v != 0) r->speedNs = static_cast<int>(v);
    if (s.Byte(9, &v)) {
        // Bit 7 is masked off for the size and read separately below, so the bank connection is
        // recorded even when no size can be given. 0x89 means 512 MB and connection 2.
        SizeFromCode(v & 0x7F, &r->installedSizeMB);
        r->bankConnection = (v & 0x80) ? 2 : 1;
    }
}

void CDMIInterface::DecodePortConnector(CDMI_PortConnector* r, const DMIStructureView& s) {
    unsigned v;
    CopyCleaned(r->internalReference, s.String(4), 127);
    // An unlisted connector code empties the text. The port type below differs: its text stays as
    // it was, and the raw code is kept in portType.
    if (s.Byte(5, &v)) CopyText(r->internalConnector, GetConnectorTypeText(static_cast<int>(v)), DMI_TEXT_SIZE - 1);
    CopyCleaned(r->externalReference, s.String(6), 127);
    if (s.Byte(7, &v)) CopyText(r->externalConnector, GetConnectorTypeText(static_cast<int>(v)), DMI_TEXT_SIZE - 1);
    if (s.Byte(8, &v)) {
        r->portType = static_cast<int>(v);
        CopyTableText(r->portTypeText, dmi::kPortTypes, std::size(dmi::kPortTypes), v);
    }
}

void CDMIInterface::DecodeExtensionSlot(CDMI_ExtensionSlot* r, const DMIStructureView& s) {
    CopyCleaned(r->designation, s.String(4), 63);
    unsigned v;
    if (s.Byte(5, &v)) {
        if (const dmi::SlotRow* row = dmi::Find(dmi::kSlotTypes, std::size(dmi::kSlotTypes), v)) {
            CopyText(r->slotType, row->type, DMI_TEXT_SIZE - 1);
            r->slotClass = row->slotClass;
        } else {
            // A slot type outside the table is shown as plain hexadecimal, 0xA5 as "A5", and
            // slotClass keeps its initial value.
            FormatString(r->slotType, DMI_TEXT_SIZE, "%X", v);
        }
    }
    if (s.Byte(6, &v)) {
        if (const dmi::WidthRow* row = dmi::Find(dmi::kSlotWidths, std::size(dmi::kSlotWidths), v)) r->dataBusWidth = row->bits;
    }
    if (s.Byte(7, &v)) {
        // SMBIOS uses 3 for a free slot and 4 for one in use; other codes leave currentUsage
        // alone.
        if (v == 3) r->currentUsage = 0;
        if (v == 4) r->currentUsage = 1;
    }
    if (s.Word(9, &v)) r->slotId = static_cast<int>(v);
}

void CDMIInterface::DecodeOEMStrings(CDMI_OEM_Strings* r, const DMIStructureView& s) {
    unsigned v;
    if (!s.Byte(4, &v)) return;
    // `count` keeps the number the firmware states, while at most DMI_MAX_OEM_STRINGS texts are
    // stored. Code that reads `strings` has to respect both limits and expect null slots.
    r->count = static_cast<int>(v);
    for (int n = 1; n <= r->count && n <= DMI_MAX_OEM_STRINGS; ++n)
        if (const char* text = GetStructureString(n, s.data, s.size)) r->strings[n - 1] = NewText(text);
}

void CDMIInterface::DecodePhysicalMemoryArray(CDMI_PhysicalMemoryArray* r, const DMIStructureView& s) {
    unsigned v;
    if (s.Byte(4, &v)) CopyTableText(r->location, dmi::kArrayLocations, std::size(dmi::kArrayLocations), v);
    if (s.Byte(5, &v)) CopyTableText(r->use, dmi::kArrayUses, std::size(dmi::kArrayUses), v);
    if (s.Byte(6, &v))
        CopyTableText(r->errorCorrection, dmi::kArrayErrorCorrection, std::size(dmi::kArrayErrorCorrection), v);
    uint32_t kb;
    // 0x80000000 says the capacity is in the extended field.
    if (s.Dword(7, &kb) && kb != 0x80000000u) r->maxCapacityMB = static_cast<int>(kb >> 10);
    if (s.Word(13, &v)) r->deviceCount = static_cast<int>(v);
}

void CDMIInterface::DecodeMemoryDevice(CDMI_MemoryDevice* r, const DMIStructureView& s) {
    unsigned v;
    // For both widths 0 and 0xFFFF stand for "unknown" and are not stored.
    if (s.Word(8, &v) && v != 0 && v != 0xFFFF) r->totalWidth = static_cast<int>(v);
    if (s.Word(10, &v) && v != 0 && v != 0xFFFF) r->dataWidth = static_cast<int>(v);
    if (s.Word(12, &v) && v != 0 && v != 0xFFFF) {
        uint32_t extended;
        // This value must be tested first, or it would pass as a plain size of 32767 MB. In the
        // other branches 0x4000 is 16384 MB, and 0x8200 is 512 KB, which (512 + 1023) >> 10 rounds
        // up to 1 MB.
        if (v == 0x7FFF) {
            // The size is in the extended field, in MB (bit 31 reserved).
            if (s.Dword(28, &extended)) r->sizeMB = static_cast<int>(extended & 0x7FFFFFFF);
        } else if (v & 0x8000) {
            // Bit 15 gives the size in KB; a module below 1 MB still holds memory.
            r->sizeMB = static_cast<int>(((v & 0x7FFF) + 1023) >> 10);
        } else {
            r->sizeMB = static_cast<int>(v);
        }
    }
    if (s.Byte(14, &v)) CopyTableText(r->formFactor, dmi::kFormFactors, std::size(dmi::kFormFactors), v);
    if (s.Byte(18, &v)) CopyTableText(r->memoryType, dmi::kMemoryTypes, std::size(dmi::kMemoryTypes), v);
    // The locator is copied without cleaning, so its spaces, quotes and commas stay as the
    // firmware wrote them.
    CopyText(r->deviceLocator, s.String(16), DMI_TEXT_SIZE - 1);
}

void CDMIInterface::DecodeAdditionalInformation(CDMI_Additional_Information* r, const DMIStructureView& s) {
    unsigned v;
    if (!s.Byte(4, &v)) return;
    r->count = static_cast<int>(v);
    // The slots start as null, so entries without a text, or after an early break, can be freed by
    // the destructor.
    r->strings = new char*[r->count]();
    // The entries follow the count byte at 4 and vary in length: one of 6 bytes at offset 5 puts
    // the next at 11.
    unsigned entry = 5;
    for (int j = 0; j < r->count; ++j) {
        unsigned entryLength, stringNumber;
        // Each entry: length, referenced handle (2), referenced offset, string
        // number, value. A length below that is corrupt and would not advance.
        if (!s.Byte(entry, &entryLength) || entryLength < 5 || !s.Byte(entry + 4, &stringNumber)) break;
        // The number refers to the string set of the whole structure; the entries have none of
        // their own.
        if (const char* text = GetStructureString(static_cast<int>(stringNumber), s.data, s.size))
            r->strings[j] = NewText(text);
        entry += entryLength;
    }
}

// The root's driver client, or null when the library runs without a driver.
CKMDriver* CDMIInterface::DMIDriverClient() { return ZARVOSDK::GetInstance()->GetDriver(); }
