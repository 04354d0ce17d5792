// Reads of physical memory inside a PCI function's memory BAR, served from
// the kernel's mapping of that BAR (/sys/bus/pci/devices/*/resourceN): a
// device's registers are reached through the file its driver also sees,
// never through /dev/mem, which the kernel refuses for ranges a driver
// claims. The mapping is read-only and read as aligned 32-bit loads (device
// registers answer nothing else reliably). Where the kernel refuses the
// mapping the read fails, as for a window that is not there. Other
// addresses go to the machine's other memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/host/host.h"
#include "platform/machine/kernel_files.h"

namespace machine::host {
namespace {

// The flag of a memory resource in the kernel's resource lines.
constexpr uint64_t kResourceMem = 0x200;

struct BarFile {
    uint64_t start = 0, end = 0;  // inclusive, as the kernel lists it
    std::string path;
};

class PciBarMemory : public MemoryFacility {
public:
    PciBarMemory(std::unique_ptr<MemoryFacility> inner, std::vector<BarFile> bars)
        : inner_(std::move(inner)), bars_(std::move(bars)) {}

    bool Read(uint64_t address, void* buffer, size_t length) override {
        if (length == 0 || address + length < address) return false;
        for (const BarFile& bar : bars_) {
            if (address < bar.start || address > bar.end) continue;
            if (address + length - 1 > bar.end) return false;
            return ReadMapped(bar, address - bar.start, static_cast<uint8_t*>(buffer), length);
        }
        return inner_ && inner_->Read(address, buffer, length);
    }

    bool Write(uint64_t address, const void* buffer, size_t length) override {
        // The mapping is read-only; a write into a BAR is not made here.
        for (const BarFile& bar : bars_)
            if (address >= bar.start && address <= bar.end) return false;
        return inner_ && inner_->Write(address, buffer, length);
    }

    void NoteQueriedRange(uint64_t address, uint32_t length) override {
        if (inner_) inner_->NoteQueriedRange(address, length);
    }

private:
    static bool ReadMapped(const BarFile& bar, uint64_t offset, uint8_t* out, size_t length) {
        const long page = sysconf(_SC_PAGESIZE);
        const uint64_t first = offset & ~3ull, last = (offset + length - 1) & ~3ull;
        const uint64_t mapStart = first & ~uint64_t(page - 1);
        const size_t mapLength = static_cast<size_t>(last + 4 - mapStart);
        const int fd = open(bar.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        void* map = mmap(nullptr, mapLength, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(mapStart));
        close(fd);
        if (map == MAP_FAILED) return false;
        const auto* base = static_cast<const volatile uint8_t*>(map);
        for (uint64_t at = first; at <= last; at += 4) {
            const uint32_t v = *reinterpret_cast<const volatile uint32_t*>(base + (at - mapStart));
            for (unsigned i = 0; i < 4; ++i) {
                const uint64_t byte = at + i;
                if (byte >= offset && byte < offset + length) out[byte - offset] = static_cast<uint8_t>(v >> (8 * i));
            }
        }
        munmap(map, mapLength);
        return true;
    }

    std::unique_ptr<MemoryFacility> inner_;
    std::vector<BarFile> bars_;
};

// The memory BARs of every function under `devicesDir`, from each
// function's "resource" file (one "start end flags" line per region; the
// first six are the BARs).
std::vector<BarFile> ListBars(const std::string& devicesDir) {
    std::vector<BarFile> bars;
    DIR* dir = opendir(devicesDir.c_str());
    if (!dir) return bars;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string function = devicesDir + "/" + e->d_name;
        const std::optional<std::string> text = ReadKernelFile(function + "/resource", kSysfsAttributeBytes);
        if (!text) continue;
        const char* at = text->c_str();
        uint64_t start, end, flags;
        int used = 0;
        for (int n = 0; n < 6 && sscanf(at, "%" SCNx64 " %" SCNx64 " %" SCNx64 "%n", &start, &end, &flags, &used) == 3;
             ++n, at += used) {
            if (!(flags & kResourceMem) || start == 0 || end <= start) continue;
            bars.push_back({start, end, function + "/resource" + std::to_string(n)});
        }
    }
    closedir(dir);
    return bars;
}

}  // namespace

std::unique_ptr<MemoryFacility> WithPciBarFiles(std::unique_ptr<MemoryFacility> inner, const std::string& devicesDir) {
    std::vector<BarFile> bars = ListBars(devicesDir);
    if (bars.empty()) return inner;
    return std::make_unique<PciBarMemory>(std::move(inner), std::move(bars));
}

}  // namespace machine::host
