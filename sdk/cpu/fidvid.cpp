/*
 * Family-independent half of the ratio and voltage decoder: default answers, the P-state table and
 * a read-modify-write of the control register. A subclass's ReadState fills the stored codes, and
 * the getters turn them into multipliers and volts through the virtual formulas. Until then the
 * codes are -1 and the getters answer -1.0. The table and both register objects are owned here and
 * freed by the destructor.
 */
#include "sdk/cpu/fidvid.h"

#include <utility>

#include "platform/win32/windows.h"
#include "sdk/cpu/msr.h"

FIDVID_Control::FIDVID_Control() {}

FIDVID_Control::~FIDVID_Control() {
    delete statusRegister;
    delete controlRegister;
    delete[] pstates;
}

float FIDVID_Control::GetMultiplier(int) { return -1.0f; }
float FIDVID_Control::GetVoltage(int) { return -1.0f; }
void FIDVID_Control::Reserved2(int) {}
int FIDVID_Control::Prepare(int) { return 0; }
int FIDVID_Control::ReadState() { return 0; }
int FIDVID_Control::SetMultiplier(float) { return 0; }
int FIDVID_Control::SetVID(int) { return 0; }
int FIDVID_Control::SetFID(int) { return 0; }

float FIDVID_Control::MultiplierOrUnknown(int code) { return code == -1 ? -1.0f : GetMultiplier(code); }

float FIDVID_Control::GetCurrentMultiplier() { return MultiplierOrUnknown(currentCode); }
float FIDVID_Control::GetMaxMultiplier() { return MultiplierOrUnknown(maxCode); }
float FIDVID_Control::GetMinMultiplier() { return MultiplierOrUnknown(minCode); }
float FIDVID_Control::GetCurrentVoltage() { return currentVid == -1 ? -1.0f : GetVoltage(currentVid); }

int FIDVID_Control::GetPState(int index, int* code, int* vid, int* extra) const {
    if (!pstates || index < 0 || index >= pstateCount) return 0;
    if (code) *code = pstates[index].ratioCode;
    if (vid) *vid = pstates[index].vidCode;
    if (extra) *extra = pstates[index].extra;
    return 1;
}

void FIDVID_Control::SortPStates() {
    if (!pstates || pstateCount < 2) return;
    // A bubble sort: tables hold a handful of states. An entry without a
    // code sorts last: its multiplier counts as below every real one.
    auto key = [this](const stPStateEntry& e) { return e.ratioCode == -1 ? -2.0f : GetMultiplier(e.ratioCode); };
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < pstateCount; ++i) {
            // The comparison must stay strict: swapping equal multipliers would set `swapped` on
            // each pass and the loop would never end.
            if (key(pstates[i + 1]) > key(pstates[i])) {
                std::swap(pstates[i], pstates[i + 1]);
                swapped = true;
            }
        }
    }
}

void FIDVID_Control::ResizePStates(int count) {
    // Pointers into the old table die here, and a count of zero or less leaves no table at all.
    delete[] pstates;
    pstates = nullptr;
    pstateCount = 0;
    if (count <= 0) return;
    pstates = new stPStateEntry[static_cast<size_t>(count)];
    pstateCount = count;
}

void FIDVID_Control::SetPStatesFromPairs(const unsigned char* pairs, int count) {
    // Null `pairs` empties the table, and since the loop runs to pstateCount it then reads
    // nothing.
    ResizePStates(pairs ? count : 0);
    for (int i = 0; i < pstateCount; ++i) {
        pstates[i].ratioCode = pairs[2 * i];
        pstates[i].vidCode = pairs[2 * i + 1];
    }
}

int FIDVID_Control::WriteControlField(int code, unsigned mask, int shift, bool high) {
    if (!controlRegister || code == -1 || !controlRegister->Read()) return 0;
    uint32_t h = controlRegister->high, l = controlRegister->low;
    uint32_t& word = high ? h : l;
    // With mask 0x1F, shift 0 and code 0x0C, a word of 0x00010005 becomes 0x0001000C; code bits
    // outside the mask are dropped.
    word = (word & ~mask) | ((static_cast<uint32_t>(code) << shift) & mask);
    int result = controlRegister->Write(h, l);
    Sleep(10);  // the ratio change settles before anyone reads it
    return result;
}
