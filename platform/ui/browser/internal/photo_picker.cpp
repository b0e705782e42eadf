/*
 * Lists the library on the main thread, and serves thumbnails and takes in uploads on the server's
 * threads. An atomic version ties these together: imports and library changes raise it,
 * contentVersion reports it to the publisher, and photos lists the library again only when it
 * differs from the version last listed. The list belongs to the main thread and has no lock, while
 * the thumbnails have their own mutex.
 */
#include "platform/ui/browser/internal/photo_picker.h"

#include "platform/coreimage/cg_image_source.h"
#include "platform/photos/library_access.h"
#include "platform/photos/photo_import.h"
#include "platform/photos/photos_error.h"
#include "platform/photos/photos_picker_item.h"
#include "platform/ui/browser/internal/image_route.h"
#include "platform/ui/browser/internal/page_message.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <span>

namespace ui::browser {

namespace {

using nlohmann::json;

constexpr std::size_t kMaximumThumbnails = 256;

// The date is written in UTC to whole seconds, as in 1970-01-01T00:00:00Z, whose 20 characters fit
// the buffer with their terminator. gmtime_r fills the caller's tm, so no static buffer is shared
// between threads.
std::string isoDate(ph::Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The pair is the content type and the encoded bytes. The browser may reuse its copy for 3600
// seconds, one hour, without asking again.
PageResponse thumbnailResponse(const std::pair<std::string, ci::Bytes>& encoded) {
    PageResponse response;
    response.contentType = encoded.first;
    response.body.assign(encoded.second.begin(), encoded.second.end());
    response.headers = {{"Cache-Control", "private, max-age=3600"}};
    return response;
}

} // namespace

json PhotoPicker::photos() {
    // A library that cannot be read says so rather than look empty.
    if (auto reason = context_.library->unavailableReason())
        return {{"photos", json::array()}, {"unavailable", reason->what()}};
    // The version is read before the library, so a change that arrives during the listing makes
    // the next call list again. It starts at 1 and photosVersion_ at 0, so the first listing is
    // not skipped.
    std::uint64_t version = libraryVersion_.load();
    if (version != photosVersion_) {
        photosVersion_ = version;
        photos_ = json::array();
        auto all = ph::detail::LibraryAccess::fetchAllAssets(*context_.library);
        // Newest first, as the picker opens on the latest photos.
        for (std::size_t i = all.count(); i-- > 0;) {
            const ph::PHAsset& asset = all.objectAtIndex(i);
            photos_.push_back({{"id", asset.localIdentifier()},
                               {"name", asset.originalFilename()},
                               {"date", isoDate(asset.creationDate())},
                               {"version", isoDate(asset.modificationDate())}});
        }
    }
    return {{"photos", photos_}};
}

// The asset is looked up in the library as it is now, since it may have gone after the page drew
// it; in that case no pick is made and HostError says so.
bool PhotoPicker::handle(const std::string& type, const json& message) {
    if (type != "pick")
        return false;
    Node& node = nodeFor(*context_.host, message);
    std::string assetId = string(message, "asset");
    auto all = ph::detail::LibraryAccess::fetchAllAssets(*context_.library);
    for (std::size_t i = 0; i < all.count(); ++i)
        if (all.objectAtIndex(i).localIdentifier() == assetId) {
            context_.host->pick(node,
                                std::any(ph::PhotosPickerItem::fromAsset(all.objectAtIndex(i))));
            return true;
        }
    throw HostError("no such photo in the library");
}

std::optional<PageResponse> PhotoPicker::route(const PageRequest& request) {
    if (request.method == "GET" && request.path.rfind("/library/", 0) == 0)
        return thumbnail(request, request.path.substr(9));
    if (request.method == "POST" && request.path == "/library/import") {
        if (!session_.isCurrent(request))
            return PageResponse::json(409, R"({"error":"another page drives the app now"})");
        return import(request);
    }
    return std::nullopt;
}

PageResponse PhotoPicker::thumbnail(const PageRequest& request,
                                    const std::string& localIdentifier) {
    // Text that is no number gives 0 and so 32, and 5000 gives 1024. The clamped value goes into
    // the key, so sizes 5 and 32 share one thumbnail.
    int size = std::clamp(std::atoi(request.query_("size").c_str()), 32, 1024);
    // The v value is part of the key, so a photo asked for with a new v is encoded again rather
    // than found here.
    std::string key = localIdentifier + "@" + std::to_string(size) + "@" + request.query_("v");
    {
        // The lock covers the lookup alone; the decoding below runs without it, so a slow photo
        // does not hold up other thumbnails.
        std::lock_guard lock(thumbnailsMutex_);
        auto it = thumbnails_.find(key);
        if (it != thumbnails_.end())
            return thumbnailResponse(it->second);
    }
    auto found = ph::detail::LibraryAccess::fetchAllAssets(*context_.library);
    for (std::size_t i = 0; i < found.count(); ++i) {
        if (found.objectAtIndex(i).localIdentifier() != localIdentifier)
            continue;
        auto data =
            ph::PhotosPickerItem::fromAsset(found.objectAtIndex(i)).loadTransferableAndWait();
        if (!data)
            return PageResponse::text(404, "The photo has no data.");
        ci::CIImageOptions decode;
        decode.applyOrientationProperty = true;
        auto image = ci::CIImage::decodeReduced(*data, std::size_t(size), decode);
        // A photo with transparency keeps it (PNG); the rest are sent as JPEG.
        const auto& properties = image.properties();
        auto hasAlpha = properties.is_object() ? properties.find(cg::kCGImagePropertyHasAlpha)
                                               : properties.end();
        // A missing or non-boolean property counts as opaque.
        bool alpha =
            hasAlpha != properties.end() && hasAlpha->is_boolean() && hasAlpha->get<bool>();
        auto encoded = encodeFitted(image, size, size, alpha);
        std::lock_guard lock(thumbnailsMutex_);
        thumbnails_[key] = encoded;
        thumbnailOrder_.push_back(key);
        // Entries leave in the order they were made, and a hit does not move its key back in line.
        while (thumbnailOrder_.size() > kMaximumThumbnails) {
            thumbnails_.erase(thumbnailOrder_.front());
            thumbnailOrder_.pop_front();
        }
        return thumbnailResponse(encoded);
    }
    return PageResponse::text(404, "No such photo.");
}

// Uploads are taken one by one and sorted into imported, refused or notImported. One success is
// enough for 200; with none, files left over by a stop give 503 and refusals alone give 422. Two
// files, one added and one refused, answer 200 with both lists. A library that turns out to be
// unavailable ends the import at once with 503.
PageResponse PhotoPicker::import(const PageRequest& request) {
    if (request.uploads.empty())
        return PageResponse::json(400, R"({"error":"No photo was sent."})");
    if (auto reason = context_.library->unavailableReason())
        return PageResponse::json(503, json({{"error", reason->what()}}).dump());
    std::string unused;
    // The dates come as an array in the order of the uploads. An absent field reads as an empty
    // array and unparsable text as null, and either way the photos go in without a date.
    json modified =
        parsePageMessage(request.fields.count("modified") ? request.fields.at("modified")
                                                          : std::string("[]"),
                         unused)
            .value_or(json());
    // Each file is added on its own: one the library cannot take is named with its reason, and
    // the others still go in.
    json imported = json::array(), refused = json::array(), notImported = json::array();
    for (std::size_t i = 0; i < request.uploads.size(); ++i) {
        const auto& upload = request.uploads[i];
        // The file name comes from the browser: keep only its last component.
        std::string name = std::filesystem::path(upload.fileName).filename().string();
        // At a stop the photo being written is finished; the ones not begun are named.
        if (session_.isStopping()) {
            notImported.push_back(name + " was not added: the app is stopping.");
            continue;
        }
        std::span<const std::uint8_t> data(
            reinterpret_cast<const std::uint8_t*>(upload.content.data()), upload.content.size());
        // The reason reads after the file's name ("a.gif is not ..."); the library's errors
        // begin with the name they were given.
        auto refuse = [&](const std::string& why) {
            std::string reason = why;
            // For a.gif, the reason "a.gif is not a JPEG" loses 6 characters, the name and its
            // space. Both the name as sent and its last component are tried; a reason that begins
            // with neither gets the prefix instead.
            if (reason.rfind(upload.fileName + " ", 0) == 0)
                reason.erase(0, upload.fileName.size() + 1);
            else if (reason.rfind(name + " ", 0) == 0)
                reason.erase(0, name.size() + 1);
            else
                reason = "could not be added: " + reason;
            refused.push_back({{"name", name}, {"reason", reason}});
        };
        if (!cg::CGImageSource::create(data)) {
            refuse(upload.fileName + " is not a JPEG, PNG or HEIF image");
            continue;
        }
        std::optional<ph::Date> date;
        if (modified.is_array() && i < modified.size() && modified[i].is_number()) {
            double millis = modified[i].get<double>();
            // A value of 1000 is one second after 1970 began; zero, negative and non-finite
            // numbers leave the date empty.
            if (std::isfinite(millis) && millis > 0 && millis < 1e15)
                date = ph::Date(std::chrono::duration_cast<ph::Date::duration>(
                    std::chrono::duration<double, std::milli>(millis)));
        }
        std::vector<std::uint8_t> bytes(upload.content.begin(), upload.content.end());
        // The import decodes the photo whole before it adds anything.
        try {
            imported.push_back(ph::importPhoto(*context_.library, std::move(bytes), name, date));
        } catch (const ph::PHPhotosError& error) {
            // Found damaged while adding: the person is told why, and what was added before.
            if (error.code() == ph::PHPhotosErrorCode::libraryUnavailable)
                return PageResponse::json(
                    503, json({{"error", error.what()}, {"imported", imported}}).dump());
            refuse(error.what());
        } catch (const std::exception& error) {
            refuse(error.what());
        }
    }
    if (imported.empty() && !notImported.empty())
        return PageResponse::json(503, json({{"error", "The app is stopping: no photo was added."},
                                             {"imported", imported},
                                             {"refused", refused},
                                             {"notImported", notImported}})
                                           .dump());
    if (imported.empty())
        return PageResponse::json(422, json({{"imported", imported}, {"refused", refused}}).dump());
    context_.library->flush();
    // The version goes up before the empty task is posted, so when the main executor runs that
    // task the new version is already there.
    libraryVersion_.fetch_add(1);
    concurrency::MainExecutor::shared().post([] {});
    json answer = {{"imported", imported}, {"refused", refused}};
    if (!notImported.empty())
        answer["notImported"] = notImported;
    return PageResponse::json(200, answer.dump());
}

void PhotoPicker::photoLibraryDidChange(const ph::PHChange&) {
    // This is the library's thread: the version is atomic and can be raised here, but hostDirty
    // belongs to the main thread and is set there.
    libraryVersion_.fetch_add(1);
    context_.post([this] { context_.hostDirty = true; });
}

} // namespace ui::browser
