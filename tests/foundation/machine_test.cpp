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
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/sim_machine.h"

using foundation::MachineScope;

// One pass runs without machine.json and one with an empty object, and both have to end in the
// same defaults. The checks read the loaded Machine directly, then go through a Win32 call and the
// library's root to show that they see this machine too.
TEST(Machines, EmptyProfileAndEmptyObjectGiveTheDefaults) {
    for (const char* json : {"", "{}"}) {
        SCOPED_TRACE(*json ? "{}" : "no machine.json");
        MachineScope m(json);
        // An assertion rather than an expectation, because the lines below dereference Get(). The
        // loader's reason is printed when the profile is refused.
        ASSERT_NE(m.Get(), nullptr) << m.Error();
        const machine::Environment& e = m.Get()->env;
        EXPECT_TRUE(m.Get()->IsSimulated());
        EXPECT_EQ(e.platform, machine::Platform::NT);
        EXPECT_EQ(e.major, 10u);
        EXPECT_EQ(e.minor, 0u);
        EXPECT_EQ(e.arch, machine::Arch::X64);
        EXPECT_TRUE(e.wow64);
        // 8 GiB, 8589934592 bytes. The ull suffix is needed because the shift would overflow an
        // int.
        EXPECT_EQ(e.memoryBytes, 8ull << 30);
        EXPECT_EQ(e.computerName, "SIMULATED");
        EXPECT_TRUE(m.Get()->clock->IsVirtual());
        // With nothing about PCI or SMBus in the profile both pointers stay null, so code using
        // them must check first.
        EXPECT_EQ(m.Get()->pci, nullptr);
        EXPECT_EQ(m.Get()->smbus, nullptr);
        EXPECT_EQ(m.Get()->driverVersion, 336u);
        // The Win32 call takes no machine argument. It can answer 1 on a host with many processors
        // only because MachineScope has made the simulated machine current.
        EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 1u);
        // The library starts on it.
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        int result = -1;
        EXPECT_EQ(root->Lock(&result, 15000), 1);
        root->Unlock();
        // Deleted inside the loop body, so before the destructor of m unsets the machine, and so
        // that the next pass asks for its instance anew on its own machine.
        ZARVOSDK::DeleteInstance();
    }
}

// Apart from the clock, the values are read back through Win32 calls and not from env, so the test
// covers both the parsing of the profile and the layer that reports it to programs.
TEST(Machines, MachineJsonSetsTheEnvironment) {
    MachineScope m(R"({"time_scale": 500, "environment": {"platform": "NT", "major": 6, "minor": 1, "build": 7601,
        "service_pack": "Service Pack 1", "arch": "x86", "memory_mb": 2048, "computer_name": "OLDBOX"}})");
    ASSERT_NE(m.Get(), nullptr) << m.Error();
    EXPECT_EQ(m.Get()->clock->Scale(), 500.0);
    OSVERSIONINFOEXA v{};
    // GetVersionExA reads this size to tell the extended structure from the shorter one. It must
    // be set before the call, and the cast is needed because the parameter is declared as the
    // shorter type.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwBuildNumber, 7601u);
    EXPECT_STREQ(v.szCSDVersion, "Service Pack 1");
    // The profile states the service pack only as a text, "Service Pack 1", yet the number has to
    // come back as 1.
    EXPECT_EQ(v.wServicePackMajor, 1);
    // Starts as TRUE, the opposite of the expected answer, so a call that wrote nothing would fail
    // the check.
    BOOL wow64 = TRUE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    EXPECT_FALSE(wow64);  // an x86 system runs the program natively
    MEMORYSTATUSEX mem{};
    // GlobalMemoryStatusEx fails unless the length is set first. Its result isn't tested here, but
    // mem starts zeroed, so a failed call would show as 0 bytes below.
    mem.dwLength = sizeof mem;
    GlobalMemoryStatusEx(&mem);
    // memory_mb counts units of 2^20 bytes: 2048 becomes 2147483648, one more than a signed 32-bit
    // number can hold.
    EXPECT_EQ(mem.ullTotalPhys, 2048ull << 20);
}

// A clock may have a fraction, as a number or as a text.
TEST(Machines, ClockRatesTakeFractions) {
    // The two profiles swap which key is quoted, so each of the two clocks is read once as a
    // number and once as a text. A refusal of either form would leave Get() null.
    for (const char* json : {R"({"cpu":{"apic_timer_mhz":"133.33", "tsc_mhz":2666.67}})",
                             R"({"cpu":{"apic_timer_mhz":133.33, "tsc_mhz":"2666.67"}})"}) {
        SCOPED_TRACE(json);
        MachineScope m(json);
        EXPECT_NE(m.Get(), nullptr) << m.Error();
    }
}

// Each profile must give no machine and an error that holds the given words. The reason is
// searched for anywhere in the error, so an entry can name just a key, or spell out the whole
// start of the message where the wording matters.
TEST(Machines, BrokenProfilesAreRefusedWithAReason) {
    struct BadCase {
        const char* json;
        const char* reason;
    };
    // Several values sit one step past a type: 4294967296 is 2^32 and 65536 is 2^16. The region at
    // 0xFFFFFFFFFFFFFFF0 with size 32 would end at 2^64 + 16. 1e300 still fits a double and so
    // reaches the range check of its key, while 1e400 and 1e999 exceed the largest double, about
    // 1.8e308, and get the "beyond any range" message instead.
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
        {R"({"memory":{"regions":[{"base":0,"size":549755813888}]}})", "memory.regions[0].size"},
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
        // A whole number above 2^63 is judged as the unsigned number it is,
        // never as the negative one of its bits.
        {R"({"smbus":{"controller":"8086:a2a3","slaves":[{"address":45}],"temperature":18446744073709551615}})", "machine.json: smbus.temperature must be a number from -256"},
        {R"({"cpu":{"bus_width":9223372036854775808}})", "machine.json: cpu.bus_width must be a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // A new scope for each case gives it its own folder, which is removed before the next case
        // starts.
        MachineScope m(c.json);
        // When loading fails, MachineScope keeps a null pointer and never calls SetCurrent, so a
        // refused profile doesn't become the current machine.
        EXPECT_EQ(m.Get(), nullptr);
        EXPECT_NE(m.Error().find(c.reason), std::string::npos) << m.Error();
        EXPECT_FALSE(m.Error().empty());
    }
    // MachineScope creates its folder itself, so a folder that doesn't exist can only be tested by
    // calling LoadProfile directly.
    std::string error;
    EXPECT_EQ(machine::LoadProfile("/nonexistent/profile", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// A value of the wrong type is refused in one line naming machine.json and
// the key by its path, whichever facility reads it: a number or a flag where
// a text belongs, a text or a number where a flag belongs, a text where a
// number or a list belongs. `@` in each profile is replaced by every wrong
// value of the key's kind in turn.
TEST(Machines, ValuesOfTheWrongTypeAreRefusedNamingTheirKey) {
    // The kind of a key selects two things: the wrong values put in its place, from `wrong`, and
    // the words that must follow its path, from `says`. A new kind needs an entry in both maps,
    // since at() throws for a missing one.
    enum Kind { Text, Flag, Number, List, ChipNumber };
    struct Key {
        const char* json;  // the profile, `@` where the wrong value goes
        const char* key;   // its path as the refusal names it
        Kind kind;
    };
    // Some lists begin with an empty or valid element so that the expected index is 1, which shows
    // that the path counts the elements and doesn't just print 0. Other entries carry valid
    // neighbours, such as a letter beside "mounted", so that the key under test is the one
    // refused. Each profile must hold an `@`.
    const Key keys[] = {
        {R"({"temp_dir": @})", "temp_dir", Text},
        {R"({"time_scale": @})", "time_scale", Number},
        {R"({"virtual_machine": @})", "virtual_machine", Text},
        {R"({"environment": {"platform": @}})", "environment.platform", Text},
        {R"({"environment": {"arch": @}})", "environment.arch", Text},
        {R"({"environment": {"service_pack": @}})", "environment.service_pack", Text},
        {R"({"environment": {"system_dir": @}})", "environment.system_dir", Text},
        {R"({"environment": {"computer_name": @}})", "environment.computer_name", Text},
        {R"({"environment": {"os_name": @}})", "environment.os_name", Text},
        {R"({"environment": {"os_version": @}})", "environment.os_version", Text},
        {R"({"environment": {"temp_dir": @}})", "environment.temp_dir", Text},
        {R"({"environment": {"media_center": @}})", "environment.media_center", Flag},
        {R"({"environment": {"tablet_pc": @}})", "environment.tablet_pc", Flag},
        {R"({"environment": {"wow64": @}})", "environment.wow64", Flag},
        {R"({"environment": {"root": @}})", "environment.root", Flag},
        {R"({"environment": {"terminal_server": @}})", "environment.terminal_server", Flag},
        {R"({"driver": {"smbus": @}})", "driver.smbus", Flag},
        {R"({"driver": {"pci": @}})", "driver.pci", Flag},
        {R"({"display_devices": [{}, {"name": @}]})", "display_devices[1].name", Text},
        {R"({"display_devices": [{"string": @}]})", "display_devices[0].string", Text},
        {R"({"display_devices": [{"id": @}]})", "display_devices[0].id", Text},
        {R"({"display_devices": [{"key": @}]})", "display_devices[0].key", Text},
        {R"({"display_devices": [{"flags": @}]})", "display_devices[0].flags", Number},
        {R"({"drives": [{"vendor": @}]})", "drives[0].vendor", Text},
        {R"({"drives": [{}, {"product": @}]})", "drives[1].product", Text},
        {R"({"drives": [{"revision": @}]})", "drives[0].revision", Text},
        {R"({"drives": [{"serial": @}]})", "drives[0].serial", Text},
        {R"({"drives": [{"removable": @}]})", "drives[0].removable", Flag},
        {R"({"drives": [{"blob": @}]})", "drives[0].blob", Text},
        {R"({"drives": [{"nvme_identify": @}]})", "drives[0].nvme_identify", Text},
        {R"({"drives": [{"nvme_smart": @}]})", "drives[0].nvme_smart", Text},
        {R"({"drives": [{"power": @}]})", "drives[0].power", Text},
        {R"({"drives": [{"paths": {"ata": @}}]})", "drives[0].paths.ata", Text},
        {R"({"drives": [{"health_paths": {"protocol": @}}]})", "drives[0].health_paths.protocol", Text},
        {R"({"drives": [{"volumes": @}]})", "drives[0].volumes", List},
        {R"({"drives": [{"volumes": [{"letter": @}]}]})", "drives[0].volumes[0].letter", Text},
        {R"({"drives": [{"volumes": [{"letter": "c", "mounted": @}]}]})", "drives[0].volumes[0].mounted", Flag},
        {R"({"drives": [{"volumes": [{"letter": "c", "open": @}]}]})", "drives[0].volumes[0].open", Text},
        {R"({"display_libraries": {"adl": {"module": @}}})", "display_libraries.adl.module", Text},
        {R"({"display_libraries": {"adl": {"directory": @}}})", "display_libraries.adl.directory", Text},
        {R"({"display_libraries": {"adl": {"missing": ["ADL_Main_Control_Create", @]}}})",
         "display_libraries.adl.missing[1]", Text},
        {R"({"display_libraries": {"adl": {"adapters": [{"name": @}]}}})", "display_libraries.adl.adapters[0].name", Text},
        {R"({"display_libraries": {"nvapi": {"gpus": [{}, {"name": @}]}}})", "display_libraries.nvapi.gpus[1].name", Text},
        {R"({"display_libraries": {"nvapi": {"gpus": [{"versions": [@, "b"]}]}}})",
         "display_libraries.nvapi.gpus[0].versions[0]", Text},
        {R"({"display_libraries": {"nvapi": {"gpus": [{"versions": ["a", @]}]}}})",
         "display_libraries.nvapi.gpus[0].versions[1]", Text},
        {R"({"display_adapters": [{"path": @}]})", "display_adapters[0].path", Text},
        {R"({"display_adapters": [{"description": @}]})", "display_adapters[0].description", Text},
        {R"({"display_adapters": [{"openable": @}]})", "display_adapters[0].openable", Flag},
        {R"({"display_adapters": [{"driver_number": @}]})", "display_adapters[0].driver_number", Number},
        {R"({"display_adapters": [{"segments": [{"aperture": @}]}]})", "display_adapters[0].segments[0].aperture", Flag},
        {R"({"display_adapters": [{"nodes": [{}, {"fail": @}]}]})", "display_adapters[0].nodes[1].fail", Flag},
        {R"({"display_adapters": [{"fail": [@]}]})", "display_adapters[0].fail[0]", Text},
        {R"({"monitors": [{"description": @}]})", "monitors[0].description", Text},
        {R"({"monitors": [{"key": @}]})", "monitors[0].key", Flag},
        {R"({"monitors": [{"value": @}]})", "monitors[0].value", Flag},
        {R"({"monitors": [{"edid": @}]})", "monitors[0].edid", Text},
        {R"({"monitors": [{}, {"hex": @}]})", "monitors[1].hex", Text},
        {R"({"acpi_namespace": {"children": [{"name": @}]}})", "acpi_namespace.children[0].name", Text},
        {R"({"acpi_namespace": {"children": [{"name": "A", "children": [{"name": "B", "values": @}]}]}})",
         "acpi_namespace.children[0].children[0].values", List},
        {R"({"apple_smc": {"values": {"TC0P": @}}})", "apple_smc.values.TC0P", Text},
        {R"({"apple_smc": {"keys": @}})", "apple_smc.keys", Text},
        {R"({"apple_smc": {"stop_key": @}})", "apple_smc.stop_key", Text},
        {R"({"apple_smc": {"never_ready": @}})", "apple_smc.never_ready", Flag},
        {R"({"apple_smc": {"ports": @}})", "apple_smc.ports", Flag},
        {R"({"apple_smc": {"ports": false, "hal_device": @}})", "apple_smc.hal_device", Flag},
        {R"({"cpu": {"cpuid": @}})", "cpu.cpuid", Text},
        {R"({"cpu": {"counters": {"0x10": @}}})", "cpu.counters.0x10", Text},
        {R"({"firmware": {"acpi": @}})", "firmware.acpi", Text},
        {R"({"firmware": {"smbios": @}})", "firmware.smbios", Text},
        {R"({"firmware": {"wmi_smbios": @}})", "firmware.wmi_smbios", Text},
        {R"({"firmware": {"smbios_sources": @}})", "firmware.smbios_sources", List},
        {R"({"firmware": {"smbios_sources": ["wmi", @]}})", "firmware.smbios_sources[1]", Text},
        {R"({"memory": {"smbios_entry_point": @}})", "memory.smbios_entry_point", Text},
        {R"({"memory": {"acpi_tables": @}})", "memory.acpi_tables", Flag},
        {R"({"memory": {"acpi_facs": @}})", "memory.acpi_facs", Flag},
        {R"({"memory": {"regions": [{"base": 0, "file": @}]}})", "memory.regions[0].file", Text},
        {R"({"memory": {"regions": [{"base": 0, "hex": "00"}, {"base": 16, "hex": @}]}})", "memory.regions[1].hex", Text},
        {R"({"hid": [{"name": @}]})", "hid[0].name", Text},
        {R"({"hid": [{}, {"manufacturer": @}]})", "hid[1].manufacturer", Text},
        {R"({"hid": [{"product_string": @}]})", "hid[0].product_string", Text},
        {R"({"hid": [{"serial": @}]})", "hid[0].serial", Text},
        {R"({"hid": [{"strings": {"1": @}}]})", "hid[0].strings.1", Text},
        {R"({"hid": [{"vendor": @}]})", "hid[0].vendor", Number},
        {R"({"hid": [{"no_answer": @}]})", "hid[0].no_answer", Flag},
        {R"({"hid": [{"short_answer": @}]})", "hid[0].short_answer", Flag},
        {R"({"hid": [{"open_refused": @}]})", "hid[0].open_refused", Flag},
        {R"({"power_supply": {"BAT0": {"tag_zero": @}}})", "power_supply.BAT0.tag_zero", Flag},
        {R"({"ports": {"cf8_extended": @}})", "ports.cf8_extended", Flag},
        {R"({"chips": [{"kind": @}]})", "chips[0].kind", Text},
        {R"({"smbus": {"controller": @}})", "smbus.controller", Text},
        // The chips' registers and ports, numbers in C notation.
        {R"({"chips": [{"kind": "indexed", "index_port": "0x2E", "registers": {"0x10": @}}]})", "chips[0].registers.0x10",
         ChipNumber},
        {R"({"chips": [{"kind": "block", "base": @}]})", "chips[0].base", ChipNumber},
        {R"({"chips": [{"kind": "acpi_ec", "default": @}]})", "chips[0].default", ChipNumber},
        {R"({"superio": [{"port": @}]})", "superio[0].port", ChipNumber},
        {R"({"superio": [{"port": "0x2E", "globals": {"0x20": @}}]})", "superio[0].globals.0x20", ChipNumber},
        {R"({"superio": [{"port": "0x2E", "devices": {"0x0B": {"0x60": @}}}]})", "superio[0].devices.0x0B.0x60", ChipNumber},
        {R"({"ports": {"values": {"0x80": @}}})", "ports.values.0x80", ChipNumber},
        {R"({"smi": {"answers": [{"code": @, "answer": [0, 0, 0, 0]}]}})", "smi.answers[0].code", ChipNumber},
    };
    // The values are mostly ones that another kind would accept. A flag takes neither 1 and 0 nor
    // a quoted "true", and where null is listed it counts as a wrong value, not as an absent key.
    // Number has "x" but no quoted number, because a key such as time_scale does accept "2.5" as a
    // text.
    const std::map<Kind, std::vector<std::string>> wrong = {
        {Text, {"5", "-1e308", "true", "null", "[]", "{}"}},
        {Flag, {"\"yes\"", "\"true\"", "1", "0", "null", "[]"}},
        {Number, {"\"x\"", "true", "null", "{}"}},
        {List, {"5", "\"x\"", "{}"}},
        {ChipNumber, {"true", "null", "\"x\"", "{}", "[]", "0.5", "-1"}},
    };
    // The words for Number stop after "must be a" because the rest depends on the key: time_scale,
    // for one, goes on with its own range. ChipNumber starts with a colon, as its refusal puts the
    // path before the complaint.
    const std::map<Kind, const char*> says = {
        {Text, " must be a text"}, {Flag, " must be true or false"}, {Number, " must be a"}, {List, " must be a list"},
        {ChipNumber, ": not a number"}};
    for (const Key& k : keys) {
        for (const std::string& value : wrong.at(k.kind)) {
            std::string json = k.json;
            // Only the first `@` is replaced: {"driver": {"pci": @}} with the value 1 becomes
            // {"driver": {"pci": 1}}. Without an `@`, find returns npos and replace throws.
            json.replace(json.find('@'), 1, value);
            SCOPED_TRACE(json);
            MachineScope m(json);
            EXPECT_EQ(m.Get(), nullptr);
            // For driver.pci this builds "machine.json: driver.pci must be true or false".
            const std::string line = "machine.json: " + std::string(k.key) + says.at(k.kind);
            // The error must begin with the line, which is stricter than finding it somewhere
            // inside. Text after it, such as a range, is allowed. An error shorter than the line
            // compares unequal.
            EXPECT_EQ(m.Error().compare(0, line.size(), line), 0) << m.Error();
            EXPECT_EQ(m.Error().find('\n'), std::string::npos) << m.Error();
        }
    }
}

// A clock that runs at 0 or backwards, or too fast to mean anything, is
// refused naming the key; every scale the machines use loads.
TEST(Machines, TheTimeScaleIsAboveZeroAndWithinItsRange) {
    // 0.0009 lies just under the lower limit and 1000001 just over the upper one.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold.
    for (const char* scale : {"-1", "0", "-0.0", "1e-300", "0.0009", "1e308", "18446744073709551616", "1000001"}) {
        SCOPED_TRACE(scale);
        // The scale is pasted in as raw JSON, so the entry "\"2.5\"" in the second list arrives as
        // a JSON text and the others as numbers.
        MachineScope m(std::string(R"({"time_scale": )") + scale + "}");
        EXPECT_EQ(m.Get(), nullptr);
        // The whole message is compared, so a change to either limit or to the wording has to be
        // made here too.
        EXPECT_EQ(m.Error(), "machine.json: time_scale must be a number from 0.001 and below 1000000") << m.Error();
    }
    // The lower limit itself is accepted, while the upper one is exclusive: 999999.5 is the
    // nearest value tried below it.
    for (const char* scale : {"0.001", "0.5", "1", "100", "1000", "999999.5", "\"2.5\""}) {
        SCOPED_TRACE(scale);
        MachineScope m(std::string(R"({"time_scale": )") + scale + "}");
        ASSERT_NE(m.Get(), nullptr) << m.Error();
        // Of these scales only 1 gives a clock that isn't virtual; slower and faster ones are both
        // virtual. The comparison is on the text, so a scale of one must be spelled "1" in the
        // list.
        EXPECT_EQ(m.Get()->clock->IsVirtual(), std::string(scale) != "1");
    }
}

// A machine's files are regular files of bounded size inside its folder:
// a profile naming a device, a pipe, a folder or a path out of the folder is
// refused with the name before anything is read (a device such as
// /dev/zero would otherwise be read without end).
TEST(Machines, FilesAreRegularFilesInsideTheProfile) {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/kelo-foundation-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // An empty SMBIOS 3.0 table behind its 8-byte header.
    std::ofstream(dir + "/outside.bin", std::ios::binary) << std::string("\0\3\0\0\0\0\0\0", 8);
    // The profile is a subfolder, so that "../outside.bin" names a file that exists and can be
    // read. Its refusal then comes from the path rule and not from a missing file.
    const std::string profile = dir + "/machine";
    ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((profile + "/folder").c_str(), 0700), 0);
    // The link has a relative name inside the profile, so the path rule has no objection to it;
    // what it points to is the reason for the refusal.
    ASSERT_EQ(symlink("/dev/zero", (profile + "/zero.bin").c_str()), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened
    // it before checking its type could hang here.
    ASSERT_EQ(mkfifo((profile + "/pipe.bin").c_str(), 0600), 0);
    // A dump linked in from elsewhere is a machine's file like any other.
    ASSERT_EQ(symlink((dir + "/outside.bin").c_str(), (profile + "/linked.bin").c_str()), 0);
    struct Case {
        const char* name;
        const char* reason;  // part of the error; null: accepted
    };
    // "folder/../../outside.bin" starts inside the profile but steps up twice from folder and ends
    // beside the profile, so looking only at the start of a path isn't enough. linked.bin also
    // leads out of the folder, but through a link to a regular file, and is accepted.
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
    // head ends with an opening quote and tail starts with the closing one, so with zero.bin the
    // first reader gives {"firmware": {"smbios": "zero.bin"}}. Every name goes through both
    // readers, because each must apply the same rule.
    for (const auto& [head, tail] : readers)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(head) + c.name);
            // Each pass overwrites the previous machine.json. The temporary stream closes at the
            // end of the statement, so the text is complete on disk before LoadProfile reads it.
            std::ofstream(profile + "/machine.json") << head << c.name << tail;
            std::string error;
            // Loaded directly, because MachineScope can only fill its folder with plain files, not
            // with links, pipes or subfolders. The machine is never made current and is freed at
            // the end of the pass.
            auto m = machine::LoadProfile(profile, &error);
            if (!c.reason) {
                EXPECT_NE(m, nullptr) << error;
                // Leaves before the searches below, which would otherwise be handed a null reason.
                continue;
            }
            EXPECT_EQ(m, nullptr);
            // The name must appear as the profile wrote it, so that a user can find the entry.
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    // machine.json itself follows the rule.
    std::filesystem::remove(profile + "/machine.json");
    // symlink fails if the name is already taken, which is why the machine.json of the last pass
    // is removed first.
    ASSERT_EQ(symlink("/dev/zero", (profile + "/machine.json").c_str()), 0);
    std::string error;
    EXPECT_EQ(machine::LoadProfile(profile, &error), nullptr);
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // remove_all deletes the links themselves and doesn't follow them, so /dev/zero is left alone.
    std::filesystem::remove_all(dir);
}

// The PM timer ticks at the FADT's PM_TMR_BLK (0x808 on this board) in
// whichever file of acpi/ the table is, as the firmware serves it by its
// signature; a file called facp.dat that holds another table gives none.
TEST(Machines, ThePmTimerSitsWhereTheFirmwareTableSaysInAnyFile) {
    // Both tables come from the dump of the same board, so the cases differ only in which table is
    // present and under what file name.
    const std::string fadt =
        "@" + simtest::TestData("acpi/desktop_asrock_b450m-pro4_9CDD2E1ABE37/facp.dat");
    const std::string other = "@" + simtest::TestData("acpi/desktop_asrock_b450m-pro4_9CDD2E1ABE37/hpet.dat");
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        // Whether the counter at the port is expected to advance. The second case tells the two
        // ways of searching apart: going by file name would pick the wrong table, going by
        // signature finds the FADT in zz.dat.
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
        // The read has to succeed in the case without a FADT as well; there the port answers, but
        // with a value that stays the same.
        ASSERT_TRUE(m.ports->Read(0x808, 4, &a));
        // One millisecond on the machine's own clock, from which the expected tick count below
        // follows.
        m.clock->SleepNs(1'000'000);
        ASSERT_TRUE(m.ports->Read(0x808, 4, &b));
        // 3.579545 MHz: 3579 or 3580 ticks in a millisecond, and the few
        // that the port read itself takes.
        if (c.ticks) {
            // The mask keeps the difference right when a 24-bit counter wraps between the reads:
            // from 0xFFFFF0 to 0x000DEB the masked result is 0xDFB, 3579 ticks.
            EXPECT_GE((b - a) & 0xFFFFFF, 3579u);
            // 3600 leaves about 20 ticks, some 5.6 microseconds of the machine's time, for the
            // reads themselves.
            EXPECT_LE((b - a) & 0xFFFFFF, 3600u);
        } else
            EXPECT_EQ(a, b);
    }
}

// The real computer's memory, processor count and names vary, so these are only checked to be
// present, while the fixed values, such as version 10 and driver 336, are compared exactly.
TEST(Machines, HostStarts) {
    // MachineScope only loads profiles, so the host is made current by hand, and the test must
    // unset it itself at the end.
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
    // Goes in as the size of the buffer and comes back as the length of the name without its
    // terminator, so the check below it shows that the name isn't empty.
    DWORD size = sizeof name;
    EXPECT_TRUE(GetComputerNameA(name, &size));
    EXPECT_GT(size, 0u);
    char temp[MAX_PATH] = {};
    // GetTempPathA returns the length of the path, and 0 when it fails.
    EXPECT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // The processor pinning of the host: a thread bound to processor 0 runs there.
    DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), 1);
    // The mask 1 has only bit 0 set, which stands for processor 0. The call returns the thread's
    // previous mask, or 0 on failure, and that mask is needed for the restore below.
    EXPECT_NE(previous, 0u);
    EXPECT_EQ(win32::CurrentLogicalProcessor(), 0);
    // Without this the thread, and later tests running on it, would stay bound to processor 0.
    SetThreadAffinityMask(GetCurrentThread(), previous);
    // Comes last because `host` refers to the current machine and must not be used once it is
    // unset.
    machine::SetCurrent(nullptr);
}
