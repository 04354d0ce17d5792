// The application object and the program's entry.
#include <atomic>

#include "platform/mfc/internal.h"

namespace {
std::atomic<CWinApp*> g_app{nullptr};
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) { g_app = this; }

CWinApp::~CWinApp() {
    CWinApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
    while (m_pMainWnd && IsWindow(m_pMainWnd->m_hWnd)) {
        if (mfc::DispatchOne(nullptr)) continue;
        mfc::PumpDisplayEvents();
        if (mfc::DispatchOne(nullptr)) continue;
        if (mfc::PaintPending()) continue;
        mfc::WaitForWork(250);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance() { return m_exitCode; }

HICON CWinApp::LoadIcon(UINT resourceId) const { return mfc::LoadIconResource(static_cast<int>(resourceId)); }

CWinApp* AfxGetApp() { return g_app; }

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    // An application that does its work inside InitInstance answers FALSE
    // and goes straight to its exit processing.
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
