/*
 * Names bitmaps by a hash of their pixels, keeps the shown ones in a table, and encodes them on
 * request. The main thread fills that table through `identify` while it describes the tree, and
 * `keepOnly` trims it; server threads look identities up in `serve`. The mutex guards the two maps
 * behind this, and hashing and encoding run outside it so that neither side waits for slow work.
 * The caches for catalogue images and rendered recipes belong to the main thread and take no lock.
 */
#include "platform/ui/browser/internal/image_route.h"

#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/ui/color.h"
#include "platform/ui/drawing/uikit_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace ui::browser {

namespace {

// The largest side an image is sent at, whatever the page asks.
constexpr double kMaximumImageSide = 4096;

// A fast hash of the pixels: the content identity of a bitmap, so an image whose pixels change
// gets a new address and the browser's cache never shows stale pixels.
std::string contentIdentity(const cg::CGImage& image) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (image.width() * 0x100000001B3ull) ^ image.height();
    // Counts pixel bytes only, so any padding at the end of a row stays out of the hash.
    std::size_t rowBytes = image.width() * (image.bitsPerPixel() / 8);
    for (std::size_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        std::size_t x = 0;
        // Whole 8-byte words first, then the leftover bytes one at a time: a row of 30 bytes takes
        // three words and six single bytes. `memcpy` allows a row that is not aligned for 64-bit
        // reads.
        for (; x + 8 <= rowBytes; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, 8);
            h = (h ^ word) * 0x100000001B3ull;
            // Multiplying carries differences only towards the high bits; this brings them back
            // into the low ones.
            h ^= h >> 29;
        }
        for (; x < rowBytes; ++x)
            h = (h ^ row[x]) * 0x100000001B3ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%zux%zu", static_cast<unsigned long long>(h),
                  image.width(), image.height());
    return text;
}

// The "skip" layouts have a fourth channel that carries no alpha, so they count as opaque and can
// be sent as JPEG.
bool hasAlpha(const cg::CGImage& image) {
    auto a = image.alphaInfo();
    return a != cg::CGImageAlphaInfo::none && a != cg::CGImageAlphaInfo::noneSkipFirst &&
           a != cg::CGImageAlphaInfo::noneSkipLast;
}

} // namespace

std::pair<std::string, ci::Bytes> encodeFitted(const ci::CIImage& image, double width,
                                               double height, bool alpha) {
    cg::CGRect extent = image.extent();
    double w = extent.size.width, h = extent.size.height;
    double scale = 1;
    // Fitting needs both sides; otherwise only the 4096 cap applies. A 3000×2000 image asked for
    // at 600×600 takes min(0.2, 0.3, 1) = 0.2 and comes out 600×400.
    if (width > 0 && height > 0)
        scale = std::min({width / w, height / h, 1.0});
    scale = std::min(scale, kMaximumImageSide / std::max(w, h));
    // The page gets pixels, already upright: a file's orientation carried into the encoded copy
    // would have the browser turn it a second time.
    ci::CIImage shown = image.settingProperties(ci::ImageProperties::object());
    if (scale < 1) {
        // Each side stays at least one pixel, however thin the image becomes.
        double outW = std::max(1.0, std::round(w * scale));
        double outH = std::max(1.0, std::round(h * scale));
        // The extent may start away from zero, so it is moved to the origin before scaling;
        // otherwise the crop would cut the wrong area. Scaling by the rounded sides makes the
        // result fill the crop exactly.
        shown =
            shown
                .transformed(cg::CGAffineTransform::translation(-extent.origin.x, -extent.origin.y))
                .transformed(cg::CGAffineTransform::scale(outW / w, outH / h))
                .cropped(cg::CGRect(0, 0, outW, outH));
    }
    ci::CIContext context;
    if (alpha)
        return {"image/png", context.encodePNG(shown, cg::CGColorSpace::sRGB())};
    ci::CIRepresentationOptions options;
    options.lossyCompressionQuality = 0.88;
    return {"image/jpeg", context.encodeJPEG(shown, cg::CGColorSpace::sRGB(), options)};
}

// A catalogue image's pixels, read from its file once; nothing for a name without a file or a
// file that does not decode (the page then draws its stand-in).
const std::optional<cg::CGImage>& ImageRoute::assetImage(const std::string& name) {
    auto it = assetImages_.find(name);
    if (it != assetImages_.end())
        return it->second;
    std::optional<cg::CGImage> image;
    if (auto file = AssetCatalog::shared().imageFile(name)) {
        std::ifstream in(*file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        if (auto source = cg::CGImageSource::create(std::span<const std::uint8_t>(bytes)))
            image = source->createImageAtIndex(0);
    }
    // A failure is stored too, so a name without a usable image is not tried again. The returned
    // reference survives later insertions, as `std::map` does not move its elements.
    return assetImages_.emplace(name, std::move(image)).first->second;
}

std::optional<std::pair<std::string, Size>> ImageRoute::bitmapOf(const ImageData& data) {
    if (data.source == ImageData::Source::asset) {
        const auto& image = assetImage(data.name);
        if (!image)
            return std::nullopt;
        return identify(*image);
    }
    // The bitmap is held without its type, so the cast below is valid only after this check.
    if (data.bitmapType != typeid(cg::CGImage) || !data.bitmap)
        return std::nullopt;
    return identify(*static_cast<const cg::CGImage*>(data.bitmap.get()));
}

std::pair<std::string, Size> ImageRoute::identify(const cg::CGImage& image) {
    const std::uint8_t* key = image.bytes().data();
    std::string identity;
    {
        std::lock_guard lock(mutex_);
        auto it = identities_.find(key);
        // The key is a buffer address, which can be reused once the buffer is freed, so the entry
        // counts only while the same owner is alive. The cached identity relies on the pixels
        // staying unchanged for that time.
        if (it != identities_.end() && !it->second.first.expired() &&
            it->second.first.lock() == image.owner())
            identity = it->second.second;
    }
    if (identity.empty()) {
        identity = contentIdentity(image);
        std::lock_guard lock(mutex_);
        identities_[key] = {image.owner(), identity};
    }
    std::lock_guard lock(mutex_);
    // Done even when the identity was cached, because `keepOnly` may have dropped the bitmap
    // since. Images with equal pixels and size share one entry.
    bitmaps_.insert_or_assign(identity, image);
    return std::make_pair(identity, Size{double(image.width()), double(image.height())});
}

std::optional<cg::CGImage> ImageRoute::bitmapOf(const UIImage& image) {
    if (image.cgImage)
        return image.cgImage;
    if (!image.ciImage)
        return std::nullopt;
    const auto& recipe = image.ciImage->node();
    auto it = renderedRecipes_.find(recipe.get());
    // A recipe's address can be reused as well, so the weak pointer must still lead to this very
    // recipe.
    if (it != renderedRecipes_.end() && it->second.first.lock() == recipe)
        return it->second.second;
    // Entries of recipes that are gone are cleared on a miss, just before another may be added.
    for (auto r = renderedRecipes_.begin(); r != renderedRecipes_.end();)
        r = r->second.first.expired() ? renderedRecipes_.erase(r) : std::next(r);
    cg::CGRect extent = image.ciImage->extent();
    // An infinite or empty extent, or a side above 16384, is not rendered.
    if (extent.isInfinite() || extent.isEmpty() ||
        std::max(extent.width(), extent.height()) > 4 * kMaximumImageSide)
        return std::nullopt;
    std::optional<cg::CGImage> bitmap;
    try {
        bitmap = ci::CIContext().createCGImage(*image.ciImage, extent);
    } catch (const std::exception&) {
        return std::nullopt; // the page draws the canvas without that layer
    }
    if (bitmap)
        renderedRecipes_.insert_or_assign(recipe.get(), std::make_pair(recipe, *bitmap));
    return bitmap;
}

void ImageRoute::keepOnly(const std::set<std::string>& shown) {
    std::lock_guard lock(mutex_);
    for (auto it = bitmaps_.begin(); it != bitmaps_.end();)
        it = shown.count(it->first) ? std::next(it) : bitmaps_.erase(it);
    // Identities of living buffers stay even when their bitmap is dropped, so an image shown again
    // need not be hashed again.
    for (auto it = identities_.begin(); it != identities_.end();)
        it = it->second.first.expired() ? identities_.erase(it) : std::next(it);
}

PageResponse ImageRoute::serve(const PageRequest& request, const std::string& identity) {
    std::optional<cg::CGImage> bitmap;
    {
        // The bitmap is copied out under the lock, so `keepOnly` may drop the entry while this
        // request is still encoding.
        std::lock_guard lock(mutex_);
        auto it = bitmaps_.find(identity);
        if (it != bitmaps_.end())
            bitmap = it->second;
    }
    if (!bitmap)
        return PageResponse::text(404, "No such image is shown.");
    // `atof` gives 0 for text that is not a number, which `encodeFitted` takes as no size asked.
    double w = std::atof(request.query_("w").c_str());
    double h = std::atof(request.query_("h").c_str());
    auto [type, bytes] = encodeFitted(ci::CIImage(*bitmap), w, h, hasAlpha(*bitmap));
    PageResponse response;
    response.contentType = type;
    response.body.assign(bytes.begin(), bytes.end());
    // The browser may keep the answer for a year without asking again, since changed pixels go by
    // another identity.
    response.headers = {{"Cache-Control", "private, max-age=31536000, immutable"}};
    return response;
}

} // namespace ui::browser
