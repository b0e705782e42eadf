// Shared pieces of the photo-pipeline tests: an in-memory settings store, a real photo library
// over a temporary folder, small JPEG photos made in memory, and picker items whose answers the
// test gives by hand.
#pragma once

#include "pipeline/photos/core_image_helpers.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_image.h"
#include "platform/photos/photo_library.h"
#include "platform/photos/photos_picker_item.h"
#include "services/user_defaults_protocol.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx::testing {

using Bytes = std::vector<std::uint8_t>;

/// Settings in a map, with the platform's reads: a missing key gives 0, false or nothing.
class InMemoryUserDefaults final : public UserDefaultsProtocol {
public:
    void set(const std::optional<foundation::PropertyListValue>& value,
             const std::string& key) override {
        std::lock_guard lock(mutex_);
        if (value)
            values_.insert_or_assign(key, *value);
        else
            values_.erase(key);
    }
    double doubleValue(const std::string& key) override {
        auto value = find(key);
        if (!value)
            return 0;
        if (auto real = value->asReal())
            return *real;
        if (auto integer = value->asInteger())
            return static_cast<double>(*integer);
        return 0;
    }
    std::int64_t integer(const std::string& key) override {
        auto value = find(key);
        if (!value)
            return 0;
        if (auto integer = value->asInteger())
            return *integer;
        if (auto real = value->asReal())
            return static_cast<std::int64_t>(*real);
        return 0;
    }
    bool boolValue(const std::string& key) override {
        auto value = find(key);
        if (!value)
            return false;
        if (auto boolean = value->asBoolean())
            return *boolean;
        if (auto integer = value->asInteger())
            return *integer != 0;
        return false;
    }
    std::optional<std::string> string(const std::string& key) override {
        auto value = find(key);
        if (value && value->asString())
            return *value->asString();
        return std::nullopt;
    }
    /// The stored value, for checks.
    std::optional<foundation::PropertyListValue> find(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end())
            return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, foundation::PropertyListValue> values_;
};

/// A width × height opaque image: `left` on the left half, `right` on the right half.
inline ci::CIImage twoColourImage(double width, double height, ci::CIColor left,
                                  ci::CIColor right) {
    const ci::CIImage leftHalf =
        ci::CIImage::constantColor(left).cropped({0, 0, width / 2, height});
    const ci::CIImage rightHalf =
        ci::CIImage::constantColor(right).cropped({width / 2, 0, width / 2, height});
    return leftHalf.composited(rightHalf).cropped({0, 0, width, height});
}

/// A small JPEG photo carrying `properties` (its stored orientation among them).
inline Bytes jpegPhoto(const ci::ImageProperties& properties = ci::ImageProperties::object(),
                       double width = 16, double height = 8) {
    const ci::CIImage image =
        twoColourImage(width, height, {1, 0, 0, 1}, {0, 0, 1, 1}).settingProperties(properties);
    return *jpegData(image);
}

/// A photo library in a temporary folder.
class TempLibrary {
public:
    TempLibrary() : library(std::make_shared<ph::PHPhotoLibrary>(dir / "PhotoLibrary")) {}

    /// Adds a photo with read-write access granted for the moment, then puts the previous
    /// statuses back; gives the new photo's local identifier.
    std::string addPhoto(const Bytes& data) {
        const auto readWrite = library->authorizationStatus(ph::PHAccessLevel::readWrite);
        library->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                        ph::PHAuthorizationStatus::authorized);
        std::string identifier;
        library->performChangesAndWait([&](ph::PHChangeContext& changes) {
            auto& request = changes.creationRequestForAsset();
            request.addResource(ph::PHAssetResourceType::photo, data);
            identifier = request.localIdentifier();
        });
        library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, readWrite);
        library->flush();
        return identifier;
    }

    /// Both access levels at `status`.
    void setBoth(ph::PHAuthorizationStatus status) {
        library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, status);
        library->setAuthorizationStatus(ph::PHAccessLevel::addOnly, status);
        library->flush();
    }

    vx::testing::TempDir dir;
    std::shared_ptr<ph::PHPhotoLibrary> library;
};

/// Makes `library` the process's shared library while alive.
class ScopedSharedLibrary {
public:
    explicit ScopedSharedLibrary(std::shared_ptr<ph::PHPhotoLibrary> library) {
        ph::PHPhotoLibrary::setShared(std::move(library));
    }
    ~ScopedSharedLibrary() { ph::PHPhotoLibrary::setShared(nullptr); }
    ScopedSharedLibrary(const ScopedSharedLibrary&) = delete;
    ScopedSharedLibrary& operator=(const ScopedSharedLibrary&) = delete;
};

/// A picker item source that holds each load until the test answers it.
class HeldPicker {
public:
    /// An item with `identifier` whose loads wait here.
    ph::PhotosPickerItem item(std::optional<std::string> identifier) {
        return ph::PhotosPickerItem::fromAsyncLoader(
            std::move(identifier), [this](ph::PhotosPickerItem::LoadCompletion completion) {
                std::lock_guard lock(mutex_);
                ++requests_;
                pending_.push_back(std::move(completion));
            });
    }
    /// How many loads the picker was asked for.
    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    /// Answers every waiting load with `data`.
    void answer(std::optional<Bytes> data) { finish(std::move(data), nullptr); }
    /// Fails every waiting load with `error`.
    void fail(std::exception_ptr error) { finish(std::nullopt, std::move(error)); }

private:
    void finish(std::optional<Bytes> data, std::exception_ptr error) {
        std::vector<ph::PhotosPickerItem::LoadCompletion> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(pending_);
        }
        for (auto& completion : waiting)
            completion(data, error);
    }

    mutable std::mutex mutex_;
    int requests_ = 0;
    std::vector<ph::PhotosPickerItem::LoadCompletion> pending_;
};

/// The messages of the exceptions reported to product analytics, in order.
inline std::vector<std::string> reportedErrors(const RecordingAnalyticsClients& clients) {
    std::vector<std::string> messages;
    for (const auto& call : clients.calls("product.captureException"))
        messages.push_back(call.name);
    return messages;
}

/// The message of what `body` throws, or "" when it throws nothing.
template <typename F>
std::string thrownMessage(F&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace vx::testing
