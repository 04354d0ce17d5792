// The ACPI namespace of a simulated machine: a tree of named nodes whose
// objects evaluate to integers, walked by the driver as the firmware's
// namespace would be.
//
// machine.json key (optional):
//   "acpi_namespace": {
//     "children": [                       the nodes below the root "\___"
//       { "name": "_TZ_", "children": [
//         { "name": "TZ00", "children": [
//           { "name": "_TMP", "value": 3010 } ] } ] },
//       { "name": "PKG0", "values": [1, 2, 3] }
//     ]
//   }
// A name has one to four characters (shorter ones are padded with '_').
// "value" (one integer) or "values" (several) is what evaluating the node
// answers; a node without either cannot be evaluated.
#include <cstring>
#include <stdexcept>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

constexpr uint64_t kContext = 0x00000001ACB10000ull;
constexpr uint64_t kHandleBase = 0xFFFF800000000000ull;
constexpr uint32_t kOutputSignature = 0x426F6541;  // "AeoB"

class SimAcpiNamespace : public AcpiNamespaceFacility {
public:
    struct Entry {
        uint32_t name = 0;
        int parent = -1;
        std::vector<int> children;
        bool evaluates = false;
        std::vector<uint32_t> values;
    };
    std::vector<Entry> entries;  // entries[0] is the root

    bool Root(const char* deviceName, uint64_t* context, Node* root) override {
        if (!deviceName || !*deviceName) return false;
        *context = kContext;
        *root = NodeOf(0);
        return true;
    }

    bool Related(uint64_t handle, uint32_t relation, Node* out) override {
        int i = IndexOf(handle);
        if (i < 0) return false;
        Node n = NodeOf(i);
        uint64_t target = relation >= 1 && relation <= 3 ? n.links[relation - 1] : 0;
        if (!target) return false;
        *out = NodeOf(IndexOf(target));
        return true;
    }

    bool Evaluate(uint64_t context, uint64_t handle, std::vector<uint8_t>* out) override {
        int i = IndexOf(handle);
        if (context != kContext || i < 0 || !entries[size_t(i)].evaluates) return false;
        const auto& values = entries[size_t(i)].values;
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

private:
    static uint64_t HandleOf(int i) { return kHandleBase + uint64_t(i + 1) * 0x40; }
    int IndexOf(uint64_t handle) const {
        if (handle <= kHandleBase || (handle - kHandleBase) % 0x40) return -1;
        uint64_t i = (handle - kHandleBase) / 0x40 - 1;
        return i < entries.size() ? int(i) : -1;
    }
    Node NodeOf(int i) const {
        const Entry& e = entries[size_t(i)];
        Node n;
        n.handle = HandleOf(i);
        n.name = e.name;
        if (e.parent >= 0) {
            n.links[0] = HandleOf(e.parent);
            const auto& siblings = entries[size_t(e.parent)].children;
            for (size_t k = 0; k + 1 < siblings.size(); ++k)
                if (siblings[k] == i) n.links[2] = HandleOf(siblings[k + 1]);
        }
        if (!e.children.empty()) {
            n.links[1] = HandleOf(e.children.front());
            n.links[3] = HandleOf(e.children.back());
        }
        return n;
    }
};

uint32_t PackName(const std::string& text) {
    if (text.empty() || text.size() > 4) throw std::runtime_error("machine.json: acpi_namespace: bad name \"" + text + "\"");
    uint32_t name = 0;
    for (size_t i = 0; i < 4; ++i) name |= uint32_t(uint8_t(i < text.size() ? text[i] : '_')) << (8 * i);
    return name;
}

void AddChildren(SimAcpiNamespace* ns, int parent, const nlohmann::json& node, int depth) {
    if (depth > 64) throw std::runtime_error("machine.json: acpi_namespace: nested too deep");
    if (!node.contains("children")) return;
    const auto& children = node["children"];
    if (!children.is_array()) throw std::runtime_error("machine.json: acpi_namespace: children must be a list");
    for (const auto& c : children) {
        if (!c.is_object() || !c.contains("name") || !c["name"].is_string())
            throw std::runtime_error("machine.json: acpi_namespace: every node needs a name");
        SimAcpiNamespace::Entry e;
        e.name = PackName(c["name"].get<std::string>());
        e.parent = parent;
        if (c.contains("value")) {
            e.evaluates = true;
            e.values.push_back(c["value"].get<uint32_t>());
        } else if (c.contains("values")) {
            e.evaluates = true;
            for (const auto& v : c["values"]) e.values.push_back(v.get<uint32_t>());
        }
        int index = int(ns->entries.size());
        ns->entries.push_back(e);
        ns->entries[size_t(parent)].children.push_back(index);
        AddChildren(ns, index, c, depth + 1);
    }
}

}  // namespace

std::shared_ptr<AcpiNamespaceFacility> MakeAcpiNamespace(const Profile& profile) {
    if (!profile.json.contains("acpi_namespace")) return nullptr;
    const auto& cfg = profile.json["acpi_namespace"];
    if (!cfg.is_object()) throw std::runtime_error("machine.json: acpi_namespace must be an object");
    auto ns = std::make_shared<SimAcpiNamespace>();
    SimAcpiNamespace::Entry root;
    root.name = 0x5F5F5F5C;  // "\___"
    ns->entries.push_back(root);
    try {
        AddChildren(ns.get(), 0, cfg, 0);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("machine.json: acpi_namespace: ") + e.what());
    }
    return ns;
}

}  // namespace machine::sim
