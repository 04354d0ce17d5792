/*
 * Expands the header's class list into a table, so rows and constants cannot drift apart, and
 * searches it by exact code.
 */
#include "sdk/cpu/cpu_class.h"

#define KELO_CPU_CLASS_ROW(name, code, what) {code, #name, what},
const CPUClassRow kCPUClasses[] = {KELO_CPU_CLASSES(KELO_CPU_CLASS_ROW)};
#undef KELO_CPU_CLASS_ROW

const int kCPUClassCount = static_cast<int>(sizeof kCPUClasses / sizeof kCPUClasses[0]);

const CPUClassRow* FindCPUClass(CPU_CLASS code) {
    for (const CPUClassRow& row : kCPUClasses)
        if (row.code == code) return &row;
    return nullptr;
}
