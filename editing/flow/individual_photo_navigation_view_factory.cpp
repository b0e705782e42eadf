/*
 * Builds the editing flow's views and connects them to one shared path. A picked photo goes from
 * the picking model to the coordinator, which changes the path through the navigator; the stack
 * reads that same path and asks `makeDestination` for the screen of a route. The lazy getters feed
 * one another: asking for the coordinator makes the navigator, which makes the navigation model.
 * They must keep returning the same instances, or pushes would land on a path that the stack does
 * not show.
 */
#include "editing/flow/individual_photo_navigation_view_factory.h"

#include "app/design/container_view.h"
#include "app/design/firebase_screen_view_modifier.h"
#include "app/design/view_model_action_analytics_decorator.h"
#include "editing/maskeditor/over_image_drawing_view.h"
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "editing/picking/find_a_target_flow_view.h"
#include "editing/result/photo_result_view.h"
#include "platform/concurrency/task_handle.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/drawing/pk_canvas_view.h"

#include <cassert>
#include <utility>

namespace vx {

namespace {

// The remaining fields keep their defaults; only the body text differs.
FindATargetFlowViewState pickingStartState() {
    FindATargetFlowViewState state;
    state.bodyTextKey = "select_photo_body";
    return state;
}

} // namespace

IndividualFindATargetViewModel::IndividualFindATargetViewModel(
    std::function<void(std::shared_ptr<PhotoSelection>)> completion)
    : published(*this, pickingStartState()), completion(std::move(completion)) {}

// Handles the picking screen's actions. A pick changes no published state and only calls
// `completion`, while the clearing actions only edit the published state, so the screen sees the
// change through `published`.
void IndividualFindATargetViewModel::send(FindATargetFlowViewAction action) {
    using Kind = FindATargetFlowViewAction::Kind;
    switch (action.kind) {
    case Kind::photoPicked:
        // Both may be empty: calling an empty `std::function` throws, and the coordinator asserts
        // that the selection is not null.
        if (completion && action.photoSelection)
            completion(action.photoSelection);
        break;
    case Kind::clearError:
        published.modify([](FindATargetFlowViewState& s) { s.errorMessage.reset(); });
        break;
    case Kind::clearAccessMessage:
    case Kind::goToAccessSettings:
        // Nothing opens here: this flow never raises the access message.
        published.modify(
            [](FindATargetFlowViewState& s) { s.showCannotAccessImageMessage = false; });
        break;
    }
}

IndividualPhotoNavigationViewFactory::IndividualPhotoNavigationViewFactory(
    Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    // Reads the member, as the parameter has already been moved from.
    assert(collaborators_.analytics && collaborators_.maskFinder && collaborators_.pendingResults &&
           collaborators_.photoResultViewFactory && collaborators_.makeHomeView &&
           "the editing flow needs every collaborator");
}

const std::shared_ptr<NavigationViewModel<IndividualPhotoPath>>&
IndividualPhotoNavigationViewFactory::individualPhotoNavigationViewModel() {
    // The stack and the navigator both take their model from here, which is what ties a push to
    // the screen shown.
    if (!navigationViewModel_)
        navigationViewModel_ = std::make_shared<NavigationViewModel<IndividualPhotoPath>>();
    return navigationViewModel_;
}

const std::shared_ptr<IndividualPhotoNavigator>&
IndividualPhotoNavigationViewFactory::individualPhotoNavigation() {
    if (!navigator_)
        navigator_ =
            std::make_shared<IndividualPhotoNavigator>(individualPhotoNavigationViewModel());
    return navigator_;
}

const std::shared_ptr<IndividualPhotoFlow>&
IndividualPhotoNavigationViewFactory::individualPhotoFlow() {
    if (!flow_) {
        // Captures the store alone. The factory owns the coordinator and the coordinator owns this
        // callback, so a strong capture of the factory would keep all of them alive for good.
        auto pending = collaborators_.pendingResults;
        flow_ = IndividualPhotoFlow::make(individualPhotoNavigation(), [pending] {
            // Started and left to run: the people screen is pushed meanwhile.
            concurrency::spawnDetached(
                [pending]() -> concurrency::Task<void> { co_await pending->removePending(); });
        });
    }
    return flow_;
}

const std::shared_ptr<SelectPeopleViewFactory>&
IndividualPhotoNavigationViewFactory::selectPeopleViewFactory() {
    if (!selectPeopleViewFactory_)
        selectPeopleViewFactory_ = std::make_shared<SelectPeopleViewFactory>(
            collaborators_.analytics, collaborators_.maskFinder);
    return selectPeopleViewFactory_;
}

ui::AnyView IndividualPhotoNavigationViewFactory::makeView(std::function<void()> settingsTapped,
                                                           std::function<void()> showSaveSettings) {
    // The picking model does not keep the factory alive; a pick that arrives after the factory is
    // gone is ignored.
    std::weak_ptr<IndividualPhotoNavigationViewFactory> weak = weak_from_this();
    auto picking = std::make_shared<IndividualFindATargetViewModel>(
        [weak](std::shared_ptr<PhotoSelection> selection) {
            if (auto factory = weak.lock())
                factory->individualPhotoFlow()->start(std::move(selection));
        });
    // The screen gets the decorator and not `picking`, so its actions enter through the analytics
    // wrapper.
    std::shared_ptr<FindATargetFlowViewModel> decorated =
        ViewModelActionAnalyticsDecorator<IndividualFindATargetViewModel>::make(
            picking, collaborators_.analytics);
    // The stack's builders own the factory, so screens can still be made if the caller lets its
    // pointer go. This needs a factory already held by a `shared_ptr`; otherwise
    // `shared_from_this` throws.
    auto self = shared_from_this();
    return NavigationStackView<IndividualPhotoPath>(
        individualPhotoNavigationViewModel(),
        [self, decorated, settingsTapped] {
            return self->makeRootScreen(decorated, settingsTapped);
        },
        [self, showSaveSettings](const IndividualPhotoPath& route) {
            return self->makeDestination(route, showSaveSettings);
        });
}

ui::AnyView IndividualPhotoNavigationViewFactory::makeRootScreen(
    std::shared_ptr<FindATargetFlowViewModel> model, std::function<void()> settingsTapped) {
    std::weak_ptr<IndividualPhotoNavigationViewFactory> weak = weak_from_this();
    auto makeHome = collaborators_.makeHomeView;
    auto settings = [weak, settingsTapped] {
        // Only the logging depends on the factory being alive; the tap is still passed on without
        // it.
        if (auto factory = weak.lock())
            factory->collaborators_.analytics->logEvent("home_settings_tapped", std::nullopt);
        if (settingsTapped)
            settingsTapped();
    };
    return ui::AnyView(FindATargetFlowView<FindATargetFlowViewModel>(
                           [model] { return model; },
                           [makeHome, settings](FindATargetFlowView<>::Selection selection) {
                               return makeHome(std::move(selection), settings);
                           }))
        .navigationTitle(ui::Text("title_select_photo"))
        .navigationBarHidden(true)
        .modifier(FirebaseScreenViewModifier{"SelectPhoto"});
}

ui::AnyView
IndividualPhotoNavigationViewFactory::makeDestination(const IndividualPhotoPath& route,
                                                      std::function<void()> showSaveSettings) {
    // Each `as...` call yields null unless the route is of that kind, so the first match returns
    // and the rest falls through to the result.
    if (const auto* people = route.asSelectPerson()) {
        auto factory = selectPeopleViewFactory();
        // Copies what it needs out of the route, which is borrowed for this call only, while the
        // closures below keep their own copy of `d` and can run later.
        SelectPeopleViewModel::Dependencies d{people->photoSelection, factory->maskFinder,
                                              factory->analytics, people->completion,
                                              people->skipNoPeopleFound};
        return ui::AnyView(ContainerView<SelectPeopleViewModel>(
                               [factory, d] { return factory->makeViewModel(d); },
                               [factory](const std::shared_ptr<SelectPeopleViewModel>& model) {
                                   return factory->makeView(model);
                               }))
            .modifier(FirebaseScreenViewModifier{"SelectIndividualFace"});
    }
    if (const auto* editor = route.asEditMask()) {
        OverImageDrawingViewModel::Dependencies d{
            editor->photoSelection,   editor->maskImage,
            editor->completion,       collaborators_.segmentAnythingProvider,
            collaborators_.analytics, foundation::localized("continue")};
        // Made outside the closures so that each run of the view builder gets the same canvas; one
        // created inside would be replaced by a new one every time the builder ran.
        auto canvas = std::make_shared<pk::PKCanvasView>();
        return ui::AnyView(ContainerView<OverImageDrawingViewModel>(
                               [d] { return OverImageDrawingViewModel::make(d); },
                               [canvas](const std::shared_ptr<OverImageDrawingViewModel>& model) {
                                   return ui::AnyView(
                                       OverImageDrawingView::bound(model, true, canvas));
                               }))
            .navigationTitle(ui::Text("stage_drawing"))
            .modifier(FirebaseScreenViewModifier{"Confirm erase"});
    }
    // The last case has no branch of its own. Asserts vanish in builds with `NDEBUG`, so a new
    // kind of route needs its own branch above, or this pointer would be null when it is read
    // below.
    const auto* result = route.asOpenImage();
    assert(result && "a route is one of three cases");
    auto results = collaborators_.photoResultViewFactory;
    // Moving `showSaveSettings` is fine here because the other branches have returned and nothing
    // below reads it.
    auto d = results->makeDependencies(
        {result->photoSelection, result->image, result->maskImage, result->goBack, result->retry},
        std::move(showSaveSettings));
    return ui::AnyView(ContainerView<PhotoResultViewModel>(
                           [results, d] { return results->makeViewModel(d); },
                           [results](const std::shared_ptr<PhotoResultViewModel>& model) {
                               return ui::AnyView(results->makeView(model));
                           }))
        .modifier(FirebaseScreenViewModifier{"EraseIndividual"});
}

} // namespace vx
