// The editing flow as one view for the main view: a navigation stack whose root is the
// photo-picking screen around the home screen, and whose pushed screens (people, editor, result)
// are made from the routes on the path. It owns the flow's navigation model, navigator,
// coordinator and people factory, each made on first use, and borrows the result factory.
//
//     auto flow = std::make_shared<vx::IndividualPhotoNavigationViewFactory>(
//         vx::IndividualPhotoNavigationViewFactory::Collaborators{
//             analytics, maskFinder, segmentAnythingProvider, pendingResults, resultFactory,
//             [](auto selection, auto settingsTapped) { return vx::HomeView(selection,
//             settingsTapped); }});
//     body = flow->makeView(showSettings, showSaveSettings);
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "app/design/navigation_view_model.h"
#include "app/design/view_model.h"
#include "editing/flow/individual_photo_flow.h"
#include "editing/flow/individual_photo_navigator.h"
#include "editing/flow/individual_photo_path.h"
#include "editing/people/select_people_view_model.h"
#include "editing/picking/find_a_target_flow_view_state.h"
#include "editing/result/photo_result_view_model_factory.h"
#include "pipeline/segmentation/person_mask_finding.h"
#include "pipeline/segmentation/segment_anything.h"
#include "platform/photos/photos_picker_item.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>

namespace vx {

/// The photo-picking step's model: it only hands the picked photo on.
class IndividualFindATargetViewModel final
    : public ViewModel<FindATargetFlowViewState, FindATargetFlowViewAction> {
public:
    explicit IndividualFindATargetViewModel(
        std::function<void(std::shared_ptr<PhotoSelection>)> completion);

    FindATargetFlowViewState state() const override { return published.value(); }
    void send(FindATargetFlowViewAction action) override;

    /// What the picking screen draws.
    combine::Published<FindATargetFlowViewState> published;
    /// Where a picked photo goes.
    std::function<void(std::shared_ptr<PhotoSelection>)> completion;
};

/// Builds the editing flow's stack and its screens.
class IndividualPhotoNavigationViewFactory
    : public std::enable_shared_from_this<IndividualPhotoNavigationViewFactory> {
public:
    /// The home screen around the picker's selection, with its settings action (the shell's
    /// `HomeView`; given here so the flow does not depend on the shell).
    using HomeViewBuilder =
        std::function<ui::AnyView(ui::Binding<std::optional<ph::PhotosPickerItem>> selection,
                                  std::function<void()> settingsTapped)>;

    /// What the composition root hands in.
    struct Collaborators {
        std::shared_ptr<AnalyticsEventLogging> analytics;
        /// The person finder of the people step.
        std::shared_ptr<PersonMaskFinding> maskFinder;
        /// A new tap segmenter per call, or nothing.
        SegmentAnythingProvider segmentAnythingProvider;
        /// The single-slot store of an unsaved result.
        std::shared_ptr<PendingResultStoring> pendingResults;
        /// The result screens' factory (kept by the root for the app's lifetime).
        std::shared_ptr<PhotoResultViewModelFactory> photoResultViewFactory;
        /// Makes the home screen.
        HomeViewBuilder makeHomeView;
    };

    explicit IndividualPhotoNavigationViewFactory(Collaborators collaborators);

    /// The flow's stack; `settingsTapped` shows the settings sheet, `showSaveSettings` the
    /// settings scrolled to saving. Call whenever the main view rebuilds.
    ui::AnyView makeView(std::function<void()> settingsTapped,
                         std::function<void()> showSaveSettings);
    /// The stack's root: the picking screen around the home screen.
    ui::AnyView makeRootScreen(
        std::shared_ptr<ViewModel<FindATargetFlowViewState, FindATargetFlowViewAction>> model,
        std::function<void()> settingsTapped);
    /// The screen of one route.
    ui::AnyView makeDestination(const IndividualPhotoPath& route,
                                std::function<void()> showSaveSettings);

    /// Made on first read; the same instance afterwards.
    const std::shared_ptr<NavigationViewModel<IndividualPhotoPath>>&
    individualPhotoNavigationViewModel();
    const std::shared_ptr<IndividualPhotoNavigator>& individualPhotoNavigation();
    const std::shared_ptr<IndividualPhotoFlow>& individualPhotoFlow();
    const std::shared_ptr<SelectPeopleViewFactory>& selectPeopleViewFactory();

private:
    Collaborators collaborators_;
    std::shared_ptr<NavigationViewModel<IndividualPhotoPath>> navigationViewModel_;
    std::shared_ptr<IndividualPhotoNavigator> navigator_;
    std::shared_ptr<IndividualPhotoFlow> flow_;
    std::shared_ptr<SelectPeopleViewFactory> selectPeopleViewFactory_;
};

} // namespace vx
