// The save-method hint: the sentence of each method and the unbreakable, underlined link that
// follows it, the text treatment, and that the link and its accessibility action open the saving
// settings inside the app and never reach the system.
#include "app/design/palette.h"
#include "editing/widgets/save_method_hint.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::Query;
using vx::SaveMethod;

class SaveMethodHintTest : public ::testing::Test {
protected:
    // Runs whatever the test left queued on the shared executor, so that it does not spill into
    // the next test.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// U+00A0 in UTF-8, which is two bytes. A line may not break at it, unlike at an ordinary space.
const std::string noBreakSpace = "\xC2\xA0";

// A mounted hint with the two records its closures write to. Both sit behind shared pointers
// because the closures hold copies of the pointers: a Mounted can be moved out of mount() and
// still see the same counter and list.
struct Mounted {
    std::shared_ptr<int> opened = std::make_shared<int>(0);
    std::shared_ptr<std::vector<std::string>> systemOpened =
        std::make_shared<std::vector<std::string>>();
    std::unique_ptr<ui::HeadlessHost> host;

    const ui::Node& text() const { return host->find(Query::kind("Text")); }
    std::vector<ui::TextRun> runs() const {
        const auto* impl = text().primitive<ui::TextImpl>();
        // No text primitive gives an empty list, which the run count assertion of the first test
        // turns into a plain failure.
        return impl ? impl->content.runs : std::vector<ui::TextRun>{};
    }
};

// Link text of several words, so the no-break spaces show.
Mounted mount(SaveMethod method) {
    Mounted m;
    ui::HostOptions options;
    // Only the link's key gets real words. Any other key comes back in angle brackets, so
    // "save_method_hint_new_today" reads "<save_method_hint_new_today>" and the test can see which
    // key was looked up.
    options.localizer = [](const std::string& key, const std::vector<ui::FormatArgument>&) {
        return key == "save_method_change_link" ? std::string("Change it here") : "<" + key + ">";
    };
    // Local copies of the pointers, so that the lambdas capture them by value and hold no
    // reference to the local `m`.
    auto systemOpened = m.systemOpened;
    options.openURL = [systemOpened](const std::string& url) { systemOpened->push_back(url); };
    auto opened = m.opened;
    m.host = std::make_unique<ui::HeadlessHost>(
        ui::AnyView(vx::SaveMethodHint{{}, method, [opened] { ++*opened; }}), options);
    return m;
}

struct HintCase {
    SaveMethod method;
    const char* key;
};

TEST_F(SaveMethodHintTest, TheMethodsSentenceIsFollowedByTheUnbreakableUnderlinedLink) {
    const HintCase cases[] = {
        {SaveMethod::newPhotoToday, "save_method_hint_new_today"},
        {SaveMethod::newPhotoOriginalDate, "save_method_hint_new_original_date"},
        {SaveMethod::editOriginal, "save_method_hint_edit_original"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(vx::saveMethodHintKey(c.method), c.key);
        auto m = mount(c.method);
        auto runs = m.runs();
        // Fatal on purpose, since the lines below index both runs.
        ASSERT_EQ(runs.size(), 2u);

        // The space between sentence and link belongs to the first run and is an ordinary one: the
        // text may wrap before the link but not inside it.
        EXPECT_EQ(runs[0].text, "<" + std::string(c.key) + "> ");
        EXPECT_EQ(runs[0].foreground, vx::Palette::inkMuted());
        EXPECT_FALSE(runs[0].link.has_value());
        EXPECT_FALSE(runs[0].underline);

        EXPECT_EQ(runs[1].text, "Change" + noBreakSpace + "it" + noBreakSpace + "here");
        EXPECT_EQ(runs[1].link, "vestrix-internal://save-settings");
        EXPECT_TRUE(runs[1].underline);
        EXPECT_FALSE(runs[1].foreground.has_value()) << "the link takes the tint";
    }
}

TEST_F(SaveMethodHintTest, TheTextIsCentredFootnoteOfAtMostTwoShrinkableLinesInTheAccentTint) {
    auto m = mount(SaveMethod::editOriginal);
    const auto& env = m.text().environment();
    EXPECT_EQ(env.font, ui::Font::footnote());
    EXPECT_EQ(env.multilineTextAlignment, ui::TextAlignment::center);
    EXPECT_EQ(env.lineLimit, 2);
    EXPECT_DOUBLE_EQ(env.minimumScaleFactor, 0.7);
    EXPECT_EQ(env.tint, vx::Palette::accentText());
}

TEST_F(SaveMethodHintTest, OpeningAnyLinkOfTheTextOpensTheSavingSettingsAndNothingElse) {
    auto m = mount(SaveMethod::newPhotoToday);
    const auto& env = m.text().environment();
    ASSERT_TRUE(env.openURL);
    // Calls the handler in the text's environment with the address that the link run itself
    // carries, which is the path a real tap on the link would feed.
    env.openURL(*m.runs()[1].link);
    EXPECT_EQ(*m.opened, 1);
    // The address is not looked at: whatever link the text opens stays inside the app.
    env.openURL("https://example.invalid/elsewhere");
    EXPECT_EQ(*m.opened, 2);
    // Lets queued work run first, so that a late call to the system's opener would still be
    // caught.
    m.host->drain();
    EXPECT_TRUE(m.systemOpened->empty());
}

TEST_F(SaveMethodHintTest, TheNamedAccessibilityActionOpensTheSavingSettingsOnce) {
    auto m = mount(SaveMethod::newPhotoOriginalDate);
    auto elements = m.host->accessibilityElements();
    ASSERT_EQ(elements.size(), 1u);
    // The action is listed under the localised words with ordinary spaces; the no-break spaces
    // belong to the visible link only. It is performed by its key, on the line after.
    EXPECT_EQ(elements[0].actions, std::vector<std::string>{"Change it here"});
    m.host->performAccessibilityAction(m.text(), "save_method_change_link");
    EXPECT_EQ(*m.opened, 1);
    EXPECT_TRUE(m.systemOpened->empty());
}

TEST_F(SaveMethodHintTest, TheLinkAddressIsMadeOnceAndShared) {
    const std::string* first = &vx::saveSettingsLinkAddress();
    // Compares the addresses of the two strings and not their text, so an equal string built anew
    // for each call would fail here.
    EXPECT_EQ(first, &vx::saveSettingsLinkAddress());
    EXPECT_EQ(*first, "vestrix-internal://save-settings");
}

TEST_F(SaveMethodHintTest, EveryKeyTheHintUsesHasAStringTableEntry) {
    // Asks the string table of the main bundle. The localizer in mount() answers for any key, so a
    // missing entry would go unnoticed by the tests above.
    for (const char* key : {"save_method_hint_new_today", "save_method_hint_new_original_date",
                            "save_method_hint_edit_original", "save_method_change_link"})
        EXPECT_TRUE(foundation::Bundle::main().strings().lookup(key).has_value()) << key;
}

} // namespace
