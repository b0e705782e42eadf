// The share item: what it gives the share sheet, and the type and size line of its header.
#include "pipeline/photos/shareable_image.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/foundation/url.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// Gives an opaque RGBA bitmap whose pixels depend on its size alone, so two runs encode the same
// picture.
cg::CGImage makeBitmap(std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> pixels(width * height * 4);
    // The cast keeps the low eight bits: at i = 32, 1184 ^ 1 is 1185, stored as 161.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t((i * 37) ^ (i >> 5));
    // The alpha is premultiplied, so no colour byte may exceed it; 255 makes every pattern byte
    // valid.
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return *cg::CGImage::create(width, height, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                                {cg::CGImageAlphaInfo::premultipliedLast}, std::move(pixels));
}

// `size` bytes that begin with `signature`.
ci::Bytes dataOf(std::size_t size, std::vector<std::uint8_t> signature) {
    ci::Bytes data(size, 0x42);
    // The smaller of the two lengths keeps the copy inside `data` when `size` is shorter than the
    // signature.
    std::copy_n(signature.begin(), std::min(size, signature.size()), data.begin());
    return data;
}

const std::vector<std::uint8_t> kPNG = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const std::vector<std::uint8_t> kJPEG = {0xFF, 0xD8, 0xFF, 0xE0};

// The unit changes at exact powers of 1024 and is picked before rounding: 1'048'575 bytes are
// still under 1 MB, so 1023.999 KB prints as 1024.00 KB. 3'500'000 / 1'048'576 is 3.338, printed
// as 3.34.
TEST(ShareableImageTest, DescriptionLineNamesTypeAndSize) {
    const struct {
        // No data and empty data differ: nullopt gives "Unknown size", an empty buffer "0.00
        // bytes".
        std::optional<ci::Bytes> data;
        const char* line;
    } cases[] = {
        {dataOf(512, kPNG), "PNG File \u00B7 512.00 bytes"},
        {dataOf(1023, kPNG), "PNG File \u00B7 1023.00 bytes"},
        {dataOf(1024, kPNG), "PNG File \u00B7 1.00 KB"},
        {dataOf(1536, kPNG), "PNG File \u00B7 1.50 KB"},
        {dataOf(1'048'575, kPNG), "PNG File \u00B7 1024.00 KB"},
        {dataOf(1'048'576, kPNG), "PNG File \u00B7 1.00 MB"},
        {dataOf(3'500'000, kPNG), "PNG File \u00B7 3.34 MB"},
        {dataOf(2000, kJPEG), "JPG File \u00B7 1.95 KB"},
        {dataOf(9, kJPEG), "JPG File \u00B7 9.00 bytes"},
        // Fewer than 9 bytes never name a type, even a whole signature.
        {dataOf(8, kPNG), "UNKNOWN File \u00B7 8.00 bytes"},
        {dataOf(100, {'G', 'I', 'F', '8'}), "UNKNOWN File \u00B7 100.00 bytes"},
        {dataOf(100, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x00}),
         "UNKNOWN File \u00B7 100.00 bytes"},
        {ci::Bytes{}, "UNKNOWN File \u00B7 0.00 bytes"},
        {std::nullopt, "UNKNOWN File \u00B7 Unknown size"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShareableImage::descriptionLine(c.data), c.line)
            << (c.data ? c.data->size() : 0) << " bytes";
}

TEST(ShareableImageTest, SheetGetsTheImageAndAHeaderWithTitleIconAndLine) {
    const cg::CGImage bitmap = makeBitmap(40, 30);
    const auto item = std::make_shared<ShareableImage>(bitmap, "Made with Vestrix");

    // The placeholder and both activity types must give the same image, so the item does not
    // depend on where it is shared.
    for (const std::any& given : {item->placeholderItem(), item->item("com.apple.mail"),
                                  item->item("any.other.activity")}) {
        // The pointer form of any_cast gives null for another type instead of throwing, so the
        // next line can report it.
        const auto* image = std::any_cast<cg::CGImage>(&given);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->owner(), bitmap.owner()) << "the very pixels, not a copy";
    }

    // Encodes the same bitmap separately, to have a size to hold the item's own line against.
    const auto png = ci::CIContext().pngRepresentation(ci::CIImage(bitmap), ci::CIFormat::RGBA8,
                                                       cg::CGColorSpace::sRGB());
    ASSERT_TRUE(png);
    const std::string line = ShareableImage::descriptionLine(png);
    // Eleven bytes, not ten characters: "PNG File " takes nine and the middle dot two in UTF-8.
    EXPECT_EQ(line.substr(0, 11), "PNG File \u00B7");
    EXPECT_EQ(item->descriptionLine(), line);

    const auto metadata = item->linkMetadata();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, "Made with Vestrix");
    // static_cast checks no type at run time, so the null test below catches only an absent icon;
    // the provider must really hold a CGImage.
    const auto* icon = static_cast<const cg::CGImage*>(metadata->iconProvider.get());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->owner(), bitmap.owner());
    const auto url = foundation::URL::parse(metadata->originalURL);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isFileURL());
    // The description line travels as the path of a file URL, so the parsed path must give back
    // its spaces and middle dot unchanged.
    EXPECT_EQ(url->path(), "/" + line);

    // Made afresh on every request.
    EXPECT_NE(item->linkMetadata()->iconProvider, metadata->iconProvider);
}

TEST(ShareableImageTest, WithoutPNGTheLineNamesJPEGAndWithoutEitherItIsUnknown) {
    const auto item = std::make_shared<ShareableImage>(makeBitmap(16, 16), "title");
    {
        // The failure lasts until the end of this block, so PNG is still failing when JPEG is made
        // to fail too.
        ci::testing::ScopedFailure noPNG(ci::testing::kPNGEncoderFailure);
        const auto data = item->encodedData();
        ASSERT_TRUE(data);
        const auto jpeg = ci::CIContext().jpegRepresentation(ci::CIImage(item->image()),
                                                             cg::CGColorSpace::sRGB(), {1.0});
        // Both sides are optionals and `data` is known to be set, so equality also shows that the
        // JPEG encoding here succeeded.
        EXPECT_EQ(data, jpeg) << "JPEG at quality 1.0";
        EXPECT_EQ(item->descriptionLine().substr(0, 11), "JPG File \u00B7");
        ci::testing::ScopedFailure noJPEG(ci::testing::kJPEGEncoderFailure);
        EXPECT_EQ(item->descriptionLine(), "UNKNOWN File \u00B7 Unknown size");
        EXPECT_EQ(foundation::URL::parse(item->linkMetadata()->originalURL)->path(),
                  "/UNKNOWN File \u00B7 Unknown size");
    }
    // Both failures have ended with the block, and the same item names PNG again: it must not hold
    // on to an earlier failed result.
    EXPECT_EQ(item->descriptionLine().substr(0, 11), "PNG File \u00B7");
}

} // namespace
} // namespace vx
