// The reporter application: its one application object, the worker that runs
// the job, and the progress channel from the worker to the dialog.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32/windows.h"
#include "platform/mfc/framework.h"

class CInfoParser;

// Messages from the worker to the dialog; both are sent synchronously.
#define WM_REPORT_DONE (WM_USER + 21)       // wParam 0, lParam 0: end the dialog with IDOK
#define WM_REPORT_PROGRESS (WM_USER + 22)   // wParam percent, lParam const char* step text or 0

// A run is scaled to this many steps; later steps stay at 100 %.
#define PROGRESS_STEP_COUNT 25

// Process-wide progress state. The target and the ready flag are written only
// by the user-interface thread (set last when the dialog is initialised,
// cleared as soon as its modal run returns) and read by the worker before each
// message; the step counter is advanced only by the worker.
extern std::atomic<HWND> g_hProgressTarget;
extern std::atomic<int> g_bProgressReady;
extern std::atomic<int> g_nProgressSteps;
// 1 once the worker has asked the dialog to close. A fast job (a refused
// upload on a simulated machine) can end before the dialog is ready, when
// its done message is dropped; the dialog then closes itself as soon as it
// is ready, instead of waiting for a message that never comes.
extern std::atomic<int> g_bReportDone;

// One progress step with a constant step text (the scan calls it between its
// groups). The counter advances even when nothing can be shown yet.
void ReportProgress(const char* text);

// One progress step without text; the signature of the memory-module
// reader's progress callback, which passes -1. Answers 0.
int ReportProgressStep(int ignored);

// Shows a failure as the step text without making a step, and leaves it on
// screen a moment before the job goes on to close the dialog; a window that
// is on no display (a headless run) is not waited for.
void ReportFailure(const char* text);

// Sends WM_REPORT_DONE to the dialog under the same test as a progress step
// (a target exists and the dialog is ready); nothing otherwise. Sets
// g_bReportDone first in either case.
void ReportDone();

// Ends the job early (a signal asked for it): the dialog closes as soon as
// it is ready, or at once when it is. The worker sees kelo::EndSignal() and
// leaves out what is left of its job.
void EndJobOnSignal(int signal);

// Entry of the worker thread: runs the job on the application object and
// ends with exit code 0. The argument is not used.
DWORD WINAPI WorkerThreadProc(LPVOID ignored);

class CKeloReporterApp : public CWinApp {
public:
    CKeloReporterApp();
    ~CKeloReporterApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // 1 when the worker thread was created; 0 when it was already started or
    // could not be created.
    int StartWorker();

    // The whole job of the worker: scan, report, upload, results page, then
    // the done message. Virtual so that a test can put a fake job in its place.
    virtual void RunReport();

    // Records that the job failed: one line on standard error ("kelo-reporter: "
    // and line), the step text in the window, and a non-zero exit status.
    void FailJob(const char* stepText, const std::string& line);

    // Appends "KEY-equal-VALUE-amp-" to the zero-terminated report when the
    // pair fits (see the job for the limits); otherwise the report is unchanged.
    static void AppendReportField(const char* key, const char* value, char* report, int capacity);

    // Opens an address in the user's browser; the shell's result (above 32 is
    // success) or that of the fallback command.
    static int OpenURL(const char* address, int showCommand);

    // 0 when the default value of root\subKey was read into out (260 bytes).
    static int ReadRegistryDefault(HKEY root, const char* subKey, char* out);

    // The query object (a CLocalInfoParser); owned, released in ExitInstance
    // after the worker has ended.
    CInfoParser* m_pInfoParser = nullptr;
    // The worker thread; set once by StartWorker.
    HANDLE m_hWorker = nullptr;
    // 0 while the job has not failed, else the process's exit status; set by
    // the worker, read by ExitInstance after the worker has ended.
    std::atomic<int> m_nJobResult{0};
    // Set by ExitInstance when an end signal came and the worker did not
    // end in time: the library is still the worker's, and the process must
    // end without releasing it (main leaves through _exit).
    bool m_bWorkerLeft = false;

protected:
    // After an end signal: whether the worker ends within a few seconds,
    // its blocked calls interrupted meanwhile; true when there is no worker
    // or no signal.
    bool WorkerEndsAfterSignal();

    // Makes the query object of InitInstance; a test puts a fake in its place.
    virtual CInfoParser* CreateInfoParser();

    DECLARE_MESSAGE_MAP()
};
