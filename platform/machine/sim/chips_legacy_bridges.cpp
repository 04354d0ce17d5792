// Chip models of early host bridges and processors whose configuration
// registers sit behind the index port 0x22: an index/data pair (data at
// 0x23 or 0x24) where part of the register file answers only while a gate
// register holds its opening value. The ALi M1489 opens its registers with
// 0xC5 in index 0x03; the Cyrix processors map their extended registers
// (the GCR at 0xB8 among them) while CCR3 (index 0xC3) has MAPEN, bit 4, set.
//
// machine.json, in "chips":
//   {"kind": "gated_indexed", "index_port": "0x22", "data_port": "0x23",
//    "gate": {"index": "0x03", "mask": "0xFF", "value": "0xC5"},
//    "gated": [["0x10", "0x1F"]],       the indices that need the gate open
//    "registers": {...}, "default": "0xFF", "read_only": [...]}
// A gated index reads the default and drops writes while the gate is
// closed; the gate register itself and every other index always answer.
#include <stdexcept>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

using json = sim::Json;

class GatedIndexedChip : public PortChip {
public:
    // `path` names the chip in an error ("chips[0]").
    GatedIndexedChip(const json& cfg, const std::string& path)
        : indexPort_(static_cast<uint16_t>(ChipNumber(cfg.at("index_port"), 0xFFFF, path + ".index_port"))),
          dataPort_(static_cast<uint16_t>(cfg.contains("data_port") ? ChipNumber(cfg["data_port"], 0xFFFF, path + ".data_port")
                                                                     : indexPort_ + 1u)),
          gateIndex_(static_cast<uint8_t>(ChipNumber(cfg.at("gate").at("index"), 0xFF, path + ".gate.index"))),
          gateMask_(static_cast<uint8_t>(ChipNumber(cfg.at("gate").value("mask", json(0xFF)), 0xFF, path + ".gate.mask"))),
          gateValue_(static_cast<uint8_t>(ChipNumber(cfg.at("gate").at("value"), 0xFF, path + ".gate.value"))),
          default_(static_cast<uint8_t>(cfg.contains("default") ? ChipNumber(cfg["default"], 0xFF, path + ".default") : 0xFF)),
          file_(cfg, path) {
        const json& gated = cfg.contains("gated") ? ProfileList(cfg["gated"], path + ".gated") : json::array();
        for (const json& range : gated) {
            if (!range.is_array() || range.size() != 2) throw std::runtime_error("gated: [first, last] pairs");
            gated_.emplace_back(static_cast<uint8_t>(ChipNumber(range[0], 0xFF, path + ".gated")),
                                static_cast<uint8_t>(ChipNumber(range[1], 0xFF, path + ".gated")));
        }
    }
    bool Claims(uint16_t port) const override { return port == indexPort_ || port == dataPort_; }
    uint8_t ReadByte(uint16_t port) override {
        if (port == indexPort_) return index_;
        return Answers(index_) ? file_.Read(index_) : default_;
    }
    void WriteByte(uint16_t port, uint8_t value) override {
        if (port == indexPort_) {
            index_ = value;
            return;
        }
        if (Answers(index_)) file_.Write(index_, value);
    }

private:
    bool Answers(uint8_t index) const {
        if ((file_.Read(gateIndex_) & gateMask_) == gateValue_) return true;
        for (const auto& [first, last] : gated_)
            if (index >= first && index <= last) return false;
        return true;
    }

    uint16_t indexPort_, dataPort_;
    uint8_t gateIndex_, gateMask_, gateValue_;
    uint8_t default_;
    uint8_t index_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> gated_;
    RegisterFile file_;
};

}  // namespace

std::unique_ptr<PortChip> MakeLegacyBridgeChip(const json& cfg, const std::string& path) {
    return std::make_unique<GatedIndexedChip>(cfg, path);
}

}  // namespace machine::sim
