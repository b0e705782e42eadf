/*
 * Chains the screens of one erase by handing each pushed route the callbacks that lead to the
 * next. `start` pushes the people route; its completion pushes the editor, while its skip action
 * puts the editor in its place. The editor's completion pushes the result, whose two actions take
 * off one route or all of them. The picked photo travels inside the callbacks, so nothing about
 * the current erase is stored in the coordinator.
 */
#include "editing/flow/individual_photo_flow.h"

#include <cassert>
#include <utility>

namespace vx {

std::shared_ptr<IndividualPhotoFlow>
IndividualPhotoFlow::make(std::shared_ptr<IndividualPhotoNavigation> navigation,
                          std::function<void()> clearPendingResult) {
    // `make_shared` can call only a public constructor, hence the public one with a parameter of a
    // private type.
    return std::make_shared<IndividualPhotoFlow>(Passkey{}, std::move(navigation),
                                                 std::move(clearPendingResult));
}

IndividualPhotoFlow::IndividualPhotoFlow(Passkey,
                                         std::shared_ptr<IndividualPhotoNavigation> navigation,
                                         std::function<void()> clearPendingResult)
    : navigation(std::move(navigation)), clearPendingResult(std::move(clearPendingResult)) {
    // The parameters share the members' names and have been moved from by now, so the checks go
    // through `this->`; a bare `navigation` would read as null.
    assert(this->navigation && "the coordinator needs a navigator");
    assert(this->clearPendingResult && "the coordinator needs a pending-result clearing action");
}

void IndividualPhotoFlow::start(std::shared_ptr<PhotoSelection> photoSelection) {
    assert(photoSelection);
    // A pick that arrives while a route is showing belongs to no erase: drop it untouched.
    if (!navigation->isEmpty())
        return;
    // Runs after the path check, so a dropped pick leaves the stored result in place.
    clearPendingResult();

    // A strong capture would close a cycle: coordinator, navigator, path, route, action and back
    // to the coordinator.
    std::weak_ptr<IndividualPhotoFlow> weak = weak_from_this();
    auto skipNoPeopleFound = [weak, photoSelection] {
        if (auto self = weak.lock())
            self->skipToEditMask(photoSelection);
    };
    auto completion = [weak, photoSelection](std::optional<ci::CIImage> mask) {
        if (auto self = weak.lock())
            self->showEditMask(photoSelection, std::move(mask));
    };
    navigation->pushSelectPerson(photoSelection, std::move(skipNoPeopleFound),
                                 std::move(completion));
}

std::function<void(ci::CIImage, ci::CIImage)>
IndividualPhotoFlow::makeEditorCompletion(const std::shared_ptr<PhotoSelection>& photoSelection) {
    std::weak_ptr<IndividualPhotoFlow> weak = weak_from_this();
    // Copies the shared pointer, though it arrived by reference, so the photo lives as long as the
    // action.
    return [weak, photoSelection](ci::CIImage image, ci::CIImage mask) {
        if (auto self = weak.lock())
            self->showResult(photoSelection, std::move(image), std::move(mask));
    };
}

void IndividualPhotoFlow::skipToEditMask(const std::shared_ptr<PhotoSelection>& photoSelection) {
    // The people route gives way to the editor, so going back from it returns to the picker.
    navigation->replaceLast(IndividualPhotoPath::editMask(photoSelection, std::nullopt,
                                                          makeEditorCompletion(photoSelection)));
}

void IndividualPhotoFlow::showEditMask(const std::shared_ptr<PhotoSelection>& photoSelection,
                                       std::optional<ci::CIImage> maskImage) {
    // Unlike the skip, this keeps the people route below: [selectPerson] becomes [selectPerson,
    // editMask].
    navigation->pushEditMask(photoSelection, std::move(maskImage),
                             makeEditorCompletion(photoSelection));
}

void IndividualPhotoFlow::showResult(const std::shared_ptr<PhotoSelection>& photoSelection,
                                     ci::CIImage image, ci::CIImage maskImage) {
    std::weak_ptr<IndividualPhotoFlow> weak = weak_from_this();
    auto goBack = [weak] {
        if (auto self = weak.lock())
            self->goBackToStart();
    };
    auto retryAction = [weak] {
        if (auto self = weak.lock())
            self->retry();
    };
    navigation->pushOpenImage(photoSelection, std::move(image), std::move(maskImage),
                              std::move(goBack), std::move(retryAction));
}

void IndividualPhotoFlow::goBackToStart() {
    navigation->popToRoot();
}

void IndividualPhotoFlow::retry() {
    // From [selectPerson, editMask, openImage] this leaves [selectPerson, editMask], so the editor
    // shows again with its route unchanged.
    navigation->pop();
}

} // namespace vx
