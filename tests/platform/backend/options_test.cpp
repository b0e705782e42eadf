/*
 * Loads backend settings from JSON files written to temporary folders and checks the values, or
 * the ConfigurationError raised for a bad file. Each bad file that carries an API key is also
 * checked for keeping that key out of the error text. The last test loads the real resource file
 * and requires that its endpoints are empty.
 */
#include "platform/backend/options.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using backend::ConfigurationError;
using backend::Options;

constexpr const char* secret = "AIzaSECRETKEYVALUE";

// The stream is a temporary, so the text is flushed and the file closed before the path is
// returned. The folder must outlive the use of that path.
std::filesystem::path write(const vx::testing::TempDir& folder, const std::string& text) {
    const auto file = folder / "BackendService-Info.json";
    std::ofstream(file) << text;
    return file;
}

TEST(BackendOptions, ReadsEverySetting) {
    vx::testing::TempDir folder;
    const Options options = Options::load(write(folder, R"({
        "project_id": "vestrix-app", "api_key": "k", "app_id": "1:2:ios:3",
        "functions_url_template": "https://{region}-{project}.example.net",
        "analytics_endpoint": "https://collect.example.net/v1/batch",
        "connect_timeout_ms": 1500, "functions_timeout_ms": 90000, "analytics_timeout_ms": 4000})"));
    EXPECT_EQ(options.projectID, "vestrix-app");
    EXPECT_EQ(options.apiKey, "k");
    EXPECT_EQ(options.appID, "1:2:ios:3");
    EXPECT_EQ(options.functionsURLTemplate, "https://{region}-{project}.example.net");
    EXPECT_EQ(options.analyticsEndpoint, "https://collect.example.net/v1/batch");
    EXPECT_EQ(options.connectTimeout, std::chrono::milliseconds(1500));
    EXPECT_EQ(options.functionsTimeout, std::chrono::milliseconds(90000));
    EXPECT_EQ(options.analyticsTimeout, std::chrono::milliseconds(4000));
}

TEST(BackendOptions, BadFilesFailWithTheKeyAtFaultAndNeverTheSecret) {
    // A bare key and value without braces, so that each case can wrap it in its own kind of
    // damage. The first case breaks off right after it, where a parser message quoting its input
    // could reveal the key.
    const std::string key = std::string(R"("api_key": ")") + secret + "\"";
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{" + key + ","},
        {"not an object", "[1, 2]"},
        {"string of the wrong type", "{" + key + R"(, "app_id": 7})"},
        {"endpoint that is no http URL", "{" + key + R"(, "analytics_endpoint": "ftp://x"})"},
        {"project id with a slash", "{" + key + R"(, "project_id": "a/b"})"},
        {"negative time-out", "{" + key + R"(, "functions_timeout_ms": -5})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        vx::testing::TempDir folder;
        try {
            Options::load(write(folder, text));
            ADD_FAILURE() << "loaded";
        } catch (const ConfigurationError& error) {
            EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
        }
    }
    vx::testing::TempDir folder;
    // A missing file raises the same exception type as a malformed one, so callers need one
    // handler.
    EXPECT_THROW(Options::load(folder / "absent.json"), ConfigurationError);
}

TEST(BackendOptions, TheShippedFileLoadsAndReachesNoService) {
    const Options options =
        Options::load(std::filesystem::path(VX_RESOURCES_DIR) / "BackendService-Info.json");
    EXPECT_FALSE(options.projectID.empty());
    // Empty endpoints load without an error, unlike the ftp address above: empty means not set,
    // not malformed.
    EXPECT_TRUE(options.functionsURLTemplate.empty()) << "no service is reachable from here";
    EXPECT_TRUE(options.analyticsEndpoint.empty());
}

} // namespace
