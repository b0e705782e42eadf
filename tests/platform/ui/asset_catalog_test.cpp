// The asset catalogue's images: registered one by one or from a folder of image files, found by
// name with their files.
#include "platform/ui/color.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace ui {
namespace {

// Exercises the asset catalogue that the whole process shares, so what one test registers is still
// there for the next. For that reason each test that adds names takes them out again before it
// ends.
TEST(AssetCatalogImages, AFolderRegistersItsPngAndJpegFilesByName) {
    vx::testing::TempDir folder;
    for (const char* name : {"first.png", "second.JPG", "third.jpeg", "notes.txt", ".png"})
        std::ofstream(folder / name) << "x";
    // A directory whose name ends like an image's must not count: an extension match alone would
    // register it.
    std::filesystem::create_directories(folder / "nested.png");
    auto& catalog = AssetCatalog::shared();
    // Six entries give three images: notes.txt has another extension, .png is a bare dotfile name
    // without an extension, and nested.png is a directory.
    EXPECT_EQ(catalog.addImages(folder.path()), 3u);
    EXPECT_EQ(catalog.imageFile("first"), folder / "first.png");
    EXPECT_EQ(catalog.imageFile("second"), folder / "second.JPG");
    EXPECT_TRUE(catalog.hasImage("third"));
    EXPECT_FALSE(catalog.hasImage("notes"));
    EXPECT_FALSE(catalog.hasImage("nested"));
    for (const char* name : {"first", "second", "third"})
        catalog.removeImage(name);
    EXPECT_FALSE(catalog.hasImage("first"));
}

TEST(AssetCatalogImages, AMissingFolderRegistersNothing) {
    vx::testing::TempDir folder;
    EXPECT_EQ(AssetCatalog::shared().addImages(folder / "absent"), 0u);
}

TEST(AssetCatalogImages, ANameAloneHasNoFile) {
    auto& catalog = AssetCatalog::shared();
    catalog.addImage("name_only");
    EXPECT_TRUE(catalog.hasImage("name_only"));
    EXPECT_EQ(catalog.imageFile("name_only"), std::nullopt);
    catalog.removeImage("name_only");
}

} // namespace
} // namespace ui
