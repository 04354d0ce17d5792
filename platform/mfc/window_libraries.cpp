// The window's libraries, cairo and Xlib, are loaded when a window first
// needs them, not when the program starts: a headless run (no display, no
// painted window) never maps them, nor fontconfig, freetype, pixman and the
// X connection libraries behind them.
//
// Every function of theirs that the framework calls is defined here under
// its own name and prototype (the libraries' headers declare them, so the
// compiler checks each definition against its declaration) and forwards to
// the library's own, looked up on its first call. The program is not linked
// against either library.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

enum Library { kX11, kCairo, kLibraries };

// The library, loaded on first use; null when it cannot be loaded.
void* Handle(Library library) {
    static const char* const kNames[kLibraries] = {"libX11.so.6", "libcairo.so.2"};
    static void* handles[kLibraries] = {};
    static std::once_flag once[kLibraries];
    std::call_once(once[library], [library] {
        handles[library] = dlopen(kNames[library], RTLD_NOW | RTLD_LOCAL);
        if (!handles[library]) std::fprintf(stderr, "kelo-reporter: %s\n", dlerror());
    });
    return handles[library];
}

// The library's own function. Only the first calls (XInitThreads and
// XOpenDisplay, which let the program go on without a display) can meet a
// library that did not load; past them a missing function is a broken
// installation, and the program stops saying which.
void* Resolve(Library library, const char* name) {
    void* handle = Handle(library);
    void* function = handle ? dlsym(handle, name) : nullptr;
    if (!function) {
        std::fprintf(stderr, "kelo-reporter: %s cannot be found\n", name);
        std::abort();
    }
    return function;
}

}  // namespace

#define KELO_FORWARD(library, ret, name, params, args)                                          \
    extern "C" ret name params {                                                                \
        static const auto real = reinterpret_cast<ret(*) params>(Resolve(library, #name)); \
        return real args;                                                                       \
    }

// Without the library there is no display: the windows go on off screen.
extern "C" Status XInitThreads() {
    if (!Handle(kX11)) return 0;
    static const auto real = reinterpret_cast<Status (*)()>(Resolve(kX11, "XInitThreads"));
    return real();
}

extern "C" Display* XOpenDisplay(const char* name) {
    if (!Handle(kX11)) return nullptr;
    static const auto real = reinterpret_cast<Display* (*)(const char*)>(Resolve(kX11, "XOpenDisplay"));
    return real(name);
}

KELO_FORWARD(kX11, XClassHint *, XAllocClassHint, (), ())
KELO_FORWARD(kX11, XSizeHints *, XAllocSizeHints, (), ())
KELO_FORWARD(kX11, int, XChangeProperty, (Display* a0, Window a1, Atom a2, Atom a3, int a4, int a5, const unsigned char* a6, int a7), (a0, a1, a2, a3, a4, a5, a6, a7))
KELO_FORWARD(kX11, int, XCloseDisplay, (Display* a0), (a0))
KELO_FORWARD(kX11, XImage *, XCreateImage, (Display* a0, Visual* a1, unsigned int a2, int a3, int a4, char* a5, unsigned int a6, unsigned int a7, int a8, int a9), (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))
KELO_FORWARD(kX11, Window, XCreateWindow, (Display* a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5, unsigned int a6, int a7, unsigned int a8, Visual* a9, unsigned long a10, XSetWindowAttributes* a11), (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11))
KELO_FORWARD(kX11, int, XDestroyWindow, (Display* a0, Window a1), (a0, a1))
KELO_FORWARD(kX11, int, XFlush, (Display* a0), (a0))
KELO_FORWARD(kX11, int, XFree, (void* a0), (a0))
KELO_FORWARD(kX11, Atom, XInternAtom, (Display* a0, const char* a1, int a2), (a0, a1, a2))
KELO_FORWARD(kX11, XPixmapFormatValues *, XListPixmapFormats, (Display* a0, int* a1), (a0, a1))
KELO_FORWARD(kX11, KeySym, XLookupKeysym, (XKeyEvent* a0, int a1), (a0, a1))
KELO_FORWARD(kX11, int, XMapRaised, (Display* a0, Window a1), (a0, a1))
KELO_FORWARD(kX11, int, XMoveWindow, (Display* a0, Window a1, int a2, int a3), (a0, a1, a2, a3))
KELO_FORWARD(kX11, int, XNextEvent, (Display* a0, XEvent* a1), (a0, a1))
KELO_FORWARD(kX11, int, XPending, (Display* a0), (a0))
KELO_FORWARD(kX11, int, XPutImage, (Display* a0, Drawable a1, GC a2, XImage* a3, int a4, int a5, int a6, int a7, unsigned int a8, unsigned int a9), (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))
KELO_FORWARD(kX11, int, XSetClassHint, (Display* a0, Window a1, XClassHint* a2), (a0, a1, a2))
KELO_FORWARD(kX11, XErrorHandler, XSetErrorHandler, (XErrorHandler a0), (a0))
KELO_FORWARD(kX11, void, XSetIOErrorExitHandler, (Display* a0, XIOErrorExitHandler a1, void* a2), (a0, a1, a2))
KELO_FORWARD(kX11, XIOErrorHandler, XSetIOErrorHandler, (XIOErrorHandler a0), (a0))
KELO_FORWARD(kX11, void, XSetWMNormalHints, (Display* a0, Window a1, XSizeHints* a2), (a0, a1, a2))
KELO_FORWARD(kX11, int, XSetWMProtocols, (Display* a0, Window a1, Atom* a2, int a3), (a0, a1, a2, a3))
KELO_FORWARD(kX11, int, XStoreName, (Display* a0, Window a1, const char* a2), (a0, a1, a2))
KELO_FORWARD(kX11, int, XUnmapWindow, (Display* a0, Window a1), (a0, a1))
KELO_FORWARD(kCairo, void, cairo_clip, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, cairo_t *, cairo_create, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_destroy, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_fill, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_font_extents, (cairo_t *a0, cairo_font_extents_t *a1), (a0, a1))
KELO_FORWARD(kCairo, cairo_surface_t *, cairo_image_surface_create, (cairo_format_t a0, int a1, int a2), (a0, a1, a2))
KELO_FORWARD(kCairo, unsigned char *, cairo_image_surface_get_data, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, int, cairo_image_surface_get_height, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, int, cairo_image_surface_get_stride, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, int, cairo_image_surface_get_width, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_move_to, (cairo_t *a0, double a1, double a2), (a0, a1, a2))
KELO_FORWARD(kCairo, void, cairo_new_path, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_paint, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_rectangle, (cairo_t *a0, double a1, double a2, double a3, double a4), (a0, a1, a2, a3, a4))
KELO_FORWARD(kCairo, void, cairo_restore, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_save, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_select_font_face, (cairo_t *a0, const char *a1, cairo_font_slant_t a2, cairo_font_weight_t a3), (a0, a1, a2, a3))
KELO_FORWARD(kCairo, void, cairo_set_antialias, (cairo_t *a0, cairo_antialias_t a1), (a0, a1))
KELO_FORWARD(kCairo, void, cairo_set_fill_rule, (cairo_t *a0, cairo_fill_rule_t a1), (a0, a1))
KELO_FORWARD(kCairo, void, cairo_set_font_size, (cairo_t *a0, double a1), (a0, a1))
KELO_FORWARD(kCairo, void, cairo_set_line_width, (cairo_t *a0, double a1), (a0, a1))
KELO_FORWARD(kCairo, void, cairo_set_operator, (cairo_t *a0, cairo_operator_t a1), (a0, a1))
KELO_FORWARD(kCairo, void, cairo_set_source_rgb, (cairo_t *a0, double a1, double a2, double a3), (a0, a1, a2, a3))
KELO_FORWARD(kCairo, void, cairo_set_source_surface, (cairo_t *a0, cairo_surface_t *a1, double a2, double a3), (a0, a1, a2, a3))
KELO_FORWARD(kCairo, void, cairo_show_text, (cairo_t *a0, const char *a1), (a0, a1))
KELO_FORWARD(kCairo, void, cairo_stroke, (cairo_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_surface_destroy, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_surface_flush, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_surface_mark_dirty, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, cairo_status_t, cairo_surface_status, (cairo_surface_t *a0), (a0))
KELO_FORWARD(kCairo, void, cairo_text_extents, (cairo_t *a0, const char *a1, cairo_text_extents_t *a2), (a0, a1, a2))
KELO_FORWARD(kCairo, void, cairo_translate, (cairo_t *a0, double a1, double a2), (a0, a1, a2))
KELO_FORWARD(kCairo, cairo_surface_t *, cairo_xlib_surface_create, (Display *a0, Drawable a1, Visual *a2, int a3, int a4), (a0, a1, a2, a3, a4))
