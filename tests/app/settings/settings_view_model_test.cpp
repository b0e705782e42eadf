// The settings model: its state starts from the stores and shows what they read back after each
// change; links go to the right pages; the feedback link picks the first mail app the system can
// open and keeps the subject and body intact; every action logs its event through the decorator.
#include "app/design/view_model_action_analytics_decorator.h"
#include "app/settings/settings_view_model.h"
#include "platform/foundation/url.h"
#include "tests/app/settings/settings_fixtures.h"
#include "tests/support/recording_analytics.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using vx::SaveMethod;
using vx::SettingsViewAction;
using vx::SettingsViewModel;
using vx::SettingsViewState;

// A settings store that keeps nothing: every write is lost, every read finds nothing.
class ForgetfulDefaults final : public vx::UserDefaultsProtocol {
public:
    // The value is dropped without an error, so a caller learns of the loss only by reading the
    // key again.
    void set(const std::optional<foundation::PropertyListValue>&, const std::string&) override {}
    double doubleValue(const std::string&) override { return 0; }
    std::int64_t integer(const std::string&) override { return 0; }
    bool boolValue(const std::string&) override { return false; }
    std::optional<std::string> string(const std::string&) override { return std::nullopt; }
};

// The stores come from the base fixture. This class adds the model's three ways out: an opener
// that records links, a source of support details and an acknowledgements callback. GoogleTest
// makes a new fixture for each test, so the counters start at zero.
class SettingsViewModelTest : public vx::testing::SettingsFixture {
protected:
    // Models made within one test share the same stores and opener, so what one of them opens is
    // still recorded when the next is made. The callbacks hold a bare pointer to the fixture, so a
    // model must not be used after its test ends.
    std::shared_ptr<SettingsViewModel>
    makeModel(vx::SettingsConfiguration configuration = vx::SettingsConfiguration::standard()) {
        return std::make_shared<SettingsViewModel>(
            privacyModeStore, saveMethodStore, opener,
            [this] {
                // The member is read when the callback runs, not when the model is made, so a test
                // may change supportDetails between two sends.
                ++supportDetailsCalls;
                return supportDetails;
            },
            [this] { ++attributionCalls; }, configuration);
    }

    std::shared_ptr<vx::testing::RecordingURLOpener> opener =
        std::make_shared<vx::testing::RecordingURLOpener>();
    std::string supportDetails = "App version: 1.0 (1)\niOS version: 17.6\nDevice: iPhone15,2";
    int supportDetailsCalls = 0;
    int attributionCalls = 0;
};

// One row of the table. An empty optional means the key is never written, which is a different
// case from a stored false.
struct InitialCase {
    const char* name;
    std::optional<bool> privacyMode;
    // Kept as raw text rather than as a SaveMethod so that a row can store a value no method has,
    // such as "sideways".
    std::optional<std::string> saveMethod;
    std::optional<bool> keepOriginalDate;
    std::optional<std::string> saveChoice;
    SettingsViewState expected;
};

// The keys are written before the model is made, because the state is checked right after
// construction with no action sent.
TEST_F(SettingsViewModelTest, InitialStateIsReadFromTheStores) {
    // The rows fix which key wins. With "edit_original" stored and the older date key true, the
    // result is editOriginal, so the date key counts only when no method is stored. With
    // "sideways" stored and the date key false, the result is newPhotoToday.
    const InitialCase cases[] = {
        {"nothing stored", {}, {}, {}, {}, {false, SaveMethod::newPhotoToday}},
        {"privacy on, older date key",
         true,
         {},
         true,
         {},
         {true, SaveMethod::newPhotoOriginalDate}},
        {"older replace choice",
         false,
         {},
         {},
         "replaceOriginal",
         {false, SaveMethod::editOriginal}},
        {"stored method wins", {}, "edit_original", true, {}, {false, SaveMethod::editOriginal}},
        {"unknown method falls back",
         {},
         "sideways",
         false,
         {},
         {false, SaveMethod::newPhotoToday}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per row keeps one row's keys out of the next. It is declared before the
        // store and the model, so it is removed only after both are gone.
        vx::testing::TempDir dir;
        auto store = std::make_shared<vx::StandardUserDefaults>(
            std::make_shared<foundation::UserDefaults>(dir / "p.plist"));
        // This asks whether the row has a value, not whether the value is true: the "older replace
        // choice" row does write a false.
        if (c.privacyMode)
            store->set(*c.privacyMode, "privacyModeEnabled");
        if (c.saveMethod)
            store->set(*c.saveMethod, "saveMethod");
        if (c.keepOriginalDate)
            store->set(*c.keepOriginalDate, "keepOriginalDateEnabled");
        if (c.saveChoice)
            store->set(*c.saveChoice, "saveChoice");
        // Built by hand rather than with makeModel, because both stores have to read this row's
        // own file and not the fixture's defaults.
        SettingsViewModel model(
            std::make_shared<vx::PrivacyModeStore>(store, "privacyModeEnabled"),
            std::make_shared<vx::SaveMethodStore>(store), opener, [] { return std::string(); },
            [] {});
        EXPECT_EQ(model.state(), c.expected);
    }
}

// Each direction is checked at the stored key and in the model's state.
TEST_F(SettingsViewModelTest, TogglingPrivacyModeWritesTheKeyAndShowsIt) {
    auto model = makeModel();
    int announcements = 0;
    // The subscription is held to the end of the test so that the sink hears both sends. The
    // counter is declared first and so outlives it.
    auto subscription = model->objectWillChange().sink([&] { ++announcements; });

    model->send(SettingsViewAction::togglePrivacyMode(true));
    // Read from the defaults underneath the store, so a value the store merely remembered would
    // not pass.
    EXPECT_TRUE(rawDefaults->boolValue("privacyModeEnabled"));
    EXPECT_TRUE(model->state().isPrivacyModeEnabled);
    // A second store over the same key, as the inpainter chain holds, sees it at once.
    EXPECT_TRUE(vx::PrivacyModeStore(defaults, "privacyModeEnabled").isPrivacyModeEnabled());

    model->send(SettingsViewAction::togglePrivacyMode(false));
    // boolValue answers false both for a stored false and for a missing key. Only object tells
    // them apart, so it is asked first.
    ASSERT_TRUE(rawDefaults->object("privacyModeEnabled").has_value())
        << "off is written, not removed";
    EXPECT_FALSE(rawDefaults->boolValue("privacyModeEnabled"));
    EXPECT_FALSE(model->state().isPrivacyModeEnabled);
    // One announcement for switching on and one for switching off; a second one for either change
    // would make this three or more.
    EXPECT_EQ(announcements, 2);
    EXPECT_TRUE(opener->opened.empty());
}

// Both writes are lost, so reading back gives the defaults. A model that copied the action into
// its state would show true and editOriginal here.
TEST_F(SettingsViewModelTest, StateShowsWhatTheStoreReadsBackNotWhatWasAsked) {
    auto forgetful = std::make_shared<ForgetfulDefaults>();
    SettingsViewModel model(
        std::make_shared<vx::PrivacyModeStore>(forgetful, "privacyModeEnabled"),
        std::make_shared<vx::SaveMethodStore>(forgetful), opener, [] { return std::string(); },
        [] {});
    model.send(SettingsViewAction::togglePrivacyMode(true));
    model.send(SettingsViewAction::selectSaveMethod(SaveMethod::editOriginal));
    EXPECT_EQ(model.state(), (SettingsViewState{false, SaveMethod::newPhotoToday}));
}

TEST_F(SettingsViewModelTest, ChoosingASaveMethodWritesAndPublishesItEvenWhenUnchanged) {
    // Set before the model is made, since the first state is read then. It also makes the first
    // choice below a real change, from newPhotoOriginalDate to newPhotoToday.
    defaults->set(true, "keepOriginalDateEnabled");
    auto model = makeModel();
    EXPECT_EQ(model->state().saveMethod, SaveMethod::newPhotoOriginalDate);

    std::vector<SaveMethod> published;
    auto subscription = saveMethodStore->saveMethodPublisher().sink(
        [&](SaveMethod method) { published.push_back(method); });
    published.clear(); // the current value comes first

    model->send(SettingsViewAction::selectSaveMethod(SaveMethod::newPhotoToday));
    // The store keeps the method as text, and "new_today" is the stored form of newPhotoToday.
    EXPECT_EQ(defaults->string("saveMethod"), std::optional<std::string>("new_today"));
    EXPECT_EQ(model->state().saveMethod, SaveMethod::newPhotoToday);

    model->send(SettingsViewAction::selectSaveMethod(SaveMethod::newPhotoToday));
    // The second choice equals the first and is still published, so listeners cannot take a
    // published value to mean that the method changed.
    EXPECT_EQ(published,
              (std::vector<SaveMethod>{SaveMethod::newPhotoToday, SaveMethod::newPhotoToday}));
}

TEST_F(SettingsViewModelTest, LinksOpenTheirPagesAndAcknowledgementsOpenNone) {
    // The fields are, in order, the feedback address, the privacy page, the store host and the
    // store identifier.
    vx::SettingsConfiguration configuration{"help@example.com", "https://example.com/privacy",
                                            "https://store.example", "123456"};
    auto model = makeModel(configuration);

    // Acknowledgements go through the callback given to the model, so the count rises while the
    // opener stays untouched.
    model->send(SettingsViewAction::goToAttribution());
    EXPECT_EQ(attributionCalls, 1);
    EXPECT_TRUE(opener->opened.empty());

    model->send(SettingsViewAction::goToPrivacyPolicy());
    model->send(SettingsViewAction::rateApp());
    // The review link is the host, then "/us/app/appName/id", the identifier and a fixed query.
    // "appName" is literal text in the path, not a placeholder that gets filled in.
    EXPECT_EQ(opener->opened,
              (std::vector<std::string>{
                  "https://example.com/privacy",
                  "https://store.example/us/app/appName/id123456?mt=8&action=write-review"}));
    // The product page uses the same host and identifier but a shorter path and no query.
    EXPECT_EQ(configuration.productPageURL(), "https://store.example/app/id123456");
    EXPECT_EQ(model->state(), (SettingsViewState{false, SaveMethod::newPhotoToday}));
}

// An empty string is what counts as unset. The model then puts a message in its state instead of
// opening a link, and the message stays until it is acknowledged.
TEST_F(SettingsViewModelTest, UnsetAddressShowsItsNoticeOpensNothingAndIsNoFault) {
    struct Case {
        const char* name;
        vx::SettingsConfiguration configuration;
        SettingsViewAction action;
        const char* message;
    };
    // The review link needs both a host and an identifier, so leaving out either one gives the
    // same message.
    const Case cases[] = {
        {"no privacy policy",
         {"help@example.com", "", "https://store.example", "1"},
         SettingsViewAction::goToPrivacyPolicy(),
         "settings_no_privacy_policy_address"},
        {"no store identifier",
         {"help@example.com", "https://example.com/privacy", "https://store.example", ""},
         SettingsViewAction::rateApp(),
         "settings_no_store_address"},
        {"no store host",
         {"help@example.com", "https://example.com/privacy", "", "1"},
         SettingsViewAction::rateApp(),
         "settings_no_store_address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the send, so that a captured exception would be recorded, and made anew for
        // each row.
        vx::testing::RecordingAnalyticsClients clients;
        // The opener belongs to the fixture and is shared by every row, so links from an earlier
        // row must not count here.
        opener->opened.clear();
        auto model = makeModel(c.configuration);
        model->send(c.action);
        EXPECT_TRUE(opener->opened.empty());
        EXPECT_EQ(model->state().unsetAddressMessage, std::optional<std::string>(c.message));
        // An unset address is an expected setup and is not reported, unlike an address that is
        // present but cannot be parsed.
        EXPECT_TRUE(clients.calls("product.captureException").empty());
        // Acknowledging takes the message away and leaves the state as it was before the tap.
        model->send(SettingsViewAction::acknowledgeNotice());
        EXPECT_EQ(model->state(), (SettingsViewState{false, SaveMethod::newPhotoToday}));
    }
}

TEST(SettingsConfigurationTest, AddressesComeFromTheBundleAndAreUnsetWithout) {
    using Value = foundation::PropertyListValue;
    // No store host is given here, so the expected review link below takes it from the
    // configuration itself.
    const Value::Dictionary set{{"VXPrivacyPolicyURL", Value(std::string("https://example.com/p"))},
                                {"VXStoreIdentifier", Value(std::string("42"))}};
    const auto configured = vx::SettingsConfiguration::fromInfo(&set);
    EXPECT_EQ(configured.privacyPolicyURL, "https://example.com/p");
    EXPECT_EQ(configured.writeReviewURL(),
              configured.storeWebHost + "/us/app/appName/id42?mt=8&action=write-review");

    // A value of the wrong kind counts as missing: the identifier is a boolean here, and the
    // review link comes out empty just as it does with no dictionary at all.
    const Value::Dictionary wrongKind{{"VXStoreIdentifier", Value(true)}};
    // The cast is needed because the elements of a braced list in a range-for must share one type,
    // and a bare nullptr has a type of its own.
    for (const Value::Dictionary* info :
         {static_cast<const Value::Dictionary*>(nullptr), &wrongKind}) {
        const auto unset = vx::SettingsConfiguration::fromInfo(info);
        EXPECT_EQ(unset.privacyPolicyURL, "");
        EXPECT_EQ(unset.writeReviewURL(), "");
    }
}

// "not a url" is not empty, so it gets past the check for an unset address and fails later, when a
// URL is made from it. That failure is captured exactly once.
TEST_F(SettingsViewModelTest, MisconfiguredAddressOpensNothingAndIsReported) {
    vx::testing::RecordingAnalyticsClients clients;
    auto model = makeModel({"help@example.com", "not a url", "https://store.example", "1"});
    model->send(SettingsViewAction::goToPrivacyPolicy());
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_EQ(clients.calls("product.captureException").size(), 1u);
}

// A row gives the schemes the system claims to open, how the link must begin and which schemes may
// be asked about on the way.
struct MailCase {
    const char* name;
    std::set<std::string> installed;
    const char* expectedPrefix;
    std::vector<std::string> expectedQueries; // schemes asked about, in order
};

// The search goes Gmail, Outlook, Yahoo and stops at the first scheme that opens. With only
// "ms-outlook" installed, two questions are asked and Yahoo is never reached.
TEST_F(SettingsViewModelTest, FeedbackGoesToTheFirstMailAppTheSystemCanOpen) {
    const MailCase cases[] = {
        {"gmail and outlook",
         {"googlegmail", "ms-outlook"},
         "googlegmail://co?to=",
         {"googlegmail"}},
        {"outlook only", {"ms-outlook"}, "ms-outlook://compose?to=", {"googlegmail", "ms-outlook"}},
        {"yahoo only",
         {"ymail"},
         "ymail://mail/compose?to=",
         {"googlegmail", "ms-outlook", "ymail"}},
        {"none", {}, "mailto:", {"googlegmail", "ms-outlook", "ymail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& application = ui::Application::shared();
        // The application object is shared, so the questions recorded for the previous row are
        // dropped before this row's link is made.
        application.reset();
        application.setOpenableSchemes(c.installed);
        std::string link = SettingsViewModel::makeMailURL("help@example.com", "S", "B");
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the link begins with the prefix.
        EXPECT_EQ(link.rfind(c.expectedPrefix, 0), 0u) << link;
        std::vector<std::string> asked;
        for (const auto& query : application.canOpenQueries())
            asked.push_back(query.substr(0, query.find(':')));
        EXPECT_EQ(asked, c.expectedQueries) << "mailto: is never tested";
    }
    // The two forms differ in where the address goes. A mailto link has it in the path and starts
    // its query with the subject; the Gmail link carries it in "to" and joins the subject with
    // "&".
    ui::Application::shared().setOpenableSchemes({});
    EXPECT_EQ(SettingsViewModel::makeMailURL("help@example.com", "S", "B"),
              "mailto:help@example.com?subject=S&body=B");
    ui::Application::shared().setOpenableSchemes({"googlegmail"});
    EXPECT_EQ(SettingsViewModel::makeMailURL("help@example.com", "S", "B"),
              "googlegmail://co?to=help@example.com&subject=S&body=B");
}

TEST_F(SettingsViewModelTest, ContactSendsTheFeedbackMailWithIntactSubjectAndBody) {
    ui::Application::shared().setOpenableSchemes({});
    // The line breaks, "&", "=", "+" and "?" would each break or change a query if they went in
    // unencoded.
    supportDetails = "App version: 1.0 (1)\niOS version: 17.6 & more=x+y?z\nDevice: iPhone15,2";
    auto model = makeModel({"help@example.com", "https://example.com/p", "https://s.example", "1"});
    model->send(SettingsViewAction::contactUs());

    ASSERT_EQ(opener->opened.size(), 1u);
    // Parsing has to succeed before anything else is checked, because the lines below read through
    // the optional.
    auto url = foundation::URL::parse(opener->opened[0]);
    ASSERT_TRUE(url) << opener->opened[0];
    EXPECT_EQ(url->scheme(), "mailto");
    EXPECT_EQ(url->path(), "help@example.com");
    ASSERT_TRUE(url->query());
    // Only the two separators of the link itself: nothing in the details splits a field.
    std::vector<std::string> fields;
    std::string query = *url->query();
    // Splits at each "&". For the last field find answers npos, and the oversized length is cut by
    // substr to the end of the text, so that field is kept before the loop ends.
    for (std::size_t start = 0;;) {
        std::size_t end = query.find('&', start);
        fields.push_back(query.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // An unencoded "&" from the support details would make a third field, beginning with " more=".
    ASSERT_EQ(fields.size(), 2u) << query;
    // The space is written as "%20" and not as "+", which a mail app may show as a plus sign.
    EXPECT_EQ(fields[0], "subject=Vestrix%20Feedback");
    // The prefix is five characters long, which is why the decoding below starts at position 5.
    ASSERT_EQ(fields[1].rfind("body=", 0), 0u);
    EXPECT_EQ(foundation::removingPercentEncoding(fields[1].substr(5)),
              std::optional<std::string>("Here is my feedback for Vestrix: \n\n\n\n---\n" +
                                         supportDetails));
}

// The details are fetched for every mail, not once per model, so the second mail carries the text
// set after the first.
TEST_F(SettingsViewModelTest, EachContactReadsTheSupportDetailsAnew) {
    auto model = makeModel();
    model->send(SettingsViewAction::contactUs());
    supportDetails = "Device: changed";
    model->send(SettingsViewAction::contactUs());
    EXPECT_EQ(supportDetailsCalls, 2);
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_NE(opener->opened[1].find("Device:%20changed"), std::string::npos) << opener->opened[1];
}

TEST_F(SettingsViewModelTest, DecoratorLogsOneEventPerActionAndNoneForStates) {
    struct EventCase {
        SettingsViewAction action;
        const char* event;
    };
    // Switching privacy on and off has an event each, and a save method ends its event with its
    // stored name. editOriginal appears twice in a row because a repeated choice must be logged
    // again.
    const EventCase cases[] = {
        {SettingsViewAction::togglePrivacyMode(true), "settings_a_enablePrivacyMode"},
        {SettingsViewAction::togglePrivacyMode(false), "settings_a_disablePrivacyMode"},
        {SettingsViewAction::selectSaveMethod(SaveMethod::newPhotoToday),
         "settings_a_saveMethod_new_today"},
        {SettingsViewAction::selectSaveMethod(SaveMethod::newPhotoOriginalDate),
         "settings_a_saveMethod_new_original_date"},
        {SettingsViewAction::selectSaveMethod(SaveMethod::editOriginal),
         "settings_a_saveMethod_edit_original"},
        {SettingsViewAction::selectSaveMethod(SaveMethod::editOriginal),
         "settings_a_saveMethod_edit_original"},
        {SettingsViewAction::goToPrivacyPolicy(), "settings_a_goToPrivacy"},
        {SettingsViewAction::goToAttribution(), "settings_a_goToLicenses"},
        {SettingsViewAction::rateApp(), "settings_a_storeRating"},
        {SettingsViewAction::contactUs(), "settings_a_contactEmail"},
    };
    auto logger = std::make_shared<vx::testing::RecordingEventLogger>();
    // The decorator stands in front of a real model, so each send below both logs and acts.
    auto decorator =
        vx::ViewModelActionAnalyticsDecorator<SettingsViewModel>::make(makeModel(), logger);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        decorator->send(c.action);
        expected.push_back(c.event);
        drain(); // state events, were there any, would come now
    }
    // The whole list is compared in order, so an extra, missing or late event fails, wherever it
    // falls.
    EXPECT_EQ(logger->names(), expected);
    for (const auto& event : logger->events())
        EXPECT_FALSE(event.parameters) << event.name;
    // The table holds one acknowledgements action, so a count of one shows that the decorator
    // passes actions on, and only once.
    EXPECT_EQ(attributionCalls, 1);
}

} // namespace
