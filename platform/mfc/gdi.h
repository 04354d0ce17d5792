// Drawing objects of the framework: device contexts, fonts, bitmaps and
// brushes. A device context draws with Cairo onto a window's pixels (through
// its top-level window's back buffer) or onto a memory bitmap.
#pragma once

#include <memory>

#include "platform/mfc/user.h"

struct _cairo;
struct _cairo_surface;

using HDC = struct HDC__*;
using HGDIOBJ = void*;

class CWnd;

// Text drawing.
#define DT_LEFT 0x0000u
#define DT_CENTER 0x0001u
#define DT_RIGHT 0x0002u
#define DT_VCENTER 0x0004u
#define DT_BOTTOM 0x0008u
#define DT_SINGLELINE 0x0020u
#define DT_NOPREFIX 0x0800u

#define TRANSPARENT 1
#define OPAQUE 2

#define SRCCOPY 0x00CC0020u

// Font weights, character sets, precisions and pitch-and-family values.
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

class CGdiObject {
public:
    CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual ~CGdiObject();
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }

    HGDIOBJ m_hObject = nullptr;   // non-null while the object holds a resource

protected:
    virtual void Release() {}
};

// A logical font. Heights follow the Windows rule: positive is the cell
// height, negative the character height, both in pixels.
class CFont : public CGdiObject {
public:
    ~CFont() override;
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                    BYTE quality, BYTE pitchAndFamily, LPCSTR faceName);
    // A font of a point size at 96 dots per inch, as dialog templates name them.
    BOOL CreatePointFont(int pointSizeTenths, LPCSTR faceName, int weight = FW_NORMAL);

    int m_height = 0;
    int m_weight = FW_NORMAL;
    bool m_italic = false;
    BYTE m_pitchAndFamily = 0;
    char m_face[32] = {};

protected:
    void Release() override;
};

// A bitmap: 32-bit pixels in memory, whatever depth it was loaded from.
class CBitmap : public CGdiObject {
public:
    ~CBitmap() override;
    // Loads a bitmap resource (a device-independent bitmap of 1, 4, 8, 24 or
    // 32 bits); FALSE when it is missing or malformed.
    BOOL LoadBitmap(UINT resourceId);
    BOOL CreateBitmap(int width, int height);
    int GetBitmap(BITMAP* out) const;

    _cairo_surface* m_surface = nullptr;

protected:
    void Release() override;
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour);
    COLORREF m_colour = 0;
};

// A device context. A window context draws in the window's client
// coordinates, clipped to the window; a memory context draws on the bitmap
// selected into it.
class CDC {
public:
    CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC();

    BOOL CreateCompatibleDC(CDC* other);
    BOOL DeleteDC();
    HDC GetSafeHdc() const { return m_hDC; }
    // The live context behind a handle, or null.
    static CDC* FromHandle(HDC hdc);

    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    CFont* GetCurrentFont() const { return m_font; }

    COLORREF SetTextColor(COLORREF colour);
    COLORREF SetBkColor(COLORREF colour);
    int SetBkMode(int mode);

    void FillSolidRect(LPCRECT rect, COLORREF colour);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
    int FillRect(LPCRECT rect, CBrush* brush);
    // Draws one line of text in the rectangle (DT_LEFT, DT_CENTER, DT_RIGHT,
    // DT_VCENTER, DT_BOTTOM, DT_SINGLELINE); answers the text height.
    int DrawText(LPCSTR text, int count, LPRECT rect, UINT format);
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop);

    // Framework side: a context on a surface, with an origin and a clip.
    void AttachSurface(_cairo_surface* surface, int originX, int originY, const RECT* clip);
    _cairo* Cairo() const { return m_cr; }

    HDC m_hDC = nullptr;

protected:
    void ReleaseCairo();

    _cairo* m_cr = nullptr;
    _cairo_surface* m_surface = nullptr;
    int m_originX = 0;
    int m_originY = 0;
    CFont* m_font = nullptr;
    CBitmap* m_bitmap = nullptr;
    COLORREF m_textColour = 0;
    COLORREF m_bkColour = 0xFFFFFF;
    int m_bkMode = OPAQUE;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

// The context of one paint of a window: validates the window, erases its
// background first when that was asked for.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd;
};

// A context on a window's client area outside of a paint.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* window);
};
