#include "platform/metal/failure_injection.h"

#include <atomic>
#include <map>
#include <mutex>

namespace mtl::testing {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, int, std::less<>> active;
    // Lets the hot paths skip the lock while no test has asked for a failure.
    std::atomic<int> total{0};
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: guards may outlive static teardown
    return *r;
}
} // namespace

ScopedFailure::ScopedFailure(std::string_view point) : point_(point) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.active[point_];
    ++r.total;
}

ScopedFailure::~ScopedFailure() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.active.find(point_);
    if (it != r.active.end() && --it->second == 0)
        r.active.erase(it);
    --r.total;
}

bool shouldFail(std::string_view point) {
    Registry& r = registry();
    if (r.total.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(r.mutex);
    return r.active.find(point) != r.active.end();
}

} // namespace mtl::testing
