// The shared cache readers against the expected values that come with the
// public dump collection: every dump becomes a simulated machine, a record
// bound to its first processor reads its caches, and size, ways and line
// size of L1d, L1i, L2 and L3 must be what the collection lists.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/support/processor_dumps.h"
#include "tests/support/sim_machine.h"

namespace {

// The expected block: 34 lines after the first line of 80 dashes; lines 10
// to 29 hold size (KB), associativity, line size and instances of L1d, L1i,
// L2, L3, L4.
struct Expected {
    int size[5], ways[5], line[5];
    bool ok = false;
};

Expected ReadExpected(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    bool after = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool dashes = line.size() == 80 && line.find_first_not_of('-') == std::string::npos;
        if (dashes) {
            if (after) break;  // a hybrid's second core type
            after = true;
            continue;
        }
        if (after) lines.push_back(line);
    }
    Expected e;
    if (lines.size() < 30) return e;
    for (int i = 0; i < 5; ++i) {
        e.size[i] = std::stoi(lines[10 + i]);
        e.ways[i] = std::stoi(lines[15 + i]);
        e.line[i] = std::stoi(lines[20 + i]);
    }
    e.ok = true;
    return e;
}

struct Read {
    int size[4] = {-1, -1, -1, -1}, ways[4] = {-1, -1, -1, -1}, line[4] = {-1, -1, -1, -1};
    bool intel = false;
    bool leaf4 = false;
};

// On a thread bound to processor 0, the reader the vendor classes use: leaf
// 4 on Intel parts that have it, else leaves 0x80000005 and 0x80000006.
Read ReadCaches() {
    Read out;
    std::thread t([&] {
        SetThreadAffinityMask(GetCurrentThread(), 1);
        CCPUThread record;
        IdentificationRegisters r;
        record.maxStandardLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, 0));
        out.intel = r.ebx == 0x756E6547 && r.edx == 0x49656E69 && r.ecx == 0x6C65746E;
        const bool via = r.ebx == 0x746E6543;  // "Cent"
        record.maxExtendedLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, static_cast<int>(0x80000000u)));
        if (record.maxExtendedLeaf < 0x80000000u || record.maxExtendedLeaf > 0x8000FFFFu) record.maxExtendedLeaf = 0;
        // Intel parts and the Centaur-family parts that have leaf 4 describe
        // their caches there.
        if (out.intel || (via && record.maxStandardLeaf >= 4)) {
            out.leaf4 = true;
            CCPUInfos::ReadDeterministicCaches(&record);
        } else {
            CCPUInfos::ReadExtendedL1Caches(&record);
            if (via)
                CCPUInfos::ReadExtendedL2Cache(&record, kL2WaysVIA);
            else
                CCPUInfos::ReadExtendedL2Cache(&record, kL2WaysCommon);
        }
        const int keys[4][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 3}};
        for (int i = 0; i < 4; ++i)
            if (CCacheDescriptor* c = record.FindCache(keys[i][0], keys[i][1])) {
                out.size[i] = c->size;
                out.ways[i] = c->ways;
                out.line[i] = c->lineSize;
            }
    });
    t.join();
    return out;
}

TEST(CacheReaders, AgreeWithTheCollectionsExpectedValues) {
    std::vector<std::string> files;
    cputest::ListFiles(simtest::TestData("cpuid/libcpuid"), ".test", &files);
    ASSERT_GT(files.size(), 400u);
    const char* kNames[4] = {"L1d", "L1i", "L2", "L3"};
    int compared = 0, leaf4 = 0;
    for (const std::string& path : files) {
        Expected e = ReadExpected(path);
        if (!e.ok) continue;
        SCOPED_TRACE(path);
        simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        Read ours = ReadCaches();
        // The extended leaves describe L1 and L2 only.
        const int levels = ours.leaf4 ? 4 : 3;
        for (int i = 0; i < levels; ++i) {
            if (e.size[i] == -1) continue;   // the collection lists nothing for it
            if (ours.size[i] < 0) continue;  // a leaf this vendor's reader does not use holds it
            EXPECT_EQ(ours.size[i], e.size[i]) << kNames[i] << " size";
            EXPECT_EQ(ours.line[i], e.line[i]) << kNames[i] << " line size";
            // The extended leaf's codes without a row leave the ways unknown.
            if (ours.ways[i] != -1) {
                EXPECT_EQ(ours.ways[i], e.ways[i]) << kNames[i] << " ways";
            }
            ++compared;
        }
        if (ours.leaf4 && ours.size[0] > 0) ++leaf4;
    }
    EXPECT_GT(compared, 1100);
    EXPECT_GT(leaf4, 200);
}

}  // namespace
