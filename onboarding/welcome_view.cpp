/*
 * Draws the welcome screen: a slideshow of example pairs behind a gradient, with dots, rating,
 * headline and button in a column over its lower part. Two kinds of timed task drive it: a loop
 * that moves to the next slide until it is cancelled, and a single wipe from before to after that
 * each slide runs for itself. The slide count is held by the welcome view and lent to the
 * slideshow, which raises it; the dots and the button's callback read it. Both tasks wait on the
 * clock found in the environment, which must be there before these views are drawn.
 */
#include "onboarding/welcome_view.h"

#include "app/design/button_styles.h"
#include "app/design/design_views.h"
#include "app/design/emphasis_text.h"
#include "app/design/palette.h"
#include "onboarding/example_photo_view.h"
#include "onboarding/onboarding_clock.h"
#include "onboarding/onboarding_scaffold.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/foundation/number_formatter.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>

namespace vx {

namespace {

// Half of this is taken off the line's offset, so the line straddles the edge of the wipe.
constexpr double kLineWidth = 3;

// Fractional seconds do not convert implicitly to a duration counted in whole ticks, so the cast
// is explicit; it drops any part smaller than a tick.
concurrency::Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<concurrency::Clock::Duration>(
        std::chrono::duration<double>(value));
}

// A wait that a cancellation only cuts short: what follows it still runs.
concurrency::Task<void> waitOn(concurrency::Clock* clock, double duration) {
    // Only the cancellation is swallowed; another exception reaches the caller. Since a cut-short
    // wait returns like a finished one, a caller that must stop has to ask `isCancelled` itself.
    try {
        co_await concurrency::sleep(*clock, seconds(duration));
    } catch (const concurrency::CancellationError&) {
    }
}

// For a change that has to take effect at once, even where an animation would otherwise apply.
ui::Transaction withoutAnimation() {
    ui::Transaction transaction;
    transaction.disablesAnimations = true;
    return transaction;
}

} // namespace

// Must not be empty: the slideshow and the dots both take a remainder by its size. The same table
// is returned on each call.
const std::vector<WelcomeHeroSlideshow::Slide>& WelcomeHeroSlideshow::slides() {
    static const std::vector<Slide> table = {
        {"example_7_before", "example_7_after", ui::Alignment::center()},
        {"example_6_before", "example_6_after_variant", ui::Alignment::center()},
        {"example1before", "example1after", ui::Alignment::center()},
        {"example_hols_before", "example_hols_after", ui::Alignment::center()},
    };
    return table;
}

ui::Animation WelcomeHeroSlideshow::advanceAnimation() {
    return ui::Animation::easeInOut(0.6);
}

ui::AnyView WelcomeHeroSlideshow::body() const {
    // Wrapped again on reading, so the lookup stays inside the table whatever index the state
    // starts with.
    const std::size_t shown = index.get() % slides().size();
    const auto current = index;
    const auto seen = slidesSeen;
    concurrency::Clock* clock = ui::environment().get<OnboardingClock>();
    assert(clock && "the onboarding needs a clock");

    return ui::GeometryReader([shown](const ui::GeometryProxy& proxy) {
               // The index is the slide's identity. A new one makes the framework treat the next
               // slide as a new view, which starts its own wipe, while the old one fades out over
               // it in the same stack.
               return ui::ZStack({ui::AnyView(WelcomeSlideView(slides()[shown], proxy.size))
                                      .id(shown)
                                      .transition(ui::Transition::opacity())})
                   .frame(proxy.size.width, proxy.size.height)
                   .clipped();
           })
        .accessibilityElement(ui::AccessibilityChildBehavior::ignore)
        .accessibilityLabel(ui::Text("onb_before_after_accessibility"))
        .task(
            [current, seen, clock] {
                // Runs on the main thread because it changes view state.
                return concurrency::spawnOnMain(
                    [current, seen, clock]() -> concurrency::Task<void> {
                        // Each round waits first, so the opening slide gets its full time. With
                        // four slides the index goes 0, 1, 2, 3 and back to 0.
                        while (!concurrency::isCancelled()) {
                            co_await waitOn(clock, slideDuration);
                            // Needed although the loop condition asks the same: the wait returns
                            // normally when cancelled, and without this check a cancelled
                            // slideshow would advance and count once more.
                            if (concurrency::isCancelled())
                                co_return;
                            ui::withAnimation(advanceAnimation(), [&] {
                                current.set((current.get() + 1) % slides().size());
                            });
                            // Grows without wrapping, so it counts repeated slides too. It is set
                            // outside the slide animation because the dots that follow it bring
                            // their own.
                            seen.set(seen.get() + 1);
                        }
                    });
            },
            ui::TaskPriority::userInitiated);
}

// The after photo lies at the bottom, and the before photo covers it through a mask that shrinks
// towards the trailing edge. At a width of 400 and a reveal of 0.25 the mask is 300 wide, the
// leading 100 show the after photo, and the line starts at 100 - 1.5 = 98.5.
ui::AnyView WelcomeSlideView::body() const {
    const double width = size.width;
    const double height = size.height;
    const double shown = reveal.get();
    const auto progress = reveal;
    const auto line = showsLine;
    const bool reduceMotion = ui::environment().reduceMotion;
    concurrency::Clock* clock = ui::environment().get<OnboardingClock>();
    assert(clock && "the onboarding needs a clock");

    // Later layers lie on top, so the order is after, before, line. The lower bound of 0 keeps the
    // mask's width from going negative if the reveal passes 1.
    return ui::ZStack(
               {
                   ui::AnyView(ExamplePhotoView(slide.after, size, slide.alignment)),
                   ui::AnyView(ExamplePhotoView(slide.before, size, slide.alignment))
                       .mask(ui::AnyView(ui::Rectangle())
                                 .frame(std::max(0.0, width * (1 - shown)), height),
                             ui::Alignment::trailing()),
                   ui::AnyView(ui::Rectangle().fill(ui::ShapeStyle(ui::Color::white())))
                       .frame(kLineWidth, height)
                       .shadow(ui::Color::white().opacity(0.9), 8)
                       .offset(width * shown - kLineWidth / 2, 0)
                       .opacity(showsLine.get() ? 1 : 0),
               },
               ui::Alignment::leading())
        .frame(width, height, ui::Alignment::leading())
        .task(
            [progress, line, reduceMotion, clock] {
                return concurrency::spawnOnMain(
                    [progress, line, reduceMotion, clock]() -> concurrency::Task<void> {
                        if (reduceMotion) {
                            // The after photo at once; the line never shows.
                            ui::withTransaction(withoutAnimation(), [&] { progress.set(1); });
                            // Ends before the first wait, so with reduced motion the clock is not
                            // used.
                            co_return;
                        }
                        // No cancellation check follows the waits, unlike in the slideshow. A wipe
                        // that is cut short still runs its remaining steps and ends with the after
                        // photo shown and the line hidden.
                        co_await waitOn(clock, wipeDelay);
                        ui::withAnimation(ui::Animation::easeOut(0.15), [&] { line.set(true); });
                        // The state becomes 1 at once; only the drawing takes `wipeDuration` to
                        // get there.
                        ui::withAnimation(ui::Animation::easeInOut(wipeDuration),
                                          [&] { progress.set(1); });
                        // Waits as long as the animation runs, so the line stays visible until the
                        // edge has arrived.
                        co_await waitOn(clock, wipeDuration);
                        ui::withAnimation(ui::Animation::easeIn(0.25), [&] { line.set(false); });
                    });
            },
            ui::TaskPriority::userInitiated);
}

ui::AnyView WelcomeSlideDots::body() const {
    std::vector<ui::AnyView> dots;
    // One dot is 20 wide and the others 6, so the row keeps its width as the current dot moves:
    // for four dots, 20 + 3 * 6 plus three gaps of 6 makes 56. A `current` outside the range
    // leaves them all small.
    for (std::size_t i = 0; i < count; ++i) {
        const bool isCurrent = i == current;
        dots.push_back(ui::AnyView(ui::Capsule().fill(ui::ShapeStyle(isCurrent ? Palette::ink()
                                                                               : Palette::quiet())))
                           .frame(isCurrent ? 20 : 6, 6));
    }
    return ui::HStack(std::move(dots), ui::VerticalAlignment::center, 6)
        .animation(ui::Animation::easeInOut(0.3), current)
        .accessibilityHidden(true);
}

// Tints the top, leaves the picture clear from 0.2 to 0.62 of the height, then closes to the solid
// background at the bottom, so the hero has no visible lower edge. The clear stops use the
// background colour at opacity 0, which keeps the fade in one hue. Stop positions must ascend.
ui::LinearGradient WelcomeScrim::gradient() {
    const ui::Color& background = Palette::background();
    ui::LinearGradient g;
    g.stops = {{background.opacity(0.65), 0},
               {background.opacity(0), 0.2},
               {background.opacity(0), 0.62},
               {background.opacity(0.85), 0.86},
               {background.opacity(1), 1.0}};
    g.startPoint = ui::UnitPoint::top();
    g.endPoint = ui::UnitPoint::bottom();
    return g;
}

ui::AnyView WelcomeScrim::body() const {
    return ui::AnyView(gradient());
}

// The figures are fixed and only their format follows the locale: 4.7 becomes "4.7" or "4,7", with
// exactly one decimal. If a formatter gives nothing, the plain literal is used.
std::pair<std::string, std::string> WelcomeView::ratingTexts(const foundation::Locale& locale) {
    foundation::NumberFormatter rating(locale);
    rating.setNumberStyle(foundation::NumberFormatter::Style::decimal);
    rating.setMinimumFractionDigits(1);
    rating.setMaximumFractionDigits(1);
    foundation::NumberFormatter count(locale);
    count.setNumberStyle(foundation::NumberFormatter::Style::decimal);
    // The plus sign is added after formatting, so the fallback text gets it as well.
    return {rating.string(4.7).value_or("4.7"),
            count.string(std::int64_t{2'500'000}).value_or("2,500,000") + "+"};
}

ui::AnyView WelcomeView::body() const {
    const auto seen = slidesSeen;
    const std::int64_t count = slidesSeen.get();
    const auto start = getStarted;
    const auto& environment = ui::environment();
    const std::size_t slideCount = WelcomeHeroSlideshow::slides().size();
    // Signed on purpose: mixed with an unsigned size, a negative number would turn into a huge
    // positive one.
    const auto signedSlides = static_cast<std::int64_t>(slideCount);
    // The count starts from one and the dots from zero. With four slides, a count of 1 gives dot 0
    // and 5 gives dot 0 again. A count of 0 gives -1, whose remainder is -1 in C++; adding 4 makes
    // it dot 3 instead of an invalid index.
    const auto currentDot =
        static_cast<std::size_t>(((count - 1) % signedSlides + signedSlides) % signedSlides);
    const auto [rating, reviews] = ratingTexts(foundation::Locale::current());
    const std::string headline = environment.localized("onb_welcome_title");

    // The parts below the dots fade in from top to bottom, at 0.1, 0.18, 0.26 and 0.34.
    ui::AnyView column =
        ui::VStack(
            {
                ui::AnyView(WelcomeSlideDots(slideCount, currentDot)),
                ui::HStack({ui::AnyView(VXStars(13)),
                            ui::Text("onb_welcome_rating_format", {rating, reviews})
                                .font(ui::Font::system(ui::TextStyle::subheadline,
                                                       ui::FontWeight::semibold))
                                .foregroundStyle(ui::ShapeStyle(Palette::inkSecondary()))},
                           ui::VerticalAlignment::center, 8)
                    .accessibilityElement(ui::AccessibilityChildBehavior::combine)
                    .modifier(FadeUpOnAppear(0.1)),
                ui::AnyView(EmphasisText(headline))
                    .font(ui::Font::system(42, ui::FontWeight::heavy))
                    .tracking(-1.4)
                    .foregroundStyle(ui::ShapeStyle(Palette::ink()))
                    .minimumScaleFactor(0.7)
                    .accessibilityAddTraits(ui::AccessibilityTraits::isHeader())
                    .modifier(FadeUpOnAppear(0.18)),
                ui::Text("onb_welcome_subtitle")
                    .font(ui::Font::body())
                    .foregroundStyle(ui::ShapeStyle(Palette::inkSecondary()))
                    .fixedSize(false, true)
                    .modifier(FadeUpOnAppear(0.26)),
                ui::Button(
                    ui::HStack({ui::Text("onb_get_started"), ui::Image::system("arrow.right")},
                               ui::VerticalAlignment::center, 8),
                    [start, seen] {
                        // The count is read at the tap, so slides shown since the last redraw are
                        // included. Without a callback the button does nothing.
                        if (start)
                            start(seen.get());
                    })
                    .buttonStyle(VXPrimaryButtonStyle{})
                    .padding(ui::Edges(ui::Edge::top), 8)
                    .modifier(FadeUpOnAppear(0.34)),
            },
            ui::HorizontalAlignment::leading, 16)
            .padding(ui::EdgeInsets{0, 24, 16, 24});

    // Lets the slideshow write the count into this view's state, where the dots and the button
    // find it.
    const ui::Binding<std::int64_t> seenBinding = slidesSeen.binding();
    auto layers = ui::GeometryReader([seenBinding, column](const ui::GeometryProxy& proxy) {
        const double width = proxy.size.width;
        // The hero reaches under the top safe area, which the proxy's height leaves out. With a
        // height of 800 and an inset of 50, the share is taken of 850.
        const double heroHeight = (proxy.size.height + proxy.safeAreaInsets.top) * heroShare;
        // The spacer holds the hero at the top. The scrim gets the same frame, so its stops are
        // fractions of the hero's height and not of the screen's.
        ui::AnyView hero =
            ui::VStack({ui::AnyView(WelcomeHeroSlideshow(seenBinding))
                            .frame(width, heroHeight)
                            .overlay(ui::AnyView(WelcomeScrim()).frame(width, heroHeight)),
                        ui::Spacer()},
                       ui::HorizontalAlignment::center, 0)
                .ignoresSafeArea(ui::Edges(ui::Edge::top));
        ui::AnyView wordmark = ui::VStack(
            {ui::AnyView(VXWordmark(34, 22)).padding(ui::Edges(ui::Edge::top), 16), ui::Spacer()});
        // The column is copied, not moved, because the reader may run this closure again for a new
        // size. It comes last and so lies on top, aligned to the bottom where the scrim is solid.
        return ui::ZStack({std::move(hero), std::move(wordmark), column}, ui::Alignment::bottom());
    });

    // An unset `onAppear` is replaced by an empty action, so the framework is not handed a
    // function that cannot be called.
    return layers.background(ui::ShapeStyle(Palette::background()), ui::Edges::all())
        .onAppear(onAppear ? onAppear : std::function<void()>([] {}));
}

} // namespace vx
