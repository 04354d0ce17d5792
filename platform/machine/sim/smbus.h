// The simulated SMBus: slaves on a bus, and host-controller models that
// drive the bus from their port registers.
//
// Slaves (platform/machine/sim/smbus_slaves.cpp) answer the bus's byte-level
// transfer: an address phase, bytes written, bytes read, a stop. Each slave
// is a register file with its own addressing:
//   SpdEeprom    256 bytes (the SPD EEPROMs up to DDR3), whose addresses
//                0x30 | slot, 0x31 and 0x33 are write-protect commands; or
//                512 bytes in two pages (DDR4, LPDDR3/4) selected by writes
//                to 0x36 (page 0) and 0x37 (page 1), every EEPROM at once;
//   SpdHub       a DDR5 SPD hub of 1024 bytes: registers 0..0x7F, and the
//                128-byte page of the memory chosen by register 11 at
//                0x80..0xFF; its registers 49/50 hold its temperature;
//   ThermalSensor a module thermal sensor: 16-bit registers behind a pointer
//                byte, sent high byte first; register 5 the temperature.
//
// A profile's modules are spd/AA.bin (AA the address in two hex digits): the
// image's size picks the slave (up to 256 bytes, 512, or 1024). DDR3 and
// DDR4 modules whose SPD says they carry a thermal sensor also get one at
// 0x18 | slot. They sit on the bus of the machine's first SMBus controller:
// the first function of class 0x0C05 in lspci.txt, whose model is attached
// at the port base its configuration registers give. A machine without
// lspci.txt has no PCI functions: one whose modules (or SMBus slaves, or
// segments) need a controller names it instead, and is refused without.
//
// machine.json may add, under "smbus":
//   "temperature": number   °C of every module's sensors (default 40)
//   "controller": "VVVV:DDDD"  the SMBus controller of a machine without
//                           lspci.txt, its only PCI function, by the vendor
//                           and device lspci -nn shows: "8086:a2a3" (Intel
//                           200-series PCH, at 00:1f.0, I/O base 0xF040)
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {

class SimPci;

class SmbusSlave {
public:
    virtual ~SmbusSlave() = default;
    virtual bool Answers(uint8_t address) const = 0;
    // The address phase of a transfer to `address`; false: no acknowledge.
    virtual bool Start(uint8_t address, bool read) = 0;
    // A byte from the master; false: no acknowledge.
    virtual bool Receive(uint8_t address, uint8_t byte) = 0;
    // A byte to the master.
    virtual uint8_t Send(uint8_t address) = 0;
    virtual void Stop(uint8_t) {}
};

// What a transfer came to.
enum class BusResult { Ack, Nack, Hang };

class SmbusBus {
public:
    void Attach(std::unique_ptr<SmbusSlave> slave) { slaves_.push_back(std::move(slave)); }
    // Write phase (the bytes; an empty phase with no read is a quick write),
    // then, with `readCount` > 0, a repeated start and a read phase.
    BusResult Transfer(uint8_t address, const std::vector<uint8_t>& out, int readCount, std::vector<uint8_t>* in);
    // Block read: command, repeated start, count byte, then the bytes.
    BusResult ReadBlock(uint8_t address, uint8_t command, std::vector<uint8_t>* in);
    // A slave that holds the clock low whenever it is addressed.
    void Hang(uint8_t address) { hanging_.insert(address); }
    // A slave that no longer acknowledges (a module taken out), and back.
    void Silence(uint8_t address) { silent_.insert(address); }
    void Unsilence(uint8_t address) { silent_.erase(address); }

    template <class T>
    T* Find(uint8_t address) const {
        for (auto& s : slaves_)
            if (s->Answers(address))
                if (auto* t = dynamic_cast<T*>(s.get())) return t;
        return nullptr;
    }
    const std::vector<std::unique_ptr<SmbusSlave>>& Slaves() const { return slaves_; }
    // Every transfer's address, in order (the address byte's 7 bits).
    std::vector<uint8_t> addressed;

private:
    // The slaves that answer `address`, in targets_.
    const std::vector<SmbusSlave*>& At(uint8_t address);
    std::vector<std::unique_ptr<SmbusSlave>> slaves_;
    std::set<uint8_t> hanging_, silent_;
    // A transfer's slaves and those that acknowledged, kept from one
    // transfer to the next so that a transfer allocates nothing (a scan
    // makes one per byte it reads).
    std::vector<SmbusSlave*> targets_, live_;
};

class SpdEeprom : public SmbusSlave {
public:
    SpdEeprom(uint8_t address, std::vector<uint8_t> image);
    bool Answers(uint8_t address) const override;
    bool Start(uint8_t address, bool read) override;
    bool Receive(uint8_t address, uint8_t byte) override;
    uint8_t Send(uint8_t address) override;
    bool Paged() const { return image_.size() == 512; }
    int Page() const { return page_; }
    void SetPage(int page) { page_ = page; }
    // The write-protect commands of the 256-byte EEPROMs that were given.
    bool PermanentlyProtected() const { return permanent_; }
    bool SoftwareProtected() const { return software_; }
    int DataWrites() const { return dataWrites_; }
    const std::vector<uint8_t>& Image() const { return image_; }

private:
    uint8_t address_;
    std::vector<uint8_t> image_;
    int page_ = 0;
    int pointer_ = 0;
    bool pointerNext_ = false;
    bool permanent_ = false, software_ = false;
    int dataWrites_ = 0;
};

class SpdHub : public SmbusSlave {
public:
    SpdHub(uint8_t address, std::vector<uint8_t> image, double celsius);
    bool Answers(uint8_t address) const override { return address == address_; }
    bool Start(uint8_t address, bool read) override;
    bool Receive(uint8_t address, uint8_t byte) override;
    uint8_t Send(uint8_t address) override;
    uint8_t Register(int index) const { return registers_[size_t(index & 0x7F)]; }
    int DataWrites() const { return dataWrites_; }

private:
    uint8_t address_;
    std::vector<uint8_t> image_;
    uint8_t registers_[128] = {};
    uint8_t pointer_ = 0;
    bool pointerNext_ = false;
    int dataWrites_ = 0;
};

class ThermalSensor : public SmbusSlave {
public:
    ThermalSensor(uint8_t address, double celsius);
    bool Answers(uint8_t address) const override { return address == address_; }
    bool Start(uint8_t address, bool read) override;
    bool Receive(uint8_t address, uint8_t byte) override;
    uint8_t Send(uint8_t address) override;
    uint16_t Register(int index) const { return registers_[index & 7]; }

private:
    uint8_t address_;
    uint16_t registers_[8] = {};
    uint8_t pointer_ = 0;
    int phase_ = 0;  // bytes since the address phase
    uint8_t high_ = 0;
};

// A memory module: its SPD slave address and image.
struct SpdModule {
    uint8_t address;
    std::vector<uint8_t> image;
};
// The image of the profile's SPD file `name`, read as every profile file is
// and checked as the spd/ files are (1 to 512 bytes, or 1024); throws
// std::runtime_error naming `what`.
std::vector<uint8_t> LoadSpdImage(const Profile& profile, const std::string& name, const std::string& what);
// Each module's slaves on `bus`: its EEPROM (or DDR5 hub), and the thermal
// sensor at 0x18 | slot that its SPD announces.
void AttachModules(SmbusBus& bus, std::vector<SpdModule> modules, double celsius);
// The same slaves, unattached.
std::vector<std::unique_ptr<SmbusSlave>> ModuleSlaves(std::vector<SpdModule> modules, double celsius);

// A host controller's port registers on a bus (platform/machine/sim/smbus_hosts.cpp).
class SmbusHostChip : public PortChip {
public:
    explicit SmbusHostChip(std::shared_ptr<SmbusBus> bus) : bus_(std::move(bus)) {}
    SmbusBus& Bus() const { return *bus_; }
    // The host status as it stands, without a read's side effects.
    virtual uint8_t Status() const = 0;
    // No error bit left set and, where the controller has one, the in-use
    // semaphore free: what every transfer must leave behind.
    virtual bool Clean() const = 0;

protected:
    std::shared_ptr<SmbusBus> bus_;
};

// The ICH host controller (also the register interface of the VIA, ATI and
// AMD south bridges): the in-use semaphore, write-one-to-clear status,
// start and busy, byte done and the 32-byte block buffer.
std::unique_ptr<SmbusHostChip> MakeIchHost(uint16_t base, std::shared_ptr<SmbusBus> bus);
// The nForce controller.
std::unique_ptr<SmbusHostChip> MakeNvidiaHost(uint16_t base, std::shared_ptr<SmbusBus> bus);
// The AMD-756 family controller (16-bit registers).
std::unique_ptr<SmbusHostChip> MakeAmd756Host(uint16_t base, std::shared_ptr<SmbusBus> bus);
// The SCH controller.
std::unique_ptr<SmbusHostChip> MakeSchHost(uint16_t base, std::shared_ptr<SmbusBus> bus);
// The ALi controllers: the M1563 family, or the M7101.
std::unique_ptr<SmbusHostChip> MakeAliHost(uint16_t base, std::shared_ptr<SmbusBus> bus, bool m7101);
// The SiS controllers: blocks in chunks of eight bytes, or whole (SiS968).
std::unique_ptr<SmbusHostChip> MakeSisHost(uint16_t base, std::shared_ptr<SmbusBus> bus, bool sis968);

// The SMBus engines of Intel server memory controllers in the configuration
// space of their functions, with their modules: the "smbus_engines" of
// machine.json's "pci" object (sim/smbus_mc_engines.cpp lists the keys).
void AddMemoryControllerEngines(SimPci* pci, const Profile& profile);

// Modules on switched segments of the first controller's bus: each answers
// only while the board's switch selects its segment (sim/smbus_segments.cpp
// lists the keys). The switches are chips of `chips` (a GPIO block, a
// super-I/O), found by their ports.
bool HasSegments(const Profile& profile);
std::vector<std::unique_ptr<SmbusSlave>> MakeSegmentSlaves(const Profile& profile,
                                                           const std::vector<std::unique_ptr<PortChip>>& chips,
                                                           double celsius);

// The profile's SMBus as port chips (controller models, and the power-
// management index pair of the AMD south bridges); none without spd/ or
// segments. `others` are the machine's chips made so far (the switches of
// switched segments).
std::vector<std::unique_ptr<PortChip>> MakeSmbusChips(const Profile& profile, PciFacility* pci,
                                                      const std::vector<std::unique_ptr<PortChip>>& others);
// The PCI functions of a machine without lspci.txt: its smbus.controller
// alone, or null. Throws when its SMBus devices need a controller it does
// not name, or when it names one beside lspci.txt.
std::unique_ptr<PciFacility> MakeNamedSmbusController(const Profile& profile);

}  // namespace machine::sim
