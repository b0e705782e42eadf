// The one model behind every onboarding screen: the navigation path above the welcome screen, the
// answers given so far, and one operation per user action. Each operation plays its haptic, stores
// the answer, sends its analytics in a fixed order and moves the path on; the last one marks the
// onboarding as seen, upon which the main view closes it.
#pragma once

#include "app/services/haptics.h"
#include "onboarding/onboarding_analytics.h"
#include "onboarding/onboarding_answers.h"
#include "platform/combine/combine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

/// The onboarding's observable model; one per run, made lazily by the composition root.
///
///     OnboardingFlowModel model({analytics, answers, haptics, [root] { ... }});
///     model.getStarted(3);                  // path: [source]
///     model.selectSource(AcquisitionSource::tvAd);
///     model.submitSource();                 // path: [source, intent]
///     model.selectIntent(UserIntent::objects); // path: [source, intent, sales(objects)]
///     model.continueFromSales(UserIntent::objects); // marks the introduction seen
///
/// An empty `path` shows the welcome screen. Nothing fails: the answers store and the analytics
/// are fire-and-forget. The model is never reset, so `sourceChanges` counts the whole run.
///
/// Main thread only (checked in a build with assertions): the screens call it from their actions
/// and appearance handlers, and every service it calls is synchronous.
class OnboardingFlowModel final : public combine::ObservableObject {
public:
    /// The model's services, made by the composition root.
    struct Dependencies {
        /// Where every onboarding event and user property goes; screens log their views with it.
        std::shared_ptr<OnboardingAnalytics> analytics;
        /// Where the answers are kept between runs.
        std::shared_ptr<OnboardingAnswersStoring> answers;
        /// The device's haptics (the shared instance may be held without ownership).
        std::shared_ptr<HapticsPlaying> haptics;
        /// Records the onboarding as completed; does nothing once its owner is gone.
        std::function<void()> markIntroductionSeen;
    };

    /// The flow version reported as the user property "onboarding_version".
    static constexpr const char* flowVersion = OnboardingAnalytics::flowVersion;
    /// Longest other text kept, in user-perceived characters.
    static constexpr std::size_t maximumOtherTextLength = 100;

    /// Restores the stored answers (announcing nothing) and sets "onboarding_version".
    explicit OnboardingFlowModel(Dependencies dependencies);

    /// The services given at creation; screens read `analytics` to log their own views.
    const Dependencies dependencies;
    /// The screens pushed above the welcome screen, last on top.
    combine::Published<std::vector<OnboardingRoute>> path;
    /// The answer chosen on the source question.
    combine::Published<std::optional<AcquisitionSource>> selectedSource;
    /// The free text of the answer `other`, as typed; the source screen's text field writes it.
    combine::Published<std::string> otherSourceText;
    /// The last intent chosen.
    combine::Published<std::optional<UserIntent>> intent;

    /// Whether the more-reasons sheet was opened since the example screen last appeared; the
    /// example screen sets it to false each time it appears. Not published.
    bool openedMoreReasons = false;
    /// How many times the user has changed `selectedSource` in this model's life.
    std::int64_t sourceChanges() const { return sourceChanges_; }

    /// The welcome screen's Get started, after `slidesSeen` slides: pushes the source question.
    void getStarted(std::int64_t slidesSeen);
    /// The source question appeared: logs its view with "has_previous_answer".
    void sourceShown();
    /// A tap on a source answer; tapping the answer already chosen does nothing at all.
    void selectSource(AcquisitionSource source);
    /// The source question's Continue: stores and reports the answer, pushes the intent question.
    /// Does nothing while no answer is chosen.
    void submitSource();
    /// A tap on an intent card: stores and reports it, pushes the example screen for it.
    void selectIntent(UserIntent intent);
    /// The end of a drag on a before-and-after view; `largestReveal` is a fraction from 0 to 1.
    void beforeAfterDragged(UserIntent intent, OnboardingScreen screen, double largestReveal);
    /// The more-reasons sheet opened over the example screen.
    void openMoreReasons(UserIntent intent);
    /// The more-reasons sheet closed by `method` ("got_it", "close_button" or "swipe").
    void closeMoreReasons(UserIntent intent, const std::string& method);
    /// The example screen's Continue: ends the onboarding. `path` is left as it is.
    void continueFromSales(UserIntent intent);
    /// The back button of `screen`: reports it and pops the top route, if any.
    void goBack(OnboardingScreen screen);

    /// Line breaks become spaces, white space is trimmed from both ends, and the first 100
    /// user-perceived characters are kept.
    static std::string sanitizedOtherText(std::string_view text);

private:
    std::int64_t sourceChanges_ = 0;
};

} // namespace vx
