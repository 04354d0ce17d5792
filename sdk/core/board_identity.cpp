// The two board keys that every per-board exception table of the library
// compares. Characters are taken as signed bytes: the tables were computed
// that way, so a product text with a byte above 0x7F must give the same
// negative contribution here.
#include <cstdint>

#include "sdk/core/root.h"

int ZARVOSDK::BoardNameHash(const char* text) {
    if (!text) return 0;
    uint32_t h = 0;
    int shift = 0;
    for (const char* p = text; *p; ++p) {
        int32_t c = static_cast<int8_t>(*p);
        h = (h + static_cast<uint32_t>(c)) << shift;  // wraps in 32 bits
        if (++shift > 5) shift = 0;
    }
    return static_cast<int>(h);
}

int ZARVOSDK::BoardNameSum(const char* text) {
    if (!text) return 0;
    uint32_t sum = 0;
    for (const char* p = text; *p; ++p) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    return static_cast<int>(sum);
}
