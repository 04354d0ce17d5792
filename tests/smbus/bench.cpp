/*
 * Builds the simulated machine the SMBus tests run on and gives access to what the SDK made of it.
 * The constructor turns the modules and an lspci text into profile files, loads the machine,
 * starts the driver, scans the PCI bus and creates the SMBus interface, in that order; it stops at
 * the first step that fails and keeps the reason. Spaces and Host then look at the result from the
 * SDK's side and from the simulated hardware's side. Lspci writes the configuration space dumps,
 * also for tests that use no Bench.
 */
#include "tests/smbus/bench.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/machine/sim/chips.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"

namespace smbustest {

// A folder that cannot be opened gives an empty list, not an error. readdir promises no order, so
// the paths are sorted to keep runs alike.
std::vector<std::string> SpdDumps() {
    std::vector<std::string> out;
    std::string dir = simtest::TestData("spd");
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length test comes first: on a shorter name size() - 4 would wrap around. A file
        // named just ".bin" is left out.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) out.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// A file that cannot be opened gives the same empty vector as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// A bench whose SMBus carries something and whose test names no tree of its
// own runs on this one: a desktop Intel chipset of the DDR4 era, host bridge
// (8086:591f), LPC bridge (8086:a2c5) and the ICH-class SMBus controller at
// 00:1f.4 with its ports at 0xF040.
std::string DesktopChipset() {
    // In dword 0x20, 0xF041 is port base 0xF040 with bit 0 marking I/O space. Header type 0x80 on
    // function 0 of device 1f says that it has more functions, which is how a scan learns to look
    // for function 4.
    return Lspci({{"00:00.0", 0x591F8086, 0x06000005, {{0x04, 0x00000006}}},
                  {"00:1f.0", 0xA2C58086, 0x06010000, {{0x04, 0x00000007}}, 0x80},
                  {"00:1f.4", 0xA2A38086, 0x0C050000, {{0x04, 0x00000001}, {0x20, 0x0000F041}, {0x40, 0x00000001}}}});
}

bool NeedsController(const std::map<int, std::string>& modules, const std::string& json) {
    if (!modules.empty()) return true;
    try {
        const auto j = machine::sim::Json::parse(json.empty() ? "{}" : json);
        if (!j.is_object() || !j.contains("smbus") || !j["smbus"].is_object()) return false;
        const auto& smbus = j["smbus"];
        return (smbus.contains("slaves") && !smbus["slaves"].empty()) || smbus.contains("segments");
    } catch (const std::exception&) {
        return false;  // the machine's own loader says what is wrong
    }
}

}  // namespace

Bench::Bench(const std::map<int, std::string>& modules, const std::string& lspci, const std::string& json) {
    std::map<std::string, std::string> files;
    for (const auto& [address, content] : modules) {
        char name[16];
        // The key is written as two hex digits: address 0x50 becomes "spd/50.bin".
        std::snprintf(name, sizeof name, "spd/%02x.bin", address);
        files[name] = content;
    }
    // A dump given by the test is used as it is, even when it holds no SMBus controller.
    if (!lspci.empty()) files["lspci.txt"] = lspci;
    else if (NeedsController(modules, json)) files["lspci.txt"] = DesktopChipset();
    sim_ = std::make_unique<simtest::SimMachine>(json, files);
    if (!sim_->Loaded()) {
        error_ = sim_->Error();
        return;
    }
    if (!sim_->StartDriver()) {
        error_ = sim_->Error();
        return;
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (!root->CreatePCIInterface()) {
        error_ = "no PCI interface";
        return;
    }
    root->GetPCIInterface()->ScanBus();
    if (!root->CreateSMBusInterface(0, 0)) {
        error_ = "no SMBus interface";
        return;
    }
    // The interface is borrowed from the root and not deleted here. It is set only after all steps
    // succeeded, so Ready() needs no other flag.
    smbus_ = root->GetSMBusInterface();
}

Bench::~Bench() = default;

std::vector<CSMBusRegisterSpace*> Bench::Spaces() const {
    std::vector<CSMBusRegisterSpace*> out;
    CTListIterator<CRegisterSpace> it(ZARVOSDK::GetInstance()->GetRegisterSpaces());
    for (CRegisterSpace* s = it.First(); s; s = it.Next())
        if (s->GetType() == REGSPACE_SMBUS) out.push_back(static_cast<CSMBusRegisterSpace*>(s));
    return out;
}

// Gives null both when the machine's ports are not simulated and when the chip at the port is of
// another kind.
machine::sim::SmbusHostChip* Bench::Host(uint16_t port) const {
    auto* ports = dynamic_cast<machine::sim::SimPortSpace*>(sim_->Machine().ports.get());
    return ports ? dynamic_cast<machine::sim::SmbusHostChip*>(ports->ChipAt(port)) : nullptr;
}

std::string Lspci(const std::vector<Function>& functions) {
    std::string out;
    for (const Function& f : functions) {
        std::map<int, uint32_t> d = f.dwords;
        // These three dwords come from the function's own fields and replace entries for 0, 8 and
        // 0xC in its map.
        d[0] = f.id;
        d[8] = f.classRev;
        // The header type is byte 0x0E, the third byte of dword 0x0C, hence the shift by 16.
        d[0xC] = static_cast<uint32_t>(f.header) << 16;
        out += f.location + " Device\n";
        for (int line = 0; line < 256; line += 16) {
            char text[8];
            std::snprintf(text, sizeof text, "%02x:", line);
            out += text;
            for (int i = 0; i < 16; ++i) {
                // Bytes are printed lowest first: 0x591F8086 at 0 becomes "86 80 1f 59". Registers
                // not in the map read 0, and a key that is no multiple of four is never looked up.
                auto it = d.find((line + i) & ~3);
                unsigned b = it == d.end() ? 0 : (it->second >> (((line + i) & 3) * 8)) & 0xFF;
                std::snprintf(text, sizeof text, " %02x", b);
                out += text;
            }
            out += "\n";
        }
        out += "\n";
    }
    return out;
}

}  // namespace smbustest
