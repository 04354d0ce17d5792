// Instruction leaves and model-specific registers through the library's
// processor identification: the vendor's family object, names, caches,
// clocks and ratios of logical processor 0. The input is an
// identification-instruction dump text (a simulated machine's cpuid.txt) up
// to the first NUL; the bytes after it answer the model-specific registers,
// eight for each register in the order they are first read (a register
// read after they run out is not there).
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/machine/sim/cpu.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class FuzzCpu : public machine::CpuFacility {
public:
    FuzzCpu(std::unique_ptr<machine::sim::SimCpuFacility> inner, std::vector<uint8_t> msrs)
        : inner_(std::move(inner)), pool_(std::move(msrs)) {}
    // One logical processor: the machine's count stays what it was loaded with.
    int LogicalCount() const override { return 1; }
    bool Cpuid(int cpu, uint32_t leaf, uint32_t subleaf, machine::CpuidRegs* out) override {
        return inner_->Cpuid(cpu, leaf, subleaf, out);
    }
    bool ReadTsc(int cpu, uint64_t* out) override { return inner_->ReadTsc(cpu, out); }
    bool Xgetbv(int cpu, uint32_t index, uint64_t* out) override { return inner_->Xgetbv(cpu, index, out); }
    bool ReadMsr(int cpu, uint32_t index, uint64_t* out) override {
        if (cpu != 0) return false;
        auto it = msrs_.find(index);
        if (it == msrs_.end()) {
            if (used_ + 8 > pool_.size()) return false;
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v |= uint64_t(pool_[used_ + i]) << (8 * i);
            used_ += 8;
            it = msrs_.emplace(index, v).first;
        }
        *out = it->second;
        return true;
    }
    bool WriteMsr(int cpu, uint32_t index, uint64_t value) override {
        if (cpu != 0 || !msrs_.count(index)) return false;
        msrs_[index] = value;
        return true;
    }
    bool HasCpuid(int cpu) override { return inner_->HasCpuid(cpu); }
    uint32_t WriteReadFlags(int cpu, uint32_t value) override { return inner_->WriteReadFlags(cpu, value); }
    void FpuInitAndStore(int cpu, uint16_t* status, uint16_t* control) override {
        inner_->FpuInitAndStore(cpu, status, control);
    }
    uint16_t MachineStatusWord(int cpu) override { return inner_->MachineStatusWord(cpu); }
    uint32_t DivideFlags(int cpu, uint32_t flagsBefore, uint32_t dividend, uint32_t divisor, int bytes) override {
        return inner_->DivideFlags(cpu, flagsBefore, dividend, divisor, bytes);
    }

private:
    std::unique_ptr<machine::sim::SimCpuFacility> inner_;
    std::vector<uint8_t> pool_;
    size_t used_ = 0;
    std::map<uint32_t, uint64_t> msrs_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = end ? size_t(end - data) : size;
    const std::string text(reinterpret_cast<const char*>(data), textSize);
    std::vector<uint8_t> msrs(data + std::min(size, textSize + 1), data + size);
    std::unique_ptr<machine::sim::SimCpuFacility> inner;
    try {
        inner = machine::sim::MakeCpuFromText(text, machine::sim::Json::object(), *m.clock);
    } catch (const std::runtime_error&) {
        return 0;
    }
    m.cpu = std::make_unique<FuzzCpu>(std::move(inner), std::move(msrs));
    {
        fuzz::RootScope scope;  // the record's sensors go with the input
        CCPUThread record;
        record.Identify();
        fuzz::CheckTerminated(record.vendorString, "a processor text is not terminated");
        fuzz::CheckTerminated(record.name, "a processor text is not terminated");
        fuzz::CheckTerminated(record.brandString, "a processor text is not terminated");
        fuzz::CheckTerminated(record.codeName, "a processor text is not terminated");
        fuzz::CheckTerminated(record.revision, "a processor text is not terminated");
        fuzz::CheckFinite(record.currentMultiplier, "a ratio became NaN or infinite");
        fuzz::CheckFinite(record.maxNonTurboRatio, "a ratio became NaN or infinite");
        fuzz::CheckFinite(record.maxTurboRatio, "a ratio became NaN or infinite");
        fuzz::CheckFinite(record.minRatio, "a ratio became NaN or infinite");
        fuzz::CheckFinite(record.highestMultiplier, "a ratio became NaN or infinite");
        fuzz::CheckFinite(record.technology, "a ratio became NaN or infinite");
    }
    m.cpu.reset();
    return 0;
}
