/*
 * Checks how general errors reach an installed reporter and how the privacy setting is shared
 * between stores. The reporter is one hook for the whole process, so RecordingReporter installs it
 * on construction and clears it on destruction, and a test must keep the object alive while it
 * reports. The privacy test puts two stores over one in-memory set of defaults.
 */
#include "services/general_error.h"
#include "services/privacy_mode_store.h"
#include "tests/services/memory_user_defaults.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vx {
namespace {

/// Installs a reporter that records messages for its lifetime; reports are dropped after it.
class RecordingReporter {
public:
    RecordingReporter() {
        // The hook holds its own share of the vector, so it does not depend on the address of this
        // object.
        installGeneralErrorReporter([messages = messages_](const GeneralError& error) {
            messages->push_back(error.message());
        });
    }
    ~RecordingReporter() { installGeneralErrorReporter(nullptr); }
    const std::vector<std::string>& messages() const { return *messages_; }

private:
    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
};

TEST(GeneralErrorReporterTest, MakeAndReportEachReachTheReporterOnce) {
    RecordingReporter reporter;
    const GeneralError error = GeneralError::make("No file URL");
    GeneralError::report("Data missing");
    EXPECT_EQ(error.message(), "No file URL");
    EXPECT_EQ(reporter.messages(), (std::vector<std::string>{"No file URL", "Data missing"}));
}

TEST(GeneralErrorReporterTest, WithoutAReporterErrorsAreStillMadeAndThrown) {
    installGeneralErrorReporter(nullptr);
    try {
        throw GeneralError::make("Data missing");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "Data missing");
    }
}

TEST(PrivacyModeStoreTest, TwoStoresOverOneKeyAgreeOnEveryRead) {
    auto defaults = std::make_shared<testing::MemoryUserDefaults>();
    PrivacyModeStore settings(defaults, "privacyModeEnabled");
    PrivacyModeStore chain(defaults, "privacyModeEnabled");
    EXPECT_FALSE(chain.isPrivacyModeEnabled());
    // Written through one store and read through the other, so a value cached by chain from its
    // first read would fail here.
    settings.setPrivacyMode(true);
    EXPECT_TRUE(chain.isPrivacyModeEnabled());
    settings.setPrivacyMode(false);
    EXPECT_FALSE(chain.isPrivacyModeEnabled());
}

} // namespace
} // namespace vx
