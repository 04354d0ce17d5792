// A USB HID device as the HID monitors meet it: a UPS power device, an ESA
// device or the Gigabyte ODIN supply, found by the HID monitors' scan
// through the HID class's interfaces and the HID library, its values read
// with the usage-value calls (feature and input reports) or, on the ODIN,
// commands on the interrupt pipe.
//   byte 0     the device: 0 a UPS (vendor 051D), 1-3 an ESA device
//              (vendor 0955, product 9, 10 or 11), 4 the ODIN (1044:4001)
//   bytes 1-2  the report descriptor's length (little endian)
//   ...        the report descriptor
//   rest       the device's answers, in the order they are asked for: a
//              get-report request or an interrupt read takes a length byte
//              and that many bytes of the report after its id (the id
//              stays the one asked for); an output report takes one byte,
//              odd when it was sent. A request once they are used up fails.
// Init and two passes run on every monitor the scan made. Whatever the
// device says, the scan makes at most one monitor for it, every reading
// stays a number and the passes end.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Identity {
    uint16_t vendor, product;
    const char* productString;
};
constexpr Identity kDevices[] = {
    // vendor  product  product string
    {0x051D, 0x0002, "Back-UPS"},
    {0x0955, 9, "ESA device"},
    {0x0955, 10, "ESA device"},
    {0x0955, 11, "ESA device"},
    {0x1044, 0x4001, "ODIN"},
};

class StreamConnection : public machine::HidConnection {
public:
    explicit StreamConnection(std::shared_ptr<fuzz::Bytes> in) : in_(std::move(in)) {}
    FUZZ_PLUMBING int GetReport(machine::HidReportType, uint8_t* buffer, size_t size) override {
        return Answer(buffer, size, 1);
    }
    FUZZ_PLUMBING bool SetReport(machine::HidReportType, const uint8_t*, size_t) override {
        return in_->Left() && (in_->Byte() & 1);
    }
    FUZZ_PLUMBING int Write(const uint8_t*, size_t, uint64_t) override {
        if (!in_->Left()) return -1;
        return (in_->Byte() & 1) ? 1 : -1;
    }
    FUZZ_PLUMBING int Read(uint8_t* buffer, size_t size, uint64_t) override { return Answer(buffer, size, 0); }

private:
    // The report's bytes from `from` on; the bytes answered, -1 without any.
    FUZZ_PLUMBING int Answer(uint8_t* buffer, size_t size, size_t from) {
        if (!in_->Left() || size == 0) return -1;
        const size_t n = std::min<size_t>(in_->Byte(), size);
        for (size_t i = from; i < n; ++i) buffer[i] = in_->Byte();
        return int(std::max(n, from));
    }
    std::shared_ptr<fuzz::Bytes> in_;
};

class OneDevice : public machine::HidFacility {
public:
    OneDevice(machine::HidDeviceInfo info, std::shared_ptr<fuzz::Bytes> in) : info_(std::move(info)), in_(std::move(in)) {}
    FUZZ_PLUMBING std::vector<machine::HidDeviceInfo> Devices() override { return {info_}; }
    FUZZ_PLUMBING std::unique_ptr<machine::HidConnection> Open(const std::string& name, bool* denied) override {
        *denied = false;
        if (name != info_.name) return nullptr;
        return std::make_unique<StreamConnection>(in_);
    }

private:
    machine::HidDeviceInfo info_;
    std::shared_ptr<fuzz::Bytes> in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    auto in = std::make_shared<fuzz::Bytes>(data, size);
    const Identity& id = kDevices[in->Byte() % std::size(kDevices)];
    size_t length = in->Byte();
    length |= size_t(in->Byte()) << 8;
    machine::HidDeviceInfo info;
    info.name = "hidraw0";
    info.vendor = id.vendor;
    info.product = id.product;
    info.productString = id.productString;
    info.descriptor = in->Take(length);
    m.hid = std::make_unique<OneDevice>(std::move(info), in);

    {
        fuzz::RootScope scope;
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        const int sensorsBefore = root->GetSensors()->GetCount();
        auto hw = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        hw->CreateHIDMonitors();
        if (hw->monitors->GetCount() > 1) fuzz::FuzzFail("one device made more than one monitor");
        CTListIterator<CHardwareMonitor> it(hw->monitors);
        for (CHardwareMonitor* monitor = it.First(); monitor; monitor = it.Next()) {
            monitor->Init();
            monitor->ReadSensors();
            monitor->ReadSensors();
        }
        CTListIterator<CSensor> sensors(root->GetSensors());
        int index = 0;
        for (CSensor* s = sensors.First(); s; s = sensors.Next())
            if (index++ >= sensorsBefore && !std::isfinite(s->GetValue()))
                fuzz::FuzzFail((std::string("a HID reading became NaN or infinite: ") + s->GetName()).c_str());
        hw.reset();
    }
    m.hid.reset();
    return 0;
}
