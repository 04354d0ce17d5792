// The simulated machine's HID devices. machine.json:
//
//   "hid": [{
//     "name": "hidraw0",                 default hidrawN by position
//     "vendor": "0x051D", "product": "0x0002", "version": "0x0100", "bus": 3,
//     "manufacturer": "...", "product_string": "...", "serial": "...",
//     "strings": {"4": "..."},           indexed strings by string index
//     "descriptor": "05 84 09 04 a1 01 ...",
//     "feature": {"0x01": "01 50 05"},   get-report answers by report id,
//     "input": {"0x01": "01 ..."},       the id byte first as on the wire
//     "interrupt": {"0x01": "c2 ..."},   what the interrupt pipe answers an
//                                        output report whose command byte
//                                        (the byte after the id) is the key
//     "no_answer": false,                requests fail, transfers never end
//     "short_answer": false,             every answer cut to half its length
//     "open_refused": false
//   }]
//
// Every report sent (set-report and interrupt writes) is logged in order.
// Interrupt answers are written as the kernel reads them: with the id byte
// first only for a device that numbers its reports.
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

using json = sim::Json;
using Answers = std::map<uint32_t, std::vector<uint8_t>>;

struct SimHid {
    HidDeviceInfo info;
    Answers feature, input, interrupt;
    bool noAnswer = false, shortAnswer = false, openRefused = false;
    std::mutex lock;
    std::vector<std::vector<uint8_t>> sent;
    std::deque<std::vector<uint8_t>> pending;  // interrupt answers not read yet

    std::vector<uint8_t> Cut(std::vector<uint8_t> v) const {
        if (shortAnswer) v.resize(v.size() / 2);
        return v;
    }
};

// `path` names the device in an error ("hid[0]").
Answers ReadAnswers(const json& v, const std::string& key, const std::string& path) {
    Answers out;
    if (!v.contains(key)) return out;
    const std::string at = path + "." + key;
    if (!v[key].is_object()) throw std::runtime_error("machine.json: " + at + " is not an object");
    for (const auto& [k, bytes] : Entries(v[key]))
        out[uint32_t(ProfileNumber(json(k), at + " key", 0xFF))] = ProfileBytes(bytes, at + "." + k);
    return out;
}

class SimConnection : public HidConnection {
public:
    SimConnection(std::shared_ptr<SimHid> d, Clock& clock) : d_(std::move(d)), clock_(clock) {}

    int GetReport(HidReportType type, uint8_t* buffer, size_t size) override {
        if (!buffer || size == 0 || d_->noAnswer || type == HidReportType::Output) return -1;
        const Answers& a = type == HidReportType::Feature ? d_->feature : d_->input;
        auto it = a.find(buffer[0]);
        if (it == a.end()) return -1;
        return Copy(d_->Cut(it->second), buffer, size);
    }

    bool SetReport(HidReportType type, const uint8_t* data, size_t size) override {
        if (!data || size == 0 || type == HidReportType::Input || d_->noAnswer) return false;
        std::lock_guard<std::mutex> guard(d_->lock);
        d_->sent.emplace_back(data, data + size);
        return true;
    }

    int Write(const uint8_t* data, size_t size, uint64_t timeoutNs) override {
        if (!data || size == 0) return -1;
        if (d_->noAnswer) return Idle(timeoutNs);
        std::lock_guard<std::mutex> guard(d_->lock);
        d_->sent.emplace_back(data, data + size);
        auto it = size > 1 ? d_->interrupt.find(data[1]) : d_->interrupt.end();
        if (it != d_->interrupt.end()) d_->pending.push_back(d_->Cut(it->second));
        return 1;
    }

    int Read(uint8_t* buffer, size_t size, uint64_t timeoutNs) override {
        {
            std::lock_guard<std::mutex> guard(d_->lock);
            if (!d_->pending.empty()) {
                std::vector<uint8_t> answer = std::move(d_->pending.front());
                d_->pending.pop_front();
                return Copy(answer, buffer, size);
            }
        }
        return Idle(timeoutNs);
    }

private:
    static int Copy(const std::vector<uint8_t>& v, uint8_t* buffer, size_t size) {
        const size_t n = v.size() < size ? v.size() : size;
        std::copy(v.begin(), v.begin() + long(n), buffer);
        return int(n);
    }
    // A device that does not answer keeps the transfer waiting its whole time.
    int Idle(uint64_t timeoutNs) {
        if (timeoutNs && timeoutNs != UINT64_MAX) clock_.SleepNs(timeoutNs);
        return 0;
    }

    std::shared_ptr<SimHid> d_;
    Clock& clock_;
};

class SimHidFacility : public HidFacility {
public:
    SimHidFacility(std::vector<std::shared_ptr<SimHid>> devices, Clock& clock)
        : devices_(std::move(devices)), clock_(clock) {
        // The first device of a name is the one a name finds.
        for (const auto& d : devices_) byName_.emplace(d->info.name, d);
    }

    std::vector<HidDeviceInfo> Devices() override {
        std::vector<HidDeviceInfo> out;
        for (const auto& d : devices_) out.push_back(d->info);
        return out;
    }

    bool Describe(const std::string& name, HidDeviceInfo* out) override {
        const SimHid* d = Find(name);
        if (d) *out = d->info;
        return d != nullptr;
    }

    std::unique_ptr<HidConnection> Open(const std::string& name, bool* denied) override {
        *denied = false;
        auto it = byName_.find(name);
        if (it == byName_.end()) return nullptr;
        if (it->second->openRefused) {
            *denied = true;
            return nullptr;
        }
        return std::make_unique<SimConnection>(it->second, clock_);
    }

    std::vector<std::vector<uint8_t>> Sent(const std::string& name) override {
        SimHid* d = Find(name);
        if (!d) return {};
        std::lock_guard<std::mutex> guard(d->lock);
        return d->sent;
    }

private:
    SimHid* Find(const std::string& name) const {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : it->second.get();
    }

    std::vector<std::shared_ptr<SimHid>> devices_;
    std::map<std::string, std::shared_ptr<SimHid>> byName_;
    Clock& clock_;
};

}  // namespace

std::unique_ptr<HidFacility> MakeHidDevices(const Profile& profile, Clock& clock) {
    if (!profile.json.contains("hid")) return nullptr;
    const json& list = profile.json["hid"];
    if (!list.is_array()) throw std::runtime_error("machine.json: \"hid\" is not an array");
    std::vector<std::shared_ptr<SimHid>> devices;
    for (size_t i = 0; i < list.size(); ++i) {
        const json& v = list[i];
        const std::string path = "hid[" + std::to_string(i) + "]";
        if (!v.is_object()) throw std::runtime_error("machine.json: a hid device is not an object");
        auto d = std::make_shared<SimHid>();
        HidDeviceInfo& info = d->info;
        info.name = ProfileField(v, "name", path, "hidraw" + std::to_string(devices.size()));
        info.bus = ProfileField(v, "bus", path, info.bus);
        info.vendor = ProfileField(v, "vendor", path, info.vendor);
        info.product = ProfileField(v, "product", path, info.product);
        info.version = ProfileField(v, "version", path, info.version);
        info.manufacturer = ProfileField(v, "manufacturer", path, "");
        info.productString = ProfileField(v, "product_string", path, "");
        info.serial = ProfileField(v, "serial", path, "");
        if (v.contains("strings")) {
            if (!v["strings"].is_object()) throw std::runtime_error("machine.json: " + path + ".strings is not an object");
            for (const auto& [k, text] : Entries(v["strings"]))
                info.indexedStrings[uint32_t(ProfileNumber(json(k), path + ".strings key", 0xFFFF))] =
                    ProfileText(text, path + ".strings." + k);
        }
        if (v.contains("descriptor")) info.descriptor = ProfileBytes(v["descriptor"], path + ".descriptor");
        d->feature = ReadAnswers(v, "feature", path);
        d->input = ReadAnswers(v, "input", path);
        d->interrupt = ReadAnswers(v, "interrupt", path);
        d->noAnswer = ProfileField(v, "no_answer", path, false);
        d->shortAnswer = ProfileField(v, "short_answer", path, false);
        d->openRefused = ProfileField(v, "open_refused", path, false);
        devices.push_back(std::move(d));
    }
    return std::make_unique<SimHidFacility>(std::move(devices), clock);
}

}  // namespace machine::sim
