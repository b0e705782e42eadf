// The images the page shows, served at "/image/IDENTITY": each bitmap in the tree goes by its
// content identity (a hash of its pixels, so changed pixels get a new address and the browser's
// cache never shows stale ones) and is encoded at the size the page asks for, never larger than
// it is nor than 4096 points a side. Catalogue images are read from their files once; Core Image
// recipes shown in hosted views are rendered once per recipe.
//
// THREAD-SAFETY: `serve` on the server's threads; everything else on the main thread.
#pragma once

#include "platform/coreimage/ci_image.h"
#include "platform/ui/browser/page_server.h"
#include "platform/ui/image.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace ui {
struct UIImage;
}

namespace ui::browser {

/// `image` fitted inside `width` × `height` (never enlarged, at most 4096 a side): its content
/// type and bytes, PNG when `alpha`, else JPEG.
std::pair<std::string, ci::Bytes> encodeFitted(const ci::CIImage& image, double width,
                                               double height, bool alpha);

class ImageRoute {
public:
    /// The content identity and pixel size of `image`, which is served from now on.
    std::pair<std::string, Size> identify(const cg::CGImage& image);
    /// The identity and size of a shown image; nothing when it is not a bitmap the page can draw.
    std::optional<std::pair<std::string, Size>> bitmapOf(const ImageData& data);
    /// A hosted image as a bitmap: its own, or its Core Image recipe rendered once per recipe
    /// (the photo under the canvas stays one recipe for the whole edit); nothing when it has
    /// neither or the recipe does not render.
    std::optional<cg::CGImage> bitmapOf(const UIImage& image);
    /// Serves only the images of `shown` from now on.
    void keepOnly(const std::set<std::string>& shown);
    /// The answer to "/image/`identity`", fitted to the request's "w" and "h".
    PageResponse serve(const PageRequest& request, const std::string& identity);

private:
    const std::optional<cg::CGImage>& assetImage(const std::string& name);

    // Shared with the server's threads.
    std::mutex mutex_;
    std::map<std::string, cg::CGImage> bitmaps_;
    std::map<const std::uint8_t*, std::pair<std::weak_ptr<const void>, std::string>> identities_;
    // Main thread: the catalogue images read so far, by name.
    std::map<std::string, std::optional<cg::CGImage>> assetImages_;
    // Main thread: Core Image recipes shown in hosted views, rendered, by recipe.
    std::map<const void*, std::pair<std::weak_ptr<const void>, cg::CGImage>> renderedRecipes_;
};

} // namespace ui::browser
