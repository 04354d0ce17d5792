// CKMDriver's ACPI namespace operations: the first node (found through the
// ACPI HAL device's physical-device-object name), related nodes, and the
// evaluation of a node into its returned values.
#include <cstring>
#include <vector>

#include "sdk/driver/acpi_node.h"
#include "sdk/driver/kmdriver.h"

namespace {

using kmd::GetDword;
using kmd::PointerHigh;
using kmd::PointerLow;
using kmd::Record;

// Two of these side by side form the all-ones handle, which both node lookups below take as "no
// node".
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr DWORD kDigcfPresentAllClasses = 0x6;      // DIGCF_PRESENT | DIGCF_ALLCLASSES
constexpr DWORD kSpdrpPhysicalDeviceObjectName = 14;
constexpr DWORD kDeviceInfoDataSize = 28;           // the 32-bit SP_DEVINFO_DATA

using SetupDiGetClassDevsAFn = HANDLE (*)(const GUID*, LPCSTR, HWND, DWORD);
using SetupDiDestroyDeviceInfoListFn = BOOL (*)(HANDLE);
using SetupDiEnumDeviceInfoFn = BOOL (*)(HANDLE, DWORD, void*);
using SetupDiGetDeviceRegistryPropertyAFn = BOOL (*)(HANDLE, void*, DWORD, PDWORD, PBYTE, DWORD, PDWORD);

// A node from its record dwords: handle, four links (each low dword first),
// the packed name.
CACPITreeNode* MakeNode(const uint8_t* record) {
    auto* node = new CACPITreeNode();
    // `at` counts dwords, not bytes: qword(2) joins dwords 2 and 3, with dword 3 as the high half.
    auto qword = [&](size_t at) { return uint64_t(GetDword(record, at + 1)) << 32 | GetDword(record, at); };
    node->handle = qword(0);
    // The four links fill dwords 2 to 9, which puts the name at dword 10; a record must therefore
    // hold at least 11 dwords.
    for (size_t i = 0; i < 4; ++i) node->links[i] = qword(2 + 2 * i);
    node->name = GetDword(record, 10);
    return node;
}

}  // namespace

// Works in two stages: SetupAPI supplies the object name of the first ACPI_HAL device, then the
// driver turns that name into a node. rootPair is written once the driver request succeeds, even
// if the answer then holds no node; on an earlier failure it keeps its old contents. The caller
// owns the returned node.
CACPITreeNode* CKMDriver::GetFirstACPINode(DWORD* rootPair) {
    if (!IsOpen() || !IsNT()) return nullptr;

    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    if (!setupapi) return nullptr;
    auto getClassDevs = reinterpret_cast<SetupDiGetClassDevsAFn>(GetProcAddress(setupapi, "SetupDiGetClassDevsA"));
    auto destroyList =
        reinterpret_cast<SetupDiDestroyDeviceInfoListFn>(GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList"));
    auto enumInfo = reinterpret_cast<SetupDiEnumDeviceInfoFn>(GetProcAddress(setupapi, "SetupDiEnumDeviceInfo"));
    auto getProperty = reinterpret_cast<SetupDiGetDeviceRegistryPropertyAFn>(
        GetProcAddress(setupapi, "SetupDiGetDeviceRegistryPropertyA"));
    // The device set is not open yet, so the library is the only thing to release here.
    if (!getClassDevs || !destroyList || !enumInfo || !getProperty) {
        FreeLibrary(setupapi);
        return nullptr;
    }

    char name[512] = {};
    bool haveName = false;
    // The null class GUID is allowed because the flags ask for all classes; the enumerator string
    // does the narrowing.
    HANDLE set = getClassDevs(nullptr, "ACPI_HAL", nullptr, kDigcfPresentAllClasses);
    if (set != INVALID_HANDLE_VALUE && set != nullptr) {
        BYTE info[32] = {};
        // SetupAPI checks the size field at the start of the structure, so it has to be set before
        // the enumeration call.
        kmd::PutDword(info, 0, kDeviceInfoDataSize);
        DWORD type = 0, needed = 0;
        // Only index 0 is tried. The property read gets one byte less than the array, so the
        // zero-filled name stays terminated even when the text fills it.
        if (enumInfo(set, 0, info) &&
            getProperty(set, info, kSpdrpPhysicalDeviceObjectName, &type, reinterpret_cast<PBYTE>(name),
                        sizeof name - 1, &needed))
            haveName = true;
        // The name has been copied into the local array by now, so the set can go whether or not
        // the lookup worked.
        destroyList(set);
    }

    CACPITreeNode* node = nullptr;
    if (haveName) {
        // The record carries the address of the name, not its text, so the array must outlive the
        // request.
        Record<3> in(PointerHigh(name), PointerLow(name), kmd::kAcpiFirstNodeTag);
        uint8_t out[kmd::kAcpiFirstNodeAnswer] = {};
        if (Control(IOCTL_KMD_ACPI_FIRST_NODE, in.data(), in.size(), out, sizeof out)) {
            rootPair[0] = GetDword(out, 0);
            rootPair[1] = GetDword(out, 1);
            // Dwords 0 and 1 are the root pair and the node record starts at byte 8, so dwords 2
            // and 3 are the node's handle.
            if (!(GetDword(out, 2) == kAllOnes && GetDword(out, 3) == kAllOnes))
                node = MakeNode(out + 8);
        }
    }
    FreeLibrary(setupapi);
    return node;
}

// Splits the context into low and high dwords and joins them again afterwards: 0x1122334455667788
// becomes 0x55667788 and 0x11223344. The context must be initialised, since a failed lookup writes
// the same value back.
CACPITreeNode* CKMDriver::GetFirstACPINode(uint64_t* context) {
    DWORD pair[2] = {DWORD(*context), DWORD(*context >> 32)};
    CACPITreeNode* node = GetFirstACPINode(pair);
    *context = uint64_t(pair[1]) << 32 | pair[0];
    return node;
}

// Asks for the node related to this one in the given direction, which goes to the driver
// unchanged. The node passed in is neither changed nor freed; the result is a new one that the
// caller owns.
CACPITreeNode* CKMDriver::GetNextACPINode(CACPITreeNode* node, DWORD direction) {
    if (!IsOpen() || !IsNT() || !node) return nullptr;
    Record<3> in(DWORD(node->handle), DWORD(node->handle >> 32), direction);
    uint8_t out[kmd::kAcpiNextNodeAnswer] = {};
    if (!Control(IOCTL_KMD_ACPI_NEXT_NODE, in.data(), in.size(), out, sizeof out)) return nullptr;
    if (GetDword(out, 0) == kAllOnes && GetDword(out, 1) == kAllOnes) return nullptr;
    CACPITreeNode* next = MakeNode(out);
    // A node whose handle equals its first link: the walk came back to
    // where it started.
    if (GetDword(out, 0) == GetDword(out, 2) && GetDword(out, 1) == GetDword(out, 3)) {
        // This node never reaches the caller, so it has to be freed here.
        delete next;
        return nullptr;
    }
    return next;
}

// A result of 1 means that the driver accepted the request, not that entries were found: a buffer
// without the signature also gives 1 with nothing added. Entries are appended, and what the list
// already holds stays.
int CKMDriver::ListACPIMethods(DWORD* nodePair, CACPITreeNode* node, CTList<CACPIMethod>* out) {
    if (!IsOpen() || !IsNT() || !node || !out) return 0;
    std::vector<uint8_t> buffer(kmd::kAcpiListBufferSize, 0);
    // The driver fills the buffer through the address in this record, while the answer record
    // carries only the status. The vector must not be resized before the request returns.
    Record<7> in(nodePair[0], nodePair[1], DWORD(node->handle), DWORD(node->handle >> 32), PointerHigh(buffer.data()),
                 PointerLow(buffer.data()), kmd::kAcpiListBufferSize);
    Record<2> answer;
    if (!Control(IOCTL_KMD_ACPI_LIST, in.data(), in.size(), answer.data(), answer.size())) return 0;
    if (answer[0] != 0) return 0;

    if (GetDword(buffer.data(), 0) != kmd::kAcpiOutputSignature) return 1;
    // Header: signature, length, count; then entries of a 16-bit type, a
    // 16-bit data length and the data. The driver's count and lengths are
    // not trusted: the walk stops at the end of the buffer.
    const size_t size = buffer.size();
    uint32_t count = GetDword(buffer.data(), 2);
    size_t at = 12;
    for (uint32_t i = 0; i < count && at + 4 <= size; ++i) {
        const uint8_t* e = buffer.data() + at;
        uint16_t type = uint16_t(e[0] | e[1] << 8);
        uint16_t length = uint16_t(e[2] | e[3] << 8);
        uint32_t value = 0;
        // Only type 0 carries a value that is read here; other types are listed with 0. The bytes
        // 00 00 04 00 2A 00 00 00 give type 0, length 4 and value 42.
        if (type == 0) {
            // The loop condition covers just the four header bytes, so the four value bytes need
            // their own check.
            if (at + 8 > size) break;
            value = GetDword(e, 1);
        }
        out->Add(new CACPIMethod(type, value));
        // The header's four bytes are added to the length, so even an entry without data moves the
        // walk forward. The last example advances by 8.
        at += size_t(length) + 4;
    }
    return 1;
}

// The context is only read here; unlike the first-node lookup, nothing is written back to it.
int CKMDriver::ListACPIMethods(uint64_t* context, CACPITreeNode* node, CTList<CACPIMethod>* out) {
    DWORD pair[2] = {DWORD(*context), DWORD(*context >> 32)};
    return ListACPIMethods(pair, node, out);
}
