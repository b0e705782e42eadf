// Thread-sanitizer suppressions for this test binary (ignored by other builds).
//
// libstdc++ is not built with the sanitizer, so the atomic reference count inside a
// std::exception_ptr is invisible to it: when the error of a failed task, shared by all its
// waiters, is released last on another thread, its destruction looks like a race with a waiter that
// read it earlier. The tests' errors are std::runtime_errors, destroyed inside libstdc++.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:std::runtime_error::~runtime_error\n";
}
