// Without a display the dialog's progress is one line on a terminal that is
// rewritten in place and ended when the dialog goes.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "app/dialog.h"
#include "platform/win32/console.h"
#include "tests/app_ui/ui_helpers.h"

namespace {

TEST(TerminalLine, ShowsTheLastStepAndEndsWithTheDialog) {
    ui_test::ResetProgressState();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int saved = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    {
        CKeloReporterDlg dialog;
        std::thread worker([] {
            if (!ui_test::WaitFor([] { return g_bProgressReady == 1; })) return;
            ReportProgressStep(-1);
            ReportProgress("DMI");
            for (int i = 0; i < 10; ++i) ReportProgressStep(-1);
            ReportProgress("End");
            ReportDone();
        });
        dialog.DoModal();
        worker.join();
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(slave);
    std::string out;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(master);
    ui_test::ResetProgressState();

    // 13 steps: 52 %, 15 of 30 marks; the terminal turns the final line feed into CR LF.
    const std::string last = "\rScanning End [###############...............]  52%\x1b[K\r\n";
    ASSERT_GE(out.size(), last.size()) << out;
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line only";
}

// A line printed while the bar is on the terminal (the results address, a
// failure) starts on a line of its own, never glued to the percentage.
TEST(TerminalLine, OtherLinesEndTheBarFirst) {
    ui_test::ResetProgressState();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int saved = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    {
        CKeloReporterDlg dialog;
        std::thread worker([] {
            if (!ui_test::WaitFor([] { return g_bProgressReady == 1; })) return;
            for (int i = 0; i < 11; ++i) ReportProgressStep(-1);
            ReportProgress("End");
            win32::WriteConsoleLine(stderr, "Open this address in a web browser: http://a.example/r?scanid=1");
            ReportDone();
        });
        dialog.DoModal();
        worker.join();
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(slave);
    std::string out;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(master);
    ui_test::ResetProgressState();

    // Whenever the dialog thread drew the bar, the line begins the output
    // or follows a line end.
    const size_t at = out.find("Open this address");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << out;
    EXPECT_NE(out.find("Scanning"), std::string::npos) << out;
}

}  // namespace
