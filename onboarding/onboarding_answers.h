// The onboarding's value types (what the user wants to remove, where they heard of the app, the
// routes of its navigation and the names of its screens in analytics) and the store that keeps the
// two answers in the standard user defaults, so that a restarted onboarding can preselect them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace foundation {
class UserDefaults;
}

namespace vx {

/// What the user wants to remove.
enum class UserIntent {
    /// People the user knows ("known").
    knownPeople,
    /// People in the background the user does not know ("background").
    unknownPeople,
    /// Objects ("objects").
    objects,
};

/// Every intent, in declaration order.
inline constexpr std::array<UserIntent, 3> allUserIntents{
    UserIntent::knownPeople, UserIntent::unknownPeople, UserIntent::objects};
/// The stored and reported form: "known", "background" or "objects".
std::string_view rawValue(UserIntent intent);
/// The intent whose raw value is exactly `raw` (case-sensitive, whole string), else nothing.
std::optional<UserIntent> userIntentFromRawValue(std::string_view raw);
std::ostream& operator<<(std::ostream& out, UserIntent intent);

/// Where the user heard of the app.
enum class AcquisitionSource {
    socialMedia,
    searchEngine,
    aiAssistant,
    appStore,
    tvAd,
    wordOfMouth,
    other,
};

/// Every source, in the order the source question lists them.
inline constexpr std::array<AcquisitionSource, 7> allAcquisitionSources{
    AcquisitionSource::socialMedia, AcquisitionSource::searchEngine, AcquisitionSource::aiAssistant,
    AcquisitionSource::appStore,    AcquisitionSource::tvAd,         AcquisitionSource::wordOfMouth,
    AcquisitionSource::other};
/// The stored and reported form: "social_media", "search_engine", "ai_assistant", "app_store",
/// "tv_ad", "word_of_mouth" or "other".
std::string_view rawValue(AcquisitionSource source);
/// The source whose raw value is exactly `raw`, else nothing.
std::optional<AcquisitionSource> acquisitionSourceFromRawValue(std::string_view raw);
std::ostream& operator<<(std::ostream& out, AcquisitionSource source);

/// One element of the onboarding's navigation path; the welcome screen is the root and has none.
class OnboardingRoute {
public:
    /// The cases, in declaration order.
    enum class Case { source, intent, sales };

    /// The source question.
    static OnboardingRoute source() {
        return OnboardingRoute(Case::source, UserIntent::knownPeople);
    }
    /// The intent question.
    static OnboardingRoute intent() {
        return OnboardingRoute(Case::intent, UserIntent::knownPeople);
    }
    /// The example screen for `intent`.
    static OnboardingRoute sales(UserIntent intent) { return OnboardingRoute(Case::sales, intent); }

    /// Which screen the route shows.
    Case routeCase() const { return case_; }
    /// The intent a `sales` route carries; nothing for the other cases.
    std::optional<UserIntent> salesIntent() const {
        return case_ == Case::sales ? std::optional(intent_) : std::nullopt;
    }

    /// Same case and, for `sales`, the same intent.
    friend bool operator==(const OnboardingRoute& a, const OnboardingRoute& b) {
        return a.case_ == b.case_ && (a.case_ != Case::sales || a.intent_ == b.intent_);
    }
    /// Combines the case's position and, for `sales`, the intent's raw value.
    std::size_t hashValue() const;

private:
    OnboardingRoute(Case routeCase, UserIntent intent) : case_(routeCase), intent_(intent) {}

    Case case_;
    UserIntent intent_; // meaningful for `sales` only
};

std::ostream& operator<<(std::ostream& out, const OnboardingRoute& route);

/// The name of an onboarding screen in analytics, with its fixed step number.
enum class OnboardingScreen {
    welcome,
    source,
    intent,
    sales,
    /// The sheet of further reasons over the example screen; shares its step.
    moreReasons,
};

/// The parameter "screen": "welcome", "source", "intent", "sales" or "more_reasons".
std::string_view rawValue(OnboardingScreen screen);
/// The parameter "step": 1, 2, 3, 4 and 4.
int step(OnboardingScreen screen);
std::ostream& operator<<(std::ostream& out, OnboardingScreen screen);

/// Where the onboarding keeps its answers. Main thread only.
class OnboardingAnswersStoring {
public:
    virtual ~OnboardingAnswersStoring() = default;
    /// The source answer, or nothing.
    virtual std::optional<AcquisitionSource> source() const = 0;
    /// Stores the source answer; nothing removes it.
    virtual void setSource(std::optional<AcquisitionSource> source) = 0;
    /// The free text given with the answer `other`, or nothing.
    virtual std::optional<std::string> otherSourceText() const = 0;
    /// Stores the free text; nothing removes it.
    virtual void setOtherSourceText(const std::optional<std::string>& text) = 0;
    /// The intent answer, or nothing.
    virtual std::optional<UserIntent> intent() const = 0;
    /// Stores the intent answer; nothing removes it.
    virtual void setIntent(std::optional<UserIntent> intent) = 0;
};

/// The answers as strings in the user defaults: "onb_answer_source" and "onb_answer_intent" hold
/// raw values, "onb_answer_source_other" the text as given. A stored value that matches no raw
/// value reads as nothing, so a damaged or outdated answer shows the question unanswered.
///
/// Main thread only (the flow model's); each read and write is one user-defaults access.
class UserDefaultsOnboardingAnswersStore final : public OnboardingAnswersStoring {
public:
    static constexpr const char* sourceKey = "onb_answer_source";
    static constexpr const char* otherSourceTextKey = "onb_answer_source_other";
    static constexpr const char* intentKey = "onb_answer_intent";

    /// Over the app's standard user defaults.
    UserDefaultsOnboardingAnswersStore();
    /// Over `userDefaults`, which must outlive the store.
    explicit UserDefaultsOnboardingAnswersStore(foundation::UserDefaults& userDefaults);

    std::optional<AcquisitionSource> source() const override;
    void setSource(std::optional<AcquisitionSource> source) override;
    std::optional<std::string> otherSourceText() const override;
    /// Invalid UTF-8 in `text` is stored repaired (each bad sequence as U+FFFD): the settings file
    /// cannot hold it as given.
    void setOtherSourceText(const std::optional<std::string>& text) override;
    std::optional<UserIntent> intent() const override;
    void setIntent(std::optional<UserIntent> intent) override;

private:
    foundation::UserDefaults& userDefaults_;
};

} // namespace vx

template <>
struct std::hash<vx::OnboardingRoute> {
    std::size_t operator()(const vx::OnboardingRoute& route) const noexcept {
        return route.hashValue();
    }
};
