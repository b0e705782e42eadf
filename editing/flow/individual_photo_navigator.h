// The navigator of the editing flow: the one component that changes the flow's navigation path
// on the flow's behalf. The coordinator decides which route comes next and calls the navigator,
// which writes the path of the `NavigationViewModel` that the flow's navigation stack observes.
//
//     auto navigation = std::make_shared<vx::NavigationViewModel<vx::IndividualPhotoPath>>();
//     vx::IndividualPhotoNavigator navigator(navigation);
//     navigator.pushSelectPerson(selection, skip, completion);   // [selectPerson]
//     navigator.replaceLast(vx::IndividualPhotoPath::editMask(selection, {}, done)); // [editMask]
//
// THREAD-SAFETY: main thread only, like the path it writes; no lock is taken.
#pragma once

#include "app/design/navigation_view_model.h"
#include "editing/flow/individual_photo_path.h"

#include <functional>
#include <memory>
#include <optional>

namespace vx {

/// What the flow's coordinator may do to the navigation path.
class IndividualPhotoNavigation {
public:
    virtual ~IndividualPhotoNavigation() = default;

    /// True when no route is on the path (the photo picker is showing).
    virtual bool isEmpty() const = 0;
    /// Appends a people-selection route.
    virtual void pushSelectPerson(std::shared_ptr<PhotoSelection> photoSelection,
                                  std::function<void()> skipNoPeopleFound,
                                  std::function<void(std::optional<ci::CIImage>)> completion) = 0;
    /// Appends a mask-editor route.
    virtual void pushEditMask(std::shared_ptr<PhotoSelection> photoSelection,
                              std::optional<ci::CIImage> maskImage,
                              std::function<void(ci::CIImage, ci::CIImage)> completion) = 0;
    /// Removes the top route, then appends `route`.
    virtual void replaceLast(IndividualPhotoPath route) = 0;
    /// Appends a result route.
    virtual void pushOpenImage(std::shared_ptr<PhotoSelection> photoSelection, ci::CIImage image,
                               ci::CIImage maskImage, std::function<void()> goBack,
                               std::function<void()> retry) = 0;
    /// Empties the path, back to the photo picker.
    virtual void popToRoot() = 0;
    /// Removes the top route.
    virtual void pop() = 0;
};

/// The navigator over the flow's navigation view model; keeps no state of its own. Each write
/// of the path is one published change, so the stack pushes or pops screens to match.
///
/// THREAD-SAFETY: main thread only.
class IndividualPhotoNavigator final : public IndividualPhotoNavigation {
public:
    /// A navigator writing `navigationViewModel`, which must not be null.
    explicit IndividualPhotoNavigator(
        std::shared_ptr<NavigationViewModel<IndividualPhotoPath>> navigationViewModel);

    /// True when the path holds no route; changes nothing.
    bool isEmpty() const override;
    /// Appends `selectPerson` with these values: one change.
    void pushSelectPerson(std::shared_ptr<PhotoSelection> photoSelection,
                          std::function<void()> skipNoPeopleFound,
                          std::function<void(std::optional<ci::CIImage>)> completion) override;
    /// Appends `editMask` with these values: one change.
    void pushEditMask(std::shared_ptr<PhotoSelection> photoSelection,
                      std::optional<ci::CIImage> maskImage,
                      std::function<void(ci::CIImage, ci::CIImage)> completion) override;
    /// Removes the top route, then appends `route`: two changes, removal first. Does nothing on
    /// an empty path: the user has already gone back to the picker, and a late fallback should
    /// not pull them into the flow again.
    void replaceLast(IndividualPhotoPath route) override;
    /// Appends `openImage` with these values: one change.
    void pushOpenImage(std::shared_ptr<PhotoSelection> photoSelection, ci::CIImage image,
                       ci::CIImage maskImage, std::function<void()> goBack,
                       std::function<void()> retry) override;
    /// Replaces the whole path with an empty one: one change, also when it is already empty.
    void popToRoot() override;
    /// Removes the top route: one change. Does nothing on an empty path.
    void pop() override;

    /// The path's owner, shared with the flow's navigation stack view.
    const std::shared_ptr<NavigationViewModel<IndividualPhotoPath>> navigationViewModel;

private:
    void append(IndividualPhotoPath route);
};

} // namespace vx
