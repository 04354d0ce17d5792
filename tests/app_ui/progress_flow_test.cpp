// The worker's progress steps, the dialog they drive, and the application's
// order of ending: dialog first, then the worker, then the library.
#include <functional>
#include <mutex>

#include "app/dialog.h"
#include "app/info_parser.h"
#include "tests/app_ui/ui_helpers.h"
#include "tests/support/sim_machine.h"

namespace {

// Records the report messages that reach it.
class Recorder : public CWnd {
public:
    std::vector<std::pair<WPARAM, LPARAM>> progress;
    int done = 0;

protected:
    LRESULT OnProgress(WPARAM w, LPARAM l) {
        progress.push_back({w, l});
        return 0;
    }
    LRESULT OnDone(WPARAM, LPARAM) {
        ++done;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Recorder, CWnd)
    ON_MESSAGE(WM_REPORT_PROGRESS, OnProgress)
    ON_MESSAGE(WM_REPORT_DONE, OnDone)
END_MESSAGE_MAP()

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { ui_test::ResetProgressState(); }
    void TearDown() override { ui_test::ResetProgressState(); }
};

TEST_F(ProgressTest, StepsBeforeTheDialogIsReadyAreCountedButNotSent) {
    Recorder target;
    ASSERT_TRUE(target.CreateEx(0, "Frame", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    static const char kText[] = "DMI";

    g_hProgressTarget = target.m_hWnd;   // a target, but not ready yet
    ReportProgress(kText);
    EXPECT_EQ(ReportProgressStep(-1), 0);
    ReportDone();
    EXPECT_TRUE(target.progress.empty());
    EXPECT_EQ(target.done, 0);
    EXPECT_EQ(g_nProgressSteps, 2);

    g_bProgressReady = 1;
    ReportProgress(kText);
    ReportProgressStep(-1);
    ReportDone();
    ASSERT_EQ(target.progress.size(), 2u);
    EXPECT_EQ(target.progress[0], (std::pair<WPARAM, LPARAM>{12, reinterpret_cast<LPARAM>(kText)}));
    EXPECT_EQ(target.progress[1], (std::pair<WPARAM, LPARAM>{16, 0}));
    EXPECT_EQ(target.done, 1);

    g_hProgressTarget = nullptr;   // the dialog has ended
    ReportProgress(kText);
    EXPECT_EQ(target.progress.size(), 2u);
    EXPECT_EQ(g_nProgressSteps, 5);
}

// A failure is shown as the step text at the bar's present position; it is
// no step of its own.
TEST_F(ProgressTest, FailureIsShownWithoutAStep) {
    Recorder target;
    ASSERT_TRUE(target.CreateEx(0, "Frame", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    static const char kText[] = "Upload failed";
    ReportFailure(kText);  // no target yet: nothing sent
    g_hProgressTarget = target.m_hWnd;
    g_bProgressReady = 1;
    for (int i = 0; i < 11; ++i) ReportProgressStep(-1);
    ReportFailure(kText);
    ASSERT_EQ(target.progress.size(), 12u);
    EXPECT_EQ(target.progress.back(), (std::pair<WPARAM, LPARAM>{44, reinterpret_cast<LPARAM>(kText)}));
    EXPECT_EQ(g_nProgressSteps, 11);
    g_hProgressTarget = nullptr;
}

// A window on no display (a headless run) is not waited for: the failure's
// line has said why, and nobody would read the window. Measured on a
// simulated machine's clock, where the wait for a reader would be two
// seconds of it.
TEST_F(ProgressTest, FailureOffScreenIsNotWaitedFor) {
    simtest::SimMachine machine("{}");
    ASSERT_TRUE(machine.Loaded()) << machine.Error();
    Recorder target;
    ASSERT_TRUE(target.CreateEx(0, "Frame", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    ASSERT_FALSE(IsWindowOnDisplay(target.m_hWnd));
    g_hProgressTarget = target.m_hWnd;
    g_bProgressReady = 1;
    const ULONGLONG before = GetTickCount64();
    ReportFailure("Upload failed");
    EXPECT_LT(GetTickCount64() - before, 2000u);
    EXPECT_EQ(target.progress.size(), 1u);
    g_hProgressTarget = nullptr;
}

// A job that ends before the dialog is ready (its done message dropped)
// still closes the dialog: it closes itself once it is ready.
TEST_F(ProgressTest, JobEndingBeforeTheDialogIsReadyStillClosesIt) {
    ReportProgressStep(-1);
    ReportDone();  // no dialog yet: nothing is sent
    CKeloReporterDlg dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// What the dialog shows after each step, read back by the worker (the reads
// are sent to the dialog's thread like the steps themselves).
struct Shown {
    int position;
    std::string step;
};

Shown ReadDialog() {
    HWND dialog = g_hProgressTarget;
    char text[64] = {};
    GetWindowTextA(GetDlgItem(dialog, IDC_STEP_TEXT), text, sizeof text);
    return {static_cast<int>(SendMessage(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETPOS, 0, 0)), text};
}

// Runs the dialog on this thread and a job on a worker; answers DoModal's result.
template <class Job>
INT_PTR RunDialog(Job job) {
    CKeloReporterDlg dialog;
    std::thread worker([&] {
        ASSERT_TRUE(ui_test::WaitFor([] { return g_bProgressReady == 1; }));
        job();
    });
    INT_PTR result = dialog.DoModal();
    HWND gone = g_hProgressTarget;
    g_hProgressTarget = nullptr;
    g_bProgressReady = 0;
    worker.join();
    EXPECT_FALSE(IsWindow(gone));   // destroyed before DoModal returned
    return result;
}

TEST_F(ProgressTest, RunWithoutSMBusShowsFourPercentStepsAndCloses) {
    // The job's steps when no SMBus interface exists: its own first step, the
    // scan's groups, and its own last step.
    const char* const steps[] = {nullptr, "DMI", "PCI", "ACPI", "Processor(s)", "Chipset", "SMBus",
                                 nullptr, "Memory", nullptr, "End", nullptr};
    std::vector<Shown> shown;
    INT_PTR result = RunDialog([&] {
        for (const char* text : steps) {
            if (text) {
                ReportProgress(text);
            } else {
                ReportProgressStep(-1);
            }
            shown.push_back(ReadDialog());
        }
        ReportDone();
    });
    EXPECT_EQ(result, IDOK);
    const Shown expected[] = {
        {4, "..."},   {8, "DMI"},     {12, "PCI"},    {16, "ACPI"},   {20, "Processor(s)"}, {24, "Chipset"},
        {28, "SMBus"}, {32, "SMBus"}, {36, "Memory"}, {40, "Memory"}, {44, "End"},          {48, "End"},
    };
    ASSERT_EQ(shown.size(), std::size(expected));
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].position, expected[i].position);
        EXPECT_EQ(shown[i].step, expected[i].step);
    }
}

TEST_F(ProgressTest, ThirtyTwoStepsReachOneHundredAtTheTwentyFifthAndStayThere) {
    std::vector<int> positions;
    INT_PTR result = RunDialog([&] {
        for (int i = 0; i < 32; ++i) {
            ReportProgressStep(-1);
            positions.push_back(ReadDialog().position);
        }
        ReportDone();
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(positions.size(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(positions[i], std::min(4 * (i + 1), 100)) << i;
}

TEST_F(ProgressTest, BarShowsTheStepsPercentage) {
    Shown last{};
    INT_PTR result = RunDialog([&] {
        for (int i = 0; i < 10; ++i) ReportProgressStep(-1);
        last = ReadDialog();
        PostMessage(g_hProgressTarget, WM_KEYDOWN, VK_RETURN, 0);
    });
    EXPECT_EQ(result, IDOK);   // Enter is the dialog's OK key
    EXPECT_EQ(last.position, 40);
}

// --- the whole application with a fake job and a fake query object

struct Events {
    std::mutex mutex;
    std::vector<std::string> list;
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(e);
    }
};

class FakeQuery : public CInfoParser {
public:
    explicit FakeQuery(Events& events) : events_(events) {}
    ~FakeQuery() override { events_.Add("query deleted"); }
    void Close() override { events_.Add("library released"); }

private:
    Events& events_;
};

class TestApp : public CKeloReporterApp {
public:
    Events events;
    std::function<void(TestApp&)> job;

    void RunReport() override {
        if (job) job(*this);
        events.Add("worker finished");
    }

protected:
    CInfoParser* CreateInfoParser() override { return new FakeQuery(events); }
};

TEST_F(ProgressTest, EscapeClosesTheDialogAtOnceAndTheLibraryOutlivesTheWorker) {
    TestApp app;
    int stepsAfterClose = -1;
    app.job = [&](TestApp& self) {
        ASSERT_TRUE(ui_test::WaitFor([] { return g_bProgressReady == 1; }));
        ReportProgress("DMI");
        PostMessage(g_hProgressTarget, WM_KEYDOWN, VK_ESCAPE, 0);   // the user ends the dialog
        // The dialog goes while this job is still running.
        ASSERT_TRUE(ui_test::WaitFor([] { return g_hProgressTarget == nullptr; }));
        self.events.Add("dialog ended");
        ReportProgress("PCI");   // dropped, but counted
        ReportDone();            // nothing left to end
        stepsAfterClose = g_nProgressSteps;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    EXPECT_EQ(AfxWinMain(), 0);
    EXPECT_EQ(app.events.list,
              (std::vector<std::string>{"dialog ended", "worker finished", "library released", "query deleted"}));
    EXPECT_EQ(stepsAfterClose, 2);
    EXPECT_EQ(app.m_pInfoParser, nullptr);
    EXPECT_EQ(app.m_hWorker, nullptr);
    EXPECT_EQ(g_bProgressReady, 0);
}

TEST_F(ProgressTest, DoneMessageEndsTheApplicationAfterTheJob) {
    TestApp app;
    app.job = [](TestApp&) {
        ASSERT_TRUE(ui_test::WaitFor([] { return g_bProgressReady == 1; }));
        ReportProgressStep(-1);
        ReportDone();
    };
    EXPECT_EQ(AfxWinMain(), 0);
    EXPECT_EQ(app.events.list, (std::vector<std::string>{"worker finished", "library released", "query deleted"}));
}

TEST_F(ProgressTest, WorkerStartsOnce) {
    TestApp app;
    EXPECT_EQ(app.StartWorker(), 1);
    EXPECT_EQ(app.StartWorker(), 0);
    app.ExitInstance();
    EXPECT_EQ(app.events.list, (std::vector<std::string>{"worker finished"}));
}

}  // namespace
