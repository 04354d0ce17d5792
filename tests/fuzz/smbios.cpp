// The SMBIOS reader over every source it takes a table from, and the walk
// and decoders behind them. The first byte picks the source, the rest is
// what that source holds:
//   0  the firmware-table call ('RSMB'): 8-byte header, then the table;
//   1  the WMI class of the raw tables: the table alone;
//   2  physical memory (the 32- or 64-bit entry point): a dump file as
//      `dmidecode --dump-bin` writes it, whose bytes lie both at 0 and at
//      the legacy BIOS area 0xF0000, so an entry point there whose table
//      address is 0x20 finds its table.
#include "sdk/firmware/dmi_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kRSMB = 0x52534D42;
constexpr uint32_t kWmiRawSmbios = 0x574D4953;

struct Held {
    int source = -1;
    std::vector<uint8_t> bytes;
} held;

class FuzzFirmware : public machine::FirmwareFacility {
public:
    std::vector<uint32_t> Enumerate(uint32_t provider) override {
        if (provider == kRSMB && held.source == 0) return {0};
        return {};
    }
    bool Get(uint32_t provider, uint32_t, std::vector<uint8_t>* table) override {
        if ((provider == kRSMB && held.source == 0) || (provider == kWmiRawSmbios && held.source == 1)) {
            *table = held.bytes;
            return true;
        }
        return false;
    }
};

class FuzzMemory : public machine::MemoryFacility {
public:
    bool Read(uint64_t address, void* buffer, size_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, length);
        if (held.source != 2) return true;
        const std::vector<uint8_t>& b = held.bytes;
        // The bytes at `base`, within [lo, hi), copied where they meet the read.
        auto place = [&](uint64_t base, uint64_t lo, uint64_t hi) {
            const uint64_t from = std::max({address, base, lo});
            const uint64_t to = std::min({address + length, base + b.size(), hi});
            if (from < to) std::memcpy(out + (from - address), b.data() + (from - base), to - from);
        };
        place(0, 0, 0xF0000);
        place(0xF0000, 0xF0000, 0x100000);
        return true;
    }
    bool Write(uint64_t, const void*, size_t) override { return false; }

private:
    std::vector<uint8_t> none_;
};

void Check(const char* text) {
    if (strnlen(text, DMI_TEXT_SIZE) == DMI_TEXT_SIZE) fuzz::FuzzFail("a record text is not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        machine::Machine& m = fuzz::DriverMachine();
        m.firmware = std::make_unique<FuzzFirmware>();
        m.memory = std::make_unique<FuzzMemory>();
        return true;
    }();
    (void)once;
    fuzz::Bytes in(data, size);
    held.source = in.Byte() % 3;
    held.bytes = in.Rest();

    CDMIInterface dmi;
    dmi.Scan();
    if (dmi.tableHeld > dmi.tableBuffer.size()) fuzz::FuzzFail("more of the table held than the buffer has");
    CTListIterator<CDMIStructure> it(dmi.structures);
    for (CDMIStructure* s = it.First(); s; s = it.Next()) {
        if (auto* b = dynamic_cast<CDMI_Baseboard*>(s)) {
            Check(b->manufacturer);
            Check(b->product);
            Check(b->version);
            Check(b->serialNumber);
        } else if (auto* y = dynamic_cast<CDMI_System*>(s)) {
            Check(y->manufacturer);
            Check(y->productName);
        } else if (auto* o = dynamic_cast<CDMI_OEM_Strings*>(s)) {
            for (int i = 0; i < DMI_MAX_OEM_STRINGS; ++i)
                if (o->strings[i]) (void)strlen(o->strings[i]);
        }
    }
    for (int type = 0; type < 128; ++type) dmi.FindStructure(type);
    dmi.IsQEMU();
    return 0;
}
