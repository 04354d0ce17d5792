// The window manager: the window table, message queues, cross-thread sends,
// painting and the built-in window classes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cairo.h>
#include <cstring>

#include "platform/mfc/internal.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"

namespace mfc {
namespace {

// Guards g_windows and, in this code, the records it holds. Messages reach a window through its
// record: SendMessageA and PostMessageA find the owning thread's queue there, DispatchOne takes
// them out on that thread, and CallWindow picks the handler. Invalidation only sets flags that
// PaintPending or UpdateWindow act on later. The mutex is not recursive, so functions ending in
// Locked expect it held, and handlers run only after it is released because they take it again.
// Where a queue's mutex is needed as well, this one is taken first; the reverse order could
// deadlock.
std::mutex g_table;
// A record lives exactly as long as its entry here, apart from the short list DestroyWindow moves
// records into. A raw WindowRec pointer must therefore not be used after g_table is released; look
// the handle up again instead.
std::map<HWND, std::unique_ptr<WindowRec>> g_windows;
// Handles come from one counter and are never handed out twice, so a stale
// handle can never reach a newer window.
std::atomic<uintptr_t> g_nextHandle{0x10010};

// Hands the result back to a thread waiting in SendMessageA. The record lives on that thread's
// stack and may vanish as soon as done is set, so the sender's queue is copied into a local
// shared_ptr first and the message is not touched after the lock is dropped.
void Complete(SentMessage* message, LRESULT result) {
    std::shared_ptr<ThreadQueue> sender = message->sender;
    {
        std::lock_guard<std::mutex> lock(sender->mutex);
        message->result = result;
        message->done = true;   // the sender may return (and drop the record) from here on
    }
    sender->cv.notify_all();
    win32::NotifyWaiters(sender.get());
}

// Marks the queue dead when its thread ends, so that sends to its windows
// answer at once instead of waiting for a loop that will never run again.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        // A thread's windows end with it.
        std::vector<HWND> tops;
        {
            // Handles are only gathered under the lock, because DestroyWindow takes g_table itself
            // and changes the map being walked. Top-level windows are enough, since DestroyWindow
            // takes each one's children with it.
            std::lock_guard<std::mutex> lock(g_table);
            for (auto& [h, rec] : g_windows) {
                if (!rec->parent && rec->queue == queue) tops.push_back(h);
            }
        }
        for (HWND h : tops) ::DestroyWindow(h);
        std::deque<SentMessage*> pending;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            // Set under the same mutex that senders hold while they test dead and append. A send
            // is therefore either in the list swapped out here and answered with 0 below, or it
            // sees dead and returns at once.
            queue->dead = true;
            pending.swap(queue->sent);
            queue->posted.clear();
        }
        for (SentMessage* m : pending) Complete(m, 0);
    }
};
thread_local QueueHolder t_queue;

// The window's own subtree, parents before children. Caller holds the lock.
void CollectLocked(HWND hwnd, std::vector<HWND>& out) {
    WindowRec* rec = FindLocked(hwnd);
    if (!rec) return;
    out.push_back(hwnd);
    for (HWND child : rec->children) CollectLocked(child, out);
}

// The width in pixels of the frame on each side, so a bordered window's client area is 2 smaller
// in both directions than its rect. The origin and size calculations all go through this value and
// must stay in step with DrawBorders.
int BorderOf(const WindowRec& rec) { return (rec.style & WS_BORDER) ? 1 : 0; }

// Client origin in screen coordinates. Caller holds the lock.
POINT ScreenClientOriginLocked(const WindowRec& rec) {
    // A window's rect is relative to its parent's client area, so the recursion adds one client
    // origin per level. With a bordered parent at (100, 50) and a borderless child at (10, 5), the
    // parent gives (101, 51) and the child (111, 56).
    POINT p{rec.rect.left + BorderOf(rec), rec.rect.top + BorderOf(rec)};
    if (rec.parent) {
        if (WindowRec* parent = FindLocked(rec.parent)) {
            POINT base = ScreenClientOriginLocked(*parent);
            p.x += base.x;
            p.y += base.y;
        }
    }
    return p;
}

// Visible when it and every ancestor are visible. Caller holds the lock.
bool ShownLocked(const WindowRec& rec) {
    if (!(rec.style & WS_VISIBLE)) return false;
    if (!rec.parent) return true;
    WindowRec* parent = FindLocked(rec.parent);
    return parent && ShownLocked(*parent);
}

// Strokes the one-pixel frames straight onto the top-level surface, after the windows have
// painted. PrepareWindowDC confines a window's own drawing to its client area, so the frame has to
// be drawn separately.
void DrawBorders(HWND top) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* topRec = FindLocked(top);
    if (!topRec || !topRec->surface) return;
    std::vector<HWND> all;
    CollectLocked(top, all);
    cairo_t* cr = cairo_create(topRec->surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (HWND h : all) {
        WindowRec* rec = FindLocked(h);
        if (!rec || !BorderOf(*rec) || !ShownLocked(*rec)) continue;
        POINT origin{0, 0};
        TopLevelLocked(h, &origin);
        int w = RectWidth(rec->rect);
        int hgt = RectHeight(rec->rect);
        // TopLevelLocked gives the client origin, which for a bordered window lies one pixel
        // inside its outer corner; subtracting 1 gets back to that corner.
        double x = origin.x - 1;
        double y = origin.y - 1;
        // Half-pixel offsets centre the one-pixel line on whole pixels. A window 100 wide whose
        // outer left edge is at 10 is stroked from 10.5 to 109.5, which fills columns 10 and 109,
        // the first and last it owns.
        cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, hgt - 1);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
}

// Shows the finished surface through the window's presenter. The pointers are read under the lock,
// but Present runs without it. The surface is null when the presenter did not paint at creation
// time, and Present is called even then.
void PresentTop(HWND top) {
    Presenter* presenter = nullptr;
    _cairo_surface* surface = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(top);
        if (!rec || !rec->presenter || !(rec->style & WS_VISIBLE)) return;
        presenter = rec->presenter.get();
        surface = rec->surface;
    }
    // The presenter is owned by the record, which only this thread destroys.
    if (surface) cairo_surface_flush(surface);
    presenter->Present(surface);
}

// Whether a top-level window is painted at all (see Presenter::Paints).
bool Paints(HWND top) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(top);
    return rec && rec->presenter && rec->presenter->Paints();
}

// Runs on the receiving thread. The sender is answered in every case, with 0 if the window has
// gone by now, since it waits without a time limit.
void DispatchSent(SentMessage* message) {
    bool alive;
    {
        std::lock_guard<std::mutex> lock(g_table);
        alive = FindLocked(message->hwnd) != nullptr;
    }
    LRESULT result = alive ? CallWindow(message->hwnd, message->message, message->wParam, message->lParam) : 0;
    Complete(message, result);
}

// Climbs the parent links, so a descendant at any depth counts, while a window is not a child of
// itself. A handle that is no longer in the table ends the walk with false.
bool IsChildOf(HWND parent, HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    while (rec && rec->parent) {
        if (rec->parent == parent) return true;
        rec = FindLocked(rec->parent);
    }
    return false;
}

// The dialog keyboard: Enter is the OK command, Escape the Cancel command.
bool IsDialogMessage(HWND dialog, const PostedMessage& m) {
    if (m.message != WM_KEYDOWN || (m.hwnd != dialog && !IsChildOf(dialog, m.hwnd))) return false;
    if (m.wParam == VK_ESCAPE) {
        CallWindow(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return true;
    }
    if (m.wParam == VK_RETURN) {
        CallWindow(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        return true;
    }
    return false;
}

void FillClient(HWND hwnd, WPARAM hdc, COLORREF colour) {
    CDC* dc = CDC::FromHandle(reinterpret_cast<HDC>(hdc));
    RECT client{};
    ::GetClientRect(hwnd, &client);
    if (dc) dc->FillSolidRect(&client, colour);
}

// Marks the whole window for repainting and wakes its thread, which does the painting later. An
// erase request sticks: a later call with erase false does not cancel it. The queue is held by
// shared_ptr, so waking it is still possible if the window is destroyed after the lock is
// released.
void Invalidate(HWND hwnd, bool erase) {
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) return;
        rec->dirty = true;
        rec->erase = rec->erase || erase;
        queue = rec->queue;
    }
    queue->Wake();
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(CWnd::FromHandle(hwnd));
        std::string text;
        DWORD style = 0;
        HGDIOBJ font = nullptr;
        {
            // The text, style and font are copied out so that the drawing below runs without the
            // lock; GetClientRect takes it again, and a nested lock on the same thread would hang.
            std::lock_guard<std::mutex> lock(g_table);
            if (WindowRec* rec = FindLocked(hwnd)) {
                text = rec->text;
                style = rec->style;
                font = rec->font;
            }
        }
        RECT client{};
        ::GetClientRect(hwnd, &client);
        DWORD type = style & SS_TYPEMASK;
        // The black frame style draws only four one-pixel edges and ignores the text. The bottom
        // and right edges sit at bottom - 1 and right - 1 because a rectangle's far sides are
        // exclusive.
        if (type == SS_BLACKFRAME) {
            dc.FillSolidRect(client.left, client.top, RectWidth(client), 1, 0);
            dc.FillSolidRect(client.left, client.bottom - 1, RectWidth(client), 1, 0);
            dc.FillSolidRect(client.left, client.top, 1, RectHeight(client), 0);
            dc.FillSolidRect(client.right - 1, client.top, 1, RectHeight(client), 0);
            return 0;
        }
        dc.SelectObject(FontFromHandle(font));
        dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        dc.SetBkMode(TRANSPARENT);
        UINT format = type == SS_RIGHT ? DT_RIGHT : type == SS_CENTER ? DT_CENTER : DT_LEFT;
        dc.DrawText(text.c_str(), -1, &client, format | DT_SINGLELINE);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// The common control keeps its own position inside the range, whichever
// way round its bounds are.
int ClampToRange(const WindowRec& rec, int position) {
    // std::clamp needs its low bound not to exceed its high one, hence the min and max. With
    // bounds 100 and 0, a position of 150 becomes 100 and one of -5 becomes 0.
    return std::clamp(position, std::min(rec.rangeLower, rec.rangeUpper), std::max(rec.rangeLower, rec.rangeUpper));
}

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        LRESULT old = 0;
        {
            std::lock_guard<std::mutex> lock(g_table);
            WindowRec* rec = FindLocked(hwnd);
            if (!rec) return 0;
            // The previous range is packed into two 16-bit halves, lower bound in the low word, so
            // bounds outside 16 bits come back cut short. PBM_GETRANGE reports each bound in full.
            old = static_cast<LRESULT>(MAKELONG(static_cast<WORD>(rec->rangeLower), static_cast<WORD>(rec->rangeUpper)));
            if (message == PBM_SETRANGE) {
                // The cast to SHORT keeps the sign of a packed bound: a low word of 0xFFF6 becomes
                // -10 rather than 65526. The 32-bit message carries its bounds in wParam and
                // lParam instead and needs no unpacking.
                rec->rangeLower = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
                rec->rangeUpper = static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)));
            } else {
                rec->rangeLower = static_cast<int>(wParam);
                rec->rangeUpper = static_cast<int>(lParam);
            }
            // The old position may lie outside the new range, so it is pulled in: position 80
            // becomes 50 when the range changes from 0..100 to 0..50.
            rec->position = ClampToRange(*rec, rec->position);
        }
        Invalidate(hwnd, true);
        return old;
    }
    case PBM_SETPOS: {
        int old = 0;
        {
            std::lock_guard<std::mutex> lock(g_table);
            WindowRec* rec = FindLocked(hwnd);
            if (!rec) return 0;
            old = rec->position;
            // Stores the position already clamped, so painting and SummarizeWindow can rely on it
            // being within the bounds. The answer is the position before this call, as it was
            // stored.
            rec->position = ClampToRange(*rec, static_cast<int>(wParam));
        }
        // The bar redraws at once, so that it moves during a long job as well.
        Invalidate(hwnd, true);
        ::UpdateWindow(hwnd);
        return old;
    }
    case PBM_GETPOS: {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        return rec ? rec->position : 0;
    }
    case PBM_GETRANGE: {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) return 0;
        return wParam ? rec->rangeLower : rec->rangeUpper;
    }
    case WM_PAINT: {
        CPaintDC dc(CWnd::FromHandle(hwnd));
        int lower = 0, upper = 100, position = 0;
        {
            std::lock_guard<std::mutex> lock(g_table);
            if (WindowRec* rec = FindLocked(hwnd)) {
                lower = rec->rangeLower;
                upper = rec->rangeUpper;
                position = rec->position;
            }
        }
        RECT client{};
        ::GetClientRect(hwnd, &client);
        // The filled width is the position's share of the range: in a bar 200 pixels wide with
        // range 0..100, position 25 fills 50 pixels. An empty or reversed range draws an empty
        // bar, which also avoids dividing by zero.
        int filled = upper > lower ? (position - lower) * RectWidth(client) / (upper - lower) : 0;
        dc.FillSolidRect(0, 0, filled, client.bottom, GetSysColor(COLOR_HIGHLIGHT));
        dc.FillSolidRect(filled, 0, client.right - filled, client.bottom, GetSysColor(COLOR_BTNFACE));
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace

// The pipe lets another thread interrupt the poll in WaitForWork, which a condition variable
// cannot do. It is non-blocking so that neither Wake nor DrainWake can stall. If creating it
// fails, the queue still works, but the loop notices new messages only when poll returns for
// another reason, such as its timeout.
ThreadQueue::ThreadQueue() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
}

ThreadQueue::~ThreadQueue() {
    if (wakeRead >= 0) close(wakeRead);
    if (wakeWrite >= 0) close(wakeWrite);
}

// A thread can be waiting in different places, so each is signalled: the condition variable for
// the wait in SendMessageA, the pipe for the poll in WaitForWork, and the waiters known to the
// win32 layer. Queue the message before calling this, or the woken thread may find nothing.
void ThreadQueue::Wake() {
    cv.notify_all();
    win32::NotifyWaiters(this);
    if (wakeWrite >= 0) {
        char byte = 1;
        // A full pipe already wakes the loop; nothing is lost by dropping the byte.
        [[maybe_unused]] ssize_t n = write(wakeWrite, &byte, 1);
    }
}

void ThreadQueue::DrainWake() {
    char buffer[64];
    // Reads until the non-blocking pipe is empty, at which point read fails and the loop ends.
    // Leftover bytes would make the next poll return at once without any work to do.
    while (wakeRead >= 0 && read(wakeRead, buffer, sizeof buffer) > 0) {
    }
}

// Creates the thread's queue on first use. Window ownership is decided by comparing these
// pointers, so a thread must keep the same queue for its whole life.
std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_queue.queue) t_queue.queue = std::make_shared<ThreadQueue>();
    return t_queue.queue;
}

std::mutex& TableMutex() { return g_table; }

WindowRec* FindLocked(HWND hwnd) {
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second.get();
}

// Finds the top-level ancestor and, on request, the client origin measured from that ancestor's
// outer corner, which is the corner of its surface. The top-level window's own screen position is
// left out, unlike in ScreenClientOriginLocked. On failure clientOrigin is not written.
HWND TopLevelLocked(HWND hwnd, POINT* clientOrigin) {
    WindowRec* rec = FindLocked(hwnd);
    if (!rec) return nullptr;
    POINT p{BorderOf(*rec), BorderOf(*rec)};
    while (rec->parent) {
        WindowRec* parent = FindLocked(rec->parent);
        if (!parent) return nullptr;
        // A borderless child at left 10 in a top-level window with a border gives 0 + 10 + 1 = 11,
        // the surface column where the child's client area begins.
        p.x += rec->rect.left + BorderOf(*parent);
        p.y += rec->rect.top + BorderOf(*parent);
        rec = parent;
    }
    if (clientOrigin) *clientOrigin = p;
    return rec->hwnd;
}

// Calls the handler directly on the current thread, so callers must already be on the window's own
// thread; SendMessageA sees to that for others. An attached CWnd takes precedence over the class
// procedure. A window that is gone answers 0, which makes messages left over for destroyed windows
// harmless.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* object = nullptr;
    WindowProcFn proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) return 0;
        object = rec->attached;
        proc = rec->proc;
    }
    if (object) return object->WindowProc(message, wParam, lParam);
    return proc(hwnd, message, wParam, lParam);
}

// Class names compare without regard to case. A name that is not built in is no error: the window
// simply gets the default behaviour.
WindowProcFn ClassProc(const std::string& className) {
    std::string lower = className;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "static") return StaticProc;
    if (lower == "msctls_progress32") return ProgressProc;
    if (lower == "#32770") return DefDlgProcA;
    return DefWindowProcA;
}

HWND CreateWindowRec(DWORD exStyle, const char* className, const char* text, DWORD style, RECT rect, HWND parent,
                     int id, CWnd* attach) {
    auto rec = std::make_unique<WindowRec>();
    HWND hwnd = reinterpret_cast<HWND>(g_nextHandle.fetch_add(4));
    rec->hwnd = hwnd;
    rec->className = className ? className : "";
    rec->text = text ? text : "";
    rec->style = style;
    rec->exStyle = exStyle;
    rec->id = id;
    // Includes the border. For a top-level window this is in screen coordinates, for a child in
    // the parent's client coordinates.
    rec->rect = rect;
    rec->parent = parent;
    // The creating thread becomes the owner: its loop receives the window's messages and paints
    // it, and DestroyWindow refuses other threads.
    rec->queue = CurrentQueue();
    rec->proc = ClassProc(rec->className);
    rec->dirty = true;
    rec->erase = true;
    bool topLevel = parent == nullptr;
    if (topLevel) {
        // The surface needs at least one pixel each way, so an empty rect still gets a 1 by 1
        // image. Only top-level windows have a surface and a presenter; children draw into their
        // ancestor's.
        int w = std::max<int>(1, RectWidth(rect));
        int h = std::max<int>(1, RectHeight(rect));
        rec->presenter = CreatePresenter(hwnd, rect, rec->text.c_str());
        if (rec->presenter->Paints()) rec->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    }
    {
        std::lock_guard<std::mutex> lock(g_table);
        if (parent) {
            WindowRec* parentRec = FindLocked(parent);
            // The parent is looked up under the same lock that publishes the child, so it cannot
            // disappear in between. If it is missing, the unfinished record is freed on return and
            // its handle number is simply skipped.
            if (!parentRec) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            parentRec->children.push_back(hwnd);
        }
        if (attach) {
            // The object and the record are linked before the window enters the table, so no
            // message can reach the class procedure in place of the attached object.
            rec->attached = attach;
            attach->m_hWnd = hwnd;
        }
        g_windows[hwnd] = std::move(rec);
    }
    if (topLevel && (style & WS_VISIBLE)) ::ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT: {
        Presenter* presenter = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_table);
            WindowRec* rec = FindLocked(hwnd);
            if (!rec) return FALSE;
            rec->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            presenter = rec->presenter.get();
        }
        (void)presenter;
        Invalidate(hwnd, true);
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        char* out = reinterpret_cast<char*>(lParam);
        if (!rec || !out || wParam == 0) return 0;
        // One byte is kept for the terminator and longer text is cut: a buffer of 5 receives at
        // most 4 characters. The answer is the number copied, without the terminator.
        size_t n = std::min<size_t>(rec->text.size(), wParam - 1);
        std::memcpy(out, rec->text.data(), n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        return rec ? static_cast<LRESULT>(rec->text.size()) : 0;
    }
    case WM_PAINT: {
        CPaintDC dc(CWnd::FromHandle(hwnd));
        return 0;
    }
    case WM_ERASEBKGND:
        FillClient(hwnd, wParam, GetSysColor(COLOR_BTNFACE));
        return 1;
    case WM_CLOSE:
        ::DestroyWindow(hwnd);
        return 0;
    case WM_SETFONT: {
        {
            std::lock_guard<std::mutex> lock(g_table);
            WindowRec* rec = FindLocked(hwnd);
            if (!rec) return 0;
            rec->font = reinterpret_cast<HGDIOBJ>(wParam);
        }
        if (lParam) Invalidate(hwnd, true);
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        return rec ? reinterpret_cast<LRESULT>(rec->font) : 0;
    }
    case WM_SETICON: {
        HICON old = nullptr;
        Presenter* presenter = nullptr;
        HICON icon = reinterpret_cast<HICON>(lParam);
        {
            std::lock_guard<std::mutex> lock(g_table);
            WindowRec* rec = FindLocked(hwnd);
            if (!rec) return 0;
            // Each size has its own slot and the answer is the icon it held before. Only the big
            // icon is passed on to the presenter, and that happens after the lock is released.
            HICON& slot = wParam == ICON_BIG ? rec->iconBig : rec->iconSmall;
            old = slot;
            slot = icon;
            if (wParam == ICON_BIG) presenter = rec->presenter.get();
        }
        if (presenter) presenter->SetIcon(FindIcon(icon));
        return reinterpret_cast<LRESULT>(old);
    }
    default:
        return 0;
    }
}

// Adds the dialog's own answers and leaves the rest to DefWindowProcA. An unhandled command does
// nothing, so closing through Cancel takes effect only if the dialog's object handles IDCANCEL.
LRESULT DefDlgProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // The close button of a dialog is its Cancel command.
        CallWindow(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return 0;
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// Aims a device context at the window's part of the top-level surface. If the window has gone or
// its top-level window has no surface, the context is left as it was.
void PrepareWindowDC(CDC& dc, HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    POINT origin{0, 0};
    HWND top = rec ? TopLevelLocked(hwnd, &origin) : nullptr;
    WindowRec* topRec = top ? FindLocked(top) : nullptr;
    if (!rec || !topRec || !topRec->surface) return;
    RECT client{0, 0, RectWidth(rec->rect) - 2 * BorderOf(*rec), RectHeight(rec->rect) - 2 * BorderOf(*rec)};
    dc.AttachSurface(topRec->surface, origin.x, origin.y, &client);
    // A parent never paints over its visible children.
    cairo_t* cr = dc.Cairo();
    bool any = false;
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, client.right, client.bottom);
    for (HWND child : rec->children) {
        WindowRec* c = FindLocked(child);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        cairo_rectangle(cr, c->rect.left, c->rect.top, RectWidth(c->rect), RectHeight(c->rect));
        any = true;
    }
    if (any) {
        // The path holds the client rectangle plus one rectangle per visible child. Under the
        // even-odd rule a point inside the client and one child is covered twice and so counts as
        // outside, which cuts the child out of the clip. The winding rule is then put back for
        // later drawing.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    } else {
        // cairo_clip would have used up the path; without a clip it has to be discarded here, or
        // the next fill or stroke would include it.
        cairo_new_path(cr);
    }
}

// Paints what has been invalidated in this thread's windows and says whether it did anything.
// CWinApp::Run uses the answer to look for messages again before it goes to sleep.
bool PaintPending() {
    std::shared_ptr<ThreadQueue> me = CurrentQueue();
    std::vector<HWND> tops;
    {
        std::lock_guard<std::mutex> lock(g_table);
        for (auto& [h, rec] : g_windows) {
            if (!rec->parent && rec->queue == me) tops.push_back(h);
        }
    }
    bool paintedAny = false;
    for (HWND top : tops) {
        std::vector<HWND> order;
        {
            std::lock_guard<std::mutex> lock(g_table);
            std::vector<HWND> all;
            CollectLocked(top, all);
            for (HWND h : all) {
                WindowRec* rec = FindLocked(h);
                // A hidden window keeps its dirty flag and is painted once it and its ancestors
                // are visible. The list is fixed before painting begins because handlers may
                // change the tree; a window destroyed meanwhile is skipped by the lookups.
                if (rec && rec->dirty && ShownLocked(*rec)) order.push_back(h);
            }
        }
        if (order.empty()) continue;
        const bool paints = Paints(top);
        for (HWND h : order) {
            if (paints) CallWindow(h, WM_PAINT, 0, 0);
            std::lock_guard<std::mutex> lock(g_table);
            // A handler that never validated is treated as done: no busy repainting.
            if (WindowRec* rec = FindLocked(h)) rec->dirty = rec->erase = false;
        }
        if (paints) DrawBorders(top);
        PresentTop(top);
        paintedAny = true;
    }
    // Presenters get their idle call only on a pass where nothing was painted.
    if (!paintedAny) {
        for (HWND top : tops) {
            Presenter* presenter = nullptr;
            {
                std::lock_guard<std::mutex> lock(g_table);
                WindowRec* rec = FindLocked(top);
                if (rec) presenter = rec->presenter.get();
            }
            if (presenter) presenter->Idle();
        }
    }
    return paintedAny;
}

// Handles at most one message and says whether there was one. Sent messages go before posted ones
// because another thread is blocked until they are answered. The message is taken out of the queue
// before its handler runs, since the handler may send, post or run a loop of its own on the same
// queue.
bool DispatchOne(HWND modalDialog) {
    std::shared_ptr<ThreadQueue> me = CurrentQueue();
    SentMessage* sent = nullptr;
    PostedMessage posted{};
    bool havePosted = false;
    {
        std::lock_guard<std::mutex> lock(me->mutex);
        if (!me->sent.empty()) {
            sent = me->sent.front();
            me->sent.pop_front();
        } else if (!me->posted.empty()) {
            posted = me->posted.front();
            me->posted.pop_front();
            havePosted = true;
        }
    }
    if (sent) {
        DispatchSent(sent);
        return true;
    }
    if (!havePosted) return false;
    if (modalDialog && IsDialogMessage(modalDialog, posted)) return true;
    CallWindow(posted.hwnd, posted.message, posted.wParam, posted.lParam);
    return true;
}

void WaitForWork(int timeoutMs) {
    std::shared_ptr<ThreadQueue> me = CurrentQueue();
    // Begun before the queue is looked at: a message queued after the look
    // wakes the scope, so the machine's clock never moves past it.
    win32::BlockedOutside blocked(me.get(), "message loop");
    {
        std::lock_guard<std::mutex> lock(me->mutex);
        if (!me->sent.empty() || !me->posted.empty()) return;
    }
    pollfd fds[2];
    int n = 0;
    // If the pipe could not be made the descriptor is -1, which poll ignores, so only the display
    // and the timeout end the wait. A byte written between the check above and this poll stays in
    // the pipe and makes poll return at once.
    fds[n++] = pollfd{me->wakeRead, POLLIN, 0};
    int displayFd = DisplayFd();
    if (displayFd >= 0) fds[n++] = pollfd{displayFd, POLLIN, 0};
    poll(fds, static_cast<nfds_t>(n), timeoutMs);
    // A server that went away leaves its descriptor hung up for good.
    if (n == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) MarkDisplayLost();
    me->DrainWake();
}

// Converts dialog units at 6 pixels per 4 units across and 13 per 8 down, rounding halves away
// from zero. 7 units across are 10.5 pixels: (42 + 2) / 4 = 11, and -7 gives -11. Down, 14 units
// are 22.75 pixels: (182 + 4) / 8 = 23.
int DialogUnitsX(int units) { return (units * 6 + (units >= 0 ? 2 : -2)) / 4; }
int DialogUnitsY(int units) { return (units * 13 + (units >= 0 ? 4 : -4)) / 8; }

// Copies the window's client area out of the top-level surface, row by row, including whatever its
// children have painted there. It shows the last painted state, as nothing is repainted first. It
// fails if the window is gone or has no surface behind it.
bool CaptureClient(HWND hwnd, std::vector<uint32_t>& pixels, int& width, int& height) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    POINT origin{0, 0};
    HWND top = rec ? TopLevelLocked(hwnd, &origin) : nullptr;
    WindowRec* topRec = top ? FindLocked(top) : nullptr;
    if (!rec || !topRec || !topRec->surface) return false;
    width = RectWidth(rec->rect) - 2 * BorderOf(*rec);
    height = RectHeight(rec->rect) - 2 * BorderOf(*rec);
    cairo_surface_flush(topRec->surface);
    const unsigned char* data = cairo_image_surface_get_data(topRec->surface);
    int stride = cairo_image_surface_get_stride(topRec->surface);
    int bufferWidth = cairo_image_surface_get_width(topRec->surface);
    int bufferHeight = cairo_image_surface_get_height(topRec->surface);
    pixels.assign(static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height)), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int bx = origin.x + x;
            int by = origin.y + y;
            // A child may reach beyond its top-level window; pixels outside the surface are
            // skipped and keep the 0 they were filled with.
            if (bx < 0 || by < 0 || bx >= bufferWidth || by >= bufferHeight) continue;
            uint32_t v;
            std::memcpy(&v, data + by * stride + bx * 4, 4);
            // Cairo's RGB24 format leaves the top byte of each pixel undefined, so it is masked
            // off to make equal colours compare equal.
            pixels[static_cast<size_t>(y) * width + x] = v & 0xFFFFFF;
        }
    }
    return true;
}

// Reduces a window to its progress bar and its texts. Only direct children that are themselves
// marked visible count. The first progress bar wins, and empty static texts are left out. An
// unknown handle gives a default summary.
WindowSummary SummarizeWindow(HWND top) {
    WindowSummary summary;
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(top);
    if (!rec) return summary;
    struct Item {
        LONG top, left;
        std::string text;
    };
    std::vector<Item> items;
    for (HWND child : rec->children) {
        WindowRec* c = FindLocked(child);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        std::string cls = c->className;
        std::transform(cls.begin(), cls.end(), cls.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (cls == "msctls_progress32" && !summary.hasProgress) {
            summary.hasProgress = true;
            summary.lower = c->rangeLower;
            summary.upper = c->rangeUpper;
            summary.position = c->position;
        } else if (cls == "static" && !c->text.empty()) {
            items.push_back({c->rect.top, c->rect.left, c->text});
        }
    }
    // Puts the texts in reading order, top to bottom and then left to right. Rows must match
    // exactly: a text at top 10 comes before one at top 11 even if it is further right. The stable
    // sort keeps texts at the same spot in child order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    for (auto& item : items) summary.texts.push_back(item.text);
    return summary;
}

}  // namespace mfc

using namespace mfc;

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> target;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) return 0;
        target = rec->queue;
    }
    std::shared_ptr<ThreadQueue> me = CurrentQueue();
    // A send within the same thread is a plain call. Queuing it would leave the thread waiting for
    // itself.
    if (target == me) return CallWindow(hwnd, message, wParam, lParam);

    // The record lives on this stack and the receiver holds a pointer to it, so once it is queued
    // this function must not return before done is set. It also keeps any memory that lParam
    // points to valid for the receiver.
    SentMessage sent{hwnd, message, wParam, lParam};
    sent.sender = me;
    {
        // Queued under the table lock, so that a window destroyed meanwhile
        // either finds this message in its queue or is already gone here.
        std::lock_guard<std::mutex> lock(g_table);
        if (!FindLocked(hwnd)) return 0;
        std::lock_guard<std::mutex> queueLock(target->mutex);
        if (target->dead) return 0;
        target->sent.push_back(&sent);
    }
    target->Wake();
    // While waiting, this thread still answers messages sent to its own
    // windows, so that two threads sending to each other never lock up.
    std::unique_lock<std::mutex> lock(me->mutex);
    // done is read under this thread's queue mutex, the one Complete holds while setting it, so
    // the wake-up cannot slip in between the test and the wait. Being in a loop also covers
    // wake-ups meant for something else.
    while (!sent.done) {
        if (!me->sent.empty()) {
            SentMessage* incoming = me->sent.front();
            me->sent.pop_front();
            // The lock has to be released here: the handler may itself send or post, and other
            // threads need this mutex to queue their messages or deliver the awaited answer.
            lock.unlock();
            DispatchSent(incoming);
            lock.lock();
            continue;
        }
        // Begun before the answer can come: its Complete counts this thread
        // as running again on the machine's clock.
        win32::BlockedOutside blocked(me.get(), "SendMessage, waiting for the window's thread");
        me->cv.wait(lock);
    }
    return sent.result;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> target;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The message is queued under both locks, table first. It is copied into the queue by
        // value, but anything lParam points to is not, so such memory must stay valid until the
        // handler has run.
        target = rec->queue;
        std::lock_guard<std::mutex> queueLock(target->mutex);
        if (target->dead) return FALSE;
        target->posted.push_back({hwnd, message, wParam, lParam});
    }
    target->Wake();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_table);
    return FindLocked(hwnd) != nullptr;
}

BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    return rec && ShownLocked(*rec);
}

// Takes down a window and everything inside it in stages: hide, notify, detach the objects, then
// remove the records. Handlers run in between and may use the table, so the lock is taken afresh
// for each stage and every handle is looked up again.
BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> subtree;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (rec->queue != CurrentQueue()) {
            // Only the thread that created a window may destroy it.
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        CollectLocked(hwnd, subtree);
    }
    ::ShowWindow(hwnd, SW_HIDE);
    // WM_DESTROY goes from parents to children while the whole subtree still exists. WM_NCDESTROY
    // then goes from children to parents, so a window gets its last message after those inside it.
    for (HWND h : subtree) CallWindow(h, WM_DESTROY, 0, 0);
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
        CallWindow(*it, WM_NCDESTROY, 0, 0);
        CWnd* object = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_table);
            if (WindowRec* rec = FindLocked(*it)) {
                object = rec->attached;
                // Cleared before PostNcDestroy, which may delete the object, so that later
                // messages fall to the class procedure. The object is not touched after that call
                // for the same reason.
                rec->attached = nullptr;
            }
        }
        if (object) {
            object->m_hWnd = nullptr;
            object->PostNcDestroy();
        }
        EraseTemporaryWrapper(*it);
    }
    std::vector<std::unique_ptr<WindowRec>> removed;
    std::vector<SentMessage*> pending;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (rec && rec->parent) {
            if (WindowRec* parent = FindLocked(rec->parent)) {
                auto& c = parent->children;
                c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
            }
        }
        for (HWND h : subtree) {
            auto found = g_windows.find(h);
            if (found == g_windows.end()) continue;
            // Sends still queued for the window are pulled out in the same locked step that
            // removes its record. SendMessageA checks the handle again under this lock before
            // queuing, so none can arrive afterwards. Posted messages stay queued and come to
            // nothing in CallWindow.
            std::shared_ptr<ThreadQueue> queue = found->second->queue;
            {
                std::lock_guard<std::mutex> queueLock(queue->mutex);
                auto& q = queue->sent;
                for (auto m = q.begin(); m != q.end();) {
                    if ((*m)->hwnd == h) {
                        pending.push_back(*m);
                        m = q.erase(m);
                    } else {
                        ++m;
                    }
                }
            }
            removed.push_back(std::move(found->second));
            g_windows.erase(found);
        }
    }
    // Destroying a window answers every send still waiting for it.
    for (SentMessage* m : pending) Complete(m, 0);
    // The records have left the table, so no other thread can find them, and their presenters and
    // surfaces are released without holding the lock. The presenter goes first, before the surface
    // it was given to show.
    for (auto& rec : removed) {
        rec->presenter.reset();
        if (rec->surface) cairo_surface_destroy(rec->surface);
        rec->surface = nullptr;
    }
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int command) {
    Presenter* presenter = nullptr;
    bool wasVisible;
    bool visible = command != SW_HIDE;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) return FALSE;
        wasVisible = (rec->style & WS_VISIBLE) != 0;
        if (visible) {
            rec->style |= WS_VISIBLE;
        } else {
            rec->style &= ~WS_VISIBLE;
        }
        presenter = rec->presenter.get();
        // While hidden, the subtree may have missed painting, so a window that becomes visible has
        // all its descendants marked dirty as well. Showing one that is already visible marks
        // nothing but still reaches the presenter, which CreateWindowRec relies on for windows
        // created with WS_VISIBLE.
        if (visible && !wasVisible) {
            std::vector<HWND> all;
            CollectLocked(hwnd, all);
            for (HWND h : all) {
                if (WindowRec* r = FindLocked(h)) r->dirty = r->erase = true;
            }
        }
    }
    if (presenter) presenter->Show(visible);
    HWND parent = ::GetParent(hwnd);
    // Showing or hiding a child changes how much of the parent is covered, so the parent repaints.
    // The result tells whether the window was visible before, not whether the call worked.
    if (parent && visible != wasVisible) Invalidate(parent, true);
    return wasVisible ? TRUE : FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(dialog);
    if (!rec) return nullptr;
    // Searches direct children only, in the order they were created; if an id occurs twice, the
    // older child is found.
    for (HWND child : rec->children) {
        WindowRec* c = FindLocked(child);
        if (c && c->id == id) return child;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    return rec ? rec->id : 0;
}

HWND GetParent(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    return rec ? rec->parent : nullptr;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    // Goes through SendMessageA so that the text changes on the window's own thread. The send
    // waits for the answer, so the caller's string only has to last for this call.
    return static_cast<BOOL>(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextA(HWND hwnd, LPSTR out, int capacity) {
    if (!out || capacity <= 0) return 0;
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthA(HWND hwnd) { return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *rect = RECT{0, 0, RectWidth(rec->rect) - 2 * BorderOf(*rec), RectHeight(rec->rect) - 2 * BorderOf(*rec)};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    POINT base{0, 0};
    if (rec->parent) {
        // A child's rect is relative to its parent's client area, so that origin is added to reach
        // screen coordinates. A top-level rect is already in them and the base stays (0, 0). The
        // border is included, unlike in GetClientRect.
        if (WindowRec* parent = FindLocked(rec->parent)) base = ScreenClientOriginLocked(*parent);
    }
    *rect = RECT{base.x + rec->rect.left, base.y + rec->rect.top, base.x + rec->rect.right, base.y + rec->rect.bottom};
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    if (!point) return FALSE;
    std::lock_guard<std::mutex> lock(g_table);
    WindowRec* rec = FindLocked(hwnd);
    if (!rec) return FALSE;
    POINT origin = ScreenClientOriginLocked(*rec);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

// The rectangle is not used: the whole window is marked for repainting.
BOOL InvalidateRect(HWND hwnd, LPCRECT, BOOL erase) {
    if (!IsWindow(hwnd)) return FALSE;
    Invalidate(hwnd, erase != FALSE);
    return TRUE;
}

// Paints this one window now instead of waiting for PaintPending; dirty children keep their flags
// for the loop. TRUE is also the answer when there was nothing to paint or the window belongs to
// another thread.
BOOL UpdateWindow(HWND hwnd) {
    HWND top;
    bool paint;
    {
        std::lock_guard<std::mutex> lock(g_table);
        WindowRec* rec = FindLocked(hwnd);
        if (!rec) return FALSE;
        if (rec->queue != CurrentQueue()) return TRUE;   // painted by its own thread's loop
        paint = rec->dirty && ShownLocked(*rec);
        top = TopLevelLocked(hwnd, nullptr);
    }
    if (!paint) return TRUE;
    const bool paints = Paints(top);
    if (paints) CallWindow(hwnd, WM_PAINT, 0, 0);
    {
        std::lock_guard<std::mutex> lock(g_table);
        // Looked up again because the handler may have destroyed the window. Clearing the flags
        // keeps the loop from painting it a second time.
        if (WindowRec* rec = FindLocked(hwnd)) rec->dirty = rec->erase = false;
    }
    if (paints) DrawBorders(top);
    PresentTop(top);
    return TRUE;
}

DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    default: return RGB(0, 0, 0);
    }
}

BOOL MapDialogRect(HWND, LPRECT rect) {
    if (!rect) return FALSE;
    // Each edge is converted by itself, so rectangles that share an edge still do afterwards, but
    // widths may round differently. Edges 1 and 2 become 2 and 3, a width of 1, while
    // DialogUnitsX(1) is 2.
    rect->left = DialogUnitsX(rect->left);
    rect->right = DialogUnitsX(rect->right);
    rect->top = DialogUnitsY(rect->top);
    rect->bottom = DialogUnitsY(rect->bottom);
    return TRUE;
}

// Horizontal units in the low word, vertical in the high word. These must match the 6 and 13 used
// in DialogUnitsX and DialogUnitsY, or callers doing their own conversion would disagree with
// MapDialogRect.
LONG GetDialogBaseUnits() { return static_cast<LONG>(MAKELONG(6, 13)); }
