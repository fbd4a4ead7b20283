// LeakSanitizer: fontconfig, which GTK's text drawing loads, keeps its configuration and font
// caches for the life of the process and never frees them. Builds without sanitizers never call this.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
