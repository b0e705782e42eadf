// The save-method setting: its values, the precedence of "saveMethod" over the two older keys,
// and the stream (the current value first, every set sent, even an unchanged one).
#include "pipeline/photos/save_method_store.h"
#include "tests/pipeline/photos/photos_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx {
namespace {

using ::testing::ElementsAre;

// Checks the strings of the save methods, then how a store works out the method from up to three
// settings and sends it to observers. Each store test has its own map of settings and looks at the
// store from two sides: saveMethod() reads the settings when called, while the publisher holds a
// value of its own from first use. A setting written around the store is therefore seen by the
// first, and by the second only if it came before that use.
TEST(SaveMethodTest, RawValuesRoundTripInTheirOrder) {
    const std::pair<SaveMethod, const char*> expected[] = {
        {SaveMethod::newPhotoToday, "new_today"},
        {SaveMethod::newPhotoOriginalDate, "new_original_date"},
        {SaveMethod::editOriginal, "edit_original"}};
    for (std::size_t i = 0; i < 3; ++i) {
        // The order of allSaveMethods is part of what is checked, so moving an entry there breaks
        // this test.
        EXPECT_EQ(allSaveMethods[i], expected[i].first);
        EXPECT_EQ(rawValue(expected[i].first), expected[i].second);
        EXPECT_EQ(saveMethodFromRawValue(expected[i].second), expected[i].first);
    }
    // This is a value of the older "saveChoice" key and is not accepted as a save method; the next
    // line shows that case matters.
    EXPECT_EQ(saveMethodFromRawValue("replaceOriginal"), std::nullopt);
    EXPECT_EQ(saveMethodFromRawValue("Edit_Original"), std::nullopt);
}

TEST(SaveMethodStoreTest, TheStoredMethodWinsThenTheOlderStringThenTheOlderBoolean) {
    struct Case {
        const char* name;
        // An empty optional means the key is absent, since set() erases on no value.
        std::optional<foundation::PropertyListValue> saveMethod, saveChoice, keepOriginalDate;
        // A "saveMethod" that is unknown or of another type counts as absent. So "bogus" with the
        // Boolean true gives newPhotoOriginalDate, and the number 2 with "replaceOriginal" gives
        // editOriginal. In "saveChoice" only "replaceOriginal" decides; "keepOriginal" passes the
        // choice on to the Boolean.
        SaveMethod expected;
    } cases[] = {
        {"nothing stored", {}, {}, {}, SaveMethod::newPhotoToday},
        {"stored edit", "edit_original", {}, {}, SaveMethod::editOriginal},
        {"stored original date", "new_original_date", {}, {}, SaveMethod::newPhotoOriginalDate},
        {"stored today beats both older keys", "new_today", "replaceOriginal", true,
         SaveMethod::newPhotoToday},
        {"older string beats older Boolean", {}, "replaceOriginal", true, SaveMethod::editOriginal},
        {"other older string falls to the Boolean",
         {},
         "keepOriginal",
         true,
         SaveMethod::newPhotoOriginalDate},
        {"unknown stored value is ignored", "bogus", {}, true, SaveMethod::newPhotoOriginalDate},
        {"unknown stored value, nothing else", "bogus", {}, {}, SaveMethod::newPhotoToday},
        {"Boolean false", {}, {}, false, SaveMethod::newPhotoToday},
        {"stored value of another type is ignored",
         2,
         "replaceOriginal",
         {},
         SaveMethod::editOriginal},
    };
    for (const Case& c : cases) {
        auto defaults = std::make_shared<testing::InMemoryUserDefaults>();
        defaults->set(c.saveMethod, "saveMethod");
        defaults->set(c.saveChoice, "saveChoice");
        defaults->set(c.keepOriginalDate, "keepOriginalDateEnabled");
        EXPECT_EQ(SaveMethodStore(defaults).saveMethod(), c.expected) << c.name;
    }
}

TEST(SaveMethodStoreTest, SettingWritesOnlySaveMethodAndIsSentToEveryObserver) {
    auto defaults = std::make_shared<testing::InMemoryUserDefaults>();
    // With no "saveMethod" stored, this key makes editOriginal the method from the start, ahead of
    // the Boolean below.
    defaults->set(foundation::PropertyListValue("replaceOriginal"), "saveChoice");
    defaults->set(foundation::PropertyListValue(true), "keepOriginalDateEnabled");
    SaveMethodStore store(defaults);

    std::vector<SaveMethod> early;
    // The result must be kept in a variable, because dropping it would end the subscription; the
    // current value is already in the vector when this returns.
    auto earlySubscription =
        store.saveMethodPublisher().sink([&](SaveMethod method) { early.push_back(method); });
    store.setSaveMethod(SaveMethod::editOriginal); // already the method, sent all the same
    store.setSaveMethod(SaveMethod::newPhotoToday);
    store.setSaveMethod(SaveMethod::editOriginal);

    EXPECT_EQ(defaults->find("saveMethod"), foundation::PropertyListValue("edit_original"));
    // The older keys are neither written nor removed.
    EXPECT_EQ(defaults->find("saveChoice"), foundation::PropertyListValue("replaceOriginal"));
    EXPECT_EQ(defaults->find("keepOriginalDateEnabled"), foundation::PropertyListValue(true));
    // Four values for three sets: the first editOriginal is the one given on subscribing, worked
    // out from the older key.
    EXPECT_THAT(early, ElementsAre(SaveMethod::editOriginal, SaveMethod::editOriginal,
                                   SaveMethod::newPhotoToday, SaveMethod::editOriginal));

    std::vector<SaveMethod> late;
    auto lateSubscription =
        store.saveMethodPublisher().sink([&](SaveMethod method) { late.push_back(method); });
    // A new observer gets the latest method alone, without the sets that came before it.
    EXPECT_THAT(late, ElementsAre(SaveMethod::editOriginal));
}

TEST(SaveMethodStoreTest, TheStreamStartsFromTheSettingAtFirstUseAndIgnoresOtherWriters) {
    auto defaults = std::make_shared<testing::InMemoryUserDefaults>();
    // Making the store does not fix the stream's first value; the setting written next still
    // counts.
    SaveMethodStore store(defaults);
    // Before first use: the stream's first value is read when it is made.
    defaults->set(foundation::PropertyListValue("new_original_date"), "saveMethod");
    std::vector<SaveMethod> seen;
    auto subscription =
        store.saveMethodPublisher().sink([&](SaveMethod method) { seen.push_back(method); });
    // Another writer after that: reads see it, the stream does not.
    defaults->set(foundation::PropertyListValue("edit_original"), "saveMethod");
    // The stored value is now "edit_original" and a direct read gives it, while the observer still
    // has just newPhotoOriginalDate, because only setSaveMethod() feeds the stream.
    EXPECT_EQ(store.saveMethod(), SaveMethod::editOriginal);
    EXPECT_THAT(seen, ElementsAre(SaveMethod::newPhotoOriginalDate));
}

TEST(SaveMethodStoreTest, ASetBeforeAnyObserverMakesTheStreamStartThere) {
    auto defaults = std::make_shared<testing::InMemoryUserDefaults>();
    SaveMethodStore store(defaults);
    // Nobody is subscribed yet, so the value has to be kept for whoever comes next.
    store.setSaveMethod(SaveMethod::newPhotoOriginalDate);
    std::vector<SaveMethod> seen;
    auto subscription =
        store.saveMethodPublisher().sink([&](SaveMethod method) { seen.push_back(method); });
    // Exactly one value: the earlier set is the starting point and is not sent a second time.
    EXPECT_THAT(seen, ElementsAre(SaveMethod::newPhotoOriginalDate));
}

} // namespace
} // namespace vx
