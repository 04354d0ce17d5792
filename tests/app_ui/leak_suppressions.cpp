// Cairo's font faces and the font configuration they load are caches that
// live as long as the process; the leak checker is told to ignore them in
// this suite, which is the one that draws text.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:cairo_toy_font_face_create\n";
}
