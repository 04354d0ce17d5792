// The kernel's raw HID devices: /sys/class/hidraw/hidrawN for identity and
// report descriptor, /dev/hidrawN for the reports. Identity comes from the
// HID device's uevent (HID_ID=bus:vendor:product), the descriptor from its
// report_descriptor attribute or, failing that, HIDIOCGRDESC; the strings
// from the USB device above it, else the kernel's raw name. Get and set
// report requests are the hidraw ioctls (input and output reports need
// kernel 5.11; an older kernel sends an output report on the interrupt pipe
// instead); interrupt reports are read() and write(), read only after
// poll() has seen one, so that a silent device costs its time-out and no
// more.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/machine/kernel_files.h"
#include "platform/machine/machine.h"

namespace machine {

// These wrappers return the system call's own result and leave errno as it was set; the code below
// reads errno after a failure to choose its answer, so nothing may come between that could change
// it.
int HidrawIo::Open(const std::string& path, int flags) { return ::open(path.c_str(), flags); }
int HidrawIo::Close(int fd) { return ::close(fd); }
int HidrawIo::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
long HidrawIo::Read(int fd, void* buffer, size_t size) { return long(::read(fd, buffer, size)); }
long HidrawIo::Write(int fd, const void* buffer, size_t size) { return long(::write(fd, buffer, size)); }
// Answers 1 when a report can be read, 0 when the time ran out, -1 on an error. poll() also
// reports an error or hang-up that was not asked for, so a positive count alone does not prove
// that there is input. A negative time-out waits without limit.
int HidrawIo::PollIn(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r > 0 && !(p.revents & POLLIN)) return -1;  // the device went away
    return r;
}

namespace {

// A descriptor is at most 4096 bytes (HID_MAX_DESCRIPTOR_SIZE); attributes
// read here are a few hundred.
std::string ReadAttribute(const std::string& path) {
    // An attribute that cannot be read becomes an empty string, so callers treat a missing one and
    // an empty one alike.
    return ReadKernelFile(path, kSysfsAttributeBytes).value_or(std::string());
}

std::string Line(const std::string& path) {
    std::string t = ReadAttribute(path);
    const size_t end = t.find('\n');
    return end == std::string::npos ? t : t.substr(0, end);
}

bool IsNodeName(const std::string& name) {
    // One to six digits must follow the prefix: "hidraw12" passes, "hidraw" and "hidraw1a" do not.
    // The name is later joined to a directory path, and this check keeps slashes and dots out of
    // it.
    if (name.compare(0, 6, "hidraw") != 0 || name.size() == 6 || name.size() > 12) return false;
    return std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// HID_ID=0003:0000051D:00000002.
bool ParseHidId(const std::string& uevent, HidDeviceInfo* out) {
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 7, "HID_ID=") != 0) continue;
        unsigned long bus = 0, vendor = 0, product = 0;
        char tail = 0;
        // The trailing %c matches only if something follows the product, which makes the count 4
        // and rejects the line. The sample above gives exactly 3: bus 3, vendor 0x51D, product 2.
        if (std::sscanf(line.c_str() + 7, "%lx:%lx:%lx%c", &bus, &vendor, &product, &tail) != 3) return false;
        // The fields are wider than the 16 bits kept, so a larger value is refused rather than cut
        // down to another device's id.
        if (vendor > 0xFFFF || product > 0xFFFF) return false;
        out->bus = uint32_t(bus);
        out->vendor = uint16_t(vendor);
        out->product = uint16_t(product);
        return true;
    }
    return false;
}

// Rounds up, so that a wait of 1 ns becomes 1 ms and not a poll that returns at once; 1500000 ns
// becomes 2 ms. UINT64_MAX passes through as the mark for no limit.
uint64_t Ms(uint64_t ns) { return ns == UINT64_MAX ? UINT64_MAX : (ns + 999999) / 1000000; }

// Owns the descriptor it is given and closes it on destruction.
class HidrawConnection : public HidConnection {
public:
    HidrawConnection(std::shared_ptr<HidrawIo> io, int fd) : io_(std::move(io)), fd_(fd) {}
    ~HidrawConnection() override { io_->Close(fd_); }

    int GetReport(HidReportType type, uint8_t* buffer, size_t size) override {
        if (!buffer || size == 0 || size > 4096 || type == HidReportType::Output) return -1;
        // The size is encoded in the request number itself, so the request is built per call. The
        // kernel takes the report number from the buffer's first byte, which the caller must have
        // set.
        const unsigned long request = type == HidReportType::Feature ? HIDIOCGFEATURE(size) : HIDIOCGINPUT(size);
        const int n = io_->Ioctl(fd_, request, buffer);
        return n > 0 ? n : -1;
    }

    bool SetReport(HidReportType type, const uint8_t* data, size_t size) override {
        if (!data || size == 0 || size > 4096 || type == HidReportType::Input) return false;
        // Ioctl takes a non-const pointer, so the request works on a copy and the caller's data
        // stays untouched.
        std::vector<uint8_t> copy(data, data + size);
        const unsigned long request = type == HidReportType::Feature ? HIDIOCSFEATURE(size) : HIDIOCSOUTPUT(size);
        if (io_->Ioctl(fd_, request, copy.data()) >= 0) return true;
        // Only the errors that mean the request is unknown lead to the plain write; after another
        // failure the report is not sent a second time.
        if (type == HidReportType::Output && (errno == ENOTTY || errno == EINVAL))
            return io_->Write(fd_, data, size) == long(size);
        return false;
    }

    int Write(const uint8_t* data, size_t size, uint64_t) override {
        if (!data || size == 0) return -1;
        const long n = io_->Write(fd_, data, size);
        // 0 means not sent in time, as distinct from 1 for a complete write and -1 for an error or
        // a partial one.
        if (n < 0 && (errno == EAGAIN || errno == ETIMEDOUT)) return 0;
        return n == long(size) ? 1 : -1;
    }

    int Read(uint8_t* buffer, size_t size, uint64_t timeoutNs) override {
        if (!buffer || size == 0) return -1;
        const uint64_t ms = Ms(timeoutNs);
        // poll() takes an int: no limit becomes -1, and a longer finite wait is capped at INT_MAX
        // milliseconds.
        const int ready = io_->PollIn(fd_, ms == UINT64_MAX ? -1 : int(std::min<uint64_t>(ms, INT_MAX)));
        if (ready <= 0) return ready;
        const long n = io_->Read(fd_, buffer, size);
        // The descriptor is opened non-blocking, so a read that finds nothing after all fails with
        // EAGAIN and counts as a time-out.
        if (n < 0 && errno == EAGAIN) return 0;
        return n > 0 ? int(n) : -1;
    }

private:
    // Shared with the facility, so the connection can still close its descriptor after the
    // facility is gone.
    std::shared_ptr<HidrawIo> io_;
    int fd_;
};

class Hidraw : public HidFacility {
public:
    Hidraw(std::string classDir, std::string devDir, std::shared_ptr<HidrawIo> io)
        : classDir_(std::move(classDir)), devDir_(std::move(devDir)), io_(std::move(io)) {}

    std::vector<HidDeviceInfo> Devices() override {
        std::vector<std::string> names;
        if (DIR* d = opendir(classDir_.c_str())) {
            while (dirent* e = readdir(d))
                if (IsNodeName(e->d_name)) names.push_back(e->d_name);
            closedir(d);
        }
        // Shorter names first gives numeric order: hidraw2 comes before hidraw10, which plain text
        // order would reverse.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        std::vector<HidDeviceInfo> out;
        for (const std::string& name : names) {
            HidDeviceInfo info;
            // A node that cannot be described, for instance one unplugged since the directory was
            // read, is left out of the list.
            if (DescribeNode(name, &info)) out.push_back(std::move(info));
        }
        return out;
    }

    bool Describe(const std::string& name, HidDeviceInfo* out) override {
        HidDeviceInfo info;
        // Filled in a local first, so the caller's structure is unchanged on failure.
        if (!IsNodeName(name) || !DescribeNode(name, &info)) return false;
        *out = std::move(info);
        return true;
    }

    std::unique_ptr<HidConnection> Open(const std::string& name, bool* denied) override {
        *denied = false;
        if (!IsNodeName(name)) return nullptr;
        const int fd = io_->Open(devDir_ + "/" + name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *denied = errno == EACCES || errno == EPERM;
            return nullptr;
        }
        return std::make_unique<HidrawConnection>(io_, fd);
    }

private:
    // The device node is opened only if sysfs left the descriptor or product string empty, since
    // opening it may need rights that reading sysfs does not. A missing descriptor fails the call;
    // missing strings do not.
    bool DescribeNode(const std::string& name, HidDeviceInfo* info) {
        const std::string device = classDir_ + "/" + name + "/device";
        info->name = name;
        if (!ParseHidId(ReadAttribute(device + "/uevent"), info)) return false;
        const std::string d = ReadAttribute(device + "/report_descriptor");
        info->descriptor.assign(d.begin(), d.end());
        UsbStrings(device, info);
        if (info->descriptor.empty() || info->productString.empty()) FromNode(name, info);
        return !info->descriptor.empty();
    }

    // The USB device is the first directory above the HID device that has
    // idVendor (the interface sits between them).
    static void UsbStrings(const std::string& device, HidDeviceInfo* info) {
        char resolved[PATH_MAX];
        // "device" is a symbolic link, so it is resolved first; cutting names off the unresolved
        // path would climb the class directory instead.
        if (!realpath(device.c_str(), resolved)) return;
        std::string dir = resolved;
        // For .../1-2/1-2:1.0/0003:051D:0002.0001 the first step reaches the interface 1-2:1.0,
        // which has no idVendor, and the second reaches the device 1-2.
        for (int up = 0; up < 4; ++up) {
            const size_t slash = dir.find_last_of('/');
            if (slash == std::string::npos || slash == 0) return;
            dir.resize(slash);
            if (access((dir + "/idVendor").c_str(), F_OK) != 0) continue;
            info->manufacturer = Line(dir + "/manufacturer");
            info->productString = Line(dir + "/product");
            info->serial = Line(dir + "/serial");
            return;
        }
    }

    void FromNode(const std::string& name, HidDeviceInfo* info) {
        const int fd = io_->Open(devDir_ + "/" + name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        if (info->descriptor.empty()) {
            int size = 0;
            hidraw_report_descriptor rd{};
            // The size is asked first because HIDIOCGRDESC copies as many bytes as rd.size says;
            // the bound keeps that within rd.value.
            if (io_->Ioctl(fd, HIDIOCGRDESCSIZE, &size) >= 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
                rd.size = uint32_t(size);
                if (io_->Ioctl(fd, HIDIOCGRDESC, &rd) >= 0) info->descriptor.assign(rd.value, rd.value + size);
            }
        }
        if (info->productString.empty()) {
            char raw[256] = {};
            // Asking for one byte less than the zeroed buffer holds keeps the name terminated.
            if (io_->Ioctl(fd, HIDIOCGRAWNAME(sizeof raw - 1), raw) > 0) info->productString = raw;
        }
        io_->Close(fd);
    }

    std::string classDir_, devDir_;
    std::shared_ptr<HidrawIo> io_;
};

}  // namespace

std::unique_ptr<HidFacility> MakeHidraw(const std::string& classDir, const std::string& devDir,
                                        std::shared_ptr<HidrawIo> io) {
    // A null io selects the plain system calls.
    if (!io) io = std::make_shared<HidrawIo>();
    return std::make_unique<Hidraw>(classDir, devDir, std::move(io));
}

}  // namespace machine
