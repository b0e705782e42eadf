/*
 * Builds small image files byte by byte and wraps the photo library's callback requests in
 * blocking calls for tests. The JPEG and PNG builders share one TIFF writer for their EXIF, and
 * withoutExif walks the same segment and chunk layouts to take it out again. The request helpers
 * park on a future until the library answers. The fixture ties these together: it opens a library
 * over a temporary folder, and its create, fetch and edit steps are meant to be used in that
 * order.
 */
#include "tests/platform/photos/photos_test_support.h"

#include <fstream>

namespace photos_test {

namespace {

// Writes the high byte first, so 0x1234 becomes 12 34. JPEG segment lengths and PNG and HEIF sizes
// all use this order.
void put16(Bytes& out, std::uint32_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

void putText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// A TIFF block: IFD0 with the orientation and the EXIF pointer, then the EXIF IFD with the two
// date texts, then the texts themselves.
Bytes tiffBlock(const Exif& exif) {
    const bool little = exif.littleEndian;
    // These two lambdas hide the namespace-level functions of the same names, so the rest of the
    // block follows the chosen byte order. In little-endian form 0x11223344 is written as 44 33 22
    // 11.
    auto put16 = [little](Bytes& out, std::uint32_t value) {
        out.push_back(std::uint8_t(little ? value : value >> 8));
        out.push_back(std::uint8_t(little ? value >> 8 : value));
    };
    auto put32 = [little, put16](Bytes& out, std::uint32_t value) {
        put16(out, little ? value & 0xFFFF : value >> 16);
        put16(out, little ? value >> 16 : value & 0xFFFF);
    };
    // Kept in ascending tag order, as TIFF requires of directory entries.
    std::vector<std::pair<std::uint16_t, std::string>> texts;
    if (!exif.dateTimeOriginal.empty())
        texts.emplace_back(0x9003, exif.dateTimeOriginal);
    if (!exif.offsetTimeOriginal.empty())
        texts.emplace_back(0x9011, exif.offsetTimeOriginal);
    std::uint32_t ifd0Count = (exif.orientation ? 1 : 0) + (texts.empty() ? 0 : 1);
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link. With an orientation and
    // both texts, IFD0 has 2 entries, so the EXIF directory starts at 8 + 2 + 24 + 4 = 38 and the
    // texts at 38 + 2 + 24 + 4 = 68.
    std::uint32_t exifOffset = 8 + 2 + 12 * ifd0Count + 4;
    std::uint32_t dataOffset = exifOffset + 2 + 12 * std::uint32_t(texts.size()) + 4;

    Bytes out;
    putText(out, little ? "II" : "MM");
    put16(out, 42);
    put32(out, 8);
    put16(out, ifd0Count);
    if (exif.orientation) {
        // A single 16-bit value fills half of the entry's 4-byte value field, so a zero pads the
        // rest.
        put16(out, 0x0112), put16(out, 3), put32(out, 1);
        put16(out, exif.orientation), put16(out, 0);
    }
    if (!texts.empty())
        put16(out, 0x8769), put16(out, 4), put32(out, 1), put32(out, exifOffset);
    put32(out, 0);
    // Without texts no EXIF pointer was written either, so the block ends after IFD0.
    if (texts.empty())
        return out;
    put16(out, std::uint32_t(texts.size()));
    // Tracks where each text will land. A 19-character date at 68 takes 20 bytes with its
    // terminator, which puts the offset text at 88.
    std::uint32_t at = dataOffset;
    for (const auto& [tag, text] : texts) {
        put16(out, tag), put16(out, 2), put32(out, std::uint32_t(text.size() + 1)), put32(out, at);
        at += std::uint32_t(text.size() + 1);
    }
    put32(out, 0);
    // Must run in the same order as the entries above, or their offsets would point at the wrong
    // text.
    for (const auto& [tag, text] : texts) {
        putText(out, text);
        out.push_back(0);
    }
    return out;
}

// The length field counts the data alone, not the type or the checksum.
void putChunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, std::uint32_t(data.size()));
    putText(out, type);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, 0); // the library does not check chunk checksums
}

} // namespace

Bytes jpegBytes(const Exif& exif, std::uint8_t payload) {
    Bytes out{0xFF, 0xD8};
    // An offset text by itself does not bring in an EXIF block; an orientation or a date is
    // needed.
    if (exif.orientation || !exif.dateTimeOriginal.empty()) {
        Bytes tiff = tiffBlock(exif);
        out.push_back(0xFF), out.push_back(0xE1);
        // A JPEG segment length includes its own 2 bytes; the 6 are the signature that comes
        // before the TIFF data.
        put16(out, std::uint32_t(2 + 6 + tiff.size()));
        // The explicit length keeps the two zero bytes, which a plain C string would drop.
        putText(out, std::string("Exif\0\0", 6));
        out.insert(out.end(), tiff.begin(), tiff.end());
    }
    out.push_back(0xFF), out.push_back(0xDB), put16(out, 2 + 16);
    // The payload value has no meaning as image data; it makes files differ so tests can tell them
    // apart.
    out.insert(out.end(), 16, payload);
    out.push_back(0xFF), out.push_back(0xD9);
    return out;
}

Bytes pngBytes(std::optional<Exif> exif, std::uint8_t payload) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(out, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    putChunk(out, "IDAT", Bytes(12, payload));
    if (exif)
        putChunk(out, "eXIf", tiffBlock(*exif));
    putChunk(out, "IEND", {});
    return out;
}

Bytes heifBytes(const char* brand) {
    Bytes out;
    // The box size covers six 4-byte fields: size, type, major brand, version and two compatible
    // brands. It is right only for a 4-character brand, and the text after it lies outside the
    // box.
    put32(out, 24);
    putText(out, "ftyp");
    putText(out, brand);
    put32(out, 0);
    putText(out, "mif1");
    putText(out, brand);
    putText(out, "not really a HEIF body");
    return out;
}

Bytes withoutExif(const Bytes& data) {
    Bytes out;
    if (data.size() >= 8 && data[0] == 0x89) {
        out.assign(data.begin(), data.begin() + 8);
        // A chunk takes 12 bytes besides its data: length, type and checksum. The loop copies
        // whole chunks and skips those typed eXIf.
        for (std::size_t at = 8; at + 12 <= data.size();) {
            // The first byte is widened before the shift, since shifting it by 24 as an int could
            // overflow.
            const std::size_t length = (std::size_t(data[at]) << 24) | (data[at + 1] << 16) |
                                       (data[at + 2] << 8) | data[at + 3];
            if (std::string(data.begin() + at + 4, data.begin() + at + 8) != "eXIf")
                out.insert(out.end(), data.begin() + at, data.begin() + at + 12 + length);
            at += 12 + length;
        }
        return out;
    }
    out.assign(data.begin(), data.begin() + 2);
    std::size_t at = 2;
    // Stops at the start of scan or the end marker, because scan data is not divided into sized
    // segments. What remains is copied as it stands.
    while (at + 4 <= data.size() && data[at + 1] != 0xDA && data[at + 1] != 0xD9) {
        const std::size_t length = (data[at + 2] << 8) | data[at + 3];
        // APP1 can also carry other data such as XMP, so the marker alone does not decide; the
        // signature is checked too.
        const bool exif = data[at + 1] == 0xE1 &&
                          std::string(data.begin() + at + 4, data.begin() + at + 8) == "Exif";
        if (!exif)
            out.insert(out.end(), data.begin() + at, data.begin() + at + 2 + length);
        at += 2 + length;
    }
    out.insert(out.end(), data.begin() + at, data.end());
    return out;
}

Bytes textBytes() {
    std::string text = "shopping list: milk, eggs\n";
    return Bytes(text.begin(), text.end());
}

ph::Date utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    // The calendar types are fully qualified because the parameters hide their names. The sum
    // counts from the epoch in UTC, so the machine's time zone plays no part.
    return sys_days(std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}) +
           hours(hour) + minutes(minute) + seconds(second);
}

ph::Date fixedNow() {
    return utc(2024, 3, 3, 13, 5, 9);
}

// The callback stores into a local promise, so the answer has to arrive before this returns. A
// failed request comes back in the error field and is not thrown.
ImageAnswer requestImage(const ph::PHAsset& asset, ph::PHImageRequestOptions options) {
    std::promise<ImageAnswer> promise;
    auto future = promise.get_future();
    ph::PHImageManager::defaultManager().requestImageDataAndOrientation(
        asset, options,
        [&](std::optional<Bytes> data, std::string type, ph::PHImageOrientation orientation,
            const ph::PHImageRequestInfo& info) {
            promise.set_value({std::move(data), std::move(type), orientation, info.error});
        });
    return await(future);
}

EditingAnswer requestEditingInput(const ph::PHAsset& asset) {
    std::promise<EditingAnswer> promise;
    auto future = promise.get_future();
    ph::PHContentEditingInputRequestOptions options;
    options.networkAccessAllowed = true;
    asset.requestContentEditingInput(options, [&](std::optional<ph::PHContentEditingInput> input,
                                                  const ph::PHContentEditingInputInfo& info) {
        promise.set_value({std::move(input), info.error});
    });
    return await(future);
}

// Failures are recorded without stopping the test, and internalError is returned as a filler. A
// test that expects internalError still fails through the recorded failure.
ph::PHPhotosErrorCode errorCode(const std::exception_ptr& error) {
    if (!error) {
        ADD_FAILURE() << "expected an error";
        return ph::PHPhotosErrorCode::internalError;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ph::PHPhotosError& photosError) {
        return photosError.code();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "not a photos error: " << other.what();
    }
    return ph::PHPhotosErrorCode::internalError;
}

// Uses the error_code overloads for the walk, so a folder that does not exist gives an empty set
// instead of an exception.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file())
            names.insert(it->path().filename().string());
    return names;
}

// Replaces earlier content. The stream closes on return, so the data has been handed to the system
// before a caller passes the path on.
void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

LibraryTest::LibraryTest() {
    reopen();
}

void LibraryTest::reopen() {
    // The old library is destroyed first. Assigning over it would construct the new one while the
    // old one still had the same folder open.
    library_.reset();
    ph::PHPhotoLibrary::Options options;
    // Reads now_ at each call, so a test can move the clock without reopening.
    options.now = [this] { return now_; };
    library_ = std::make_unique<ph::PHPhotoLibrary>(libraryFolder(), options);
}

void LibraryTest::grantAll() {
    library_->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                     ph::PHAuthorizationStatus::authorized);
    library_->setAuthorizationStatus(ph::PHAccessLevel::addOnly,
                                     ph::PHAuthorizationStatus::authorized);
}

// The identifier comes from the placeholder inside the change block and is read after the blocking
// call returns. With no creation date given, the library is left to choose one.
std::string LibraryTest::create(const Bytes& data, std::optional<ph::Date> creationDate) {
    std::string id;
    library_->performChangesAndWait([&](ph::PHChangeContext& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(ph::PHAssetResourceType::photo, data);
        request.setCreationDate(creationDate);
        id = request.placeholderForCreatedAsset().localIdentifier;
    });
    return id;
}

ph::PHAsset LibraryTest::fetch(const std::string& id) {
    auto result = library_->fetchAssets({id});
    // Stops here with a clear message, since an empty result has no first object to dereference.
    if (result.empty())
        throw std::runtime_error("no asset " + id);
    return *result.firstObject();
}

// Follows the library's editing sequence: ask for the input, build an output from it, attach the
// adjustment, write the rendered file, then submit the change. The file has to be in place before
// the submission refers to it.
void LibraryTest::edit(const ph::PHAsset& asset, const Bytes& rendered,
                       const ph::PHAdjustmentData& adjustment, const char* type) {
    auto answer = requestEditingInput(asset);
    if (!answer.input)
        std::rethrow_exception(answer.error);
    ph::PHContentEditingOutput output(*answer.input);
    output.setAdjustmentData(adjustment);
    writeFile(output.renderedContentURL(type), rendered);
    library_->performChangesAndWait([&](ph::PHChangeContext& changes) {
        changes.changeRequestForAsset(asset).setContentEditingOutput(output);
    });
}

} // namespace photos_test
