// The processor interface's threads and its pieces that need no dump: the
// monitoring threads against the locks and Close on a simulated machine,
// the topology split of hand-made records, the package names, the bus-clock
// table and the core clock rule, and the interface on this very machine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "sdk/driver/kmdriver.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/topology_infos.h"
#include "tests/support/bounded_command.h"
#include "tests/support/sim_machine.h"

namespace {

const char kQuadCore[] = "cpuid/instlatx64/GenuineIntel/GenuineIntel00306A9_IvyBridge_CPUID.txt";

// ------------------------------------------------------------ monitoring threads

class Monitoring : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<simtest::SimMachine>("{}", std::map<std::string, std::string>{
                                                               {"cpuid.txt", simtest::FromFile(simtest::TestData(kQuadCore))}});
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        root_ = ZARVOSDK::GetInstance();
        // Init runs under both locks, as the application's scan holds them
        // (the started driver is locked by this thread already).
        int result = 0;
        ASSERT_TRUE(root_->Lock(&result, 1000));
        cpu_ = std::make_unique<CCPUInterface>(CPU_FLAG_MONITOR_THREADS | CPU_FLAG_EXTENDED_QUERIES);
        ASSERT_EQ(cpu_->Init(), 1);
        root_->GetDriver()->Unlock();
        root_->Unlock();
    }
    void TearDown() override {
        if (cpu_) cpu_->Close();
        cpu_.reset();
        sim_.reset();
    }
    // The passes every "CPU %d" thread has made, as its history position
    // counts them (it wraps after 10).
    int PassesOfRecord(int n) {
        CTListIterator<CCPUThread> it(cpu_->threadList);
        int i = 0;
        for (CCPUThread* r = it.First(); r; r = it.Next(), ++i)
            if (i == n) return r->historyPosition;
        return -1;
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    ZARVOSDK* root_ = nullptr;
    std::unique_ptr<CCPUInterface> cpu_;
};

TEST_F(Monitoring, APassThatCannotTakeItsLocksIsSkippedAndCloseStopsEveryThreadPromptly) {
    const int records = cpu_->GetLogicalCount();
    ASSERT_EQ(records, 8);
    EXPECT_EQ(cpu_->serviceThreadCount, 2);  // "System" and one group
    // The library lock held: every pass of the "CPU %d" threads is skipped.
    // The "System" thread may hold the lock while it waits up to 2000 ms for
    // the driver lock, so the test waits for its turn.
    int result = 0;
    bool locked = false;
    for (int attempt = 0; attempt < 30 && !locked; ++attempt) locked = root_->Lock(&result, 1000);
    ASSERT_TRUE(locked);
    // Passes made before the lock was taken do not count.
    {
        CTListIterator<CCPUThread> it(cpu_->threadList);
        for (CCPUThread* r = it.First(); r; r = it.Next()) r->historyPosition = 0;
    }
    Sleep(3000);
    for (int i = 0; i < records; ++i) EXPECT_EQ(PassesOfRecord(i), 0) << "record " << i;
    root_->Unlock();
    // Released: every thread makes its passes again. Without a vendor class
    // each pass measures the clock under the driver lock, so the threads
    // take turns; waited for on the simulated clock.
    auto everyRecord = [&](auto test) {
        for (ULONGLONG waited = 0; waited < 60000; waited += 500, Sleep(500)) {
            bool all = true;
            CTListIterator<CCPUThread> it(cpu_->threadList);
            for (CCPUThread* r = it.First(); r; r = it.Next()) all = all && test(r);
            if (all) return true;
        }
        return false;
    };
    EXPECT_TRUE(everyRecord([](CCPUThread* r) { return r->historyPosition > 0; }));
    // The group thread's utilisation passes make a sensor per record.
    EXPECT_TRUE(everyRecord([](CCPUThread* r) { return r->utilisationSensor != nullptr; }));

    const ULONGLONG before = GetTickCount64();
    cpu_->Close();
    const ULONGLONG took = GetTickCount64() - before;
    // Close waits for the passes in progress; the longest is the "System"
    // thread's, which may wait 2000 ms for the driver lock.
    EXPECT_LE(took, 2600u) << "simulated ms";
    for (HANDLE h : cpu_->monitorHandles) EXPECT_EQ(h, nullptr);
    for (HANDLE h : cpu_->serviceHandles) EXPECT_EQ(h, nullptr);
    // Nothing runs any more: the records keep their state.
    const int after = PassesOfRecord(0);
    Sleep(2000);
    EXPECT_EQ(PassesOfRecord(0), after);
}

TEST_F(Monitoring, CloseEndsThreadsThatSleepOrWaitForALockAtOnce) {
    // The driver lock held, as the application holds it while it closes:
    // the "System" thread waits up to 2000 ms for it, the others sleep out
    // their periods after passes that could not have it.
    int error = 0;
    ASSERT_TRUE(root_->GetDriver()->Lock(&error, 1000));
    Sleep(1500);
    const ULONGLONG before = GetTickCount64();
    cpu_->Close();
    EXPECT_LE(GetTickCount64() - before, 10u) << "simulated ms";
    root_->GetDriver()->Unlock();
    for (HANDLE h : cpu_->monitorHandles) EXPECT_EQ(h, nullptr);
    for (HANDLE h : cpu_->serviceHandles) EXPECT_EQ(h, nullptr);
}

TEST(ProcessorInterface, CloseWithoutMonitoringThreadsReturnsAtOnceAndIndexesBeyondThePackagesAnswerNull) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(simtest::TestData(kQuadCore))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    CCPUInterface cpu(0);
    ASSERT_EQ(cpu.Init(), 1);
    const ULONGLONG before = GetTickCount64();
    cpu.Close();
    EXPECT_LE(GetTickCount64() - before, 10u);
    EXPECT_EQ(cpu.serviceThreadCount, 0);
    EXPECT_EQ(cpu.GetProcessor(cpu.GetPackageCount()), nullptr);
    EXPECT_EQ(cpu.GetProcessor(-1), nullptr);
    EXPECT_NE(cpu.GetProcessorByPackage(0), nullptr);
    EXPECT_EQ(cpu.GetProcessorByPackage(999), nullptr);
}

TEST(ProcessorInterface, WithoutGroupFunctionsAtMost32RecordsAreMadeAndBoundByMask) {
    simtest::SimMachine sim(R"({"cpu": {"logical_processors": 48}})",
                            {{"cpuid.txt", simtest::FromFile(simtest::TestData(kQuadCore))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    // A system before processor groups.
    for (const char* name : {"GetActiveProcessorGroupCount", "GetActiveProcessorCount", "GetThreadGroupAffinity",
                             "SetThreadGroupAffinity", "GetLogicalProcessorInformationEx"})
        win32::testing::HideExport("kernel32", name);
    CCPUInterface cpu(0);
    ASSERT_EQ(cpu.Init(), 1);
    win32::testing::ResetModules();
    EXPECT_EQ(cpu.GetLogicalCount(), 32);
    EXPECT_EQ(cpu.threadList->GetCount(), 32);
    ASSERT_EQ(cpu.groupCount, 1);
    EXPECT_EQ(cpu.groups[0].mask, 0xFFFFu);
    CTListIterator<CCPUThread> it(cpu.threadList);
    int i = 0;
    for (CCPUThread* r = it.First(); r; r = it.Next(), ++i) {
        EXPECT_EQ(r->processorNumber, i);
        EXPECT_STREQ(r->vendorString, "GenuineIntel");
        EXPECT_TRUE(std::strncmp(r->name, "Intel ", 6) == 0) << r->name;
    }
}

// ------------------------------------------------------------ topology of hand-made records

// Records as an identification would leave them, for the topology alone.
class Records : public ::testing::Test {
protected:
    void TearDown() override {
        cpu_.reset();
        ZARVOSDK::DeleteInstance();
    }
    CCPUThread* Add(int apicId, int logical, int cores) {
        auto* r = new CCPUThread;
        r->apicId = apicId;
        r->logicalPerPackage = logical;
        r->coresPerPackage = cores;
        cpu_->threadList->Add(r);
        return r;
    }
    std::unique_ptr<CCPUInterface> cpu_ = std::make_unique<CCPUInterface>(0);
};

TEST_F(Records, EightThreadsOfFourCoresAreOnePackageWithTwoThreadsPerCore) {
    for (int i = 0; i < 8; ++i) Add(i, 8, 4);
    cpu_->BuildTopology();
    ASSERT_EQ(cpu_->GetPackageCount(), 1);
    CProcessor* p = cpu_->GetProcessor(0);
    EXPECT_EQ(p->GetCoreCount(), 4);
    EXPECT_EQ(p->GetThreadCount(), 8);
    CTListIterator<CCPUThread> it(cpu_->threadList);
    int i = 0;
    for (CCPUThread* r = it.First(); r; r = it.Next(), ++i) {
        EXPECT_EQ(r->coreId, i / 2);
        EXPECT_EQ(r->smtId, i % 2);
        EXPECT_EQ(r->threadIndex, i);
    }
}

TEST_F(Records, IdsThatAreNotUniqueAreNumberedAndBecomePackagesOfTheirOwn) {
    for (int i = 0; i < 3; ++i) Add(0, 1, 1);
    cpu_->BuildTopology();
    EXPECT_EQ(cpu_->GetPackageCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpu_->GetProcessor(i)->packageId, i);
}

TEST_F(Records, APackageShiftFromTheFamilyObjectWins) {
    for (int id : {0, 1, 2, 3, 32, 33, 34, 35}) Add(id, 8, 8)->apicPackageShift = 5;
    cpu_->BuildTopology();
    ASSERT_EQ(cpu_->GetPackageCount(), 2);
    EXPECT_EQ(cpu_->GetProcessor(1)->packageId, 1);
    EXPECT_EQ(cpu_->GetProcessor(1)->GetCoreCount(), 4);
}

TEST_F(Records, ACacheSharedByTwoThreadsIsListedOncePerCore) {
    for (int i = 0; i < 8; ++i) Add(i, 8, 4);
    CCPUThread* first = cpu_->threadList->GetHead()->GetElement();
    CCacheDescriptor* l2 = first->FindOrAddCache(2, 3);
    l2->sharingCount = 2;
    CCacheDescriptor* l3 = first->FindOrAddCache(3, 3);
    l3->sharingCount = 16;  // more than the package: one instance
    cpu_->BuildTopology();
    CProcessor* p = cpu_->GetProcessor(0);
    EXPECT_EQ(p->CountCaches(2, 3), 4);
    EXPECT_EQ(p->CountCaches(3, 3), 1);
    EXPECT_EQ(p->FindCache(2, 3), l2);
    EXPECT_EQ(p->CountCaches(1, 1), 0);
}

TEST_F(Records, NodesComplexesAndTheBigCoresOfAHybrid) {
    for (int i = 0; i < 4; ++i) {
        CCPUThread* r = Add(i, 4, 4);
        r->nodeId = 0;
        r->complexId = i / 2;
        r->maxTurboRatio = i < 2 ? 50.0f : 38.0f;
    }
    cpu_->BuildTopology();
    CProcessor* p = cpu_->GetProcessor(0);
    CCPUNode* node = p->FindNode(0);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->FindComplex(1), nullptr);
    EXPECT_EQ(node->FindComplex(1)->coreList->GetCount(), 2);
    EXPECT_EQ(p->CountBigCores(nullptr), 2);
    ASSERT_NE(p->GetCore(0), nullptr);
    ASSERT_NE(p->GetCore(3), nullptr);
    EXPECT_EQ(p->GetCore(0)->flags & CCPUCore::FLAG_BIG, CCPUCore::FLAG_BIG);
    EXPECT_EQ(p->GetCore(3)->flags & CCPUCore::FLAG_BIG, 0);
    EXPECT_EQ(p->GetCoreMaxMultiplier(0), 50.0f);
    EXPECT_EQ(p->GetCoreMinMultiplier(0), -1.0f);
    // The clock sensor of each core is attached as "Core #n".
    EXPECT_STREQ(p->GetCore(2)->GetFirstThread()->clockSensor->name, "Core #2");
}

TEST_F(Records, ARecordThatWasNeverIdentifiedKeepsItsDefaults) {
    CCPUThread* r = Add(0, 1, 1);
    cpu_->BuildTopology();
    CProcessor* p = cpu_->GetProcessor(0);
    EXPECT_STREQ(p->GetName(), "Unknown Processor");
    EXPECT_EQ(p->GetClassCode(), 0);
    EXPECT_EQ(r->packageCode, -1);
    EXPECT_STREQ(p->GetPackage(), "");
    EXPECT_EQ(r->GetMultiplier(), -1.0f);
    EXPECT_EQ(r->MeasureCoreClock(), -1.0f);
    EXPECT_EQ(p->GetRatedBusFrequency(), -1.0f);
}

// ------------------------------------------------------------ tables and rules

TEST(ProcessorPackage, NamesByPackageCode) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        // code     name
        {0x10001, "Socket 4 (273)"},
        {0x10039, "Socket FS1 (905)"},
        {0x1003A, ""},
        {0x1003B, ""},
        {0x1003F, ""},
        {0x10040, "Socket 1150 LGA"},
        {0x10056, "Socket AM4 (1331)"},
        {0x1005F, "Socket SP3r2 (4094)"},
        {0x10072, "Socket 1744 FCBGA"},
        {0x10073, "Socket AM5 (1718)"},
        {0x10083, "Socket FP11"},
        {0x10084, "Socket FL1"},
        {0x10085, ""},
        {0x20007, "Slot A"},
        {-1, ""},
    };
    for (const auto& c : cases) {
        CCPUInterface cpu(0);
        auto* r = new CCPUThread;
        r->packageCode = c.code;
        cpu.threadList->Add(r);
        cpu.BuildTopology();
        EXPECT_STREQ(cpu.GetProcessor(0)->GetPackage(), c.name) << std::hex << c.code;
    }
    ZARVOSDK::DeleteInstance();
}

TEST(ProcessorClocks, ExactRatedBusClocks) {
    const struct {
        int rated;
        float exact;
    } cases[] = {{25, 25.0f}, {33, 33.34f}, {66, 66.67f}, {83, 83.34f}, {133, 133.34f},
                 {150, -1.0f}, {400, 400.0f}, {-1, -1.0f}};
    CCPUThread r;
    for (const auto& c : cases) {
        r.ratedBusClock = c.rated;
        EXPECT_EQ(r.GetExactRatedBusClock(), c.exact) << c.rated;
    }
    ZARVOSDK::DeleteInstance();
}

TEST(ProcessorClocks, ACoreWithoutMultiplierDerivesItFromItsClock) {
    const struct {
        CPU_CLASS classCode;
        float measured, multiplier, clock;
    } cases[] = {
        // class                       measured  multiplier  clock
        {CPU_CLASS_HASWELL | 0x01,     3412.0f,  34.0f,      3400.0f},  // whole ratios
        {0x01001000u,                  3412.0f,  34.0f,      3400.0f},  // nearest half
        {0x01001000u,                  3368.0f,  33.5f,      3350.0f},
    };
    for (const auto& c : cases) {
        CCPUThread r;
        r.classCode = c.classCode;
        r.measuredClock = c.measured;
        CCPUCore core;
        core.threadList->Add(&r);
        core.busClock = 100.0f;
        core.Update(0);
        EXPECT_FLOAT_EQ(core.multiplier, c.multiplier);
        EXPECT_FLOAT_EQ(core.clock, c.clock);
    }
    // With a multiplier, bus clock times multiplier, kept in the history.
    CCPUThread r;
    r.multiplier = 36.0f;
    CCPUCore core;
    core.threadList->Add(&r);
    core.busClock = 99.8f;
    core.Update(0);
    EXPECT_FLOAT_EQ(core.clock, 3592.8f);
    EXPECT_FLOAT_EQ(core.clockHistory[0], 3592.8f);
    EXPECT_FLOAT_EQ(r.clockSensor->GetValue(), 3592.8f);
    ZARVOSDK::DeleteInstance();
}

TEST(ProcessorClocks, NextPowerOfTwo) {
    const int cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {16, 16}, {17, 32}};
    for (const auto& c : cases) EXPECT_EQ(NextPowerOfTwo(c[0]), c[1]) << c[0];
}

// ------------------------------------------------------------ this machine

// The kernel's own reading of the time-stamp clock, 0 when it cannot be read.
double KernelTscMhz() {
    const std::string out = testsupport::RunBounded("dmesg 2>/dev/null | grep -o 'tsc: Detected [0-9.]* MHz'").out;
    double mhz = 0;
    std::sscanf(out.c_str(), "tsc: Detected %lf", &mhz);
    return mhz;
}

// A processor's time-stamp clock as close to the kernel's figure as one of a
// few measurements comes. One measurement is as good as the two pairs of
// reads around its 10 ms window: a thread that a busy machine stops between
// the two reads of a pair (or a hypervisor that stops its processor there)
// skews the figure by the time it stood, 1 % for each 100 us. Such a stall
// strikes one measurement, a fault every one: a figure more than 1 % off
// (what a user would call a wrong clock) is taken again on the processor,
// five times at most.
constexpr double kClockTolerance = 0.01;
float ClosestMeasuredClock(CCPUThread* r, double kernel) {
    float best = r->measuredClock;
    for (int i = 0; i < 5 && std::fabs(best - kernel) > kernel * kClockTolerance; ++i) {
        float again = -1.0f;
        cputest::OnProcessor(r->processorNumber, [&] { again = r->MeasureTSCClock(); });
        if (std::fabs(again - kernel) < std::fabs(best - kernel)) best = again;
    }
    return best;
}

TEST(HostProcessors, EveryLogicalProcessorIsIdentifiedAndTheTimeStampClockMeasured) {
    ZARVOSDK::DeleteInstance();
    CCPUInterface cpu(0);
    ASSERT_EQ(cpu.Init(), 1);
    const int expected = win32::LogicalProcessorCount();
    EXPECT_EQ(cpu.GetLogicalCount(), expected < CCPUInterface::kMaxLogical ? expected : CCPUInterface::kMaxLogical);
    const double kernel = KernelTscMhz();
    CTListIterator<CCPUThread> it(cpu.threadList);
    for (CCPUThread* r = it.First(); r; r = it.Next()) {
        EXPECT_EQ(r->hasIdentificationInstruction, 1);
        EXPECT_STRNE(r->name, "");
        if (std::strcmp(r->vendorString, "AuthenticAMD") == 0) {
            EXPECT_TRUE(std::strncmp(r->name, "AMD ", 4) == 0) << r->name;
        }
        if (r->hasTSC) {
            EXPECT_GT(r->measuredClock, 0.0f);
            if (kernel > 0) {
                EXPECT_NEAR(ClosestMeasuredClock(r, kernel), kernel, kernel * kClockTolerance) << "processor " << r->processorNumber;
            }
        }
    }
    // The interface's own topology gives this VM one package and a brand
    // string.
    EXPECT_EQ(cpu.GetPackageCount(), 1);
    EXPECT_STRNE(cpu.GetProcessor(0)->GetSpecification(), "");
    // With the test object's counts the machine's packages appear.
    for (CCPUThread* r = it.First(); r; r = it.Next())
        ASSERT_TRUE(cputest::OnProcessor(r->processorNumber, [r] {
            r->InstallVendorInfos(new cputest::TopologyInfos);
        }));
    cpu.BuildTopology();
    int threads = 0;
    for (int i = 0; i < cpu.GetPackageCount(); ++i) threads += cpu.GetProcessor(i)->GetThreadCount();
    EXPECT_EQ(threads, cpu.GetLogicalCount());
    std::printf("%d logical processors in %d package(s); %s, %.1f MHz (kernel %.1f)\n", cpu.GetLogicalCount(),
                cpu.GetPackageCount(), cpu.GetProcessor(0)->GetName(),
                cpu.threadList->GetHead()->GetElement()->measuredClock, kernel);
    ZARVOSDK::DeleteInstance();
}

}  // namespace
