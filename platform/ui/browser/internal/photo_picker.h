// The photo picker as the page draws it: the library's photos newest first, with thumbnails at
// "/library/ID", the pick of one, and "Add photos", which imports files chosen in the browser
// (POST "/library/import") as the import tool does. Every upload is checked before any is added,
// so a refused one leaves the library as it was.
//
// THREAD-SAFETY: `route` and `photoLibraryDidChange` on other threads (the server's, the
// library's); everything else on the main thread.
#pragma once

#include "platform/coreimage/ci_image.h"
#include "platform/photos/photo_library.h"
#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/page_session.h"
#include "platform/ui/browser/internal/platform_screen.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace ui::browser {

class PhotoPicker final : public PlatformScreen, public ph::PHPhotoLibraryChangeObserver {
public:
    PhotoPicker(HostContext& context, PageSession& session)
        : context_(context), session_(session) {}

    /// What the picker shows: {"photos": [{"id", "name", "date", "version"}...]}, newest first,
    /// with "unavailable" saying why when the library cannot be read.
    nlohmann::json photos();

    bool handle(const std::string& type, const nlohmann::json& message) override;
    std::uint64_t contentVersion() const override { return libraryVersion_.load(); }
    std::optional<PageResponse> route(const PageRequest& request) override;
    /// Called on the library's thread after every change.
    void photoLibraryDidChange(const ph::PHChange&) override;

private:
    PageResponse thumbnail(const PageRequest& request, const std::string& localIdentifier);
    PageResponse import(const PageRequest& request);

    HostContext& context_;
    PageSession& session_;
    std::atomic<std::uint64_t> libraryVersion_{1};
    // Main thread: the photos as last listed, and the library's version then.
    std::uint64_t photosVersion_ = 0;
    nlohmann::json photos_ = nlohmann::json::array();
    // Server threads: thumbnails made so far, oldest first.
    std::mutex thumbnailsMutex_;
    std::map<std::string, std::pair<std::string, ci::Bytes>> thumbnails_;
    std::deque<std::string> thumbnailOrder_;
};

} // namespace ui::browser
