// Command targets, window objects and their message path.
#include <vector>

#include "platform/mfc/internal.h"

namespace {

// Ties CWnd objects to window handles and carries each message from WindowProc through the message
// maps to a handler or to the window's own procedure. An attached object is recorded in the shared
// window table under mfc::TableMutex, while windows without one get wrappers owned by the map
// below, which this mutex guards. WindowProc keeps a per-thread stack of messages so that Default
// can pass on the one being handled. Table lookups release their lock before calling out to window
// procedures or DestroyWindow. The control classes at the end are thin layers over CreateEx and
// SendMessage.
std::mutex g_wrapperMutex;
std::map<HWND, std::unique_ptr<CWnd>> g_wrappers;

struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// The messages being handled on this thread, innermost last. Trivially
// destructible, so that windows destroyed while the thread ends still find it.
constexpr int kMaxNesting = 256;
thread_local CurrentMessage t_messages[kMaxNesting];
// Keeps counting past kMaxNesting, so that each decrement in WindowProc still matches its
// increment when a message was too deep to be stored.
thread_local int t_depth = 0;

}  // namespace

namespace mfc {

void EraseTemporaryWrapper(HWND hwnd) {
    // Takes ownership out of the map, so the wrapper is deleted on return, after the lock is
    // released. Pointers that FromHandle gave out for this window dangle from then on.
    std::unique_ptr<CWnd> wrapper;
    {
        std::lock_guard<std::mutex> lock(g_wrapperMutex);
        auto it = g_wrappers.find(hwnd);
        if (it == g_wrappers.end()) return;
        wrapper = std::move(it->second);
        g_wrappers.erase(it);
    }
    // With a null handle the destructor returns at once and does not touch the window table.
    wrapper->m_hWnd = nullptr;
}

}  // namespace mfc

// --- message maps

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The root of every chain: no handlers and a null base function, which is what ends the outer
    // loop of FindMessageEntry.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// GetMessageMap is virtual, so the walk starts at the most derived class and the first match hides
// entries in base classes. A map ends at a null handler, not at message 0, so an entry for message
// 0 can still be found.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfnHandler; ++e) {
            if (e->nMessage == message) return e;
        }
    }
    return nullptr;
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

// --- windows

CWnd::~CWnd() {
    if (!m_hWnd) return;
    HWND hwnd = m_hWnd;
    bool attached = false;
    {
        std::lock_guard<std::mutex> lock(mfc::TableMutex());
        mfc::WindowRec* rec = mfc::FindLocked(hwnd);
        // A temporary wrapper holds the handle but is not the attached object, so deleting one
        // leaves the window alone.
        attached = rec && rec->attached == this;
    }
    // An object that dies before its window takes the window with it; from
    // another thread it can only let go of it.
    if (attached && !::DestroyWindow(hwnd)) Detach();
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mfc::TableMutex());
    mfc::WindowRec* rec = mfc::FindLocked(hwnd);
    return rec ? rec->attached : nullptr;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    if (CWnd* permanent = FromHandlePermanent(hwnd)) return permanent;
    // FromHandlePermanent has already released the table lock here, so the two mutexes are not
    // held together.
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    std::unique_ptr<CWnd>& wrapper = g_wrappers[hwnd];
    if (!wrapper) {
        wrapper = std::make_unique<CWnd>();
        wrapper->m_hWnd = hwnd;
    }
    return wrapper.get();
}

// Keeps the pairing one to one: it fails if this object already has a window or the window already
// has an object, and then changes neither side.
BOOL CWnd::Attach(HWND hwnd) {
    if (m_hWnd || !hwnd) return FALSE;
    std::lock_guard<std::mutex> lock(mfc::TableMutex());
    mfc::WindowRec* rec = mfc::FindLocked(hwnd);
    if (!rec || rec->attached) return FALSE;
    rec->attached = this;
    m_hWnd = hwnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    {
        std::lock_guard<std::mutex> lock(mfc::TableMutex());
        // Clears the record only if it names this object; detaching a wrapper must not cut off
        // another object attached to the same window.
        if (mfc::WindowRec* rec = mfc::FindLocked(hwnd); rec && rec->attached == this) rec->attached = nullptr;
    }
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (!Attach(hwnd)) return FALSE;
    // Runs after Attach, so an override can already use m_hWnd.
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (!parent) return FALSE;
    HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow() { return Detach(); }

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id) {
    if (m_hWnd) return FALSE;
    // The new handle is not stored here; CreateWindowRec is given this object, and only success or
    // failure is reported back.
    HWND hwnd = mfc::CreateWindowRec(exStyle, className, windowName, style, rect, parent ? parent->m_hWnd : nullptr,
                                     static_cast<int>(id), this);
    return hwnd ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }

void CWnd::ScreenToClient(LPRECT rect) const {
    if (!rect) return;
    POINT a{rect->left, rect->top};
    POINT b{rect->right, rect->bottom};
    ::ScreenToClient(m_hWnd, &a);
    ::ScreenToClient(m_hWnd, &b);
    *rect = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ScreenToClient(POINT* point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
int CWnd::GetWindowText(LPSTR out, int capacity) const { return ::GetWindowTextA(m_hWnd, out, capacity); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetWindowTextA(::GetDlgItem(m_hWnd, id), text); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

HICON CWnd::SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const { return mfc::FontFromHandle(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT))); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

// Both directions go through DoDataExchange, and the result is TRUE whatever the exchange did.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The 256th nested message goes into slot 255; a 257th is still dispatched but not recorded.
    if (t_depth < kMaxNesting) t_messages[t_depth] = {message, wParam, lParam};
    ++t_depth;
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    --t_depth;
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message);
    if (!entry) return FALSE;
    LRESULT r = entry->pfnHandler(this, wParam, lParam);
    if (result) *result = r;
    // TRUE means a handler ran, whatever it returned, so WindowProc does not go on to
    // DefWindowProc.
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    mfc::WindowProcFn proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(mfc::TableMutex());
        if (mfc::WindowRec* rec = mfc::FindLocked(m_hWnd)) proc = rec->proc;
    }
    // Called with the lock released, since the procedure may itself need the window table. A
    // window no longer in the table yields 0.
    return proc ? proc(m_hWnd, message, wParam, lParam) : 0;
}

// Resends the arguments as they arrived, not as a handler may have changed them. If a paint
// handler in slot 0 triggers an erase message, that one uses slot 1, and slot 0 is current again
// once it returns. Slots do not record the window, so call this on the object whose message is
// innermost.
LRESULT CWnd::Default() {
    if (t_depth <= 0 || t_depth > kMaxNesting) return 0;
    CurrentMessage m = t_messages[t_depth - 1];
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // A control that already has a window is skipped, which makes repeated UpdateData calls
    // harmless in either direction.
    if (!dx || !dx->m_pDlgWnd || control.m_hWnd) return;
    control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

// --- controls

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, "Static", text, style | WS_CHILD, rect, parent, id);
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, "msctls_progress32", nullptr, style | WS_CHILD, rect, parent, id);
}

void CProgressCtrl::SetRange(short lower, short upper) {
    // Both limits share one parameter, lower in the low word. The WORD casts keep a negative lower
    // limit out of the upper half: -1 and 100 pack as 0x0064FFFF.
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper)));
}

// Each limit has a parameter of its own, so values beyond 16 bits survive.
void CProgressCtrl::SetRange32(int lower, int upper) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
    // TRUE asks for the lower limit and FALSE for the upper, in two separate messages.
    lower = static_cast<int>(SendMessage(PBM_GETRANGE, TRUE));
    upper = static_cast<int>(SendMessage(PBM_GETRANGE, FALSE));
}

int CProgressCtrl::SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }
int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
