// The identification-instruction dump text (a simulated machine's cpuid.txt),
// through the same builder the profile uses, and what the processors then
// answer: every leaf range's edges, subleaves, model-specific registers and
// the extended control register.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/machine/sim/cpu.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kRangeStarts[] = {0x00000000, 0x40000000, 0x80000000, 0xC0000000};
constexpr uint32_t kMsrs[] = {0x10, 0x17, 0x1A0, 0xCE, 0xE7, 0xE8, 0x198, 0x19C, 0xC00000E7, 0xC0010064, 0xFFFFFFFF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static machine::Clock clock(1000.0);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<machine::sim::SimCpuFacility> cpu;
    try {
        cpu = machine::sim::MakeCpuFromText(text, machine::sim::Json::object(), clock);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const int count = cpu->LogicalCount();
    if (count < 1) fuzz::FuzzFail("a dump made no processor");
    for (int c = 0; c < count && c < 2; ++c) {
        machine::CpuidRegs r;
        for (uint32_t start : kRangeStarts) {
            cpu->Cpuid(c, start, 0, &r);
            // Up to the range's own maximum, bounded: a dump may claim any.
            const uint32_t top = start + (r.eax >= start ? std::min<uint32_t>(r.eax - start, 0x24) : 0);
            for (uint32_t leaf = start; leaf <= top; ++leaf)
                for (uint32_t sub : {0u, 1u, 0xFFFFFFFFu}) cpu->Cpuid(c, leaf, sub, &r);
            cpu->Cpuid(c, top + 1, 0, &r);
            cpu->Cpuid(c, 0xFFFFFFFF, 0, &r);
        }
        uint64_t v = 0;
        for (uint32_t msr : kMsrs) cpu->ReadMsr(c, msr, &v);
        cpu->ReadTsc(c, &v);
        cpu->Xgetbv(c, 0, &v);
        cpu->Xgetbv(c, 1, &v);
    }
    machine::CpuidRegs r;
    cpu->Cpuid(count, 0, 0, &r);
    cpu->Cpuid(-1, 0, 0, &r);
    return 0;
}
