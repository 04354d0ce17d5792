// Memory-controller register windows of simulated chipsets: the MCHBAR of an
// Intel host bridge (or a like window of another function) is a block of
// registers in physical memory at the base that a configuration register of
// the function holds, and it answers only while that register's enable bit
// is set, as the hardware decodes it. The driver's announcements of
// physical ranges are logged, so a test sees which ranges a reader asked
// for before it read them.
//
// machine.json, under "pci":
//   "mchbar": [{
//     "function": "00:00.0",        the function whose register holds the base
//     "register": "0x48",           that register (32 bits; 64 with "register_high")
//     "mask": "0xFFFFC000",         base bits of the register (default)
//     "enable_register": "0x48",    where the enable bit lies (default: "register")
//     "enable_bit": 0,              the bit (default 0)
//     "size": "0x8000",             bytes of the window (default 0x8000)
//     "dwords": [{"offset": "0xC00", "name": "CLKCFG", "value": "0x00000042"},
//                {"offset": "0x25D", "name": "C0CYCTRKREFR", "width": 1, "value": "0x0F"}, ...]
//   }, ...]
// Every register names what it stands for and is 4 bytes wide unless
// "width" (1, 2, 4 or 8) says otherwise; later ones go over earlier ones,
// and bytes that none lists read as 0. Writes into an answering window are
// kept.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine/machine.h"

namespace machine::sim {

class SimPci;

// One QueryPhysicalRange call as the driver received it.
struct QueriedRange {
    uint64_t address;
    uint32_t length;
};

class SimMchbarMemory : public MemoryFacility {
public:
    // `inner` answers every address no open window claims (may be null).
    SimMchbarMemory(std::unique_ptr<MemoryFacility> inner, SimPci* pci, const nlohmann::json& windows);
    bool Read(uint64_t address, void* buffer, size_t length) override;
    bool Write(uint64_t address, const void* buffer, size_t length) override;
    void NoteQueriedRange(uint64_t address, uint32_t length) override;
    // The announcements since the last call, in order.
    std::vector<QueriedRange> TakeQueriedRanges();

private:
    struct Window {
        PciAddress at;
        uint32_t reg = 0x48, mask = 0xFFFFC000u, enableReg = 0x48, enableBit = 0, size = 0x8000;
        std::vector<uint8_t> bytes;
    };
    // The window that decodes the whole range now, or null.
    Window* Decoding(uint64_t address, size_t length, uint64_t* offset);

    std::unique_ptr<MemoryFacility> inner_;
    SimPci* pci_;
    std::vector<Window> windows_;
    std::mutex mutex_;
    std::vector<QueriedRange> queried_;
};

// Wraps the machine's memory when the profile describes MCHBAR windows.
std::unique_ptr<MemoryFacility> WithMchbarWindows(std::unique_ptr<MemoryFacility> inner, SimPci* pci,
                                                  const nlohmann::json& profileJson);

}  // namespace machine::sim
