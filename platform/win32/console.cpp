/*
 * Writes whole lines and a rewritable status line under one lock, with g_statusOpen recording
 * whether the cursor still sits on an unfinished status line that must be ended first.
 */
#include "platform/win32/console.h"

#include <mutex>

namespace win32 {
namespace {

// The worker prints while the user-interface thread rewrites the bar.
std::mutex g_consoleLock;
bool g_statusOpen = false;

// The caller holds g_consoleLock; std::mutex is not recursive, so locking it again here would
// deadlock.
void EndLocked() {
    if (!g_statusOpen) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    g_statusOpen = false;
}

}  // namespace

void ShowStatusLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    g_statusOpen = true;
}

void EndStatusLine() {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    EndLocked();
}

void WriteConsoleLine(std::FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    EndLocked();
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

}  // namespace win32
