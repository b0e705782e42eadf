// The onboarding's first screen: an endless slideshow of before-and-after example pairs in its
// upper two thirds (each slide wipes from the photo before editing to the one after behind a
// glowing line), the wordmark over it, a scrim that fades the photos into the background, and at
// the bottom the slide dots, a rating line, the headline, a subtitle and Get started. It counts
// the slides shown and hands the count on with Get started; it calls nothing else.
//
//     vx::WelcomeView([&] { analytics.logScreenView(vx::OnboardingScreen::welcome); },
//                     [&](std::int64_t seen) { model.getStarted(seen); })
//
// The slideshow and the wipes wait on the environment's `OnboardingClock`.
//
// THREAD-SAFETY: main thread only, like every view; its timer tasks run there too.
#pragma once

#include "platform/foundation/locale.h"
#include "platform/ui/ui.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx {

/// The timed slideshow of example pairs; advances every 3.6 s while it is on screen.
struct WelcomeHeroSlideshow : ui::View<WelcomeHeroSlideshow> {
    /// One pair of the slideshow.
    struct Slide {
        /// The asset image before editing.
        std::string before;
        /// The asset image after editing.
        std::string after;
        /// How both photos are placed when cropped to the hero.
        ui::Alignment alignment;
        bool operator==(const Slide&) const = default;
    };

    explicit WelcomeHeroSlideshow(ui::Binding<std::int64_t> slidesSeen)
        : slidesSeen(std::move(slidesSeen)) {}

    /// The fixed slides, in order; built once and shared.
    static const std::vector<Slide>& slides();
    /// How long each slide stays.
    static constexpr double slideDuration = 3.6;
    /// The cross-fade of an advance.
    static ui::Animation advanceAnimation();

    /// Incremented at every advance.
    ui::Binding<std::int64_t> slidesSeen;
    /// The slide shown, always below the number of slides.
    ui::State<std::size_t> index{0};

    ui::AnyView body() const;
};

/// One slide: the after photo, the before photo cut off at the wipe, and the wipe line.
struct WelcomeSlideView : ui::View<WelcomeSlideView> {
    WelcomeSlideView(WelcomeHeroSlideshow::Slide slide, ui::Size size)
        : slide(std::move(slide)), size(size) {}

    /// The pair shown.
    WelcomeHeroSlideshow::Slide slide;
    /// The hero's size, in points.
    ui::Size size;
    /// Wipe progress: 0 shows only the before photo, 1 only the after photo.
    ui::State<double> reveal{0};
    /// Whether the wipe line shows.
    ui::State<bool> showsLine{false};

    /// The wait before the wipe starts.
    static constexpr double wipeDelay = 0.35;
    /// The length of the wipe.
    static constexpr double wipeDuration = 1.4;

    ui::AnyView body() const;
};

/// The page dots: one capsule per slide, the current one long and dark.
struct WelcomeSlideDots : ui::View<WelcomeSlideDots> {
    WelcomeSlideDots(std::size_t count, std::size_t current) : count(count), current(current) {}
    /// The number of dots.
    std::size_t count;
    /// The highlighted dot.
    std::size_t current;
    ui::AnyView body() const;
};

/// The gradient that veils the top of the hero and blends its bottom into the background.
struct WelcomeScrim : ui::View<WelcomeScrim> {
    /// The gradient, in the palette's background colour.
    static ui::LinearGradient gradient();
    ui::AnyView body() const;
};

/// The welcome screen.
struct WelcomeView : ui::View<WelcomeView> {
    /// `onAppear` runs each time the screen appears; `getStarted` gets the slides seen; the count
    /// starts at `slidesSeen` (the container passes 1: the first slide counts as seen).
    WelcomeView(std::function<void()> onAppear, std::function<void(std::int64_t)> getStarted,
                std::int64_t slidesSeen = 1)
        : onAppear(std::move(onAppear)), getStarted(std::move(getStarted)), slidesSeen(slidesSeen) {
    }

    /// Run each time the screen appears.
    std::function<void()> onAppear;
    /// Run by Get started with the current count.
    std::function<void(std::int64_t)> getStarted;
    /// Slides shown so far, repeats counted.
    ui::State<std::int64_t> slidesSeen;

    /// The share of the screen (with the top safe area) that the hero takes.
    static constexpr double heroShare = 0.66;
    /// The rating ("4.7") and review count ("2,500,000+") as `locale` writes them.
    static std::pair<std::string, std::string> ratingTexts(const foundation::Locale& locale);

    ui::AnyView body() const;
};

} // namespace vx
