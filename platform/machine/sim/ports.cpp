// The port space of the simulated machine. In order of precedence:
//   - the PCI configuration mechanisms (0xCF8/0xCFC ...), handed to the PCI
//     facility when the machine has one;
//   - the ACPI power-management timer: a 24-bit counter at 3,579,545 Hz from
//     the machine's clock, read-only, in the 32-bit register at its port;
//   - the chip models of "chips" (platform/machine/sim/chips.h);
//   - plain byte registers of "ports.values" (read and written);
//   - every other port floats: reads give all ones, writes are dropped.
// Accesses of 2 or 4 bytes to chips and plain registers are made of byte
// accesses at consecutive ports, low byte first, as the bus splits them.
//
// machine.json keys read here:
//   "ports": {
//     "acpi_pm_timer": port   the timer port (default: PM_TMR_BLK of the
//                             profile's FACP table, in whichever file of
//                             acpi/ it is, when it has one; 0 none)
//     "cf8_extended": bool    a configuration mechanism #1 without a PCI
//                             facility of our own kind honours address bits
//                             27:24 as register bits 11:8 (default false)
//     "values": {"port": byte, ...}
//   }
//   "chips": [ ... ]          see chips.h
//   "superio": [ ... ]        see superio.h
//   "via686_hwm": [ ... ]     see via686.h
//   "apple_smc": { ... }      see apple_smc.h
// The SMBus controller models of the profile's modules join the chips
// (platform/machine/sim/smbus.h).
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/machine/sim/apple_smc.h"
#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/via686.h"
#include "platform/machine/sim/sim.h"
#include "platform/machine/sim/smbus.h"
#include "platform/machine/sim/superio.h"

namespace machine::sim {
namespace {

using json = sim::Json;

constexpr uint64_t kPmTimerHz = 3579545;

// PM_TMR_BLK of the fixed ACPI description table: 32 bits at offset 76 of
// the table that the firmware serves as "FACP" (the first one, whatever
// its file is called), so the timer sits where the library looks for it.
uint32_t PmTimerFromFadt(const Profile& profile) {
    for (const std::vector<uint8_t>& t : AcpiTables(profile)) {
        if (t.size() < 4 || t[0] != 'F' || t[1] != 'A' || t[2] != 'C' || t[3] != 'P') continue;
        if (t.size() < 80) return 0;
        return t[76] | (t[77] << 8) | (t[78] << 16) | (static_cast<uint32_t>(t[79]) << 24);
    }
    return 0;
}

class SimPorts : public SimPortSpace {
public:
    SimPorts(const Profile& profile, Clock& clock, PciFacility* pci) : clock_(clock), pci_(pci) {
        simPci_ = dynamic_cast<SimPci*>(pci);
        const json& j = profile.json;
        json ports = j.contains("ports") ? j["ports"] : json::object();
        if (!ports.is_object()) throw std::runtime_error("machine.json: ports must be an object");
        pmTimer_ = ports.contains("acpi_pm_timer") ? static_cast<uint32_t>(ChipNumber(ports["acpi_pm_timer"], 0xFFFFFFFF, "ports.acpi_pm_timer"))
                                                  : PmTimerFromFadt(profile);
        if (pmTimer_ > 0xFFFC) pmTimer_ = 0;
        cf8Extended_ = ProfileField(ports, "cf8_extended", "ports", false);
        if (ports.contains("values"))
            for (auto& [k, v] : Entries(ports["values"])) {
                const uint64_t port = ChipNumber(json(k), 0xFFFF, "ports.values"),
                               value = ChipNumber(v, 0xFF, "ports.values." + k);
                values_[static_cast<uint16_t>(port)] = static_cast<uint8_t>(value);
            }
        if (j.contains("chips")) chips_ = MakeChips(j["chips"]);
        for (auto& chip : MakeSuperIoChips(profile)) chips_.push_back(std::move(chip));
        for (auto& chip : MakeSmbusChips(profile, pci, chips_)) chips_.push_back(std::move(chip));
        for (auto& chip : MakeVia686Monitors(profile, pci)) chips_.push_back(std::move(chip));
        for (auto& chip : MakeAppleSmcChips(profile)) chips_.push_back(std::move(chip));
    }

    void SetLogging(bool on) override {
        std::lock_guard<std::mutex> guard(lock_);
        logging_ = on;
        log_.clear();
    }

    PortChip* ChipAt(uint16_t port) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& chip : chips_)
            if (chip->Claims(port)) return chip.get();
        return nullptr;
    }

    std::vector<PortAccess> TakeLog() override {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<PortAccess> out;
        out.swap(log_);
        return out;
    }

    bool Read(uint16_t port, int size, uint32_t* value) override {
        if (!value || (size != 1 && size != 2 && size != 4)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        bool ok = ReadLocked(port, size, value);
        if (ok && logging_) log_.push_back({port, size, false, *value});
        return ok;
    }

    bool Write(uint16_t port, int size, uint32_t value) override {
        if (size != 1 && size != 2 && size != 4) return false;
        std::lock_guard<std::mutex> guard(lock_);
        if (logging_) log_.push_back({port, size, true, value});
        return WriteLocked(port, size, value);
    }

private:
    bool ReadLocked(uint16_t port, int size, uint32_t* value) {
        if (simPci_ && simPci_->Claims(port, size)) return simPci_->PortRead(port, size, value);
        if (!simPci_ && pci_ && ConfigClaims(port, size)) return ConfigRead(port, size, value);
        uint32_t timer = 0;
        bool timerSnap = false;
        uint32_t v = 0;
        for (int k = 0; k < size; ++k) {
            uint16_t p = static_cast<uint16_t>(port + k);
            uint8_t b = 0xFF;
            if (pmTimer_ && p >= pmTimer_ && p < pmTimer_ + 4) {
                if (!timerSnap) {
                    timer = PmTimerNow();  // one sample for the whole access
                    timerSnap = true;
                }
                b = static_cast<uint8_t>(timer >> (8 * (p - pmTimer_)));
            } else {
                b = ReadByte(p);
            }
            v |= static_cast<uint32_t>(b) << (8 * k);
        }
        *value = v;
        return true;
    }

    bool WriteLocked(uint16_t port, int size, uint32_t value) {
        if (simPci_ && simPci_->Claims(port, size)) return simPci_->PortWrite(port, size, value);
        if (!simPci_ && pci_ && ConfigClaims(port, size)) return ConfigWrite(port, size, value);
        for (int k = 0; k < size; ++k) {
            uint16_t p = static_cast<uint16_t>(port + k);
            if (pmTimer_ && p >= pmTimer_ && p < pmTimer_ + 4) continue;  // read-only
            WriteByte(p, static_cast<uint8_t>(value >> (8 * k)));
        }
        return true;
    }

    uint32_t PmTimerNow() const {
        unsigned __int128 ticks = static_cast<unsigned __int128>(clock_.NowNs()) * kPmTimerHz / 1000000000u;
        return static_cast<uint32_t>(ticks) & 0xFFFFFFu;
    }

    uint8_t ReadByte(uint16_t p) {
        for (auto& chip : chips_)
            if (chip->Claims(p)) return chip->ReadByte(p);
        auto it = values_.find(p);
        return it != values_.end() ? it->second : 0xFF;
    }

    void WriteByte(uint16_t p, uint8_t v) {
        for (auto& chip : chips_)
            if (chip->Claims(p)) {
                chip->WriteByte(p, v);
                return;
            }
        auto it = values_.find(p);
        if (it != values_.end()) it->second = v;
    }

    // Mechanism #1 over a PCI facility of another kind: only dword accesses
    // at 0xCF8 reach the address register (0xCF9 is the reset control).
    bool ConfigClaims(uint16_t port, int size) const {
        if (port == 0xCF8 && size == 4) return true;
        return port >= 0xCFC && port + size <= 0xD00 && (address_ & 0x80000000u);
    }

    bool ConfigTarget(uint16_t port, PciAddress* at, uint32_t* offset) const {
        at->bus = static_cast<uint8_t>(address_ >> 16);
        at->device = static_cast<uint8_t>((address_ >> 11) & 0x1F);
        at->function = static_cast<uint8_t>((address_ >> 8) & 0x7);
        uint32_t reg = address_ & 0xFC;
        if (cf8Extended_) reg |= ((address_ >> 24) & 0xF) << 8;
        *offset = reg + (port - 0xCFCu);
        return true;
    }

    bool ConfigRead(uint16_t port, int size, uint32_t* value) {
        if (port == 0xCF8) {
            *value = address_;
            return true;
        }
        PciAddress at;
        uint32_t offset;
        ConfigTarget(port, &at, &offset);
        uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (!pci_->ReadConfig(at, offset, bytes, static_cast<size_t>(size)))
            for (uint8_t& b : bytes) b = 0xFF;  // no such function: the bus answers all ones
        uint32_t v = 0;
        for (int k = 0; k < size; ++k) v |= static_cast<uint32_t>(bytes[k]) << (8 * k);
        *value = v;
        return true;
    }

    bool ConfigWrite(uint16_t port, int size, uint32_t value) {
        if (port == 0xCF8) {
            address_ = value;
            return true;
        }
        PciAddress at;
        uint32_t offset;
        ConfigTarget(port, &at, &offset);
        uint8_t bytes[4];
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
        pci_->WriteConfig(at, offset, bytes, static_cast<size_t>(size));  // absent: dropped
        return true;
    }

    Clock& clock_;
    PciFacility* pci_;
    SimPci* simPci_ = nullptr;
    uint32_t pmTimer_ = 0;
    bool cf8Extended_ = false;
    uint32_t address_ = 0;
    std::map<uint16_t, uint8_t> values_;
    std::vector<std::unique_ptr<PortChip>> chips_;
    bool logging_ = false;
    std::vector<PortAccess> log_;
    std::mutex lock_;
};

}  // namespace

std::unique_ptr<PortFacility> MakePorts(const Profile& profile, Clock& clock, PciFacility* pci) {
    return std::make_unique<SimPorts>(profile, clock, pci);
}

}  // namespace machine::sim
