// SMBus of the host through /dev/i2c-N, for the SMBus controllers that a
// kernel driver owns (adapters whose name begins with "SMBus"). Addresses a
// kernel driver has claimed (an SPD or thermal-sensor driver, for instance)
// answer busy and read as absent: the program never forces a claim. Writes
// to slaves happen only with raw writes allowed. No module is loaded: a
// machine without the i2c-dev interface has no SMBus facility.
#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <map>
#include <mutex>
#include <string>

#include "platform/machine/host/host.h"
#include "platform/machine/kernel_files.h"
#include "platform/machine/host/ioctl.h"
#include "platform/machine/host/smbus.h"

namespace machine::host {
namespace {

class HostSmbus : public SmbusFacility, public SmbusControllerMap {
public:
    explicit HostSmbus(bool rawWrites) : rawWrites_(rawWrites) {
        DIR* dir = opendir("/sys/class/i2c-adapter");
        if (!dir) return;
        std::vector<int> numbers;
        while (dirent* e = readdir(dir)) {
            int n;
            char tail;
            if (sscanf(e->d_name, "i2c-%d%c", &n, &tail) != 1) continue;
            const std::string name = ReadKernelFile(std::string("/sys/class/i2c-adapter/") + e->d_name + "/name",
                                                    kSysfsAttributeBytes)
                                         .value_or(std::string());
            const std::string text = name.substr(0, name.find('\n'));
            if (text.rfind("SMBus", 0) == 0) {
                numbers.push_back(n);
                bases_[n] = BaseOf(text);
            }
        }
        closedir(dir);
        std::sort(numbers.begin(), numbers.end());
        for (int n : numbers) {
            char path[32];
            snprintf(path, sizeof path, "/dev/i2c-%d", n);
            int fd = open(path, O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            fds_.push_back(fd);
            busBases_.push_back(bases_[n]);
        }
    }
    ~HostSmbus() override {
        for (int fd : fds_) close(fd);
    }

    int BusCount() const override { return int(fds_.size()); }

    int BusForController(uint32_t ioBase) const override {
        for (size_t i = 0; i < busBases_.size(); ++i)
            if (busBases_[i] >= 0 && uint32_t(busBases_[i]) == ioBase) return int(i);
        return -1;
    }

    bool Transfer(int bus, uint8_t address, bool read, uint8_t command, int size, uint32_t* data) override {
        if (bus < 0 || bus >= int(fds_.size()) || address > 0x7F) return false;
        if (!read && !rawWrites_) return false;
        int kind = size == 0 ? I2C_SMBUS_QUICK : size == 1 ? I2C_SMBUS_BYTE_DATA : size == 2 ? I2C_SMBUS_WORD_DATA : -1;
        if (kind < 0) return false;
        std::lock_guard<std::mutex> guard(lock_);
        int fd = fds_[size_t(bus)];
        if (Ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t(address))) < 0) return false;
        i2c_smbus_data value{};
        if (!read) value.word = uint16_t(*data);
        i2c_smbus_ioctl_data args{};
        args.read_write = read ? I2C_SMBUS_READ : I2C_SMBUS_WRITE;
        args.command = command;
        args.size = uint32_t(kind);
        args.data = kind == I2C_SMBUS_QUICK ? nullptr : &value;
        if (Ioctl(fd, I2C_SMBUS, &args) < 0) return false;
        if (read) *data = size == 1 ? value.byte : size == 2 ? value.word : 0;
        return true;
    }

private:
    // The kernel's SMBus drivers name their adapters after the controller's
    // I/O base: "SMBus I801 adapter at f040", "SMBus PIIX4 adapter port 0 at
    // 0b00", "SMBus nForce2 adapter at 4d00".
    static int BaseOf(const std::string& name) {
        size_t at = name.rfind(" at ");
        if (at == std::string::npos) return -1;
        unsigned base;
        char tail;
        if (sscanf(name.c_str() + at + 4, "%x%c", &base, &tail) != 1 || base > 0xFFFF) return -1;
        return int(base);
    }

    bool rawWrites_;
    std::map<int, int> bases_;       // adapter number -> I/O base
    std::vector<int> busBases_;      // bus index -> I/O base
    std::vector<int> fds_;
    std::mutex lock_;
};

}  // namespace

std::unique_ptr<SmbusFacility> MakeSmbus(bool rawWrites) {
    auto smbus = std::make_unique<HostSmbus>(rawWrites);
    if (smbus->BusCount() == 0) return nullptr;
    return smbus;
}

}  // namespace machine::host
