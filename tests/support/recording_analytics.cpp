/*
 * Turns calls on the two analytics clients into `RecordedCall` entries that tests can compare and
 * print. Two small adapters, one per client interface, append to a single mutex-guarded list, so
 * calls to either client keep their order relative to each other. The recorder and both adapters
 * share ownership of that list. A separate event logger keeps its own list under its own mutex,
 * and readers get copies in both cases.
 */
#include "tests/support/recording_analytics.h"

#include <ostream>

namespace vx::testing {

namespace {

// Absent parameters print as `nil` and an empty set as `{}`, so a failed comparison shows which of
// the two it was.
void print(std::ostream& out, const std::optional<AnalyticsParameters>& parameters) {
    if (!parameters) {
        out << "nil";
        return;
    }
    out << "{";
    bool first = true;
    for (const auto& [key, value] : *parameters) {
        out << (first ? "" : ", ") << key << ": ";
        // The generic lambda is instantiated for each alternative of the value, so each of them
        // needs a stream operator.
        std::visit([&](const auto& v) { out << v; }, value);
        first = false;
    }
    out << "}";
}

} // namespace

// A user property "plan" set to "pro" prints as `backend.setUserProperty(plan, nil, value=pro)`;
// the value part is left out when there is none.
std::ostream& operator<<(std::ostream& out, const RecordedCall& call) {
    out << call.method << "(" << call.name << ", ";
    print(out, call.parameters);
    if (call.value)
        out << ", value=" << *call.value;
    return out << ")";
}

std::ostream& operator<<(std::ostream& out, const RecordingEventLogger::Event& event) {
    out << event.name << " ";
    print(out, event.parameters);
    return out;
}

// Held through a shared_ptr by the recorder and both adapters, so a client that someone still
// holds after the recorder is gone can record without touching freed memory.
struct RecordingAnalyticsClients::State {
    std::mutex mutex;
    std::vector<RecordedCall> calls;
    void add(RecordedCall call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

namespace {

class Backend final : public BackendAnalyticsClient {
public:
    explicit Backend(std::shared_ptr<RecordingAnalyticsClients::State> state)
        : state_(std::move(state)) {}
    void logEvent(const std::string& name,
                  const std::optional<AnalyticsParameters>& parameters) override {
        state_->add({"backend.logEvent", name, parameters, std::nullopt});
    }
    void setUserProperty(const std::optional<std::string>& value,
                         const std::string& name) override {
        state_->add({"backend.setUserProperty", name, std::nullopt, value});
    }
    void logScreenView(const std::string& screenName) override {
        state_->add({"backend.logScreenView", screenName, std::nullopt, std::nullopt});
    }

private:
    std::shared_ptr<RecordingAnalyticsClients::State> state_;
};

class Product final : public ProductAnalyticsClient {
public:
    explicit Product(std::shared_ptr<RecordingAnalyticsClients::State> state)
        : state_(std::move(state)) {}
    void capture(const std::string& event,
                 const std::optional<AnalyticsParameters>& properties) override {
        state_->add({"product.capture", event, properties, std::nullopt});
    }
    void setPersonProperties(const AnalyticsParameters& properties) override {
        // This call has no event name, so the name stays empty and tests tell it apart by its
        // method.
        state_->add({"product.setPersonProperties", "", properties, std::nullopt});
    }
    void captureException(const std::exception& error,
                          const AnalyticsParameters& properties) override {
        // Only the text is kept: the exception is passed by reference and may not outlive the
        // call.
        state_->add({"product.captureException", error.what(), properties, std::nullopt});
    }
    void screen(const std::string& screenName) override {
        state_->add({"product.screen", screenName, std::nullopt, std::nullopt});
    }

private:
    std::shared_ptr<RecordingAnalyticsClients::State> state_;
};

} // namespace

RecordingAnalyticsClients::RecordingAnalyticsClients() : state_(std::make_shared<State>()) {
    // Both adapters get the same state, which is what puts their calls into one sequence.
    installAnalyticsClients(std::make_shared<Backend>(state_), std::make_shared<Product>(state_));
}

RecordingAnalyticsClients::~RecordingAnalyticsClients() {
    installAnalyticsClients(nullptr, nullptr);
}

std::vector<RecordedCall> RecordingAnalyticsClients::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<RecordedCall> RecordingAnalyticsClients::calls(const std::string& method) const {
    std::vector<RecordedCall> matching;
    // Walks the copy that the other overload took under the lock, so the mutex is not held while
    // filtering and calls arriving meanwhile are not seen.
    for (auto& call : calls())
        if (call.method == method)
            matching.push_back(call);
    return matching;
}

void RecordingEventLogger::logEvent(const std::string& name,
                                    const std::optional<AnalyticsParameters>& parameters) {
    std::lock_guard lock(mutex_);
    events_.push_back({name, parameters});
}

std::vector<RecordingEventLogger::Event> RecordingEventLogger::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingEventLogger::names() const {
    std::vector<std::string> names;
    for (auto& event : events())
        names.push_back(event.name);
    return names;
}

} // namespace vx::testing
