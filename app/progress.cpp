#include "app/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A floating-point pixel position as an integer, cut towards zero and kept
// inside the int range.
int CutToInt(double value) {
    if (!(value == value)) return 0;   // not a number
    value = std::clamp(value, -2147483648.0, 2147483647.0);
    return static_cast<int>(value);
}

}  // namespace

BEGIN_MESSAGE_MAP(CGradientProgressCtrl, CProgressCtrl)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CGradientProgressCtrl::CGradientProgressCtrl() : m_clrBkGround(GetSysColor(COLOR_BTNFACE)) {
    m_font.CreateFont(14, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, nullptr);
}

CGradientProgressCtrl::~CGradientProgressCtrl() {
    m_font.DeleteObject();
    m_strText.clear();
}

void CGradientProgressCtrl::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
    m_nPos = lower;
    CProgressCtrl::SetRange32(lower, upper);
}

void CGradientProgressCtrl::SetPos(int position) {
    m_nPos = position;
    CProgressCtrl::SetPos(position);
}

BOOL CGradientProgressCtrl::OnEraseBkgnd(CDC*) {
    // The paint covers the whole client area; erasing first would only flicker.
    return TRUE;
}

void CGradientProgressCtrl::OnPaint() {
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    // The filled part is measured against the upper end alone, not against the
    // span of the range. An empty upper end has nothing to measure against.
    double fraction = m_nUpper != 0 ? static_cast<double>(m_nPos) / m_nUpper : 0.0;
    int bar = CutToInt(fraction * client.right);
    if (m_bGradient) {
        DrawGradient(&dc, client, bar);
    } else {
        DrawSolid(&dc, client, bar);
    }

    char percent[64];
    const char* text = nullptr;
    if (m_bShowPercent) {
        std::snprintf(percent, sizeof percent, "%.0f%%", fraction * 100.0);
        text = percent;
    } else if (m_bShowText) {
        text = m_strText.c_str();
    }
    if (text && *text) {
        dc.SetTextColor(m_clrText);
        dc.SetBkMode(TRANSPARENT);
        CFont* old = dc.SelectObject(&m_font);
        dc.DrawText(text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        dc.SelectObject(old);
    }
}

void CGradientProgressCtrl::DrawSolid(CDC* dc, const RECT& client, int bar) {
    dc->FillSolidRect(0, 0, bar, client.bottom, m_clrStart);
    dc->FillSolidRect(bar, 0, client.right - bar, client.bottom, m_clrBkGround);
}

void CGradientProgressCtrl::DrawGradient(CDC* dc, const RECT& client, int bar) {
    if (bar == 0) {
        dc->FillSolidRect(&client, m_clrBkGround);
        return;
    }
    int start[3] = {GetRValue(m_clrStart), GetGValue(m_clrStart), GetBValue(m_clrStart)};
    int difference[3] = {GetRValue(m_clrEnd) - start[0], GetGValue(m_clrEnd) - start[1], GetBValue(m_clrEnd) - start[2]};
    // As many bands as the largest channel has steps, so each band differs
    // from the next by at most one step in every channel.
    int bands = std::max({std::abs(difference[0]), std::abs(difference[1]), std::abs(difference[2]), 1});
    double bandWidth = static_cast<double>(client.right) / bands;
    double step[3];
    for (int c = 0; c < 3; ++c) step[c] = static_cast<double>(difference[c]) / bands;

    for (int i = 0; i < bands; ++i) {
        RECT band{CutToInt(i * bandWidth), 0, CutToInt((i + 1) * bandWidth), client.bottom + 1};
        // The last band ends at the edge even when the division does not come out even.
        if (i == bands - 1) band.right = client.right;
        int channel[3];
        for (int c = 0; c < 3; ++c) channel[c] = std::clamp(CutToInt(start[c] + i * step[c]), 0, 255);
        dc->FillSolidRect(&band, RGB(channel[0], channel[1], channel[2]));
        if (band.right > bar) {
            dc->FillSolidRect(bar, 0, client.right - bar, client.bottom, m_clrBkGround);
            return;
        }
    }
}
