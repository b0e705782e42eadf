/*
 * Gathers an app's requested library changes and turns them into one checked change set.
 * `PHChangeContext` hands out creation and change requests and notes deletions; the requests only
 * store what they are given. The content is read and checked in `takeChangeSet`, through
 * `checkCreation` and `checkEdit`, so source files and rendered files must be in place by then.
 * The first failed check throws, and no change set comes out.
 */
#include "platform/photos/change_request.h"

#include "platform/coreimage/cg_image_source.h"
#include "platform/photos/internal/library_store.h"
#include "platform/photos/photos_error.h"

#include <algorithm>
#include <cassert>

namespace ph {

namespace {

// The entries of an original's properties that an edit carries over.
constexpr std::string_view kCarriedKeys[] = {
    cg::kImagePropertyExifData,         cg::kImagePropertyXMPData,
    cg::kImagePropertyIPTCData,         cg::kCGImagePropertyExifDictionary,
    cg::kCGImagePropertyTIFFDictionary, cg::kCGImagePropertyGPSDictionary};

// HEIC and HEIF count as one family, so a file declared as one and sniffed as the other passes,
// while JPEG against PNG does not.
bool sameFamily(detail::ImageFormat a, detail::ImageFormat b) {
    auto heif = [](detail::ImageFormat f) {
        return f == detail::ImageFormat::heic || f == detail::ImageFormat::heif;
    };
    return a == b || (heif(a) && heif(b));
}

// Goes through all resources before touching the content, so a wrong type or a second photo is
// refused without reading a file.
detail::CreationChange checkCreation(const PHAssetCreationRequest& request) {
    const PHAssetCreationRequest::Resource* photo = nullptr;
    for (const auto& resource : request.resources()) {
        if (resource.type != PHAssetResourceType::photo)
            throw PHPhotosError(PHPhotosErrorCode::changeNotSupported,
                                "The photo library holds photo resources only");
        if (photo)
            throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                                "A creation request takes one photo resource");
        photo = &resource;
    }
    if (!photo)
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            "A creation request needs a photo resource");

    detail::CreationChange creation;
    creation.localIdentifier = request.localIdentifier();
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&photo->content)) {
        // Bytes held in memory get the same limit that `readFile` is given for a file.
        if (bytes->size() > detail::kMaxResourceBytes)
            throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                                "The photo resource is too large for the photo library");
        creation.data = *bytes;
    } else {
        creation.data = detail::readFile(std::get<std::filesystem::path>(photo->content),
                                         detail::kMaxResourceBytes);
    }
    // The bytes decide the format, not the file name or the declared type. A declared type can
    // only cause a refusal; what is stored is the sniffed format.
    auto format = detail::sniffImageFormat(creation.data);
    if (!format)
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            "The photo resource is not a JPEG, PNG or HEIF image");
    if (!photo->options.uniformTypeIdentifier.empty()) {
        auto declared =
            detail::imageFormatFromUniformTypeIdentifier(photo->options.uniformTypeIdentifier);
        if (!declared || !sameFamily(*declared, *format))
            throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                                "The photo resource is not of type " +
                                    photo->options.uniformTypeIdentifier);
    }
    creation.format = *format;
    auto metadata = detail::readEmbeddedMetadata(creation.data, *format);
    creation.orientation = metadata.orientation;
    creation.captureDate = metadata.captureDate;
    creation.creationDate = request.creationDate();
    creation.originalFilename = photo->options.originalFilename;
    // Mostly for photos added as bytes, since `addResource` takes the name from a file's path. An
    // identifier starting "1A2B3C4D-" gives "IMG_1A2B3C4D." and the extension in capitals.
    if (creation.originalFilename.empty()) {
        std::string extension(detail::fileExtension(*format));
        std::transform(extension.begin(), extension.end(), extension.begin(), ::toupper);
        creation.originalFilename =
            "IMG_" + creation.localIdentifier.substr(0, 8) + "." + extension;
    }
    return creation;
}

// An edit keeps the original's metadata (capture date and offset, place, camera, XMP, IPTC),
// written into the rendered JPEG with the orientation up, since the rendered picture is upright:
// every later read of the photo, and every photo made from it, has them. Nothing when the
// original has none, or when either file cannot be read for it.
std::optional<std::vector<std::uint8_t>>
renderedWithOriginalMetadata(std::span<const std::uint8_t> rendered, detail::LibraryStore& store,
                             const std::string& localIdentifier) {
    // Read from the original even when the photo has been edited before, so metadata does not
    // depend on what an earlier edit kept.
    std::vector<std::uint8_t> original;
    try {
        original = store.readVersion(localIdentifier, /*current=*/false);
    } catch (const PHPhotosError&) {
        return std::nullopt; // the change fails on its own account
    }
    const auto source = cg::CGImageSource::create(std::span<const std::uint8_t>(original));
    std::optional<cg::ImageProperties> properties =
        source ? source->copyPropertiesAtIndex(0) : std::nullopt;
    if (!properties)
        return std::nullopt;
    // One carried entry is enough. An original whose properties hold none of them, only an
    // orientation for instance, leaves the rendered file as it is.
    const bool hasMetadata =
        std::any_of(std::begin(kCarriedKeys), std::end(kCarriedKeys),
                    [&](std::string_view key) { return properties->contains(std::string(key)); });
    if (!hasMetadata)
        return std::nullopt;
    (*properties)[std::string(cg::kCGImagePropertyOrientation)] = 1;
    // The orientation stands in two places, at the top level and in the TIFF dictionary. Both must
    // say 1, or a reader that uses the other one would turn the upright picture again.
    auto tiff = properties->find(std::string(cg::kCGImagePropertyTIFFDictionary));
    if (tiff != properties->end() && tiff->is_object())
        (*tiff)[std::string(cg::kCGImagePropertyTIFFOrientation)] = 1;
    return cg::copyImageSourceSettingProperties(rendered, *properties);
}

// Checks the asset and the adjustment data first and reads the rendered file only once they pass.
detail::EditChange checkEdit(const PHAssetChangeRequest& request,
                             const PHContentEditingOutput& output) {
    const auto& state = output.state();
    if (state->assetLocalIdentifier != request.localIdentifier())
        throw PHPhotosError(PHPhotosErrorCode::changeNotSupported,
                            "The content-editing output was made for another asset");
    if (!state->adjustmentData)
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            "A content-editing output needs adjustment data");
    const auto& adjustment = *state->adjustmentData;
    if (adjustment.formatIdentifier.empty() || adjustment.formatVersion.empty())
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            "Adjustment data needs a format identifier and a format version");
    if (adjustment.data.size() > detail::kMaxAdjustmentDataBytes)
        throw PHPhotosError(PHPhotosErrorCode::invalidResource, "Adjustment data is too large");

    // The path follows the format last chosen through `renderedContentURL`, so the app must have
    // written that file, not one for an earlier choice.
    auto path = state->path(state->format);
    std::vector<std::uint8_t> rendered;
    try {
        rendered = detail::readFile(path, detail::kMaxResourceBytes);
    } catch (const PHPhotosError& error) {
        // Only a missing file gets a message about the edit; other errors go on unchanged.
        if (error.code() == PHPhotosErrorCode::missingResource)
            throw PHPhotosError(PHPhotosErrorCode::missingResource,
                                "The edit's rendered content was not written");
        throw;
    }
    auto format = detail::sniffImageFormat(rendered);
    // PNG is refused by name as well, so it fails even if the state's format were PNG.
    if (!format || !sameFamily(*format, state->format) || *format == detail::ImageFormat::png)
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            "The rendered content is not a " +
                                std::string(detail::uniformTypeIdentifier(state->format)) +
                                " image");
    detail::EditChange edit;
    edit.localIdentifier = request.localIdentifier();
    edit.adjustmentData = adjustment;
    edit.output = state;
    // The chosen format, not the sniffed one: content sniffed as HEIF for a HEIC output is
    // recorded as HEIC.
    edit.format = state->format;
    // Only JPEG content is rewritten. For HEIC, or when there is no metadata to carry,
    // `edit.rendered` stays empty.
    if (*format == detail::ImageFormat::jpeg && state->store)
        edit.rendered =
            renderedWithOriginalMetadata(rendered, *state->store, request.localIdentifier());
    // Must follow the rewriting: when there are new bytes, the orientation has to be read from
    // them, as the app's own file may state another.
    edit.orientation =
        detail::readEmbeddedMetadata(edit.rendered ? *edit.rendered : rendered, *format)
            .orientation;
    return edit;
}

} // namespace

// The state is held by a shared pointer that `checkEdit` also puts in the edit change, so it can
// outlive this object.
PHContentEditingOutput::PHContentEditingOutput(const PHContentEditingInput& input)
    : state_(std::make_shared<State>()) {
    assert(input.store() && "a content-editing input comes from a library");
    state_->assetLocalIdentifier = input.assetLocalIdentifier();
    state_->store = input.store();
    state_->token = detail::makeToken();
}

void PHContentEditingOutput::setAdjustmentData(PHAdjustmentData adjustmentData) {
    state_->adjustmentData = std::move(adjustmentData);
}

const std::optional<PHAdjustmentData>& PHContentEditingOutput::adjustmentData() const {
    return state_->adjustmentData;
}

// Each successful call changes the output's format, and the last one counts: after asking for JPEG
// and then HEIC, `checkEdit` looks for the HEIC file. A refused type throws before the assignment
// and leaves the earlier choice.
std::filesystem::path PHContentEditingOutput::renderedContentURL(std::string_view type) {
    auto format = detail::imageFormatFromUniformTypeIdentifier(type);
    if (!format || *format == detail::ImageFormat::png)
        throw PHPhotosError(PHPhotosErrorCode::changeNotSupported,
                            "Rendered content must be JPEG or HEIF, not " + std::string(type));
    // Both HEIF types share the HEIC path.
    state_->format = *format == detail::ImageFormat::heif ? detail::ImageFormat::heic : *format;
    return state_->path(state_->format);
}

std::string PHContentEditingOutput::renderedContentType() const {
    return std::string(detail::uniformTypeIdentifier(state_->format));
}

const std::string& PHContentEditingOutput::assetLocalIdentifier() const {
    return state_->assetLocalIdentifier;
}

void PHAssetCreationRequest::addResource(PHAssetResourceType type, std::vector<std::uint8_t> data,
                                         const PHAssetResourceCreationOptions& options) {
    resources_.push_back({type, std::move(data), options});
}

void PHAssetCreationRequest::addResource(PHAssetResourceType type,
                                         const std::filesystem::path& fileURL,
                                         const PHAssetResourceCreationOptions& options) {
    // Works on a copy, as the caller's options are const. Without a given name,
    // "/tmp/IMG_0042.HEIC" yields "IMG_0042.HEIC". Only the path is kept here, so the file must
    // stay until the change set is taken.
    PHAssetResourceCreationOptions withName = options;
    if (withName.originalFilename.empty())
        withName.originalFilename = fileURL.filename().string();
    resources_.push_back({type, fileURL, withName});
}

// An edit and a revert exclude each other: each of these two setters clears the other's choice, so
// the last call wins.
void PHAssetChangeRequest::setContentEditingOutput(const PHContentEditingOutput& output) {
    output_ = output;
    revert_ = false;
}

void PHAssetChangeRequest::revertAssetContentToOriginal() {
    output_.reset();
    revert_ = true;
}

PHChangeContext::PHChangeContext() = default;

// Every call starts another photo. Its identifier is made here, so the app can know it before the
// change is carried out.
PHAssetCreationRequest& PHChangeContext::creationRequestForAsset() {
    return creations_.emplace_back(detail::makeLocalIdentifier());
}

// One request per asset: asking twice for the same photo returns the same object, so a second edit
// replaces the first instead of adding another.
PHAssetChangeRequest& PHChangeContext::changeRequestForAsset(const PHAsset& asset) {
    for (auto& request : changes_)
        if (request.localIdentifier() == asset.localIdentifier())
            return request;
    return changes_.emplace_back(asset.localIdentifier());
}

// Repeated assets are noted once, within a call and across calls: A, B, A leaves A, B.
void PHChangeContext::deleteAssets(const std::vector<PHAsset>& assets) {
    for (const auto& asset : assets)
        if (std::find(deletions_.begin(), deletions_.end(), asset.localIdentifier()) ==
            deletions_.end())
            deletions_.push_back(asset.localIdentifier());
}

// Copies from the context's lists without emptying them.
detail::ChangeSet PHChangeContext::takeChangeSet() {
    detail::ChangeSet set;
    for (const auto& request : creations_)
        set.creations.push_back(checkCreation(request));
    for (const auto& request : changes_) {
        // Deletion wins over an edit or revert of the same photo, whichever was asked for first.
        // The edit is not even checked, so a missing rendered file cannot fail the set here.
        if (std::find(deletions_.begin(), deletions_.end(), request.localIdentifier()) !=
            deletions_.end())
            continue;
        // A change request given neither an edit nor a revert adds nothing.
        if (request.contentEditingOutput())
            set.edits.push_back(checkEdit(request, *request.contentEditingOutput()));
        else if (request.reverts())
            set.reverts.push_back(request.localIdentifier());
    }
    set.deletions = deletions_;
    return set;
}

} // namespace ph
