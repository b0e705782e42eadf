/*
 * Pins down when a Published field speaks: its owner's objectWillChange fires before an assignment
 * is stored, and the field's own publisher delivers afterwards. The fixture subscribes during
 * set-up and logs the count readable at each announcement, so its log holds old values. The
 * remaining tests cover a field without an owner and a model destroyed by its own observer.
 */
#include "platform/combine/observable_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

struct Screen {
    int count = 0;
    std::string title;
    bool operator==(const Screen&) const = default;
};

class ScreenModel : public combine::ObservableObject {
public:
    combine::Published<int> count{*this, 0};
    combine::Published<Screen> state{*this};
};

// Records, for each announcement, what the model held at that moment.
class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        announcements = model->objectWillChange().sink(
            [this] { countsSeenAtAnnouncement.push_back(model->count.value()); });
    }
    std::shared_ptr<ScreenModel> model = std::make_shared<ScreenModel>();
    std::vector<int> countsSeenAtAnnouncement;
    // Declared last so that it is destroyed first, ending the subscription before the vector and
    // model its callback uses.
    combine::AnyCancellable announcements;
};

TEST_F(ModelFixture, AnnouncesBeforeTheValueChanges) {
    model->count = 1;
    model->count.set(5);
    // The count goes 0, 1, 5, and each announcement sees the value about to be replaced, so 5 is
    // absent.
    EXPECT_THAT(countsSeenAtAnnouncement, ElementsAre(0, 1));
    EXPECT_EQ(model->count.value(), 5);
}

TEST_F(ModelFixture, EveryAssignmentAnnouncesAlsoAnUnchangedValue) {
    model->count = 0;
    model->count = 0;
    model->state.modify([](Screen& s) { s.title = "x"; });
    // Two equal assignments and one `modify` on the other field: both fields announce through the
    // same model.
    EXPECT_EQ(countsSeenAtAnnouncement.size(), 3u);
    EXPECT_EQ(model->state.value().title, "x");
}

TEST_F(ModelFixture, FieldStreamGivesCurrentValueThenEveryAssignmentAfterItIsStored) {
    model->count = 3;
    std::vector<std::pair<int, int>> received; // (value delivered, value stored at that moment)
    auto handle = model->count.publisher().sink(
        [&](int v) { received.emplace_back(v, model->count.value()); });
    model->count = 4;
    model->count = 4;
    EXPECT_THAT(received, ElementsAre(std::pair(3, 3), std::pair(4, 4), std::pair(4, 4)));
}

TEST_F(ModelFixture, ManualAnnouncementReachesObservers) {
    model->objectWillChange().send();
    EXPECT_EQ(countsSeenAtAnnouncement.size(), 1u);
}

TEST(PublishedTest, FieldWithoutOwnerStreamsWithoutAnnouncing) {
    combine::Published<std::string> name{"a"};
    std::vector<std::string> seen;
    auto handle =
        name.publisher().removeDuplicates().sink([&](const std::string& v) { seen.push_back(v); });
    name = "a";
    name = "b";
    // The first "a" is the current value on subscribing; assigning it again is a repeat and is
    // dropped.
    EXPECT_THAT(seen, ElementsAre("a", "b"));
}

TEST(PublishedTest, ObserverMayDestroyTheModelWhileItAnnounces) {
    auto model = std::make_shared<ScreenModel>();
    combine::AnyCancellable handle = model->objectWillChange().sink([&model] { model.reset(); });
    // Needed because the callback empties `model`, the sole owner, in the middle of the
    // assignment.
    auto* raw = model.get();
    std::vector<combine::AnyCancellable> keep;
    raw->count.publisher().sink([](int) {}).store(keep);
    // The model dies inside the announcement; the field's stream must survive the rest of `set`.
    raw->count = 1;
    EXPECT_EQ(model, nullptr);
}

} // namespace
