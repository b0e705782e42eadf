/*
 * Keeps one process-wide reporter behind a mutex and calls it for each error built by make, which
 * report also uses.
 */
#include "services/general_error.h"

#include <memory>
#include <mutex>

namespace vx {

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const GeneralErrorReporter> reporter;
};

// Never destroyed, so errors made during static teardown still find it.
Slot& slot() {
    static Slot* instance = new Slot();
    return *instance;
}

// Returns shared ownership, so the callback runs outside the lock and outlives a replacement made
// meanwhile.
std::shared_ptr<const GeneralErrorReporter> reporter() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.reporter;
}

} // namespace

void installGeneralErrorReporter(GeneralErrorReporter reporter) {
    // An empty function is stored as a null pointer, which make tests before calling.
    auto next =
        reporter ? std::make_shared<const GeneralErrorReporter>(std::move(reporter)) : nullptr;
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.reporter = std::move(next);
}

GeneralError GeneralError::make(std::string message) {
    GeneralError error(std::move(message));
    if (auto report = reporter())
        (*report)(error);
    return error;
}

void GeneralError::report(std::string message) {
    (void)make(std::move(message));
}

} // namespace vx
