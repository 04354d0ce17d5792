// Where top-level windows appear: an undecorated X11 window when a display
// can be opened, otherwise only the off-screen back buffer, with the
// window's texts and progress as one updating line on a terminal.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mfc/internal.h"

namespace mfc {
namespace {

std::mutex g_displayMutex;
Display* g_display = nullptr;
int g_displayUsers = 0;
bool g_forceOffscreen = false;
std::map<Window, HWND> g_nativeWindows;

// Set once the display server has hung up on us. From then on no request
// goes to it: the windows live on off screen, so the job still runs to its
// end and ends the dialog.
std::atomic<bool> g_displayLost{false};

// What a lost connection leaves behind is kept, not freed: freeing it
// would talk to the server.
std::vector<void*> g_abandoned;

int IgnoreXError(Display*, XErrorEvent*) { return 0; }
bool Lost() { return g_displayLost.load(); }

// A request that finds the connection gone (the server went away after the
// last look at the connection) marks the display lost instead of ending the
// process, as the client library's own handlers would; the library then
// answers every later request on that display at once.
int NoteLostConnection(Display*) {
    g_displayLost = true;
    return 0;
}
void KeepRunning(Display*, void*) { g_displayLost = true; }

// Opens the display for one more window; null when there is none.
Display* AcquireDisplay() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    if (g_forceOffscreen) return nullptr;
    if (g_display && Lost()) return nullptr;
    if (!g_display) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        XInitThreads();
        g_display = XOpenDisplay(nullptr);
        if (!g_display) return nullptr;
        g_displayLost = false;
        XSetErrorHandler(IgnoreXError);
        XSetIOErrorHandler(NoteLostConnection);
        XSetIOErrorExitHandler(g_display, KeepRunning, nullptr);
    }
    ++g_displayUsers;
    return g_display;
}

void ReleaseDisplay() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    // The connection closes with the last window, so a later window (or a
    // display server that goes away between runs) starts afresh.
    if (--g_displayUsers == 0 && g_display) {
        // A connection that is gone is dropped without the closing requests.
        if (Lost()) {
            g_abandoned.push_back(g_display);
        } else {
            XCloseDisplay(g_display);
        }
        g_display = nullptr;
        g_displayLost = false;
    }
}

class X11Presenter : public Presenter {
public:
    X11Presenter(Display* display, HWND hwnd, const RECT& rect, const char* title)
        : display_(display), hwnd_(hwnd), x_(rect.left), y_(rect.top), width_(std::max<int>(1, RectWidth(rect))),
          height_(std::max<int>(1, RectHeight(rect))) {
        int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, screen);
        attributes.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), rect.left, rect.top,
                                static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);

        // No title bar or frame: the window draws its own thin border.
        struct {
            unsigned long flags, functions, decorations;
            long inputMode;
            unsigned long status;
        } hints{2, 0, 0, 0, 0};
        Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
        XChangeProperty(display_, window_, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&hints), 5);

        XSizeHints* size = XAllocSizeHints();
        size->flags = USPosition | PPosition | PMinSize | PMaxSize;
        size->x = rect.left;
        size->y = rect.top;
        size->min_width = size->max_width = width_;
        size->min_height = size->max_height = height_;
        XSetWMNormalHints(display_, window_, size);
        XFree(size);

        XClassHint* classHint = XAllocClassHint();
        char resName[] = "kelo-reporter";
        char resClass[] = "KeloReporter";
        classHint->res_name = resName;
        classHint->res_class = resClass;
        XSetClassHint(display_, window_, classHint);
        XFree(classHint);
        XStoreName(display_, window_, title ? title : "");

        deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteAtom_, 1);

        surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width_, height_);
        {
            std::lock_guard<std::mutex> lock(g_displayMutex);
            g_nativeWindows[window_] = hwnd_;
        }
        XFlush(display_);
    }

    ~X11Presenter() override {
        {
            std::lock_guard<std::mutex> lock(g_displayMutex);
            g_nativeWindows.erase(window_);
        }
        if (Lost()) {
            std::lock_guard<std::mutex> lock(g_displayMutex);
            g_abandoned.push_back(surface_);
        } else {
            cairo_surface_destroy(surface_);
            XDestroyWindow(display_, window_);
            XFlush(display_);
        }
        ReleaseDisplay();
    }

    void Show(bool visible) override {
        if (Lost()) return;
        if (visible) {
            XMapRaised(display_, window_);
            XMoveWindow(display_, window_, x_, y_);
        } else {
            XUnmapWindow(display_, window_);
        }
        XFlush(display_);
    }

    void Present(_cairo_surface* buffer) override {
        if (Lost()) return;
        cairo_t* cr = cairo_create(surface_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, buffer, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        XFlush(display_);
    }

    void SetIcon(const IconImage* icon) override {
        if (!icon || icon->argb.empty() || Lost()) return;
        // The icon property is a list of 32-bit values that Xlib passes as longs.
        std::vector<unsigned long> data;
        data.push_back(static_cast<unsigned long>(icon->width));
        data.push_back(static_cast<unsigned long>(icon->height));
        for (uint32_t pixel : icon->argb) data.push_back(pixel);
        Atom netIcon = XInternAtom(display_, "_NET_WM_ICON", False);
        XChangeProperty(display_, window_, netIcon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
        XFlush(display_);
    }

    unsigned long NativeId() const override { return window_; }

    Atom deleteAtom_;

private:
    Display* display_;
    HWND hwnd_;
    int x_;
    int y_;
    int width_;
    int height_;
    Window window_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

// Off screen: the back buffer is the window. On a terminal the texts and the
// bar are one line that is rewritten in place.
class OffscreenPresenter : public Presenter {
public:
    explicit OffscreenPresenter(HWND hwnd) : hwnd_(hwnd), terminal_(isatty(STDERR_FILENO) == 1) {}

    ~OffscreenPresenter() override { EndLine(); }

    void Show(bool visible) override {
        if (!visible) {
            Idle();   // the last state first
            EndLine();
        }
        visible_ = visible;
    }

    // The line is written when the loop is idle, so that a step's bar and
    // text appear together.
    void Present(_cairo_surface*) override { pending_ = terminal_ && visible_; }

    void Idle() override {
        if (!pending_) return;
        pending_ = false;
        WindowSummary summary = SummarizeWindow(hwnd_);
        std::string line;
        for (const std::string& text : summary.texts) {
            if (!line.empty()) line += ' ';
            line += text;
        }
        if (summary.hasProgress) {
            int span = summary.upper - summary.lower;
            int percent = span > 0 ? (summary.position - summary.lower) * 100 / span : 0;
            constexpr int kWidth = 30;
            int filled = std::clamp(percent, 0, 100) * kWidth / 100;
            char bar[64];
            std::snprintf(bar, sizeof bar, " [%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                          std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), percent);
            line += bar;
        }
        if (line == last_) return;
        last_ = line;
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
        std::fflush(stderr);
        printed_ = true;
    }

private:
    void EndLine() {
        if (printed_) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
        printed_ = false;
        last_.clear();
    }

    HWND hwnd_;
    bool terminal_;
    bool visible_ = false;
    bool pending_ = false;
    bool printed_ = false;
    std::string last_;
};

HWND NativeToWindow(Window window) {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    auto it = g_nativeWindows.find(window);
    return it == g_nativeWindows.end() ? nullptr : it->second;
}

}  // namespace

void MarkDisplayLost() { g_displayLost = true; }

void SetOffscreen(bool offscreen) {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_forceOffscreen = offscreen;
}

bool UsingDisplay() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    return g_display != nullptr;
}

std::unique_ptr<Presenter> CreatePresenter(HWND hwnd, const RECT& rect, const char* title) {
    if (Display* display = AcquireDisplay()) return std::make_unique<X11Presenter>(display, hwnd, rect, title);
    return std::make_unique<OffscreenPresenter>(hwnd);
}

int DisplayFd() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    return g_display && !Lost() ? ConnectionNumber(g_display) : -1;
}

void PumpDisplayEvents() {
    Display* display;
    {
        std::lock_guard<std::mutex> lock(g_displayMutex);
        display = g_display;
    }
    if (!display || Lost()) return;
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    while (!Lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        HWND hwnd = NativeToWindow(event.xany.window);
        if (!hwnd) continue;
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) InvalidateRect(hwnd, nullptr, TRUE);
            break;
        case KeyPress: {
            KeySym sym = XLookupKeysym(&event.xkey, 0);
            if (sym == XK_Escape) PostMessageA(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
            if (sym == XK_Return || sym == XK_KP_Enter) PostMessageA(hwnd, WM_KEYDOWN, VK_RETURN, 0);
            break;
        }
        case ClientMessage:
            if (event.xclient.message_type == protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
            }
            break;
        default:
            break;
        }
    }
}

unsigned long NativeWindowId(HWND hwnd) {
    std::lock_guard<std::mutex> lock(TableMutex());
    WindowRec* rec = FindLocked(hwnd);
    return rec && rec->presenter ? rec->presenter->NativeId() : 0;
}

}  // namespace mfc
