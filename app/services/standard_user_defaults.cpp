/*
 * Passes each settings read and write straight to one user-defaults store, either the process-wide
 * one or a store given by the caller.
 */
#include "app/services/standard_user_defaults.h"

#include <cassert>

namespace vx {

namespace {
// The standard store lives for the whole process; the pointer only refers to it.
std::shared_ptr<foundation::UserDefaults> standardDefaults() {
    // The aliasing constructor pairs an empty owner with the store's address: the pointer is not
    // null, but its last copy going away deletes nothing.
    return std::shared_ptr<foundation::UserDefaults>(std::shared_ptr<void>(),
                                                     &foundation::UserDefaults::standard());
}
} // namespace

StandardUserDefaults::StandardUserDefaults() : StandardUserDefaults(standardDefaults()) {}

StandardUserDefaults::StandardUserDefaults(std::shared_ptr<foundation::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
    // Tests the stored pointer, not ownership, so the non-owning standard store passes. The
    // methods below dereference it without a check of their own.
    assert(defaults_ && "StandardUserDefaults needs a store");
}

void StandardUserDefaults::set(const std::optional<foundation::PropertyListValue>& value,
                               const std::string& key) {
    defaults_->set(value, key);
}

double StandardUserDefaults::doubleValue(const std::string& key) {
    return defaults_->doubleValue(key);
}

std::int64_t StandardUserDefaults::integer(const std::string& key) {
    return defaults_->integer(key);
}

bool StandardUserDefaults::boolValue(const std::string& key) {
    return defaults_->boolValue(key);
}

std::optional<std::string> StandardUserDefaults::string(const std::string& key) {
    return defaults_->string(key);
}

} // namespace vx
