// The K8 family object on the public dumps (the instlatx64 dumps carry the
// FIDVID status 0xC0010042 and the hardware configuration 0xC0010015), on
// simulated nodes whose functions 1022:1100 and 1022:1103 carry the
// meanings of AMD's public family 0Fh BIOS and kernel developer's guide
// (F0x60 node id, F0x88 link frequency, F3xE4 thermal trip status with the
// core and sensor selects in bits 2 and 6), and on made dumps for the brand
// ids no dump reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "platform/machine/sim/pci.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/amd_k8.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/msr.h"
#include "sdk/cpu/processor.h"
#include "tests/cpu/amd_node_machine.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/dump_files.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

using amdnodetest::Layout;
using amdnodetest::Node;
using amdnodetest::NodeMachine;

constexpr int kAny = -2;  // not checked

std::string DumpPath(const char* file) {
    return simtest::TestData(std::strchr(file, '/') ? std::string("cpuid/") + file
                                                    : std::string("cpuid/instlatx64/AuthenticAMD/") + file);
}

enum class Control { None, K8, AM2 };

struct DumpRow {
    const char* file;  // under cpuid/; a bare name is in instlatx64/AuthenticAMD
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;  // kAny: not checked
    float technology;
    int stock;        // kAny: not checked
    Control control;
    int blackEdition;
    float multiplier;  // kAny: not checked
};

const DumpRow kDumps[] = {
    // file                                             name                         class      code name     revision  package  tech    stock control       BE    multiplier
    {"AuthenticAMD0000F4A_K8_Clawhammer_CPUID.txt",     "AMD Athlon 64 2800+",       0x2002001, "ClawHammer", "SH7-CG", 0x10007, 0.13f,  1800, Control::K8,  0,    9.0f},
    {"AuthenticAMD0020FB1_K8_Manchester_CPUID.txt",     "AMD Athlon 64 X2 3800+",    0x2002008, "Manchester", "BH-E4",  0x10008, 0.09f,  2000, Control::K8,  0,    10.0f},
    {"AuthenticAMD0040F33_K8_Windsor_CPUID.txt",        "AMD Athlon 64 X2 6400+",    0x2002008, "Windsor",    "JH-F3",  0x1000A, 0.09f,  3200, Control::AM2, 0,    kAny},
    {"AuthenticAMD0060FB1_K8_Brisbane_CPUID.txt",       "AMD Athlon 64 X2 4000+",    0x2002008, "Brisbane",   "BH-G1",  0x1000A, 0.065f, 2100, Control::AM2, 0,    kAny},
    {"AuthenticAMD0070FF1_K8_Lima_CPUID.txt",           "AMD Athlon 64 3800+",       0x2002001, "Lima",       "",       0x1000A, 0.065f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-opteron-processor-248.test",  "AMD Opteron 248 (2P)",      0x2002004, "SledgeHammer", "SH7-CG", 0x10009, 0.13f, kAny, Control::K8, kAny, kAny},
    {"libcpuid/amd/k8/amd-opteron-processor-240-he-dual.test", "AMD Opteron 240 (2P)", 0x2002004, "SledgeHammer", "SH7-B3", 0x10009, 0.13f, kAny, Control::None, kAny, kAny},
    {"libcpuid/amd/k8/dual-core-amd-opteron-processor-8220-se-octo.test", "AMD Opteron 8220 SE", 0x2002004, "Santa Rosa", "JH-F2", 0x1000C, 0.09f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/dual-core-amd-opteron-processor-2210-he-quad.test", "AMD Opteron 2210 HE", 0x2002004, "Santa Rosa", "JH-F2", 0x1000C, 0.09f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-turion-64-mobile-technology-ml-34.test", "AMD Turion 64 ML-34", 0x2002005, "Lancaster", "SH8-E5", 0x10007, 0.09f, kAny, Control::K8, kAny, kAny},
    {"libcpuid/amd/k8/mobile-amd-sempron-processor-3500+.test", "Mobile AMD Sempron 3500+", 0x2002007, "Keene", "DH-F2", 0x1000B, 0.09f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-sempron-processor-le-1100.test", "AMD Sempron LE-1100",    0x2002006, "Sparta",     "DH-G1",  0x1000A, 0.065f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-athlon-64-processor-3000+.test", "AMD Athlon 64 3000+",    0x2002001, "Venice",     "DH-E6",  0x10007, 0.09f,  kAny, Control::K8, kAny, kAny},
};

struct Found {
    std::string name, codeName, revision;
    CPU_CLASS classCode = 0;
    int packageCode = -1, stock = -1, blackEdition = -1, rating = -1;
    float technology = -1, multiplier = -1;
    Control control = Control::None;
};

Found Read(CCPUThread& r, AMD_K8_Infos& k) {
    Found f;
    f.name = r.name;
    f.codeName = r.codeName;
    f.revision = r.revision;
    f.classCode = r.classCode;
    f.packageCode = r.packageCode;
    f.stock = r.stockClock;
    f.technology = r.technology;
    f.blackEdition = k.blackEdition;
    f.rating = r.performanceRating;
    f.multiplier = k.GetMultiplier(&r);
    if (dynamic_cast<K8_AM2_FIDVID_Control*>(k.fidvidControl)) f.control = Control::AM2;
    else if (dynamic_cast<K8_FIDVID_Control*>(k.fidvidControl)) f.control = Control::K8;
    return f;
}

TEST(K8Dumps, NameCodeNameRevisionPackageControlAndStockClock) {
    for (const DumpRow& row : kDumps) {
        SCOPED_TRACE(row.file);
        simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + DumpPath(row.file)}});
        cputest::OnFamily<AMD_K8_Infos>(sim, [&](CCPUThread& r, AMD_K8_Infos& k) {
            const Found f = Read(r, k);
            EXPECT_EQ(f.name, row.name);
            EXPECT_EQ(f.classCode, row.classCode) << std::hex << f.classCode;
            EXPECT_EQ(f.codeName, row.codeName);
            EXPECT_EQ(f.revision, row.revision);
            if (row.packageCode != kAny) {
                EXPECT_EQ(f.packageCode, row.packageCode) << std::hex << f.packageCode;
            }
            EXPECT_FLOAT_EQ(f.technology, row.technology);
            if (row.stock != kAny) {
                EXPECT_EQ(f.stock, row.stock);
            }
            EXPECT_EQ(f.control, row.control);
            if (row.blackEdition != kAny) {
                EXPECT_EQ(f.blackEdition, row.blackEdition);
            }
            if (row.multiplier != kAny) {
                EXPECT_FLOAT_EQ(f.multiplier, row.multiplier);
            }
            EXPECT_EQ(r.ratedBusClock, 200);
        });
    }
}

// A one-socket dump is one package with its cores: the dual-core parts
// report two cores in one package, not two packages.
TEST(K8Dumps, OneSocketIsOnePackage) {
    std::vector<std::string> files;
    cputest::ListFiles(simtest::TestData("cpuid/libcpuid/amd/k8"), ".test", &files);
    ASSERT_GT(files.size(), 15u);
    int checked = 0;
    for (const std::string& path : files) {
        const std::string name = path.substr(path.rfind('/') + 1);
        // Named for two, four or eight sockets.
        if (name.find("-dual") != std::string::npos || name.find("-quad") != std::string::npos ||
            name.find("-octo") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        const cputest::LibcpuidExpected e = cputest::ReadLibcpuidExpected(path);
        ASSERT_TRUE(e.ok);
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
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

}  // namespace
