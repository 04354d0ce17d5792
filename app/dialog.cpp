/*
 * Runs the progress window on the user-interface thread and turns the worker's two messages into
 * visible effects. OnInitDialog prepares the bar and only then publishes the window handle and the
 * ready flag, which the worker tests before it sends. After that each progress message moves the
 * bar, and the done message ends the modal loop, so that DoModal returns to InitInstance.
 */
#include "app/dialog.h"

#include "app/app.h"

BEGIN_MESSAGE_MAP(CKeloReporterDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_MESSAGE(WM_REPORT_DONE, OnReportDone)
    ON_MESSAGE(WM_REPORT_PROGRESS, OnReportProgress)
END_MESSAGE_MAP()

CKeloReporterDlg::CKeloReporterDlg(CWnd* parent) : CDialog(IDD, parent) {
    CWinApp* app = AfxGetApp();
    m_hIcon = app ? app->LoadIcon(IDR_MAINFRAME) : nullptr;
}

void CKeloReporterDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PROGRESS, m_progress);
}

BOOL CKeloReporterDlg::OnInitDialog() {
    // Must come first: the base class runs DoDataExchange, which attaches m_progress to its
    // control.
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // The worker sends percentages, so step 5 of 25 arrives as 20.
    m_progress.SetRange(0, 100);
    m_progress.SetShowPercent(1);
    m_progress.SetGradient(1);
    m_progress.SetShowText(1);
    m_progress.SetPos(0);
    m_progress.SetBkColor(RGB(128, 128, 128));
    m_progress.Invalidate(TRUE);
    m_progress.SetGradient(1);
    m_progress.SetStartColor(RGB(58, 99, 66));
    m_progress.SetEndColor(RGB(49, 82, 123));

    // Last, and in this order: from here on the worker's messages reach us.
    g_hProgressTarget = m_hWnd;
    g_bProgressReady = 1;
    // A job that ended before this point had its done message dropped.
    if (g_bReportDone.load() == 1) ::PostMessageA(m_hWnd, WM_REPORT_DONE, 0, 0);
    return TRUE;
}

void CKeloReporterDlg::OnPaint() {
    // Constructed before the bitmap is loaded, so even the early return validates the window and
    // WM_PAINT does not repeat.
    CPaintDC dc(this);
    CBitmap logo;
    if (!logo.LoadBitmap(IDB_LOGO)) return;
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(&logo);
    BITMAP info{};
    logo.GetBitmap(&info);

    // The hidden frame only marks where the logo's top-left corner goes.
    RECT anchor{0, 0, 0, 0};
    if (CWnd* frame = GetDlgItem(IDC_LOGO_FRAME)) {
        frame->GetWindowRect(&anchor);
        ScreenToClient(&anchor);
    }
    dc.BitBlt(anchor.left, anchor.top, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    memory.SelectObject(old);
    memory.DeleteDC();
    logo.DeleteObject();
}

HCURSOR CKeloReporterDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

LRESULT CKeloReporterDlg::OnReportDone(WPARAM, LPARAM) {
    OnOK();
    return 0;
}

LRESULT CKeloReporterDlg::OnReportProgress(WPARAM wParam, LPARAM lParam) {
    m_progress.SetPos(static_cast<int>(wParam));
    // Zero keeps the previous text; the pointer need only last for this call.
    if (lParam) SetDlgItemText(IDC_STEP_TEXT, reinterpret_cast<const char*>(lParam));
    return 0;
}
