// The text of /proc/cpuinfo, from which the driver takes the kernel's
// time-stamp rate: any text gives a rate or 0, and a rate only from a first
// block whose flags show a constant-rate counter.
#include <string>

#include "platform/qerd/handlers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t hz = qerd::detail::TscRateFromCpuinfo(text);
    if (hz < 0 || (hz > 0 && text.find("constant_tsc") == std::string::npos)) __builtin_trap();
    return 0;
}
