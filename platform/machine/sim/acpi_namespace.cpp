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
#include <stdexcept>

#include "platform/machine/acpi_tree.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

uint32_t PackName(const std::string& text) {
    uint32_t name = 0;
    if (!AcpiTree::PackName(text, &name))
        throw std::runtime_error("machine.json: acpi_namespace: bad name \"" + text + "\"");
    return name;
}

void AddChildren(AcpiTree* ns, int parent, const sim::Json& node, int depth) {
    if (depth > 64) throw std::runtime_error("machine.json: acpi_namespace: nested too deep");
    if (!node.contains("children")) return;
    const auto& children = node["children"];
    if (!children.is_array()) throw std::runtime_error("machine.json: acpi_namespace: children must be a list");
    for (const auto& c : children) {
        if (!c.is_object() || !c.contains("name") || !c["name"].is_string())
            throw std::runtime_error("machine.json: acpi_namespace: every node needs a name");
        AcpiTree::Evaluator evaluate;
        std::vector<uint32_t> values;
        if (c.contains("value")) {
            values.push_back(static_cast<uint32_t>(ProfileNumber(c["value"], "acpi_namespace.value", UINT32_MAX)));
        } else if (c.contains("values")) {
            for (const auto& v : c["values"])
                values.push_back(static_cast<uint32_t>(ProfileNumber(v, "acpi_namespace.values", UINT32_MAX)));
        }
        if (c.contains("value") || c.contains("values"))
            evaluate = [values](std::vector<uint32_t>* out) {
                *out = values;
                return true;
            };
        const int index = ns->Add(parent, PackName(c["name"].get<std::string>()), std::move(evaluate));
        AddChildren(ns, index, c, depth + 1);
    }
}

}  // namespace

std::shared_ptr<AcpiNamespaceFacility> MakeAcpiNamespace(const Profile& profile) {
    if (!profile.json.contains("acpi_namespace")) return nullptr;
    const auto& cfg = profile.json["acpi_namespace"];
    if (!cfg.is_object()) throw std::runtime_error("machine.json: acpi_namespace must be an object");
    auto ns = std::make_shared<AcpiTree>();
    try {
        AddChildren(ns.get(), 0, cfg, 0);
    } catch (const sim::Json::exception& e) {
        throw std::runtime_error(std::string("machine.json: acpi_namespace: ") + e.what());
    }
    return ns;
}

}  // namespace machine::sim
