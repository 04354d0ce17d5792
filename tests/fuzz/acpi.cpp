// The ACPI reader and the namespace records the driver answers: the tables
// (root, FADT, the OEM table of the "ESDT" record, MCFG) from either source
// the reader takes them from, the FACS global lock the FADT points at, then
// a namespace walk and object evaluation over the fuzzer's nodes.
//   byte 0   bit 0: the source (0 the firmware-table call, 1 physical
//            memory); bit 1: in physical memory the first table is the
//            root as it stands (else the target's root names every table)
//   u32      the length of the table part (its low 16 bits)
//   tables   back to back, each as long as its header says (within what is
//            left; a header that says less than its 36 bytes takes the rest)
//   byte     the namespace's node count (at most 64), then its nodes of 8
//            bytes (parent, first child, next sibling, last child as node
//            numbers, 0xFF none; the name), node 0 the root
//   rest     the evaluation output every node answers
#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/driver/ioctl.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kProviderAcpi = 0x41435049;  // 'ACPI'
constexpr uint64_t kRsdpAt = 0xE0000;           // in the BIOS area the reader scans
constexpr uint64_t kRsdtAt = 0x100000;
constexpr uint64_t kTableStride = 0x10000;     // table i (the root 0) at kRsdtAt + i * stride
constexpr size_t kNodeBytes = 8;
constexpr size_t kMaxNodes = 64;
// A name the monitors search, and none (the walk only collects): a
// search that finds nothing walks as far as the links and budgets let it.
constexpr const char* kSearched[] = {"THRM", nullptr};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct Held {
    bool physical = false;
    std::vector<std::vector<uint8_t>> tables;
    std::vector<uint8_t> rsdp;
    std::vector<uint8_t> nodes;
    std::vector<uint8_t> evaluation;
} held;

class FuzzFirmware : public machine::FirmwareFacility {
public:
    std::vector<uint32_t> Enumerate(uint32_t provider) override {
        std::vector<uint32_t> ids;
        if (provider == kProviderAcpi && !held.physical)
            for (const auto& t : held.tables) ids.push_back(Le32(t.data()));
        return ids;
    }
    bool Get(uint32_t provider, uint32_t id, std::vector<uint8_t>* table) override {
        if (provider != kProviderAcpi || held.physical) return false;
        for (const auto& t : held.tables)
            if (Le32(t.data()) == id) return *table = t, true;
        return false;
    }
};

// The root pointer in the BIOS area, the root table and each table at its
// own address; zero elsewhere.
class FuzzMemory : public machine::MemoryFacility {
public:
    bool Read(uint64_t address, void* buffer, size_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, length);
        if (!held.physical) return true;
        fuzz::PlaceBytes(address, out, length, kRsdpAt, held.rsdp);
        for (size_t i = 0; i < held.tables.size(); ++i)
            fuzz::PlaceBytes(address, out, length, kRsdtAt + i * kTableStride, held.tables[i]);
        return true;
    }
    bool Write(uint64_t, const void*, size_t) override { return false; }
};

class FuzzNamespace : public machine::AcpiNamespaceFacility {
public:
    bool Root(const char*, uint64_t* context, Node* root) override {
        *context = 0x5A5A;
        return NodeAt(0, root);
    }
    bool Related(uint64_t handle, uint32_t relation, Node* out) override {
        if (handle == 0 || handle > Count() || relation < 1 || relation > 3) return false;
        const uint8_t link = held.nodes[(handle - 1) * kNodeBytes + (relation == 1 ? 0 : relation - 1)];
        return NodeAt(link, out);
    }
    bool Evaluate(uint64_t, uint64_t, std::vector<uint8_t>* outputBuffer) override {
        *outputBuffer = held.evaluation;
        return true;
    }

private:
    static size_t Count() { return held.nodes.size() / kNodeBytes; }
    // Node numbers are handles less one; a number past the list is none.
    static bool NodeAt(size_t index, Node* out) {
        if (index >= Count()) return false;
        const uint8_t* r = &held.nodes[index * kNodeBytes];
        out->handle = index + 1;
        for (int i = 0; i < 4; ++i) out->links[i] = r[i] == 0xFF ? 0 : uint64_t(r[i]) + 1;
        out->name = Le32(r + 4);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        machine::Machine& m = fuzz::DriverMachine();
        m.firmware = std::make_unique<FuzzFirmware>();
        m.memory = std::make_unique<FuzzMemory>();
        m.acpiNamespace = std::make_shared<FuzzNamespace>();
        return true;
    }();
    (void)once;
    fuzz::Bytes in(data, size);
    const uint8_t mode = in.Byte();
    held.physical = mode & 1;
    std::vector<uint8_t> part = in.Take(in.U32() & 0xFFFF);
    held.tables.clear();
    for (size_t at = 0; at < part.size() && held.tables.size() < 32;) {
        size_t length = part.size() - at;
        if (length >= 8 && Le32(&part[at + 4]) >= 36) length = std::min<size_t>(length, Le32(&part[at + 4]));
        std::vector<uint8_t> t(part.begin() + static_cast<std::ptrdiff_t>(at),
                               part.begin() + static_cast<std::ptrdiff_t>(at + length));
        t.resize(std::max<size_t>(t.size(), 4));
        held.tables.push_back(std::move(t));
        at += length;
    }
    if (held.physical) {
        // A root pointer whose sum is right, so the fuzzer's bytes reach the
        // root table: the first table as it stands, or one of the target's
        // whose entries name the fuzzer's tables.
        held.rsdp.assign(20, 0);
        std::memcpy(held.rsdp.data(), "RSD PTR ", 8);
        for (int i = 0; i < 4; ++i) held.rsdp[16 + i] = uint8_t(kRsdtAt >> (8 * i));
        uint8_t sum = 0;
        for (uint8_t b : held.rsdp) sum = uint8_t(sum + b);
        held.rsdp[8] = uint8_t(-sum);
        if (!(mode & 2)) {
            std::vector<uint8_t> root(36 + 4 * held.tables.size(), 0);
            std::memcpy(root.data(), "RSDT", 4);
            for (int k = 0; k < 4; ++k) root[4 + k] = uint8_t(root.size() >> (8 * k));
            for (size_t i = 0; i < held.tables.size(); ++i)
                for (int k = 0; k < 4; ++k) root[36 + 4 * i + k] = uint8_t((kRsdtAt + (i + 1) * kTableStride) >> (8 * k));
            held.tables.insert(held.tables.begin(), std::move(root));
        }
    } else {
        held.rsdp.clear();
    }
    held.nodes = in.Take(std::min<size_t>(in.Byte(), kMaxNodes) * kNodeBytes);
    held.evaluation = in.Rest();

    CACPIInterface acpi(0, 0, ACPI_FLAG_PM_TIMER);
    acpi.Init();
    if (acpi.pmTimer) {  // the root keeps the timer; this input's goes with it
        ZARVOSDK::GetInstance()->GetTimers()->Remove(acpi.pmTimer);
        delete acpi.pmTimer;
        acpi.pmTimer = nullptr;
    }
    if (acpi.esdt && std::memcmp(acpi.esdt, "ESDT", 4) != 0) fuzz::FuzzFail("an ESDT record without its signature");
    if (acpi.AcquireGlobalLock(0)) acpi.ReleaseGlobalLock();

    CTList<CACPITreeNode> nodes;
    CACPITreeNode* root = acpi.GetRootNode();
    if (root) {
        nodes.Add(root);
        for (const char* name : kSearched) {
            CACPITreeNode* found = acpi.FindNode(root, name, &nodes);
            if (name && found && std::memcmp(&found->name, name, 4) != 0) fuzz::FuzzFail("a node found by another name");
            if (acpi.FindChildNode(root, name, &nodes) && !name) fuzz::FuzzFail("a child found by no name");
        }
        if (nodes.GetCount() > 2 * (CACPIInterface::kNodeBudget + CACPIInterface::kMaxSiblings + 1) + 1)
            fuzz::FuzzFail("a walk passed its node budget");
        CTList<CACPIMethod> methods;
        acpi.EvaluateObject(root, &methods);
        if (methods.GetCount() > int((kmd::kAcpiListBufferSize - 12) / 4)) fuzz::FuzzFail("more values than the buffer holds");
        methods.DeleteAll();
    }
    nodes.DeleteAll();
    acpi.Close();
    return 0;
}
