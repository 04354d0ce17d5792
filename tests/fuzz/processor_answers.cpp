// What a processor of the smaller makers answers: the first byte picks the
// vendor string, the next bytes the maximum leaves of the standard, extended,
// Centaur and Transmeta ranges, then the words of every leaf the vendor
// objects read and the model-specific registers they ask for. The record
// identifies the processor and is asked every live value; whatever the
// answers, the counts stay positive, the texts terminated and the leaf dump
// bounded.
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kVendors[] = {"CentaurHauls", "CyrixInstead", "Geode by NSC", "GenuineTMx86",
                                    "UMC UMC UMC ", "NexGenDriven", "RiseRiseRise", "Vortex86 SoC"};
constexpr uint32_t kMsrs[] = {0x2A, 0x10A, 0x147, 0xCD, 0x198, 0x1153, 0x1154, 0x1610, 0x1002};

struct Lines : CLeafWriter {
    int n = 0;
    void Line(const char*, const char*, const char*, ...) override { ++n; }
};

void Words(fuzz::Bytes& in, uint32_t leaf, std::string* text) {
    char line[80];
    const uint32_t a = in.U32(), b = in.U32(), c = in.U32(), d = in.U32();
    std::snprintf(line, sizeof line, "CPUID %08X: %08X-%08X-%08X-%08X\n", leaf, a, b, c, d);
    *text += line;
}

// A range's first leaf with its maximum (`top` leaves above the base, or a
// value below the base when `top` has bit 7 set), then the words of its
// leaves up to `count`.
void Range(fuzz::Bytes& in, uint32_t base, int count, const uint32_t head[3], std::string* text) {
    const uint8_t top = in.Byte();
    const uint32_t max = top & 0x80 ? top & 0x7F : base + (top & 0x3F);
    char line[80];
    std::snprintf(line, sizeof line, "CPUID %08X: %08X-%08X-%08X-%08X\n", base, max, head[0], head[2], head[1]);
    *text += line;
    for (int i = 1; i <= count; ++i) Words(in, base + static_cast<uint32_t>(i), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    const char* vendor = kVendors[in.Byte() % (sizeof kVendors / sizeof kVendors[0])];
    uint32_t head[3];
    std::memcpy(head, vendor, 12);
    const uint32_t none[3] = {0, 0, 0};
    std::string text;
    Range(in, 0, 2, head, &text);
    Range(in, 0x80000000u, 8, none, &text);
    Range(in, 0xC0000000u, 4, none, &text);
    Range(in, 0x80860000u, 7, none, &text);
    machine::sim::Json cfg = machine::sim::Json::object();
    for (uint32_t msr : kMsrs) {
        const uint32_t low = in.U32(), high = in.U32();
        // A register whose low word ends in 0xFF faults, as one the part
        // does not have.
        if ((low & 0xFF) != 0xFF) cfg["msr"][std::to_string(msr)] = (uint64_t(high) << 32) | low;
    }
    try {
        m.cpu = machine::sim::MakeCpuFromText(text, cfg, *m.clock);
    } catch (const std::runtime_error&) {
        return 0;
    }
    {
        fuzz::RootScope scope;  // the record's sensors go with the input
        CCPUThread record;
        record.Identify();
        if (record.GetCoreCount() < 1 || record.GetLogicalCount() < 1) fuzz::FuzzFail("a count below 1");
        for (const char* t : {record.name, record.brandString, record.codeName, record.revision})
            if (strnlen(t, 128) == 128) fuzz::FuzzFail("an unterminated text");
        record.GetMultiplier();
        record.UpdateTemperatures();
        record.MeasureBusClock();
        for (CCPUInfos* level : {record.GetVendorInfos(), record.GetFamilyInfos()}) {
            if (!level) continue;
            Lines lines;
            level->DumpLeaves(&lines);
            if (lines.n > 2 + kMaxSubleaves) fuzz::FuzzFail("a leaf dump beyond its bound");
        }
    }
    return 0;
}
