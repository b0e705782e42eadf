// The browser host: shows a view tree in a web page served on 127.0.0.1, so that a person can use
// the app on this machine. It drives the tree through a headless host, so a tap, a toggle or a
// back gesture in the page follows the very rules the tests use, and draws the platform's own
// screens the app calls on: the photo picker (with "Add photos", which imports files chosen in the
// browser as the import tool does), the share sheet (with a download of the item), the app's page
// in the system settings (photo-library access), the review prompt, URL opening and the app's
// lifecycle (a home control outside the app's screen, and hiding the page).
//
//     ui::browser::BrowserHost host(ui::AnyView(Root{}), options);
//     host.start();                        // listens; prints nothing itself
//     std::cout << host.address() << "\n"; // "http://127.0.0.1:PORT/?token=..."
//     host.run();                          // until stop(), e.g. from a signal thread
//
// Security: the page is reached only through the printed address, whose random token (128 bits)
// is exchanged for an HttpOnly, SameSite=Strict cookie of a random name, and hands the page a
// secret of the session; every request without that one cookie is refused, images and uploads
// included. Requests must name the loopback address and the port in their Host header and come
// from the page's own origin (Sec-Fetch-Site; a page on another port of this host is the same
// site but not the same origin), and the page's event stream, messages and uploads must carry the
// secret in a header of their own. No CORS header is ever sent, and the page runs under a
// Content-Security-Policy of 'self' only. Connections that stall hold no thread and are closed;
// bodies are bounded whatever their encoding, and uploads must pass the image decoders' pixel
// limit; messages that do not parse, nest too deep or name nothing known are refused and change
// nothing. One page drives the app at a time: a page that opens later takes over, and the
// earlier one is told so.
//
// Inside, one room per concern: the HTTP server with its checks and limits (page_server), the
// page that drives the app and its stream (page_session), the page protocol (tree_description
// for the tree and its changes, page_protocol and page_input for messages out and in), the
// image route (image_route), and each platform screen behind one interface (platform_screen.h:
// photo_picker, share_sheet, settings_page, review_prompt, app_lifecycle, opened_links and the
// hosted drawing canvas). browser_host.cpp puts them together and routes requests to them.
//
// THREAD-SAFETY: make, start, run and destroy on the main thread; `stop` from any thread.
// Network work runs on the server's own threads; everything that reads or changes the tree is
// posted to the main executor.
#pragma once

#include "platform/ui/view.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ph {
class PHPhotoLibrary;
}

namespace ui::browser {

/// How the host is set up.
struct BrowserHostOptions {
    /// The port to listen on; 0 picks a free one.
    std::uint16_t port = 0;
    /// The folder holding the page: "index.html", "app.css", "app.js" with its modules, and
    /// "icons/".
    std::filesystem::path pageFolder;
    /// The library the picker shows and imports into; the process's shared one when null.
    std::shared_ptr<ph::PHPhotoLibrary> library;
    /// Display text of localisation keys (default: the key itself).
    Localizer localizer;
    /// The largest upload accepted, in bytes.
    std::size_t maximumUploadBytes = 64u << 20;
    /// Called once, on a server thread, when the page is first served (start-up figures).
    std::function<void()> onFirstPageServed;
};

class BrowserHost {
public:
    BrowserHost(AnyView root, BrowserHostOptions options);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    /// Binds 127.0.0.1 and starts serving. Throws std::runtime_error when the port cannot be had.
    void start();
    /// The port listened on (after `start`).
    std::uint16_t port() const;
    /// The address to open, with the session token.
    std::string address() const;
    /// The local address of the listening socket as the socket itself reports it.
    std::string boundAddress() const;
    /// Runs the main loop until `stop`; then stops serving, letting requests in flight finish.
    void run();
    /// Makes `run` return soon; any thread, also from a signal-waiting thread.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ui::browser
