// The item the photo picker hands over for one picked photo: the photo's local identifier when
// the picker knows it, and a load of the photo's bytes that gives bytes, nothing, or an error.
#pragma once

#include "platform/photos/asset.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ph {

/// One picked photo. Copies share one source; hosts and tests make items from a library asset,
/// from bytes, from nothing, from a failing source or from a loader of their own.
///
/// THREAD-SAFETY: an item is immutable; every method may be called from any thread.
class PhotosPickerItem {
public:
    using Data = std::vector<std::uint8_t>;
    /// Receives the bytes (nothing when the source has none) or, with no bytes, an error.
    using LoadCompletion = std::function<void(std::optional<Data>, std::exception_ptr)>;
    /// A source that answers through a completion, from any thread, now or later.
    using AsyncLoader = std::function<void(LoadCompletion)>;
    /// A source that answers by returning (or throwing) on the calling thread.
    using BlockingLoader = std::function<std::optional<Data>()>;

    /// An item that delivers `data`.
    static PhotosPickerItem fromData(Data data,
                                     std::optional<std::string> itemIdentifier = std::nullopt);
    /// An item that delivers nothing.
    static PhotosPickerItem empty(std::optional<std::string> itemIdentifier = std::nullopt);
    /// An item whose load fails with `error`.
    static PhotosPickerItem failing(std::exception_ptr error,
                                    std::optional<std::string> itemIdentifier = std::nullopt);
    /// The item the picker makes for a library photo: its identifier, and the bytes of its current
    /// version (the edit when there is one); a file from which no capture date can be read
    /// comes with the asset's creation date written into its EXIF. The picker shows the library
    /// itself, so the load works whatever the app's authorisation; a photo deleted meanwhile fails
    /// the load.
    static PhotosPickerItem fromAsset(const PHAsset& asset);
    /// An item over a blocking source, run on the shared worker pool for `loadTransferable`.
    static PhotosPickerItem fromLoader(std::optional<std::string> itemIdentifier,
                                       BlockingLoader loader);
    /// An item over a completion-based source.
    static PhotosPickerItem fromAsyncLoader(std::optional<std::string> itemIdentifier,
                                            AsyncLoader loader);

    /// The photo-library local identifier of the picked photo, when known.
    const std::optional<std::string>& itemIdentifier() const;

    /// Loads the bytes; `completion` runs exactly once, on a worker thread or the source's own.
    /// A completion-based source that drops its completion unanswered ends the load with an error.
    void loadTransferable(LoadCompletion completion) const;
    /// Loads the bytes on the calling thread (or waits for a completion-based source); throws the
    /// source's error.
    std::optional<Data> loadTransferableAndWait() const;

    /// Copies of one item, or items with the same local identifier.
    bool operator==(const PhotosPickerItem& other) const;

private:
    struct Source;
    explicit PhotosPickerItem(std::shared_ptr<const Source> source);
    std::shared_ptr<const Source> source_;
};

} // namespace ph
