/*
 * Keeps one process-wide set of names behind a mutex, which registering, looking up and forgetting
 * a name each hold for their single set operation.
 */
#include "platform/foundation/class_registry.h"

#include <mutex>
#include <set>

namespace foundation {
namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> names;
};

// Built on the first call, so static initialisers in other source files can register names
// whatever order they run in.
Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

void registerClassName(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.names.insert(name);
}

bool classNamed(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.names.count(name) != 0;
}

void unregisterClassName(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.names.erase(name);
}

} // namespace foundation
