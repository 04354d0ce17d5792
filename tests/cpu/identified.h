// What a record found once its processor was identified: names, codes,
// counts, clocks, the first answers of its live queries and its caches, as
// plain values that outlive the simulated machine.
#pragma once

#include <functional>
#include <string>

#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace cputest {

struct Identified {
    bool identified = false;
    std::string name, codeName, revision, brand;
    CPU_CLASS classCode = 0;
    int stock = -1, ratedBus = -1, cores = -1, logical = -1, package = -1, apic = -1;
    float tdp = -1, technology = -1, aam = -1;
    // The first answers of the live queries.
    float multiplier = -1, temperature = -1, bus = -1;
    bool sensor = false;  // a core temperature sensor after the first query
    struct Cache {
        int size = -1, ways = -1;
    };
    Cache l1d, l1i, l1, l2, l3;  // l1: a unified first level
    int vendorLines = -1;        // lines the vendor level's leaf dump writes
};

struct LineCounter : CDiagnosticWriter {
    int n = 0;
    void Line(const char*, const char*, const char*, ...) override { ++n; }
};

inline Identified Snapshot(CCPUThread& r) {
    Identified s;
    s.identified = true;
    s.name = r.name;
    s.codeName = r.codeName;
    s.revision = r.revision;
    s.brand = r.brandString;
    s.classCode = r.classCode;
    s.stock = r.stockClock;
    s.ratedBus = r.ratedBusClock;
    s.cores = r.GetCoreCount();
    s.logical = r.GetLogicalCount();
    s.package = r.packageCode;
    s.apic = r.apicId;
    s.tdp = r.tdp;
    s.technology = r.technology;
    s.aam = r.cyclesPerAAM;
    s.multiplier = r.GetMultiplier();
    s.temperature = r.UpdateTemperatures();
    s.bus = r.MeasureBusClock();
    s.sensor = r.coreTemperatureSensor != nullptr;
    const struct {
        int level, type;
        Identified::Cache* out;
    } caches[] = {{1, 1, &s.l1d}, {1, 2, &s.l1i}, {1, 3, &s.l1}, {2, 3, &s.l2}, {3, 3, &s.l3}};
    for (const auto& c : caches)
        if (CCacheDescriptor* d = r.FindCache(c.level, c.type)) *c.out = {d->size, d->ways};
    if (CCPUInfos* v = r.GetVendorInfos()) {
        LineCounter lines;
        v->DumpLeaves(&lines);
        s.vendorLines = lines.n;
    }
    return s;
}

// Starts the machine's driver and identifies its first processor; `more`
// sees the record too.
inline Identified IdentifyFirst(simtest::SimMachine& sim, const std::function<void(CCPUThread&)>& more = {}) {
    Identified s;
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded()) return s;
    EXPECT_TRUE(sim.StartDriver()) << sim.Error();
    OnIdentified(0, [&](CCPUThread& r) {
        s = Snapshot(r);
        if (more) more(r);
    });
    return s;
}

}  // namespace cputest
