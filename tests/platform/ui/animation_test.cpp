// Animation records: a state change carries the animation it was made under, a value-keyed
// animation applies when its value changes, disabled transactions animate nothing, and button
// styles see the pressed and enabled state.
#include "platform/concurrency/main_executor.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::Animation;
using ui::AnyView;
using ui::Query;

// Drains the shared main executor after each test, because it outlives the test and leftover work
// would otherwise run during the next one.
class AnimationTest : public ::testing::Test {
protected:
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// One view with a button for each kind of change: "fade in" animates through withAnimation,
// "advance" relies on the value-keyed animation, "bump" touches state that the fill does not use,
// and "jump" switches animations off.
struct Fader : ui::View<Fader> {
    ui::State<bool> visible{false};
    ui::State<double> progress{0.25};
    ui::State<int> unrelated{0};
    AnyView body() const {
        // The button closures hold copies of the state handles, because they run after body has
        // returned. Setting a value through a copy changes what the next body reads.
        auto v = visible;
        auto p = progress;
        auto u = unrelated;
        return ui::VStack({
            ui::Text::verbatim("card").opacity(visible.get() ? 1 : 0).id("card"),
            ui::Capsule()
                .fill(ui::Color::red())
                .frame(progress.get() * 100, 4)
                .animation(Animation::easeInOut(0.35), progress.get())
                .id("fill"),
            ui::Text::verbatim("unrelated " + std::to_string(u.get())).id("unrelated"),
            ui::Button(
                ui::Text::verbatim("fade in"),
                [v] { ui::withAnimation(Animation::spring(0.5, 0.85, 0), [&] { v.set(true); }); }),
            ui::Button(ui::Text::verbatim("advance"), [p] { p.set(0.5); }),
            ui::Button(ui::Text::verbatim("bump"), [u] { u.set(u.get() + 1); }),
            ui::Button(ui::Text::verbatim("jump"),
                       [p] {
                           // The flag travels with the transaction, so it covers the changes made
                           // inside the closure and leaves later taps alone.
                           ui::Transaction t;
                           t.disablesAnimations = true;
                           ui::withTransaction(t, [&] { p.set(1); });
                       }),
        });
    }
};

// The card has no animation modifier of its own, so the spring it reports can come only from the
// withAnimation call around the change.
TEST_F(AnimationTest, ChangeMadeInsideWithAnimationCarriesItsAnimation) {
    ui::HeadlessHost host(AnyView(Fader{}));
    host.tap(Query::verbatim("fade in"));
    EXPECT_EQ(host.lastAnimation(), Animation::spring(0.5, 0.85, 0));
    auto& card = host.find(Query::id(std::string("card")));
    EXPECT_EQ(host.animationOf(card), Animation::spring(0.5, 0.85, 0));
    EXPECT_EQ(card.modifier<ui::OpacityModifier>()->value, 1);

    // Setting the same value again moves nothing.
    host.tap(Query::verbatim("fade in"));
    // The second tap sets visible to true when it is already true, so the card has no change to
    // animate even though withAnimation ran again.
    EXPECT_EQ(host.animationOf(host.find(Query::id(std::string("card")))), std::nullopt);
}

// The tap on "advance" sets the state without withAnimation; the fill's own modifier supplies the
// animation because its key goes from 0.25 to 0.5.
TEST_F(AnimationTest, ValueKeyedAnimationAppliesOnlyWhenItsValueChanges) {
    ui::HeadlessHost host(AnyView(Fader{}));
    host.tap(Query::verbatim("advance"));
    auto& fill = host.find(Query::id(std::string("fill")));
    EXPECT_EQ(host.animationOf(fill), Animation::easeInOut(0.35));
    // The width follows progress times 100, so 0.5 gives 50.
    EXPECT_EQ(fill.modifier<ui::FrameModifier>()->bounds.width, 50);

    // Updates the view while progress stays at 0.5. The key is unchanged, so the update must carry
    // no animation, including the one left from the previous tap.
    host.tap(Query::verbatim("bump"));
    EXPECT_EQ(host.lastAnimation(), std::nullopt);
}

// Progress goes from 0.25 to 1, which would normally trigger the keyed animation. The width must
// still reach 100 at once, which shows that the disabled transaction overrides the modifier.
TEST_F(AnimationTest, TransactionWithAnimationsDisabledAnimatesNothing) {
    ui::HeadlessHost host(AnyView(Fader{}));
    host.tap(Query::verbatim("jump"));
    auto& fill = host.find(Query::id(std::string("fill")));
    EXPECT_EQ(fill.modifier<ui::FrameModifier>()->bounds.width, 100);
    EXPECT_EQ(host.animationOf(fill), std::nullopt);
}

// Taps a finite and an endless animation in turn and uses a shared log to see which completions
// have run.
TEST_F(AnimationTest, CompletionRunsOnALaterTurnExceptForEndlessAnimations) {
    struct Driver : ui::View<Driver> {
        std::shared_ptr<std::vector<std::string>> log;
        ui::State<double> opacity{0.6};
        AnyView body() const {
            auto o = opacity;
            // Copies the shared pointer out of the view, so the callbacks keep the log alive by
            // themselves and do not depend on the view object.
            auto log = this->log;
            return ui::VStack({
                ui::Text::verbatim("pulse").opacity(o.get()),
                ui::Button(ui::Text::verbatim("once"),
                           [o, log] {
                               ui::withAnimation(
                                   Animation::easeIn(0.3), [&] { o.set(0.7); },
                                   [log] { log->push_back("once done"); });
                           }),
                ui::Button(ui::Text::verbatim("forever"),
                           [o, log] {
                               ui::withAnimation(
                                   Animation::easeInOut(1.4).repeatForever(true),
                                   [&] { o.set(1.0); }, [log] { log->push_back("forever done"); });
                           }),
            });
        }
    };
    auto log = std::make_shared<std::vector<std::string>>();
    // The empty braces initialise the ui::View base, which comes first in aggregate
    // initialisation; the log follows as the first member.
    ui::HeadlessHost driver(AnyView(Driver{{}, log}));
    driver.tap(Query::verbatim("once"));
    EXPECT_TRUE(log->empty()) << "the completion waits for a later turn";
    // The completion was queued by the tap and runs when the host's pending work is drained.
    driver.drain();
    EXPECT_EQ(*log, std::vector<std::string>{"once done"});
    driver.tap(Query::verbatim("forever"));
    EXPECT_EQ(driver.lastAnimation(), Animation::easeInOut(1.4).repeatForever(true));
    driver.drain();
    // The log still holds the single earlier entry: an animation that repeats forever has no end
    // to report, so draining adds nothing.
    EXPECT_EQ(*log, std::vector<std::string>{"once done"});
}

// Once the view is gone it cannot be looked up in the tree, so the test reads the removal from the
// host's record of the last update.
TEST_F(AnimationTest, InsertionAndRemovalRecordTheirTransition) {
    struct Cover : ui::View<Cover> {
        ui::State<bool> launching{true};
        AnyView body() const {
            auto l = launching;
            return ui::ZStack({
                ui::Button(
                    ui::Text::verbatim("finish"),
                    [l] { ui::withAnimation(Animation::easeOut(0.25), [&] { l.set(false); }); }),
                ui::when(launching.get(),
                         ui::Text::verbatim("launch").transition(ui::Transition::opacity())),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Cover{}));
    host.tap(Query::verbatim("finish"));
    const auto* update = host.lastUpdate();
    ASSERT_NE(update, nullptr);
    // Remembers whether a matching change was seen. Without it, an update with no removal would
    // skip the expectations in the loop and pass.
    bool removed = false;
    for (const auto& c : update->changes)
        if (c.kind == ui::NodeChange::Kind::removed &&
            c.description.find("launch") != std::string::npos) {
            removed = true;
            // The transition comes from the removed view itself, while the animation comes from
            // the withAnimation call that flipped the state.
            EXPECT_EQ(c.transition, ui::Transition::opacity());
            EXPECT_EQ(c.animation, Animation::easeOut(0.25));
        }
    EXPECT_TRUE(removed);
}

// A pill style in the manner of the design system: it reads the enabled flag from the
// environment and scales while pressed.
struct PillStyle final : ui::ButtonStyle {
    AnyView makeBody(const ui::ButtonStyleConfiguration& c) const override {
        // Read from the environment while the body is being built, since the configuration passed
        // in here is used only for the label and the pressed flag.
        bool enabled = ui::environment().isEnabled;
        return c.label.foregroundStyle(enabled ? ui::Color::black() : ui::Color::gray())
            .background(ui::Capsule().fill(enabled ? ui::Color::red() : ui::Color::gray()))
            .scaleEffect(c.isPressed ? 0.97 : 1)
            .animation(Animation::easeOut(0.12), c.isPressed);
    }
};

// Follows one enabled button through press and release, then builds a second host with the button
// disabled to check its colour and that it refuses taps.
TEST_F(AnimationTest, ButtonStyleSeesPressedAndEnabledState) {
    struct Screen : ui::View<Screen> {
        bool disabled;
        AnyView body() const {
            return ui::Button("save", [] {}).buttonStyle(PillStyle{}).disabled(disabled);
        }
    };
    ui::HeadlessHost host(AnyView(Screen{{}, false}));
    // The style's modifiers wrap the label, so they sit on the label's node.
    auto styled = [&] { return &host.find(Query::key("save")); };
    // Pressing without releasing holds the button in its pressed state, so the scale of 0.97 can
    // be observed before it returns to 1.
    host.press(host.find(Query::key("save")));
    EXPECT_EQ(styled()->modifier<ui::ScaleEffectModifier>()->x, 0.97);
    EXPECT_EQ(host.animationOf(*styled()), Animation::easeOut(0.12));
    host.release(host.find(Query::key("save")));
    EXPECT_EQ(styled()->modifier<ui::ScaleEffectModifier>()->x, 1);
    // The release flips the key back from true to false, which is also a change, so the same
    // animation applies in both directions.
    EXPECT_EQ(host.animationOf(*styled()), Animation::easeOut(0.12));

    ui::HeadlessHost disabledHost(AnyView(Screen{{}, true}));
    auto& label = disabledHost.find(Query::key("save"));
    EXPECT_EQ(label.modifier<ui::ForegroundStyleModifier>()->style,
              ui::ShapeStyle(ui::Color::gray()));
    // The refusal shows up in two ways: the query answers false, and an attempted tap throws
    // instead of being silently ignored.
    EXPECT_FALSE(disabledHost.canTap(label));
    EXPECT_THROW(disabledHost.tap(label), ui::HostError);
}

} // namespace
