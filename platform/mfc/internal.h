// Framework internals shared by its rooms: the window table, the per-thread
// message queues and the top-level surfaces. Not for application code.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mfc/framework.h"

struct _cairo_surface;

namespace mfc {

using WindowProcFn = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct ThreadQueue;

// A message sent from another thread, waiting on the sender's stack until
// the owner has handled it (or the window is gone).
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> sender;
};

struct PostedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The messages of one thread. The wake pipe lets a loop that also waits for
// the display connection see new messages at once.
struct ThreadQueue {
    ThreadQueue();
    ~ThreadQueue();
    void Wake();
    void DrainWake();

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<SentMessage*> sent;
    std::deque<PostedMessage> posted;
    bool dead = false;
    int wakeRead = -1;
    int wakeWrite = -1;
};

std::shared_ptr<ThreadQueue> CurrentQueue();

class Presenter;

struct WindowRec {
    HWND hwnd = nullptr;
    std::string className;
    std::string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};                    // window rectangle: screen (top level) or parent client coordinates
    HWND parent = nullptr;
    std::vector<HWND> children;     // creation order is the drawing order
    std::shared_ptr<ThreadQueue> queue;
    WindowProcFn proc = nullptr;    // the window's own procedure
    CWnd* attached = nullptr;       // the object its messages are routed through
    bool dirty = false;
    bool erase = false;
    HGDIOBJ font = nullptr;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    int rangeLower = 0;             // progress bars
    int rangeUpper = 100;
    int position = 0;
    std::unique_ptr<Presenter> presenter;   // top-level windows
    _cairo_surface* surface = nullptr;      // top-level back buffer, whole window
};

// The table lock guards every record; never held while a window procedure runs.
std::mutex& TableMutex();
// The live record of a handle, or null. Caller holds the table lock.
WindowRec* FindLocked(HWND hwnd);

// Calls the window's object or its own procedure on this thread.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

HWND CreateWindowRec(DWORD exStyle, const char* className, const char* text, DWORD style, RECT rect,
                     HWND parent, int id, CWnd* attach);

// Window procedures of the built-in classes.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefDlgProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WindowProcFn ClassProc(const std::string& className);

// Where the window's client origin lies in its top-level back buffer, and
// the top-level window itself. Caller holds the table lock.
HWND TopLevelLocked(HWND hwnd, POINT* clientOrigin);

// Paints every invalid window of the thread's top-level windows and shows
// the result; answers whether anything was painted.
bool PaintPending();
// Dispatches one message of this thread's queue; false when there was none.
bool DispatchOne(HWND modalDialog);
// Waits for a message or a display event, at most the given time.
void WaitForWork(int timeoutMs);

// Dialog units to pixels with the fixed base units 6 x 13.
int DialogUnitsX(int units);
int DialogUnitsY(int units);

// Test and headless support.
// Forces off-screen surfaces even when a display could be opened.
void SetOffscreen(bool offscreen);
bool UsingDisplay();
// Copies a window's client pixels (0x00RRGGBB) from its top-level back buffer.
bool CaptureClient(HWND hwnd, std::vector<uint32_t>& pixels, int& width, int& height);

// Icons loaded from the resource table.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};
const IconImage* FindIcon(HICON icon);
HICON LoadIconResource(int groupId);

}  // namespace mfc

namespace mfc {

// The window's surface on the screen: an X11 window when a display is open,
// otherwise nothing but the back buffer (and a progress line on a terminal).
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void Show(bool visible) = 0;
    // Shows the back buffer (the whole window).
    virtual void Present(_cairo_surface* buffer) = 0;
    virtual void SetIcon(const IconImage* icon) {}
    // The thread's loop has nothing more to do for now.
    virtual void Idle() {}
    // The X11 window id, 0 off screen.
    virtual unsigned long NativeId() const { return 0; }
    // Whether the window's pixels are ever looked at. Headless (no display,
    // and off-screen pixels not asked for) they are not: the window has no
    // back buffer and is never painted, so no font or drawing library is
    // set up for it.
    virtual bool Paints() const { return true; }
};

std::unique_ptr<Presenter> CreatePresenter(HWND hwnd, const RECT& rect, const char* title);
// The display connection's descriptor, or -1 off screen.
int DisplayFd();
// The X11 window id of a top-level window, 0 off screen.
unsigned long NativeWindowId(HWND hwnd);
// The display connection hung up: its windows go on off screen.
void MarkDisplayLost();
// Turns pending display events into messages of the windows' queues.
void PumpDisplayEvents();

// Clips a context to the window's client area minus its visible children.
void PrepareWindowDC(CDC& dc, HWND hwnd);
// The font object behind a font handle, or null.
CFont* FontFromHandle(HGDIOBJ handle);
// Drops the framework's wrapper object of a destroyed window.
void EraseTemporaryWrapper(HWND hwnd);
// Texts of a window's visible static children in reading order, and its
// first progress bar's range and position (headless progress line).
struct WindowSummary {
    std::vector<std::string> texts;
    bool hasProgress = false;
    int lower = 0;
    int upper = 100;
    int position = 0;
};
WindowSummary SummarizeWindow(HWND top);

}  // namespace mfc
