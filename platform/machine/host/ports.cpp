// Processor I/O ports of the host. The PCI configuration mechanism on
// 0xCF8/0xCFC is emulated over the PCI facility (the kernel's configuration
// files), so the program never races the kernel's own configuration cycles;
// every other port goes to /dev/port, writes only with raw writes allowed.
// Configuration mechanism #2 (byte writes to 0xCF8/0xCFA) is not emulated.
// The embedded controller's ports 0x62/0x66 belong to the kernel's EC
// driver, which serialises them with the firmware's own accesses; they are
// emulated over the register file that driver offers for debugging
// (/sys/kernel/debug/ec/ec0/io). Reads need nothing more; the write command
// is taken only with raw writes allowed and a file the kernel lets us write
// (its write support is a module option), else the controller stays busy
// and the write fails. Without the file every EC access fails.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/machine/ec_ports.h"
#include "platform/machine/host/host.h"

namespace machine::host {
namespace {

// The kernel EC driver's register file at offsets 0-255.
class EcFile : public EcPorts::Backing {
public:
    EcFile(const std::string& path, bool rawWrites) {
        if (rawWrites) fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        writable_ = fd_ >= 0;
        if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~EcFile() override {
        if (fd_ >= 0) close(fd_);
    }
    bool Present() const { return fd_ >= 0; }
    bool Read(uint8_t index, uint8_t* value) override { return pread(fd_, value, 1, off_t(index)) == 1; }
    bool Write(uint8_t index, uint8_t value) override {
        return writable_ && pwrite(fd_, &value, 1, off_t(index)) == 1;
    }
    bool Writable() const override { return writable_; }

private:
    int fd_ = -1;
    bool writable_ = false;
};

class HostPorts : public PortFacility {
public:
    HostPorts(bool rawWrites, PciFacility* pci, const std::string& ecPath)
        : rawWrites_(rawWrites), pci_(pci), ecFile_(ecPath, rawWrites), ec_(ecFile_) {
        fd_ = open("/dev/port", (rawWrites ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    }
    ~HostPorts() override {
        if (fd_ >= 0) close(fd_);
    }
    bool Usable() const { return fd_ >= 0 || pci_ || ecFile_.Present(); }

    bool Read(uint16_t port, int size, uint32_t* value) override {
        if (size != 1 && size != 2 && size != 4) return false;
        if (EcPorts::Claims(port)) return Ec(port, size, value, false);
        if (port == 0xCF8 && size == 4) {
            std::lock_guard<std::mutex> guard(lock_);
            *value = latch_;
            return true;
        }
        if (port >= 0xCFC && port + size <= 0xD00) return ConfigData(port, size, value, false);
        return Raw(port, size, value, false);
    }

    bool Write(uint16_t port, int size, uint32_t value) override {
        if (size != 1 && size != 2 && size != 4) return false;
        if (EcPorts::Claims(port)) return Ec(port, size, &value, true);
        if (port == 0xCF8 && size == 4) {
            std::lock_guard<std::mutex> guard(lock_);
            latch_ = value;
            return true;
        }
        if (port >= 0xCF8 && port < 0xCFC) return false;  // mechanism #2 and partial latches
        if (port >= 0xCFC && port + size <= 0xD00) return ConfigData(port, size, &value, true);
        if (!rawWrites_) return false;
        return Raw(port, size, &value, true);
    }

private:
    // One byte at a time, and only while the kernel offers the register file.
    bool Ec(uint16_t port, int size, uint32_t* value, bool write) {
        if (size != 1 || !ecFile_.Present()) return false;
        std::lock_guard<std::mutex> guard(lock_);
        if (write)
            ec_.Write(port, uint8_t(*value));
        else
            *value = ec_.Read(port);
        return true;
    }

    // The data window of the latched configuration address; bits 27:24 of
    // the latch extend the register number (the AMD extended form).
    bool ConfigData(uint16_t port, int size, uint32_t* value, bool write) {
        uint32_t latch;
        {
            std::lock_guard<std::mutex> guard(lock_);
            latch = latch_;
        }
        if (!(latch & 0x80000000u) || !pci_) {
            if (!write) *value = 0xFFFFFFFFu >> (32 - 8 * size);
            return true;
        }
        PciAddress at;
        at.bus = uint8_t(latch >> 16);
        at.device = uint8_t((latch >> 11) & 0x1F);
        at.function = uint8_t((latch >> 8) & 7);
        uint32_t reg = (latch & 0xFC) | ((latch >> 16) & 0xF00) | uint32_t(port - 0xCFC);
        uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (write) {
            if (!rawWrites_) return false;
            for (int i = 0; i < size; ++i) b[i] = uint8_t(*value >> (8 * i));
            return pci_->WriteConfig(at, reg, b, size_t(size));
        }
        // An absent function reads as all ones, as on the bus.
        if (!pci_->ReadConfig(at, reg, b, size_t(size))) memset(b, 0xFF, sizeof b);
        *value = 0;
        for (int i = 0; i < size; ++i) *value |= uint32_t(b[i]) << (8 * i);
        return true;
    }

    bool Raw(uint16_t port, int size, uint32_t* value, bool write) {
        if (fd_ < 0) return false;
        uint8_t b[4] = {};
        if (write) {
            for (int i = 0; i < size; ++i) b[i] = uint8_t(*value >> (8 * i));
            return pwrite(fd_, b, size_t(size), off_t(port)) == size;
        }
        if (pread(fd_, b, size_t(size), off_t(port)) != size) return false;
        *value = 0;
        for (int i = 0; i < size; ++i) *value |= uint32_t(b[i]) << (8 * i);
        return true;
    }

    bool rawWrites_;
    PciFacility* pci_;
    EcFile ecFile_;
    EcPorts ec_;
    int fd_ = -1;
    std::mutex lock_;
    uint32_t latch_ = 0;
};

}  // namespace

std::unique_ptr<PortFacility> MakePorts(bool rawWrites, PciFacility* pci, const std::string& ecPath) {
    auto ports = std::make_unique<HostPorts>(rawWrites, pci, ecPath);
    if (!ports->Usable()) return nullptr;
    return ports;
}

}  // namespace machine::host
