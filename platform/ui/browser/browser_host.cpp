// The browser host put together: the shared state, the page's session and protocol, the image
// route and the platform's screens, and the routes that lead to each.
#include "platform/ui/browser/browser_host.h"

#include "platform/concurrency/main_executor.h"
#include "platform/photos/photo_library.h"
#include "platform/ui/browser/internal/app_lifecycle.h"
#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/hosted_canvas.h"
#include "platform/ui/browser/internal/image_route.h"
#include "platform/ui/browser/internal/opened_links.h"
#include "platform/ui/browser/internal/page_message.h"
#include "platform/ui/browser/internal/page_protocol.h"
#include "platform/ui/browser/internal/page_session.h"
#include "platform/ui/browser/internal/photo_picker.h"
#include "platform/ui/browser/internal/review_prompt.h"
#include "platform/ui/browser/internal/settings_page.h"
#include "platform/ui/browser/internal/share_sheet.h"
#include "platform/ui/browser/page_server.h"
#include "platform/ui/uikit_application.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace ui::browser {

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened and an empty one both give an empty string, and serveFile answers
// 404 for either. Binary mode keeps image bytes unchanged.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string contentTypeOf(const std::string& name) {
    // The size test comes first so that the subtraction cannot wrap round on a name shorter than
    // the suffix. For "app.js" and ".js" the comparison starts at 6 - 3 = 3.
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
    // Not reached from serveFile: its pattern lets through just the five endings tested above.
    return "application/octet-stream";
}

} // namespace

// Members are built in this order and destroyed in reverse, so `context`, `session` and `images`
// must stand above the screens that are given them.
struct BrowserHost::Impl {
    BrowserHostOptions options;
    HostContext context;
    std::unique_ptr<PageServer> server;
    std::atomic<bool> stopRequested{false};
    // Atomic because several server threads may serve "/" at once.
    std::atomic<bool> pageServed{false};

    PageSession session{context};
    ImageRoute images;
    AppLifecycle lifecycle{context};
    PhotoPicker picker{context, session};
    ShareSheet shareSheet{context, images};
    SettingsPage settingsPage{context, lifecycle};
    ReviewPrompt reviewPrompt{context};
    HostedCanvas canvas{context, images};
    // Last: it takes every URL the others leave.
    OpenedLinks openedLinks{context};
    std::unique_ptr<PageProtocol> protocol;

    // The order is the order of asking in both openURL and route, where the first screen to accept
    // ends the search.
    std::vector<PlatformScreen*> screens() {
        return {&canvas,       &picker,    &shareSheet, &settingsPage,
                &reviewPrompt, &lifecycle, &openedLinks};
    }

    // Main thread.
    void openURL(const std::string& url) {
        for (PlatformScreen* screen : screens())
            if (screen->open(url))
                return;
    }

    PageResponse serveFile(const std::string& relative) {
        // Compiled once, on the first call. The whole path must match: "icons/back.svg" does,
        // while "../app.js" fails at its first character and "icons/a/b.svg" at its second slash,
        // so a request cannot climb out of the page folder by its name.
        static const std::regex safe(R"((icons/)?[a-z0-9][a-z0-9._-]*\.(html|js|css|svg|png))");
        if (!std::regex_match(relative, safe))
            return PageResponse::text(404, "Nothing is here.");
        std::string content = readFile(options.pageFolder / relative);
        if (content.empty())
            return PageResponse::text(404, "Nothing is here.");
        PageResponse response;
        response.contentType = contentTypeOf(relative);
        response.body = std::move(content);
        // Icons may be reused for a day (86400 seconds) without asking; the page, scripts and
        // styles are checked with the host before each reuse, so an edited file shows at the next
        // load.
        response.headers = {{"Cache-Control", relative.rfind("icons/", 0) == 0
                                                  ? "private, max-age=86400"
                                                  : "no-cache"}};
        return response;
    }

    // Server threads.
    PageResponse route(const PageRequest& request) {
        const std::string& path = request.path;
        if (request.method == "GET") {
            if (path == "/") {
                PageResponse page = serveFile("index.html");
                // The exchange comes last on purpose: a failed load does not use up the single
                // call, and of two simultaneous first loads just one sees false.
                if (page.status == 200 && options.onFirstPageServed && !pageServed.exchange(true))
                    options.onFirstPageServed();
                return page;
            }
            if (path == "/events")
                return session.openEvents();
            // 7 is the length of "/image/", so "/image/12" passes on "12"; "/static/" below takes
            // 8 in the same way.
            if (path.rfind("/image/", 0) == 0)
                return images.serve(request, path.substr(7));
            if (path.rfind("/static/", 0) == 0)
                return serveFile(path.substr(8));
        }
        if (request.method == "POST" && path == "/input")
            return protocol->input(request);
        // Screens see what the fixed paths above did not take, whatever the method; an empty
        // result means the next one is asked.
        for (PlatformScreen* screen : screens())
            if (auto response = screen->route(request))
                return std::move(*response);
        if (request.method == "GET")
            return PageResponse::text(404, "Nothing is here.");
        return PageResponse::text(405, "Not served.");
    }
};

BrowserHost::BrowserHost(AnyView root, BrowserHostOptions options)
    : impl_(std::make_unique<Impl>()) {
    // The callbacks below capture this reference. It stays good because Impl lives on the heap and
    // the host cannot be copied.
    auto& impl = *impl_;
    impl.options = std::move(options);
    impl.context.library =
        impl.options.library ? impl.options.library : ph::PHPhotoLibrary::shared();
    concurrency::MainExecutor::shared().bindToCurrentThread();
    HostOptions hostOptions;
    if (impl.options.localizer)
        hostOptions.localizer = impl.options.localizer;
    hostOptions.openURL = [&impl](const std::string& url) { impl.openURL(url); };
    for (PlatformScreen* screen : impl.screens())
        screen->connect(hostOptions);
    // URLs the app opens through the application object come here too.
    Application::shared().setOpenHandler([&impl](const std::string& url) {
        // Posted rather than called, since an open may come from another thread; `url` is captured
        // by value because the task can outlive the handler's argument.
        impl.context.post([&impl, url] { impl.openURL(url); });
    });
    // Copied out here because `hostOptions` is moved away on the next line.
    EdgeInsets safeArea = hostOptions.safeAreaInsets;
    impl.context.host = std::make_unique<HeadlessHost>(std::move(root), std::move(hostOptions));
    impl.protocol = std::make_unique<PageProtocol>(impl.context, impl.session, impl.images,
                                                   impl.picker, impl.screens(), safeArea);
    // The protocol is built with the session, so the session reaches back through this callback,
    // set once the protocol exists.
    impl.session.onNeedsTree = [&impl](const std::shared_ptr<Page>& page) {
        impl.protocol->sendWholeTree(page);
    };
    PageServerLimits limits;
    limits.uploadBytes = impl.options.maximumUploadBytes;
    limits.messageBytes = kMaximumMessageBytes;
    // What the page's elements load (images, thumbnails, its scripts and styles, downloads) and
    // the page itself; the events, messages and uploads carry the session's header.
    impl.server = std::make_unique<PageServer>(
        [&impl](const PageRequest& request) { return impl.route(request); }, limits,
        std::vector<std::string>{"/", "/static/", "/image/", "/library/", "/share/"});
}

BrowserHost::~BrowserHost() {
    stop();
    impl_->session.stop();
    impl_->server->stop();
    impl_->context.library->unregisterChangeObserver(&impl_->picker);
    // The handler refers to Impl, so it has to go before Impl does.
    Application::shared().setOpenHandler({});
    *impl_->context.alive = false;
    // Reset by hand while the screens still exist: `context` is declared before them, so left to
    // itself the tree would outlive the screens its openURL callback uses.
    impl_->context.host.reset();
}

void BrowserHost::start() {
    // Binding comes first: if it throws, no observer has been registered. Serving comes last, so
    // the picker already hears of library changes when the first request arrives.
    impl_->server->bind(impl_->options.port);
    // Held weakly by the library: the picker is this host's state, alive until destroyed.
    impl_->context.library->registerChangeObserver(
        std::shared_ptr<ph::PHPhotoLibraryChangeObserver>(impl_->context.alive, &impl_->picker));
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
    // Each turn waits at most 20 ms for one task and then publishes, so changes reach the page
    // even when no task arrives.
    while (!impl_->stopRequested.load()) {
        main.runOneWaiting(20ms);
        impl_->protocol->publish();
    }
    impl_->session.stop();
    // Requests in flight may still wait for the main thread: keep running it while the server
    // winds down, so they finish instead of hanging.
    std::atomic<bool> stopped{false};
    // Stopping the server blocks until it has wound down, so it gets its own thread while this one
    // goes on running tasks.
    std::thread stopper([&] {
        impl_->server->stop();
        stopped = true;
    });
    while (!stopped.load())
        main.runOneWaiting(10ms);
    stopper.join();
    // Runs tasks posted after the last wait above. They may still change the library, so the flush
    // comes after them.
    main.drain();
    impl_->context.library->unregisterChangeObserver(&impl_->picker);
    impl_->context.library->flush();
}

void BrowserHost::stop() {
    impl_->stopRequested = true;
    // The empty task wakes a `run` that is waiting; the flag is set before it, so the woken loop
    // sees it.
    concurrency::MainExecutor::shared().post([] {});
}

} // namespace ui::browser
