// Helpers of the user-interface tests: off-screen windows, pixel reads and
// a reference rendering of the bar's text.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/mfc/internal.h"

namespace ui_test {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> data;   // 0xRRGGBB
    uint32_t At(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
};

inline Pixels Capture(HWND hwnd) {
    Pixels p;
    EXPECT_TRUE(mfc::CaptureClient(hwnd, p.data, p.width, p.height));
    return p;
}

inline uint32_t Rgb(int r, int g, int b) { return static_cast<uint32_t>((r << 16) | (g << 8) | b); }
inline uint32_t FromColorref(COLORREF c) { return Rgb(GetRValue(c), GetGValue(c), GetBValue(c)); }


// The text drawn as the bar draws it, white on black, on a client of the
// given size: the fully covered pixels are exactly white in both renderings.
Pixels ReferenceText(const char* text, int width, int height);

// Waits (real time, only as a safeguard against a hang) until the condition holds.
template <class F>
bool WaitFor(F condition, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Puts the process-wide progress state back to the start of a run and keeps
// every window off screen.
inline void ResetProgressState() {
    g_hProgressTarget = nullptr;
    g_bProgressReady = 0;
    g_nProgressSteps = 0;
    g_bReportDone = 0;
    mfc::SetOffscreen(true);
}

}  // namespace ui_test
