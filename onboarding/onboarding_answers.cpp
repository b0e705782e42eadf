/*
 * Turns the onboarding's enumerations into fixed strings and back, and keeps the answers in the
 * user defaults. The `rawValue` switches hold the strings; lookup, printing of the enumerations
 * and the store go through them, so changing the string of an intent or source also makes answers
 * stored under the old one read as nothing.
 */
#include "onboarding/onboarding_answers.h"

#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"

#include <functional>
#include <string_view>

namespace vx {

namespace {

// Compares against `rawValue` itself, so the two directions cannot drift apart. "background" fails
// on the first intent and matches the second; "Background" or an empty text matches none.
template <typename T, std::size_t N>
std::optional<T> caseFromRawValue(const std::array<T, N>& cases, std::string_view raw) {
    for (T value : cases)
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

} // namespace

std::string_view rawValue(UserIntent intent) {
    // There is no default label, so a compiler that checks switches can point out a case added
    // later. The empty view below is reached only by a value outside the enumeration.
    switch (intent) {
    case UserIntent::knownPeople:
        return "known";
    case UserIntent::unknownPeople:
        return "background";
    case UserIntent::objects:
        return "objects";
    }
    return {};
}

std::optional<UserIntent> userIntentFromRawValue(std::string_view raw) {
    return caseFromRawValue(allUserIntents, raw);
}

std::ostream& operator<<(std::ostream& out, UserIntent intent) {
    return out << rawValue(intent);
}

// A new source needs both a case here and an entry in `allAcquisitionSources`: without the entry
// its string would be stored but read back as nothing.
std::string_view rawValue(AcquisitionSource source) {
    switch (source) {
    case AcquisitionSource::socialMedia:
        return "social_media";
    case AcquisitionSource::searchEngine:
        return "search_engine";
    case AcquisitionSource::aiAssistant:
        return "ai_assistant";
    case AcquisitionSource::appStore:
        return "app_store";
    case AcquisitionSource::tvAd:
        return "tv_ad";
    case AcquisitionSource::wordOfMouth:
        return "word_of_mouth";
    case AcquisitionSource::other:
        return "other";
    }
    return {};
}

std::optional<AcquisitionSource> acquisitionSourceFromRawValue(std::string_view raw) {
    return caseFromRawValue(allAcquisitionSources, raw);
}

std::ostream& operator<<(std::ostream& out, AcquisitionSource source) {
    return out << rawValue(source);
}

std::size_t OnboardingRoute::hashValue() const {
    // The seed is the case's position: 0 for source, 1 for intent, 2 for sales. Only sales mixes
    // in its intent, because equality ignores that field for the others and equal routes must hash
    // alike.
    std::size_t seed = static_cast<std::size_t>(case_);
    if (case_ == Case::sales) {
        // The usual hash_combine mix, so that the case and the intent both count.
        seed ^= std::hash<std::string_view>{}(rawValue(intent_)) + 0x9e3779b97f4a7c15ULL +
                (seed << 6) + (seed >> 2);
    }
    return seed;
}

std::ostream& operator<<(std::ostream& out, const OnboardingRoute& route) {
    switch (route.routeCase()) {
    case OnboardingRoute::Case::source:
        return out << "source";
    case OnboardingRoute::Case::intent:
        return out << "intent";
    case OnboardingRoute::Case::sales:
        // The dereference relies on `salesIntent` holding a value for this case; the output is,
        // for example, "sales(background)".
        return out << "sales(" << *route.salesIntent() << ")";
    }
    return out;
}

std::string_view rawValue(OnboardingScreen screen) {
    switch (screen) {
    case OnboardingScreen::welcome:
        return "welcome";
    case OnboardingScreen::source:
        return "source";
    case OnboardingScreen::intent:
        return "intent";
    case OnboardingScreen::sales:
        return "sales";
    case OnboardingScreen::moreReasons:
        return "more_reasons";
    }
    return {};
}

int step(OnboardingScreen screen) {
    switch (screen) {
    case OnboardingScreen::welcome:
        return 1;
    case OnboardingScreen::source:
        return 2;
    case OnboardingScreen::intent:
        return 3;
    case OnboardingScreen::sales:
    case OnboardingScreen::moreReasons:
        return 4;
    }
    // 0 lies outside the real steps 1 to 4.
    return 0;
}

std::ostream& operator<<(std::ostream& out, OnboardingScreen screen) {
    return out << rawValue(screen);
}

UserDefaultsOnboardingAnswersStore::UserDefaultsOnboardingAnswersStore()
    : UserDefaultsOnboardingAnswersStore(foundation::UserDefaults::standard()) {}

UserDefaultsOnboardingAnswersStore::UserDefaultsOnboardingAnswersStore(
    foundation::UserDefaults& userDefaults)
    : userDefaults_(userDefaults) {}

std::optional<AcquisitionSource> UserDefaultsOnboardingAnswersStore::source() const {
    auto stored = userDefaults_.string(sourceKey);
    // A missing key and an unknown string both give nothing, but reading does not remove the
    // unknown string.
    return stored ? acquisitionSourceFromRawValue(*stored) : std::nullopt;
}

// The free text has a key of its own and is not touched here, so moving from `other` to another
// source leaves it stored until `setOtherSourceText` changes it.
void UserDefaultsOnboardingAnswersStore::setSource(std::optional<AcquisitionSource> source) {
    if (source)
        userDefaults_.set(std::string(rawValue(*source)), sourceKey);
    else
        userDefaults_.removeObject(sourceKey);
}

std::optional<std::string> UserDefaultsOnboardingAnswersStore::otherSourceText() const {
    return userDefaults_.string(otherSourceTextKey);
}

void UserDefaultsOnboardingAnswersStore::setOtherSourceText(
    const std::optional<std::string>& text) {
    // An empty string still counts as text and is stored; only an absent value removes the key.
    if (text) {
        // Stored repaired rather than refused: a property list's strings are UTF-8 without NUL.
        std::string stored;
        // Going byte by byte is enough, because in UTF-8 a zero byte is always NUL itself and
        // never part of a longer character. The three bytes a, NUL, b become five: a, the three
        // bytes of U+FFFD, b.
        for (char c : foundation::sanitizedUtf8(*text))
            stored += c == '\0' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1);
        userDefaults_.set(std::move(stored), otherSourceTextKey);
    } else {
        userDefaults_.removeObject(otherSourceTextKey);
    }
}

std::optional<UserIntent> UserDefaultsOnboardingAnswersStore::intent() const {
    auto stored = userDefaults_.string(intentKey);
    return stored ? userIntentFromRawValue(*stored) : std::nullopt;
}

void UserDefaultsOnboardingAnswersStore::setIntent(std::optional<UserIntent> intent) {
    if (intent)
        userDefaults_.set(std::string(rawValue(*intent)), intentKey);
    else
        userDefaults_.removeObject(intentKey);
}

} // namespace vx
