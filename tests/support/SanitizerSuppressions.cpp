// Reports from inside the SVG engine's own libraries, which are not ours to fix. The sanitizer
// runtimes ask the program for these; builds without sanitizers never call them.
//
// LeakSanitizer: librsvg 2.54 never frees the internal entities a DOCTYPE declares (libxml2
// allocates their values).
// ThreadSanitizer: GLib and librsvg lock with their own futex-based mutexes and atomics, which
// it cannot see in these uninstrumented libraries, so memory they pass between their own
// critical sections (g_slice magazines, librsvg's caches) looks raced.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:xmlParseEntityValue\n"; }

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:librsvg-2.so\n"
           "race:libcairo.so\n"
           "race:libpixman-1.so\n";
}
