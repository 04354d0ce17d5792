// A processor's brand string (the 48 bytes of leaves 0x80000002 to
// 0x80000004, or any text a record holds) through the interpreter that takes
// its model number into the name. The input up to the first NUL is the
// brand string, the bytes after it the name the family gave. The rows are
// the interpreter's kinds: a series, the record's own name, no model.
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/cpu/brand_number.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr BrandLetterRow kLetterRows[] = {
    {'Q', "", "QM"}, {'X', "", "XM", 960}, {0, "E", ""},
};
constexpr BrandLetters kLetters = Letters(kLetterRows);

constexpr BrandSeriesRow kRows[] = {
    {"Eng Sample", nullptr},
    {"C86-4G (OPN:", "Hygon C86-4G"},
    {"Core Ultra 7", "Intel Core Ultra 7"},
    {"i7", "Intel Core i7", nullptr, &kLetters},
    {"Core2 CPU", "Intel Core 2 Extreme", "X"},
    {"Core", "", nullptr, &kLetters},
    {"Processor", "Intel Core M", "5Y"},
    {"Xeon", "Intel Xeon"},
    {"Ryzen AI Max+", "AMD Ryzen AI Max+"},
    {"Genuine Intel", ""},
    {"Intel", ""},
    {"AMD", "AMD"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t brandSize = strnlen(text, size);
    const std::string brand(text, brandSize);
    const std::string name = brandSize < size ? std::string(text + brandSize + 1, size - brandSize - 1) : "";

    static CCPUThread* record = new CCPUThread;  // one record: its sensors belong to the root
    record->SetBrandString(brand.c_str());
    record->SetName(name.c_str());
    ApplyBrandNumber(record, kRows);
    fuzz::CheckTerminated(record->name, "name");
    // The name it gives holds the number: a second pass changes nothing.
    const std::string once = record->name;
    ApplyBrandNumber(record, kRows);
    if (once != record->name) fuzz::FuzzFail("a second pass renamed the record");

    char number[64];
    if (BrandModelNumber(brand.c_str(), kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]), number,
                         sizeof number))
        fuzz::CheckTerminated(number, "number");
    return 0;
}
