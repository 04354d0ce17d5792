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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "platform/mfc/internal.h"
#include "platform/win32/console.h"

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
// would talk to the server. The list itself is never destroyed, so that
// what it keeps stays reachable to the end of the process.
std::vector<void*>& g_abandoned = *new std::vector<void*>;

// Asked for once per connection: interning an atom is a round trip, and a
// server that is busy (another client holding a grab, say) holds every
// round trip as long as it likes.
Atom g_protocolsAtom = None;
Atom g_deleteAtom = None;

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

// Closing a connection waits for the server to answer. The program's exit
// must not wait on a server that does not: the close gets a while, then
// the connection is left to the end of the process.
constexpr auto kDisplayCloseTime = std::chrono::seconds(2);

void CloseDisplayBounded(Display* display) {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([display, closed] {
        XCloseDisplay(display);
        closed->set_value();
    }).detach();
    done.wait_for(kDisplayCloseTime);
}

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
        g_protocolsAtom = XInternAtom(g_display, "WM_PROTOCOLS", False);
        g_deleteAtom = XInternAtom(g_display, "WM_DELETE_WINDOW", False);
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
            CloseDisplayBounded(g_display);
        }
        g_display = nullptr;
        g_displayLost = false;
    }
}

// Whether the back buffer's pixels (cairo's RGB24: 32 bits per pixel,
// 0x00RRGGBB in host order) can go to a window of the default visual as
// they are: a 24-bit true-colour visual with the usual masks, stored in
// 32-bit pixels, as the usual desktop and Xvfb have.
bool TakesBufferPixels(Display* display, int screen) {
    const Visual* visual = DefaultVisual(display, screen);
    if (DefaultDepth(display, screen) != 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF)
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool word = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == 24) word = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return word;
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

        deleteAtom_ = g_deleteAtom;
        XSetWMProtocols(display_, window_, &deleteAtom_, 1);

        // The frames go out as plain images where the display takes the
        // buffer's pixels. Cairo's own X surface is kept for other
        // displays only: when the server hangs up in the middle of a frame,
        // it can wait for ever for the server to take the frame's pixels.
        visual_ = DefaultVisual(display_, screen);
        gc_ = DefaultGC(display_, screen);
        if (!TakesBufferPixels(display_, screen))
            surface_ = cairo_xlib_surface_create(display_, window_, visual_, width_, height_);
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
            if (surface_) g_abandoned.push_back(surface_);
        } else {
            if (surface_) cairo_surface_destroy(surface_);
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
        if (!surface_) {
            PutPixels(buffer);
            return;
        }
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
    // One frame as one image request: nothing waits for the server.
    void PutPixels(_cairo_surface* buffer) {
        cairo_surface_flush(buffer);
        auto* pixels = reinterpret_cast<char*>(cairo_image_surface_get_data(buffer));
        const int width = std::min(width_, cairo_image_surface_get_width(buffer));
        const int height = std::min(height_, cairo_image_surface_get_height(buffer));
        if (!pixels || width <= 0 || height <= 0) return;
        XImage* image = XCreateImage(display_, visual_, 24, ZPixmap, 0, pixels, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 32, cairo_image_surface_get_stride(buffer));
        if (!image) return;
        image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;  // the host's
        XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        image->data = nullptr;  // the buffer's own
        XDestroyImage(image);
        XFlush(display_);
    }

    Display* display_;
    HWND hwnd_;
    int x_;
    int y_;
    int width_;
    int height_;
    Window window_ = 0;
    Visual* visual_ = nullptr;
    GC gc_ = nullptr;
    cairo_surface_t* surface_ = nullptr;  // only where the display does not take the buffer's pixels
};

// Off screen: the back buffer is the window. On a terminal the texts and the
// bar are one line that is rewritten in place.
class OffscreenPresenter : public Presenter {
public:
    OffscreenPresenter(HWND hwnd, bool paints) : hwnd_(hwnd), terminal_(isatty(STDERR_FILENO) == 1), paints_(paints) {}

    bool Paints() const override { return paints_; }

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
        win32::ShowStatusLine(line);
        printed_ = true;
    }

private:
    void EndLine() {
        if (printed_) win32::EndStatusLine();
        printed_ = false;
        last_.clear();
    }

    HWND hwnd_;
    bool terminal_;
    bool paints_;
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
    bool forced;
    {
        std::lock_guard<std::mutex> lock(g_displayMutex);
        forced = g_forceOffscreen;
    }
    // Off screen on request, the pixels are read back (tests); without a
    // display nobody reads them.
    return std::make_unique<OffscreenPresenter>(hwnd, forced);
}

int DisplayFd() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    return g_display && !Lost() ? ConnectionNumber(g_display) : -1;
}

void PumpDisplayEvents() {
    Display* display;
    Atom protocols;
    Atom deleteWindow;
    {
        std::lock_guard<std::mutex> lock(g_displayMutex);
        display = g_display;
        protocols = g_protocolsAtom;
        deleteWindow = g_deleteAtom;
    }
    if (!display || Lost()) return;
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

BOOL IsWindowOnDisplay(HWND hwnd) { return mfc::NativeWindowId(hwnd) != 0 && mfc::DisplayFd() >= 0 ? TRUE : FALSE; }
