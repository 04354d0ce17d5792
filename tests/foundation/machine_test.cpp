// Both machines start: a simulated one from an empty profile, from `{}` and
// from a machine.json, and the host this runs on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/sim_machine.h"

using foundation::MachineScope;

TEST(Machines, EmptyProfileAndEmptyObjectGiveTheDefaults) {
    for (const char* json : {"", "{}"}) {
        SCOPED_TRACE(*json ? "{}" : "no machine.json");
        MachineScope m(json);
        ASSERT_NE(m.Get(), nullptr) << m.Error();
        const machine::Environment& e = m.Get()->env;
        EXPECT_TRUE(m.Get()->IsSimulated());
        EXPECT_EQ(e.platform, machine::Platform::NT);
        EXPECT_EQ(e.major, 10u);
        EXPECT_EQ(e.minor, 0u);
        EXPECT_EQ(e.arch, machine::Arch::X64);
        EXPECT_TRUE(e.wow64);
        EXPECT_EQ(e.memoryBytes, 8ull << 30);
        EXPECT_EQ(e.computerName, "SIMULATED");
        EXPECT_TRUE(m.Get()->clock->IsVirtual());
        EXPECT_EQ(m.Get()->pci, nullptr);
        EXPECT_EQ(m.Get()->smbus, nullptr);
        EXPECT_EQ(m.Get()->driverVersion, 336u);
        EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 1u);
        // The library starts on it.
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        int result = -1;
        EXPECT_EQ(root->Lock(&result, 15000), 1);
        root->Unlock();
        ZARVOSDK::DeleteInstance();
    }
}

TEST(Machines, MachineJsonSetsTheEnvironment) {
    MachineScope m(R"({"time_scale": 500, "environment": {"platform": "NT", "major": 6, "minor": 1, "build": 7601,
        "service_pack": "Service Pack 1", "arch": "x86", "memory_mb": 2048, "computer_name": "OLDBOX"}})");
    ASSERT_NE(m.Get(), nullptr) << m.Error();
    EXPECT_EQ(m.Get()->clock->Scale(), 500.0);
    OSVERSIONINFOEXA v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwBuildNumber, 7601u);
    EXPECT_STREQ(v.szCSDVersion, "Service Pack 1");
    EXPECT_EQ(v.wServicePackMajor, 1);
    BOOL wow64 = TRUE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    EXPECT_FALSE(wow64);  // an x86 system runs the program natively
    MEMORYSTATUSEX mem{};
    mem.dwLength = sizeof mem;
    GlobalMemoryStatusEx(&mem);
    EXPECT_EQ(mem.ullTotalPhys, 2048ull << 20);
}

// A clock may have a fraction, as a number or as a text.
TEST(Machines, ClockRatesTakeFractions) {
    for (const char* json : {R"({"cpu":{"apic_timer_mhz":"133.33", "tsc_mhz":2666.67}})",
                             R"({"cpu":{"apic_timer_mhz":133.33, "tsc_mhz":"2666.67"}})"}) {
        SCOPED_TRACE(json);
        MachineScope m(json);
        EXPECT_NE(m.Get(), nullptr) << m.Error();
    }
}

TEST(Machines, BrokenProfilesAreRefusedWithAReason) {
    struct BadCase {
        const char* json;
        const char* reason;
    };
    const BadCase cases[] = {
        // machine.json                                         part of the reason
        {"{ not json", "machine.json"},
        {"[1, 2]", "not an object"},
        {R"({"environment": {"platform": "OS/2"}})", "platform"},
        {R"({"environment": {"arch": "mips"}})", "arch"},
        {R"({"environment": {"major": "ten"}})", ""},
        {R"({"environment": 7})", "environment"},
        {R"({"driver": 335})", "driver"},
        {R"({"driver": {"version": -1}})", "version"},
        {R"({"driver": {"version": "335"}})", "version"},
        {R"({"driver": {"version": 4294967296}})", "version"},
        // Numbers out of their type's range are errors naming their key,
        // never converted.
        {R"({"cpu":{"msr_per_cpu":[{"9":22222222222222222221}]}})", "cpu.msr_per_cpu[0].9"},
        {R"({"cpu":{"msr":{"0x100000000":1}}})", "cpu.msr"},
        {R"({"cpu":{"xcr0":1e30}})", "cpu.xcr0"},
        {R"({"cpu":{"xcr0":-1}})", "cpu.xcr0"},
        {R"({"cpu":{"xcr0":"0x1g"}})", "cpu.xcr0"},
        {R"({"cpu":{"xcr0":7.5}})", "cpu.xcr0"},
        {R"({"cpu":{"logical_processors":1e300}})", "cpu.logical_processors"},
        {R"({"cpu":{"logical_processors":0}})", "cpu.logical_processors"},
        {R"({"cpu":{"apic_ids":[4294967296]}})", "cpu.apic_ids"},
        {R"({"environment":{"major":1e300}})", "environment.major"},
        {R"({"environment":{"build":4294967296}})", "environment.build"},
        {R"({"environment":{"memory_mb":1e20}})", "environment.memory_mb"},
        // A signed 64-bit key: 2^63 is the first double past its range.
        {R"({"drives":[{"geometry":{"cylinders":9223372036854775808.0}}]})", "drives[0].geometry.cylinders"},
        {R"({"drives":[{"geometry":{"cylinders":-1e19}}]})", "drives[0].geometry.cylinders"},
        {R"({"drives":[{"bridges":[4, 1e10]}]})", "drives[0].bridges"},
        {R"({"environment":{"suite_mask":65536}})", "environment.suite_mask"},
        {R"({"cpu":{"cache_kb":-2}})", "cpu.cache_kb"},
        {R"({"chips":[{"kind":"indexed","index_port":"0x1002E","registers":{}}]})", "at most 65535"},
        // Sizes are bounded by what a profile can mean: no 512 GiB region.
        {R"({"memory":{"regions":[{"base":0,"size":549755813888}]}})", "memory.regions.size"},
        {R"({"memory":{"regions":[{"base":"0xFFFFFFFFFFFFFFF0","size":32}]}})", "address space"},
        {R"({"memory":{"regions":[{"size":16}]}})", "base"},
        // A clock, a count, a port or a size is named with its real range;
        // a number beyond any type by its key, not by the parser's words.
        {R"({"cpu":{"tsc_mhz":1e30}})", "machine.json: cpu.tsc_mhz must be a number above 0 and below 1000000"},
        {R"({"cpu":{"core_mhz":0}})", "machine.json: cpu.core_mhz must be a number above 0 and below 1000000"},
        {R"({"cpu":{"apic_timer_mhz":"133,33"}})", "machine.json: cpu.apic_timer_mhz must be a number above 0"},
        {R"({"cpu":{"mperf_mhz":"1e3"}})", "machine.json: cpu.mperf_mhz must be a number above 0"},
        {R"({"cpu":{"tsc_mhz":"-5"}})", "machine.json: cpu.tsc_mhz must be a number above 0"},
        {R"({"cpu":{"tsc_mhz":true}})", "machine.json: cpu.tsc_mhz must be a number above 0"},
        {R"({"cpu":{"aam_cycles":"x"}})", "machine.json: cpu.aam_cycles must be a number above 0 and below 1000"},
        {R"({"drives":[{"port":-1}]})", "machine.json: drives[0].port must be a whole number from 0 to 2147483647"},
        {R"({"drives":[{"bridges":[4, -1]}]})", "machine.json: drives[0].bridges must be a whole number from 0"},
        {R"({"drives":[{"geometry":{"cylinders":-1}}]})", "machine.json: drives[0].geometry.cylinders must be a whole number from 0"},
        {R"({"drives":[{"index":-1}]})", "machine.json: drives[0].index must be a whole number from 0"},
        {R"({"cpu":{"tsc_mhz":1e999}})", "machine.json: cpu.tsc_mhz is a number beyond any range"},
        {R"({"drives":[{}, {"geometry":{"cylinders":-1e999}}]})", "machine.json: drives[1].geometry.cylinders is a number beyond any range"},
        {R"({"cpu":{"apic_ids":[1, 2, 1e400]}})", "machine.json: cpu.apic_ids[2] is a number beyond any range"},
        {"1e999", "machine.json: the value is a number beyond any range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        MachineScope m(c.json);
        EXPECT_EQ(m.Get(), nullptr);
        EXPECT_NE(m.Error().find(c.reason), std::string::npos) << m.Error();
        EXPECT_FALSE(m.Error().empty());
    }
    std::string error;
    EXPECT_EQ(machine::LoadProfile("/nonexistent/profile", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// A machine's files are regular files of bounded size inside its folder:
// a profile naming a device, a pipe, a folder or a path out of the folder is
// refused with the name before anything is read (a device such as
// /dev/zero would otherwise be read without end).
TEST(Machines, FilesAreRegularFilesInsideTheProfile) {
    char pattern[] = "/tmp/kelo-foundation-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // An empty SMBIOS 3.0 table behind its 8-byte header.
    std::ofstream(dir + "/outside.bin", std::ios::binary) << std::string("\0\3\0\0\0\0\0\0", 8);
    const std::string profile = dir + "/machine";
    ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((profile + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", (profile + "/zero.bin").c_str()), 0);
    ASSERT_EQ(mkfifo((profile + "/pipe.bin").c_str(), 0600), 0);
    // A dump linked in from elsewhere is a machine's file like any other.
    ASSERT_EQ(symlink((dir + "/outside.bin").c_str(), (profile + "/linked.bin").c_str()), 0);
    struct Case {
        const char* name;
        const char* reason;  // part of the error; null: accepted
    };
    const Case cases[] = {
        // smbios file        part of the reason
        {"/dev/zero",         "relative"},
        {"../outside.bin",    "inside"},
        {"folder/../../outside.bin", "inside"},
        {"zero.bin",          "not a regular file"},
        {"pipe.bin",          "not a regular file"},
        {"folder",            "not a regular file"},
        {"missing.bin",       "cannot be read"},
        {"linked.bin",        nullptr},
    };
    // Each reader of a machine's files: the firmware tables, a monitor's EDID.
    const std::pair<const char*, const char*> readers[] = {
        {R"({"firmware": {"smbios": ")", "\"}}"},
        {R"({"monitors": [{"edid": ")", "\"}]}"},
    };
    for (const auto& [head, tail] : readers)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(head) + c.name);
            std::ofstream(profile + "/machine.json") << head << c.name << tail;
            std::string error;
            auto m = machine::LoadProfile(profile, &error);
            if (!c.reason) {
                EXPECT_NE(m, nullptr) << error;
                continue;
            }
            EXPECT_EQ(m, nullptr);
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    // machine.json itself follows the rule.
    std::filesystem::remove(profile + "/machine.json");
    ASSERT_EQ(symlink("/dev/zero", (profile + "/machine.json").c_str()), 0);
    std::string error;
    EXPECT_EQ(machine::LoadProfile(profile, &error), nullptr);
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

// The PM timer ticks at the FADT's PM_TMR_BLK (0x808 on this board) in
// whichever file of acpi/ the table is, as the firmware serves it by its
// signature; a file called facp.dat that holds another table gives none.
TEST(Machines, ThePmTimerSitsWhereTheFirmwareTableSaysInAnyFile) {
    const std::string fadt =
        "@" + simtest::TestData("acpi/desktop_asrock_b450m-pro4_9CDD2E1ABE37/facp.dat");
    const std::string other = "@" + simtest::TestData("acpi/desktop_asrock_b450m-pro4_9CDD2E1ABE37/hpet.dat");
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        bool ticks;
    } kCases[] = {
        // what                          files                                              ticks
        {"as facp.dat", {{"acpi/facp.dat", fadt}}, true},
        {"under another name", {{"acpi/facp.dat", other}, {"acpi/zz.dat", fadt}}, true},
        {"no FADT", {{"acpi/facp.dat", other}}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim("{}", c.files);
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        machine::Machine& m = sim.Machine();
        uint32_t a = 0, b = 0;
        ASSERT_TRUE(m.ports->Read(0x808, 4, &a));
        m.clock->SleepNs(1'000'000);
        ASSERT_TRUE(m.ports->Read(0x808, 4, &b));
        // 3.579545 MHz: 3579 or 3580 ticks in a millisecond, and the few
        // that the port read itself takes.
        if (c.ticks) {
            EXPECT_GE((b - a) & 0xFFFFFF, 3579u);
            EXPECT_LE((b - a) & 0xFFFFFF, 3600u);
        } else
            EXPECT_EQ(a, b);
    }
}

TEST(Machines, HostStarts) {
    machine::SetCurrent(machine::MakeHost());
    machine::Machine& host = machine::Current();
    EXPECT_FALSE(host.IsSimulated());
    EXPECT_FALSE(host.clock->IsVirtual());
    EXPECT_TRUE(host.objectNamespace.empty());
    EXPECT_EQ(host.driverVersion, 336u);
    EXPECT_EQ(host.env.platform, machine::Platform::NT);
    EXPECT_EQ(host.env.major, 10u);
    EXPECT_TRUE(host.env.wow64);
    EXPECT_GT(host.env.memoryBytes, 0u);
    EXPECT_GE(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 1u);
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    EXPECT_TRUE(GetComputerNameA(name, &size));
    EXPECT_GT(size, 0u);
    char temp[MAX_PATH] = {};
    EXPECT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // The processor pinning of the host: a thread bound to processor 0 runs there.
    DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), 1);
    EXPECT_NE(previous, 0u);
    EXPECT_EQ(win32::CurrentLogicalProcessor(), 0);
    SetThreadAffinityMask(GetCurrentThread(), previous);
    machine::SetCurrent(nullptr);
}
