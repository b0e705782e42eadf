/*
 * Builds and wires what a result screen needs, from shared services to a view whose callbacks
 * drive a model. The erase chain, the timing and privacy stores and the review store are built on
 * first request and then cached, so successive screens work with the same objects, whereas
 * dependencies, models, views and editors are made new on each call. A screen comes together in
 * order: a route becomes dependencies, those become a model, and the model is bound to a view. The
 * caches have no lock, so requests must come from the main thread.
 */
#include "editing/result/photo_result_view_model_factory.h"

#include "app/design/container_view.h"
#include "app/services/app_lifecycle_event.h"
#include "editing/maskeditor/over_image_drawing_view.h"
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "pipeline/inpainting/firebase_cloud_inpainter.h"
#include "pipeline/inpainting/inpainter.h"
#include "pipeline/inpainting/remote_and_local_inpainter.h"
#include "platform/concurrency/task_handle.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/ui/drawing/pk_canvas_view.h"

#include <cassert>
#include <utility>

namespace vx {

// Takes over the collaborators, then fills the two optional services that need nothing else to be
// built. The optional inpainters stay null here and get their defaults when the chain is first
// requested. The assertion reads the member because the parameter has already been moved from.
PhotoResultViewModelFactory::PhotoResultViewModelFactory(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    if (!collaborators_.permissions)
        collaborators_.permissions = std::make_shared<PhotoLibraryPermissions>();
    if (!collaborators_.settingsOpener)
        collaborators_.settingsOpener = std::make_shared<SettingsOpener>();
    assert(collaborators_.analytics && collaborators_.imageManager &&
           collaborators_.saveMethodStore && collaborators_.pendingResults &&
           collaborators_.backgroundTasks && collaborators_.userDefaults &&
           "the result screens need every collaborator");
}

// Returns a reference to the cached pointer, valid while the factory lives. The timing decorator
// is given this same object, so a caller reading it sees the repository the chain uses.
const std::shared_ptr<UserDefaultsInpaintingTimeRepository>&
PhotoResultViewModelFactory::inpaintingTimeRepository() {
    if (!inpaintingTimeRepository_)
        inpaintingTimeRepository_ = std::make_shared<UserDefaultsInpaintingTimeRepository>(
            collaborators_.userDefaults, "inpaintingTime", 20.0);
    return inpaintingTimeRepository_;
}

const std::shared_ptr<PrivacyModeStore>& PhotoResultViewModelFactory::privacyModeStore() {
    // Its own store over the settings' key: the chooser reads it on every erase.
    if (!privacyModeStore_)
        privacyModeStore_ =
            std::make_shared<PrivacyModeStore>(collaborators_.userDefaults, "privacyModeEnabled");
    return privacyModeStore_;
}

// Assembles the chain from the inside out: the two inpainters, the chooser over them, then the
// timer around the chooser. Injected inpainters take precedence over the defaults. Once the chain
// is cached the early return skips all of this, so every later call yields the same chain.
const std::shared_ptr<Inpainting>& PhotoResultViewModelFactory::inpainter() {
    if (inpainter_)
        return inpainter_;
    if (!remoteInpainter_)
        remoteInpainter_ = collaborators_.remoteInpainter
                               ? collaborators_.remoteInpainter
                               : std::make_shared<FirebaseCloudInpainter>();
    if (!localInpainter_)
        localInpainter_ = collaborators_.localInpainter
                              ? collaborators_.localInpainter
                              : std::make_shared<Inpainter>(collaborators_.fileFullPath,
                                                            collaborators_.inpaintingFileFetcher);
    auto chooser = std::make_shared<RemoteAndLocalInpainter>(
        remoteInpainter_, localInpainter_, collaborators_.analytics, privacyModeStore());
    // The clock is passed as a function so that the decorator can read the time at each call; a
    // date passed here would stay fixed at the moment the chain was built.
    inpainter_ = std::make_shared<InpaintingTimerDecorator>(
        std::move(chooser), inpaintingTimeRepository(), [] { return foundation::Date::now(); });
    return inpainter_;
}

const std::shared_ptr<RequestReviewStore>& PhotoResultViewModelFactory::requestReviewStore() {
    if (!requestReviewStore_)
        requestReviewStore_ = std::make_shared<RequestReviewStore>(
            collaborators_.userDefaults, collaborators_.analytics,
            [] { return foundation::Date::now(); });
    return requestReviewStore_;
}

PhotoResultViewModel::Dependencies
PhotoResultViewModelFactory::makeDependencies(Route route, std::function<void()> showSaveSettings) {
    // The values are matched to the fields of `Dependencies` by position. The two images are
    // neighbours of one type, as are the three callbacks `showSaveSettings`, `goBack` and `retry`,
    // so swapping them would still compile and misroute them; keep this order in step with the
    // struct.
    return {std::move(route.photoSelection), std::move(route.image),
            std::move(route.maskImage),      ImageCreatingAndEditing(collaborators_.imageManager),
            collaborators_.permissions,      inpainter(),
            collaborators_.saveMethodStore,  RequestReviewStoring(requestReviewStore()),
            collaborators_.settingsOpener,   collaborators_.analytics,
            std::move(showSaveSettings),     std::move(route.goBack),
            std::move(route.retry),          collaborators_.pendingResults,
            makeAppLifecyclePublisher(),     collaborators_.backgroundTasks};
}

std::shared_ptr<PhotoResultViewModel>
PhotoResultViewModelFactory::makeViewModel(PhotoResultViewModel::Dependencies d) {
    return PhotoResultViewModel::make(std::move(d));
}

PhotoResultView
PhotoResultViewModelFactory::makeView(const std::shared_ptr<PhotoResultViewModel>& model) {
    using Model = PhotoResultViewModel;
    // Turns a model operation into a callback that returns its task. The captured shared pointer
    // keeps the model alive as long as the callback exists. The explicit dereference is needed
    // because `std::shared_ptr` has no `->*` operator.
    auto async = [model](concurrency::Task<void> (Model::*operation)()) {
        return [model, operation] { return ((*model).*operation)(); };
    };
    PhotoResultView view;
    // A snapshot copied at this moment: later changes to the model do not reach this view's
    // `state` by themselves, while the callbacks below act on the live model.
    view.state = model->viewState();
    view.load = async(&Model::load);
    view.edit = async(&Model::edit);
    view.save = async(&Model::save);
    view.share = async(&Model::share);
    auto analytics = collaborators_.analytics;
    view.viewBefore = [analytics] {
        analytics->logEvent("photoResult_a_viewBefore", std::nullopt);
    };
    view.openSaveSettings = [model] { model->openSaveSettings(); };
    view.saveAsNewInstead = async(&Model::saveAsNewInstead);
    view.dismissPermissionAlert = [model] { model->dismissPermissionAlert(); };
    view.dismissError = [model] { model->clearError(); };
    view.dismissShareItem = [model] {
        model->state.modify([](PhotoResultViewState& s) { s.shareItem.reset(); });
    };
    view.adjust = [model](ci::CIImage image, ci::CIImage mask) {
        model->adjust(std::move(image), std::move(mask));
    };
    view.dismissEditor = [model] {
        model->state.modify([](PhotoResultViewState& s) { s.editorImage.reset(); });
    };
    view.goToSettings = async(&Model::goToSettings);
    auto storing = model->dependencies().requestReviewStore.storing;
    // Clears the flag in the screen's state, then records the request. With dependencies from
    // `makeDependencies`, `storing` is the store shared by all result screens, so the record also
    // counts for the screens that follow.
    view.reviewRequested = [model, storing] {
        model->state.modify([](PhotoResultViewState& s) { s.shouldRequestReview = false; });
        storing->storeRequestedReview();
    };
    view.close = async(&Model::close);
    view.retry = [model] { model->retry(); };
    // The factory outlives every screen: the composition root keeps it for the app's lifetime.
    view.makeEditor = [this](ci::CIImage image, PhotoResultView::AdjustAction onFinish) {
        return makeEditor(std::move(image), std::move(onFinish));
    };
    return view;
}

ui::AnyView PhotoResultViewModelFactory::makeEditor(
    ci::CIImage image, std::function<void(ci::CIImage image, ci::CIImage mask)> onFinish) {
    OverImageDrawingViewModel::Dependencies d{std::make_shared<ConstantImage>(std::move(image)),
                                              std::nullopt,
                                              std::move(onFinish),
                                              collaborators_.segmentAnythingProvider,
                                              collaborators_.analytics,
                                              foundation::localized("drawing_complete_action")};
    // Created outside the builder below and captured by it, so that building the content again
    // reuses this canvas instead of starting with a new one. Each call to `makeEditor` still gets
    // its own canvas.
    auto canvas = std::make_shared<pk::PKCanvasView>();
    return ui::NavigationStack(ui::AnyView(ContainerView<OverImageDrawingViewModel>(
        [d] { return OverImageDrawingViewModel::make(d); },
        [canvas](const std::shared_ptr<OverImageDrawingViewModel>& model) {
            return ui::AnyView(OverImageDrawingView::bound(model, false, canvas));
        })));
}

} // namespace vx
