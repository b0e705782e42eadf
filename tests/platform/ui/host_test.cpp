// The headless host as a person's hands and eyes: finding by key, verbatim text and label;
// inputs that respect disabled, hidden and untouchable views; what it reads back.
#include "platform/concurrency/main_executor.h"
#include "platform/ui/interaction.h"
#include "platform/ui/ui.h"

#include <any>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ui::AnyView;
using ui::Query;

// The application object is shared by the whole process, so opened links and other records would
// leak from one test into the next without a reset on both sides.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ui::Application::shared().reset(); }
    void TearDown() override {
        // Drained before the reset, so that whatever queued work still records in the application
        // is wiped along with the rest.
        concurrency::MainExecutor::shared().drain();
        ui::Application::shared().reset();
    }
};

TEST_F(HostTest, FindsByKeyVerbatimTextAndAccessibilityLabel) {
    struct Screen : ui::View<Screen> {
        AnyView body() const {
            return ui::VStack({
                ui::Text("home_title"),
                ui::Text::verbatim("Vestrix"),
                ui::Button(ui::Image::system("gearshape"), [] {})
                    .accessibilityLabel(ui::Text("settings")),
                ui::Text("select_people_count", {2, 5}),
            });
        }
    };
    ui::HostOptions options;
    // Translates two keys outright and turns the count key into a format string. Other keys fall
    // through to localizeByKey as they are.
    options.localizer = [](const std::string& key, const std::vector<ui::FormatArgument>& args) {
        if (key == "home_title")
            return std::string("Remove anything");
        if (key == "settings")
            return std::string("Settings");
        return ui::localizeByKey(key == "select_people_count" ? "%lld of %lld selected" : key,
                                 args);
    };
    ui::HeadlessHost host(AnyView(Screen{}), options);
    EXPECT_EQ(host.text(host.find(Query::key("home_title"))), "Remove anything");
    EXPECT_TRUE(host.exists(Query::text("Remove anything")));
    EXPECT_TRUE(host.exists(Query::verbatim("Vestrix")));
    // The two kinds of text stay apart in both directions: "Vestrix" is on screen, but only a
    // verbatim query or one for shown text may match it.
    EXPECT_FALSE(host.exists(Query::key("Vestrix"))) << "a verbatim text is not a key";
    // A label is found by its key as well as by its translation, here "settings" and "Settings".
    EXPECT_TRUE(host.exists(Query::label("settings")));
    EXPECT_TRUE(host.exists(Query::label("Settings")));
    // The arguments 2 and 5 fill "%lld of %lld selected", and the query compares the finished
    // string.
    EXPECT_TRUE(host.exists(Query::text("2 of 5 selected")));
    // A failed find throws, whereas exists answers false, so a test can ask for something absent
    // without catching anything.
    EXPECT_THROW(host.find(Query::key("missing")), ui::HostError);
}

TEST_F(HostTest, InputsRefuseDisabledHiddenAndUntouchableControls) {
    struct Screen : ui::View<Screen> {
        // The counter is shared because body is const and the actions run after it has returned; a
        // plain member could not be changed from there.
        std::shared_ptr<int> taps;
        AnyView body() const {
            auto t = taps;
            return ui::VStack({
                ui::Button(ui::Text::verbatim("enabled"), [t] { ++*t; }),
                ui::Button(ui::Text::verbatim("disabled"), [t] { ++*t; }).disabled(true),
                ui::Button(ui::Text::verbatim("hidden"), [t] { ++*t; }).hidden(),
                ui::VStack({ui::Button(ui::Text::verbatim("untouchable"), [t] { ++*t; })})
                    .opacity(0)
                    .allowsHitTesting(false),
                ui::VStack({ui::Button(ui::Text::verbatim("inside disabled"), [t] { ++*t; })})
                    .disabled(true),
                ui::VStack({ui::Button(ui::Text::verbatim("transparent"), [t] { ++*t; })})
                    .opacity(0),
            });
        }
    };
    auto taps = std::make_shared<int>(0);
    // The leading empty braces initialise the View base, which comes before the struct's own
    // members in aggregate initialisation. The other screens with members are built the same way.
    ui::HeadlessHost host(AnyView(Screen{{}, taps}));
    struct Case {
        const char* text;
        bool tappable;
    };
    // Being disabled is inherited from a container. Opacity 0 alone is enough to refuse a tap, as
    // the last case shows, even though hit testing was never switched off there.
    const Case cases[] = {{"enabled", true},          {"disabled", false},
                          {"hidden", false},          {"untouchable", false},
                          {"inside disabled", false}, {"transparent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A view that refuses input is still found; visibility and touch are judged by canTap and
        // tap, not by find.
        auto& node = host.find(Query::verbatim(c.text));
        EXPECT_EQ(host.canTap(node), c.tappable);
        // canTap and tap have to agree: where the first says no, the second throws instead of
        // silently doing nothing.
        if (c.tappable)
            host.tap(node);
        else
            EXPECT_THROW(host.tap(node), ui::HostError);
    }
    // All six buttons share the counter, so 1 also proves that none of the refused taps ran its
    // action.
    EXPECT_EQ(*taps, 1);
}

TEST_F(HostTest, SliderSnapsToItsStepAndReportsEditing) {
    struct Screen : ui::View<Screen> {
        std::shared_ptr<std::vector<std::string>> log;
        ui::State<double> position{0};
        AnyView body() const {
            // The member needs this-> because the new local has the same name. The closures then
            // hold the shared log itself and do not depend on the view value.
            auto log = this->log;
            return ui::Slider(position.binding(), 0, 4, 1.0,
                              [log](bool editing) { log->push_back(editing ? "began" : "ended"); })
                .onChange(position.get(), [log](const double&, const double& v) {
                    log->push_back("value " + ui::formatNumber(v));
                });
        }
    };
    auto log = std::make_shared<std::vector<std::string>>();
    ui::HeadlessHost host(AnyView(Screen{{}, log}));
    auto& slider = host.find(Query::kind("Slider"));
    // With a step of 1, the value 2.6 snaps to 3. The next call asks for 9, which is beyond the
    // range and stops at 4.
    host.slide(slider, 2.6);
    host.slide(slider, 9);
    // Each slide is a complete edit: the value change is reported between the begin and the end,
    // never outside them.
    EXPECT_EQ(*log,
              (std::vector<std::string>{"began", "value 3", "ended", "began", "value 4", "ended"}));
}

TEST_F(HostTest, DragReportsChangesAndEndOnlyPastTheMinimumDistance) {
    struct Screen : ui::View<Screen> {
        std::shared_ptr<std::vector<ui::Point>> changes;
        // Optional, so that a drag that never ended can be told from one that ended at the origin.
        std::shared_ptr<std::optional<ui::Point>> end;
        AnyView body() const {
            auto c = changes;
            auto e = end;
            return ui::Rectangle()
                .fill(ui::Color::clear())
                .gesture(
                    ui::DragGesture(10)
                        .onChanged([c](const ui::DragValue& v) { c->push_back(v.translation); })
                        .onEnded([e](const ui::DragValue& v) { *e = v.location; }));
        }
    };
    auto changes = std::make_shared<std::vector<ui::Point>>();
    auto end = std::make_shared<std::optional<ui::Point>>();
    ui::HeadlessHost host(AnyView(Screen{{}, changes, end}));
    auto& area = host.find(Query::kind("Shape"));
    // Five points is less than the gesture's minimum of 10, so neither closure may run, not even
    // the one for the end.
    host.drag(area, {0, 0}, {5, 0});
    EXPECT_TRUE(changes->empty());
    EXPECT_FALSE(end->has_value());
    // Thirty points in 3 steps gives translations of 10, 20 and 30. The first equals the minimum
    // exactly and already counts.
    host.drag(area, {10, 10}, {40, 10}, 3);
    EXPECT_EQ(*changes, (std::vector<ui::Point>{{10, 0}, {20, 0}, {30, 0}}));
    // The end handler stores the location, which is absolute: (40, 10), where the translation
    // would be (30, 0).
    EXPECT_EQ(*end, (ui::Point{40, 10}));
}

TEST_F(HostTest, TypingFocusesTheFieldAndSubmitRunsItsHandler) {
    struct Screen : ui::View<Screen> {
        std::shared_ptr<std::vector<std::string>> log;
        ui::State<std::string> text{""};
        ui::FocusState<bool> focused;
        AnyView body() const {
            auto log = this->log;
            // A copy of the focus state still refers to the same stored value: setting it to false
            // in the submit handler is what makes onChange log "unfocused".
            auto f = focused;
            return ui::TextField(ui::Text("onb_source_other_placeholder"), text.binding())
                .focused(focused.binding())
                .onSubmit([f] { f.set(false); })
                .onChange(focused.get(), [log](const bool&, const bool& now) {
                    log->push_back(now ? "focused" : "unfocused");
                });
        }
    };
    auto log = std::make_shared<std::vector<std::string>>();
    // The base comes first, then the log, the initial text and the focus state, in the order of
    // declaration.
    ui::HeadlessHost host(AnyView(Screen{{}, log, {std::string()}, {}}));
    auto& field = host.find(Query::key("onb_source_other_placeholder"));
    // Typing gives the field focus by itself; nothing here focuses it beforehand. The accented
    // letter takes more than one byte in UTF-8, so the text has to arrive whole.
    host.type(field, "Bé");
    EXPECT_EQ(host.find(Query::kind("TextField")).primitive<ui::TextFieldImpl>()->text.get(), "Bé");
    host.submit(host.find(Query::kind("TextField")));
    // Only two entries: the typed text does not trigger the focus handler, and submitting
    // unfocuses through onSubmit.
    EXPECT_EQ(*log, (std::vector<std::string>{"focused", "unfocused"}));
}

TEST_F(HostTest, PhotoPickerWritesThePickedItemIntoItsBinding) {
    // The picker is a template over the item type, so a plain local struct can stand for a picked
    // photo.
    struct PickedItem {
        std::string identifier;
    };
    struct Screen : ui::View<Screen> {
        ui::State<std::optional<PickedItem>> selection{std::nullopt};
        AnyView body() const {
            return ui::VStack({
                ui::PhotosPicker<PickedItem>(selection.binding(),
                                             ui::Text("find_a_target_select_photo_action"))
                    .matching(ui::PhotosPickerFilter::images)
                    .photosPickerStyle(ui::PhotosPickerStyle::inlineStyle)
                    .photosPickerDisabledCapabilities(8),
                ui::Text::verbatim(selection.get() ? selection.get()->identifier : "nothing"),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Screen{}));
    auto& picker = host.find(Query::kind("PhotosPicker"));
    // The picker's modifiers end up in its configuration, where a host can read them without
    // showing a real picker.
    EXPECT_EQ(picker.primitive<ui::PhotosPickerImpl>()->configuration.filter,
              ui::PhotosPickerFilter::images);
    EXPECT_EQ(picker.primitive<ui::PhotosPickerImpl>()->configuration.disabledCapabilities, 8u);
    host.pick(picker, PickedItem{"asset-1"});
    // The text is built from the selection, so finding "asset-1" shows both that the binding was
    // written and that the screen was rebuilt from it.
    EXPECT_TRUE(host.exists(Query::verbatim("asset-1")));
    // The item's type is checked when it is handed over. An item of another type is refused with
    // an exception and not converted.
    EXPECT_THROW(host.pick(host.find(Query::kind("PhotosPicker")), std::string("wrong type")),
                 std::invalid_argument);
}

TEST_F(HostTest, AccessibilityCombinesIgnoresAndHides) {
    struct Screen : ui::View<Screen> {
        AnyView body() const {
            return ui::VStack({
                ui::HStack({
                               ui::Image::named("icon").accessibilityHidden(true),
                               ui::Text::verbatim("Vestrix"),
                           })
                    .accessibilityElement(ui::AccessibilityChildBehavior::combine),
                ui::Text("home_title").accessibilityAddTraits(ui::AccessibilityTraits::isHeader()),
                ui::ProgressView(0.5)
                    .accessibilityElement(ui::AccessibilityChildBehavior::ignore)
                    .accessibilityLabel(ui::Text("onb_progress_label"))
                    .accessibilityValue(ui::Text("%lld%%", {50})),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Screen{}));
    auto elements = host.accessibilityElements();
    // Three elements for three rows. The first row combines its children into one, and its hidden
    // icon contributes nothing, so the label is just "Vestrix".
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].label, "Vestrix");
    // No localizer is given to this host, so keys are read out as themselves.
    EXPECT_EQ(elements[1].label, "home_title");
    EXPECT_TRUE(elements[1].traits.contains(ui::AccessibilityTraits::isHeader()));
    EXPECT_EQ(elements[2].label, "onb_progress_label");
    // The progress view's own description is ignored in favour of the label and value attached to
    // it; "%lld%%" with 50 reads "50%".
    EXPECT_EQ(elements[2].value, "50%");
}

// A symbol reads its own name only where nothing else names what holds it; what cannot be seen
// is not read at all.
TEST_F(HostTest, SymbolsAreReadOnlyWhereNothingElseNamesThem) {
    struct Case {
        const char* what;
        AnyView view;
        std::vector<std::string> labels;
    };
    // The button cases show a symbol giving way to text beside it, with several texts joined by a
    // comma and a space. A symbol with a label of its own stays a separate element, as "Rated"
    // next to "4.7" does, and so does a button that holds only a symbol. Opacity 0 and hidden both
    // remove a text from what is read.
    const Case cases[] = {
        {"a symbol and a title in a button",
         ui::Button(ui::HStack({ui::Image::system("heart"), ui::Text::verbatim("Social media")}),
                    [] {}),
         {"Social media"}},
        {"a label in a button",
         ui::Button(ui::Label(ui::Text::verbatim("Saved"), "checkmark.circle.fill"), [] {}),
         {"Saved"}},
        {"a label with an image of its own",
         ui::Label(ui::Text::verbatim("Vestrix"), ui::Image::named("icon")),
         {"Vestrix"}},
        {"a symbol next to two texts in a button",
         ui::Button(ui::HStack({ui::Image::system("circle"),
                                ui::VStack({ui::Text::verbatim("New photo"),
                                            ui::Text::verbatim("Dated today")})}),
                    [] {}),
         {"New photo, Dated today"}},
        {"a symbol next to a text",
         ui::HStack({ui::Image::system("checkmark.shield"), ui::Text::verbatim("Private")}),
         {"Private"}},
        {"a combined row of symbols between texts",
         ui::HStack({ui::Text::verbatim("Photo"), ui::Image::system("chevron.right"),
                     ui::Text::verbatim("People")})
             .accessibilityElement(ui::AccessibilityChildBehavior::combine),
         {"Photo, People"}},
        {"a symbol alone in a button",
         ui::Button(ui::Image::system("xmark.circle.fill"), [] {}),
         {"Close"}},
        {"a symbol alone in a labelled button",
         ui::Button(ui::Image::system("gearshape"), [] {})
             .accessibilityLabel(ui::Text::verbatim("Options")),
         {"Options"}},
        {"a labelled symbol next to a text",
         ui::HStack({ui::Image::system("star.fill").accessibilityLabel(ui::Text::verbatim("Rated")),
                     ui::Text::verbatim("4.7")}),
         {"Rated", "4.7"}},
        {"a lone-symbol button next to a text",
         ui::HStack({ui::Button(ui::Image::system("arrow.uturn.backward"), [] {}),
                     ui::Text::verbatim("Undo")}),
         {"Arrow uturn backward", "Undo"}},
        {"a symbol alone", ui::Image::system("photo"), {"Photo"}},
        {"a transparent layer over a shown one",
         ui::ZStack({ui::Text::verbatim("Saved"),
                     ui::VStack({ui::Text::verbatim("Erasing"), ui::ProgressView()}).opacity(0)}),
         {"Saved"}},
        {"a hidden text",
         ui::VStack({ui::Text::verbatim("Shown"), ui::Text::verbatim("Gone").hidden()}),
         {"Shown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case, so no state passes from one view to the next.
        ui::HeadlessHost host(c.view);
        std::vector<std::string> labels;
        for (const auto& element : host.accessibilityElements())
            labels.push_back(element.label);
        // Compares the whole list, so an extra element, a missing one or a different reading order
        // fails as well.
        EXPECT_EQ(labels, c.labels);
    }
}

TEST_F(HostTest, ASymbolsOwnLabelIsWhatItMeansOrItsWords) {
    // Some symbols are named by meaning, as "xmark" is "Close". Others are named by their words,
    // with dots turned into spaces and the first letter raised. Shape and style parts are dropped
    // after a main word, so "checkmark.circle.fill" is "Checkmark", but "circle" on its own keeps
    // its name.
    const std::pair<const char*, const char*> cases[] = {
        {"xmark", "Close"},
        {"xmark.circle.fill", "Close"},
        {"square.and.arrow.up", "Share"},
        {"checkmark.circle.fill", "Checkmark"},
        {"eraser.line.dashed", "Eraser"},
        {"arrow.uturn.backward", "Arrow uturn backward"},
        {"circle", "Circle"},
        {"", ""},
    };
    for (const auto& [symbol, label] : cases)
        EXPECT_EQ(ui::interaction::symbolAccessibilityLabel(symbol), label) << symbol;
}

TEST_F(HostTest, EnvironmentComesFromTheHost) {
    struct Screen : ui::View<Screen> {
        AnyView body() const {
            const auto& env = ui::environment();
            // The actions are copied out while body runs. The buttons are tapped later, so their
            // closures must own what they call and not reach through the env reference.
            auto open = env.openURL;
            auto review = env.requestReview;
            return ui::VStack({
                ui::Text::verbatim(env.colorScheme == ui::ColorScheme::dark ? "dark" : "light"),
                ui::Text::verbatim(env.reduceMotion ? "reduced" : "full motion"),
                ui::Button(ui::Text::verbatim("open"), [open] { open("https://example.org/a"); }),
                ui::Button(ui::Text::verbatim("review"), [review] { review(); }),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Screen{}));
    EXPECT_TRUE(host.exists(Query::verbatim("light")));
    // Changing a setting on the live host has to rebuild the screen: the same host first showed
    // "light" and now has to show "dark".
    host.setColorScheme(ui::ColorScheme::dark);
    host.setReduceMotion(true);
    EXPECT_TRUE(host.exists(Query::verbatim("dark")));
    EXPECT_TRUE(host.exists(Query::verbatim("reduced")));
    host.tap(Query::verbatim("open"));
    host.tap(Query::verbatim("review"));
    // Without an override, openURL only records the address in the shared application, which is
    // why the fixture resets it.
    EXPECT_EQ(ui::Application::shared().openedURLs(),
              std::vector<std::string>{"https://example.org/a"});
    EXPECT_EQ(host.reviewRequests(), 1);
}

TEST_F(HostTest, ALinkInATextOpensThroughTheEnvironmentAndOnlyItsOwnAddress) {
    auto opened = std::make_shared<std::vector<std::string>>();
    struct Screen : ui::View<Screen> {
        std::shared_ptr<std::vector<std::string>> opened;
        AnyView body() const {
            // The sentence is made of two runs and only the second carries a link. The query
            // further down still matches them joined together, as "Saves a copy. Change".
            ui::TextRun hint{.text = "Saves a copy. "};
            ui::TextRun link{.text = "Change", .link = "app-internal://settings"};
            auto list = opened;
            return ui::Text::attributed({hint, link})
                .environment(
                    [list](ui::EnvironmentValues& values) {
                        // Replaces the opener for this part of the tree only. The closure holds
                        // the shared list, so it stays valid after body returns.
                        values.openURL = [list](const std::string& url) { list->push_back(url); };
                    },
                    "openURL: recorded");
        }
    };
    ui::HeadlessHost host(AnyView(Screen{{}, opened}));
    const ui::Node& text = host.find(Query::text("Saves a copy. Change"));
    host.openLink(text, "app-internal://settings");
    EXPECT_EQ(*opened, std::vector<std::string>{"app-internal://settings"});
    // An address the text does not link to is the page's invention: nothing opens.
    EXPECT_THROW(host.openLink(text, "https://example.invalid/"), ui::HostError);
    EXPECT_EQ(opened->size(), 1u);
    // The override took the call completely: nothing reached the application's own record, where
    // the default opener would have put it.
    EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
}

TEST_F(HostTest, ScrollReaderRecordsTheScrollWithItsAnimation) {
    struct Screen : ui::View<Screen> {
        AnyView body() const {
            return ui::ScrollViewReader([](ui::ScrollViewProxy proxy) {
                return ui::ScrollView(ui::VStack({
                    ui::Button(ui::Text::verbatim("jump"),
                               [proxy] {
                                   // The scroll is requested inside withAnimation, so the
                                   // animation is in effect when scrollTo records its target.
                                   ui::withAnimation([&] {
                                       proxy.scrollTo(std::string("saving"), ui::UnitPoint::top());
                                   });
                               }),
                    ui::Text("settings_section_saving").id(std::string("saving")),
                }));
            });
        }
    };
    ui::HeadlessHost host(AnyView(Screen{}));
    // Nothing is recorded until the button is tapped, so the target checked below can only come
    // from that tap.
    EXPECT_FALSE(ui::scrollTargetOf(host.root()).has_value());
    host.tap(Query::verbatim("jump"));
    auto target = ui::scrollTargetOf(host.find(Query::kind("ScrollView")));
    ASSERT_TRUE(target.has_value());
    // The view's id, the scrollTo call and this check all use std::string, so they are compared as
    // keys of the same type.
    EXPECT_EQ(target->identity, ui::AnyKey::of(std::string("saving")));
    EXPECT_EQ(target->anchor, ui::UnitPoint::top());
    // withAnimation was called without naming an animation, and the recorded one must be the
    // default rather than none.
    EXPECT_EQ(target->animation, ui::Animation::defaultAnimation());
}

TEST_F(HostTest, RepresentedObjectIsMadeOncePerPlace) {
    // Counts its own updates, so the test can tell an object that was kept and updated from one
    // that was made again.
    struct Canvas {
        int updates = 0;
    };
    struct Screen : ui::View<Screen> {
        std::shared_ptr<int> made;
        ui::State<int> tick{0};
        AnyView body() const {
            auto m = made;
            return ui::VStack({
                ui::Button(ui::Text::verbatim("tick"), [t = tick] { t.set(t.get() + 1); }),
                ui::Representable<Canvas>(
                    "CanvasView",
                    [m] {
                        ++*m;
                        return std::make_shared<Canvas>();
                    },
                    [](Canvas& c) { ++c.updates; }),
            });
        }
    };
    auto made = std::make_shared<int>(0);
    ui::HeadlessHost host(AnyView(Screen{{}, made}));
    host.tap(Query::verbatim("tick"));
    host.tap(Query::verbatim("tick"));
    // The factory ran for the first build only; both later builds reused the object in that place.
    EXPECT_EQ(*made, 1);
    auto canvas = ui::representedObject<Canvas>(host.find(Query::kind("CanvasView")));
    ASSERT_NE(canvas, nullptr);
    // One update for the first build and one for each of the two taps. The update closure
    // therefore also runs right after the object is made.
    EXPECT_EQ(canvas->updates, 3);
}

TEST_F(HostTest, ListElementsKeepTheirStateWhenOthersMove) {
    struct Row : ui::View<Row> {
        int id;
        // The initial value is used only the first time a row appears. List builds new Row values
        // on each pass, and a row already on screen has to keep what was stored for it.
        ui::State<bool> selected{false};
        AnyView body() const {
            // The state is visible in the text, so a row's selection can be read back without
            // looking into the state itself.
            return ui::Button(
                ui::Text::verbatim(std::to_string(id) + (selected.get() ? " selected" : "")),
                [s = selected] { s.set(true); });
        }
    };
    struct List : ui::View<List> {
        ui::State<std::vector<int>> ids{std::vector<int>{1, 2, 3}};
        AnyView body() const {
            return ui::VStack({
                ui::Button(ui::Text::verbatim("reverse"),
                           [ids = ids] {
                               ids.set(std::vector<int>(ids.get().rbegin(), ids.get().rend()));
                           }),
                ui::ForEach(
                    ids.get(), [](int id) { return id; },
                    [](int id) {
                        // The id passed by ForEach is also what identifies the row, so it must be
                        // unique and must not change when the order does.
                        return Row{{}, id};
                    }),
            });
        }
    };
    ui::HeadlessHost host(AnyView(List{}));
    host.tap(Query::verbatim("2"));
    host.tap(Query::verbatim("reverse"));
    auto rows = host.findAll(Query::kind("Button"));
    // The reverse button comes first in the tree, so the rows are at indices 1 to 3.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(host.text(*rows[1]), "3");
    // After the reversal the order is 3, 2, 1, and only the row with id 2 carries the selection
    // made before it.
    EXPECT_EQ(host.text(*rows[2]), "2 selected");
    EXPECT_EQ(host.text(*rows[3]), "1");
}

TEST_F(HostTest, ToolbarItemsAreTappableAndTheDumpShowsTheTree) {
    struct Screen : ui::View<Screen> {
        std::shared_ptr<int> closed;
        AnyView body() const {
            // The toolbar closure outlives this call to body, so it takes its own copy of the
            // shared counter.
            auto c = closed;
            return ui::NavigationView(
                ui::Text("settings_body")
                    .navigationTitle(ui::Text("settings"))
                    .toolbar({ui::ToolbarItem(ui::ToolbarItemPlacement::topBarLeading,
                                              ui::Button("close", [c] { ++*c; }))}));
        }
    };
    auto closed = std::make_shared<int>(0);
    ui::HeadlessHost host(AnyView(Screen{{}, closed}));
    // The title is attached to the text inside the navigation view, but the host reports it for
    // the screen as a whole.
    EXPECT_EQ(host.navigationTitle()->string, "settings");
    // The button sits in a toolbar modifier, not among the body's children, and a normal query
    // must still reach it.
    host.tap(Query::key("close"));
    EXPECT_EQ(*closed, 1);
    std::string dump = host.dump();
    EXPECT_NE(dump.find("NavigationView"), std::string::npos);
    EXPECT_NE(dump.find("<toolbarItem> ToolbarItem(placement: topBarLeading)"), std::string::npos)
        << dump;
    // This pins the dump's exact format: keys in quotes and the modifiers in brackets in the order
    // they were applied. A change to that output has to be made here as well.
    EXPECT_NE(
        dump.find(
            "Text(key: \"settings_body\") [navigationTitle(key: \"settings\"), toolbar(1 items)]"),
        std::string::npos)
        << dump;
}

TEST_F(HostTest, GeometryReaderIsOfferedTheFixedFrameAroundIt) {
    struct Bar : ui::View<Bar> {
        double progress;
        AnyView body() const {
            // The builder takes the value, not the view, so it can run whenever the size is known
            // without referring back to this struct.
            double p = progress;
            return ui::GeometryReader([p](const ui::GeometryProxy& g) {
                       return ui::Capsule()
                           .fill(ui::Color::red())
                           .frame(g.size.width * p, g.size.height);
                   })
                .frame(std::nullopt, 4);
        }
    };
    ui::HostOptions options;
    options.screenSize = {400, 800};
    ui::HeadlessHost host(AnyView(Bar{{}, 0.25}), options);
    // The inner frame on the capsule is the one inspected. The outer frame fixes only the height
    // at 4 and leaves the width to the screen, so the reader is offered 400 by 4, and 400 × 0.25 =
    // 100.
    auto* frame = host.find(Query::kind("Shape")).modifier<ui::FrameModifier>();
    EXPECT_EQ(frame->bounds.width, 100);
    EXPECT_EQ(frame->bounds.height, 4);
}

TEST_F(HostTest, GeometryReaderIsOfferedTheSizeAHostMeasuredForIt) {
    struct Reader : ui::View<Reader> {
        AnyView body() const {
            return ui::GeometryReader([](const ui::GeometryProxy& g) {
                // Converted to whole numbers first, because std::to_string on a floating-point 400
                // would print "400.000000".
                return ui::Text::verbatim(std::to_string(int(g.size.width)) + " x " +
                                          std::to_string(int(g.size.height)));
            });
        }
    };
    ui::HostOptions options;
    options.screenSize = {400, 800};
    ui::HeadlessHost host(AnyView(Reader{}), options);
    EXPECT_TRUE(host.exists(Query::verbatim("400 x 800"))) << "the screen until it is measured";
    ui::Node& reader = host.find(Query::kind("GeometryReader"));
    // The first size is larger than the screen and the second is smaller, so each measurement has
    // to replace the one before; neither the screen nor the largest size so far may limit it.
    for (ui::Size size : {ui::Size{1280, 720}, ui::Size{320, 90}}) {
        // Reporting a size has to run the reader's closure again, since the text it produces is
        // the only sign of the size it was offered.
        host.setLaidOutSize(reader, size);
        const std::string shown =
            std::to_string(int(size.width)) + " x " + std::to_string(int(size.height));
        EXPECT_TRUE(host.exists(Query::verbatim(shown))) << host.dump();
    }
}

} // namespace
