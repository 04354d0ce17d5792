// Runs a piece of test code on a thread bound to one logical processor of
// the current machine, the way the processor interface runs its records,
// and the one runner of the processor tests: a simulated machine of a
// processor dump, its first processor identified.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/windows.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/support/sim_machine.h"

namespace cputest {

inline bool OnProcessor(int cpu, const std::function<void()>& work) {
    bool bound = false;
    std::thread t([&] {
        GROUP_AFFINITY a{};
        a.Group = static_cast<WORD>(cpu / 64);
        a.Mask = static_cast<KAFFINITY>(1) << (cpu % 64);
        if (!SetThreadGroupAffinity(GetCurrentThread(), &a, nullptr)) return;
        if (win32::CurrentLogicalProcessor() != cpu) return;
        bound = true;
        work();
    });
    t.join();
    return bound;
}

// Numbers and identifies `record` the way the processor interface does for
// logical processor `cpu`; run it on a thread bound to that processor.
inline void Identify(int cpu, CCPUThread* record) {
    record->processorNumber = cpu % 64;  // the index within its group
    record->Identify();
}

// Identifies logical processor `cpu` of the current machine on a thread
// bound to it and runs `work` with the record.
template <class Work>
bool OnIdentified(int cpu, Work work) {
    return OnProcessor(cpu, [&] {
        CCPUThread record;
        Identify(cpu, &record);
        work(record);
    });
}

// Identifies logical processor 0 of the current machine and runs `work`
// with the record and its family object, which must be a `Family`.
template <class Family, class Work>
void OnFirstFamily(Work work) {
    ASSERT_TRUE(OnIdentified(0, [&](CCPUThread& record) {
        auto* family = dynamic_cast<Family*>(record.GetFamilyInfos());
        ASSERT_NE(family, nullptr) << record.name;
        work(record, *family);
    }));
}

// Starts the driver of the simulated machine `sim`, identifies its first
// processor and runs `work` with the record and its family object, which
// must be a `Family`.
template <class Family, class Work>
void OnFamily(simtest::SimMachine& sim, Work work) {
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    ASSERT_TRUE(OnIdentified(0, [&](CCPUThread& record) {
        auto* family = dynamic_cast<Family*>(record.GetFamilyInfos());
        ASSERT_NE(family, nullptr) << record.name;
        work(record, *family);
    }));
}

// Builds a simulated machine whose processors are `cpuid` (the text of
// cpuid.txt, or "@" and a dump's path) and whose machine.json is `json`, starts its
// driver, identifies its first processor and runs `work` with the record
// and its family object, which must be a `Family`; a `trace` names the case
// on the bound thread, where the caller's trace does not reach.
template <class Family = CCPUInfos, class Work>
void OnCpuid(const std::string& cpuid, const std::string& json, Work work, const std::string& trace = "") {
    simtest::SimMachine sim(json, {{"cpuid.txt", cpuid}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    ASSERT_TRUE(OnIdentified(0, [&](CCPUThread& record) {
        std::optional<testing::ScopedTrace> named;
        if (!trace.empty()) named.emplace(__FILE__, __LINE__, trace);
        auto* family = dynamic_cast<Family*>(record.GetFamilyInfos());
        ASSERT_NE(family, nullptr) << record.name;
        work(record, *family);
    }));
}

// The same for the processor dump file at `path`.
template <class Family = CCPUInfos, class Work>
void OnDump(const std::string& path, const std::string& json, Work work) {
    OnCpuid<Family>(simtest::FromFile(path), json, work);
}

}  // namespace cputest
