// The picked photo as the erase's selection: made only from items with a library identifier,
// it loads the photo upright through the loader on every call and passes load errors on as
// they are.
#include "editing/picking/picker_photo_selection.h"
#include "platform/concurrency/task_handle.h"
#include "tests/pipeline/photos/photos_fixtures.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Item = ph::PhotosPickerItem;

// Runs selections made from picker items against a loader whose photo library has both statuses
// set to denied. Each test hands an item and the shared loader to make, then waits for the task
// that load returns. The items differ in what they can deliver: good bytes, no bytes, junk bytes
// or an error of their own.
class PickerPhotoSelectionTest : public ::testing::Test {
protected:
    PickerPhotoSelectionTest() : loader({.library = photos.library}) {
        photos.setBoth(ph::PHAuthorizationStatus::denied);
    }

    // The loader's constructor takes the library from photos, and members are built in declaration
    // order, so photos must stay above loader.
    vx::testing::TempLibrary photos;
    vx::TransferableLoader loader;
};

TEST_F(PickerPhotoSelectionTest, AnItemWithoutIdentifierMakesNoSelection) {
    EXPECT_EQ(vx::PickerPhotoSelection::make(Item::fromData({1, 2, 3}), loader), nullptr);
    // This item has an identifier but no data and still makes a selection, so only the identifier
    // decides here. Missing data shows up later, when load runs.
    const auto selection = vx::PickerPhotoSelection::make(Item::empty("photo-7"), loader);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->itemIdentifier(), "photo-7");
    EXPECT_EQ(selection->item, Item::empty("photo-7"));
}

TEST_F(PickerPhotoSelectionTest, EveryLoadAsksThePickerAgainAndGivesTheUprightPhoto) {
    // The item keeps a copy of the closure, so the counter is shared through a pointer and the
    // test reads the same count the closure raises.
    auto asked = std::make_shared<std::atomic<int>>(0);
    const auto rotated = vx::testing::jpegPhoto({{"Orientation", 6}});
    const auto selection = vx::PickerPhotoSelection::make(
        Item::fromLoader("photo-1",
                         [asked, rotated]() -> std::optional<Item::Data> {
                             ++*asked;
                             return rotated;
                         }),
        loader);
    ASSERT_NE(selection, nullptr);
    for (int load = 1; load <= 2; ++load) {
        const ci::CIImage image = concurrency::syncWait(selection->load());
        EXPECT_EQ(image.extent(), cg::CGRect(0, 0, 8, 16)) << "stored 16 × 8, turned upright";
        // The count must read 1 after the first pass and 2 after the second. A cached image would
        // leave it at 1 and fail the second pass.
        EXPECT_EQ(asked->load(), load) << "the selection keeps no image";
    }
}

TEST_F(PickerPhotoSelectionTest, LoadErrorsArePassedOnUnchanged) {
    struct Case {
        const char* name;
        Item item;
        std::string message;
    };
    const Case cases[] = {
        {"picker error",
         Item::failing(std::make_exception_ptr(std::runtime_error("picker broke")), "BROKEN"),
         "picker broke"},
        {"no bytes", Item::empty("EMPTY"), "Could not load transferable"},
        {"not an image", Item::fromData({1, 2, 3, 4, 5, 6, 7, 8, 9}, "JUNK"),
         "Data not convertible"},
    };
    for (const Case& c : cases) {
        vx::testing::RecordingAnalyticsClients clients; // errors report themselves on creation
        const auto selection = vx::PickerPhotoSelection::make(c.item, loader);
        ASSERT_NE(selection, nullptr) << c.name;
        // This text matches no expected message, so a load that throws nothing fails the
        // comparison below.
        std::string message = "no error";
        try {
            concurrency::syncWait(selection->load());
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST_F(PickerPhotoSelectionTest, ALoadOutlivesTheSelectionThatStartedIt) {
    auto selection =
        vx::PickerPhotoSelection::make(Item::fromData(vx::testing::jpegPhoto(), "photo-1"), loader);
    auto task = selection->load();
    // Only the task is left when the wait begins, so the load must hold everything it needs itself
    // and not reach back into the selection.
    selection.reset();
    EXPECT_EQ(concurrency::syncWait(std::move(task)).extent(), cg::CGRect(0, 0, 16, 8));
}

} // namespace
