/*
 * Turns the coordinator's requests into edits of the path held by the navigation model, where the
 * last element is the newest route. The push methods differ only in the route they build and all
 * go through `append`; replacing is a `pop` followed by an `append`. No copy of the path is kept
 * here, so `isEmpty` reflects changes made elsewhere too.
 */
#include "editing/flow/individual_photo_navigator.h"

#include <cassert>
#include <utility>
#include <vector>

namespace vx {

IndividualPhotoNavigator::IndividualPhotoNavigator(
    std::shared_ptr<NavigationViewModel<IndividualPhotoPath>> navigationViewModel)
    : navigationViewModel(std::move(navigationViewModel)) {
    // Checks the member, since the parameter of the same name is null after the move.
    assert(this->navigationViewModel && "a navigator needs the flow's navigation view model");
}

bool IndividualPhotoNavigator::isEmpty() const {
    return navigationViewModel->path.value().empty();
}

void IndividualPhotoNavigator::append(IndividualPhotoPath route) {
    navigationViewModel->path.modify(
        [&route](std::vector<IndividualPhotoPath>& path) { path.push_back(std::move(route)); });
}

void IndividualPhotoNavigator::pushSelectPerson(
    std::shared_ptr<PhotoSelection> photoSelection, std::function<void()> skipNoPeopleFound,
    std::function<void(std::optional<ci::CIImage>)> completion) {
    append(IndividualPhotoPath::selectPerson(std::move(photoSelection),
                                             std::move(skipNoPeopleFound), std::move(completion)));
}

void IndividualPhotoNavigator::pushEditMask(
    std::shared_ptr<PhotoSelection> photoSelection, std::optional<ci::CIImage> maskImage,
    std::function<void(ci::CIImage, ci::CIImage)> completion) {
    append(IndividualPhotoPath::editMask(std::move(photoSelection), std::move(maskImage),
                                         std::move(completion)));
}

void IndividualPhotoNavigator::replaceLast(IndividualPhotoPath route) {
    // Without this check, `pop` would do nothing on an empty path and the append would turn a
    // replacement into a push.
    if (isEmpty())
        return;
    // Two writes, removal first, so observers see the old screen leave before the new one is
    // pushed in its place.
    pop();
    append(std::move(route));
}

void IndividualPhotoNavigator::pushOpenImage(std::shared_ptr<PhotoSelection> photoSelection,
                                             ci::CIImage image, ci::CIImage maskImage,
                                             std::function<void()> goBack,
                                             std::function<void()> retry) {
    append(IndividualPhotoPath::openImage(std::move(photoSelection), std::move(image),
                                          std::move(maskImage), std::move(goBack),
                                          std::move(retry)));
}

void IndividualPhotoNavigator::popToRoot() {
    // Clears the path in one write, however many routes it holds, where repeated pops would
    // publish each step.
    navigationViewModel->path = {};
}

void IndividualPhotoNavigator::pop() {
    // `pop_back` on an empty vector is undefined behaviour, so going back at the root does
    // nothing.
    if (isEmpty())
        return;
    navigationViewModel->path.modify(
        [](std::vector<IndividualPhotoPath>& path) { path.pop_back(); });
}

} // namespace vx
