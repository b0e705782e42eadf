#include "editing/picking/picker_photo_selection.h"

#include <utility>

namespace vx {

std::shared_ptr<PickerPhotoSelection> PickerPhotoSelection::make(ph::PhotosPickerItem item,
                                                                 TransferableLoader& loader) {
    std::optional<std::string> identifier = item.itemIdentifier();
    if (!identifier)
        return nullptr;
    return std::make_shared<PickerPhotoSelection>(PassKey{}, std::move(item),
                                                  std::move(*identifier), loader);
}

PickerPhotoSelection::PickerPhotoSelection(PassKey, ph::PhotosPickerItem item,
                                           std::string itemIdentifier, TransferableLoader& loader)
    : item(std::move(item)), itemIdentifier_(std::move(itemIdentifier)), loader_(&loader) {}

concurrency::Task<ci::CIImage> PickerPhotoSelection::load() {
    // No image is kept: each step loads afresh, and the loader remembers recent bytes instead.
    // The task takes its own copy of the item, so it does not depend on this selection's life.
    return loadImage(item, *loader_);
}

} // namespace vx
