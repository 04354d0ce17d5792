// The reporter's one window: the logo, the gradient progress bar, the step
// line and the label "Scanning". The worker drives it only through the two
// report messages.
#pragma once

#include "app/progress.h"
#include "app/resource.h"
#include "platform/mfc/framework.h"

class CKeloReporterDlg : public CDialog {
public:
    enum { IDD = IDD_REPORTER_DIALOG };

    explicit CKeloReporterDlg(CWnd* parent = nullptr);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg LRESULT OnReportDone(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnReportProgress(WPARAM wParam, LPARAM lParam);

    HICON m_hIcon;
    CGradientProgressCtrl m_progress;

    DECLARE_MESSAGE_MAP()
};
