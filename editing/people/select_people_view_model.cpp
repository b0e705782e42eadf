/*
 * Runs the search for people in a picked photo and keeps the screen's state in step with the
 * gestures that follow. `load` publishes the photo first, then, after the search, publishes the
 * people, slider position and overlay in one change. The sorted masks, their scaled copies and the
 * published people share one index, so a person's place must be the same in all three. Slider
 * moves and taps change the selection at once, while the overlay is rebuilt in a restartable task.
 * Continue merges the full-size masks and does not use the overlay.
 */
#include "editing/people/select_people_view_model.h"

#include "editing/people/image_with_overlay_view.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_context.h"
#include "services/general_error.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <utility>

namespace vx {

namespace {

constexpr auto kPause = std::chrono::milliseconds(300);

/// A 2:3 (width : height) frame around a person's box; one side always equals the box's.
cg::CGRect thumbnailFrame(const cg::CGRect& box) {
    // A tall box keeps its height: 100 x 300 gives a frame 200 x 300, centred across the box.
    // Anything else, a square included, keeps its width: 200 x 100 gives 200 x 300, centred on the
    // box's middle height.
    if (box.height() > box.width()) {
        const double width = box.height() * 100 / 150;
        return {box.midX() - width / 2, box.minY(), width, box.height()};
    }
    const double height = box.width() * 150 / 100;
    return {box.minX(), box.midY() - height / 2, box.width(), height};
}

/// The person finder is started from a worker so that none of it runs on the main thread.
concurrency::Task<std::vector<Mask>> findOffMain(std::shared_ptr<PersonMaskFinding> finder,
                                                 ci::CIImage photo) {
    // The finder and the photo are parameters by value, so the coroutine owns both after it has
    // moved to the worker, even if the model is released meanwhile.
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    co_return co_await finder->findPersonMasks(std::move(photo));
}

/// A person's mask at the size the highlight is drawn at (never enlarged), rendered: the highlight
/// scales the merged mask down to that size anyway, and merging masks at a 12-megapixel photo's
/// size on every change of the selection held the main thread for a long while.
ci::CIImage overlayMask(const ci::CIImage& mask) {
    const cg::CGRect extent = mask.extent();
    const double longer = std::max(extent.width(), extent.height());
    if (!(longer > overlayHighlightLargestSide))
        return mask;
    // One factor for both sides keeps the proportions: a mask whose longer side is twice the limit
    // is scaled by 0.5.
    const double scale = overlayHighlightLargestSide / longer;
    ci::CIImage scaled = mask.transformed(cg::CGAffineTransform::scale(scale, scale));
    // A transformed Core Image picture is only a recipe until it is drawn. Rendering it here does
    // the scaling once, on the worker, instead of again at every merge.
    if (auto bitmap = ci::CIContext().createCGImage(scaled, scaled.extent()))
        return ci::CIImage(*bitmap);
    // Drawn from the full mask then, as before.
    return mask;
}

} // namespace

const char* rawValue(PersonTapSource source) {
    switch (source) {
    case PersonTapSource::thumbnail:
        return "thumbnail";
    case PersonTapSource::photo:
        return "photo";
    case PersonTapSource::popup:
        return "popup";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "thumbnail";
}

bool SelectPeopleViewState::Person::operator==(const Person& other) const {
    // Ids are random at every load, so the same person found by two loads compares as different.
    return id == other.id && image.isIdenticalTo(other.image) && isSelected == other.isSelected;
}

bool SelectPeopleViewState::operator==(const SelectPeopleViewState& other) const {
    // The photo and overlay are compared as pointers, so a rebuilt overlay makes the states differ
    // even if it shows the same selection.
    return image == other.image && overlay == other.overlay && people == other.people &&
           sliderPosition == other.sliderPosition && sliderGreyedOut == other.sliderGreyedOut &&
           isLoading == other.isLoading && hasError == other.hasError &&
           tappedPeople == other.tappedPeople;
}

std::ostream& operator<<(std::ostream& out, const SelectPeopleViewState& s) {
    out << "{image: " << (s.image ? "set" : "none") << ", overlay: " << (s.overlay ? "set" : "none")
        << ", people: [";
    // One letter per person in order: "xxo" means the first two of three are selected.
    for (const auto& p : s.people)
        out << (p.isSelected ? "x" : "o");
    out << "], slider: " << s.sliderPosition << (s.sliderGreyedOut ? " (greyed)" : "")
        << ", loading: " << s.isLoading << ", error: " << s.hasError << ", tapped: ";
    if (s.tappedPeople) {
        out << "[";
        for (int i : *s.tappedPeople)
            out << i << " ";
        out << "]";
    } else {
        out << "none";
    }
    return out << "}";
}

std::shared_ptr<SelectPeopleViewModel> SelectPeopleViewModel::make(Dependencies dependencies,
                                                                   concurrency::Clock* clock) {
    // The model must be owned by a shared pointer: `load` and `restart` take weak pointers from it
    // and `retry` a shared one.
    return std::make_shared<SelectPeopleViewModel>(PassKey{}, std::move(dependencies), clock);
}

SelectPeopleViewModel::SelectPeopleViewModel(PassKey, Dependencies dependencies,
                                             concurrency::Clock* clock)
    : state(*this, SelectPeopleViewState{}), dependencies_(std::move(dependencies)),
      clock_(clock ? *clock : concurrency::MonotonicClock::shared()) {
    assert(dependencies_.photoSelection && dependencies_.maskFinder && dependencies_.analytics &&
           dependencies_.goToNextStep && dependencies_.skipNoPeopleFound &&
           "the people step needs every collaborator");
}

SelectPeopleViewModel::~SelectPeopleViewModel() {
    // The tasks hold the model weakly and would do nothing once it is gone; cancelling also ends a
    // pause that is still running.
    if (overlayTask_)
        overlayTask_.cancel();
    if (sliderAnalyticsTask_)
        sliderAnalyticsTask_.cancel();
}

void SelectPeopleViewModel::log(const std::string& name,
                                std::optional<AnalyticsParameters> parameters) const {
    dependencies_.analytics->logEvent(name, parameters);
}

concurrency::Task<void> SelectPeopleViewModel::load() {
    // Held weakly across the waits: a model whose screen is gone must not be kept alive by its
    // search, nor act when the search ends.
    std::weak_ptr<SelectPeopleViewModel> weak = weak_from_this();
    // Set after a successful search or one that found nobody, but not after a failure, so `retry`
    // can run the whole load again.
    if (isLoaded_)
        co_return;
    log("select_people_s_loading");
    // Local copies, because the model and its members may be destroyed while this coroutine waits.
    auto photoSelection = dependencies_.photoSelection;
    auto finder = dependencies_.maskFinder;

    // Kept for later instead of being handled in the catch block, so that the check for a released
    // model or a cancelled task comes before `fail` touches any member.
    std::exception_ptr failure;
    std::vector<Mask> masks;
    try {
        ci::CIImage photo = co_await photoSelection->load();
        // After the wait `this` may no longer exist; no member may be used until the lock
        // succeeds.
        auto self = weak.lock();
        if (!self || concurrency::isCancelled())
            co_return;
        imageSize_ = photo.extent().size;
        auto bitmap = ci::CIContext().createCGImage(photo, photo.extent());
        if (!bitmap)
            throw GeneralError::make("Could not convert CIImage to CGImage");
        state.modify([&](SelectPeopleViewState& s) {
            s.image = std::make_shared<CoreGraphicsViewImageReference>(std::move(*bitmap));
        });
        // Sent with the later events of the load. If the very first photo load fails, the error
        // event goes out without a size.
        imageParameters_["width"] = std::int64_t(imageSize_->width);
        imageParameters_["height"] = std::int64_t(imageSize_->height);
        // Gives up the strong reference before the long search, so that the model can be released
        // while it runs.
        self.reset();
        masks = co_await findOffMain(finder, photo);
    } catch (const concurrency::CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    // A superseded search is dropped whole: the user has left this screen, possibly for another
    // photo whose screens the answer must not touch.
    if (!self || concurrency::isCancelled())
        co_return;
    if (failure) {
        fail(failure);
        co_return;
    }

    if (masks.empty()) {
        // Marked before the flow is told, so a further `load` returns at once. The state still
        // says loading at this point.
        isLoaded_ = true;
        log("select_people_s_none_found", imageParameters_);
        dependencies_.skipNoPeopleFound();
        co_return;
    }
    // Sorted by box area: 40 x 50 (2000) comes before 30 x 100 (3000). Equal areas keep the
    // finder's order.
    std::stable_sort(masks.begin(), masks.end(), [](const Mask& a, const Mask& b) {
        return a.extent.width() * a.extent.height() < b.extent.width() * b.extent.height();
    });
    orderedMasks_ = masks;

    std::vector<ci::CIImage> thumbnails;
    try {
        thumbnails = co_await makeThumbnails();
    } catch (const concurrency::CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (concurrency::isCancelled())
        co_return;
    if (failure) {
        fail(failure);
        co_return;
    }

    try {
        overlayMasks_ = co_await makeOverlayMasks();
    } catch (const concurrency::CancellationError&) {
        co_return;
    } catch (...) {
        // The highlight is then drawn from the full masks.
        overlayMasks_ = orderedMasks_;
    }
    if (concurrency::isCancelled())
        co_return;

    const int n = defaultPeopleSelectionCount(orderedMasks_);
    std::vector<SelectPeopleViewState::Person> people;
    // Thumbnail i must belong to mask i, which relies on the task group returning results in the
    // order its tasks were added. With n = 2 and four people, the first two start selected.
    for (std::size_t i = 0; i < thumbnails.size(); ++i)
        people.push_back({foundation::UUID::random(), thumbnails[i], int(i) < n});
    // Built from the local list, because the state has no people yet, and before that list is
    // moved into it.
    auto overlay = makeOverlay(people);
    // One change for everything, so that no observer sees people without their slider position and
    // overlay.
    state.modify([&](SelectPeopleViewState& s) {
        s.people = std::move(people);
        s.sliderPosition = n;
        s.sliderGreyedOut = false;
        s.overlay = std::move(overlay);
        s.isLoading = false;
    });
    isLoaded_ = true;
    // A copy, so that the quantity is not left among the parameters shared with other events.
    AnalyticsParameters loaded = imageParameters_;
    loaded["quantity"] = std::int64_t(state.value().people.size());
    log("select_people_s_loaded", loaded);
}

void SelectPeopleViewModel::fail(const std::exception_ptr& error) {
    // A photo that was already published stays in the state; only the two flags change.
    state.modify([](SelectPeopleViewState& s) {
        s.isLoading = false;
        s.hasError = true;
    });
    AnalyticsParameters parameters = imageParameters_;
    parameters["error"] = errorParameterValue(error);
    log("select_people_s_error", parameters);
}

concurrency::Task<std::vector<ci::CIImage>> SelectPeopleViewModel::makeThumbnails() {
    concurrency::ThrowingTaskGroup<ci::CIImage> group(concurrency::WorkerPool::shared());
    for (const Mask& mask : orderedMasks_) {
        // Made before the task starts, so the worker holds the decorator alone and reads no member
        // of the model.
        auto decorator = std::make_shared<IndividualMaskPhotoSelectionDecorator>(
            dependencies_.photoSelection, mask.image, thumbnailFrame(mask.extent));
        group.addTask([decorator]() -> concurrency::Task<ci::CIImage> {
            co_return co_await decorator->load();
        });
    }
    co_return co_await group.waitAll();
}

concurrency::Task<std::vector<Mask>> SelectPeopleViewModel::makeOverlayMasks() {
    concurrency::ThrowingTaskGroup<ci::CIImage> group(concurrency::WorkerPool::shared());
    for (const Mask& mask : orderedMasks_)
        group.addTask([image = mask.image]() -> concurrency::Task<ci::CIImage> {
            co_return overlayMask(image);
        });
    std::vector<ci::CIImage> images = co_await group.waitAll();
    std::vector<Mask> masks;
    // Only the picture is the scaled one; the box is still the original, in the photo's
    // coordinates.
    for (std::size_t i = 0; i < images.size() && i < orderedMasks_.size(); ++i)
        masks.push_back({std::move(images[i]), orderedMasks_[i].extent});
    co_return masks;
}

std::shared_ptr<ImageReference>
SelectPeopleViewModel::makeOverlay(const std::vector<SelectPeopleViewState::Person>& people) const {
    std::vector<Mask> chosen;
    const std::size_t count = std::min(overlayMasks_.size(), people.size());
    for (std::size_t i = 0; i < count; ++i)
        if (people[i].isSelected)
            chosen.push_back(overlayMasks_[i]);
    auto merged = mergeMasks(chosen);
    if (!merged)
        return nullptr;
    return std::make_shared<CoreImageReference>(std::move(*merged));
}

void SelectPeopleViewModel::restart(concurrency::TaskHandle<void>& task, bool afterPause,
                                    std::function<void(SelectPeopleViewModel&)> work) {
    // Only the latest request survives: slider moves at 0, 100 and 200 ms lead to one run, about
    // 300 ms after the last.
    if (task)
        task.cancel();
    std::weak_ptr<SelectPeopleViewModel> weak = weak_from_this();
    // Taken out now, because the task must not reach through the model while it sleeps.
    concurrency::Clock* clock = &clock_;
    task = concurrency::spawnOnMain(
        [weak, afterPause, clock, work = std::move(work)]() -> concurrency::Task<void> {
            if (afterPause) {
                try {
                    co_await concurrency::sleep(*clock, kPause);
                } catch (const concurrency::CancellationError&) {
                    co_return;
                }
            }
            auto self = weak.lock();
            // Checked again after the pause, since a cancellation may arrive when the sleep has
            // already ended.
            if (!self || concurrency::isCancelled())
                co_return;
            work(*self);
        });
}

void SelectPeopleViewModel::updateOverlay(bool delayed) {
    // The selection is read when the work runs, not when it is requested. Both kinds of update
    // share one task handle, so a tap replaces a slider update that is still pausing.
    restart(overlayTask_, delayed, [](SelectPeopleViewModel& self) {
        auto overlay = self.makeOverlay(self.state.value().people);
        self.state.modify([&](SelectPeopleViewState& s) { s.overlay = std::move(overlay); });
    });
}

void SelectPeopleViewModel::adjustSlider(int value) {
    const int count = int(state.value().people.size());
    // With five people, 7 becomes 5 and -1 becomes 0; before any people are published the result
    // is 0.
    const int n = std::clamp(value, 0, count);
    state.modify([n](SelectPeopleViewState& s) {
        // Every flag is rewritten, so choices made by tapping are lost when the slider moves.
        for (std::size_t i = 0; i < s.people.size(); ++i)
            s.people[i].isSelected = int(i) < n;
        s.sliderPosition = n;
        s.sliderGreyedOut = false;
    });
    updateOverlay(true);
    // Pauses separately from the overlay, so a tap that restarts the overlay does not drop this
    // event. It reports the last position of a drag.
    restart(sliderAnalyticsTask_, true, [n](SelectPeopleViewModel& self) {
        self.log("a_people_slider_changed",
                 AnalyticsParameters{{"position", std::int64_t(n)},
                                     {"total", std::int64_t(self.state.value().people.size())}});
    });
}

void SelectPeopleViewModel::tapPerson(int index, PersonTapSource source) {
    const auto& current = state.value();
    if (index < 0 || index >= int(current.people.size()))
        return;
    const int previousPosition = current.sliderPosition;
    bool selectedNow = false;
    state.modify([&](SelectPeopleViewState& s) {
        auto& person = s.people[std::size_t(index)];
        person.isSelected = !person.isSelected;
        selectedNow = person.isSelected;
        bool matchesSlider = true;
        int selectedCount = 0;
        for (std::size_t k = 0; k < s.people.size(); ++k) {
            matchesSlider = matchesSlider && s.people[k].isSelected == (int(k) < previousPosition);
            selectedCount += s.people[k].isSelected ? 1 : 0;
        }
        s.sliderGreyedOut = !matchesSlider;
        // A count, not a statement of who is selected: with only the first and fourth of five
        // people chosen it is 2.
        s.sliderPosition = selectedCount;
    });
    log("a_people_person_tapped",
        AnalyticsParameters{{"source", std::string(rawValue(source))},
                            {"selected", std::string(selectedNow ? "Yes" : "No")}});
    updateOverlay(false);
}

void SelectPeopleViewModel::tapImage(double x, double y) {
    // The masks are stored before the people are published, so a tap during loading could
    // otherwise match someone the state does not hold yet.
    if (!imageSize_ || state.value().isLoading)
        return;
    // Core Image measures y from the bottom, the tap from the top. On a 4000 x 3000 photo, (0.25,
    // 0.2) becomes (1000, 2400).
    const cg::CGPoint point{x * imageSize_->width, (1 - y) * imageSize_->height};
    std::vector<int> hits;
    // Boxes are tested, not mask pixels, so a tap beside a person but inside the box counts.
    for (std::size_t i = 0; i < orderedMasks_.size(); ++i)
        if (orderedMasks_[i].extent.contains(point))
            hits.push_back(int(i));
    // Hits were gathered smallest first; the chooser gets the largest first, so 0 and 2 become 2,
    // 0.
    std::reverse(hits.begin(), hits.end());
    const char* result = hits.empty() ? "none" : (hits.size() == 1 ? "toggle" : "popup");
    log("a_people_photo_tap", AnalyticsParameters{{"matches", std::int64_t(hits.size())},
                                                  {"result", std::string(result)}});
    // A single hit logs a second event, from `tapPerson`, after the photo tap above.
    if (hits.size() == 1)
        tapPerson(hits.front(), PersonTapSource::photo);
    else if (hits.size() > 1)
        state.modify([&](SelectPeopleViewState& s) { s.tappedPeople = std::move(hits); });
}

void SelectPeopleViewModel::closeTappedPeople() {
    // `tapPerson` leaves this list alone, so several people can be toggled in the chooser before
    // it is closed.
    state.modify([](SelectPeopleViewState& s) { s.tappedPeople.reset(); });
}

std::vector<Mask> SelectPeopleViewModel::selectedMasks() const {
    std::vector<Mask> chosen;
    const auto& people = state.value().people;
    // Takes the full-size masks, not the scaled ones the overlay uses. The shorter length guards
    // the index while masks exist but people are not yet published.
    const std::size_t count = std::min(orderedMasks_.size(), people.size());
    for (std::size_t i = 0; i < count; ++i)
        if (people[i].isSelected)
            chosen.push_back(orderedMasks_[i]);
    return chosen;
}

void SelectPeopleViewModel::goToNextStep() {
    // Read from the current selection, so pressing Continue during the overlay's pause still hands
    // over the latest choice.
    const auto chosen = selectedMasks();
    if (!chosen.empty()) {
        log("a_people_selected", AnalyticsParameters{{"quantity", std::int64_t(chosen.size())}});
        dependencies_.goToNextStep(mergeMasks(chosen));
    } else {
        log("a_people_none_skip");
        dependencies_.goToNextStep(std::nullopt);
    }
}

concurrency::Task<void> SelectPeopleViewModel::retry() {
    auto self = shared_from_this();
    log("a_people_retry");
    // Clears the error before the load starts, so the screen shows progress at once. The photo is
    // loaded again too, not just the search.
    state.modify([](SelectPeopleViewState& s) {
        s.isLoading = true;
        s.hasError = false;
    });
    co_await load();
}

std::shared_ptr<SelectPeopleViewModel>
SelectPeopleViewFactory::makeViewModel(SelectPeopleViewModel::Dependencies d) const {
    // Replaces whatever the caller put in these two fields; the photo and the two callbacks must
    // come from the caller.
    d.analytics = analytics;
    d.maskFinder = maskFinder;
    return SelectPeopleViewModel::make(std::move(d));
}

} // namespace vx
