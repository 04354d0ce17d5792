// Small readers the north-bridge rooms share: bit fields of a register
// value, a configuration byte of the bridge, a code's entry of a decoding
// table, and the bridge's model text.
#pragma once

#include <cstdint>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/utils.h"

namespace bridgefields {

inline int Bits(uint32_t v, int high, int low) {
    return static_cast<int>((v >> low) & ((1u << (high - low + 1)) - 1));
}
inline bool Bit(uint32_t v, int bit) { return (v >> bit) & 1; }
inline uint32_t Byte(CNorthBridge* bridge, int reg) { return bridge->ReadConfig(reg) & 0xFF; }

// A code's entry of a decoding table; -1 (or a code past the end) leaves
// the field as it is.
template <class T, int N>
void Pick(const T (&table)[N], int code, T* field) {
    if (code >= 0 && code < N && table[code] >= 0) *field = table[code];
}

inline void SetModel(CNorthBridge* bridge, const char* model) {
    FormatString(bridge->model, sizeof bridge->model, "%s", model);
}

}  // namespace bridgefields
