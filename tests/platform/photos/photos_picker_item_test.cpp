/*
 * Checks picker items built from ready bytes, failures, blocking loaders, asynchronous loaders and
 * library assets. An item is loaded both through its completion and through the blocking call, and
 * each way is folded into a Loaded value so one set of expectations covers both. The later tests
 * store photos in a temporary library, wrap the fetched assets as items and compare the delivered
 * bytes with the stored file, allowing for a capture date written into the EXIF on the way out.
 */
#include "platform/photos/internal/image_metadata.h"
#include "platform/photos/photo_library.h"
#include "platform/photos/photos_picker_item.h"
#include "tests/platform/photos/photos_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace photos_test;
using ph::PhotosPickerItem;

// Common shape for both ways of loading. When data and error are both empty, the item answered
// without bytes and without failing.
struct Loaded {
    std::optional<Bytes> data;
    std::exception_ptr error;
};

// Blocks until the completion has run, because the callback writes to a promise on this stack
// frame. A second answer would make set_value throw, so this also relies on the completion being
// called once.
Loaded loadWithCompletion(const PhotosPickerItem& item) {
    std::promise<Loaded> promise;
    auto future = promise.get_future();
    item.loadTransferable([&](std::optional<Bytes> data, std::exception_ptr error) {
        promise.set_value({std::move(data), error});
    });
    return await(future);
}

// Turns a thrown failure into an exception_ptr, so callers can compare it with what the completion
// form reports.
Loaded loadBlocking(const PhotosPickerItem& item) {
    try {
        return {item.loadTransferableAndWait(), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

// Rethrowing is how the text inside an exception_ptr is reached. The pointer must not be null, and
// something not derived from std::exception passes through to the caller.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(PhotosPickerItemTest, ItemsDeliverBytesNothingOrAnError) {
    const Bytes bytes = jpegBytes();
    auto failure = std::make_exception_ptr(std::runtime_error("picker is unavailable"));
    struct Case {
        const char* name;
        PhotosPickerItem item;
        std::optional<Bytes> data;
        const char* error;
    };
    // The last two fields of a row are the expected outcome. A null error text means the load must
    // finish without an exception, even when there are no bytes.
    const Case cases[] = {
        {"bytes", PhotosPickerItem::fromData(bytes, "ID"), bytes, nullptr},
        {"nothing", PhotosPickerItem::empty("ID"), std::nullopt, nullptr},
        {"error", PhotosPickerItem::failing(failure, "ID"), std::nullopt, "picker is unavailable"},
        {"async bytes",
         PhotosPickerItem::fromAsyncLoader(
             "ID",
             [bytes](auto done) { std::thread([done, bytes] { done(bytes, nullptr); }).detach(); }),
         bytes, nullptr},
        {"async answers twice",
         PhotosPickerItem::fromAsyncLoader("ID",
                                           [bytes](auto done) {
                                               // The first answer counts: the loader says "nothing"
                                               // and then offers bytes, and the row expects
                                               // nothing.
                                               done(std::nullopt, nullptr);
                                               done(bytes, nullptr);
                                           }),
         std::nullopt, nullptr},
        {"async drops its completion", PhotosPickerItem::fromAsyncLoader("ID", [](auto) {}),
         std::nullopt, "The picker item's load never answered"},
        {"async throws",
         PhotosPickerItem::fromAsyncLoader(
             "ID", [](auto) -> void { throw std::runtime_error("loader broke"); }),
         std::nullopt, "loader broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.item.itemIdentifier(), "ID");
        // Both helpers have the same signature, so the list holds plain function pointers and each
        // item is loaded twice, once per form.
        for (auto load : {loadWithCompletion, loadBlocking}) {
            auto loaded = load(c.item);
            EXPECT_EQ(loaded.data, c.data);
            if (c.error) {
                // Must be an ASSERT, since messageOf cannot take a null pointer.
                ASSERT_TRUE(loaded.error);
                EXPECT_EQ(messageOf(loaded.error), c.error);
            } else {
                EXPECT_FALSE(loaded.error);
            }
        }
    }
}

// Uses a loader that returns its bytes directly and an item with no identifier. The completion
// records the thread it runs on, which must differ from the thread that asked.
TEST(PhotosPickerItemTest, CompletionRunsOnAWorkerThreadForBlockingSources) {
    // Atomic because the loader may increment it away from the test's thread.
    std::atomic<int> calls{0};
    auto item = PhotosPickerItem::fromLoader(std::nullopt, [&]() -> std::optional<Bytes> {
        ++calls;
        return Bytes{1, 2, 3};
    });
    EXPECT_FALSE(item.itemIdentifier());
    std::promise<std::thread::id> thread;
    auto future = thread.get_future();
    item.loadTransferable([&](auto, auto) { thread.set_value(std::this_thread::get_id()); });
    EXPECT_NE(await(future), std::this_thread::get_id());
    // Read after the await, when the load has finished; one request runs the loader once.
    EXPECT_EQ(calls, 1);
}

// Items with equal identifiers are equal even when their sources differ, as bytes and nothing do
// under "X". Without an identifier the source decides: an item equals itself, but two separately
// made empty items differ.
TEST(PhotosPickerItemTest, EqualityFollowsSourceOrIdentifier) {
    auto a = PhotosPickerItem::fromData({1}, "X");
    auto copy = a;
    EXPECT_TRUE(a == copy);
    EXPECT_TRUE(a == PhotosPickerItem::empty("X"));
    EXPECT_FALSE(a == PhotosPickerItem::empty("Y"));
    auto anonymous = PhotosPickerItem::empty();
    EXPECT_TRUE(anonymous == anonymous);
    EXPECT_FALSE(anonymous == PhotosPickerItem::empty());
}

class PickerFromLibraryTest : public LibraryTest {};

TEST_F(PickerFromLibraryTest, AssetItemDeliversTheCurrentVersionWhateverTheAuthorization) {
    grantAll();
    auto asset = fetch(create(jpegBytes({}, 1)));
    // The payload changes from 1 to 2, so the delivered bytes show whether the edit or the
    // original was read.
    edit(asset, jpegBytes({}, 2), {"com.vestrix.app", "1.0", {}});
    auto item = PhotosPickerItem::fromAsset(asset);
    EXPECT_EQ(item.itemIdentifier(), asset.localIdentifier());

    // Access is withdrawn after the item was made, and both loads below must still deliver.
    library_->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                     ph::PHAuthorizationStatus::denied);
    // The edit has no capture date, so it comes with the asset's date written into its EXIF.
    for (auto load : {loadWithCompletion, loadBlocking}) {
        const auto delivered = load(item).data;
        ASSERT_TRUE(delivered);
        // The EXIF is stripped before comparing because delivery adds a date block that the
        // rendered file lacks.
        EXPECT_EQ(withoutExif(*delivered), jpegBytes({}, 2));
        EXPECT_EQ(
            ph::detail::readEmbeddedMetadata(*delivered, ph::detail::ImageFormat::jpeg).captureDate,
            asset.creationDate());
    }

    // Access is restored before the deletion, so the failure that follows comes from the missing
    // asset and not from the denied status.
    library_->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                     ph::PHAuthorizationStatus::authorized);
    library_->performChangesAndWait(
        [&](ph::PHChangeContext& changes) { changes.deleteAssets({asset}); });
    // The item outlives its asset; loading it now reports an error instead of bytes kept from
    // earlier loads.
    auto gone = loadWithCompletion(item);
    EXPECT_FALSE(gone.data);
    EXPECT_EQ(errorCode(gone.error), ph::PHPhotosErrorCode::identifierNotFound);
}

// Stores each file with an explicit creation date, loads it through an item, and adds the result
// as a new photo to see which date survives the round trip.
TEST_F(PickerFromLibraryTest, AFileWithoutACaptureDateCarriesTheAssetDateIntoANewPhoto) {
    grantAll();
    const ph::Date taken = utc(2001, 2, 3, 4, 5, 6);
    struct Case {
        const char* name;
        Bytes file;
        // True when delivery is expected to write the asset's date into the file; false when the
        // bytes must come out untouched.
        bool dated;
    } cases[] = {
        {"PNG without EXIF", pngBytes(std::nullopt, 1), true},
        {"JPEG without EXIF", jpegBytes({}, 1), true},
        {"JPEG whose EXIF has no date", jpegBytes(Exif{.orientation = 6}, 1), true},
        {"PNG with a date", pngBytes(Exif{0, "2010:10:10 10:10:10", "+00:00"}, 2), false},
        {"JPEG with a date", jpegBytes(Exif{6, "2010:10:10 10:10:10", "+00:00"}, 2), false},
        {"not really a HEIF", heifBytes(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = fetch(create(c.file, taken));
        auto delivered = loadBlocking(PhotosPickerItem::fromAsset(stored)).data;
        ASSERT_TRUE(delivered);
        if (!c.dated) {
            // A file that already has a date, or that cannot be parsed as an image, is delivered
            // byte for byte.
            EXPECT_EQ(*delivered, c.file);
            continue;
        }
        EXPECT_NE(*delivered, c.file);
        // A photo added from the delivered bytes without a date of its own reads it from the file.
        auto copy = fetch(create(*delivered));
        EXPECT_EQ(copy.creationDate(), taken);
        // Writing the date must not lose other EXIF fields: the row with orientation 6 has an EXIF
        // block that needs a date added beside it.
        EXPECT_EQ(requestImage(copy).orientation, requestImage(stored).orientation);
        // What the library keeps is left as it was.
        EXPECT_EQ(requestImage(stored).data, c.file);
    }
}

} // namespace
