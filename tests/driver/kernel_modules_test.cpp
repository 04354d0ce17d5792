// Which kernel modules the driver's start loads: decided from the kernel's
// module tree, what is loaded and the PCI functions, never from a module
// name that only the tree's files give.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/host/kernel_modules.h"
#include "tests/support/profile_dir.h"

namespace {

using machine::host::KernelModuleTree;
using machine::host::ModuleRequest;
using machine::host::PciModalias;

// A module tree as the kernel's install lays it out.
class ModuleTreeDir {
public:
    ModuleTreeDir() : dir_(testsupport::MakeProfileDir("kelo-modules")) {}
    ~ModuleTreeDir() { testsupport::RemoveTree(dir_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // following Read() parses the folder. Read() parses afresh at each call: a file written later
    // is not in a tree that was read earlier.
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
    KernelModuleTree Read() const { return machine::host::ReadKernelModuleTree(dir_); }
    const std::string& Path() const { return dir_; }

private:
    std::string dir_;
};

// A Debian kernel's files, cut to the lines that matter here.
const char* const kDep =
    "kernel/arch/x86/kernel/msr.ko.xz:\n"
    "kernel/drivers/i2c/i2c-dev.ko.xz:\n"
    "kernel/drivers/i2c/i2c-smbus.ko.xz:\n"
    "kernel/drivers/i2c/busses/i2c-i801.ko.xz: kernel/drivers/i2c/i2c-smbus.ko.xz\n"
    "kernel/drivers/i2c/busses/i2c-piix4.ko.xz:\n"
    "kernel/drivers/acpi/ec_sys.ko.xz:\n"
    "kernel/drivers/misc/evil.ko.xz:\n";
// The first function below, 8086:1C22, matches two of these patterns, i2c_i801 and evil, and both
// modules are in kDep too. The tests can thus tell a choice that is held to the program's table
// from one that takes whatever an alias names. The 1022:790B pattern also asks for class 0C,
// subclass 05, which kAmdFch carries at its end.
const char* const kAlias =
    "alias pci:v00008086d00001C22sv*sd*bc*sc*i* i2c_i801\n"
    "alias pci:v00001022d0000790Bsv*sd*bc0Csc05i* i2c_piix4\n"
    // A module outside the program's table that claims the same function.
    "alias pci:v00008086d00001C22sv*sd*bc*sc*i* evil\n";

// Each function holds its ids twice, as numbers and inside the modalias string, and the two must
// agree: the patterns of modules.alias match the string, while a lookup by ids needs the numbers.
// kHostBridge matches no pattern above, so it stands for a function that asks for no module.
const PciModalias kIntelSmbus{0x8086, 0x1C22, "pci:v00008086d00001C22sv00001043sd0000844Dbc0Csc05i00"};
const PciModalias kAmdFch{0x1022, 0x790B, "pci:v00001022d0000790Bsv00001043sd000087C0bc0Csc05i00"};
const PciModalias kHostBridge{0x8086, 0x0100, "pci:v00008086d00000100sv00001043sd0000844Dbc06sc00i00"};

// Flattens each request to "name" or "name parameter", as in "ec_sys write_support=0"; a null
// parameter adds nothing. The result keeps the order of the requests, so the comparison with the
// expected vector checks the order of loading as well.
std::vector<std::string> Names(const std::vector<ModuleRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(std::string(r.name) + (r.parameter ? std::string(" ") + r.parameter : ""));
    return out;
}

TEST(KernelModules, LoadsWhatTheReadsNeedAndTheKernelHas) {
    struct Case {
        const char* what;
        const char* dep;
        const char* builtin;
        const char* alias;  // null: no modules.alias
        std::set<std::string> loaded;
        std::vector<PciModalias> pci;
        std::vector<std::string> expected;
    };
    // A module is expected when it is wanted, is listed in modules.dep and is neither loaded nor
    // built in. In the second case msr and i2c_i801 are loaded and ec_sys is built in, which
    // leaves i2c_dev. With msr alone in modules.dep, the 8086:1C22 function still matches its
    // alias, yet i2c_i801 is not asked for, as the kernel could not load it.
    const Case cases[] = {
        {"everything missing, an Intel SMBus", kDep, "", kAlias, {}, {kHostBridge, kIntelSmbus},
         {"msr", "i2c_dev", "i2c_i801", "ec_sys write_support=0"}},
        {"found loaded or built in stays", kDep, "kernel/drivers/acpi/ec_sys.ko\n", kAlias, {"msr", "i2c_i801"},
         {kIntelSmbus}, {"i2c_dev"}},
        {"an AMD FCH through its alias", kDep, "", kAlias, {"msr", "i2c_dev", "ec_sys"}, {kAmdFch}, {"i2c_piix4"}},
        {"no SMBus function", kDep, "", kAlias, {}, {kHostBridge}, {"msr", "i2c_dev", "ec_sys write_support=0"}},
        {"no aliases: the program's own table", kDep, "", nullptr, {"msr", "i2c_dev", "ec_sys"}, {kAmdFch},
         {"i2c_piix4"}},
        {"a driver the kernel lacks", "kernel/arch/x86/kernel/msr.ko:\n", "", kAlias, {}, {kIntelSmbus}, {"msr"}},
        {"no module tree", nullptr, "", nullptr, {}, {kIntelSmbus}, {}},
    };
    // Each case gets a folder of its own, so that no list of an earlier case is left for the next.
    // A null dep or alias leaves the file out, which is a different input from an empty file;
    // modules.builtin is there in each case, mostly empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleTreeDir dir;
        if (c.dep) dir.Write("modules.dep", c.dep);
        dir.Write("modules.builtin", c.builtin);
        if (c.alias) dir.Write("modules.alias", c.alias);
        const auto requests = machine::host::ModulesToLoad(c.loaded, dir.Read(), c.pci);
        EXPECT_EQ(Names(requests), c.expected);
    }
}

// The canonical name drops the folders and the .ko.xz ending and turns '-' into '_':
// kernel/drivers/i2c/busses/i2c-i801.ko.xz becomes i2c_i801. The dependencies after the colon go
// through the same change, so they can be compared with the names of loaded modules.
TEST(KernelModules, ReadsTheKernelsListsByCanonicalName) {
    ModuleTreeDir dir;
    dir.Write("modules.dep", kDep);
    const KernelModuleTree tree = dir.Read();
    ASSERT_TRUE(tree.present);
    ASSERT_EQ(tree.loadable.count("i2c_i801"), 1u);
    EXPECT_EQ(tree.loadable.at("i2c_i801"), std::vector<std::string>{"i2c_smbus"});
    EXPECT_FALSE(tree.haveAliases);

    // Rows in the form of /proc/modules, where the first field is the module's name. The i2c_smbus
    // row also names its user as "i2c_i801," with a comma; the exact set below would show it if
    // that field were taken for a module.
    dir.Write("modules", "i2c_i801 36864 0 - Live 0x0000000000000000\nmsr 16384 0 - Live 0x0000000000000000\n"
                         "i2c_smbus 20480 1 i2c_i801, Live 0x0000000000000000\n");
    EXPECT_EQ(machine::host::ReadLoadedModules(dir.Path() + "/modules"),
              (std::set<std::string>{"i2c_i801", "i2c_smbus", "msr"}));
}

TEST(KernelModules, ReadsTheFunctionsModaliases) {
    ModuleTreeDir dir;
    const std::string devices = dir.Path() + "/devices";
    for (const auto& f : {kIntelSmbus, kHostBridge}) {
        // The device id modulo 32 gives each function its own slot: 0x1C22 gives 2 and 0x0100
        // gives 0. The host bridge is written second but expected first, so the test also holds
        // the reader to the order of the folder names, not that of creation.
        const std::string function = devices + "/0000:00:" + std::to_string(f.device % 32) + ".0";
        std::filesystem::create_directories(function);
        std::ofstream(function + "/modalias") << f.modalias << "\n";
    }
    const auto found = machine::host::ReadPciModaliases(devices);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].vendor, 0x8086);
    EXPECT_EQ(found[0].device, 0x0100);
    EXPECT_EQ(found[1].device, 0x1C22);
    EXPECT_EQ(found[1].modalias, kIntelSmbus.modalias);
}

// Stop unloads what start loaded and nothing else: the module and the
// dependencies that came with it, never one that was there before or that
// came meanwhile for another reason.
TEST(KernelModules, CountsOnlyWhatItsLoadPutIn) {
    // The modules counted are those in `after` but not in `before` that are also the named module
    // or one of its dependencies in the tree. i2c_piix4 fails the last condition, a dependency
    // loaded earlier fails the first. The expected order puts the dependency ahead of the module
    // that needs it.
    ModuleTreeDir dir;
    dir.Write("modules.dep", kDep);
    const KernelModuleTree tree = dir.Read();
    struct Case {
        const char* what;
        std::set<std::string> before, after;
        std::vector<std::string> counted;
    };
    const Case cases[] = {
        {"with its dependency", {"msr"}, {"msr", "i2c_smbus", "i2c_i801"}, {"i2c_smbus", "i2c_i801"}},
        {"its dependency there before", {"i2c_smbus"}, {"i2c_smbus", "i2c_i801"}, {"i2c_i801"}},
        {"another module came meanwhile", {}, {"i2c_i801", "i2c_smbus", "i2c_piix4"}, {"i2c_smbus", "i2c_i801"}},
        {"the load failed", {}, {}, {}},
        {"someone else loaded it first", {"i2c_i801", "i2c_smbus"}, {"i2c_i801", "i2c_smbus"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(machine::host::LoadedBy("i2c_i801", tree, c.before, c.after), c.counted);
    }
}

// Reads lm-sensors' list of PCI adapters and their drivers; an id may stand
// for two chips with two drivers (ALi's M7101).
std::map<std::pair<int, int>, std::set<std::string>> SensorsDetectAdapters(const std::string& script) {
    std::map<std::pair<int, int>, std::set<std::string>> known;
    const size_t start = script.find("@pci_adapters = (");
    if (start == std::string::npos) return known;
    // Cuts the script down to the one list, so that vendid entries elsewhere in it do not count.
    // Without a closing line, find gives npos and the length reaches past the end, which substr
    // clips to the rest of the script.
    const std::string list = script.substr(start, script.find("\n);", start) - start);
    // The gap before the driver may not cross a closing brace. An entry that has no driver is
    // therefore passed over instead of taking the driver of the entry after it.
    const std::regex entry(R"re(vendid\s*=>\s*0x([0-9a-fA-F]+),\s*devid\s*=>\s*0x([0-9a-fA-F]+),[^}]*?driver\s*=>\s*"([^"]+)")re");
    // The iterator refers to `list` and `entry` without copying them, so both are named variables
    // that outlive the loop. Driver names are made canonical because the table is compared in that
    // form, with '_' for '-'.
    for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it)
        known[{std::stoi((*it)[1], nullptr, 16), std::stoi((*it)[2], nullptr, 16)}].insert(
            machine::host::CanonicalModuleName((*it)[3]));
    return known;
}

// The public PCI id list's names of functions.
std::map<std::pair<int, int>, std::string> PciIdNames(std::istream& ids) {
    std::map<std::pair<int, int>, std::string> names;
    std::string line;
    int vendor = -1;
    while (std::getline(ids, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            // A line without a leading tab starts a vendor, whose first four characters are the
            // hexadecimal id. One that does not start with a hexadecimal digit sets -1, and the
            // indented lines under it are then skipped.
            vendor = line.size() > 4 && std::isxdigit(static_cast<unsigned char>(line[0]))
                         ? std::stoi(line.substr(0, 4), nullptr, 16)
                         : -1;
        } else if (vendor >= 0 && line.size() > 6 && line[1] != '\t') {
            // One tab, four digits and two spaces come before the name, so "\t1c22  Name" gives id
            // 0x1C22 and the text from position 7 on. The length check above keeps both substr
            // calls inside the line, and lines with two tabs, which are subsystems, are left out.
            names[{vendor, std::stoi(line.substr(1, 4), nullptr, 16)}] = line.substr(7);
        }
    }
    return names;
}

// The program's own table of SMBus controllers against two public lists:
// every controller that lm-sensors' list of adapters knows has the same
// driver here, and every other one is a function that the PCI id list names
// as an SMBus or power-management function (or the bridge that carries it).
TEST(KernelModules, SmbusTableAgreesWithPublicLists) {
    std::ifstream script("/usr/sbin/sensors-detect");
    std::ifstream ids("/usr/share/misc/pci.ids");
    if (!script || !ids) GTEST_SKIP() << "sensors-detect (lm-sensors) or pci.ids is not installed";
    std::stringstream text;
    text << script.rdbuf();
    const auto known = SensorsDetectAdapters(text.str());
    // Guards the parser itself: if the pattern stopped matching the script, `known` would be empty
    // and each row would fall through to the weaker check by name.
    ASSERT_GT(known.size(), 50u);
    const auto names = PciIdNames(ids);
    const std::regex controller("SMBus|System Management|Power Management|Bus Control|ACPI|bridge",
                                std::regex::icase);
    int agreed = 0;
    std::string named;
    for (const auto& row : machine::host::SmbusDriverTable()) {
        char id[16];
        std::snprintf(id, sizeof id, "%04x:%04x", row.vendor, row.device);
        if (auto it = known.find({row.vendor, row.device}); it != known.end()) {
            ++agreed;
            // Compares the whole set, so an id that the list gives two drivers does not agree with
            // a row that names one of them.
            EXPECT_EQ(it->second, std::set<std::string>{row.module}) << id;
            continue;
        }
        auto it = names.find({row.vendor, row.device});
        // Has to end the test here, since the next check reads through `it`.
        ASSERT_NE(it, names.end()) << id << " is in neither list";
        EXPECT_TRUE(std::regex_search(it->second, controller)) << id << " " << it->second;
        named += std::string(" ") + id;
    }
    std::printf("%d controllers agree with sensors-detect; by pci.ids alone:%s\n", agreed, named.c_str());
    // At least seven rows in ten must be confirmed by driver, not just by the function's name; a
    // table of 20 rows needs 14. Multiplying both sides keeps the comparison in whole numbers.
    EXPECT_GE(agreed * 10, static_cast<int>(machine::host::SmbusDriverTable().size()) * 7);
}

}  // namespace
