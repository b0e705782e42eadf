// Shared pieces of the settings tests: preferences in a temporary property-list file, the two
// stores over them, a URL opener that records, and a clean shared application.
#pragma once

#include "app/services/standard_user_defaults.h"
#include "app/services/url_opener.h"
#include "pipeline/photos/save_method_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/uikit_application.h"
#include "services/privacy_mode_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vx::testing {

/// Records every URL it is asked to open.
class RecordingURLOpener final : public URLOpener {
public:
    void open(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> opened;
};

/// A fresh preferences file with both stores over it, and the shared application reset around
/// each test.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().reset();
        concurrency::MainExecutor::shared().drain();
    }
    void TearDown() override {
        concurrency::MainExecutor::shared().drain();
        ui::Application::shared().reset();
    }
    static void drain() { concurrency::MainExecutor::shared().drain(); }

    TempDir folder;
    std::shared_ptr<foundation::UserDefaults> rawDefaults =
        std::make_shared<foundation::UserDefaults>(folder.path() / "Preferences.plist");
    std::shared_ptr<StandardUserDefaults> defaults =
        std::make_shared<StandardUserDefaults>(rawDefaults);
    std::shared_ptr<PrivacyModeStore> privacyModeStore =
        std::make_shared<PrivacyModeStore>(defaults, "privacyModeEnabled");
    std::shared_ptr<SaveMethodStore> saveMethodStore = std::make_shared<SaveMethodStore>(defaults);
};

} // namespace vx::testing
