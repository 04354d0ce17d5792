/*
 * Keeps a tree of named nodes in one flat vector and answers handle-based queries on it. The
 * constructor puts the root at index 0, and Add hangs further nodes below an existing index.
 * Callers outside see handles computed from indexes: Root gives out the first one with the context
 * that Evaluate later demands, and Related steps from node to node.
 */
#include "platform/machine/acpi_tree.h"

namespace machine {
namespace {

constexpr uint64_t kContext = 0x00000001ACB10000ull;
constexpr uint64_t kHandleBase = 0xFFFF800000000000ull;
constexpr uint32_t kOutputSignature = 0x426F6541;  // "AeoB"
constexpr uint32_t kRootName = 0x5F5F5F5C;         // "\___"

}  // namespace

AcpiTree::AcpiTree() {
    Entry root;
    root.name = kRootName;
    entries_.push_back(root);
}

// The parent must be an index already in the tree; it is not checked. Children keep the order of
// their Add calls, which NodeOf turns into sibling order.
int AcpiTree::Add(int parent, uint32_t name, Evaluator evaluate) {
    Entry e;
    e.name = name;
    e.parent = parent;
    e.evaluate = std::move(evaluate);
    const int index = int(entries_.size());
    entries_.push_back(std::move(e));
    entries_[size_t(parent)].children.push_back(index);
    return index;
}

int AcpiTree::Child(int parent, uint32_t name) const {
    for (int c : entries_[size_t(parent)].children)
        if (entries_[size_t(c)].name == name) return c;
    return -1;
}

bool AcpiTree::PackName(const std::string& text, uint32_t* name) {
    if (text.empty() || text.size() > 4) return false;
    uint32_t n = 0;
    // The first character lands in the lowest byte and short names are padded with underscores:
    // "EC" becomes 0x5F5F4345.
    for (size_t i = 0; i < 4; ++i) n |= uint32_t(uint8_t(i < text.size() ? text[i] : '_')) << (8 * i);
    *name = n;
    return true;
}

bool AcpiTree::Root(const char* deviceName, uint64_t* context, Node* root) {
    if (!deviceName || !*deviceName) return false;
    *context = kContext;
    *root = NodeOf(0);
    return true;
}

bool AcpiTree::Related(uint64_t handle, uint32_t relation, Node* out) {
    const int i = IndexOf(handle);
    if (i < 0) return false;
    const Node n = NodeOf(i);
    // Relations 1, 2 and 3 mean parent, first child and next sibling. Zero can mark a missing link
    // because every handle lies above kHandleBase.
    const uint64_t target = relation >= 1 && relation <= 3 ? n.links[relation - 1] : 0;
    if (!target) return false;
    *out = NodeOf(IndexOf(target));
    return true;
}

bool AcpiTree::Evaluate(uint64_t context, uint64_t handle, std::vector<uint8_t>* out) {
    const int i = IndexOf(handle);
    if (context != kContext || i < 0 || !entries_[size_t(i)].evaluate) return false;
    std::vector<uint32_t> values;
    if (!entries_[size_t(i)].evaluate(&values)) return false;
    // A 12-byte header, then 8 bytes per value: two values make 28 bytes.
    out->assign(12 + 8 * values.size(), 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) (*out)[at + size_t(b)] = uint8_t(v >> (8 * b));
    };
    put(0, kOutputSignature);
    put(4, uint32_t(out->size()));
    put(8, uint32_t(values.size()));
    for (size_t k = 0; k < values.size(); ++k) {
        put(12 + 8 * k, 4u << 16);  // type 0 (integer), 4 data bytes
        put(16 + 8 * k, values[k]);
    }
    return true;
}

uint64_t AcpiTree::HandleOf(int i) { return kHandleBase + uint64_t(i + 1) * 0x40; }

int AcpiTree::IndexOf(uint64_t handle) const {
    // Undoes HandleOf: base + 0x40 is index 0, base + 0x80 index 1. The base itself and anything
    // between steps is refused.
    if (handle <= kHandleBase || (handle - kHandleBase) % 0x40) return -1;
    const uint64_t i = (handle - kHandleBase) / 0x40 - 1;
    return i < entries_.size() ? int(i) : -1;
}

AcpiNamespaceFacility::Node AcpiTree::NodeOf(int i) const {
    const Entry& e = entries_[size_t(i)];
    Node n;
    n.handle = HandleOf(i);
    n.name = e.name;
    if (e.parent >= 0) {
        n.links[0] = HandleOf(e.parent);
        const auto& siblings = entries_[size_t(e.parent)].children;
        for (size_t k = 0; k + 1 < siblings.size(); ++k)
            if (siblings[k] == i) n.links[2] = HandleOf(siblings[k + 1]);
    }
    if (!e.children.empty()) {
        n.links[1] = HandleOf(e.children.front());
        n.links[3] = HandleOf(e.children.back());
    }
    return n;
}

}  // namespace machine
