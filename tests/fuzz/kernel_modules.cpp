// The kernel's module lists as any bytes may make them: the input split in
// four at its first three zero bytes gives modules.dep, modules.builtin,
// modules.alias and /proc/modules, and one PCI function's modalias is the
// text of the alias list's first pattern. Whatever the lists say, the
// modules to load are names of the program's own table, each once, none
// that is loaded or built in, and every parameter is the read-only one.
#include <fstream>
#include <set>
#include <string>

#include "platform/machine/host/kernel_modules.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::set<std::string> kOwnModules = {
    "msr",        "i2c_dev",    "ec_sys",      "i2c_i801",    "i2c_piix4",   "i2c_nforce2", "i2c_amd756",  "i2c_amd8111",
    "i2c_viapro", "i2c_sis96x", "i2c_sis630",  "i2c_sis5595", "i2c_ali15x3", "i2c_ali1535", "i2c_ali1563", "i2c_isch",
    "i2c_ismt",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t end = i < 3 ? input.find('\0', at) : std::string::npos;
        parts[i] = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const std::string dir = fuzz::ScratchDir();
    const char* const names[] = {"modules.dep", "modules.builtin", "modules.alias", "modules"};
    for (int i = 0; i < 4; ++i) std::ofstream(dir + "/" + names[i], std::ios::binary) << parts[i];

    const machine::host::KernelModuleTree tree = machine::host::ReadKernelModuleTree(dir);
    const std::set<std::string> loaded = machine::host::ReadLoadedModules(dir + "/modules");
    std::vector<machine::host::PciModalias> pci;
    if (!tree.aliases.empty()) pci.push_back({0x8086, 0x1C22, tree.aliases.front().first});
    pci.push_back({0x1022, 0x790B, "pci:v00001022d0000790Bsv00001043sd000087C0bc0Csc05i00"});

    std::set<std::string> seen;
    for (const auto& r : machine::host::ModulesToLoad(loaded, tree, pci)) {
        const std::string name = r.name;
        if (!kOwnModules.count(name)) fuzz::FuzzFail("a module outside the table");
        if (!seen.insert(name).second) fuzz::FuzzFail("a module asked for twice");
        if (loaded.count(name) || tree.builtin.count(name)) fuzz::FuzzFail("a loaded or built-in module asked for");
        if (!tree.loadable.count(name)) fuzz::FuzzFail("a module the kernel lacks asked for");
        if (r.parameter && (name != "ec_sys" || std::string(r.parameter) != "write_support=0"))
            fuzz::FuzzFail("a parameter other than the read-only one");
    }
    return 0;
}
