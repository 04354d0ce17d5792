// The ACPI interface: the few ACPI tables the library needs (the FADT's FACS
// address, PM1a event block and power-management timer, the "ESDT" record of
// an OEM "TAMG" table, the enhanced configuration base of the MCFG table)
// and the namespace and global lock that the hardware monitors reach
// through the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "sdk/core/interface.h"
#include "sdk/core/list.h"
#include "sdk/driver/acpi_node.h"

class CACPITimer;
class CACPIMethod;  // sdk/driver/kmdriver.h

class CACPIInterface : public CInterface {
public:
    static constexpr size_t kRsdpSize = 20;
    static constexpr size_t kRsdtSize = 104;  // header and up to 17 entries
    static constexpr size_t kEsdtSize = 48;

    CACPIInterface(int boardHash, int boardSum, int flags);
    ~CACPIInterface() override;
    int Init() override;  // 1 in every case
    void Close() override;

    // 0 when the system has no firmware-table call.
    int ReadFirmwareTables();
    // 0 without a driver, on IA-64, or without a root pointer or RSDT.
    int ReadPhysicalTables();

    CACPITreeNode* GetRootNode();
    CACPITreeNode* GetRelatedNode(CACPITreeNode* node, int relation);
    int EvaluateObject(CACPITreeNode* node, CTList<CACPIMethod>* out);
    static void NameToString(uint32_t name, char out[5]);
    static void TrackNode(CACPITreeNode* node, CTList<CACPITreeNode>* list);
    // `name` null: only collects the nodes into `list`.
    CACPITreeNode* FindChildNode(CACPITreeNode* node, const char* name, CTList<CACPITreeNode>* list);
    CACPITreeNode* FindNode(CACPITreeNode* node, const char* name, CTList<CACPITreeNode>* list);
    int AcquireGlobalLock(int timeoutMs);
    void ReleaseGlobalLock();

    // The first position in buffer[0, length) where the whole text lies, or null.
    static const uint8_t* FindSignature(const uint8_t* buffer, size_t length, const char* text);
    static uint8_t Checksum(const uint8_t* bytes, size_t length);

    // Limits of a namespace search: the driver's answers are not trusted to
    // end, so a walk that meets a ring or an endless chain stops here.
    static constexpr int kMaxSiblings = 200;   // per FindChildNode
    static constexpr int kNodeBudget = 8192;   // nodes per FindNode
    static constexpr int kMaxDepth = 32;       // levels below the start node

    uint8_t* rsdp = nullptr;  // owned, kRsdpSize bytes
    uint8_t* rsdt = nullptr;  // owned, kRsdtSize bytes
    uint32_t facsAddress = 0xFFFFFFFF;
    uint32_t pm1aEventBlock = 0xFFFFFFFF;
    CACPITimer* pmTimer = nullptr;  // the root's once in its timer list
    uint64_t namespaceContext = 0;
    CACPITreeNode* rootNode = nullptr;  // the caller's
    uint8_t* esdt = nullptr;  // owned, kEsdtSize bytes
    int boardHash;
    int boardSum;
    int flags;  // ACPI_FLAG_*

private:
    void ApplyFadt(const uint8_t* fadt, size_t size);
    void ApplyOemTable(const uint8_t* table, size_t size);
    void ApplyMcfg(const uint8_t* table, size_t size);
    int ScanForRSDP(uint32_t address, uint32_t length);
    CACPITreeNode* Search(CACPITreeNode* node, const char* name, CTList<CACPITreeNode>* list, int depth,
                          int* budget, std::unordered_set<uint64_t>* seen);
};
