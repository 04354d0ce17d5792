// The register dumps a simulated super-I/O chip is loaded from: the first
// byte chooses the format (0 a banked dump in protocol-buffer text, else an
// isadump grid), the rest is the text. Whatever is accepted holds only byte
// registers, at byte indices, in byte-numbered banks.
#include <stdexcept>
#include <string>

#include "platform/machine/sim/superio.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckRegisters(const machine::sim::Json& regs) {
    if (!regs.is_object()) fuzz::FuzzFail("registers are not an object");
    for (auto& [k, v] : regs.items()) {
        if (machine::sim::ChipNumber(machine::sim::Json(k), UINT64_MAX, "the dump") > 0xFF) fuzz::FuzzFail("an index beyond a byte");
        const auto* value = v.get_ptr<const machine::sim::Json::number_unsigned_t*>();
        if (!value || *value > 0xFF) fuzz::FuzzFail("a value beyond a byte");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] == 0) {
            machine::sim::BankedDump dump = machine::sim::ParseBankedDump(text);
            CheckRegisters(dump.registers);
            for (auto& [bank, regs] : dump.banks.items()) {
                if (machine::sim::ChipNumber(machine::sim::Json(bank), UINT64_MAX, "the dump") > 0xFF) fuzz::FuzzFail("a bank beyond a byte");
                CheckRegisters(regs);
            }
        } else {
            machine::sim::Json regs = machine::sim::ParseIsaDumpGrid(text);
            CheckRegisters(regs);
            if (regs.size() > 256) fuzz::FuzzFail("more than 256 registers");
        }
    } catch (const std::runtime_error&) {
        return 0;  // a malformed dump is refused, as designed
    }
    return 0;
}
