// The model of the people step, right after a photo is picked: it finds the people in the photo,
// orders them by the size of their boxes, makes a cut-out thumbnail of each, preselects the
// smaller people up to the biggest jump in size, and keeps the merged mask of the selected
// people that the screen lays over the photo. Continue hands that mask to the flow; when nobody
// is found the model asks the flow to go straight to the mask editor.
//
//     auto model = factory.makeViewModel({selection, finder, analytics, goToNextStep, skip});
//     concurrency::spawnOnMain([model] { return model->load(); });   // the screen's load task
//     model->adjustSlider(2);                                         // the two smallest
//     model->goToNextStep();                                          // their merged mask
//
// A search whose screen has gone (its load task cancelled, or the model released) ends without
// acting: it neither publishes people nor asks the flow to skip, so a late answer about an older
// photo never replaces the screens of a newer one.
//
// THREAD-SAFETY: main thread only. The photo load, the person finder and the thumbnails run off
// it; every wait returns there. The overlay and slider-event tasks hold the model weakly.
#pragma once

#include "app/design/view_model.h"
#include "pipeline/photos/image_references.h"
#include "pipeline/segmentation/person_selection.h"
#include "platform/combine/combine.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_image.h"
#include "platform/foundation/uuid.h"
#include "platform/ui/view.h"
#include "services/analytics_event_logging.h"
#include "services/analytics_parameters.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vx {

/// Where a person was tapped.
enum class PersonTapSource { thumbnail, photo, popup };
/// "thumbnail", "photo" or "popup".
const char* rawValue(PersonTapSource source);

/// Everything the people-selection screen draws.
struct SelectPeopleViewState {
    /// One person found.
    struct Person {
        /// New for every person at every successful load.
        foundation::UUID id;
        /// The person's cut-out thumbnail.
        ci::CIImage image;
        bool isSelected = false;
        bool operator==(const Person& other) const;
    };

    /// The photo as a bitmap, once loaded and rendered.
    std::shared_ptr<const ViewImageReference> image;
    /// The merged mask of the selected people at the photo's size; null while nobody is selected.
    std::shared_ptr<ImageReference> overlay;
    /// The people, smallest box first.
    std::vector<Person> people;
    /// How many people the slider shows as selected.
    int sliderPosition = 0;
    /// Taps have changed the selection away from what the slider shows.
    bool sliderGreyedOut = false;
    bool isLoading = true;
    bool hasError = false;
    /// Indices into `people` that the chooser lists after a tap on overlapping people.
    std::optional<std::vector<int>> tappedPeople;

    /// References compare by identity.
    bool operator==(const SelectPeopleViewState& other) const;
};

std::ostream& operator<<(std::ostream& out, const SelectPeopleViewState& state);

/// The people step's model.
///
/// THREAD-SAFETY: main thread only.
class SelectPeopleViewModel final : public ViewStateStore<SelectPeopleViewState>,
                                    public std::enable_shared_from_this<SelectPeopleViewModel> {
    struct PassKey {};

public:
    /// The collaborators, set at creation.
    struct Dependencies {
        /// The picked photo; every load of it goes through the shared picked-photo loader.
        std::shared_ptr<PhotoSelection> photoSelection;
        std::shared_ptr<PersonMaskFinding> maskFinder;
        std::shared_ptr<AnalyticsEventLogging> analytics;
        /// The merged mask of the chosen people, or nothing.
        std::function<void(std::optional<ci::CIImage>)> goToNextStep;
        /// Nobody was found.
        std::function<void()> skipNoPeopleFound;
    };

    /// A model with the initial state; `clock` times the 0.3-second pauses (the monotonic clock
    /// unless a test gives its own).
    static std::shared_ptr<SelectPeopleViewModel> make(Dependencies dependencies,
                                                       concurrency::Clock* clock = nullptr);
    /// Use `make`.
    SelectPeopleViewModel(PassKey, Dependencies dependencies, concurrency::Clock* clock);
    ~SelectPeopleViewModel() override;

    SelectPeopleViewState viewState() const override { return state.value(); }
    /// What the screen draws; only the model writes it.
    combine::Published<SelectPeopleViewState> state;

    /// Finds the people; does nothing once they were found (or nobody was).
    concurrency::Task<void> load();
    /// Selects the first `value` people (clamped to 0 ... the number of people).
    void adjustSlider(int value);
    /// Toggles person `index`; out-of-range indices are ignored.
    void tapPerson(int index, PersonTapSource source);
    /// A tap at a point normalised to the shown photo (origin top-left): toggles the person there,
    /// or opens the chooser when several overlap.
    void tapImage(double x, double y);
    /// Closes the chooser.
    void closeTappedPeople();
    /// Hands the chosen people's merged mask, or nothing, to the flow.
    void goToNextStep();
    /// Starts the load again after a failure.
    concurrency::Task<void> retry();

    /// The people's masks in the order of `state.people`.
    const std::vector<Mask>& orderedMasks() const { return orderedMasks_; }

private:
    void log(const std::string& name, std::optional<AnalyticsParameters> parameters = {}) const;
    concurrency::Task<std::vector<ci::CIImage>> makeThumbnails();
    /// The ordered masks at the highlight's size, made on the worker pool.
    concurrency::Task<std::vector<Mask>> makeOverlayMasks();
    std::shared_ptr<ImageReference>
    makeOverlay(const std::vector<SelectPeopleViewState::Person>& people) const;
    /// Cancels `task` and starts it again: `work` runs on the main thread (after the pause when
    /// `afterPause`) unless the model has gone or the task was cancelled meanwhile.
    void restart(concurrency::TaskHandle<void>& task, bool afterPause,
                 std::function<void(SelectPeopleViewModel&)> work);
    void updateOverlay(bool delayed);
    std::vector<Mask> selectedMasks() const;
    void fail(const std::exception_ptr& error);

    const Dependencies dependencies_;
    concurrency::Clock& clock_;
    std::vector<Mask> orderedMasks_;
    /// `orderedMasks_` scaled to the highlight's size: what the overlay merges.
    std::vector<Mask> overlayMasks_;
    bool isLoaded_ = false;
    concurrency::TaskHandle<void> overlayTask_;
    concurrency::TaskHandle<void> sliderAnalyticsTask_;
    std::optional<cg::CGSize> imageSize_;
    AnalyticsParameters imageParameters_;
};

/// Builds the people step's model and screen.
class SelectPeopleViewFactory {
public:
    SelectPeopleViewFactory(std::shared_ptr<AnalyticsEventLogging> analytics,
                            std::shared_ptr<PersonMaskFinding> maskFinder)
        : analytics(std::move(analytics)), maskFinder(std::move(maskFinder)) {}

    /// A new model with the initial state; the factory's collaborators fill in `analytics` and
    /// `maskFinder`.
    std::shared_ptr<SelectPeopleViewModel>
    makeViewModel(SelectPeopleViewModel::Dependencies d) const;
    /// The people-selection screen for the model's current state, its actions bound to the
    /// model; the container makes it again after every change.
    ui::AnyView makeView(const std::shared_ptr<SelectPeopleViewModel>& model) const;

    const std::shared_ptr<AnalyticsEventLogging> analytics;
    const std::shared_ptr<PersonMaskFinding> maskFinder;
};

} // namespace vx
