// Recording stand-ins for the analytics clients, shared by the tests of the app and the pipeline.
#pragma once

#include "app/services/analytics_clients.h"
#include "services/analytics_event_logging.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx::testing {

/// One call that reached a client, in the order the calls arrived.
struct RecordedCall {
    /// "backend.logEvent", "backend.setUserProperty", "backend.logScreenView", "product.capture",
    /// "product.setPersonProperties", "product.captureException" or "product.screen".
    std::string method;
    /// The event, property or screen name; the exception's what() for captureException.
    std::string name;
    std::optional<AnalyticsParameters> parameters;
    /// The property value for setUserProperty.
    std::optional<std::string> value;

    friend bool operator==(const RecordedCall&, const RecordedCall&) = default;
};

std::ostream& operator<<(std::ostream& out, const RecordedCall& call);

/// Both analytics clients, recording into one ordered list. Installed as the process-wide clients
/// for its lifetime; the dropping clients come back when it is destroyed.
class RecordingAnalyticsClients {
public:
    RecordingAnalyticsClients();
    ~RecordingAnalyticsClients();

    /// Every call so far.
    std::vector<RecordedCall> calls() const;
    /// The calls of one method.
    std::vector<RecordedCall> calls(const std::string& method) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

/// An event logger that records events; for components that take an `AnalyticsEventLogging`.
class RecordingEventLogger final : public AnalyticsEventLogging {
public:
    struct Event {
        std::string name;
        std::optional<AnalyticsParameters> parameters;
        friend bool operator==(const Event&, const Event&) = default;
    };

    void logEvent(const std::string& name,
                  const std::optional<AnalyticsParameters>& parameters = std::nullopt) override;
    /// Every event so far.
    std::vector<Event> events() const;
    /// The names of every event so far.
    std::vector<std::string> names() const;

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

std::ostream& operator<<(std::ostream& out, const RecordingEventLogger::Event& event);

} // namespace vx::testing
