// The record of an ARM processor, which has no identification instruction
// to ask: named from the system's description of each processor under
// HARDWARE\DESCRIPTION\System\CentralProcessor\N, counted from the system
// environment's NUMBER_OF_PROCESSORS. The values are laid out as the system
// keeps them: the names and the environment variable as texts (REG_SZ),
// "~MHz" as a REG_DWORD.
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/root.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Machine(const std::string& registry) {
    return R"({"environment": {"arch": "arm64", "wow64": true, "registry": {)" + registry +
           R"(}}, "cpu": {"logical_processors": 8}})";
}

const char* const kDescription = R"("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0": {
      "VendorIdentifier": "Qualcomm Technologies Inc",
      "ProcessorNameString": "Snapdragon (TM) 8cx @ 2.84 GHz",
      "Identifier": "ARMv8 (64-bit) Family 8 Model D4B Revision   E",
      "~MHz": 2842})";

TEST(ArmProcessorRecord, NamedAndCountedFromTheSystemsDescription) {
    struct Case {
        const char* what;
        std::string registry;
        const char* name, *spec;
        int mhz, cores;
        bool armClass;
    };
    const std::string environment =
        R"("SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment": {"NUMBER_OF_PROCESSORS": "8"})";
    const Case kCases[] = {
        {"the whole description", std::string(kDescription) + ", " + environment, "Snapdragon (TM) 8cx @ 2.84 GHz",
         "ARMv8 (64-bit) Family 8 Model D4B Revision   E", 2842, 8, true},
        // The environment variable as a number is taken too.
        {"the count as a number", std::string(kDescription) +
             R"(, "SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment": {"NUMBER_OF_PROCESSORS": 8})",
         "Snapdragon (TM) 8cx @ 2.84 GHz", "ARMv8 (64-bit) Family 8 Model D4B Revision   E", 2842, 8, true},
        // A clock stored as text is no clock.
        {"a clock that is text",
         R"("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0": {"VendorIdentifier": "ARM Limited",
            "ProcessorNameString": "Cortex-A76", "~MHz": "2842"}, )" + environment,
         "Cortex-A76", "", -1, 8, false},
        {"no description at all", "", "ARM Processor", "", -1, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(Machine(c.registry));
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ZARVOSDK::DeleteInstance();
        {
            CCPUInterface cpu(0);
            ASSERT_EQ(cpu.Init(), 1);
            ASSERT_GE(cpu.GetPackageCount(), 1);
            CProcessor* p = cpu.GetProcessor(0);
            CCPUThread* r = p->GetFirstThread();
            ASSERT_NE(r, nullptr);
            EXPECT_NE(dynamic_cast<CCPUThread_ARM*>(r), nullptr);
            EXPECT_STREQ(p->GetName(), c.name);
            EXPECT_STREQ(p->GetSpecification(), c.spec);
            EXPECT_EQ(p->GetStockCoreFrequency(), c.mhz);
            EXPECT_EQ(r->MeasureClock(), c.mhz > 0 ? static_cast<float>(c.mhz) : -1.0f);
            EXPECT_EQ(r->coresPerPackage, c.cores);
            EXPECT_EQ(r->logicalPerPackage, c.cores);
            EXPECT_EQ(p->GetClassCode() == static_cast<int>(CPU_CLASS_ARM), c.armClass);
        }
        ZARVOSDK::DeleteInstance();
    }
}

}  // namespace
