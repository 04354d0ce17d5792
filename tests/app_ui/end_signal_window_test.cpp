// A signal's end closes the window from the thread that took the signal,
// which must not wait for the window's own thread: the close is posted, the
// dialog ends as at the job's own end, and its window is destroyed.
#include <signal.h>

#include "app/dialog.h"
#include "tests/app_ui/ui_helpers.h"

namespace {

class EndSignalWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ui_test::ResetProgressState(); }
    void TearDown() override { ui_test::ResetProgressState(); }
};

TEST_F(EndSignalWindowTest, SignalClosesTheReadyDialog) {
    CKeloReporterDlg dialog;
    HWND shown = nullptr;
    std::thread taker([&] {
        ASSERT_TRUE(ui_test::WaitFor([] { return g_bProgressReady == 1; }));
        shown = g_hProgressTarget;
        EndJobOnSignal(SIGTERM);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    g_hProgressTarget = nullptr;
    g_bProgressReady = 0;
    taker.join();
    EXPECT_NE(shown, nullptr);
    EXPECT_FALSE(IsWindow(shown));
}

// A signal before the window is up: it closes as soon as it is ready.
TEST_F(EndSignalWindowTest, SignalBeforeTheDialogIsReadyStillClosesIt) {
    EndJobOnSignal(SIGINT);
    CKeloReporterDlg dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
