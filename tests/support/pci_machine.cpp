// std::regex trips a false maybe-uninitialized warning of g++ 12 in sanitized builds.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "tests/support/pci_machine.h"
#include "tests/support/shell_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "tests/support/profile_dir.h"
#include "tests/support/sim_machine.h"

namespace pcitest {
namespace {

// The port space of the machine with the configuration ports handed to the
// simulated PCI facility, whatever the machine's own port model does with them.
class PciPorts : public machine::PortFacility {
public:
    // The wrapper owns the inner port space, which may be null, and only borrows the PCI
    // simulation.
    PciPorts(std::unique_ptr<machine::PortFacility> inner, machine::sim::SimPci* pci)
        : inner_(std::move(inner)), pci_(pci) {}
    bool Read(uint16_t port, int size, uint32_t* value) override {
        // A claimed access ends here: when the simulation refuses it, the result is false and the
        // inner ports are not tried. Without inner ports, all unclaimed accesses fail.
        if (pci_->Claims(port, size)) return pci_->PortRead(port, size, value);
        return inner_ && inner_->Read(port, size, value);
    }
    bool Write(uint16_t port, int size, uint32_t value) override {
        if (pci_->Claims(port, size)) return pci_->PortWrite(port, size, value);
        return inner_ && inner_->Write(port, size, value);
    }

private:
    std::unique_ptr<machine::PortFacility> inner_;
    // Not owned. It belongs to the machine whose `ports` member holds this object.
    machine::sim::SimPci* pci_;
};

// std::stoull throws on text without a hex digit, so optional regex groups must be tested with
// `matched` before they come here.
uint64_t Hex(const std::string& s) { return std::stoull(s, nullptr, 16); }

}  // namespace

std::string DumpDir() { return std::string(KELO_TESTDATA_DIR) + "/pci"; }
std::string DumpPath(const std::string& name) { return DumpDir() + "/" + name; }

std::vector<std::string> DumpNames() {
    std::vector<std::string> names;
    DIR* d = opendir(DumpDir().c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || name.find('.') != std::string::npos) continue;
        names.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorting keeps lists the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The segment is printed even where lspci left it out: bus 3, device 0x1f, function 2 gives
// "0000:03:1f.2".
std::string LspciFunction::Location() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%d", segment, bus, device, function);
    return text;
}

namespace {

// What lspci prints for the file with the given options; false when it fails.
// The path is a test-data or temporary file of ours, never outside input.
bool Lspci(const std::string& path, const std::string& options, std::string* text) {
    const CommandRun run = RunCommand("lspci -F '" + path + "' " + options + " 2>/dev/null");
    *text = run.out;
    return run.status == 0;
}

}  // namespace

// Reads the numeric listing line by line into functions, then adds class names from the second
// listing. Both runs must succeed, otherwise the result is empty.
std::vector<LspciFunction> RunLspci(const std::string& path) {
    std::vector<LspciFunction> out;
    std::string text, names;
    if (!Lspci(path, "-n -vvv", &text) || !Lspci(path, "-nn", &names)) return out;

    // Segment, revision and prog-if are optional groups. "00:1f.2 0106: 1234:5678 (rev 05)" gives
    // segment 0, bus 0, device 31, function 2, class 0x0106, revision 5 and progIf 0.
    static const std::regex title(
        R"(^(?:([0-9a-f]{4}):)?([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) (?:Class )?([0-9a-f]{4}): ([0-9a-f]{4}):([0-9a-f]{4})(?: \(rev ([0-9a-f]{2})\))?(?: \(prog-if ([0-9a-f]{2}))?)");
    static const std::regex bus(R"(^\tBus: primary=([0-9a-f]+), secondary=([0-9a-f]+), subordinate=([0-9a-f]+))");
    static const std::regex region(R"(^\tRegion \d+: (Memory at|I/O ports at) ([0-9a-f]+))");
    static const std::regex behind(R"(^\t(I/O|Memory|Prefetchable memory) behind bridge: ([0-9a-f]+)-([0-9a-f]+))");
    static const std::regex cap(R"(^\tCapabilities: \[([0-9a-f]+)( v\d+)?\] (.*)$)");
    static const std::regex subsystem(R"(^\tSubsystem: ([0-9a-f]{4}):([0-9a-f]{4}))");
    std::istringstream in(text);
    std::string line;
    // The capability that takes the indented lines. It points into the last function's `caps`, so
    // it is set anew after each push_back there and cleared when a new function is added, as
    // growing a vector can move its elements.
    LspciCapability* current = nullptr;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, title)) {
            LspciFunction f;
            f.segment = m[1].matched ? int(Hex(m[1])) : 0;
            f.bus = int(Hex(m[2]));
            f.device = int(Hex(m[3]));
            f.function = int(Hex(m[4]));
            f.classCode = int(Hex(m[5]));
            f.vendor = int(Hex(m[6]));
            f.deviceId = int(Hex(m[7]));
            f.revision = m[8].matched ? int(Hex(m[8])) : 0;
            f.progIf = m[9].matched ? int(Hex(m[9])) : 0;
            out.push_back(f);
            current = nullptr;
            continue;
        }
        if (out.empty()) continue;
        LspciFunction& f = out.back();
        if (std::regex_search(line, m, cap)) {
            LspciCapability c;
            c.offset = int(Hex(m[1]));
            // Either sign is enough: "[100 v1]" has a version and an offset of 0x100, while "[40]"
            // has neither and stays a normal capability.
            c.extended = m[2].matched || c.offset >= 0x100;
            c.text = m[3];
            f.caps.push_back(c);
            current = &f.caps.back();
            continue;
        }
        // Two tabs mark a detail line. It is consumed even when no capability is open, so it never
        // reaches the matches below; deeper indentation survives the cut of two characters.
        if (line.rfind("\t\t", 0) == 0) {
            if (current) current->details.push_back(line.substr(2));
            continue;
        }
        // Any other line closes the capability, so details that follow it are not added to the
        // wrong one.
        current = nullptr;
        if (std::regex_search(line, m, subsystem)) {
            f.subsystemVendor = int(Hex(m[1]));
            f.subsystemId = int(Hex(m[2]));
        } else if (std::regex_search(line, m, bus)) {
            f.primaryBus = int(Hex(m[1]));
            f.secondaryBus = int(Hex(m[2]));
            f.subordinateBus = int(Hex(m[3]));
        } else if (std::regex_search(line, m, region)) {
            // A region line without a hex address adds nothing, so an index into `regions` is not
            // the region number.
            f.regions.push_back(LspciWindow{m[1] == "I/O ports at", Hex(m[2])});
        } else if (std::regex_search(line, m, behind)) {
            f.bridgeWindows = true;
            f.bridgeRanges[m[1]] = LspciFunction::Range{Hex(m[2]), Hex(m[3])};
        } else if (line.find("behind bridge:") != std::string::npos) {
            // A bridge line without a hex range still marks the layout but leaves no entry in
            // `bridgeRanges`; lookups must allow for a missing key.
            f.bridgeWindows = true;
        } else if (line.rfind("\tMemory window ", 0) == 0 || line.rfind("\tI/O window ", 0) == 0) {
            f.cardbusWindows = true;
        }
    }

    // "[dddd:]bb:dd.f Class name [cccc]: ..." in the same order.
    static const std::regex named(R"(^(?:([0-9a-f]{4}):)?([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) (.+?) \[[0-9a-f]{4}\]: )");
    // Names are paired by position and then checked by location. `next` moves on even when the
    // locations differ, so a mismatch leaves classText empty instead of giving a function another
    // one's name.
    std::istringstream namesIn(names);
    size_t next = 0;
    while (std::getline(namesIn, line)) {
        if (!std::regex_search(line, m, named) || next >= out.size()) continue;
        LspciFunction& f = out[next++];
        int segment = m[1].matched ? int(Hex(m[1])) : 0;
        if (segment == f.segment && int(Hex(m[2])) == f.bus && int(Hex(m[3])) == f.device &&
            int(Hex(m[4])) == f.function)
            f.classText = m[5];
    }
    return out;
}

// ---------------------------------------------------------------- machine

PciMachine::PciMachine(const std::string& dumpPath, const std::string& pciJson, const std::string& cpuidPath,
                       const std::string& moreJson) {
    // Failures are not returned: Ready() stays false and Error() has the reason.
    Start(dumpPath, pciJson, cpuidPath, moreJson);
}

std::unique_ptr<PciMachine> PciMachine::FromText(const std::string& text, const std::string& pciJson,
                                                 const std::string& cpuidPath, const std::string& moreJson) {
    char pattern[] = "/tmp/kelo-pci-text-XXXXXX";
    int fd = mkstemp(pattern);
    std::unique_ptr<PciMachine> m(new PciMachine);
    if (fd < 0) {
        m->error_ = "no temporary file";
        return m;
    }
    // Only the unique name is needed; the stream below opens the file again by path.
    close(fd);
    {
        // The inner scope closes the stream, so the whole text is on disk before Start reads it.
        std::ofstream f(pattern);
        f << text;
    }
    m->Start(pattern, pciJson, cpuidPath, moreJson);
    // Start has copied the dump into the profile directory by now, so the temporary file can go.
    unlink(pattern);
    return m;
}

// Each early return leaves `pciInterface_` null, and the destructor cleans up whatever had been
// set up by then.
void PciMachine::Start(const std::string& dumpPath, const std::string& pciJson, const std::string& cpuidPath,
                       const std::string& moreJson) {
    dir_ = testsupport::MakeProfileDir("kelo-pci");
    if (dir_.empty()) {
        error_ = "no temporary directory";
        return;
    }
    // Lies inside the profile directory, so removing that tree removes it too.
    std::string tmp = dir_ + "/tmp";
    mkdir(tmp.c_str(), 0700);
    // A tree of no function is a machine without lspci.txt, and without
    // the keys of a tree.
    bool anyFunction = false;
    {
        std::ifstream src(dumpPath, std::ios::binary);
        std::ostringstream text;
        text << src.rdbuf();
        anyFunction = !machine::sim::ParseLspciDump(std::string_view(text.str())).empty();
        if (anyFunction) std::ofstream(dir_ + "/lspci.txt", std::ios::binary) << text.str();
    }
    if (!cpuidPath.empty()) {
        std::ifstream src(cpuidPath, std::ios::binary);
        std::ofstream dst(dir_ + "/cpuid.txt", std::ios::binary);
        dst << src.rdbuf();
    }
    {
        // The caller's pieces are inserted unescaped: pciJson must be a complete JSON value,
        // moreJson bare members without outer braces. The scope closes the file before LoadProfile
        // reads it.
        std::ofstream json(dir_ + "/machine.json");
        json << "{\"temp_dir\": \"" << tmp << "\"";
        if (!pciJson.empty() && anyFunction) json << ", \"pci\": " << pciJson;
        if (!moreJson.empty()) json << ", " << simtest::LinkTestData(dir_, moreJson);
        json << "}";
    }
    auto m = machine::LoadProfile(dir_, &error_);
    if (!m) return;
    // An empty tree still gets a PCI simulation, just one with no functions, so the cast below
    // succeeds.
    if (!m->pci && !anyFunction) m->pci = std::make_unique<machine::sim::SimPci>(std::vector<machine::sim::PciFunctionDump>{});
    pci_ = dynamic_cast<machine::sim::SimPci*>(m->pci.get());
    if (!pci_) {
        error_ = "the profile has no simulated PCI";
        return;
    }
    // Must come before SetCurrent, which gives the machine away. `pci_` remains usable because
    // only the owning pointer moves, not the object.
    m->ports = std::make_unique<PciPorts>(std::move(m->ports), pci_);
    machine::SetCurrent(std::move(m));

    // Drops a root left by an earlier machine, so its driver and PCI interface are not carried
    // over.
    ZARVOSDK::DeleteInstance();
    // Needs the new machine to be current, as the driver's folder is taken from it.
    driver_ = StartDriver(&error_);
    if (!driver_) return;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetDriver(driver_);
    if (!root->CreatePCIInterface()) {
        error_ = "the PCI interface did not initialise";
        return;
    }
    pciInterface_ = root->GetPCIInterface();
}

PciMachine::~PciMachine() {
    // The root goes first because it was given the driver pointer, which StopDriver deletes. The
    // directory goes last, after the driver and machine that use it.
    ZARVOSDK::DeleteInstance();
    StopDriver(driver_);
    // `pci_` is set just before the machine becomes current; when it is null, this object
    // installed no machine and leaves the current one alone.
    if (pci_) machine::SetCurrent(nullptr);
    if (!dir_.empty()) testsupport::RemoveTree(dir_);
}

HostPciScan::HostPciScan() : dir_(testsupport::MakeProfileDir("kelo-hostpci")) {
    if (dir_.empty()) {
        error_ = "no temporary directory";
        return;
    }
    auto host = machine::MakeHost();
    // Set before StartDriver, which reads the folder from the current machine.
    host->env.tempDir = dir_;
    machine::SetCurrent(std::move(host));
    ZARVOSDK::DeleteInstance();
    driver_ = StartDriver(&error_);
    if (!driver_) return;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetDriver(driver_);
    if (!root->CreatePCIInterface()) {
        error_ = "the PCI interface did not initialise";
        return;
    }
    root->GetPCIInterface()->ScanBus();
    ready_ = true;
}

HostPciScan::~HostPciScan() {
    // Without a directory the constructor stopped before touching the root or the current machine,
    // so there is nothing to undo.
    if (dir_.empty()) return;
    ZARVOSDK::DeleteInstance();
    StopDriver(driver_);
    machine::SetCurrent(nullptr);
    testsupport::RemoveTree(dir_);
}

// A machine must be current. The driver comes back with its lock held; the caller passes it to the
// root and later to StopDriver.
CKMDriver* StartDriver(std::string* error) {
    return testsupport::StartDriver(machine::Current().env.tempDir, error);
}

void StopDriver(CKMDriver* driver) { testsupport::StopDriver(driver); }

}  // namespace pcitest
