// A whole simulated-machine profile: machine.json and the files it names.
// The input is the profile in named parts, like `head` prints several files:
//   machine.json text
//   ==> NAME <==
//   the file NAME's bytes
//   ...
// NAME is a plain file name, or one below "acpi/" or "spd/". The parts are
// written to a fresh profile directory, which is then loaded and its
// facilities read as the layer reads them.
#include <sys/stat.h>

#include <fstream>

#include "platform/machine/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool PlainName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

bool SafeName(const std::string& name) {
    for (const char* dir : {"acpi/", "spd/"})
        if (name.rfind(dir, 0) == 0) return PlainName(name.substr(std::strlen(dir)));
    return PlainName(name);
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Exercise(machine::Machine& m) {
    if (m.cpu) {
        machine::CpuidRegs r;
        uint64_t v = 0;
        const int count = m.cpu->LogicalCount();
        for (int c = 0; c < count && c < 4; ++c) {
            for (uint32_t leaf : {0u, 1u, 4u, 0xBu, 0xDu, 0x80000000u, 0x80000008u}) m.cpu->Cpuid(c, leaf, 0, &r);
            for (uint32_t msr : {0x10u, 0xCEu, 0xE7u, 0xE8u, 0x1A0u, 0x9u}) m.cpu->ReadMsr(c, msr, &v);
            m.cpu->ReadTsc(c, &v);
            m.cpu->Xgetbv(c, 0, &v);
            // An Itanium's firmware: a procedure by index alone and by its
            // level and type arguments, and the identification registers.
            uint64_t registers[5], results[4];
            for (uint64_t level : {0ull, 1ull, ~0ull}) {
                const uint64_t arguments[4] = {2, level, 2, 0};
                m.cpu->CallPal(c, arguments, results);
            }
            m.cpu->ReadIa64Identification(c, registers);
        }
    }
    if (m.pci) {
        uint8_t buffer[64];
        for (const auto& at : m.pci->Functions()) m.pci->ReadConfig(at, 0, buffer, sizeof buffer);
    }
    if (m.memory) {
        uint8_t buffer[64];
        for (uint64_t a : {0x0ull, 0xF0000ull, 0xFFFF0ull, 0xE0000000ull, 0xFFFFFFFFFFFFFFC0ull})
            m.memory->Read(a, buffer, sizeof buffer);
    }
    if (m.firmware) {
        std::vector<uint8_t> table;
        for (uint32_t provider : {0x52534D42u, 0x41435049u, 0x4649524Du})
            for (uint32_t id : m.firmware->Enumerate(provider)) m.firmware->Get(provider, id, &table);
    }
    if (m.ports) {
        uint32_t value = 0;
        for (uint16_t port : {0x2Eu, 0x2Fu, 0x4Eu, 0x62u, 0x66u, 0x80u, 0xCF8u, 0xCFCu, 0x295u, 0x296u})
            m.ports->Read(port, 1, &value);
    }
    if (m.pci && m.ports) {
        // The first SMBus controller's slaves (the register slaves of
        // "smbus", their grids and bank dumps), read a byte at a time
        // through the ICH protocol on the controller's ports.
        for (const auto& at : m.pci->Functions()) {
            uint32_t classCode = 0, bar = 0;
            if (!m.pci->ReadConfig(at, 0x08, &classCode, 4) || (classCode >> 16) != 0x0C05) continue;
            if (!m.pci->ReadConfig(at, 0x20, &bar, 4) || !(bar & 1)) break;
            const uint16_t base = static_cast<uint16_t>(bar & 0xFFE0);
            uint32_t value = 0;
            for (uint8_t address : {0x2C, 0x2D, 0x2E, 0x2F, 0x4C, 0x50})
                for (uint8_t command : {0x00, 0x3D, 0x3E, 0x4E, 0xFE}) {
                    m.ports->Write(base, 1, 0xFF);
                    m.ports->Write(base + 4, 1, uint32_t(address) << 1 | 1);
                    m.ports->Write(base + 3, 1, command);
                    m.ports->Write(base + 2, 1, 0x48);
                    m.ports->Read(base, 1, &value);
                    m.ports->Read(base + 5, 1, &value);
                }
            break;
        }
    }
    if (m.macHal) {
        uint8_t value[32];
        for (const char* key : {"#KEY", "$Num", "TC0P", "F0Ac", "F0Mx", "FNum", "B0AC"}) {
            m.macHal->ReadKey(key, value, 4);
            m.macHal->ReadKey(key, value, sizeof value);
        }
    }
    if (m.hid) {
        // Each device's identity, then one report of each kind it moves.
        const std::vector<machine::HidDeviceInfo> devices = m.hid->Devices();
        for (size_t i = 0; i < devices.size() && i < 4; ++i) {
            machine::HidDeviceInfo info;
            m.hid->Describe(devices[i].name, &info);
            bool denied = false;
            std::unique_ptr<machine::HidConnection> c = m.hid->Open(devices[i].name, &denied);
            if (!c) continue;
            uint8_t report[64] = {1};
            c->GetReport(machine::HidReportType::Feature, report, sizeof report);
            report[0] = 1;
            c->GetReport(machine::HidReportType::Input, report, sizeof report);
            report[0] = 0;
            c->Write(report, sizeof report, 0);
            c->Read(report, sizeof report, 0);
            m.hid->Sent(devices[i].name);
        }
    }
    if (m.smbus) {
        uint32_t value = 0;
        for (int bus = 0; bus < m.smbus->BusCount() && bus < 4; ++bus)
            for (uint8_t address : {0x50, 0x2D, 0x18}) m.smbus->Transfer(bus, address, true, 0, 1, &value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int serial = 0;
    const std::string dir = fuzz::ScratchDir() + "/profile" + std::to_string(serial++);
    if (mkdir(dir.c_str(), 0700) != 0 || mkdir((dir + "/acpi").c_str(), 0700) != 0 ||
        mkdir((dir + "/spd").c_str(), 0700) != 0)
        fuzz::FuzzFail("mkdir");

    // machine.json may name any path: the loader takes only regular files
    // of bounded size inside the profile, and refuses the rest.
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const std::string kOpen = "==> ", kClose = " <==\n";
    size_t at = 0;
    std::string name = "machine.json";
    while (true) {
        size_t next = text.find("\n" + kOpen, at);
        const size_t end = next == std::string::npos ? text.size() : next;
        if (SafeName(name)) Write(dir + "/" + name, text.substr(at, end - at));
        if (next == std::string::npos) break;
        const size_t nameStart = next + 1 + kOpen.size();
        const size_t nameEnd = text.find(kClose, nameStart);
        if (nameEnd == std::string::npos) break;
        name = text.substr(nameStart, nameEnd - nameStart);
        at = nameEnd + kClose.size();
    }

    std::string error;
    std::unique_ptr<machine::Machine> m = machine::LoadProfile(dir, &error);
    if (m) {
        Exercise(*m);
    } else if (error.empty()) {
        fuzz::FuzzFail("a profile was refused without a reason");
    }
    m.reset();
    testsupport::RemoveTree(dir);
    return 0;
}
