// The settings factory: screens share one sheet model and see the stores as they are when made,
// the acknowledgements sheet comes and goes, the screen view is recorded on every appearance,
// actions are logged and opened through the application, and the support details are exact.
#include "app/settings/settings_view_factory.h"
#include "platform/foundation/process_info.h"
#include "tests/app/settings/settings_fixtures.h"
#include "tests/support/recording_analytics.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ui::Query;
using vx::SettingsViewFactory;

// Adds a recording logger and one factory over the base fixture's stores. Base members are built
// first, so the stores already exist when the factory takes them.
class SettingsViewFactoryTest : public vx::testing::SettingsFixture {
protected:
    std::shared_ptr<vx::testing::RecordingEventLogger> logger =
        std::make_shared<vx::testing::RecordingEventLogger>();
    std::shared_ptr<SettingsViewFactory> factory =
        std::make_shared<SettingsViewFactory>(logger, privacyModeStore, saveMethodStore);
};

// Reads the switch through its binding, so it gives the current value. A missing toggle records a
// failure and returns false instead of stopping, because GoogleTest's ASSERT macros cannot be used
// in a function that returns a value.
bool switchIsOn(ui::HeadlessHost& host) {
    const auto* toggle = host.find(Query::kind("Toggle")).primitive<ui::ToggleImpl>();
    EXPECT_NE(toggle, nullptr);
    return toggle && toggle->isOn.get();
}

// The first screen is destroyed at the end of the inner block, so what the second one shows can
// only have come through the stores or the factory.
TEST_F(SettingsViewFactoryTest, EachScreenStartsFromTheStoresAsTheyAreThen) {
    {
        ui::HeadlessHost host(factory->makeView(false));
        EXPECT_FALSE(switchIsOn(host));
        host.toggle(host.find(Query::kind("Toggle")));
        host.drain();
        EXPECT_TRUE(switchIsOn(host));
        host.tap(Query::key("save_method_edit_original"));
        host.drain();
    }
    ui::HeadlessHost again(factory->makeView(false));
    EXPECT_TRUE(switchIsOn(again));
    // The key finds a node inside the row, so the loop climbs to the enclosing Button. The
    // checkmark search is then limited to that row, and a mark beside another save method would
    // not satisfy it. If there is no Button above, the loop ends on null and the assertion stops
    // the test.
    const ui::Node* row = &again.find(Query::key("save_method_edit_original"));
    while (row && row->kind() != "Button")
        row = row->parent();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(again.findAll(Query::systemImage("checkmark.circle.fill"), *row).size(), 1u);
    EXPECT_EQ(logger->names(), (std::vector<std::string>{"settings_a_enablePrivacyMode",
                                                         "settings_a_saveMethod_edit_original"}));
}

TEST_F(SettingsViewFactoryTest, ScreensShareOneSheetModelAndTheSheetIsBareAndSwipedAway) {
    ui::HeadlessHost first(factory->makeView(false));
    ui::HeadlessHost second(factory->makeView(true));
    EXPECT_EQ(first.sheet(), nullptr);

    // Only the second screen is tapped, but both are drained, because the first one must also take
    // up the change in the shared model.
    second.tap(Query::key("licenses"));
    first.drain();
    second.drain();
    ASSERT_NE(first.sheet(), nullptr) << "the item is shared by every screen of the factory";
    ASSERT_NE(second.sheet(), nullptr);
    EXPECT_TRUE(second.exists(Query::type<vx::AttributionView>()));
    EXPECT_FALSE(second.navigationTitle()) << "no title on the acknowledgements";
    EXPECT_FALSE(second.exists(Query::label("close")));
    EXPECT_EQ(logger->names(), std::vector<std::string>{"settings_a_goToLicenses"});
    // The licences row opens a sheet inside the app, so no URL may be handed to the system.
    EXPECT_TRUE(ui::Application::shared().openedURLs().empty());

    // With no close button on the sheet, the swipe is how it is dismissed here. It has to clear
    // the shared item, which is why the first screen's sheet must vanish as well.
    second.swipeDownSheet();
    first.drain();
    second.drain();
    EXPECT_EQ(second.sheet(), nullptr);
    EXPECT_EQ(first.sheet(), nullptr);
}

TEST_F(SettingsViewFactoryTest, ScreenViewIsRecordedOnEveryAppearance) {
    // Screen views go to the installed analytics clients and not to the factory's logger, so this
    // recorder must be in place before the first screen appears.
    vx::testing::RecordingAnalyticsClients clients;
    {
        ui::HeadlessHost host(factory->makeView(false));
        host.drain();
    }
    // A second screen from the same factory counts as a new appearance: one call per service for
    // each screen, two in all.
    ui::HeadlessHost host(factory->makeView(true));
    host.drain();
    auto product = clients.calls("product.screen");
    auto backend = clients.calls("backend.logScreenView");
    ASSERT_EQ(product.size(), 2u);
    ASSERT_EQ(backend.size(), 2u);
    EXPECT_EQ(product[0].name, "Settings");
    EXPECT_EQ(backend[1].name, "Settings");
}

TEST_F(SettingsViewFactoryTest, LinksAreOpenedThroughTheApplicationAndUnsetOnesSaySo) {
    ui::Application::shared().setOpenableSchemes({"https", "mailto"});
    ui::HeadlessHost host(factory->makeView(false));
    // This build is given no privacy-policy or store address: each tap says so and opens nothing.
    for (const char* key : {"feedback_rate", "privacy_policy"}) {
        SCOPED_TRACE(key);
        host.tap(Query::key(key));
        host.drain();
        // Stops the test here if no alert came up, since the next step taps its "ok" button.
        ASSERT_NE(host.alert(), nullptr);
        host.tap(Query::key("ok"));
        host.drain();
        EXPECT_EQ(host.alert(), nullptr);
    }
    host.tap(Query::key("feedback_contact"));
    const auto& configuration = vx::SettingsConfiguration::standard();
    auto opened = ui::Application::shared().openedURLs();
    // Exactly one URL after three taps also proves that the two rows with alerts opened nothing.
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // address holds details that vary with the machine.
    EXPECT_EQ(opened[0].rfind("mailto:" + configuration.supportEmail + "?subject=", 0), 0u);
    EXPECT_NE(opened[0].find("Device:%20"), std::string::npos) << "the support details end it";
    // The two rows that open nothing are still logged: the tap is recorded whether or not there is
    // an address to open.
    EXPECT_EQ(logger->names(),
              (std::vector<std::string>{"settings_a_storeRating", "settings_a_goToPrivacy",
                                        "settings_a_contactEmail"}));
}

// Each value falls back by itself: with a version but no build, the line reads "2.1 (unknown)".
// Values of another type, such as the number 2 or true, count as missing and are not converted to
// text. A null dictionary gives unknown for both.
TEST(SupportDetailsTest, AreThreeExactLinesWithUnknownForMissingKeys) {
    using Dictionary = foundation::PropertyListValue::Dictionary;
    const struct {
        const char* name;
        std::optional<Dictionary> info;
        const char* firstLine;
    } cases[] = {
        {"both", Dictionary{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "2.1"}},
         "App version: 2.1 (2.1)"},
        {"no build", Dictionary{{"CFBundleShortVersionString", "2.1"}},
         "App version: 2.1 (unknown)"},
        {"not strings", Dictionary{{"CFBundleShortVersionString", 2}, {"CFBundleVersion", true}},
         "App version: unknown (unknown)"},
        {"no dictionary", std::nullopt, "App version: unknown (unknown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsViewFactory::makeSupportDetails(c.info ? &*c.info : nullptr, "17.6",
                                                          "iPhone15,2"),
                  std::string(c.firstLine) + "\niOS version: 17.6\nDevice: iPhone15,2");
    }
}

// The environment variable wins over the machine identifier while it is set. It belongs to the
// whole process, so the test clears it before the first reading and again once the details have
// been made.
TEST(SupportDetailsTest, DeviceIsTheSimulatedModelWhenSetElseTheMachine) {
    ::unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    const std::string machine = SettingsViewFactory::deviceModelIdentifier();
    EXPECT_EQ(machine, foundation::ProcessInfo::machineIdentifier());
    EXPECT_FALSE(machine.empty());

    ::setenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone16,1", 1);
    EXPECT_EQ(SettingsViewFactory::deviceModelIdentifier(), "iPhone16,1");
    // The availability checks' number is not what a support reply needs: it names this machine.
    ui::Device::current().setSystemVersion("17.6");
    // This overload collects its own values, so the variable and the changed system version must
    // still be in effect here. Both are put back before the assertions on the text, so a failure
    // there cannot leave them changed for later tests.
    const std::string details = SettingsViewFactory::makeSupportDetails();
    ::unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    ui::Device::current().setSystemVersion("17.5");

    const std::string system = foundation::ProcessInfo::systemDescription();
    EXPECT_FALSE(system.empty());
    // The device object was set to 17.6, so finding that number would mean the details had used it
    // instead of the system description.
    EXPECT_EQ(details.find("17.6"), std::string::npos) << details;
    const std::string tail = "\niOS version: " + system + "\nDevice: iPhone16,1";
    // Guards the subtraction below: if the text were shorter than the tail, the unsigned result
    // would wrap round and substr would throw.
    ASSERT_GE(details.size(), tail.size());
    EXPECT_EQ(details.substr(details.size() - tail.size()), tail);
    EXPECT_EQ(details.rfind("App version: ", 0), 0u);
    // Two line breaks mean exactly three lines. With the start and the tail checked, only the
    // version values in the first line are left open, as they depend on the running bundle.
    EXPECT_EQ(std::count(details.begin(), details.end(), '\n'), 2);
}

} // namespace
