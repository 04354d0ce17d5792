#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/dialog.h"
#include "app/end_signals.h"
#include "app/local_info_parser.h"

std::atomic<HWND> g_hProgressTarget{nullptr};
std::atomic<int> g_bProgressReady{0};
std::atomic<int> g_nProgressSteps{0};
std::atomic<int> g_bReportDone{0};

namespace {

constexpr DWORD kFailureShownMs = 2000;
// How long the worker has to end after an end signal.
constexpr int kWorkerAfterSignalMs = 3000;

void Step(const char* text) {
    long long steps = ++g_nProgressSteps;
    int percent = static_cast<int>(std::min<long long>(steps * 100 / PROGRESS_STEP_COUNT, 100));
    HWND target = g_hProgressTarget.load();
    // Before the dialog is ready (or after it has ended) the step is only counted.
    if (target && g_bProgressReady.load() == 1) {
        SendMessage(target, WM_REPORT_PROGRESS, static_cast<WPARAM>(percent), reinterpret_cast<LPARAM>(text));
    }
}

// Waits for the worker to end, then closes and frees the query parser it
// used; either may be absent already.
void ReleaseWorkerAndParser(HANDLE& worker, CInfoParser*& parser) {
    if (worker) {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
        worker = nullptr;
    }
    if (parser) {
        parser->Close();
        delete parser;
        parser = nullptr;
    }
}

}  // namespace

void ReportProgress(const char* text) { Step(text); }

int ReportProgressStep(int) {
    Step(nullptr);
    return 0;
}

void ReportFailure(const char* text) {
    HWND target = g_hProgressTarget.load();
    if (!target || g_bProgressReady.load() != 1) return;
    const long long steps = g_nProgressSteps.load();
    const int percent = static_cast<int>(std::min<long long>(steps * 100 / PROGRESS_STEP_COUNT, 100));
    SendMessage(target, WM_REPORT_PROGRESS, static_cast<WPARAM>(percent), reinterpret_cast<LPARAM>(text));
    // Long enough to be read; the dialog goes on painting meanwhile. A job
    // that is asked to end has no one left to read it, and a window drawn
    // off screen nobody sees: the line on standard error has said why.
    if (kelo::EndSignal() == 0 && IsWindowOnDisplay(target)) Sleep(kFailureShownMs);
}

void ReportDone() {
    // Stored before the test, as the dialog stores its ready flag before
    // it looks at this one: one of the two sees the other.
    g_bReportDone = 1;
    HWND target = g_hProgressTarget.load();
    if (target && g_bProgressReady.load() == 1) SendMessage(target, WM_REPORT_DONE, 0, 0);
}

void EndJobOnSignal(int) {
    // As the worker's own done message: stored before the test, so that
    // either this or the dialog's initialisation sees the other. Posted, not
    // sent: this thread must not wait for the window's.
    g_bReportDone = 1;
    HWND target = g_hProgressTarget.load();
    if (target && g_bProgressReady.load() == 1) PostMessageA(target, WM_REPORT_DONE, 0, 0);
    // An upload in progress ends too; nothing is uploaded from now on.
    win32::CancelInternetRequests();
}

DWORD WINAPI WorkerThreadProc(LPVOID) {
    if (auto* app = dynamic_cast<CKeloReporterApp*>(AfxGetApp())) app->RunReport();
    return 0;
}

BEGIN_MESSAGE_MAP(CKeloReporterApp, CWinApp)
END_MESSAGE_MAP()

CKeloReporterApp::CKeloReporterApp() : CWinApp(nullptr) {}

CKeloReporterApp::~CKeloReporterApp() {
    // Normally ExitInstance has released both already. The object is a
    // static of the process: when the process ends some other way (exit()
    // from a library) while the worker still runs, waiting for the worker
    // here could wait for ever on a thread that waits for the exiting one,
    // and the library must not be released under it. Both are left alone.
    if (m_hWorker && WaitForSingleObject(m_hWorker, 0) != WAIT_OBJECT_0) return;
    ReleaseWorkerAndParser(m_hWorker, m_pInfoParser);
}

CInfoParser* CKeloReporterApp::CreateInfoParser() { return new CLocalInfoParser(); }

BOOL CKeloReporterApp::InitInstance() {
    CWinApp::InitInstance();
    m_pInfoParser = CreateInfoParser();

    CKeloReporterDlg dialog;
    m_pMainWnd = &dialog;
    // Without a worker the dialog simply stays until the user ends it.
    StartWorker();
    dialog.DoModal();

    // The window is gone: from now on the worker's messages are dropped.
    g_hProgressTarget = nullptr;
    g_bProgressReady = 0;
    m_pMainWnd = nullptr;
    // No message loop of the framework's own: straight on to ExitInstance.
    return FALSE;
}

int CKeloReporterApp::StartWorker() {
    if (m_hWorker) return 0;
    m_hWorker = CreateThread(nullptr, 0, WorkerThreadProc, this, 0, nullptr);
    if (!m_hWorker) return 0;
    SetThreadPriority(m_hWorker, THREAD_PRIORITY_NORMAL);
    return 1;
}

bool CKeloReporterApp::WorkerEndsAfterSignal() {
    if (!m_hWorker || kelo::EndSignal() == 0) return true;
    // The worker skips what is left of its job; a call it is blocked in (a
    // read that waits for a peer) is interrupted again and again, as a first
    // interruption may come just before it blocks. So is every other thread
    // of the job's: the worker may be waiting for one of the library's (a
    // processor's identification thread) that is the one blocked. Counted
    // in real time: the user waits in it, whatever clock the machine keeps.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkerAfterSignalMs);
    while (WaitForSingleObject(m_hWorker, 0) == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() >= until) return false;
        win32::CancelSynchronousIoOfEveryThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int CKeloReporterApp::ExitInstance() {
    // A worker still inside a call that nothing interrupts (a drive's
    // command in the kernel, a thread of the library it waits for) is left
    // with the library: releasing it under the worker would free what the
    // worker uses, and its locks are the worker's. The driver is stopped and
    // its file and folder removed all the same, and the process ends at once
    // with the signal's status; the lock pages go as a killed job's do, and
    // the next job takes them away.
    if (!WorkerEndsAfterSignal()) {
        m_bWorkerLeft = true;
        if (!win32::StopDriversForExit())
            win32::WriteConsoleLine(stderr, "kelo-reporter: the hardware driver's start had not ended: the kernel "
                                            "modules it was loading stay loaded");
        win32::RemoveOwnTempDirectory();
        return CWinApp::ExitInstance();
    }
    // The worker may still be uploading; the library stays until it is done.
    ReleaseWorkerAndParser(m_hWorker, m_pInfoParser);
    const int framework = CWinApp::ExitInstance();
    return m_nJobResult.load() != 0 ? m_nJobResult.load() : framework;
}
