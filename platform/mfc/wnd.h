// Command targets, windows and message maps.
#pragma once

#include "platform/mfc/gdi.h"
#include "platform/mfc/user.h"

class CCmdTarget;
class CWnd;

// One handler of a message map. The handler unpacks the message's arguments
// and calls the class's member function.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    LRESULT (*pfnHandler)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;   // ends with an entry whose message and handler are 0
};

#define afx_msg

#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
    static const AFX_MSGMAP* GetThisMessageMap();      \
    const AFX_MSGMAP* GetMessageMap() const override;  \
                                                       \
private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                  \
        using ThisClass [[maybe_unused]] = theClass;                                   \
        using TheBaseClass = baseClass;                                                \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                      \
    {0, nullptr}};                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,    \
                                          &_messageEntries[0]};                \
    return &messageMap;                                                        \
    }

#define ON_WM_PAINT()                                                                    \
    {WM_PAINT, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                           \
         static_cast<ThisClass*>(t)->OnPaint();                                          \
         return 0;                                                                       \
     }},
#define ON_WM_ERASEBKGND()                                                               \
    {WM_ERASEBKGND, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {                    \
         CDC* dc = CDC::FromHandle(reinterpret_cast<HDC>(w));                            \
         return static_cast<LRESULT>(static_cast<ThisClass*>(t)->OnEraseBkgnd(dc));      \
     }},
#define ON_WM_QUERYDRAGICON()                                                            \
    {WM_QUERYDRAGICON, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                   \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(t)->OnQueryDragIcon());\
     }},
#define ON_WM_CLOSE()                                                                    \
    {WM_CLOSE, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                           \
         static_cast<ThisClass*>(t)->OnClose();                                          \
         return 0;                                                                       \
     }},
#define ON_WM_DESTROY()                                                                  \
    {WM_DESTROY, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                         \
         static_cast<ThisClass*>(t)->OnDestroy();                                        \
         return 0;                                                                       \
     }},
#define ON_MESSAGE(message, memberFxn)                                                   \
    {message, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                        \
         return static_cast<ThisClass*>(t)->memberFxn(w, l);                             \
     }},

class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The handler of a message in this object's maps, most derived first.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message) const;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object attached to a window; for a window without one, a wrapper
    // that the framework keeps until the window is destroyed. Null for an
    // unknown handle.
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);

    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Routes the window's messages through this object; the window's own
    // procedure stays available as DefWindowProc.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id);
    virtual BOOL DestroyWindow();

    BOOL ShowWindow(int command);
    void UpdateWindow();
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void ScreenToClient(LPRECT rect) const;
    void ScreenToClient(POINT* point) const;
    void SetWindowText(LPCSTR text);
    int GetWindowText(LPSTR out, int capacity) const;
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    HICON SetIcon(HICON icon, BOOL big);
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // The message path: the message map first, then the window's own procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void DoDataExchange(CDataExchange* dx) {}
    virtual void PreSubclassWindow() {}
    // Called after the last message of the window; the object is detached.
    virtual void PostNcDestroy() {}

protected:
    // Passes the message being handled to the window's own procedure.
    LRESULT Default();

    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* dc);
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClose();
    afx_msg void OnDestroy();

    DECLARE_MESSAGE_MAP()
};

// Subclasses the dialog's control onto the object the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
