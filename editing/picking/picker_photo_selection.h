// The photo selection of one erase: the item the photo picker handed over, known by its
// photo-library identifier and loaded again, through the shared picked-photo loader, by every
// step that needs the photo. Later steps hold it as a `PhotoSelection`.
#pragma once

#include "pipeline/photos/image_references.h"
#include "pipeline/photos/transferable_loader.h"
#include "platform/photos/photos_picker_item.h"

#include <memory>
#include <string>

namespace vx {

/// A picked photo with a library identifier.
///
/// THREAD-SAFETY: immutable; `load` may be called from any executor, several times at once
/// (the loader joins loads of one photo), and resumes its caller on the caller's executor.
class PickerPhotoSelection final : public PhotoSelection {
    struct PassKey {};

public:
    /// The selection of `item`, or null when the item has no local identifier. `loader` must
    /// outlive the selection (the shared loader lives for the process).
    static std::shared_ptr<PickerPhotoSelection>
    make(ph::PhotosPickerItem item, TransferableLoader& loader = TransferableLoader::shared());

    /// Use `make`; the key keeps construction inside it.
    PickerPhotoSelection(PassKey, ph::PhotosPickerItem item, std::string itemIdentifier,
                         TransferableLoader& loader);

    /// The identifier copied out of the item when the selection was made.
    std::string itemIdentifier() const override { return itemIdentifier_; }
    /// Loads the photo again, upright; fails with the picked-photo load's error, unchanged.
    concurrency::Task<ci::CIImage> load() override;

    /// The item as the picker handed it over.
    const ph::PhotosPickerItem item;

private:
    std::string itemIdentifier_;
    TransferableLoader* loader_;
};

} // namespace vx
