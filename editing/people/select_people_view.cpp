/*
 * Lays out the people-selection screen from one state value: stage indicator, photo, status row,
 * thumbnail strip and the button that leads on, with the chooser of tapped people on top when
 * there is one. User actions go out through callbacks, and the screen changes when it is built
 * again from a newer state. Two tasks start with the view, one for the load and one for the
 * minimum search time. `makeSelectPeopleView` connects the callbacks to the model.
 */
#include "editing/people/select_people_view.h"

#include "app/design/button_styles.h"
#include "app/design/buttons.h"
#include "app/design/ci_image_view.h"
#include "app/design/palette.h"
#include "app/design/scanning_line_view.h"
#include "editing/people/image_with_overlay_view.h"
#include "editing/widgets/flow_stage_indicator_view.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_handle.h"
#include "platform/foundation/bundle.h"

#include <chrono>
#include <cmath>

namespace vx {

namespace {

using Person = SelectPeopleViewState::Person;

// Draws one person for both the strip and the chooser. The image fills 100 by 150 and the excess
// is clipped, so cut-outs of any shape line up in a row.
ui::AnyView personThumbnail(const Person& person) {
    auto shape = ui::RoundedRectangle(12, ui::RoundedCornerStyle::continuous);
    std::vector<ui::AnyView> layers{ui::AnyView(CIImageView(person.image))
                                        .aspectRatio(std::nullopt, ui::ContentMode::fill)
                                        .frame(100, 150)
                                        .clipped()
                                        .clipShape(shape)};
    if (person.isSelected) {
        layers.push_back(shape.stroke(ui::ShapeStyle(ui::Color::accentColor()), 3));
        layers.push_back(
            ui::AnyView(ui::Image::system("checkmark.circle.fill").resizable()).frame(40, 40));
    }
    // The outer frame keeps the size the same whether or not the selection marks are drawn.
    ui::AnyView view = ui::AnyView(ui::ZStack(layers)).frame(100, 150);
    // The border and the checkmark are only visual; the trait tells a screen reader that the
    // person is selected.
    return person.isSelected ? view.accessibilityAddTraits(ui::AccessibilityTraits::isSelected())
                             : view;
}

/// The chooser of the people under one tap.
struct PeopleAtTapView : ui::View<PeopleAtTapView> {
    // `index` is the person's place in the full list, not in this chooser. With the people at 2
    // and 5 under the tap, the buttons report 2 and 5 and are labelled 3 and 6, the same numbers
    // as in the strip.
    struct Entry {
        int index;
        Person person;
    };
    std::vector<Entry> entries;
    std::function<ui::AnyView(const Person&)> personView;
    // Called without a check, like `close` and `personView`, so all three must be set. The screen
    // passes wrappers that do the null test themselves.
    std::function<void(int)> tapPerson;
    std::function<void()> close;

    ui::AnyView body() const {
        // Copied into locals because the buttons' closures can run after this view value is gone.
        auto closeAction = close;
        auto tap = tapPerson;
        auto makePerson = personView;
        ui::AnyView row = ui::ScrollView(
            ui::HStack({ui::ForEach(
                           entries, [](const Entry& e) { return e.person.id.uuidString(); },
                           [tap, makePerson](const Entry& e) {
                               const int index = e.index;
                               return ui::AnyView(ui::Button(makePerson(e.person),
                                                             [tap, index] { tap(index); }))
                                   .accessibilityLabel(
                                       ui::Text("select_people_person", {index + 1}));
                           })},
                       ui::VerticalAlignment::center, 8),
            ui::Axes(ui::Axis::horizontal), false);
        // Fixed vertically only: the card keeps the height of its content and does not stretch
        // over the screen, while its width follows the space on offer.
        ui::AnyView card =
            ui::AnyView(
                ui::GroupBox(
                    ui::AnyView(ui::VStack({row, ui::Button("select_people_done",
                                                            [closeAction] { closeAction(); })},
                                           ui::HorizontalAlignment::center, 16))
                        .padding(16)))
                .fixedSize(false, true)
                .padding(16);
        card = card.overlay(
            ui::Button(ui::AnyView(ui::Image::system("xmark.circle.fill")).font(ui::Font::title()),
                       [closeAction] { closeAction(); }),
            ui::Alignment::topTrailing());
        // The scrim covers the screen behind the card. It keeps taps from the controls below and
        // turns a tap outside the card into a close.
        ui::AnyView scrim =
            ui::AnyView(ui::Rectangle().fill(ui::ShapeStyle(Palette::background().opacity(0.6))))
                .contentShape(ui::Rectangle())
                .onTapGesture([closeAction] { closeAction(); });
        // The card comes last, above the scrim, so that its buttons receive their taps first.
        return ui::ZStack({scrim, card});
    }
};

} // namespace

ui::AnyView SelectPeopleView::body() const {
    const auto& s = state;
    int selectedCount = 0;
    for (const auto& p : s.people)
        selectedCount += p.isSelected ? 1 : 0;
    const bool anySelected = selectedCount > 0;
    // A selection shows the button at once. With nobody selected it offers to skip, and then it
    // waits for both the load and the minimum time: a search that ends early without finding
    // people does not flash the skip button up immediately.
    const bool buttonHidden = !anySelected && (s.isLoading || !minimumSearchTimePassed.get());
    const std::string buttonTitle =
        foundation::localized(anySelected ? "continue" : "select_people_skip_to_drawing");

    std::vector<ui::AnyView> rows;
    rows.push_back(FlowStageIndicatorView{{}, FlowStageIndicatorView::standardStages(), 1});

    // The photo area takes what the other rows leave.
    ui::AnyView photoArea = ui::Color::clear();
    // Without an image the clear colour stays in place and still takes up the space, so the rows
    // below do not move when the photo arrives.
    if (s.image) {
        auto tap = tapImage;
        // The count appears only when the search is over and has found someone. It ignores
        // touches, so a tap on the label still reaches the photo beneath.
        ui::AnyView countLabel = ui::EmptyView();
        if (!s.isLoading && !s.people.empty())
            countLabel =
                ui::AnyView(ui::Text::verbatim(foundation::localizedFormat(
                                "select_people_count", selectedCount, int(s.people.size()))))
                    .font(ui::Font::caption())
                    .fontWeight(ui::FontWeight::semibold)
                    .padding(ui::EdgeInsets{4, 8, 4, 8})
                    .background(ui::Capsule(ui::RoundedCornerStyle::continuous)
                                    .fill(ui::ShapeStyle(ui::Material::regular)))
                    .padding(8)
                    .allowsHitTesting(false);
        // A new generator is made on each pass of the body. That starts no new work, because the
        // highlight task is keyed by the overlay reference alone.
        std::vector<ui::AnyView> layers{ImageWithOverlayView<ui::AnyView>(
            s.image, s.overlay, highlightCGColour(),
            [tap](ui::Point p) {
                if (tap)
                    tap(p.x, p.y);
            },
            [countLabel] { return countLabel; }, std::make_shared<OverlayHighlightGenerator>())};
        // The line lies above the photo but lets taps through.
        if (s.isLoading)
            layers.push_back(ui::AnyView(ScanningLineView{}).allowsHitTesting(false));
        photoArea = ui::ZStack(layers);
    }
    // Unlimited maximums let the photo area grow into the height left over by the fixed rows.
    rows.push_back(ui::AnyView(photoArea).frame(
        ui::FrameBounds{.maxWidth = ui::infinity, .maxHeight = ui::infinity}));

    // Status row.
    ui::AnyView status = ui::EmptyView();
    // The order decides which state wins: loading hides an error, and an error hides the slider.
    // When the search ends without an error and without people, the row stays blank.
    if (s.isLoading) {
        status = ui::VStack({ui::ProgressView(), ui::Text("face_search_progress_message")});
    } else if (s.hasError) {
        // The button's closure needs its own copy, which also keeps the retry callable while its
        // task runs.
        auto retryAction = retry;
        status = ui::HStack({ui::AnyView(ui::Text("general_error")).font(ui::Font::caption()),
                             ui::Button("retry",
                                        [retryAction] {
                                            if (!retryAction)
                                                return;
                                            // Not tied to the screen: it runs on if the screen
                                            // goes.
                                            concurrency::spawnOnMain(
                                                [retryAction] { return retryAction(); });
                                        })},
                            ui::VerticalAlignment::center, 8);
    } else if (!s.people.empty()) {
        auto adjust = adjustSlider;
        const double position = s.sliderPosition;
        // Reading gives the position from the state this body was built with, and writing only
        // informs the model. The slider therefore follows the model's answer, not a value kept
        // here.
        ui::Binding<double> value([position] { return position; },
                                  [adjust](double v) {
                                      // Rounded because a plain conversion to int cuts off the
                                      // fraction: 2.9999 would become 2 instead of 3.
                                      if (adjust)
                                          adjust(int(std::round(v)));
                                  });
        // The slider runs from 0 to the number of people in steps of one, so five people give six
        // positions, from nobody to everyone. The lower limit of 1 on its end keeps the range from
        // being empty.
        status = ui::HStack(
            {ui::AnyView(ui::Text("select_people_nobody")).font(ui::Font::caption()),
             ui::AnyView(ui::Slider(value, 0, std::max<double>(1, double(s.people.size())), 1))
                 .accessibilityLabel(ui::Text("select_people_slider"))
                 .opacity(s.sliderGreyedOut ? 0.4 : 1),
             ui::AnyView(ui::Text("select_people_everyone")).font(ui::Font::caption())},
            ui::VerticalAlignment::center, 8);
    }
    // The fixed height keeps the photo from changing size as the row switches between progress,
    // error, slider and nothing.
    rows.push_back(ui::AnyView(status).frame(std::nullopt, 44));

    // Thumbnail strip, last person first.
    ui::AnyView strip = ui::EmptyView();
    if (!s.isLoading) {
        // Carries the place in the full list, because the strip's order is reversed and a position
        // in the strip would name the wrong person.
        struct Item {
            int index;
            Person person;
        };
        std::vector<Item> items;
        // Counts down with a signed index, so an empty list starts at -1 and the loop never runs;
        // an unsigned index could not fall below zero to end it. Three people give the places 2,
        // 1, 0.
        for (int i = int(s.people.size()) - 1; i >= 0; --i)
            items.push_back({i, s.people[std::size_t(i)]});
        auto tap = tapPerson;
        strip = ui::ScrollView(
            ui::HStack({ui::ForEach(
                           items, [](const Item& item) { return item.person.id.uuidString(); },
                           [tap](const Item& item) {
                               const int index = item.index;
                               // Named by place: the cut-out alone says nothing to a reader.
                               return ui::AnyView(ui::Button(personThumbnail(item.person),
                                                             [tap, index] {
                                                                 if (tap)
                                                                     tap(index);
                                                             }))
                                   .accessibilityLabel(
                                       ui::Text("select_people_person", {index + 1}));
                           })},
                       ui::VerticalAlignment::center, 8),
            ui::Axes(ui::Axis::horizontal), false);
    }
    // The strip's height is reserved during the load too, so the photo does not shrink when the
    // thumbnails appear.
    rows.push_back(ui::AnyView(strip).frame(std::nullopt, 150));

    auto next = goToNextStep;
    // A hidden button keeps its place in the layout. Opacity alone would leave it usable, so it is
    // also disabled and removed from what a screen reader finds.
    rows.push_back(ui::AnyView(ProminentButton(buttonTitle,
                                               [next] {
                                                   if (next)
                                                       next();
                                               }))
                       .opacity(buttonHidden ? 0 : 1)
                       .disabled(buttonHidden)
                       .accessibilityHidden(buttonHidden)
                       .animation(ui::Animation::easeIn(0.25), buttonHidden));

    std::vector<ui::AnyView> layers{
        ui::AnyView(ui::VStack(rows, ui::HorizontalAlignment::center, 16))
            .padding(ui::EdgeInsets{4, 16, 16, 16})};
    // Whether the chooser opens depends only on `tappedPeople` being set, even if its list is
    // empty.
    if (s.tappedPeople) {
        std::vector<PeopleAtTapView::Entry> entries;
        // An index that does not fit the current list is dropped, since using it would read past
        // the end of `people`.
        for (int index : *s.tappedPeople)
            if (index >= 0 && index < int(s.people.size()))
                entries.push_back({index, s.people[std::size_t(index)]});
        auto popupTap = tapPersonInPopup;
        auto close = closeTappedPeople;
        // Each callback is wrapped with its null test here, because the chooser calls them
        // unconditionally.
        layers.push_back(PeopleAtTapView{{},
                                         entries,
                                         personThumbnail,
                                         [popupTap](int index) {
                                             if (popupTap)
                                                 popupTap(index);
                                         },
                                         [close] {
                                             if (close)
                                                 close();
                                         }});
    }

    auto loadAction = load;
    // A copy of the state handle, still bound to this view's storage, so setting it from the task
    // redraws the screen.
    auto passed = minimumSearchTimePassed;
    // A plain pointer that owns nothing: a clock passed in must outlive the waiting task. Null
    // selects the shared monotonic clock.
    concurrency::Clock* waitClock = clock;
    return ui::AnyView(ui::ZStack(layers))
        .groupBoxStyle(VXCardGroupBoxStyle{})
        .background(ui::ShapeStyle(Palette::background()))
        .navigationTitle(ui::Text("individual_select_people_title"))
        .navigationBarTitleDisplayMode(ui::TitleDisplayMode::inlineTitle)
        .task([passed, waitClock] {
            return concurrency::spawnOnMain([passed, waitClock]() -> concurrency::Task<void> {
                concurrency::Clock& c =
                    waitClock ? *waitClock : concurrency::MonotonicClock::shared();
                try {
                    // The limit is given in seconds as a floating-point number, so it is converted
                    // to the clock's own unit, dropping any finer remainder.
                    co_await concurrency::sleep(
                        c, std::chrono::duration_cast<concurrency::Clock::Duration>(
                               std::chrono::duration<double>(kMinimumSearchSeconds)));
                } catch (const concurrency::CancellationError&) {
                    // Cut short: the wait counts as over all the same.
                }
                passed.set(true);
            });
        })
        .task([loadAction] {
            // A task of its own, so the load runs alongside the minimum wait and is not delayed by
            // it.
            return concurrency::spawnOnMain([loadAction]() -> concurrency::Task<void> {
                if (loadAction)
                    co_await loadAction();
            });
        });
}

SelectPeopleView makeSelectPeopleView(const std::shared_ptr<SelectPeopleViewModel>& model,
                                      concurrency::Clock* clock) {
    // The plain actions hold the model weakly: a view value left over after the model has gone
    // does not keep it alive, and its actions then do nothing.
    std::weak_ptr<SelectPeopleViewModel> weak = model;
    SelectPeopleView view;
    // Read once, here; a later change of the model reaches the screen only through a newly made
    // view.
    view.state = model->viewState();
    // Held strongly, unlike the plain actions, because the load waits in the middle and the model
    // has to exist until it ends.
    view.load = [model] { return model->load(); };
    view.adjustSlider = [weak](int value) {
        if (auto m = weak.lock())
            m->adjustSlider(value);
    };
    // The strip and the chooser call the same operation with the same kind of index; only the
    // source passed along tells them apart.
    view.tapPerson = [weak](int index) {
        if (auto m = weak.lock())
            m->tapPerson(index, PersonTapSource::thumbnail);
    };
    view.tapPersonInPopup = [weak](int index) {
        if (auto m = weak.lock())
            m->tapPerson(index, PersonTapSource::popup);
    };
    // The coordinates are fractions of the displayed photo, measured from its top-left corner, not
    // screen points.
    view.tapImage = [weak](double x, double y) {
        if (auto m = weak.lock())
            m->tapImage(x, y);
    };
    view.closeTappedPeople = [weak] {
        if (auto m = weak.lock())
            m->closeTappedPeople();
    };
    view.goToNextStep = [weak] {
        if (auto m = weak.lock())
            m->goToNextStep();
    };
    // Also strong: the retry is started apart from the screen and may still be running after the
    // screen has gone.
    view.retry = [model] { return model->retry(); };
    view.clock = clock;
    return view;
}

ui::AnyView
SelectPeopleViewFactory::makeView(const std::shared_ptr<SelectPeopleViewModel>& model) const {
    return makeSelectPeopleView(model);
}

} // namespace vx
