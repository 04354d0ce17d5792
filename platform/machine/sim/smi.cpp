// The simulated system-management handler: a table of answers by call code
// and argument, as a notebook firmware's handler gives them.
#include <array>
#include <map>
#include <stdexcept>
#include <utility>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

using json = sim::Json;

uint32_t Dword(const json& v, const std::string& key) { return static_cast<uint32_t>(ChipNumber(v, 0xFFFFFFFFu, key)); }

class SimSmi : public SmiFacility {
public:
    // An object without "answers" leaves the table empty, so each Call returns false.
    explicit SimSmi(const json& cfg) {
        if (!cfg.contains("answers")) return;
        const json& rows = ProfileList(cfg["answers"], "smi.answers");
        for (size_t r = 0; r < rows.size(); ++r) {
            const json& row = rows[r];
            const std::string at = "smi.answers[" + std::to_string(r) + "]";
            const json& answer = row.at("answer");
            if (!answer.is_array() || answer.size() != 4) throw std::runtime_error("machine.json: smi: an answer is four dwords");
            std::array<uint32_t, 4> a{};
            for (size_t i = 0; i < 4; ++i) a[i] = Dword(answer[i], at + ".answer[" + std::to_string(i) + "]");
            // A row without "argument" is stored under argument 0 and is no wildcard: a call with
            // argument 1 misses it. A later row with the same pair replaces the earlier one.
            answers_[{Dword(row.at("code"), at + ".code"), Dword(row.value("argument", json(0)), at + ".argument")}] = a;
        }
    }
    // On entry registers 0 and 1 are the code and the argument; on true all four hold the answer.
    // On false they keep the caller's values.
    bool Call(uint32_t registers[4]) override {
        auto it = answers_.find({registers[0], registers[1]});
        if (it == answers_.end()) return false;
        for (size_t i = 0; i < 4; ++i) registers[i] = it->second[i];
        return true;
    }

private:
    std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> answers_;
};

}  // namespace

// Null when the profile has no "smi". JSON errors, such as a row without "code", are rethrown as
// runtime_error with the place named.
std::unique_ptr<SmiFacility> MakeSmi(const Profile& profile) {
    if (!profile.json.contains("smi")) return nullptr;
    try {
        return std::make_unique<SimSmi>(profile.json["smi"]);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("machine.json: smi: ") + e.what());
    }
}

}  // namespace machine::sim
