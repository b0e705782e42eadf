#include "platform/ui/browser/browser_host.h"

#include "platform/concurrency/main_executor.h"
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreimage/image_error.h"
#include "platform/photos/library_access.h"
#include "platform/photos/photo_import.h"
#include "platform/photos/photo_library.h"
#include "platform/photos/photos_picker_item.h"
#include "platform/ui/browser/page_message.h"
#include "platform/ui/browser/page_server.h"
#include "platform/ui/drawing/pk_canvas_view.h"
#include "platform/ui/browser/tree_description.h"
#include "platform/ui/controls.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/image.h"
#include "platform/ui/layout.h"
#include "platform/ui/uikit_application.h"
#include "platform/ui/uikit_controllers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <cstring>
#include <sstream>

namespace ui::browser {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A page that lags this many messages behind gets the whole tree instead.
constexpr std::size_t kMaximumQueuedMessages = 64;
// Inputs are small; anything bigger is not one of ours.
constexpr std::size_t kMaximumMessageBytes = 64 * 1024;
// The largest side an image is sent at, whatever the page asks.
constexpr double kMaximumImageSide = 4096;
constexpr std::size_t kMaximumThumbnails = 256;

// A fast hash of the pixels: the content identity of a bitmap, so an image whose pixels change
// gets a new address and the browser's cache never shows stale pixels.
std::string contentIdentity(const cg::CGImage& image) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (image.width() * 0x100000001B3ull) ^ image.height();
    auto bytes = image.bytes();
    std::size_t rowBytes = image.width() * (image.bitsPerPixel() / 8);
    for (std::size_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        std::size_t x = 0;
        for (; x + 8 <= rowBytes; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, 8);
            h = (h ^ word) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        for (; x < rowBytes; ++x)
            h = (h ^ row[x]) * 0x100000001B3ull;
    }
    (void)bytes;
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%zux%zu", static_cast<unsigned long long>(h),
                  image.width(), image.height());
    return text;
}

bool hasAlpha(const cg::CGImage& image) {
    auto a = image.alphaInfo();
    return a != cg::CGImageAlphaInfo::none && a != cg::CGImageAlphaInfo::noneSkipFirst &&
           a != cg::CGImageAlphaInfo::noneSkipLast;
}

// The image fitted inside width × height (never enlarged), PNG when it has alpha, else JPEG.
std::pair<std::string, ci::Bytes> encodeFitted(const ci::CIImage& image, double width,
                                               double height, bool alpha) {
    cg::CGRect extent = image.extent();
    double w = extent.size.width, h = extent.size.height;
    double scale = 1;
    if (width > 0 && height > 0)
        scale = std::min({width / w, height / h, 1.0});
    scale = std::min(scale, kMaximumImageSide / std::max(w, h));
    ci::CIImage shown = image;
    if (scale < 1) {
        double outW = std::max(1.0, std::round(w * scale));
        double outH = std::max(1.0, std::round(h * scale));
        shown = image.transformed(cg::CGAffineTransform::translation(-extent.origin.x,
                                                                     -extent.origin.y))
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

std::string isoDate(ph::Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string contentTypeOf(const std::string& name) {
    auto ends = [&](const char* suffix) {
        std::string s = suffix;
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".png"))
        return "image/png";
    return "application/octet-stream";
}

const char* accessName(ph::PHAuthorizationStatus status) {
    switch (status) {
    case ph::PHAuthorizationStatus::authorized:
        return "full";
    case ph::PHAuthorizationStatus::limited:
        return "limited";
    case ph::PHAuthorizationStatus::notDetermined:
        return "notDetermined";
    default:
        return "none";
    }
}

} // namespace

// One page's stream of messages.
struct Page {
    std::uint64_t id = 0;
    std::deque<std::string> queue;
    bool ready = false;
    bool closed = false;
};

struct BrowserHost::Impl : ph::PHPhotoLibraryChangeObserver {
    BrowserHostOptions options;
    std::shared_ptr<ph::PHPhotoLibrary> library;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<PageServer> server;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> pageServed{false};

    // Pages, shared with the server's threads.
    std::mutex pagesMutex;
    std::condition_variable pagesChanged;
    std::shared_ptr<Page> current;
    std::uint64_t nextPageId = 1;
    bool stopping = false;

    // Images, shared with the server's threads.
    std::mutex imagesMutex;
    std::map<std::string, cg::CGImage> bitmaps;
    std::map<const std::uint8_t*, std::pair<std::weak_ptr<const void>, std::string>> identities;
    std::map<std::string, std::pair<std::string, ci::Bytes>> thumbnails;
    // Main thread: the catalogue images read so far, by name.
    std::map<std::string, std::optional<cg::CGImage>> assetImages;
    std::deque<std::string> thumbnailOrder;
    // Main thread: Core Image recipes shown in hosted views, rendered, by recipe.
    std::map<const void*, std::pair<std::weak_ptr<const void>, cg::CGImage>> renderedRecipes;

    // Main thread.
    TreeSnapshot sent;
    std::uint64_t sequence = 0;
    std::uint64_t publishedUpdate = ~0ull;
    bool hostDirty = true;
    json events = json::array();
    std::string lifecycle = "active";
    bool systemSettingsOpen = false;
    std::optional<ShareRequest> share;
    std::uint64_t shareCount = 0;
    std::map<std::string, DragValue> drags;
    std::map<std::string, DragGesture> dragGestures;
    // The insets the screens are laid out within, as the headless host gives them to the app.
    EdgeInsets safeArea;
    std::atomic<std::uint64_t> libraryVersion{1};
    std::uint64_t photosVersion = 0;
    // The library's version the last message described: a change to it may change the picker.
    std::uint64_t publishedLibraryVersion = 0;
    json photos = json::array();

    // --- Main thread: describing and publishing. ----------------------------------------------

    // A catalogue image's pixels, read from its file once; nothing for a name without a file
    // or a file that does not decode (the page then draws its stand-in).
    const std::optional<cg::CGImage>& assetImage(const std::string& name) {
        auto it = assetImages.find(name);
        if (it != assetImages.end())
            return it->second;
        std::optional<cg::CGImage> image;
        if (auto file = AssetCatalog::shared().imageFile(name)) {
            std::ifstream in(*file, std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
            if (auto source = cg::CGImageSource::create(std::span<const std::uint8_t>(bytes)))
                image = source->createImageAtIndex(0);
        }
        return assetImages.emplace(name, std::move(image)).first->second;
    }

    std::optional<std::pair<std::string, Size>> bitmapOf(const ImageData& data) {
        if (data.source == ImageData::Source::asset) {
            const auto& image = assetImage(data.name);
            if (!image)
                return std::nullopt;
            return identify(*image);
        }
        if (data.bitmapType != typeid(cg::CGImage) || !data.bitmap)
            return std::nullopt;
        return identify(*static_cast<const cg::CGImage*>(data.bitmap.get()));
    }

    std::pair<std::string, Size> identify(const cg::CGImage& image) {
        const std::uint8_t* key = image.bytes().data();
        std::string identity;
        {
            std::lock_guard lock(imagesMutex);
            auto it = identities.find(key);
            if (it != identities.end() && !it->second.first.expired() &&
                it->second.first.lock() == image.owner())
                identity = it->second.second;
        }
        if (identity.empty()) {
            identity = contentIdentity(image);
            std::lock_guard lock(imagesMutex);
            identities[key] = {image.owner(), identity};
        }
        std::lock_guard lock(imagesMutex);
        bitmaps.insert_or_assign(identity, image);
        return std::make_pair(identity, Size{double(image.width()), double(image.height())});
    }

    json pickerPhotos() {
        std::uint64_t version = libraryVersion.load();
        if (version != photosVersion) {
            photosVersion = version;
            photos = json::array();
            auto all = ph::detail::LibraryAccess::fetchAllAssets(*library);
            // Newest first, as the picker opens on the latest photos.
            for (std::size_t i = all.count(); i-- > 0;) {
                const ph::PHAsset& asset = all.objectAtIndex(i);
                photos.push_back({{"id", asset.localIdentifier()},
                                  {"name", asset.originalFilename()},
                                  {"date", isoDate(asset.creationDate())},
                                  {"version", isoDate(asset.modificationDate())}});
            }
        }
        return photos;
    }

    static json strokeJSON(const pk::PKStroke& stroke) {
        json points = json::array();
        for (const auto& p : stroke.path.points)
            points.push_back(json::array({p.location.x, p.location.y, p.size.width, p.opacity}));
        static const char* const inks[] = {"pen", "pencil", "marker"};
        return {{"ink", inks[static_cast<int>(stroke.ink.inkType)]},
                {"color", cssColor(stroke.ink.color.resolvedColor(
                              TraitCollection::of(ColorScheme::light)))},
                {"points", std::move(points)}};
    }

    static std::string cssColor(const RGBA& c) {
        char text[64];
        std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3g)", int(std::lround(c.red * 255)),
                      int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)), c.alpha);
        return text;
    }

    // A hosted image as a bitmap: its own, or its Core Image recipe rendered once per recipe
    // (the photo under the canvas stays one recipe for the whole edit).
    std::optional<cg::CGImage> bitmapOf(const UIImage& image) {
        if (image.cgImage)
            return image.cgImage;
        if (!image.ciImage)
            return std::nullopt;
        const auto& recipe = image.ciImage->node();
        auto it = renderedRecipes.find(recipe.get());
        if (it != renderedRecipes.end() && it->second.first.lock() == recipe)
            return it->second.second;
        for (auto r = renderedRecipes.begin(); r != renderedRecipes.end();)
            r = r->second.first.expired() ? renderedRecipes.erase(r) : std::next(r);
        cg::CGRect extent = image.ciImage->extent();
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
            renderedRecipes.insert_or_assign(recipe.get(), std::make_pair(recipe, *bitmap));
        return bitmap;
    }

    static const char* timingName(CAMediaTimingFunctionName name) {
        switch (name) {
        case CAMediaTimingFunctionName::linear:
            return "linear";
        case CAMediaTimingFunctionName::easeIn:
            return "ease-in";
        case CAMediaTimingFunctionName::easeOut:
            return "ease-out";
        case CAMediaTimingFunctionName::easeInEaseOut:
            return "ease-in-out";
        case CAMediaTimingFunctionName::defaultTiming:
            break;
        }
        return "ease";
    }

    // The image views of the canvas's content, back to front: frame, image by content identity
    // (through the image route), resting opacity and running opacity animations.
    json canvasImageViews(const pk::PKCanvasView& canvas) {
        json views = json::array();
        if (!canvas.contentView())
            return views;
        for (const auto& view : canvas.contentView()->subviews()) {
            auto imageView = std::dynamic_pointer_cast<UIImageView>(view);
            if (!imageView || !imageView->image)
                continue;
            auto bitmap = bitmapOf(*imageView->image);
            if (!bitmap)
                continue;
            auto [identity, size] = identify(*bitmap);
            const cg::CGRect f = imageView->frame();
            static const char* const fits[] = {"fill", "contain", "cover"};
            json j = {{"tag", imageView->tag},
                      {"frame", json::array({f.minX(), f.minY(), f.width(), f.height()})},
                      {"identity", identity},
                      {"pixelWidth", size.width},
                      {"pixelHeight", size.height},
                      {"fit", fits[static_cast<int>(imageView->contentMode)]},
                      {"opacity", imageView->layer().opacity}};
            json animations = json::array();
            for (const auto& key : imageView->layer().animationKeys()) {
                const CABasicAnimation* a = imageView->layer().animationForKey(key);
                if (!a || a->keyPath != "opacity")
                    continue;
                // No end is null: JSON has no infinity.
                json repeat = std::isfinite(a->repeatCount) ? json(a->repeatCount) : json(nullptr);
                animations.push_back({{"key", key},
                                      {"from", a->fromValue},
                                      {"to", a->toValue},
                                      {"duration", a->duration},
                                      {"autoreverses", a->autoreverses},
                                      {"repeat", std::move(repeat)},
                                      {"timing", timingName(a->timingFunction)}});
            }
            j["animations"] = std::move(animations);
            views.push_back(std::move(j));
        }
        return views;
    }

    json canvasContent(const pk::PKCanvasView& canvas) {
        json strokes = json::array();
        for (const auto& stroke : canvas.drawing().strokes)
            strokes.push_back(strokeJSON(stroke));
        // The canvas's frame in the view it is hosted in (it may take less than that view).
        const cg::CGRect frame = canvas.frame();
        json j = {{"strokes", std::move(strokes)},
                  {"frame", json::array({frame.minX(), frame.minY(), frame.width(), frame.height()})},
                  {"views", canvasImageViews(canvas)},
                  {"zoom", canvas.zoomScale()},
                  {"offset", json::array({canvas.contentOffset().x, canvas.contentOffset().y})}};
        if (canvas.strokeInProgress())
            j["live"] = strokeJSON(*canvas.strokeInProgress());
        return {{"canvas", std::move(j)}};
    }

    json representableContent(const Node& node) {
        if (auto canvas = representedObject<pk::PKCanvasView>(node))
            return canvasContent(*canvas);
        auto sheet = representedObject<ActivityViewController>(node);
        if (!sheet)
            return nullptr;
        json items = json::array();
        const auto& list = sheet->activityItems();
        for (std::size_t i = 0; i < list.size(); ++i) {
            json item = {{"index", i}};
            const std::any& value = list[i];
            if (auto source = std::any_cast<std::shared_ptr<ActivityItemSource>>(&value)) {
                if (auto metadata = (*source)->linkMetadata()) {
                    item["title"] = metadata->title;
                    std::string url = metadata->originalURL;
                    auto slash = url.find_last_of('/');
                    item["description"] = slash == std::string::npos ? url : url.substr(slash + 1);
                }
                item["download"] = "/share/" + std::to_string(node.id()) + "/" + std::to_string(i);
            } else if (auto text = std::any_cast<std::string>(&value)) {
                item["text"] = *text;
            } else if (std::any_cast<cg::CGImage>(&value)) {
                item["title"] = "Image";
                item["download"] = "/share/" + std::to_string(node.id()) + "/" + std::to_string(i);
            }
            items.push_back(std::move(item));
        }
        return {{"share", items}};
    }

    DescriptionSources sources() {
        DescriptionSources s;
        s.bitmap = [this](const ImageData& d) { return bitmapOf(d); };
        s.pickerContent = [this](const Node&) { return pickerPhotos(); };
        s.representable = [this](const Node& n) { return representableContent(n); };
        s.sinceUpdate = publishedUpdate == ~0ull ? 0 : publishedUpdate;
        return s;
    }

    json hostState() const {
        json state;
        state["lifecycle"] = lifecycle;
        state["safeArea"] = {safeArea.top, safeArea.trailing, safeArea.bottom, safeArea.leading};
        state["systemSettings"] = systemSettingsOpen;
        state["access"] = accessName(library->authorizationStatus(ph::PHAccessLevel::readWrite));
        if (share)
            state["share"] = {{"title", share->subject.empty() ? share->item : share->subject},
                              {"description", share->message.empty() ? share->item : share->message},
                              {"item", share->item},
                              {"download", "/share/link/" + std::to_string(shareCount)}};
        else
            state["share"] = nullptr;
        return state;
    }

    void keepOnlyShownBitmaps(const TreeSnapshot& snapshot) {
        std::set<std::string> shown;
        for (const auto& [id, node] : snapshot.nodes) {
            if (node.data.contains("identity"))
                shown.insert(node.data["identity"].get<std::string>());
            // The image views of a hosted canvas.
            if (auto content = node.data.find("content");
                content != node.data.end() && content->is_object() && content->contains("canvas"))
                for (const auto& view : (*content)["canvas"].value("views", json::array()))
                    shown.insert(view["identity"].get<std::string>());
        }
        std::lock_guard lock(imagesMutex);
        for (auto it = bitmaps.begin(); it != bitmaps.end();)
            it = shown.count(it->first) ? std::next(it) : bitmaps.erase(it);
        for (auto it = identities.begin(); it != identities.end();)
            it = it->second.first.expired() ? identities.erase(it) : std::next(it);
    }

    void deliver(const std::string& message, const std::shared_ptr<Page>& only = nullptr) {
        std::lock_guard lock(pagesMutex);
        auto page = only ? only : current;
        if (!page || page->closed || !page->ready)
            return;
        if (page->queue.size() >= kMaximumQueuedMessages) {
            // Fallen behind: the queue goes, and the whole tree follows.
            page->queue.clear();
            page->ready = false;
            concurrency::MainExecutor::shared().post(
                [this, token = std::weak_ptr<bool>(alive), page] {
                    if (token.lock())
                        sendWholeTree(page);
                });
            return;
        }
        page->queue.push_back(message);
        pagesChanged.notify_all();
    }

    void publish() {
        std::uint64_t updates = host->graph().updateCount();
        // Without a change there is nothing to describe: describing the whole tree on every turn
        // of the loop would keep the main thread busy when a tap arrives.
        std::uint64_t library = libraryVersion.load();
        if (updates == publishedUpdate && !hostDirty && events.empty() &&
            library == publishedLibraryVersion)
            return;
        publishedLibraryVersion = library;
        TreeSnapshot snapshot = describeTree(*host, sources());
        json ops = difference(sent, snapshot);
        addRemovalTransitions(ops);
        publishedUpdate = updates;
        if (ops.empty() && !hostDirty && events.empty())
            return;
        json message = {{"type", "patch"}, {"seq", ++sequence}, {"ops", std::move(ops)}};
        if (hostDirty)
            message["host"] = hostState();
        if (!events.empty())
            message["events"] = std::exchange(events, json::array());
        hostDirty = false;
        sent = std::move(snapshot);
        keepOnlyShownBitmaps(sent);
        deliver(message.dump());
    }

    // A removal that carried a transition and an animation leaves as they say: the records of
    // the updates since the last message tell which.
    void addRemovalTransitions(json& ops) const {
        std::map<std::uint64_t, const NodeChange*> leaving;
        for (const auto& update : host->graph().updates()) {
            if (publishedUpdate != ~0ull && update.number <= publishedUpdate)
                continue;
            for (const auto& change : update.changes)
                if (change.kind == NodeChange::Kind::removed && change.transition &&
                    change.animation)
                    leaving[change.nodeId] = &change;
        }
        if (leaving.empty())
            return;
        for (auto& op : ops) {
            if (op["op"] != "remove")
                continue;
            auto it = leaving.find(op["id"].get<std::uint64_t>());
            if (it == leaving.end())
                continue;
            op["transition"] = transitionData(*it->second->transition);
            op["anim"] = animationData(*it->second->animation);
        }
    }

    void sendWholeTree(const std::shared_ptr<Page>& page) {
        publish();
        TreeSnapshot snapshot = describeTree(*host, sources());
        json message = {{"type", "tree"},
                        {"seq", ++sequence},
                        {"page", page->id},
                        {"root", subtree(snapshot, snapshot.root)},
                        {"host", hostState()}};
        sent = std::move(snapshot);
        publishedUpdate = host->graph().updateCount();
        keepOnlyShownBitmaps(sent);
        std::lock_guard lock(pagesMutex);
        if (page->closed)
            return;
        page->queue.clear();
        page->queue.push_back(message.dump());
        page->ready = true;
        pagesChanged.notify_all();
    }

    // --- Main thread: the platform's screens. -------------------------------------------------

    void openURL(const std::string& url) {
        auto colon = url.find(':');
        std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
        if (url == Application::openSettingsURLString) {
            systemSettingsOpen = true;
            setLifecycle("background");
        } else if (scheme == "http" || scheme == "https") {
            events.push_back({{"type", "open"}, {"url", url}});
        } else {
            events.push_back({{"type", "notice"}, {"kind", "url"}, {"url", url}});
        }
        hostDirty = true;
    }

    void setLifecycle(const std::string& state) {
        if (state == lifecycle)
            return;
        lifecycle = state;
        hostDirty = true;
        // As a phone does: inactive first, then in the background.
        if (state == "background") {
            Application::shared().resignActive();
            Application::shared().enterBackground();
        }
        else
            Application::shared().becomeActive();
    }

    void setAccess(const std::string& value) {
        using S = ph::PHAuthorizationStatus;
        S readWrite = value == "full"      ? S::authorized
                      : value == "limited" ? S::limited
                                           : S::denied;
        S addOnly = value == "none" ? S::denied : S::authorized;
        library->setAuthorizationStatus(ph::PHAccessLevel::addOnly, addOnly);
        library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, readWrite);
        hostDirty = true;
    }

    // --- Main thread: inputs. -----------------------------------------------------------------

    Node& nodeFor(const json& message) {
        if (!message.contains("id") || !message["id"].is_number_unsigned())
            throw HostError("the message names no node");
        Node* node = host->graph().node(message["id"].get<std::uint64_t>());
        if (!node)
            throw HostError("that node is gone");
        return *node;
    }

    static double number(const json& message, const char* name, double fallback = 0) {
        if (!message.contains(name))
            return fallback;
        if (!message[name].is_number())
            throw HostError(std::string("\"") + name + "\" is not a number");
        double v = message[name].get<double>();
        if (!std::isfinite(v))
            throw HostError(std::string("\"") + name + "\" is not finite");
        return v;
    }

    static std::string string(const json& message, const char* name) {
        if (!message.contains(name) || !message[name].is_string())
            throw HostError(std::string("\"") + name + "\" is missing");
        return message[name].get<std::string>();
    }

    void drag(const json& message) {
        std::string phase = string(message, "phase");
        Point at{number(message, "x"), number(message, "y")};
        std::string key = std::to_string(message.value("id", 0ull));
        if (phase == "start") {
            Node& node = nodeFor(message);
            const Node* target = nullptr;
            const DragGestureModifier* gesture = nullptr;
            for (const Node* n = &node; n && !target; n = n->parent())
                if ((gesture = n->modifier<DragGestureModifier>()))
                    target = n;
            if (!target)
                throw HostError("no drag gesture there");
            if (auto reason = host->blockedReason(*target); !reason.empty())
                throw HostError("cannot drag: " + reason);
            dragGestures[key] = gesture->gesture;
            drags[key] = DragValue{at, at, {}};
            return;
        }
        auto value = drags.find(key);
        auto gesture = dragGestures.find(key);
        if (value == drags.end() || gesture == dragGestures.end())
            throw HostError("no drag under way");
        DragValue& v = value->second;
        const DragGesture& g = gesture->second;
        if (phase == "move" || phase == "end") {
            v.location = at;
            v.translation = Point{at.x - v.startLocation.x, at.y - v.startLocation.y};
            bool begun = std::hypot(v.translation.x, v.translation.y) >= g.minimumDistance;
            if (phase == "move" && begun && g.changed)
                g.changed(v);
            if (phase == "end" && begun && g.ended)
                g.ended(v);
        }
        if (phase == "end" || phase == "cancel") {
            drags.erase(value);
            dragGestures.erase(gesture);
        }
        host->update();
    }

    void setText(Node& node, const std::string& text) {
        const TextFieldImpl* field = node.primitive<TextFieldImpl>();
        if (!field)
            throw HostError("no text field there");
        std::string now = field->text.get();
        if (text.size() >= now.size() && text.compare(0, now.size(), now) == 0) {
            host->type(node, text.substr(now.size()));
        } else {
            std::uint64_t id = node.id();
            host->clearText(node);
            if (Node* again = host->graph().node(id); again && !text.empty())
                host->type(*again, text);
        }
    }

    void pick(const json& message) {
        Node& node = nodeFor(message);
        std::string assetId = string(message, "asset");
        auto all = ph::detail::LibraryAccess::fetchAllAssets(*library);
        for (std::size_t i = 0; i < all.count(); ++i)
            if (all.objectAtIndex(i).localIdentifier() == assetId) {
                host->pick(node, std::any(ph::PhotosPickerItem::fromAsset(all.objectAtIndex(i))));
                return;
            }
        throw HostError("no such photo in the library");
    }

    // The drawing canvas's pointer input, as the canvas takes it: one pointer at a time, in
    // points from its visible top-left corner.
    void canvasInput(const json& message) {
        Node& node = nodeFor(message);
        auto canvas = representedObject<pk::PKCanvasView>(node);
        if (!canvas)
            throw HostError("no drawing canvas there");
        std::string phase = string(message, "phase");
        pk::PKPointerEvent event;
        event.location = cg::CGPoint{number(message, "x"), number(message, "y")};
        event.timestamp = number(message, "t") / 1000;
        double force = number(message, "force", 1);
        event.force = force > 0 && force <= 1 ? force : 1;
        event.kind = message.value("pencil", false) ? pk::PKPointerKind::pencil
                                                    : pk::PKPointerKind::touch;
        if (phase == "down") {
            if (auto reason = host->blockedReason(node); !reason.empty())
                throw HostError("cannot draw: " + reason);
            canvas->pointerDown(event);
        } else if (phase == "move") {
            canvas->pointerMoved(event);
        } else if (phase == "up") {
            canvas->pointerUp(event);
        } else if (phase == "cancel") {
            canvas->pointerCancelled();
        } else {
            throw HostError("unknown pointer phase");
        }
        // The canvas is drawn from the tree's description: a new stroke must be sent.
        host->graph().markDirty(node);
        host->update();
    }

    // Zooming (about a point) and panning the drawing canvas, as far as the canvas allows: its
    // zoom limits, and offsets that keep the zoomed content over the visible `width` × `height`.
    void canvasView(const json& message, bool zoom) {
        Node& node = nodeFor(message);
        auto canvas = representedObject<pk::PKCanvasView>(node);
        if (!canvas)
            throw HostError("no drawing canvas there");
        if (auto reason = host->blockedReason(node); !reason.empty())
            throw HostError("cannot move the canvas: " + reason);
        double width = std::max(0.0, number(message, "width"));
        double height = std::max(0.0, number(message, "height"));
        cg::CGPoint offset = canvas->contentOffset();
        if (zoom) {
            double before = canvas->zoomScale();
            canvas->setZoomScale(number(message, "scale", before));
            double after = canvas->zoomScale();
            // The content under the pointer stays under it.
            double x = number(message, "x"), y = number(message, "y");
            offset = {(offset.x + x) * after / before - x, (offset.y + y) * after / before - y};
        } else {
            offset = {offset.x + number(message, "dx"), offset.y + number(message, "dy")};
        }
        cg::CGSize content = canvas->contentSize();
        double zoomScale = canvas->zoomScale();
        double contentWidth = content.width > 0 ? content.width : width * zoomScale;
        double contentHeight = content.height > 0 ? content.height : height * zoomScale;
        offset.x = std::clamp(offset.x, 0.0, std::max(0.0, contentWidth - width));
        offset.y = std::clamp(offset.y, 0.0, std::max(0.0, contentHeight - height));
        canvas->setContentOffset(offset);
        host->graph().markDirty(node);
        host->update();
    }

    // The size the page laid a hosted view or a geometry reader out at: the view takes it (a
    // reader offers it to its content), as on the device.
    void layOut(const json& message) {
        Node& node = nodeFor(message);
        if (!node.primitive<RepresentableImpl>() && !node.primitive<GeometryReaderImpl>())
            throw HostError("no hosted view or geometry reader there");
        double width = number(message, "width");
        double height = number(message, "height");
        if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 ||
            width > 100000 || height > 100000)
            throw HostError("a laid-out size is a finite size");
        host->setLaidOutSize(node, Size{width, height});
    }

    json handle(const json& message) {
        std::string type = string(message, "type");
        if (type == "canvas") {
            canvasInput(message);
        } else if (type == "canvasZoom" || type == "canvasPan") {
            canvasView(message, type == "canvasZoom");
        } else if (type == "layout") {
            layOut(message);
        } else if (type == "tap") {
            host->tapAt(nodeFor(message), Point{number(message, "x"), number(message, "y")});
        } else if (type == "toggle") {
            host->toggle(nodeFor(message));
        } else if (type == "slide") {
            host->slide(nodeFor(message), number(message, "value"));
        } else if (type == "text") {
            setText(nodeFor(message), string(message, "text"));
        } else if (type == "submit") {
            host->submit(nodeFor(message));
        } else if (type == "focus") {
            host->focus(nodeFor(message));
        } else if (type == "blur") {
            host->unfocus(nodeFor(message));
        } else if (type == "back") {
            host->goBack();
        } else if (type == "dismiss") {
            host->swipeDownSheet();
        } else if (type == "drag") {
            drag(message);
        } else if (type == "pick") {
            pick(message);
        } else if (type == "action") {
            host->performAccessibilityAction(nodeFor(message), string(message, "name"));
        } else if (type == "link") {
            host->openLink(nodeFor(message), string(message, "url"));
        } else if (type == "appearance") {
            bool dark = message.value("dark", false);
            bool reduceMotion = message.value("reduceMotion", false);
            TraitCollection::setCurrent(
                TraitCollection::of(dark ? ColorScheme::dark : ColorScheme::light));
            host->setColorScheme(dark ? ColorScheme::dark : ColorScheme::light);
            host->setReduceMotion(reduceMotion);
        } else if (type == "lifecycle") {
            std::string state = string(message, "state");
            if (state != "background" && state != "active")
                throw HostError("unknown lifecycle state");
            if (state == "active")
                systemSettingsOpen = false;
            setLifecycle(state);
        } else if (type == "access") {
            std::string value = string(message, "value");
            if (value != "full" && value != "limited" && value != "none")
                throw HostError("unknown access");
            setAccess(value);
        } else if (type == "closeShare") {
            share.reset();
            hostDirty = true;
        } else {
            throw HostError("unknown message \"" + type + "\"");
        }
        return {{"ok", true}};
    }

    // --- Server threads. ----------------------------------------------------------------------

    template <typename F>
    auto onMain(F work) -> std::optional<decltype(work())> {
        using R = decltype(work());
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        concurrency::MainExecutor::shared().post(
            [promise, work = std::move(work), token = std::weak_ptr<bool>(alive)]() mutable {
                if (!token.lock()) {
                    promise->set_exception(
                        std::make_exception_ptr(std::runtime_error("the host is stopping")));
                    return;
                }
                try {
                    promise->set_value(work());
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        if (future.wait_for(15s) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

    bool isCurrentPage(const PageRequest& request) {
        auto it = request.headers.find("X-Vx-Page");
        if (it == request.headers.end())
            return false;
        std::lock_guard lock(pagesMutex);
        return current && std::to_string(current->id) == it->second;
    }

    PageResponse openEvents() {
        auto page = std::make_shared<Page>();
        {
            std::lock_guard lock(pagesMutex);
            if (stopping)
                return PageResponse::text(503, "The host is stopping.");
            page->id = nextPageId++;
            if (current) {
                // The earlier page is told, then its stream ends.
                current->queue.push_back(json({{"type", "takenOver"}}).dump());
                current->closed = true;
            }
            current = page;
            pagesChanged.notify_all();
        }
        concurrency::MainExecutor::shared().post([this, page, token = std::weak_ptr<bool>(alive)] {
            if (token.lock())
                sendWholeTree(page);
        });
        PageResponse response;
        response.contentType = "text/event-stream";
        response.headers = {{"Cache-Control", "no-store"}};
        response.stream = [this, page](std::string& chunk) {
            std::unique_lock lock(pagesMutex);
            bool ready = pagesChanged.wait_for(lock, 15s, [&] {
                return !page->queue.empty() || stopping || (page->closed && page->queue.empty());
            });
            if (!page->queue.empty()) {
                chunk = "data: " + page->queue.front() + "\n\n";
                page->queue.pop_front();
                return true;
            }
            if (stopping || page->closed)
                return false;
            if (!ready)
                chunk = ": still here\n\n";
            return true;
        };
        response.streamEnded = [this, page] {
            std::lock_guard lock(pagesMutex);
            page->closed = true;
        };
        return response;
    }

    PageResponse input(const PageRequest& request) {
        if (request.body.size() > kMaximumMessageBytes)
            return PageResponse::json(413, R"({"error":"the message is too large"})");
        std::string error;
        auto parsed = parsePageMessage(request.body, error);
        if (!parsed)
            return PageResponse::json(400, json({{"error", error}}).dump());
        if (!parsed->is_object())
            return PageResponse::json(400, R"({"error":"the message is not a JSON object"})");
        // Shared, not copied, on its way to the main thread.
        auto message = std::make_shared<const json>(std::move(*parsed));
        if (!isCurrentPage(request))
            return PageResponse::json(409, R"({"error":"another page drives the app now"})");
        if (message->value("type", "") == "resync") {
            std::shared_ptr<Page> page;
            {
                std::lock_guard lock(pagesMutex);
                page = current;
            }
            if (page)
                concurrency::MainExecutor::shared().post(
                    [this, page, token = std::weak_ptr<bool>(alive)] {
                        if (token.lock())
                            sendWholeTree(page);
                    });
            return PageResponse::json(200, R"({"ok":true})");
        }
        auto result = onMain([this, message]() -> std::pair<int, std::string> {
            try {
                return {200, handle(*message).dump()};
            } catch (const HostError& error) {
                return {409, json({{"error", error.what()}}).dump()};
            } catch (const json::exception& error) {
                return {400, json({{"error", error.what()}}).dump()};
            } catch (const std::invalid_argument& error) {
                return {400, json({{"error", error.what()}}).dump()};
            }
        });
        if (!result)
            return PageResponse::json(503, R"({"error":"the app did not answer in time"})");
        return PageResponse::json(result->first, result->second);
    }

    PageResponse image(const PageRequest& request, const std::string& identity) {
        std::optional<cg::CGImage> bitmap;
        {
            std::lock_guard lock(imagesMutex);
            auto it = bitmaps.find(identity);
            if (it != bitmaps.end())
                bitmap = it->second;
        }
        if (!bitmap)
            return PageResponse::text(404, "No such image is shown.");
        double w = std::atof(request.query_("w").c_str());
        double h = std::atof(request.query_("h").c_str());
        auto [type, bytes] = encodeFitted(ci::CIImage(*bitmap), w, h, hasAlpha(*bitmap));
        PageResponse response;
        response.contentType = type;
        response.body.assign(bytes.begin(), bytes.end());
        response.headers = {{"Cache-Control", "private, max-age=31536000, immutable"}};
        return response;
    }

    PageResponse thumbnail(const PageRequest& request, const std::string& localIdentifier) {
        int size = std::clamp(std::atoi(request.query_("size").c_str()), 32, 1024);
        std::string key = localIdentifier + "@" + std::to_string(size) + "@" + request.query_("v");
        {
            std::lock_guard lock(imagesMutex);
            auto it = thumbnails.find(key);
            if (it != thumbnails.end()) {
                PageResponse response;
                response.contentType = it->second.first;
                response.body.assign(it->second.second.begin(), it->second.second.end());
                response.headers = {{"Cache-Control", "private, max-age=3600"}};
                return response;
            }
        }
        auto found = ph::detail::LibraryAccess::fetchAllAssets(*library);
        for (std::size_t i = 0; i < found.count(); ++i) {
            if (found.objectAtIndex(i).localIdentifier() != localIdentifier)
                continue;
            auto data = ph::PhotosPickerItem::fromAsset(found.objectAtIndex(i)).loadTransferableAndWait();
            if (!data)
                return PageResponse::text(404, "The photo has no data.");
            ci::CIImageOptions decode;
            decode.applyOrientationProperty = true;
            auto image = ci::CIImage::decodeReduced(*data, std::size_t(size), decode);
            auto encoded = encodeFitted(image, size, size, false);
            std::lock_guard lock(imagesMutex);
            thumbnails[key] = encoded;
            thumbnailOrder.push_back(key);
            while (thumbnailOrder.size() > kMaximumThumbnails) {
                thumbnails.erase(thumbnailOrder.front());
                thumbnailOrder.pop_front();
            }
            PageResponse response;
            response.contentType = encoded.first;
            response.body.assign(encoded.second.begin(), encoded.second.end());
            response.headers = {{"Cache-Control", "private, max-age=3600"}};
            return response;
        }
        return PageResponse::text(404, "No such photo.");
    }

    PageResponse import(const PageRequest& request) {
        if (request.uploads.empty())
            return PageResponse::json(400, R"({"error":"No photo was sent."})");
        std::string unused;
        json modified = parsePageMessage(request.fields.count("modified")
                                             ? request.fields.at("modified")
                                             : std::string("[]"),
                                         unused)
                            .value_or(json());
        // Every file is checked before any is added: a refused upload leaves the library as it
        // was.
        json refused = json::array();
        for (const auto& upload : request.uploads) {
            std::span<const std::uint8_t> data(
                reinterpret_cast<const std::uint8_t*>(upload.content.data()), upload.content.size());
            auto source = cg::CGImageSource::create(data);
            if (!source) {
                refused.push_back(upload.fileName + " is not a JPEG, PNG or HEIF image.");
                continue;
            }
            try {
                ph::checkPhotoReadable(data, upload.fileName);
            } catch (const ph::PHPhotosError& error) {
                refused.push_back(std::string(error.what()) + ".");
            }
        }
        if (!refused.empty())
            return PageResponse::json(422, json({{"error", refused}}).dump());
        json imported = json::array();
        for (std::size_t i = 0; i < request.uploads.size(); ++i) {
            const auto& upload = request.uploads[i];
            std::optional<ph::Date> date;
            if (modified.is_array() && i < modified.size() && modified[i].is_number()) {
                double millis = modified[i].get<double>();
                if (std::isfinite(millis) && millis > 0 && millis < 1e15)
                    date = ph::Date(std::chrono::duration_cast<ph::Date::duration>(
                        std::chrono::duration<double, std::milli>(millis)));
            }
            std::vector<std::uint8_t> bytes(upload.content.begin(), upload.content.end());
            // The file name comes from the browser: keep only its last component.
            std::string name = std::filesystem::path(upload.fileName).filename().string();
            imported.push_back(ph::importPhoto(*library, std::move(bytes), name, date));
        }
        library->flush();
        libraryVersion.fetch_add(1);
        concurrency::MainExecutor::shared().post([] {});
        return PageResponse::json(200, json({{"imported", imported}}).dump());
    }

    // What a share-sheet download is: text, or an image to encode (off the main thread).
    struct Shared {
        std::optional<std::string> text;
        std::optional<cg::CGImage> image;
    };

    PageResponse shareDownload(const std::string& rest) {
        // "/share/link/N" or "/share/NODE/INDEX"
        static const std::regex link(R"(link/\d+)");
        static const std::regex item(R"((\d{1,19})/(\d{1,9}))");
        auto result = onMain([this, rest]() -> std::optional<Shared> {
            std::smatch m;
            if (std::regex_match(rest, m, link)) {
                if (!share)
                    return std::nullopt;
                return Shared{share->item + "\n", std::nullopt};
            }
            if (!std::regex_match(rest, m, item))
                return std::nullopt;
            Node* node = host->graph().node(std::stoull(m[1].str()));
            if (!node)
                return std::nullopt;
            auto sheet = representedObject<ActivityViewController>(*node);
            std::size_t index = std::stoul(m[2].str());
            if (!sheet || index >= sheet->activityItems().size())
                return std::nullopt;
            std::any value = sheet->activityItems()[index];
            if (auto source = std::any_cast<std::shared_ptr<ActivityItemSource>>(&value))
                value = (*source)->item("com.apple.UIKit.activity.SaveToFiles");
            if (auto image = std::any_cast<cg::CGImage>(&value))
                return Shared{std::nullopt, *image};
            if (auto text = std::any_cast<std::string>(&value))
                return Shared{*text, std::nullopt};
            return std::nullopt;
        });
        if (!result || !*result)
            return PageResponse::text(404, "Nothing to download.");
        PageResponse response;
        if ((*result)->image) {
            auto bytes = ci::CIContext().encodePNG(ci::CIImage(*(*result)->image),
                                                   cg::CGColorSpace::sRGB());
            response.contentType = "image/png";
            response.body.assign(bytes.begin(), bytes.end());
        } else {
            response.contentType = "text/plain; charset=utf-8";
            response.body = *(*result)->text;
        }
        std::string file = response.contentType == "image/png" ? "Vestrix.png" : "Vestrix.txt";
        response.headers = {{"Content-Disposition", "attachment; filename=\"" + file + "\""},
                            {"Cache-Control", "no-store"}};
        return response;
    }

    PageResponse serveFile(const std::string& relative) {
        static const std::regex safe(R"((icons/)?[a-z0-9][a-z0-9._-]*\.(html|js|css|svg|png))");
        if (!std::regex_match(relative, safe))
            return PageResponse::text(404, "Nothing is here.");
        std::string content = readFile(options.pageFolder / relative);
        if (content.empty())
            return PageResponse::text(404, "Nothing is here.");
        PageResponse response;
        response.contentType = contentTypeOf(relative);
        response.body = std::move(content);
        response.headers = {{"Cache-Control", relative.rfind("icons/", 0) == 0
                                                  ? "private, max-age=86400"
                                                  : "no-cache"}};
        return response;
    }

    PageResponse route(const PageRequest& request) {
        const std::string& path = request.path;
        if (request.method == "GET") {
            if (path == "/") {
                PageResponse page = serveFile("index.html");
                if (page.status == 200 && options.onFirstPageServed && !pageServed.exchange(true))
                    options.onFirstPageServed();
                return page;
            }
            if (path == "/events")
                return openEvents();
            if (path.rfind("/image/", 0) == 0)
                return image(request, path.substr(7));
            if (path.rfind("/library/", 0) == 0)
                return thumbnail(request, path.substr(9));
            if (path.rfind("/share/", 0) == 0)
                return shareDownload(path.substr(7));
            if (path.rfind("/static/", 0) == 0)
                return serveFile(path.substr(8));
            return PageResponse::text(404, "Nothing is here.");
        }
        if (request.method == "POST") {
            if (path == "/input")
                return input(request);
            if (path == "/library/import") {
                if (!isCurrentPage(request))
                    return PageResponse::json(409,
                                              R"({"error":"another page drives the app now"})");
                return import(request);
            }
        }
        return PageResponse::text(405, "Not served.");
    }

    // Called on the library's thread after every change.
    void photoLibraryDidChange(const ph::PHChange&) override {
        libraryVersion.fetch_add(1);
        concurrency::MainExecutor::shared().post([this, token = std::weak_ptr<bool>(alive)] {
            if (token.lock())
                hostDirty = true;
        });
    }
};

BrowserHost::BrowserHost(AnyView root, BrowserHostOptions options)
    : impl_(std::make_unique<Impl>()) {
    auto& impl = *impl_;
    impl.options = std::move(options);
    impl.library = impl.options.library ? impl.options.library : ph::PHPhotoLibrary::shared();
    concurrency::MainExecutor::shared().bindToCurrentThread();
    HostOptions hostOptions;
    if (impl.options.localizer)
        hostOptions.localizer = impl.options.localizer;
    hostOptions.openURL = [&impl](const std::string& url) { impl.openURL(url); };
    hostOptions.onReviewRequest = [&impl] {
        impl.events.push_back({{"type", "notice"}, {"kind", "review"}});
    };
    hostOptions.onShare = [&impl](const ShareRequest& request) {
        impl.share = request;
        ++impl.shareCount;
        impl.hostDirty = true;
    };
    // URLs the app opens through the application object come here too.
    Application::shared().setOpenHandler(
        [&impl, token = std::weak_ptr<bool>(impl.alive)](const std::string& url) {
            concurrency::MainExecutor::shared().post([&impl, url, token] {
                if (token.lock())
                    impl.openURL(url);
            });
        });
    impl.safeArea = hostOptions.safeAreaInsets;
    impl.host = std::make_unique<HeadlessHost>(std::move(root), std::move(hostOptions));
    PageServerLimits limits;
    limits.uploadBytes = impl.options.maximumUploadBytes;
    limits.messageBytes = kMaximumMessageBytes;
    impl.server = std::make_unique<PageServer>(
        [&impl](const PageRequest& request) { return impl.route(request); }, limits);
}

BrowserHost::~BrowserHost() {
    stop();
    {
        std::lock_guard lock(impl_->pagesMutex);
        impl_->stopping = true;
        impl_->pagesChanged.notify_all();
    }
    impl_->server->stop();
    impl_->library->unregisterChangeObserver(impl_.get());
    Application::shared().setOpenHandler({});
    *impl_->alive = false;
    impl_->host.reset();
}

void BrowserHost::start() {
    impl_->server->bind(impl_->options.port);
    // Held weakly by the library: the observer is this host's state, alive until destroyed.
    impl_->library->registerChangeObserver(
        std::shared_ptr<ph::PHPhotoLibraryChangeObserver>(impl_->alive, impl_.get()));
    impl_->server->serve();
}

std::uint16_t BrowserHost::port() const {
    return impl_->server->port();
}

std::string BrowserHost::address() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + impl_->server->token();
}

std::string BrowserHost::boundAddress() const {
    return impl_->server->boundAddress();
}

void BrowserHost::run() {
    auto& main = concurrency::MainExecutor::shared();
    while (!impl_->stopRequested.load()) {
        main.runOneWaiting(20ms);
        impl_->publish();
    }
    {
        std::lock_guard lock(impl_->pagesMutex);
        impl_->stopping = true;
        impl_->pagesChanged.notify_all();
    }
    // Requests in flight may still wait for the main thread: keep running it while the server
    // winds down, so they finish instead of hanging.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        impl_->server->stop();
        stopped = true;
    });
    while (!stopped.load())
        main.runOneWaiting(10ms);
    stopper.join();
    main.drain();
    impl_->library->unregisterChangeObserver(impl_.get());
    impl_->library->flush();
}

void BrowserHost::stop() {
    impl_->stopRequested = true;
    concurrency::MainExecutor::shared().post([] {});
}

} // namespace ui::browser
