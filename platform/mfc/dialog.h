// Dialogs built from a dialog template of the resource table.
#pragma once

#include "platform/mfc/wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Creates the dialog and its controls from the template, runs the modal
    // loop until EndDialog, destroys the window and answers the result; -1
    // when the template is missing or the window cannot be created.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

protected:
    bool m_ending = false;
    int m_result = 0;
    CFont m_font;   // the template's font, given to every control

    DECLARE_MESSAGE_MAP()
};
