// The runtime's class-by-name lookup: the names of the classes the process has registered. A
// test program registers "XCTestCase" before anything runs, so the app's entry can tell that it
// is hosting tests; the app itself registers nothing under that name.
//
//     foundation::registerClassName("XCTestCase");
//     if (foundation::classNamed("XCTestCase")) { ... }
//
// THREAD-SAFETY: any thread.
#pragma once

#include <string>

namespace foundation {

/// Registers `name` as a class of this process (registering it again changes nothing).
void registerClassName(const std::string& name);
/// True when a class named `name` is registered.
bool classNamed(const std::string& name);
/// Forgets `name` (tests that check both branches of an entry).
void unregisterClassName(const std::string& name);

} // namespace foundation
