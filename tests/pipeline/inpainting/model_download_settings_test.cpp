/*
 * Checks how the model download settings are loaded from a JSON file or from a bundle. The first
 * test writes good and broken texts to one file in turn and loads each, expecting either the
 * parsed fields or a runtime_error that mentions the problem. The second loads the settings
 * shipped in the build's bundle and compares their digest with that of the model file in the same
 * bundle.
 */
#include "pipeline/inpainting/file_digest.h"
#include "pipeline/inpainting/model_download_settings.h"
#include "platform/foundation/bundle.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx {
namespace {

using ::testing::HasSubstr;

// The two malformed digests each break one rule: one has 63 valid digits, the other has 64
// characters of which only the last, g, is not hexadecimal.
TEST(ModelDownloadSettings, AreReadAndCheckedFromTheirFile) {
    const std::string digest(64, 'a');
    const struct {
        const char* name;
        std::string text;
        const char* problem; // null: loads
    } cases[] = {
        {"valid",
         R"({"container_identifier": "iCloud.x", "record_name": "R", "sha256": ")" +
             std::string(64, 'A') + R"("})",
         nullptr},
        {"not JSON", "{", "not a JSON object"},
        {"no record", R"({"container_identifier": "iCloud.x", "sha256": ")" + digest + R"("})",
         "\"record_name\""},
        {"empty container",
         R"({"container_identifier": "", "record_name": "R", "sha256": ")" + digest + R"("})",
         "\"container_identifier\""},
        {"short digest",
         R"({"container_identifier": "iCloud.x", "record_name": "R", "sha256": ")" +
             std::string(63, 'a') + R"("})",
         "64 hexadecimal digits"},
        {"not hexadecimal",
         R"({"container_identifier": "iCloud.x", "record_name": "R", "sha256": ")" +
             std::string(63, 'a') + R"(g"})",
         "64 hexadecimal digits"},
        {"digest a number",
         R"({"container_identifier": "iCloud.x", "record_name": "R", "sha256": 1})", "\"sha256\""},
    };
    testing::TempDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary, so it is closed and its text written out before the load
        // below opens the file.
        std::ofstream(folder / "ModelDownload.json", std::ios::trunc) << c.text;
        // The valid text carries its digest in capitals, and the loaded one must be lower case.
        if (!c.problem) {
            const auto settings = ModelDownloadSettings::load(folder / "ModelDownload.json");
            EXPECT_EQ(settings.containerIdentifier, "iCloud.x");
            EXPECT_EQ(settings.recordName, "R");
            EXPECT_EQ(settings.sha256, std::string(64, 'a')) << "digests compare in lower case";
            continue;
        }
        try {
            ModelDownloadSettings::load(folder / "ModelDownload.json");
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            // Only a fragment has to match, so the wording may change as long as it still names
            // the key or the rule.
            EXPECT_THAT(error.what(), HasSubstr(c.problem));
        }
    }
    // A missing file and a bundle without settings fail with the same exception type as bad
    // content.
    EXPECT_THROW(ModelDownloadSettings::load(folder / "absent.json"), std::runtime_error);
    EXPECT_THROW(ModelDownloadSettings::load(foundation::Bundle(folder / "empty")),
                 std::runtime_error);
}

// Replacing the served model without updating the digest in the settings, or the reverse, fails
// here.
TEST(ModelDownloadSettings, TheBuildsBundleVouchesForTheModelItServes) {
    const foundation::Bundle bundle{std::filesystem::path(VX_BUNDLE_RESOURCES_DIR)};
    const ModelDownloadSettings settings = ModelDownloadSettings::load(bundle);
    EXPECT_EQ(settings.containerIdentifier, "iCloud.app.vestrix");
    EXPECT_EQ(settings.recordName.size(), 36u);
    const auto served =
        bundle.path("inpainting", "ptl", "CloudKit/iCloud.app.vestrix/public/assets");
    ASSERT_TRUE(served);
    EXPECT_EQ(sha256OfFile(*served), settings.sha256);
}

} // namespace
} // namespace vx
