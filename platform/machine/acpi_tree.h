// An ACPI namespace held as a tree of named nodes, walked as the driver
// walks the firmware's namespace: handles, the parent / first child / next
// sibling links and the evaluation of a node's object into the driver's
// output buffer. A simulated machine's profile and the host's thermal zones
// both describe their namespace this way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace machine {

class AcpiTree : public AcpiNamespaceFacility {
public:
    // The integers an object evaluates to; false: the evaluation failed.
    using Evaluator = std::function<bool(std::vector<uint32_t>* values)>;

    AcpiTree();  // the root "\___" alone
    // A new child of `parent` (0 is the root), last among its siblings;
    // `evaluate` empty: the node cannot be evaluated. Returns its index.
    int Add(int parent, uint32_t name, Evaluator evaluate = nullptr);
    // The child of `parent` with that name, or -1.
    int Child(int parent, uint32_t name) const;
    bool Empty() const { return entries_.size() == 1; }

    // A name segment of one to four characters, padded with '_'; false for
    // an empty or longer text.
    static bool PackName(const std::string& text, uint32_t* name);

    bool Root(const char* deviceName, uint64_t* context, Node* root) override;
    bool Related(uint64_t handle, uint32_t relation, Node* out) override;
    bool Evaluate(uint64_t context, uint64_t handle, std::vector<uint8_t>* outputBuffer) override;

private:
    struct Entry {
        uint32_t name = 0;
        int parent = -1;
        std::vector<int> children;
        Evaluator evaluate;
    };
    static uint64_t HandleOf(int i);
    int IndexOf(uint64_t handle) const;
    Node NodeOf(int i) const;

    std::vector<Entry> entries_;  // entries_[0] is the root
};

}  // namespace machine
