// What the leak checker of a sanitized build is told to ignore, compiled
// into the reporter, the stand-in service and every test program so that a
// user of that build runs the programs as the tests do. Both are caches of
// third-party libraries kept until the process ends; nothing of this
// program's own is named here.
// - The font library (under the drawing library) keeps its configuration,
//   patterns and font sets for the life of the process.
// - The cryptography library (under the network layer) keeps per-thread
//   state until its thread-exit handler runs; a reporter that ends while
//   its upload thread is still on its way out is reported with that state.
// The sanitizer runtime calls this hook when present; an ordinary build
// never does.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libcrypto.so\n";
}
