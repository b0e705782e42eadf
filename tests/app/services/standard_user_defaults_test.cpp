/*
 * Checks that the defaults wrapper writes through to its property-list file and that setting
 * nothing removes a key. Values are read back through the wrapper and through separate objects
 * opened on the same path.
 */
#include "app/services/standard_user_defaults.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(StandardUserDefaults, SettingNothingRemovesTheKeyFromTheFile) {
    vx::testing::TempDir folder;
    const auto file = folder / "defaults.plist";
    vx::StandardUserDefaults defaults(std::make_shared<foundation::UserDefaults>(file));

    defaults.set(12.5, "inpaintingTime");
    defaults.set("new_today", "saveMethod");
    EXPECT_DOUBLE_EQ(defaults.doubleValue("inpaintingTime"), 12.5);
    EXPECT_EQ(foundation::UserDefaults(file).string("saveMethod"), "new_today")
        << "written through";

    defaults.set(std::nullopt, "inpaintingTime");
    defaults.set(std::nullopt, "saveMethod");
    // A removed key reads as the empty value of the type asked for: zero, nullopt or false.
    EXPECT_EQ(defaults.doubleValue("inpaintingTime"), 0.0);
    EXPECT_EQ(defaults.string("saveMethod"), std::nullopt);
    EXPECT_FALSE(defaults.boolValue("saveMethod"));
    EXPECT_EQ(defaults.integer("inpaintingTime"), 0);

    // Opened after the removals, this object shows that the keys themselves are gone from the
    // file, which the zero and false results above cannot tell.
    const foundation::UserDefaults reread(file);
    EXPECT_FALSE(reread.object("inpaintingTime").has_value());
    EXPECT_FALSE(reread.object("saveMethod").has_value());
}

} // namespace
