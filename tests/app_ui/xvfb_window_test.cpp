// The real window on a display server of its own: where it appears, what a
// screenshot of it shows, and that Escape sent to it ends the dialog.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "app/dialog.h"
#include "tests/app_ui/ui_helpers.h"
#include "tests/support/bounded_command.h"

extern char** environ;

namespace {

bool Installed(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// An X server on a display number it picks itself.
class Xvfb {
public:
    ~Xvfb() { Stop(); }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            std::string what;
            // Killed at the bound, saying where it hung.
            if (!testsupport::WaitChild(pid_, std::chrono::seconds(20), &status, &what)) ADD_FAILURE() << "Xvfb: " << what;
        }
        pid_ = -1;
    }

    bool Start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return false;
        }
        // The display number, one line, within 20 s.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const size_t had = number.size();
            testsupport::ReadToEnd(fds[0], left, &number, had + 1);
            if (number.size() == had) break;  // end of file
        }
        close(fds[0]);
        number = number.substr(0, number.find('\n'));
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }

    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

std::string Shell(const std::string& command) {
    return testsupport::RunBounded(command).out;
}

int Field(const std::string& text, const std::string& name) {
    size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
}

// The whole screen from a binary portable pixmap.
std::optional<ui_test::Pixels> Screenshot() {
    std::string ppm = Shell("import -window root -depth 8 ppm:- 2>/dev/null");
    int width = 0, height = 0, maximum = 0, consumed = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &consumed) != 3 || maximum != 255) return std::nullopt;
    size_t start = static_cast<size_t>(consumed) + 1;
    if (ppm.size() < start + static_cast<size_t>(width) * height * 3) return std::nullopt;
    ui_test::Pixels p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < width * height; ++i) {
        const auto* q = reinterpret_cast<const uint8_t*>(ppm.data() + start + i * 3);
        p.data.push_back(ui_test::Rgb(q[0], q[1], q[2]));
    }
    return p;
}

std::vector<uint32_t> LogoPixels() {
    CBitmap logo;
    EXPECT_TRUE(logo.LoadBitmap(IDB_LOGO));
    cairo_surface_flush(logo.m_surface);
    const unsigned char* data = cairo_image_surface_get_data(logo.m_surface);
    int stride = cairo_image_surface_get_stride(logo.m_surface);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 157; ++y)
        for (int x = 0; x < 512; ++x) {
            uint32_t v;
            std::memcpy(&v, data + y * stride + x * 4, 4);
            pixels.push_back(v & 0xFFFFFF);
        }
    return pixels;
}

// Screen positions: the dialog's border is one pixel, the logo's anchor is
// at 11,11 of the client, the bar's client starts inside its own border at
// 11 + 1, 202 + 1 and is 511 pixels wide.
constexpr int kClient = 1;
constexpr int kBarX = kClient + 12;
constexpr int kBarY = kClient + 203;

std::string CheckScreen(const ui_test::Pixels& screen, const std::vector<uint32_t>& logo) {
    for (int y = 0; y < 157; ++y)
        for (int x = 0; x < 512; ++x)
            if (screen.At(kClient + 11 + x, kClient + 11 + y) != logo[static_cast<size_t>(y) * 512 + x])
                return "logo pixel " + std::to_string(x) + "," + std::to_string(y);
    if (screen.At(0, 0) != 0) return "no border at 0,0";
    // 40 % of 511 pixels: 204 banded pixels from the start colour, then the grey.
    if (screen.At(kBarX, kBarY) != ui_test::Rgb(58, 99, 66)) return "bar start colour";
    uint32_t last = screen.At(kBarX + 203, kBarY);
    if (last == ui_test::Rgb(128, 128, 128)) return "bar too short";
    if (screen.At(kBarX + 204, kBarY) != ui_test::Rgb(128, 128, 128)) return "bar too long";
    if (screen.At(kBarX + 510, kBarY + 18) != ui_test::Rgb(128, 128, 128)) return "bar background";
    return "";
}

// Points the framework at a display server for one test.
class OnDisplay {
public:
    explicit OnDisplay(const std::string& display) {
        const char* previous = std::getenv("DISPLAY");
        had_ = previous != nullptr;
        saved_ = previous ? previous : "";
        setenv("DISPLAY", display.c_str(), 1);
        mfc::SetOffscreen(false);
    }
    ~OnDisplay() {
        mfc::SetOffscreen(true);
        if (had_) {
            setenv("DISPLAY", saved_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    bool had_;
    std::string saved_;
};

bool Viewable(HWND hwnd) {
    std::string id = std::to_string(mfc::NativeWindowId(hwnd));
    return ui_test::WaitFor(
        [&] { return Shell("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos; });
}

TEST(XWindow, AppearsAtTheOriginWithLogoAndBarAndEndsOnEscape) {
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "import"}) {
        if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ui_test::ResetProgressState();
    Xvfb server;
    ASSERT_TRUE(server.Start());
    OnDisplay on(server.Display());

    std::vector<uint32_t> logo = LogoPixels();
    std::string geometry, screen;
    bool escaped = false;
    CKeloReporterDlg dialog;
    std::thread checker([&] {
        if (!ui_test::WaitFor([] { return g_bProgressReady == 1; })) return;
        for (int i = 0; i < 10; ++i) ReportProgressStep(-1);
        HWND hwnd = g_hProgressTarget;
        std::string id = std::to_string(mfc::NativeWindowId(hwnd));
        std::string info;
        ui_test::WaitFor([&] {
            info = Shell("xwininfo -id " + id + " 2>/dev/null");
            return info.find("IsViewable") != std::string::npos;
        });
        geometry = std::to_string(Field(info, "Absolute upper-left X:")) + "," +
                   std::to_string(Field(info, "Absolute upper-left Y:")) + " " +
                   std::to_string(Field(info, "Width:")) + "x" + std::to_string(Field(info, "Height:"));
        // The first frames may still be on their way to the server.
        screen = "no screenshot";
        ui_test::WaitFor([&] {
            std::optional<ui_test::Pixels> shot = Screenshot();
            if (shot) screen = CheckScreen(*shot, logo);
            return screen.empty();
        });
        Shell("xdotool keydown --window " + id + " Escape 2>/dev/null");
        escaped = ui_test::WaitFor([&] { return !IsWindow(hwnd); });
        if (!escaped) PostMessage(hwnd, WM_CLOSE, 0, 0);   // do not leave the test hanging
    });
    INT_PTR result = dialog.DoModal();
    checker.join();

    EXPECT_EQ(geometry, "0,0 536x236");
    EXPECT_EQ(screen, "");
    EXPECT_TRUE(escaped);
    EXPECT_EQ(result, IDCANCEL);
    ui_test::ResetProgressState();
}

TEST(XWindow, JobRunsToItsEndWhenTheDisplayGoesAway) {
    for (const char* tool : {"Xvfb", "xwininfo"}) {
        if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ui_test::ResetProgressState();
    Xvfb server;
    ASSERT_TRUE(server.Start());
    OnDisplay on(server.Display());
    int position = -1;
    std::atomic<bool> ended{false};
    CKeloReporterDlg dialog;
    std::thread worker([&] {
        // The job's own signal, however long a busy machine takes to give
        // it: leaving early would leave the dialog waiting for its end.
        while (g_bProgressReady != 1) {
            if (ended) return;  // the dialog did not come up at all
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        HWND hwnd = g_hProgressTarget;
        EXPECT_TRUE(Viewable(hwnd));
        // Let the first frame reach the server, then take the server away.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.Stop();
        for (int i = 0; i < 12; ++i) ReportProgressStep(-1);
        position = static_cast<int>(SendMessage(GetDlgItem(hwnd, IDC_PROGRESS), PBM_GETPOS, 0, 0));
        ReportDone();
    });
    INT_PTR result = dialog.DoModal();
    ended = true;
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(position, 48);
    ui_test::ResetProgressState();
}

}  // namespace
