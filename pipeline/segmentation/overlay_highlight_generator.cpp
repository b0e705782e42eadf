#include "pipeline/segmentation/overlay_highlight_generator.h"

#include "pipeline/segmentation/overlay_highlight_painter.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_filter.h"
#include "services/general_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace vx {

namespace {

constexpr double kFillAlpha = 0.55;
constexpr double kBorderFactor = 0.005;
constexpr double kMinimumBorderRadius = 1.0;
// 8-bit alpha levels of 10.5/255 and above become 1, 9.5/255 and below 0.
constexpr double kBinariseGain = 255;
constexpr double kBinariseBias = -9.5;

// Larger bitmaps are refused, as the image layer refuses larger renders.
constexpr double kMaxBitmapPixels = 400'000'000;

constexpr const char* kEmptyMaskMessage = "Cannot generate a highlight from an empty mask";
constexpr const char* kRenderMessage = "Could not render a highlight layer";

// Named filters that cannot act give what the platform's own filter call gives: an empty image,
// which then renders as nothing.
ci::CIImage orEmpty(std::optional<ci::CIImage> image) {
    return image ? std::move(*image) : ci::CIImage::empty();
}

ci::CIImage movedToOrigin(const ci::CIImage& image) {
    const cg::CGRect extent = image.extent();
    if (extent.minX() == 0 && extent.minY() == 0)
        return image;
    return image.transformed(cg::CGAffineTransform::translation(-extent.minX(), -extent.minY()));
}

ci::CIImage colourRectangle(const cg::CGColor& colour, double alpha, const cg::CGRect& rect) {
    return ci::CIImage::constantColor(
               ci::CIColor(colour.red(), colour.green(), colour.blue(), alpha, colour.colorSpace()))
        .cropped(rect);
}

} // namespace

double overlayHighlightBorderRadius(const cg::CGSize& size) {
    return std::max(std::min(size.width, size.height) * kBorderFactor, kMinimumBorderRadius);
}

namespace {

// The layers, with what painting their bitmaps straight from the mask takes.
struct Recipe {
    OverlayHighlightLayers layers;
    /// The mask moved to the origin and scaled: what the layers are made of.
    ci::CIImage mask;
    /// Where the mask's extent started before it was moved.
    cg::CGPoint maskOrigin;
    double scale = 1;
    /// The working rectangle R.
    cg::CGRect rect;
    double radius = 1;
    ci::CIImage fillColour, borderColour;
    /// False when a filter could not act and a layer fell back: only rendering shows that.
    bool everyFilterActed = true;
};

Recipe makeRecipe(const ci::CIImage& mask, const cg::CGColor& colour, double largestSide) {
    const cg::CGRect original = mask.extent();
    if (original.isInfinite())
        throw GeneralError::make(kRenderMessage);
    if (original.isNull() || original.isEmpty())
        throw GeneralError::make(kEmptyMaskMessage);

    Recipe recipe;
    recipe.maskOrigin = original.origin;
    // Scale down before any filter runs, so every step works at display size.
    ci::CIImage scaled = movedToOrigin(mask);
    const double longer = std::max(original.width(), original.height());
    const double scale = std::min(largestSide / longer, 1.0);
    if (!(scale > 0)) // also NaN
        throw GeneralError::make(kEmptyMaskMessage);
    if (scale < 1.0)
        scaled = movedToOrigin(scaled.transformed(cg::CGAffineTransform::scale(scale, scale)));
    const cg::CGRect r = scaled.extent();
    if (r.isNull() || r.isEmpty())
        throw GeneralError::make(kEmptyMaskMessage);
    recipe.mask = scaled;
    recipe.scale = scale;
    recipe.rect = r;

    concurrency::checkCancellation();

    auto acted = [&recipe](std::optional<ci::CIImage> image) {
        if (!image)
            recipe.everyFilterActed = false;
        return orEmpty(std::move(image));
    };
    auto actedOr = [&recipe](std::optional<ci::CIImage> image, const ci::CIImage& fallback) {
        if (!image)
            recipe.everyFilterActed = false;
        return image ? std::move(*image) : fallback;
    };
    // Alpha to opaque grey at the level of the alpha.
    const ci::CIVector alphaToColour{0, 0, 0, 1};
    const ci::CIImage grey =
        acted(ci::filters::colorMatrix(scaled, alphaToColour, alphaToColour, alphaToColour,
                                       {0, 0, 0, 0}, {0, 0, 0, 1}))
            .cropped(r);
    // Binarise with a one-level ramp around 10/255.
    const ci::CIImage binary = acted(ci::filters::colorClamp(acted(ci::filters::colorMatrix(
        grey, {kBinariseGain, 0, 0, 0}, {0, kBinariseGain, 0, 0}, {0, 0, kBinariseGain, 0},
        {0, 0, 0, 1}, {kBinariseBias, kBinariseBias, kBinariseBias, 0}))));
    const ci::CIImage region = acted(ci::filters::maskToAlpha(binary)).cropped(r);

    recipe.fillColour = colourRectangle(colour, kFillAlpha, r);
    const ci::CIImage fill =
        actedOr(ci::filters::sourceInCompositing(recipe.fillColour, region), recipe.fillColour)
            .cropped(r);

    concurrency::checkCancellation();

    recipe.radius = overlayHighlightBorderRadius({r.width(), r.height()});
    // Clamping first keeps the image's own edge from counting as the region's edge.
    const ci::CIImage eroded = acted(ci::filters::maskToAlpha(
        acted(ci::filters::morphologyMinimum(binary.clampedToExtent(), recipe.radius)).cropped(r)));
    const ci::CIImage ring =
        actedOr(ci::filters::sourceOutCompositing(region, eroded), region).cropped(r);
    recipe.borderColour = colourRectangle(colour, 1.0, r);
    const ci::CIImage border =
        actedOr(ci::filters::sourceInCompositing(recipe.borderColour, ring), recipe.borderColour)
            .cropped(r);

    concurrency::checkCancellation();
    recipe.layers = {border, fill};
    return recipe;
}

// The memory of bitmaps no longer shown, kept for the next highlights of the same size: fresh
// memory for a working copy's pair costs thousands of page faults, more than painting a stroke.
// The pool also knows what kept memory still holds: each highlight it hands memory out for is a
// version, painted whole or made from an earlier one by painting a region again. Memory that held
// an earlier version of the same line differs from a later one only in the regions painted since,
// so only those need copying into it.
class BitmapMemoryPool {
public:
    enum class Kind { border, fill };
    using Version = std::uint64_t; // 0: none

    static BitmapMemoryPool& shared() {
        // Never destroyed: bitmaps may outlive every static.
        static BitmapMemoryPool* pool = new BitmapMemoryPool;
        return *pool;
    }

    /// A new version, made from `parent` (0 for none) by painting `painted` again.
    Version newVersion(Version parent, const HighlightPixels& painted) {
        std::lock_guard lock(mutex_);
        const Version v = ++lastVersion_;
        history_.push_back({v, parent, painted});
        if (history_.size() > kHistory)
            history_.erase(history_.begin());
        return v;
    }

    /// The version whose bitmap of `kind` lives at `memory`, or 0.
    Version versionAt(const std::uint8_t* memory, Kind kind) {
        std::lock_guard lock(mutex_);
        auto live = live_.find(memory);
        return live != live_.end() && live->second.kind == kind ? live->second.version : 0;
    }

    struct Taken {
        std::shared_ptr<std::uint8_t[]> memory;
        /// When the memory holds an earlier version of `base`'s line: the regions to copy from
        /// `base` to bring it up to date. Nothing when it must be filled whole.
        std::optional<std::vector<HighlightPixels>> stale;
    };

    /// `size` bytes for the bitmap of `kind` of `version`, preferably memory that holds an
    /// earlier version of `base`'s line; not cleared. Throws `std::bad_alloc`.
    Taken take(std::size_t size, Kind kind, Version version, Version base) {
        Taken taken;
        std::unique_ptr<std::uint8_t[]> memory;
        {
            std::lock_guard lock(mutex_);
            auto kept = free_.end();
            bool known = false;
            for (auto e = free_.begin(); e != free_.end(); ++e) {
                if (e->size != size)
                    continue;
                if (e->kind == kind && e->version != 0 && base != 0) {
                    auto regions = changedSince(e->version, base);
                    if (regions && (!known || regions->size() < taken.stale->size())) {
                        taken.stale = std::move(regions);
                        kept = e;
                        known = true;
                        continue;
                    }
                }
                if (!known && kept == free_.end())
                    kept = e;
            }
            if (kept != free_.end()) {
                memory = std::move(kept->memory);
                keptBytes_ -= size;
                free_.erase(kept);
            }
        }
        if (!memory)
            memory.reset(new std::uint8_t[size]);
        {
            std::lock_guard lock(mutex_);
            live_[memory.get()] = {version, kind};
        }
        taken.memory = {memory.release(), [this, size](std::uint8_t* p) { give(p, size); }};
        return taken;
    }

    /// Keeps memory for a pair of `size`-byte bitmaps beyond those the shown highlights use,
    /// written once so that its pages exist: the first highlight made from another then takes it
    /// instead of fresh memory. Does nothing when such memory is kept already, or when the pool
    /// keeps all it may.
    void keepSpare(std::size_t size) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                const auto kept = std::count_if(free_.begin(), free_.end(),
                                                [size](const Entry& e) { return e.size == size; });
                if (kept >= 2 || keptBytes_ + size > kMaxKeptBytes)
                    return;
            }
            std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[size]);
            if (!memory)
                return;
            std::memset(memory.get(), 0, size);
            std::lock_guard lock(mutex_);
            if (keptBytes_ + size > kMaxKeptBytes)
                return;
            keptBytes_ += size;
            free_.push_back({std::move(memory), size, 0, Kind::border});
        }
    }

private:
    struct Entry {
        std::unique_ptr<std::uint8_t[]> memory;
        std::size_t size;
        Version version = 0;
        Kind kind = Kind::border;
    };
    struct Step {
        Version version, parent;
        HighlightPixels painted;
    };
    struct Live {
        Version version;
        Kind kind;
    };
    static constexpr std::size_t kMaxKeptBytes = std::size_t(48) << 20; // two pairs at 1920 × 1440
    static constexpr std::size_t kHistory = 64;
    // Beyond this many versions apart, copying the regions costs about a whole copy.
    static constexpr std::size_t kMaxSteps = 6;

    // The regions painted on the way from `earlier` to `later`, when `earlier` is an ancestor.
    std::optional<std::vector<HighlightPixels>> changedSince(Version earlier, Version later) const {
        std::vector<HighlightPixels> regions;
        for (Version v = later; regions.size() <= kMaxSteps;) {
            if (v == earlier)
                return regions;
            auto step = std::find_if(history_.begin(), history_.end(),
                                     [v](const Step& s) { return s.version == v; });
            if (step == history_.end() || step->parent == 0)
                return std::nullopt;
            regions.push_back(step->painted);
            v = step->parent;
        }
        return std::nullopt;
    }

    void give(std::uint8_t* p, std::size_t size) {
        std::unique_ptr<std::uint8_t[]> memory(p);
        std::lock_guard lock(mutex_);
        Live held{0, Kind::border};
        if (auto live = live_.find(p); live != live_.end()) {
            held = live->second;
            live_.erase(live);
        }
        if (size > kMaxKeptBytes)
            return;
        // The oldest go first.
        while (!free_.empty() && keptBytes_ + size > kMaxKeptBytes) {
            keptBytes_ -= free_.front().size;
            free_.erase(free_.begin());
        }
        keptBytes_ += size;
        free_.push_back({std::move(memory), size, held.version, held.kind});
    }

    std::mutex mutex_;
    std::vector<Entry> free_;
    std::size_t keptBytes_ = 0;
    std::map<const std::uint8_t*, Live> live_;
    std::vector<Step> history_;
    Version lastVersion_ = 0;
};

// Two bitmaps of one size, not cleared: every byte is written before they are shown.
struct BitmapPair {
    std::shared_ptr<std::uint8_t[]> border, fill;
    std::size_t width = 0, height = 0;
    // For each, the regions to copy from the previous bitmap; nothing: copy it whole.
    std::optional<std::vector<HighlightPixels>> borderStale, fillStale;

    /// A pair for a highlight painted whole (`previous` null), or made from `previous` by
    /// painting `painted` again.
    static BitmapPair make(std::size_t width, std::size_t height,
                           const RenderedOverlayHighlight* previous,
                           const HighlightPixels& painted) {
        using Pool = BitmapMemoryPool;
        Pool& pool = Pool::shared();
        Pool::Version base = 0;
        if (previous) {
            // Both bitmaps of a highlight are one version.
            base = pool.versionAt(previous->border.bytes().data(), Pool::Kind::border);
            if (base != pool.versionAt(previous->fill.bytes().data(), Pool::Kind::fill))
                base = 0;
        }
        const Pool::Version version = pool.newVersion(base, painted);
        BitmapPair pair;
        pair.width = width;
        pair.height = height;
        try {
            auto b = pool.take(width * height * 4, Pool::Kind::border, version, base);
            auto f = pool.take(width * height * 4, Pool::Kind::fill, version, base);
            pair.border = std::move(b.memory);
            pair.borderStale = std::move(b.stale);
            pair.fill = std::move(f.memory);
            pair.fillStale = std::move(f.stale);
        } catch (const std::bad_alloc&) {
            throw GeneralError::make(kRenderMessage);
        }
        return pair;
    }
    HighlightBitmapMemory memory() const { return {border.get(), fill.get(), width, height}; }

    RenderedOverlayHighlight images() && {
        const cg::CGColorSpace space = highlightRenderContext().options().outputColorSpace;
        auto image = [&](std::shared_ptr<std::uint8_t[]> pixels) {
            const std::uint8_t* data = pixels.get();
            auto made = cg::CGImage::create(width, height, 8, 32, width * 4, space, kBitmapInfo,
                                            std::shared_ptr<const void>(std::move(pixels)), data,
                                            width * height * 4);
            if (!made)
                throw GeneralError::make(kRenderMessage);
            return std::move(*made);
        };
        cg::CGImage b = image(std::move(border));
        cg::CGImage f = image(std::move(fill));
        return {std::move(b), std::move(f)};
    }

    static constexpr cg::CGBitmapInfo kBitmapInfo{cg::CGImageAlphaInfo::premultipliedLast,
                                                  cg::CGImageByteOrderInfo::order32Big};
};

// The pixels of the bitmaps, as a render of the layers' extent covers them; nothing when the
// layers do not share one finite extent of a size a render accepts.
std::optional<HighlightPixels> bitmapBounds(const Recipe& recipe) {
    const cg::CGRect extent = recipe.layers.fill.extent();
    if (!(extent == recipe.layers.border.extent()) || extent.isNull() || extent.isInfinite() ||
        extent.isEmpty())
        return std::nullopt;
    const cg::CGRect r = extent.integral();
    if (!(r.width() * r.height() <= kMaxBitmapPixels) || r.minX() != 0 || r.minY() != 0)
        return std::nullopt;
    return HighlightPixels{0, 0, std::int64_t(r.width()), std::int64_t(r.height())};
}

OverlayHighlightPainter painterFor(const Recipe& recipe) {
    try {
        return OverlayHighlightPainter(recipe.mask, recipe.rect, recipe.radius, kBinariseGain,
                                       kBinariseBias, recipe.fillColour, recipe.borderColour,
                                       highlightRenderContext());
    } catch (const std::runtime_error&) {
        throw GeneralError::make(kRenderMessage);
    }
}

RenderedOverlayHighlight renderLayers(const OverlayHighlightLayers& layers) {
    concurrency::checkCancellation();
    const ci::CIContext& context = highlightRenderContext();
    std::optional<cg::CGImage> border =
        context.createCGImage(layers.border, layers.border.extent());
    if (!border)
        throw GeneralError::make(kRenderMessage);
    std::optional<cg::CGImage> fill = context.createCGImage(layers.fill, layers.fill.extent());
    if (!fill)
        throw GeneralError::make(kRenderMessage);
    return {std::move(*border), std::move(*fill)};
}

RenderedOverlayHighlight paintWhole(const Recipe& recipe) {
    const auto bounds = bitmapBounds(recipe);
    if (!recipe.everyFilterActed || !bounds)
        return renderLayers(recipe.layers);
    concurrency::checkCancellation();
    const OverlayHighlightPainter painter = painterFor(recipe);
    BitmapPair pair =
        BitmapPair::make(std::size_t(bounds->width), std::size_t(bounds->height), nullptr, *bounds);
    if (!painter.paint(*bounds, pair.memory()))
        throw GeneralError::make(kRenderMessage);
    return std::move(pair).images();
}

bool fits(const cg::CGImage& image, const HighlightPixels& bounds) {
    return image.width() == std::size_t(bounds.width) &&
           image.height() == std::size_t(bounds.height) && image.bitsPerPixel() == 32 &&
           image.bytesPerRow() == image.width() * 4 &&
           image.bitmapInfo() == BitmapPair::kBitmapInfo &&
           image.colorSpace() == highlightRenderContext().options().outputColorSpace;
}

RenderedOverlayHighlight paintChange(const Recipe& recipe, const RenderedOverlayHighlight& previous,
                                     const cg::CGRect& changed) {
    const auto bounds = bitmapBounds(recipe);
    // A scaled mask spreads a change over the resampling's reach; it is made whole.
    if (!recipe.everyFilterActed || !bounds || recipe.scale != 1.0 ||
        !fits(previous.border, *bounds) || !fits(previous.fill, *bounds) || changed.isInfinite())
        return paintWhole(recipe);
    const cg::CGRect moved =
        changed.offsetBy(-recipe.maskOrigin.x, -recipe.maskOrigin.y)
            .intersection({0, 0, double(bounds->width), double(bounds->height)});
    if (moved.isNull() || moved.isEmpty())
        return previous;
    const cg::CGRect whole = moved.integral();
    // The border of a pixel looks as far as the disc reaches.
    const auto reach = std::int64_t(std::ceil(recipe.radius)) + 1;
    const HighlightPixels region =
        HighlightPixels{std::int64_t(whole.minX()), std::int64_t(whole.minY()),
                        std::int64_t(whole.width()), std::int64_t(whole.height())}
            .expanded(reach)
            .intersection(*bounds);

    concurrency::checkCancellation();
    const OverlayHighlightPainter painter = painterFor(recipe);
    BitmapPair pair = BitmapPair::make(std::size_t(bounds->width), std::size_t(bounds->height),
                                       &previous, region);
    // Everything outside the region is the previous bitmaps': all of it, or only what was painted
    // since the version the memory still holds.
    struct Copy {
        std::uint8_t* to;
        const cg::CGImage* from;
        HighlightPixels rect;
    };
    std::vector<Copy> copies;
    std::int64_t copied = 0;
    for (auto [to, from, stale] :
         {std::tuple{pair.border.get(), &previous.border, &pair.borderStale},
          std::tuple{pair.fill.get(), &previous.fill, &pair.fillStale}}) {
        for (const HighlightPixels& rect : stale->value_or(std::vector<HighlightPixels>{*bounds})) {
            const HighlightPixels r = rect.intersection(*bounds);
            if (r.empty() || region.intersection(r) == r)
                continue;
            copies.push_back({to, from, r});
            copied += r.width * r.height;
        }
    }
    const std::size_t rowBytes = pair.width * 4;
    constexpr std::size_t kRowsPerCopy = 64;
    auto copyRows = [&](std::size_t i) {
        // Rows counted from the top.
        const auto first = std::int64_t(i * kRowsPerCopy);
        const auto last = std::min(first + std::int64_t(kRowsPerCopy), bounds->height);
        for (const Copy& c : copies) {
            const std::int64_t top = bounds->height - c.rect.maxY();
            const std::int64_t bottom = bounds->height - c.rect.y;
            for (std::int64_t row = std::max(first, top); row < std::min(last, bottom); ++row) {
                const std::int64_t y = bounds->height - 1 - row;
                std::uint8_t* dst = c.to + std::size_t(row) * rowBytes;
                const std::uint8_t* src = c.from->row(std::size_t(row));
                auto put = [&](std::int64_t x0, std::int64_t x1) {
                    if (x1 > x0)
                        std::memcpy(dst + x0 * 4, src + x0 * 4, std::size_t(x1 - x0) * 4);
                };
                if (y < region.y || y >= region.maxY()) {
                    put(c.rect.x, c.rect.maxX());
                } else {
                    put(c.rect.x, std::min(c.rect.maxX(), region.x));
                    put(std::max(c.rect.x, region.maxX()), c.rect.maxX());
                }
            }
        }
    };
    const std::size_t chunks = (pair.height + kRowsPerCopy - 1) / kRowsPerCopy;
    // A copy of a few rectangles is over sooner than a hand-over to the pool.
    constexpr std::int64_t kInlinePixels = 1 << 19;
    if (copied < kInlinePixels) {
        for (std::size_t i = 0; i < chunks; ++i)
            copyRows(i);
    } else {
        concurrency::parallelFor(chunks, copyRows);
    }
    if (!painter.paint(region, pair.memory()))
        throw GeneralError::make(kRenderMessage);
    return std::move(pair).images();
}

} // namespace

OverlayHighlightLayers makeOverlayHighlightLayers(const ci::CIImage& mask,
                                                  const cg::CGColor& colour, double largestSide) {
    return makeRecipe(mask, colour, largestSide).layers;
}

concurrency::Task<RenderedOverlayHighlight>
OverlayHighlightGenerator::generate(ci::CIImage mask, cg::CGColor colour, double largestSide) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    const Recipe recipe = makeRecipe(mask, colour, largestSide);
    concurrency::checkCancellation();
    RenderedOverlayHighlight highlight = paintWhole(recipe);
    if (preparesUpdates_) {
        // Fresh memory for a working copy's pair costs thousands of page faults: the next
        // update, a stroke's, finds memory ready, made while the person draws it.
        const std::size_t size = highlight.border.width() * highlight.border.height() * 4;
        concurrency::WorkerPool::shared().post(
            [size] { BitmapMemoryPool::shared().keepSpare(size); });
    }
    co_return highlight;
}

concurrency::Task<RenderedOverlayHighlight>
OverlayHighlightGenerator::update(RenderedOverlayHighlight previous, cg::CGRect changed,
                                  ci::CIImage mask, cg::CGColor colour, double largestSide) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    const Recipe recipe = makeRecipe(mask, colour, largestSide);
    concurrency::checkCancellation();
    co_return paintChange(recipe, previous, changed);
}

const ui::UIColor& highlightColour() {
    static const ui::UIColor colour = ui::UIColor::systemRed();
    return colour;
}

const cg::CGColor& highlightCGColour() {
    static const cg::CGColor colour = [] {
        const ui::RGBA rgba = highlightColour().resolvedColor(ui::TraitCollection{});
        return cg::CGColor(rgba.red, rgba.green, rgba.blue, rgba.alpha, cg::CGColorSpace::sRGB());
    }();
    return colour;
}

const ci::CIContext& highlightRenderContext() {
    static const ci::CIContext context;
    return context;
}

} // namespace vx
