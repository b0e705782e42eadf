// The coordinator of one erase: it takes the photo picked on the flow's root screen, pushes the
// people-selection route and builds every action the routes carry, so the screens never know
// what comes next. It changes the path only through its navigator.
//
//     auto flow = vx::IndividualPhotoFlow::make(navigator, [store] { store->removeLater(); });
//     flow->start(selection);   // [selectPerson], when the picker was showing
//
// The actions it puts into routes hold it weakly: a route never keeps it alive, and once it is
// released they do nothing.
//
// THREAD-SAFETY: main thread only, like the path its navigator writes.
#pragma once

#include "editing/flow/individual_photo_navigator.h"
#include "editing/flow/individual_photo_path.h"

#include <functional>
#include <memory>
#include <optional>

namespace vx {

/// Decides which screen of the editing flow follows which.
///
/// THREAD-SAFETY: main thread only.
class IndividualPhotoFlow final : public std::enable_shared_from_this<IndividualPhotoFlow> {
    struct Passkey {};

public:
    /// A coordinator over `navigation` (not null); `clearPendingResult` (not empty) removes the
    /// stored pending result and must return without waiting for the removal. Made shared so
    /// the route actions can hold it weakly.
    static std::shared_ptr<IndividualPhotoFlow>
    make(std::shared_ptr<IndividualPhotoNavigation> navigation,
         std::function<void()> clearPendingResult);

    /// Use `make`.
    IndividualPhotoFlow(Passkey, std::shared_ptr<IndividualPhotoNavigation> navigation,
                        std::function<void()> clearPendingResult);

    /// The picked photo: when the picker is showing (empty path), asks for the stored pending
    /// result to be removed and pushes the people route; otherwise the pick is dropped.
    void start(std::shared_ptr<PhotoSelection> photoSelection);

    /// The navigator over the flow's path.
    const std::shared_ptr<IndividualPhotoNavigation> navigation;
    /// Removes the stored pending result in the background.
    const std::function<void()> clearPendingResult;

private:
    // Reached only through the actions this coordinator puts into routes.
    void skipToEditMask(const std::shared_ptr<PhotoSelection>& photoSelection);
    void showEditMask(const std::shared_ptr<PhotoSelection>& photoSelection,
                      std::optional<ci::CIImage> maskImage);
    void showResult(const std::shared_ptr<PhotoSelection>& photoSelection, ci::CIImage image,
                    ci::CIImage maskImage);
    void goBackToStart();
    void retry();

    std::function<void(ci::CIImage, ci::CIImage)>
    makeEditorCompletion(const std::shared_ptr<PhotoSelection>& photoSelection);
};

} // namespace vx
