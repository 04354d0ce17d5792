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

// `path` names the node in an error ("acpi_namespace.children[0]").
void AddChildren(AcpiTree* ns, int parent, const sim::Json& node, const std::string& path, int depth) {
    if (depth > 64) throw std::runtime_error("machine.json: acpi_namespace: nested too deep");
    if (!node.contains("children")) return;
    const auto& children = node["children"];
    if (!children.is_array()) throw std::runtime_error("machine.json: acpi_namespace: children must be a list");
    for (size_t i = 0; i < children.size(); ++i) {
        const auto& c = children[i];
        const std::string at = path + ".children[" + std::to_string(i) + "]";
        if (!c.is_object() || !c.contains("name"))
            throw std::runtime_error("machine.json: acpi_namespace: every node needs a name");
        const std::string& name = ProfileText(c["name"], at + ".name");
        AcpiTree::Evaluator evaluate;
        std::vector<uint32_t> values;
        if (c.contains("value")) {
            values.push_back(static_cast<uint32_t>(ProfileNumber(c["value"], at + ".value", UINT32_MAX)));
        } else if (c.contains("values")) {
            const auto& list = c["values"];
            if (!list.is_array()) throw std::runtime_error("machine.json: " + at + ".values must be a list");
            for (size_t k = 0; k < list.size(); ++k)
                values.push_back(static_cast<uint32_t>(
                    ProfileNumber(list[k], at + ".values[" + std::to_string(k) + "]", UINT32_MAX)));
        }
        if (c.contains("value") || c.contains("values"))
            evaluate = [values](std::vector<uint32_t>* out) {
                *out = values;
                return true;
            };
        const int index = ns->Add(parent, PackName(name), std::move(evaluate));
        AddChildren(ns, index, c, at, depth + 1);
    }
}

}  // namespace

std::shared_ptr<AcpiNamespaceFacility> MakeAcpiNamespace(const Profile& profile) {
    if (!profile.json.contains("acpi_namespace")) return nullptr;
    const auto& cfg = profile.json["acpi_namespace"];
    if (!cfg.is_object()) throw std::runtime_error("machine.json: acpi_namespace must be an object");
    auto ns = std::make_shared<AcpiTree>();
    AddChildren(ns.get(), 0, cfg, "acpi_namespace", 0);
    return ns;
}

}  // namespace machine::sim
