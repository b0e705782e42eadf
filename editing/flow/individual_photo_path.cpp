/*
 * Builds the values that stand for screens on the editing flow's path and reads them back. Each
 * factory moves its arguments into one payload struct, and the variant alternative that holds it
 * decides the case. Identity, photo and printed name all come from that alternative, so no
 * separate tag can disagree with the payload.
 */
#include "editing/flow/individual_photo_path.h"

#include <utility>

namespace vx {

IndividualPhotoPath
IndividualPhotoPath::selectPerson(std::shared_ptr<PhotoSelection> photoSelection,
                                  std::function<void()> skipNoPeopleFound,
                                  std::function<void(std::optional<ci::CIImage>)> completion) {
    return IndividualPhotoPath(SelectPerson{std::move(photoSelection), std::move(skipNoPeopleFound),
                                            std::move(completion)});
}

IndividualPhotoPath
IndividualPhotoPath::editMask(std::shared_ptr<PhotoSelection> photoSelection,
                              std::optional<ci::CIImage> maskImage,
                              std::function<void(ci::CIImage, ci::CIImage)> completion) {
    return IndividualPhotoPath(
        EditMask{std::move(photoSelection), std::move(maskImage), std::move(completion)});
}

IndividualPhotoPath IndividualPhotoPath::openImage(std::shared_ptr<PhotoSelection> photoSelection,
                                                   ci::CIImage image, ci::CIImage maskImage,
                                                   std::function<void()> goBack,
                                                   std::function<void()> retry) {
    return IndividualPhotoPath(OpenImage{std::move(photoSelection), std::move(image),
                                         std::move(maskImage), std::move(goBack),
                                         std::move(retry)});
}

int IndividualPhotoPath::id() const {
    // Spelled out per case so that reordering the cases can never change a route's identity.
    switch (kind()) {
    case Case::selectPerson:
        return 1;
    // The ids do not follow the declaration order: editMask is second in Case but has id 3.
    // Equality and hashing rest on these numbers, so no two cases may share one.
    case Case::openImage:
        return 2;
    case Case::editMask:
        return 3;
    }
    return 0;
}

const std::shared_ptr<PhotoSelection>& IndividualPhotoPath::photoSelection() const {
    // The lambda spells out its reference return type because plain auto would copy the pointer,
    // leaving this method returning a reference to a temporary. A new payload type must also have
    // a photoSelection member to compile here.
    return std::visit(
        [](const auto& payload) -> const std::shared_ptr<PhotoSelection>& {
            return payload.photoSelection;
        },
        payload_);
}

const char* toString(IndividualPhotoPath::Case kind) {
    switch (kind) {
    case IndividualPhotoPath::Case::selectPerson:
        return "selectPerson";
    case IndividualPhotoPath::Case::editMask:
        return "editMask";
    case IndividualPhotoPath::Case::openImage:
        return "openImage";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const IndividualPhotoPath& route) {
    return out << toString(route.kind());
}

} // namespace vx
