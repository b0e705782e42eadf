// The intent question over a real flow model: its three cards in their fixed order, their entry
// delays and pictures, a tap answering at once, progress, back and the privacy footer.
#include "app/design/design_views.h"
#include "onboarding/intent_question_view.h"
#include "onboarding/onboarding_scaffold.h"
#include "platform/concurrency/main_executor.h"
#include "tests/onboarding/onboarding_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;
using ui::Query;

class IntentViewTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The views go before the drain, so that work they queue while being torn down still runs
        // within this test.
        host.reset();
        concurrency::MainExecutor::shared().drain();
    }
    void show(bool reduceMotion = false) {
        // The question stands second on the path, so that back has a screen to return to. The
        // journal is emptied after this and before mounting, so it starts with what the screen
        // itself logs on appearing.
        model->path.set({OnboardingRoute::source(), OnboardingRoute::intent()});
        journal.entries.clear();
        ui::HostOptions options;
        options.reduceMotion = reduceMotion;
        host = std::make_unique<ui::HeadlessHost>(ui::AnyView(IntentView(model)), options);
        host->drain();
    }
    // The cards in the order of the view tree. The intent is not visible on a node, so each node's
    // view is cast to the composite that holds the card value and read from there.
    std::vector<UserIntent> cardOrder() const {
        std::vector<UserIntent> order;
        for (ui::Node* n : host->findAll(Query::type<IntentCard>()))
            order.push_back(
                dynamic_cast<const ui::detail::CompositeImpl<IntentCard>*>(n->view().impl().get())
                    ->value.intent);
        return order;
    }

    // The order of these members matters. The model's initialiser uses the journal and the
    // answers, so both come before it, and the host comes last so that it is destroyed first.
    testing::OnboardingJournal journal;
    std::shared_ptr<testing::MemoryAnswers> answers = std::make_shared<testing::MemoryAnswers>();
    // The clock returns one fixed date, so no measured time varies between runs.
    std::shared_ptr<OnboardingFlowModel> model = testing::makeJournaledModel(
        journal, [] { return foundation::Date::sinceReferenceDate(800'000'000); }, answers);
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(IntentViewTest, ThreeCardsInTheirOrderWhateverWasStored) {
    answers->setIntent(UserIntent::objects);
    // The fixture's model was made before the answer was stored, so a new one is built on the same
    // answers to start with it in place.
    model = testing::makeJournaledModel(
        journal, [] { return foundation::Date::sinceReferenceDate(800'000'000); }, answers);
    show();
    EXPECT_THAT(cardOrder(), ElementsAre(UserIntent::knownPeople, UserIntent::unknownPeople,
                                         UserIntent::objects));
    // Titles and bodies as plain localised strings; nothing marks the stored answer.
    for (UserIntent intent : allUserIntents) {
        // The keys are looked for as verbatim text: the view is handed finished strings, and here
        // a string without a translation shows as its own key.
        EXPECT_TRUE(host->exists(Query::verbatim(IntentCard::titleKey(intent))));
        EXPECT_TRUE(host->exists(Query::verbatim(IntentCard::bodyKey(intent))));
    }
    // Looks through the whole tree for the selected trait, so a mark on any part of a card would
    // be found.
    EXPECT_FALSE(host->exists(Query::where(
        [](const ui::Node& n) {
            auto* t = n.modifier<ui::AccessibilityTraitsModifier>();
            return t && t->added.contains(ui::AccessibilityTraits::isSelected());
        },
        "selected")));
    EXPECT_TRUE(host->exists(Query::verbatim("onb_intent_title")));
    EXPECT_TRUE(host->exists(Query::verbatim("onb_intent_subtitle")));
    EXPECT_STREQ(IntentCard::titleKey(UserIntent::unknownPeople), "onb_intent_background_title");
    EXPECT_STREQ(IntentCard::bodyKey(UserIntent::objects), "onb_intent_objects_body");
}

TEST_F(IntentViewTest, CardsRiseOneAfterAnother) {
    show();
    std::vector<double> delays;
    // The delay is a value of the modifier and leaves no trace in the layout, so it is read from
    // the modifier stored in each node, in tree order.
    for (ui::Node* n : host->findAll(Query::type<FadeUpOnAppear>()))
        delays.push_back(dynamic_cast<const ui::detail::CompositeModifierImpl<FadeUpOnAppear>*>(
                             n->view().impl().get())
                             ->modifier.delay);
    ASSERT_EQ(delays.size(), 3u);
    // The first card waits 0.05 seconds and each later one 0.06 more: 0.05 + 2 * 0.06 = 0.17 for
    // the third.
    EXPECT_DOUBLE_EQ(delays[0], 0.05);
    EXPECT_DOUBLE_EQ(delays[1], 0.11);
    EXPECT_DOUBLE_EQ(delays[2], 0.17);
}

TEST_F(IntentViewTest, ATapAnswersAtOnceAndLeadsToThatExample) {
    show();
    auto cards = host->findAll(Query::type<IntentCard>());
    ASSERT_EQ(cards.size(), 3u);
    // Held down, the card shrinks; let go without a tap, nothing is answered.
    ui::Node& button = *host->findAll(Query::kind("Button"), *cards[1]).front();
    host->press(button);
    EXPECT_TRUE(host->exists(Query::where(
        [](const ui::Node& n) {
            auto* s = n.modifier<ui::ScaleEffectModifier>();
            return s && s->x == 0.97;
        },
        "pressed card")));
    host->release(button);
    // Press and release change only the look. The answer hangs on the tap action, so the model is
    // still empty here.
    EXPECT_EQ(model->intent.value(), std::nullopt);

    // Searched for afresh, because the updates since the press may have replaced the nodes found
    // before it.
    host->tap(*host->findAll(Query::kind("Button"), *host->findAll(Query::type<IntentCard>())[1])
                   .front());
    EXPECT_EQ(model->intent.value(), UserIntent::unknownPeople);
    EXPECT_EQ(answers->intent(), UserIntent::unknownPeople);
    // The answer has to reach three places in the one tap: the model, the stored answers and the
    // path, whose new last route carries the chosen intent.
    EXPECT_EQ(model->path.value().back(), OnboardingRoute::sales(UserIntent::unknownPeople));
    // The full journal in order. The screen view comes from mounting, the rest from the tap:
    // haptic first, then the selection, the user property and the completion. Press and release
    // add no entry.
    EXPECT_THAT(journal.summary(),
                ElementsAre("event onb_screen_view", "impact medium", "event onb_intent_selected",
                            "property user_intent", "event onb_screen_complete"));
}

TEST_F(IntentViewTest, ProgressAtTwoThirdsBackAndThePrivacyFooter) {
    show();
    auto* bar = host->findAll(Query::type<VXProgressBar>()).front();
    EXPECT_DOUBLE_EQ(
        dynamic_cast<const ui::detail::CompositeImpl<VXProgressBar>*>(bar->view().impl().get())
            ->value.progress,
        2.0 / 3);
    EXPECT_TRUE(host->exists(Query::key("onb_private_footer")));
    EXPECT_TRUE(host->exists(Query::systemImage("checkmark.shield")));
    bool footerIsOneElement = false;
    // The footer's text may be joined with other text in one label, so it is enough that some
    // element contains it.
    for (const auto& element : host->accessibilityElements())
        footerIsOneElement |= element.label.find("onb_private_footer") != std::string::npos;
    EXPECT_TRUE(footerIsOneElement);

    host->tap(Query::label("back"));
    EXPECT_THAT(model->path.value(), ElementsAre(OnboardingRoute::source()));
    // The event names the screen that was left, not the one that back leads to.
    EXPECT_EQ(journal.events("onb_back_tapped")[0].parameters.at("screen"),
              AnalyticsValue(std::string("intent")));
}

TEST_F(IntentViewTest, ThePicturesFadeTheirTargetsForEverUnlessMotionIsReduced) {
    show();
    // Each card's target layer is at 0.15 with the endless fade; the subject never fades.
    auto faded = host->findAll(Query::where(
        [](const ui::Node& n) {
            auto* o = n.modifier<ui::OpacityModifier>();
            return o && o->value == IntentIllustration::fadedOpacity;
        },
        "faded target"));
    // One faded layer for each of the three cards. A subject that faded too would raise the count.
    ASSERT_EQ(faded.size(), 3u);
    // The opacity is already at its end value, so the motion can be seen only in the animation
    // recorded with the node's last change.
    const auto& change = faded.front()->lastChange();
    ASSERT_TRUE(change.has_value());
    ASSERT_TRUE(change->animation.has_value());
    const ui::Animation animation = *change->animation;
    EXPECT_EQ(animation, ui::Animation::easeInOut(1.6).repeatForever(true).delay(0.6));
    EXPECT_TRUE(animation.repeatsForever);

    // Mounts the screen again in a new host with reduced motion. No node may then rest at the
    // faded opacity, as a target left there without its animation would stay almost invisible.
    show(true);
    EXPECT_TRUE(host->findAll(Query::where(
                                  [](const ui::Node& n) {
                                      auto* o = n.modifier<ui::OpacityModifier>();
                                      return o && o->value == IntentIllustration::fadedOpacity;
                                  },
                                  "faded target"))
                    .empty());
}

TEST_F(IntentViewTest, ThePicturesAreHiddenFromAccessibility) {
    show();
    // Compares the view type behind each accessibility element, so a picture would be caught
    // whatever its label.
    for (const auto& element : host->accessibilityElements())
        EXPECT_EQ(element.node->view().impl()->identityType() == typeid(IntentIllustration), false);
    auto pictures = host->findAll(Query::type<IntentIllustration>());
    // Shows that the pictures are in the tree. Without this, the loop above would also pass on a
    // screen that had none.
    ASSERT_EQ(pictures.size(), 3u);
}

} // namespace
} // namespace vx
