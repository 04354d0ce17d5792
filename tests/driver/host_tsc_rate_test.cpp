// The driver's time-stamp rate on a host machine whose processors a test
// makes: the rate the kernel publishes (cpuN/tsc_freq_khz) is taken as it
// stands, else the one the processor states in leaf 0x15 (crystal times
// ratio, as Intel's processors from Skylake on give it); a counter that is
// not invariant is measured on every processor at once, each at its own
// rate. The processors' counters tick at rates of the test's choosing on the
// real clock, so a rate that was measured where it should have been taken
// (or taken from another processor) shows.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/qerd/handlers.h"
#include "platform/win32/threads.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/processor_runner.h"

namespace {

// Processors whose counters tick at `ghz` each, on the machine's real clock.
class RatedCpus : public machine::CpuFacility {
public:
    RatedCpus(std::shared_ptr<machine::Clock> clock, std::vector<double> ghz, bool invariant, machine::CpuidRegs leaf15)
        : clock_(std::move(clock)), ghz_(std::move(ghz)), invariant_(invariant), leaf15_(leaf15) {}
    int LogicalCount() const override { return int(ghz_.size()); }
    bool Cpuid(int cpu, uint32_t leaf, uint32_t, machine::CpuidRegs* out) override {
        if (cpu < 0 || cpu >= LogicalCount()) return false;
        *out = machine::CpuidRegs{};
        if (leaf == 0) *out = {0x16, 0x756E6547, 0x6C65746E, 0x49656E69};  // GenuineIntel
        if (leaf == 0x15) *out = leaf15_;
        if (leaf == 0x80000000u) out->eax = 0x80000008u;
        if (leaf == 0x80000007u) out->edx = invariant_ ? 1u << 8 : 0;
        return true;
    }
    bool ReadTsc(int cpu, uint64_t* out) override {
        if (cpu < 0 || cpu >= LogicalCount()) return false;
        *out = uint64_t(double(clock_->NowNs()) * ghz_[size_t(cpu)]);
        return true;
    }
    bool Xgetbv(int, uint32_t, uint64_t*) override { return false; }
    bool ReadMsr(int, uint32_t, uint64_t*) override { return false; }
    bool WriteMsr(int, uint32_t, uint64_t) override { return false; }
    int PackageOf(int) override { return 0; }

private:
    std::shared_ptr<machine::Clock> clock_;
    std::vector<double> ghz_;
    bool invariant_;
    machine::CpuidRegs leaf15_;
};

class RatedHost : public machine::Machine {
public:
    RatedHost(std::vector<double> ghz, bool invariant, machine::CpuidRegs leaf15 = {}) {
        cpu = std::make_unique<RatedCpus>(clock, std::move(ghz), invariant, leaf15);
    }
    bool IsSimulated() const override { return false; }
};

// The driver's clock measurement of the time-stamp counter on logical
// processor `cpu`, in Hz; -1 when it fails.
int64_t MeasuredOn(machine::Machine& m, int cpu) {
    int64_t hz = -1;
    cputest::OnProcessor(cpu, [&] {
        uint8_t in[4] = {0x10, 0, 0, 0}, out[8] = {};
        qerd::detail::Call call{in, sizeof in, out, sizeof out, m};
        if (qerd::detail::MeasureClock(call))
            hz = int64_t(uint64_t(kmd::GetDword(out, 0)) << 32 | kmd::GetDword(out, 1));
    });
    return hz;
}

std::string Ghz(int64_t hz) {
    char s[32];
    std::snprintf(s, sizeof s, "%.4f", double(hz) / 1e9);
    return s;
}

TEST(HostTscRates, StatedByTheKernelOrTheProcessorElseMeasuredOnEveryProcessor) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    const int usable = win32::LogicalProcessorCount();
    if (usable < 2) GTEST_SKIP() << "one processor";
    const int n = usable < 4 ? usable : 4;
    testsupport::Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const testsupport::KernelTree&, testsupport::Answers& out) {
            // Leaf 0x15 of a Skylake-S: a 24 MHz crystal, ratio 176/2.
            const machine::CpuidRegs skylake{2, 176, 24000000, 0};
            // The first processor's folder of the kernel, with what the
            // kernel publishes there or nothing.
            const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(win32::HostProcessorOf(0));
            if (mount("none", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
                throw std::runtime_error("tmpfs on " + dir + ": " + strerror(errno));
            {
                // The kernel's calibration is taken before the processor's
                // own figure.
                std::ofstream(dir + "/tsc_freq_khz") << "2904012\n";
                qerd::detail::ForgetHostTscRates();
                RatedHost host({1.0, 1.0}, true, skylake);
                out["kernel"] = Ghz(MeasuredOn(host, 0));
                unlink((dir + "/tsc_freq_khz").c_str());
            }
            {
                qerd::detail::ForgetHostTscRates();
                RatedHost host({1.0, 1.0}, true, skylake);
                out["leaf 15"] = Ghz(MeasuredOn(host, 0));
                // Its package's rate serves the second processor.
                out["leaf 15, second"] = Ghz(MeasuredOn(host, 1));
            }
            {
                qerd::detail::ForgetHostTscRates();
                std::vector<double> ghz;
                for (int i = 0; i < n; ++i) ghz.push_back(1.0 + 0.5 * i);
                RatedHost host(ghz, false, skylake);
                for (int i = n - 1; i >= 0; --i) out["own " + std::to_string(i)] = Ghz(MeasuredOn(host, i));
            }
            qerd::detail::ForgetHostTscRates();
            umount(dir.c_str());
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["kernel"], "2.9040");
    EXPECT_EQ(a["leaf 15"], "2.1120");
    EXPECT_EQ(a["leaf 15, second"], "2.1120");
    // Measured over 50 ms of the real clock, to a few parts in ten thousand.
    for (int i = 0; i < n; ++i) {
        const std::string key = "own " + std::to_string(i);
        ASSERT_FALSE(a[key].empty()) << key;
        EXPECT_NEAR(std::stod(a[key]), 1.0 + 0.5 * i, 0.01 * (1.0 + 0.5 * i)) << key;
    }
}

}  // namespace
