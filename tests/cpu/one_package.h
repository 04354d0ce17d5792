// A libcpuid dump of a one-socket machine through the processor interface,
// as the scan runs it: one package with the cores and threads the
// collection lists.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sdk/core/root.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/support/sim_machine.h"

namespace cputest {

inline void ExpectOnePackage(const std::string& path) {
    const LibcpuidExpected e = ReadLibcpuidExpected(path);
    ASSERT_TRUE(e.ok);
    // The collection dumps one processor; the others are its clones.
    const std::string json = "{\"cpu\": {\"logical_processors\": " + std::to_string(e.logical) + "}}";
    simtest::SimMachine sim(json, {{"cpuid.txt", "@" + path}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ZARVOSDK::DeleteInstance();
    {
        CCPUInterface cpu(0);
        ASSERT_EQ(cpu.Init(), 1);
        EXPECT_EQ(cpu.GetPackageCount(), 1);
        if (cpu.GetPackageCount() >= 1) {
            EXPECT_EQ(cpu.GetProcessor(0)->GetCoreCount(), e.cores);
            EXPECT_EQ(cpu.GetProcessor(0)->GetThreadCount(), e.logical);
        }
    }
    ZARVOSDK::DeleteInstance();
}

}  // namespace cputest
