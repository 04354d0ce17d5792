// The application object and the program's entry.
#pragma once

#include "platform/mfc/wnd.h"

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // Pumps messages until the main window is gone; answers ExitInstance.
    virtual int Run();
    // The framework's exit processing; answers the process exit code.
    virtual int ExitInstance();

    HICON LoadIcon(UINT resourceId) const;

    LPCSTR m_pszAppName;
    CWnd* m_pMainWnd = nullptr;
    int m_exitCode = 0;

    DECLARE_MESSAGE_MAP()
};

// The application object constructed last (there is one per process).
CWinApp* AfxGetApp();

// Runs the application object: InitInstance, then the message loop when it
// answered TRUE, then ExitInstance; answers the exit code.
int AfxWinMain();
