// Wrappers of the common controls the dialog template creates.
#pragma once

#include "platform/mfc/wnd.h"

class CStatic : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
};

// The progress bar: a range (default 0 to 100) and a position.
class CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    int SetPos(int position);   // answers the previous position
    int GetPos() const;
};
