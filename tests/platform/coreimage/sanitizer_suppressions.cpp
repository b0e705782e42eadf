// LeakSanitizer reads these when the tests run in the sanitizer build. x265 (behind libheif's
// HEVC encoder) keeps a few small allocations per encoder that it never frees; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
