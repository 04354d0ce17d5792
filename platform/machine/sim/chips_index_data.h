// Index/data register pairs in a simulated function's configuration space:
// a command (or register number) written to the index register chooses
// what the data register answers, as the message bus of Intel
// systems-on-chip does at 0:0.0 0xD0/0xD4.
//
// machine.json, under "pci":
//   "index_data": [{
//     "function": "00:00.0",     the function that holds the pair
//     "index": "0xD0",           the index register (a dword)
//     "data": "0xD4",            the data register (a dword)
//     "answers": [{"index": "0x10010100", "name": "DTR0", "value": "0x00005222"}, ...]
//   }, ...]
// While the index register holds a listed command the data register reads
// that answer; any other command leaves it reading its stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine/machine.h"

namespace machine::sim {

class SimPci;

class SimIndexDataPairs {
public:
    explicit SimIndexDataPairs(const nlohmann::json& pairs);
    // Puts the chosen answer over the bytes of a read of `at` (the
    // function's stored configuration in `config`).
    void OverlayRead(const PciAddress& at, uint32_t offset, uint8_t* buffer, size_t length,
                     const std::vector<uint8_t>& config) const;

private:
    struct Pair {
        PciAddress at;
        uint32_t index = 0, data = 0;
        std::map<uint32_t, uint32_t> answers;
    };
    std::vector<Pair> pairs_;
};

}  // namespace machine::sim
