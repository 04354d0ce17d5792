#include "sdk/firmware/acpi_interface.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr uint32_t kProviderAcpi = 0x41435049;  // 'ACPI'
constexpr uint32_t kTableRsdt = 0x54445352;     // 'RSDT'
constexpr uint32_t kTableFadt = 0x50434146;     // 'FACP'
constexpr uint32_t kTableOem = 0x474D4154;      // 'TAMG'
constexpr uint32_t kTableMcfg = 0x4746434D;     // 'MCFG'
constexpr size_t kTableBuffer = 4096;
constexpr size_t kHeaderSize = 36;

// Boards whose firmware tables are left alone, and boards whose PM timer is
// not to be trusted.
constexpr int kNoTableBoards[] = {0x35580, 0x5685A0};
constexpr int kNoPmTimerBoards[] = {0x28BA654, int(0x8014E67A), int(0xA758B28A)};

// The FADT fields read: FIRMWARE_CTRL, PM1a_EVT_BLK, PM_TMR_BLK.
constexpr size_t kFadtFirmwareCtrl = 36;
constexpr size_t kFadtPm1aEventBlock = 56;
constexpr size_t kFadtPmTimerBlock = 76;
// The first allocation of the MCFG table: its 64-bit base address.
constexpr size_t kMcfgFirstBase = 44;

using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);
using GetNativeSystemInfoFn = void (*)(LPSYSTEM_INFO);

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

template <size_t N>
bool Listed(const int (&list)[N], int value) {
    for (int v : list)
        if (v == value) return true;
    return false;
}

HMODULE Kernel32() {
    HMODULE m = GetModuleHandleA("kernel32.dll");
    return m ? m : LoadLibraryA("kernel32.dll");
}

// The bytes of a table that can be trusted: its own length, within what was
// received. 0 when even the header is not there.
size_t TableBytes(const uint8_t* table, size_t received) {
    if (received < 8) return 0;
    size_t length = Le32(table + 4);
    return length < received ? length : received;
}

}  // namespace

CACPIInterface::CACPIInterface(int boardHash, int boardSum, int flags)
    : CInterface(INTERFACE_ACPI), boardHash(boardHash), boardSum(boardSum), flags(flags) {}

CACPIInterface::~CACPIInterface() {
    delete[] rsdp;
    delete[] rsdt;
    delete[] esdt;
}

void CACPIInterface::Close() {}

int CACPIInterface::Init() {
    if (Listed(kNoTableBoards, boardHash)) return 1;
    if (!ReadFirmwareTables()) ReadPhysicalTables();
    return 1;
}

int CACPIInterface::ReadFirmwareTables() {
    HMODULE kernel32 = Kernel32();
    auto getTable = kernel32 ? reinterpret_cast<GetSystemFirmwareTableFn>(GetProcAddress(kernel32, "GetSystemFirmwareTable"))
                             : nullptr;
    if (!getTable) return 0;

    std::vector<uint8_t> buffer(kTableBuffer);
    // The received size, 0 when the table is missing or larger than the
    // buffer (the call then copies nothing and answers the size it needs).
    auto fetch = [&](uint32_t id) -> size_t {
        std::fill(buffer.begin(), buffer.end(), 0);
        UINT size = getTable(kProviderAcpi, id, buffer.data(), DWORD(buffer.size()));
        return size <= buffer.size() ? size : 0;
    };

    if (size_t size = fetch(kTableRsdt)) {
        delete[] rsdt;
        rsdt = new uint8_t[kRsdtSize]();
        std::memcpy(rsdt, buffer.data(), size < kRsdtSize ? size : kRsdtSize);
    }
    if (size_t size = fetch(kTableFadt)) ApplyFadt(buffer.data(), TableBytes(buffer.data(), size));
    if (size_t size = fetch(kTableOem)) ApplyOemTable(buffer.data(), TableBytes(buffer.data(), size));
    if (size_t size = fetch(kTableMcfg)) ApplyMcfg(buffer.data(), TableBytes(buffer.data(), size));
    return 1;
}

// Revisions from 3 on with the full ACPI 2.0 length are left alone: their
// fields of interest moved to the 64-bit extended blocks.
void CACPIInterface::ApplyFadt(const uint8_t* fadt, size_t size) {
    if (size < kFadtPmTimerBlock + 4) return;
    if (!(fadt[8] < 3 || Le32(fadt + 4) < 300)) return;
    uint32_t pmTimerBlock = Le32(fadt + kFadtPmTimerBlock);
    if (pmTimerBlock && (flags & ACPI_FLAG_PM_TIMER) && !Listed(kNoPmTimerBoards, boardHash)) {
        auto* timer = new CACPITimer(pmTimerBlock);
        if (IsValidValue64(uint64_t(timer->Read()))) {
            pmTimer = timer;
            ZARVOSDK::GetInstance()->GetTimers()->Add(timer);
        } else {
            delete timer;
        }
    }
    facsAddress = Le32(fadt + kFadtFirmwareCtrl);
    pm1aEventBlock = Le32(fadt + kFadtPm1aEventBlock);
}

void CACPIInterface::ApplyOemTable(const uint8_t* table, size_t size) {
    const uint8_t* found = FindSignature(table, size, "ESDT");
    // The record must lie wholly inside the table.
    if (!found || size_t(found - table) + kEsdtSize > size) return;
    delete[] esdt;
    esdt = new uint8_t[kEsdtSize];
    std::memcpy(esdt, found, kEsdtSize);
}

void CACPIInterface::ApplyMcfg(const uint8_t* table, size_t size) {
    if (size < kMcfgFirstBase + 8) return;
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t base = Le32(table + kMcfgFirstBase);
    // A window above 4 GiB cannot be described by the 32-bit base the
    // window takes; its low half alone would name the wrong memory.
    if (!pci || Le32(table + kMcfgFirstBase + 4) != 0) return;
    pci->AttachExpressConfigSpaceAt(base);
}

uint8_t CACPIInterface::Checksum(const uint8_t* bytes, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = uint8_t(sum + bytes[i]);
    return sum;
}

const uint8_t* CACPIInterface::FindSignature(const uint8_t* buffer, size_t length, const char* text) {
    if (!buffer || !text) return nullptr;
    size_t n = std::strlen(text);
    if (n == 0 || n > length) return nullptr;
    for (size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(buffer + i, text, n) == 0) return buffer + i;
    return nullptr;
}

int CACPIInterface::ScanForRSDP(uint32_t address, uint32_t length) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return 0;
    std::vector<uint8_t> area(length);
    if (!driver->ReadPhysicalMemory(0, address, length, area.data())) return 0;
    for (size_t at = 0; at + kRsdpSize <= area.size(); at += 16) {
        if (std::memcmp(&area[at], "RSD PTR ", 8) != 0 || Checksum(&area[at], kRsdpSize) != 0) continue;
        delete[] rsdp;
        rsdp = new uint8_t[kRsdpSize];
        std::memcpy(rsdp, &area[at], kRsdpSize);
        return 1;
    }
    return 0;
}

int CACPIInterface::ReadPhysicalTables() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return 0;
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    if (HMODULE kernel32 = Kernel32())
        if (auto native = reinterpret_cast<GetNativeSystemInfoFn>(GetProcAddress(kernel32, "GetNativeSystemInfo")))
            native(&si);
    if (si.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64) return 0;

    if (!ScanForRSDP(0, 0x400) && !ScanForRSDP(0xE0000, 0x20000)) return 0;

    std::vector<uint8_t> root(kRsdtSize);
    if (!driver->ReadPhysicalMemory(0, Le32(rsdp + 16), kRsdtSize, root.data()) ||
        std::memcmp(root.data(), "RSDT", 4) != 0)
        return 0;
    delete[] rsdt;
    rsdt = new uint8_t[kRsdtSize];
    std::memcpy(rsdt, root.data(), kRsdtSize);

    uint32_t length = Le32(rsdt + 4);
    if (length < kHeaderSize || length - kHeaderSize <= 3) return 1;
    size_t entries = (length - kHeaderSize) / 4;
    if (entries > (kRsdtSize - kHeaderSize) / 4) entries = (kRsdtSize - kHeaderSize) / 4;
    for (size_t i = 0; i < entries; ++i) {
        uint32_t address = Le32(rsdt + kHeaderSize + 4 * i);
        uint8_t header[kHeaderSize];
        if (!driver->ReadPhysicalMemory(0, address, kHeaderSize, header)) continue;
        uint32_t tableLength = Le32(header + 4);
        if (tableLength < 1 || tableLength > kTableBuffer) continue;
        bool fadt = std::memcmp(header, "FACP", 4) == 0, oem = std::memcmp(header, "TAMG", 4) == 0;
        if (!fadt && !oem) continue;
        std::vector<uint8_t> table(tableLength);
        if (!driver->ReadPhysicalMemory(0, address, tableLength, table.data())) continue;
        if (fadt)
            ApplyFadt(table.data(), table.size());
        else
            ApplyOemTable(table.data(), table.size());
    }
    return 1;
}

// ---------------------------------------------------------------- namespace

CACPITreeNode* CACPIInterface::GetRootNode() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return nullptr;
    rootNode = driver->GetFirstACPINode(&namespaceContext);
    return rootNode;
}

CACPITreeNode* CACPIInterface::GetRelatedNode(CACPITreeNode* node, int relation) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    return driver ? driver->GetNextACPINode(node, DWORD(relation)) : nullptr;
}

int CACPIInterface::EvaluateObject(CACPITreeNode* node, CTList<CACPIMethod>* out) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    return driver ? driver->ListACPIMethods(&namespaceContext, node, out) : 0;
}

void CACPIInterface::NameToString(uint32_t name, char out[5]) {
    out[0] = char(name & 0xFF);
    out[1] = char(name >> 8 & 0xFF);
    out[2] = char(name >> 16 & 0xFF);
    out[3] = char(name >> 24 & 0xFF);
    out[4] = 0;
}

void CACPIInterface::TrackNode(CACPITreeNode* node, CTList<CACPITreeNode>* list) {
    if (node && list) list->Add(node);
}

namespace {

// Exact over the four characters: a name with a zero inside matches only
// a text that ends there too.
bool NameIs(const CACPITreeNode* node, const char* name) {
    if (!name) return false;
    char text[5];
    CACPIInterface::NameToString(node->name, text);
    return std::memcmp(text, name, 4) == 0 && std::strlen(name) == 4;
}

}  // namespace

namespace {

// Without a tracking list nobody would delete the nodes a search passes, so
// they go at once.
void Release(CACPITreeNode* node, CTList<CACPITreeNode>* list) {
    if (!list) delete node;
}

}  // namespace

CACPITreeNode* CACPIInterface::FindChildNode(CACPITreeNode* node, const char* name, CTList<CACPITreeNode>* list) {
    if (!ZARVOSDK::GetInstance()->GetDriver() || !node) return nullptr;
    CACPITreeNode* first = GetRelatedNode(node, ACPI_RELATION_FIRST_CHILD);
    if (!first) return nullptr;
    TrackNode(first, list);
    if (NameIs(first, name)) return first;
    CACPITreeNode* previous = first;
    if (first->handle != node->links[3]) {
        // A sibling met again: the ring closed, through the first child or not.
        std::unordered_set<uint64_t> seen{first->handle};
        for (int i = 0; i < kMaxSiblings; ++i) {
            CACPITreeNode* n = GetRelatedNode(previous, ACPI_RELATION_NEXT_SIBLING);
            if (!n) break;
            if (!seen.insert(n->handle).second) {
                delete n;
                break;
            }
            TrackNode(n, list);
            if (NameIs(n, name)) {
                Release(previous, list);
                return n;
            }
            Release(previous, list);
            previous = n;
            if (n->handle == node->links[3]) break;
        }
    }
    Release(previous, list);
    return nullptr;
}

CACPITreeNode* CACPIInterface::FindNode(CACPITreeNode* node, const char* name, CTList<CACPITreeNode>* list) {
    if (!ZARVOSDK::GetInstance()->GetDriver() || !node) return nullptr;
    int budget = kNodeBudget;
    std::unordered_set<uint64_t> seen{node->handle};
    return Search(node, name, list, 0, &budget, &seen);
}

// Depth first. The driver's links are not trusted to end: a ring that does
// not pass through the first child, or a child that leads back to an
// ancestor, would otherwise walk for ever. A namespace is a tree, so a node
// met a second time ends the walk of its siblings there; a chain of ever new
// nodes ends at the depth limit, and every search has a node budget besides.
CACPITreeNode* CACPIInterface::Search(CACPITreeNode* node, const char* name, CTList<CACPITreeNode>* list, int depth,
                                      int* budget, std::unordered_set<uint64_t>* seen) {
    if (depth >= kMaxDepth || *budget <= 0) return nullptr;
    CACPITreeNode* n = GetRelatedNode(node, ACPI_RELATION_FIRST_CHILD);
    for (;;) {
        if (!n) return nullptr;
        if (!seen->insert(n->handle).second) {
            delete n;
            return nullptr;
        }
        --*budget;
        TrackNode(n, list);
        if (NameIs(n, name)) return n;
        if (CACPITreeNode* hit = Search(n, name, list, depth + 1, budget, seen)) {
            Release(n, list);
            return hit;
        }
        CACPITreeNode* next = nullptr;
        if (n->handle != node->links[3] && *budget > 0) next = GetRelatedNode(n, ACPI_RELATION_NEXT_SIBLING);
        Release(n, list);
        n = next;
    }
}

int CACPIInterface::AcquireGlobalLock(int timeoutMs) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    // FIRMWARE_CTRL 0: the firmware has no FACS (or gives it only in the
    // 64-bit field); physical address 0 is no lock.
    if (!driver || facsAddress == 0xFFFFFFFF || facsAddress == 0) return 0;
    uint32_t id = 0xFFFFFFFF;
    driver->ReadPCIConfig(0, 0, 0, 0, 4, &id);
    return driver->EvaluateACPIMethod(1, 0, facsAddress, pm1aEventBlock, id & 0xFFFF, DWORD(timeoutMs));
}

void CACPIInterface::ReleaseGlobalLock() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver || facsAddress == 0xFFFFFFFF || facsAddress == 0) return;
    uint32_t id = 0xFFFFFFFF;
    driver->ReadPCIConfig(0, 0, 0, 0, 4, &id);
    driver->EvaluateACPIMethod(0, 0, facsAddress, pm1aEventBlock, id & 0xFFFF, 100);
}
