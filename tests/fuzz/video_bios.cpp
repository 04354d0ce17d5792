// A video BIOS image of hostile bytes, read for its reference clocks as the
// ATI direct-I/O API reads the legacy option-ROM area: pointers anywhere,
// tables cut off by the image's end, signatures half there. Every reading
// stays within the reach of a 16-bit pointer plus its table offset, a clock
// taken from the legacy tables lies in the range they check, and the ATOM
// clocks are what a 16-bit word in 10 kHz units can give.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/display/ati_io.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The furthest a reader may go: a 16-bit pointer plus the largest table
// offset read through it, and the four bytes of that dword.
constexpr uint32_t kReach = 0xFFFF + 84 + 4;

class ImageBios : public CVideoBios {
public:
    ImageBios(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int ReadDword(uint32_t offset, uint32_t* value) override {
        if (offset + 4 > kReach) fuzz::FuzzFail("a read beyond the reach of the pointers");
        if (offset + 4 > size_) return 0;
        uint32_t v;
        std::memcpy(&v, data_ + offset, 4);
        *value = v;
        return 1;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kReach) size = kReach;
    ImageBios bios(data, size);
    const int legacy = LegacyReferenceClock(&bios);
    if (legacy != -1 && (legacy < 110 || legacy > 99990 || legacy % 10)) fuzz::FuzzFail("a legacy clock out of range");
    const AtomReferenceClocks atom = ReadAtomReferenceClocks(&bios);
    if (atom.reference == -1) {
        if (atom.evergreenMemoryReference != -1) fuzz::FuzzFail("a memory reference without a reference");
    } else {
        if (atom.reference < 0 || atom.reference > 655350 || atom.reference % 10)
            fuzz::FuzzFail("an ATOM reference no word gives");
        if (atom.evergreenMemoryReference < 0 || atom.evergreenMemoryReference > 655350)
            fuzz::FuzzFail("an Evergreen memory reference no word gives");
    }
    return 0;
}
