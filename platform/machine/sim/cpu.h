// The simulated processors (sim/cpu.cpp) as tests see them: model-specific
// register writes can be logged, so a test asserts what the program wrote and
// that it put back what it changed, and a test can change a register while
// the program runs (a temperature, a status bit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/sim/json.h"

#include "platform/machine/machine.h"

namespace machine::sim {

struct MsrWrite {
    int cpu;
    uint32_t index;
    uint64_t value;
};

class SimCpuFacility : public CpuFacility {
public:
    virtual void SetLogging(bool on) = 0;
    // The writes since logging was switched on or last taken, in order.
    virtual std::vector<MsrWrite> TakeLog() = 0;
    // Sets a register of one processor (-1: of all) as the hardware would.
    virtual void SetMsr(int cpu, uint32_t index, uint64_t value) = 0;
    // The next reads of a register of one processor (-1: of all) answer
    // these values, one each, in order: a register that changes (or a
    // counter that stands still) between two samples of a measurement.
    // A plain register keeps the last one; a counter then counts on with
    // the clock.
    virtual void QueueMsrReads(int cpu, uint32_t index, const std::vector<uint64_t>& values) = 0;
    // How many identification instructions ran, on every processor: the
    // busy delays that count instructions instead of sleeping are measured
    // by it.
    virtual uint64_t IdentificationCount() const = 0;
};

// The processors of a dump given as text (the profile's cpuid.txt) with the
// profile's "cpu" object; throws std::runtime_error as the profile's builder
// does for a value it cannot take.
std::unique_ptr<SimCpuFacility> MakeCpuFromText(const std::string& dumpText, const sim::Json& cpuConfig,
                                                Clock& clock);

}  // namespace machine::sim
