// The dialog's progress bar: it keeps the common control's range and
// position in step but paints itself, the filled part as bands of colour from
// a start to an end colour (or one solid colour), the rest in a background
// colour, with the percentage or a stored text centred on top.
#pragma once

#include <string>

#include "platform/mfc/framework.h"

class CGradientProgressCtrl : public CProgressCtrl {
public:
    CGradientProgressCtrl();
    ~CGradientProgressCtrl() override;

    // Stores the range, moves the position to its start, passes it on.
    void SetRange(int lower, int upper);
    // Stores the position (not limited to the range) and passes it on; the
    // control repaints at once.
    void SetPos(int position);

    // These only store; the next paint uses them.
    void SetGradient(int gradient) { m_bGradient = gradient; }
    void SetBkColor(COLORREF colour) { m_clrBkGround = colour; }
    void SetStartColor(COLORREF colour) { m_clrStart = colour; }
    void SetEndColor(COLORREF colour) { m_clrEnd = colour; }
    void SetShowPercent(int show) { m_bShowPercent = show; }
    void SetShowText(int show) { m_bShowText = show; }
    void SetText(const char* text) { m_strText = text ? text : ""; }

protected:
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* dc);

    void DrawGradient(CDC* dc, const RECT& client, int bar);
    void DrawSolid(CDC* dc, const RECT& client, int bar);

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    COLORREF m_clrStart = RGB(255, 0, 0);
    COLORREF m_clrEnd = RGB(0, 0, 255);
    COLORREF m_clrBkGround;
    COLORREF m_clrText = RGB(255, 255, 255);
    int m_bShowPercent = 0;
    int m_bShowText = 0;
    int m_bGradient = 0;
    CFont m_font;
    std::string m_strText;

    DECLARE_MESSAGE_MAP()
};
