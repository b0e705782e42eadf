// Services for driving onboarding screens over a real flow model: everything the model and the
// screens send (events, user properties, haptics, the completion) lands in one ordered journal.
#pragma once

#include "onboarding/onboarding_flow_model.h"
#include "platform/ui/uikit_haptics.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::testing {

/// One thing the onboarding did to its services.
struct JournalEntry {
    std::string kind; // "event", "property", "selection", "impact", "success", "mark"
    std::string name; // event or property name, impact style
    AnalyticsParameters parameters;
    std::string value; // property value
};

/// Everything in the order it happened.
struct OnboardingJournal {
    std::vector<JournalEntry> entries;

    /// "event onb_screen_view", "property user_intent", "impact medium", ...
    std::vector<std::string> summary() const {
        std::vector<std::string> lines;
        for (const auto& e : entries)
            lines.push_back(e.name.empty() ? e.kind : e.kind + " " + e.name);
        return lines;
    }
    /// The events named `name`, in order.
    std::vector<JournalEntry> events(const std::string& name) const {
        std::vector<JournalEntry> found;
        for (const auto& e : entries)
            if (e.kind == "event" && e.name == name)
                found.push_back(e);
        return found;
    }
    /// "onb_screen_view welcome" for each event, with its screen.
    std::vector<std::string> eventsWithScreens() const {
        std::vector<std::string> lines;
        for (const auto& e : entries)
            if (e.kind == "event") {
                auto screen = e.parameters.find("screen");
                lines.push_back(e.name + (screen == e.parameters.end()
                                              ? std::string()
                                              : " " + std::get<std::string>(screen->second)));
            }
        return lines;
    }
    /// The latest entry of `kind` named `name`; a test failure when there is none.
    const JournalEntry& last(const std::string& kind, const std::string& name) const {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->kind == kind && it->name == name)
                return *it;
        ADD_FAILURE() << "no " << kind << " " << name;
        static const JournalEntry none;
        return none;
    }
    /// The values the property `name` was set to, in order.
    std::vector<std::string> properties(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& e : entries)
            if (e.kind == "property" && e.name == name)
                values.push_back(e.value);
        return values;
    }
    /// "user_intent=objects" for each property set, in order.
    std::vector<std::string> properties() const {
        std::vector<std::string> lines;
        for (const auto& e : entries)
            if (e.kind == "property")
                lines.push_back(e.name + "=" + e.value);
        return lines;
    }
};

class JournalLogger final : public AnalyticsEventLogging {
public:
    explicit JournalLogger(OnboardingJournal& journal) : journal_(journal) {}
    void logEvent(const std::string& name,
                  const std::optional<AnalyticsParameters>& parameters) override {
        journal_.entries.push_back({"event", name, parameters.value_or(AnalyticsParameters{}), {}});
    }

private:
    OnboardingJournal& journal_;
};

class JournalProperties final : public UserPropertySetter {
public:
    explicit JournalProperties(OnboardingJournal& journal) : journal_(journal) {}
    void setStringProperty(const std::string& value, const std::string& name) override {
        journal_.entries.push_back({"property", name, {}, value});
    }

private:
    OnboardingJournal& journal_;
};

class JournalHaptics final : public HapticsPlaying {
public:
    explicit JournalHaptics(OnboardingJournal& journal) : journal_(journal) {}
    void playSelection() override { journal_.entries.push_back({"selection", "", {}, {}}); }
    void playImpact(ui::ImpactFeedbackStyle style) override {
        const char* names[] = {"light", "medium", "heavy", "soft", "rigid"};
        journal_.entries.push_back({"impact", names[static_cast<int>(style)], {}, {}});
    }
    void playSuccess() override { journal_.entries.push_back({"success", "", {}, {}}); }

private:
    OnboardingJournal& journal_;
};

/// Answers kept in memory.
class MemoryAnswers final : public OnboardingAnswersStoring {
public:
    std::optional<AcquisitionSource> source() const override { return source_; }
    void setSource(std::optional<AcquisitionSource> s) override { source_ = s; }
    std::optional<std::string> otherSourceText() const override { return other_; }
    void setOtherSourceText(const std::optional<std::string>& t) override { other_ = t; }
    std::optional<UserIntent> intent() const override { return intent_; }
    void setIntent(std::optional<UserIntent> i) override { intent_ = i; }

private:
    std::optional<AcquisitionSource> source_;
    std::optional<std::string> other_;
    std::optional<UserIntent> intent_;
};

/// A flow model over the journal, with answers in memory and a fixed light appearance; `now`
/// is the analytics clock. The completion is journaled as "mark".
inline std::shared_ptr<OnboardingFlowModel> makeJournaledModel(
    OnboardingJournal& journal, std::function<foundation::Date()> now,
    std::shared_ptr<OnboardingAnswersStoring> answers = std::make_shared<MemoryAnswers>()) {
    auto analytics = std::make_shared<OnboardingAnalytics>(
        std::make_shared<JournalLogger>(journal), std::make_shared<JournalProperties>(journal),
        std::move(now), [] { return std::string("light"); });
    return std::make_shared<OnboardingFlowModel>(OnboardingFlowModel::Dependencies{
        analytics, std::move(answers), std::make_shared<JournalHaptics>(journal), [&journal] {
            journal.entries.push_back({"mark", "", {}, {}});
        }});
}

/// What the device's haptics played since the recorder was last cleared: "selection",
/// "impact medium", "success".
inline std::vector<std::string> devicePatterns() {
    std::vector<std::string> lines;
    for (const auto& e : ui::HapticsRecorder::shared().events()) {
        switch (e.kind) {
        case ui::HapticEvent::Kind::selection:
            lines.push_back("selection");
            break;
        case ui::HapticEvent::Kind::impact:
            lines.push_back("impact");
            break;
        case ui::HapticEvent::Kind::notification:
            lines.push_back(e.type == ui::NotificationFeedbackType::success ? "success"
                                                                            : "notification");
            break;
        }
    }
    return lines;
}

} // namespace vx::testing
