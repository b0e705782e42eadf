// The people-selection screen: the picked photo with the chosen people highlighted, a slider
// that selects the first n people, a strip of person thumbnails, a chooser when one tap hits
// several people, and the button that leads on to the mask editor. It draws one
// `SelectPeopleViewState` snapshot and sends every gesture to the action it is given.
//
//     auto screen = factory.makeView(model);   // rebuilt by its container on every change
//
// The skip button ("select_people_skip_to_drawing") shows no earlier than four seconds after
// the screen first appears, so a search that finds nobody quickly does not flash it.
//
// THREAD-SAFETY: main thread only; the tasks it starts run there.
#pragma once

#include "editing/people/select_people_view_model.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/task.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <vector>

namespace vx {

/// The screen's name in screen-view records.
inline constexpr const char* kSelectPeopleScreenName = "SelectIndividualFace";
/// How long the skip button waits after the screen appears.
inline constexpr double kMinimumSearchSeconds = 4;

/// The people-selection screen.
struct SelectPeopleView : ui::View<SelectPeopleView> {
    SelectPeopleViewState state;
    std::function<concurrency::Task<void>()> load;
    std::function<void(int)> adjustSlider;
    std::function<void(int)> tapPerson;
    std::function<void(int)> tapPersonInPopup;
    std::function<void(double, double)> tapImage;
    std::function<void()> closeTappedPeople;
    std::function<void()> goToNextStep;
    std::function<concurrency::Task<void>()> retry;
    /// Times the minimum search wait (the monotonic clock unless a test gives its own).
    concurrency::Clock* clock = nullptr;
    /// True once the 4-second wait begun at the first appearance has ended or been cut short.
    ui::State<bool> minimumSearchTimePassed{false};

    ui::AnyView body() const;
};

/// The screen over `model`'s current state with its actions bound to the model (thumbnail taps
/// with the source `thumbnail`, chooser taps with `popup`). The screen factory that hosts it
/// attaches the screen name.
SelectPeopleView makeSelectPeopleView(const std::shared_ptr<SelectPeopleViewModel>& model,
                                      concurrency::Clock* clock = nullptr);

} // namespace vx
