// Sheets, covers, alerts and dialogs follow their bindings: presenting, replacing on a new item
// identity, dismissing by the system gesture (which writes the binding), and onDismiss.
#include "platform/combine/combine.h"
#include "platform/concurrency/main_executor.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ui::AnyView;
using ui::Query;

struct Item {
    // The identity that a presentation compares: a new Item with the same id updates the open
    // sheet, while a different id replaces it. The title plays no part in that.
    int id;
    std::string title;
};

// The sheet's item lives in an observable model, as the app's sheet view models keep it.
class SheetModel : public combine::ObservableObject {
public:
    // An empty optional means that nothing is presented, so one value holds both whether a sheet
    // is up and what it shows.
    combine::Published<std::optional<Item>> item{*this, std::nullopt};
    ui::Binding<std::optional<Item>> binding() {
        // The closures hold a raw `this`, so the model must outlive the binding. A dismissal
        // arrives through the setter as an empty optional.
        return ui::Binding<std::optional<Item>>(
            [this] { return item.value(); },
            [this](std::optional<Item> i) { item = std::move(i); });
    }
};

struct SheetContent : ui::View<SheetContent> {
    Item item;
    // Local to one presentation. Its count tells whether a sheet was kept (still 1) or replaced (0
    // again).
    ui::State<int> taps{0};
    AnyView body() const {
        return ui::VStack({
            ui::Text::verbatim(item.title),
            ui::Button(ui::Text::verbatim("taps " + std::to_string(taps.get())),
                       [t = taps] { t.set(t.get() + 1); }),
        });
    }
};

struct Presenter : ui::View<Presenter> {
    ui::ObservedObject<SheetModel> model;
    std::shared_ptr<int> dismissals;
    AnyView body() const {
        // The second argument runs when a sheet goes away. It counts through a shared int, so the
        // test can read the total from outside the view.
        return ui::Text::verbatim("home").sheet(
            model->binding(), [d = dismissals] { ++*d; },
            [](const Item& item) {
                return SheetContent{{}, item};
            });
    }
};

class PresentationTest : public ::testing::Test {
protected:
    // Runs while the fixture still holds `model` and `dismissals`, so queued updates can reach
    // both.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
    std::shared_ptr<SheetModel> model = std::make_shared<SheetModel>();
    std::shared_ptr<int> dismissals = std::make_shared<int>(0);
};

TEST_F(PresentationTest, SheetSetThenSwipedAwayClearsItsItemAndCallsOnDismiss) {
    ui::HeadlessHost host(AnyView(Presenter{{}, model, dismissals}));
    EXPECT_EQ(host.sheet(), nullptr);
    model->item = Item{1, "first"};
    // A change made in the model reaches the host at the drain; until then no sheet has been
    // opened for it.
    host.drain();
    ASSERT_NE(host.sheet(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("first")));
    EXPECT_FALSE(host.exists(Query::verbatim("home"))) << "what is under a sheet is not touchable";

    // Unlike a write from the model, the gesture needs no drain: on return the item is cleared,
    // the sheet is closed and the dismiss callback has run once.
    host.swipeDownSheet();
    EXPECT_FALSE(model->item.value().has_value());
    EXPECT_EQ(host.sheet(), nullptr);
    EXPECT_EQ(*dismissals, 1);
    EXPECT_TRUE(host.exists(Query::verbatim("home")));
}

TEST_F(PresentationTest, NewItemIdentityReplacesTheOpenSheet) {
    ui::HeadlessHost host(AnyView(Presenter{{}, model, dismissals}));
    model->item = Item{1, "first"};
    host.drain();
    // Raises the sheet's own count to 1, so the checks below can tell an updated sheet from a new
    // one.
    host.tap(Query::verbatim("taps 0"));
    // Keeps the id and not the node pointer, since the node may be gone once the sheet is
    // replaced.
    auto firstSheet = host.sheet()->id();

    // The same identity with new contents keeps the sheet and its state.
    model->item = Item{1, "first, renamed"};
    host.drain();
    EXPECT_EQ(host.sheet()->id(), firstSheet);
    EXPECT_TRUE(host.exists(Query::verbatim("taps 1")));
    // An update in place is no dismissal, so the callback hasn't run yet.
    EXPECT_EQ(*dismissals, 0);

    // Going from id 1 to id 2 dismisses the first sheet and opens another in the same drain. The
    // count starts at 0 again, and the callback has run once, for the sheet that was replaced.
    model->item = Item{2, "second"};
    host.drain();
    ASSERT_NE(host.sheet(), nullptr);
    EXPECT_NE(host.sheet()->id(), firstSheet);
    EXPECT_TRUE(host.exists(Query::verbatim("second")));
    EXPECT_TRUE(host.exists(Query::verbatim("taps 0")));
    EXPECT_EQ(*dismissals, 1);
}

TEST_F(PresentationTest, ClearingTheItemDismissesTheSheet) {
    ui::HeadlessHost host(AnyView(Presenter{{}, model, dismissals}));
    model->item = Item{1, "first"};
    host.drain();
    // Closing from the model's side runs the dismiss callback just as the swipe does, so code in
    // that callback can't take it as a sign of a user gesture.
    model->item = std::nullopt;
    host.drain();
    EXPECT_EQ(host.sheet(), nullptr);
    EXPECT_EQ(*dismissals, 1);
}

TEST_F(PresentationTest, FullScreenCoverIsNotSwipedAwayAndDismissesThroughItsEnvironment) {
    struct Closing : ui::View<Closing> {
        AnyView body() const {
            // Taken from the environment inside the cover's content, so calling it closes the
            // cover and writes false to the `shown` binding.
            auto dismiss = ui::environment().dismiss;
            return ui::Button("close", [dismiss] { dismiss(); });
        }
    };
    struct Root : ui::View<Root> {
        ui::State<bool> shown{true};
        AnyView body() const {
            // The text under the cover repeats the state, so "uncovered" proves that the binding
            // was written and not just that the cover went away.
            return ui::Text::verbatim(shown.get() ? "covered" : "uncovered")
                .fullScreenCover(shown.binding(), [] { return Closing{}; });
        }
    };
    ui::HeadlessHost host(AnyView(Root{}));
    // The state starts as true, so the cover is up as soon as the host is built, without a drain.
    ASSERT_NE(host.fullScreenCover(), nullptr);
    // The refused swipe must leave the cover in place, because the next step taps the button
    // inside it.
    EXPECT_THROW(host.swipeDownSheet(), ui::HostError);
    // Queried by key because the button was built from a plain string, not from a verbatim text.
    host.tap(Query::key("close"));
    EXPECT_EQ(host.fullScreenCover(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("uncovered")));
}

TEST_F(PresentationTest, SheetThatDisablesInteractiveDismissStaysUp) {
    struct Root : ui::View<Root> {
        ui::State<bool> shown{true};
        AnyView body() const {
            // The modifier that blocks the swipe belongs to the sheet's content, not to the view
            // that presents it.
            return ui::Text::verbatim("home").sheet(shown.binding(), [] {
                return ui::Text::verbatim("locked").interactiveDismissDisabled();
            });
        }
    };
    ui::HeadlessHost host(AnyView(Root{}));
    // The host reports the blocked gesture by throwing; the sheet stays, as the next check
    // confirms.
    EXPECT_THROW(host.swipeDownSheet(), ui::HostError);
    EXPECT_NE(host.sheet(), nullptr);
}

TEST_F(PresentationTest, BooleanSheetSwipedAwayWritesFalseAndCallsOnDismiss) {
    struct Root : ui::View<Root> {
        ui::State<bool> shown{true};
        std::shared_ptr<int> dismissals;
        AnyView body() const {
            return ui::Text::verbatim(shown.get() ? "shown" : "hidden")
                .sheet(
                    shown.binding(), [d = dismissals] { ++*d; },
                    [] { return ui::Text::verbatim("sheet"); });
        }
    };
    // `shown` is declared before `dismissals`, so its value has to be spelled out here to reach
    // the pointer after it.
    ui::HeadlessHost host(AnyView(Root{{}, true, dismissals}));
    ASSERT_NE(host.sheet(), nullptr);
    // Writes false through the binding, which turns the text under the sheet from "shown" to
    // "hidden".
    host.swipeDownSheet();
    EXPECT_EQ(host.sheet(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("hidden"))) << "the gesture writes false";
    EXPECT_EQ(*dismissals, 1);
}

TEST_F(PresentationTest, ItemCoverFollowsItsItemAndItsDismissClearsIt) {
    struct Closing : ui::View<Closing> {
        Item item;
        AnyView body() const {
            auto dismiss = ui::environment().dismiss;
            return ui::VStack(
                {ui::Text::verbatim(item.title), ui::Button("close", [dismiss] { dismiss(); })});
        }
    };
    struct Root : ui::View<Root> {
        // The same model that drives the sheets drives the cover here, so a cover follows item
        // identity by the same rule.
        ui::ObservedObject<SheetModel> model;
        AnyView body() const {
            return ui::Text::verbatim("home").fullScreenCover(model->binding(),
                                                              [](const Item& item) {
                                                                  return Closing{{}, item};
                                                              });
        }
    };
    ui::HeadlessHost host(AnyView(Root{{}, model}));
    EXPECT_EQ(host.fullScreenCover(), nullptr);
    model->item = Item{1, "first"};
    host.drain();
    ASSERT_NE(host.fullScreenCover(), nullptr);
    // Copied before the item changes, so it can be compared after the first cover's node is gone.
    const auto first = host.fullScreenCover()->id();
    // An item-driven cover refuses the swipe as the boolean one does. The item stays set, and the
    // cover remains up for the replacement below.
    EXPECT_THROW(host.swipeDownSheet(), ui::HostError);

    model->item = Item{2, "second"};
    host.drain();
    ASSERT_NE(host.fullScreenCover(), nullptr);
    EXPECT_NE(host.fullScreenCover()->id(), first) << "a new identity replaces the cover";
    EXPECT_TRUE(host.exists(Query::verbatim("second")));

    // The dismiss of the second cover writes an empty optional through the binding, so the model's
    // item is cleared without the button knowing about the model.
    host.tap(Query::key("close"));
    EXPECT_FALSE(model->item.value().has_value());
    EXPECT_EQ(host.fullScreenCover(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("home")));
}

struct AlertScreen : ui::View<AlertScreen> {
    std::shared_ptr<std::vector<std::string>> pressed;
    ui::State<bool> showsAlert{true};
    AnyView body() const {
        // Lets the button closures share the list without capturing `this`.
        auto p = pressed;
        // None of the actions touches `showsAlert`. Pressing a button closes the alert because the
        // presentation itself writes false to the binding.
        return ui::Text::verbatim("screen").alert(
            ui::Text("save_permission_alert_title"), showsAlert.binding(),
            ui::Group({
                ui::Button("save_as_new", [p] { p->push_back("save"); }),
                ui::Button("go_to_settings", [p] { p->push_back("settings"); }),
                ui::Button("cancel", ui::ButtonRole::cancel, [p] { p->push_back("cancel"); }),
            }),
            ui::Text("save_permission_alert_message"));
    }
};

TEST_F(PresentationTest, AlertShowsTitleMessageAndButtonsWithRolesAndClosesOnAButton) {
    auto pressed = std::make_shared<std::vector<std::string>>();
    ui::HeadlessHost host(AnyView(AlertScreen{{}, pressed}));
    ui::Node* alert = host.alert();
    ASSERT_NE(alert, nullptr);
    // The title is compared with the key itself: the node stores the key, not a translated text.
    EXPECT_EQ(alert->primitive<ui::AlertImpl>()->title.string, "save_permission_alert_title");
    EXPECT_TRUE(host.exists(Query::key("save_permission_alert_message")));

    struct Expected {
        const char* key;
        ui::ButtonRole role;
    };
    const Expected buttons[] = {{"save_as_new", ui::ButtonRole::none},
                                {"go_to_settings", ui::ButtonRole::none},
                                {"cancel", ui::ButtonRole::cancel}};
    // The view underneath has no buttons, so the three found here all belong to the alert.
    auto found = host.findAll(Query::kind("Button"));
    // An assert and not an expect, because the loop below indexes three elements and would read
    // past the end of a shorter list.
    ASSERT_EQ(found.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host.text(*found[i]), buttons[i].key);
        EXPECT_EQ(found[i]->primitive<ui::ButtonImpl>()->role, buttons[i].role);
    }

    // One tap both runs the button's action, which logs "cancel", and closes the alert.
    host.tap(Query::key("cancel"));
    EXPECT_EQ(*pressed, std::vector<std::string>{"cancel"});
    EXPECT_EQ(host.alert(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("screen")));
}

TEST_F(PresentationTest, AlertFollowingStateStaysUntilItsActionClearsTheState) {
    // The presentation binding ignores the system's write; only the action clears the state.
    struct Screen : ui::View<Screen> {
        ui::State<std::optional<std::string>> error{std::string("general_error")};
        AnyView body() const {
            auto e = error;
            // Derived from `error` instead of stored: the alert is up exactly while an error is
            // present. The setter drops its value, so the close that follows a button press can't
            // clear the error by itself.
            ui::Binding<bool> presented([e] { return e.get().has_value(); }, [](bool) {});
            // The fallback is needed because the body is evaluated again after the error is
            // cleared, when the optional is empty.
            return ui::Text::verbatim("screen").alert(
                ui::Text(error.get().value_or("general_error")), presented,
                ui::Button("ok", [e] { e.set(std::nullopt); }));
        }
    };
    ui::HeadlessHost host(AnyView(Screen{}));
    ASSERT_NE(host.alert(), nullptr);
    // The action empties the optional, the getter then returns false, and the alert closes.
    // Without that `set`, the getter would stay true.
    host.tap(Query::key("ok"));
    EXPECT_EQ(host.alert(), nullptr);
}

TEST_F(PresentationTest, ConfirmationDialogOffersDestructiveAndCancelButtons) {
    struct Screen : ui::View<Screen> {
        ui::State<bool> confirming{false};
        std::shared_ptr<int> discarded;
        AnyView body() const {
            auto d = discarded;
            // The opening button and the destructive one in the dialog share a key, so what a
            // query for it finds depends on whether the dialog is up.
            return ui::Button("pending_result_discard", [c = confirming] { c.set(true); })
                .confirmationDialog(ui::Text("pending_result_discard_confirm"),
                                    confirming.binding(), ui::Visibility::visible,
                                    ui::Group({
                                        ui::Button("pending_result_discard",
                                                   ui::ButtonRole::destructive, [d] { ++*d; }),
                                        ui::Button("cancel", ui::ButtonRole::cancel, [] {}),
                                    }));
        }
    };
    auto discarded = std::make_shared<int>(0);
    // The second `{}` stands for `confirming`, which has to be filled in to reach `discarded`; the
    // default written in the struct isn't used then.
    ui::HeadlessHost host(AnyView(Screen{{}, {}, discarded}));
    host.tap(Query::key("pending_result_discard"));
    ASSERT_NE(host.confirmationDialog(), nullptr);
    // Cancel has an empty action, so the dialog closes through its binding and the counter stays
    // at 0.
    host.tap(Query::key("cancel"));
    EXPECT_EQ(host.confirmationDialog(), nullptr);
    EXPECT_EQ(*discarded, 0);

    // Opens the dialog again. From here the shared key finds the dialog's button, since the
    // opening one is covered.
    host.tap(Query::key("pending_result_discard"));
    auto& destructive = host.find(Query::key("pending_result_discard"));
    // The destructive button comes first in the group, ahead of cancel, and its role confirms that
    // the search isn't landing on the opening button, which has no such role.
    EXPECT_EQ(host.find(Query::kind("Button")).primitive<ui::ButtonImpl>()->role,
              ui::ButtonRole::destructive);
    // Taps the node found above, so nothing that rebuilds the tree may come between the lookup and
    // this call. The action brings the counter to 1, and the dialog closes.
    host.tap(destructive);
    EXPECT_EQ(*discarded, 1);
    EXPECT_EQ(host.confirmationDialog(), nullptr);
}

} // namespace
