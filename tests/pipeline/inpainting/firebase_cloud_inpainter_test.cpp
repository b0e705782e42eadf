/*
 * Drives the cloud inpainter end to end against a loopback HTTP server that plays the remote
 * function, and checks the colour matching, size fitting and image decoding helpers directly. A
 * fixture test installs a reply, runs an erase to completion, then inspects the request the server
 * recorded, the returned image or the errors reported to analytics. Requests are unpacked down to
 * their PNG header fields, while oversized or header-only replies are built by hand as PNG bytes.
 * Images come in two vertical conventions, bitmap rows from the top and Core Image y from the
 * bottom, so many helpers flip between them.
 */
#include "pipeline/inpainting/firebase_cloud_inpainter.h"
#include "platform/backend/backend_app.h"
#include "platform/backend/functions.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/foundation/base64.h"
#include "services/general_error.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_analytics.h"

#include <atomic>
#include <barrier>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

namespace {

using nlohmann::json;
using vx::testing::HttpRequest;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using vx::testing::makeBoxMask;
using vx::testing::makeSolidImage;
using vx::testing::Pixel8;
using namespace std::chrono_literals;

// --- Images -------------------------------------------------------------------------------

// Linear floats, exactly as given (no colour space: the values are the working space's).
ci::CIImage
linearImage(std::size_t width, std::size_t height,
            const std::function<vx::testing::PixelF(std::size_t x, std::size_t y)>& at) {
    // Four 32-bit floats per pixel make 16 bytes, which is also where the row stride of width * 16
    // comes from.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(width * height * 16);
    auto* floats = reinterpret_cast<float*>(bytes->data());
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t x = 0; x < width; ++x) {
            // Bitmap row 0 is the top row while `at` takes y from the bottom, so with height 30
            // row 0 asks for y = 29.
            const auto p = at(x, height - 1 - row);
            std::copy(p.begin(), p.end(), floats + (row * width + x) * 4);
        }
    return *ci::CIImage::fromBitmapData(bytes, width * 16,
                                        {static_cast<double>(width), static_cast<double>(height)},
                                        ci::CIFormat::RGBAf, std::nullopt);
}

// The sRGB decoding curve: a short linear piece near black, a power curve above it. Byte 162 gives
// about 0.361 and byte 170 about 0.402, a linear ratio of about 1.11 although the bytes differ by
// only 5 percent.
double linearFromByte(std::uint8_t byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::string pngBase64Of(const ci::CIImage& image) {
    return foundation::base64Encoded(ci::CIContext().encodePNG(image, cg::CGColorSpace::sRGB()));
}

// The linear colour of one pixel (Core Image coordinates).
vx::testing::PixelF linearAt(const ci::CIImage& image, long x, long y) {
    // A 1 × 1 render keeps the check to the pixel asked for. The expectation is the non-fatal kind
    // because fatal gtest assertions need a void function; after a failed render the caller gets
    // zeros.
    auto render = vx::testing::renderFloats(image, cg::CGRect(x, y, 1, 1));
    EXPECT_TRUE(render.has_value());
    return render ? render->at(x, y) : vx::testing::PixelF{};
}

// --- Hand-made PNG data --------------------------------------------------------------------

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    // Bitwise reflected CRC-32, as PNG chunks require. Complementing on entry and exit means an
    // earlier result can be passed as `crc` to continue over more data.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out was set.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG integers are most significant byte first: 4100 is 0x1004 and goes out as 00 00 10 04.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(std::vector<std::uint8_t>& png, const char* type,
              const std::vector<std::uint8_t>& data) {
    // The length counts the data alone, but the checksum below also covers the four type
    // characters, so the two are joined before it is computed. `type` must hold at least four
    // characters.
    putBigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    putBigEndian(png, crc32(typed.data(), typed.size()));
}

// A valid black 1-bit greyscale PNG of width × height (stored, uncompressed deflate blocks), so
// that its pixel count, not its byte size, is what is large. Without pixels when `headerOnly`.
std::vector<std::uint8_t> blackPNG(std::uint32_t width, std::uint32_t height,
                                   bool headerOnly = false) {
    // The fixed PNG signature takes eight bytes, which every header offset in SentImage counts
    // from.
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header.insert(header.end(),
                  {1, 0, 0, 0, 0}); // 1 bit, greyscale, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    if (!headerOnly) {
        // A row is one filter byte plus its bits rounded up to whole bytes. A width of 4100 gives
        // 1 + 513 = 514 bytes, so 4100 rows take 2,107,400 bytes for 16,810,000 pixels.
        const std::size_t rowBytes = 1 + (width + 7) / 8;
        // This buffer holds the whole uncompressed image. At 200000 × 200000 it would need about 5
        // GB, which is why that size is only made with `headerOnly`.
        const std::vector<std::uint8_t> raw(rowBytes * height, 0);
        std::vector<std::uint8_t> zlib{0x78, 0x01};
        // The two running sums of Adler-32, which the zlib format checks over the uncompressed
        // bytes. With all bytes zero, `a` stays 1 and `b` counts bytes modulo 65521: 2,107,400
        // bytes leave b = 10,728.
        std::uint32_t a = 1, b = 0;
        for (std::uint8_t byte : raw) {
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        for (std::size_t at = 0; at < raw.size();) {
            // A stored block's length field has 16 bits, so longer data is split. The 2,107,400
            // bytes of a 4100 × 4100 image make 32 full blocks and a last one of 10,280 bytes.
            const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
            // The first byte of a block marks whether it is the final one. The length and its
            // complement follow with the low byte first, unlike the PNG fields around them.
            zlib.push_back(at + n == raw.size() ? 1 : 0);
            zlib.insert(zlib.end(),
                        {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                         static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
            zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                        raw.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        // The checksum ends the zlib stream with the most significant byte first, `b` in the upper
        // half.
        putBigEndian(zlib, (b << 16) | a);
        putChunk(png, "IDAT", zlib);
    }
    putChunk(png, "IEND", {});
    return png;
}

// --- The request as the function receives it -----------------------------------------------

struct SentImage {
    std::string base64;
    std::vector<std::uint8_t> png;
    cg::CGImage bitmap; // straight RGBA, top row first

    // The header is read from the raw bytes, so the checks see what was sent and not what a
    // decoder made of it. Offset 16 is the 8-byte signature plus the first chunk's 4-byte length
    // and 4-byte type; height, bit depth and colour type follow at 20, 24 and 25.
    std::uint32_t width() const { return readBigEndian(16); }
    std::uint32_t height() const { return readBigEndian(20); }
    int bitDepth() const { return png.at(24); }
    int colourType() const { return png.at(25); }
    // Takes y from the bottom like Core Image and flips it, because `pixelAt` counts rows from the
    // top.
    Pixel8 at(std::size_t x, std::size_t y) const {
        return vx::testing::pixelAt(bitmap, x, bitmap.height() - 1 - y);
    }

private:
    std::uint32_t readBigEndian(std::size_t offset) const {
        // `at` throws on data shorter than the header, so a cut-off PNG fails the test instead of
        // being read past its end.
        return (std::uint32_t{png.at(offset)} << 24) | (std::uint32_t{png.at(offset + 1)} << 16) |
               (std::uint32_t{png.at(offset + 2)} << 8) | png.at(offset + 3);
    }
};

// Unpacks one image field of the request. A missing key, loose base64 or another image format
// throws, which fails the test with the reason before any pixel is compared.
SentImage sentImage(const json& data, const char* key) {
    const std::string text = data.at(key).get<std::string>();
    auto bytes = foundation::base64Decoded(text);
    if (!bytes)
        throw std::runtime_error(std::string(key) + " is not strict base64");
    auto source = cg::CGImageSource::create(*bytes);
    if (!source || source->type() != "public.png")
        throw std::runtime_error(std::string(key) + " is not a PNG");
    return {text, *bytes, source->createImage()};
}

HttpResponse replyCarrying(const json& result) {
    // Callable functions wrap their return value in a "result" object, just as the request wraps
    // its argument in "data".
    return HttpResponse::text(200, json{{"result", result}}.dump());
}

HttpResponse replyWithImage(const ci::CIImage& image) {
    return replyCarrying({{"image", {{"bytesBase64Encoded", pngBase64Of(image)}}}});
}

// A loopback server standing in for the function, an app of the test's own pointing at it,
// and an inpainter over that app.
class CloudInpainterTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the recorder, the mutex and the handler outlive
    // the server that uses them, and the app and counter outlive the inpainter whose factory
    // refers to them.
    vx::testing::RecordingAnalyticsClients recording;
    std::mutex mutex;
    // Until a test installs its own reply each call gets an error, so a forgotten `replyWith`
    // shows up as a failed erase and not as a plausible result.
    std::function<HttpResponse(const HttpRequest&)> respond = [](const HttpRequest&) {
        return HttpResponse::text(500, R"({"error": {"status": "INTERNAL", "message": "unset"}})");
    };
    HttpServer server{[this](const HttpRequest& request) {
        std::function<HttpResponse(const HttpRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            // The handler is copied under the lock and run after releasing it, so simultaneous
            // requests do not wait for each other's handler and a handler may itself call
            // `replyWith`.
            handler = respond;
        }
        return handler(request);
    }};
    // Reads the server's URL, so it must be declared after the server. The placeholders are filled
    // per call with the project and the region.
    backend::BackendApp app{options(server.url("/{project}/{region}"))};
    // Counts runs of the factory below. It is atomic because erases on two threads may reach the
    // factory at once.
    std::atomic<int> functionsMade{0};
    vx::FirebaseCloudInpainter inpainter{[this](const std::string& region) -> backend::Functions& {
        ++functionsMade;
        // Widens the window in which a second erase could make its own instance.
        std::this_thread::sleep_for(20ms);
        return backend::Functions::functions(app, region);
    }};

    // Static, since it is used while the fixture's members are still being initialised; one test
    // also calls it to build an app with another address.
    static backend::Options options(std::string url) {
        backend::Options o;
        o.projectID = "vestrix-test";
        o.apiKey = "test-key";
        o.functionsURLTemplate = std::move(url);
        o.connectTimeout = 5s;
        o.functionsTimeout = 20s;
        return o;
    }

    void replyWith(std::function<HttpResponse(const HttpRequest&)> handler) {
        std::lock_guard lock(mutex);
        respond = std::move(handler);
    }
    void replyWith(HttpResponse response) {
        // The response is captured by value and copied out per request, so one installed reply can
        // answer any number of calls.
        replyWith([response](const HttpRequest&) { return response; });
    }

    ci::CIImage erase(const ci::CIImage& photo, const ci::CIImage& mask) {
        // Blocks until the erase ends and throws the erase's own error here, which lets tests
        // catch it by type.
        return concurrency::syncWait(inpainter.inpaint(photo, mask));
    }

    // The message of the GeneralError the erase fails with.
    std::string generalErrorOf(const ci::CIImage& photo, const ci::CIImage& mask) {
        try {
            // The image is dropped, as only the failure matters. The other outcomes come back as
            // marker strings, so a failed comparison shows what really happened.
            erase(photo, mask);
        } catch (const vx::GeneralError& error) {
            return error.message();
        } catch (const std::exception& error) {
            return std::string("another error: ") + error.what();
        }
        return "no error";
    }

    json lastRequestData() const {
        const auto requests = server.requests();
        if (requests.empty())
            throw std::runtime_error("no request");
        // Only the newest request is read, so in a loop this must be called after the erase it is
        // meant to check.
        return json::parse(requests.back().body).at("data");
    }

    std::vector<std::string> reportedErrors() const {
        std::vector<std::string> messages;
        // The recorder keeps the message of a captured exception as the call's name. Entries pile
        // up for the whole test, so looping tests compare with an earlier count or with the
        // complete list.
        for (const auto& call : recording.calls("product.captureException"))
            messages.push_back(call.name);
        return messages;
    }
};

TEST(FitSizeToPixelBudget, NeverEnlargesAndTruncatesReducedSides) {
    // 1000 × 1048 is 1,048,000 pixels and stays, while 1024 × 1024 is 1,048,576 and shrinks, so
    // the budget lies between them. For 4032 × 3024 the scale is the square root of budget over
    // pixels, about 0.2932, giving about 1182.2 and 886.6, which truncate to 1182 and 886.
    const struct {
        double width, height, fittedWidth, fittedHeight;
    } cases[] = {
        {4032, 3024, 1182, 886},  {1024, 1024, 1023, 1023}, {1000, 1048, 1000, 1048},
        {1048, 1000, 1048, 1000}, {640, 427, 640, 427},     {3024, 4032, 886, 1182},
    };
    for (const auto& c : cases) {
        const cg::CGSize fitted =
            vx::fitSizeToPixelBudget(vx::kCloudPixelBudget, c.width, c.height);
        EXPECT_EQ(fitted.width, c.fittedWidth) << c.width << " x " << c.height;
        EXPECT_EQ(fitted.height, c.fittedHeight) << c.width << " x " << c.height;
    }
}

TEST_F(CloudInpainterTest, SendsBothImagesAtTheFittedSize) {
    // The request is all this test needs, so the server refuses the call and the erase ends with
    // the call's error.
    replyWith(HttpResponse::text(503, R"({"error": {"status": "UNAVAILABLE", "message": "x"}})"));
    const struct {
        double width, height;
        std::uint32_t sentWidth, sentHeight;
    } cases[] = {{4032, 3024, 1182, 886}, {1000, 1048, 1000, 1048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const cg::CGRect extent(0, 0, c.width, c.height);
        // A constant colour image has no bounds, so it is cropped to the photo's extent to get a
        // definite size.
        const ci::CIImage photo =
            ci::CIImage::constantColor(ci::CIColor(0.2, 0.4, 0.6)).cropped(extent);
        const ci::CIImage mask = ci::CIImage::constantColor(ci::CIColor::white())
                                     .cropped({100, 100, 200, 200})
                                     .composited(ci::CIImage::constantColor(ci::CIColor::clear()))
                                     .cropped(extent);
        EXPECT_THROW(erase(photo, mask), backend::FunctionsError);

        const json data = lastRequestData();
        for (const char* key : {"baseImageB64", "maskImageB64"}) {
            SCOPED_TRACE(key);
            const SentImage sent = sentImage(data, key);
            EXPECT_EQ(sent.width(), c.sentWidth);
            EXPECT_EQ(sent.height(), c.sentHeight);
            EXPECT_EQ(sent.bitDepth(), 8);
            EXPECT_EQ(sent.colourType(), 6) << "RGBA";
        }
    }
    const auto requests = server.requests();
    // The template supplies project and region. The region is the one the inpainter hands to its
    // factory, and the function name is added at the end.
    EXPECT_EQ(requests.back().path, "/vestrix-test/us-central1/removeWithMask");
}

TEST_F(CloudInpainterTest, SendsTheMaskOverThePhotoOverBlackAndAWhiteOnBlackMask) {
    replyWith(HttpResponse::text(503, R"({"error": {"status": "UNAVAILABLE", "message": "x"}})"));
    // 40 × 30 is far below the pixel budget, so nothing is resampled and exact byte comparisons
    // are possible.
    const std::size_t w = 40, h = 30;
    const Pixel8 colour{30, 120, 200, 255};
    // The photo leaves its left ten columns uncovered.
    const ci::CIImage photo(vx::testing::makeBitmap(w, h, [&](std::size_t x, std::size_t) {
        return x < 10 ? Pixel8{0, 0, 0, 0} : colour;
    }));
    // Opaque over [20, 30) × [10, 20), half-transparent over [32, 36) × [10, 20).
    const ci::CIImage mask(vx::testing::makeBitmap(w, h, [&](std::size_t x, std::size_t row) {
        // The bitmap callback counts rows from the top, but the regions are described with y from
        // the bottom.
        const std::size_t y = h - 1 - row;
        if (y < 10 || y >= 20)
            return Pixel8{0, 0, 0, 0};
        if (x >= 20 && x < 30)
            return Pixel8{255, 255, 255, 255};
        if (x >= 32 && x < 36)
            return Pixel8{128, 128, 128, 128};
        return Pixel8{0, 0, 0, 0};
    }));
    EXPECT_THROW(erase(photo, mask), backend::FunctionsError);

    const json data = lastRequestData();
    ASSERT_TRUE(data.is_object());
    // Exactly the two images are sent; an additional field would fail here.
    EXPECT_EQ(data.size(), 2u);
    const SentImage base = sentImage(data, "baseImageB64");
    const SentImage sentMask = sentImage(data, "maskImageB64");
    for (const SentImage* sent : {&base, &sentMask}) {
        EXPECT_EQ(sent->width(), w);
        EXPECT_EQ(sent->height(), h);
        EXPECT_TRUE(std::regex_match(sent->base64, std::regex("^[A-Za-z0-9+/]*={0,2}$")));
        EXPECT_EQ(sent->base64.size() % 4, 0u) << "padded";
        // Re-encoding the decoded bytes must give the same text, which rules out line breaks and
        // stray trailing bits.
        EXPECT_EQ(sent->base64, foundation::base64Encoded(sent->png)) << "one canonical form";
    }

    EXPECT_EQ(base.at(5, 5), (Pixel8{0, 0, 0, 255})) << "uncovered is black";
    EXPECT_EQ(base.at(15, 5), colour) << "the photo's own bytes";
    EXPECT_EQ(base.at(25, 15), (Pixel8{255, 255, 255, 255})) << "the mask's pixels over the photo";
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            ASSERT_EQ(base.at(x, y)[3], 255) << "opaque";

    EXPECT_EQ(sentMask.at(25, 15), (Pixel8{255, 255, 255, 255}));
    EXPECT_EQ(sentMask.at(5, 5), (Pixel8{0, 0, 0, 255}));
    EXPECT_EQ(sentMask.at(15, 25), (Pixel8{0, 0, 0, 255}));
    // x = 34 lies in the half-transparent strip. Half white over black is 128 when mixed in
    // encoded values and about 188 when mixed in linear light, so the bounds below accept either
    // but reject untouched black or full white.
    const Pixel8 half = sentMask.at(34, 15);
    EXPECT_EQ(half[3], 255);
    EXPECT_TRUE(half[0] == half[1] && half[1] == half[2]);
    EXPECT_GT(half[0], 100) << "blended by the mask's alpha";
    EXPECT_LT(half[0], 230) << "blended by the mask's alpha";
}

TEST_F(CloudInpainterTest, SendsAWideGamutPhotoAsItsColoursInSRGB) {
    replyWith(HttpResponse::text(503, R"({"error": {"status": "UNAVAILABLE", "message": "x"}})"));
    // A Display P3 photo's own numbers; the request must carry the colour, not the numbers.
    const Pixel8 raw{170, 60, 60, 255};
    const ci::CIImage photo(vx::testing::makeBitmap(
        8, 8, [&](std::size_t, std::size_t) { return raw; },
        cg::CGImageAlphaInfo::premultipliedLast, cg::CGColorSpace::displayP3()));
    // Only column 0 is masked, so the pixel compared at (4, 4) shows the photo and not the mask
    // drawn over it.
    const ci::CIImage mask =
        vx::testing::makeMask(8, 8, [](std::size_t x, std::size_t) { return x == 0; });
    // Core Image converts the photo itself to give the expected bytes, so no converted colour is
    // hard-coded.
    auto inSRGB = ci::CIContext().createCGImage(photo, {0, 0, 8, 8}, ci::CIFormat::RGBA8,
                                                cg::CGColorSpace::sRGB());
    ASSERT_TRUE(inSRGB);
    const Pixel8 expected = vx::testing::pixelAt(*inSRGB, 4, 4);
    // Guards the test itself: if conversion barely changed red, sending the unconverted numbers
    // would pass too.
    ASSERT_GT(std::abs(int(expected[0]) - int(raw[0])), 8) << "the fixture's numbers must differ";

    EXPECT_THROW(erase(photo, mask), backend::FunctionsError);
    const SentImage base = sentImage(lastRequestData(), "baseImageB64");
    EXPECT_EQ(base.at(4, 4), expected);
    EXPECT_EQ(cg::CGImageSource::create(base.png)->properties()["ProfileName"],
              "sRGB IEC61966-2.1");
}

TEST_F(CloudInpainterTest, RepliesOfTheWrongShapeFailAsDataMissing) {
    const std::string notAnImage =
        foundation::base64Encoded(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
    std::vector<std::uint8_t> truncated =
        ci::CIContext().encodePNG(makeSolidImage({9, 9, 9, 255}, 8, 6), cg::CGColorSpace::sRGB());
    // Half of a valid PNG still has its signature and header, so this case gets past a format
    // check and fails only on the missing pixels.
    truncated.resize(truncated.size() / 2);
    // Each entry breaks the reply one step deeper, from the type of "result" to the pixels. The
    // 200000 × 200000 case is a 45-byte PNG claiming 40 billion pixels, and the 4100 × 4100 one is
    // complete and valid but has 16,810,000 pixels.
    const struct {
        const char* name;
        json result;
    } cases[] = {
        {"data is a string", "image"},
        {"data is an array", json::array({1, 2})},
        {"data is null", nullptr},
        {"no image", json::object()},
        {"image is a string", {{"image", "abc"}}},
        {"image lacks the bytes", {{"image", json::object()}}},
        {"bytes are a number", {{"image", {{"bytesBase64Encoded", 42}}}}},
        {"bytes are not base64", {{"image", {{"bytesBase64Encoded", "not base64!"}}}}},
        {"bytes are unpadded", {{"image", {{"bytesBase64Encoded", "aGVsbG8"}}}}},
        {"bytes are no image", {{"image", {{"bytesBase64Encoded", notAnImage}}}}},
        {"image is truncated",
         {{"image", {{"bytesBase64Encoded", foundation::base64Encoded(truncated)}}}}},
        {"image declares an absurd size",
         {{"image",
           {{"bytesBase64Encoded", foundation::base64Encoded(blackPNG(200000, 200000, true))}}}}},
        {"image has more pixels than a reply may",
         {{"image", {{"bytesBase64Encoded", foundation::base64Encoded(blackPNG(4100, 4100))}}}}},
    };
    const ci::CIImage photo = makeSolidImage({50, 60, 70, 255}, 8, 6);
    const ci::CIImage mask = makeBoxMask(8, 6, 2, 2, 5, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replyWith(replyCarrying(c.result));
        // Errors from earlier cases are still in the recorder, so the count before the erase shows
        // that this case adds exactly one.
        const std::size_t reportedBefore = reportedErrors().size();
        EXPECT_EQ(generalErrorOf(photo, mask), "Data missing");
        const auto reported = reportedErrors();
        ASSERT_EQ(reported.size(), reportedBefore + 1);
        EXPECT_EQ(reported.back(), "Data missing");
    }
}

TEST(DecodeAssumingSRGB, RefusesImagesPastThePixelLimitBeforeDecoding) {
    const std::vector<std::uint8_t> large = blackPNG(4100, 4100);
    EXPECT_FALSE(vx::decodeAssumingSRGB(large).has_value());
    // Decoding the same bytes under a limit of exactly their pixel count shows that the limit
    // caused the refusal above, not a defect in the hand-made PNG, and that the limit is
    // inclusive.
    const auto decoded = vx::decodeAssumingSRGB(large, 4100 * 4100);
    ASSERT_TRUE(decoded.has_value()) << "the same data within a larger limit decodes";
    EXPECT_EQ(decoded->extent(), cg::CGRect(0, 0, 4100, 4100));
}

TEST(DecodeAssumingSRGB, DecodesWithAndWithoutAColourSpaceToAssume) {
    const std::vector<std::uint8_t> png = ci::CIContext().encodePNG(
        makeSolidImage({10, 200, 30, 255}, 4, 3), cg::CGColorSpace::sRGB());
    for (bool colourSpaceFails : {false, true}) {
        SCOPED_TRACE(colourSpaceFails ? "no sRGB space" : "sRGB space");
        // The injected failure lasts as long as this object, so the optional lets one loop body
        // run with and without it.
        std::optional<ci::testing::ScopedFailure> failure;
        if (colourSpaceFails)
            failure.emplace(ci::testing::kColorSpaceFailure);
        const auto decoded = vx::decodeAssumingSRGB(png);
        // Lifted before rendering, so that only the decode runs without a colour space and the
        // bitmap used for checking is made normally.
        failure.reset();
        ASSERT_TRUE(decoded.has_value());
        const auto bitmap = ci::CIContext().createCGImage(*decoded, decoded->extent());
        ASSERT_TRUE(bitmap.has_value());
        EXPECT_EQ(vx::testing::pixelAt(*bitmap, 1, 1), (Pixel8{10, 200, 30, 255}));
    }
}

TEST_F(CloudInpainterTest, ScalesAReplyOfAnotherSizeToTheSentSizeBeforeMatchingColours) {
    // The photo's bottom-left quarter is lighter than the rest. Measured over the whole frame
    // the reply is far off and stays uncorrected; measured over an unscaled reply's extent
    // (that quarter only) it would pass and be pulled to the quarter's colour.
    const std::size_t w = 40, h = 30;
    // In linear light these are about 0.402, 0.100 and 0.361. The quarter against the reply gives
    // a ratio of about 1.11, close enough to correct, but the whole frame averages about 0.18, a
    // ratio near 0.5.
    const Pixel8 light{170, 170, 170, 255}, dark{89, 89, 89, 255}, replied{162, 162, 162, 255};
    const ci::CIImage photo(vx::testing::makeBitmap(w, h, [&](std::size_t x, std::size_t row) {
        return x < w / 2 && row >= h / 2 ? light : dark;
    }));
    const ci::CIImage mask = makeBoxMask(w, h, 28, 18, 34, 24);
    const double replyLinear = linearFromByte(replied[0]);
    ASSERT_GT(linearFromByte(light[0]) / replyLinear, 1.05) << "the quarter alone would pass";

    // Smaller than the sent size, larger, and equal to it. All three must give the same picture.
    const struct { std::size_t width, height; } sizes[] = {{20, 15}, {80, 60}, {40, 30}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        replyWith(replyWithImage(makeSolidImage(replied, size.width, size.height)));
        const ci::CIImage out = erase(photo, mask);
        EXPECT_EQ(out.extent(), photo.extent());
        // (31, 21) is the middle of the mask, where the reply shows. A wrong correction would lift
        // it to about 0.402, well outside the tolerance.
        EXPECT_NEAR(linearAt(out, 31, 21)[0], replyLinear, 0.005);
    }
}

TEST_F(CloudInpainterTest, MatchesTheReplysColoursToThePhotoOnlyWhenEveryChannelIsClose) {
    const std::size_t w = 40, h = 30;
    const Pixel8 photoColour{170, 150, 150, 255};
    const ci::CIImage photo = makeSolidImage(photoColour, w, h);
    const ci::CIImage mask = makeBoxMask(w, h, 15, 10, 25, 20);
    // Ratios are photo over reply in linear light: red 170 against 162 is about 1.11, against 151
    // about 1.30. One unsuitable channel leaves all three uncorrected, and a reply channel of zero
    // gives no usable ratio.
    const struct {
        const char* name;
        Pixel8 reply;
        bool corrected;
    } cases[] = {
        {"every ratio about 1.1", {162, 143, 143, 255}, true},
        {"red ratio 1.3", {151, 150, 150, 255}, false},
        {"a black channel", {162, 0, 143, 255}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replyWith(replyWithImage(makeSolidImage(c.reply, w, h)));
        const auto inside = linearAt(erase(photo, mask), 20, 15);
        for (int channel = 0; channel < 3; ++channel) {
            const double expected =
                linearFromByte(c.corrected ? photoColour[channel] : c.reply[channel]);
            EXPECT_NEAR(inside[channel], expected, 0.004) << "channel " << channel;
        }
    }
}

TEST_F(CloudInpainterTest, KeepsThePhotosBytesOutsideTheBand) {
    const std::size_t w = 200, h = 150;
    const cg::CGImage photoBitmap =
        vx::testing::makeBitmap(w, h, [](std::size_t x, std::size_t row) {
            // Scrambles the position into unrelated neighbouring colours, so a shift or resampling
            // by even a fraction of a pixel would change bytes.
            const std::uint32_t v = static_cast<std::uint32_t>(x * 2654435761u ^ row * 40503u);
            return Pixel8{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                          static_cast<std::uint8_t>(v >> 16), 255};
        });
    const ci::CIImage photo(photoBitmap);
    const std::size_t x0 = 80, y0 = 50, x1 = 120, y1 = 90;
    const ci::CIImage mask = makeBoxMask(w, h, x0, y0, x1, y1);
    // The reply has two black channels, so colour matching leaves it alone and the middle of the
    // hole must come back as pure red.
    replyWith(replyWithImage(makeSolidImage({255, 0, 0, 255}, w, h)));

    const ci::CIImage out = erase(photo, mask);
    ASSERT_EQ(out.extent(), photo.extent());
    const auto bitmap = ci::CIContext().createCGImage(out, out.extent());
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(vx::testing::pixelAt(*bitmap, 100, h - 1 - 70), (Pixel8{255, 0, 0, 255}));

    const std::size_t margin = 4; // the band's 1.5 pixels and the resampling around them
    std::size_t differing = 0;
    for (std::size_t row = 0; row < h; ++row)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t y = h - 1 - row;
            // Skips x from 76 to 123 and y from 46 to 93. The margin is added on the left-hand
            // side because subtracting it from an unsigned coordinate near zero would wrap around.
            if (x + margin >= x0 && x < x1 + margin && y + margin >= y0 && y < y1 + margin)
                continue;
            if (vx::testing::pixelAt(*bitmap, x, row) != vx::testing::pixelAt(photoBitmap, x, row))
                ++differing;
        }
    EXPECT_EQ(differing, 0u);
}

TEST_F(CloudInpainterTest, PassesAFailedCallsOwnErrorOn) {
    replyWith(HttpResponse::text(
        503, R"({"error": {"status": "UNAVAILABLE", "message": "The service is down"}})"));
    const ci::CIImage photo = makeSolidImage({50, 60, 70, 255}, 8, 6);
    const ci::CIImage mask = makeBoxMask(8, 6, 2, 2, 5, 4);
    try {
        erase(photo, mask);
        ADD_FAILURE() << "the erase succeeded";
    } catch (const backend::FunctionsError& error) {
        // The reply's status string decides the code and its message is kept word for word, so
        // callers can tell an outage from a bad reply.
        EXPECT_EQ(error.code(), backend::FunctionsErrorCode::unavailable);
        EXPECT_STREQ(error.what(), "The service is down");
    }
    EXPECT_TRUE(reportedErrors().empty()) << "no \"Data missing\"";
}

TEST_F(CloudInpainterTest, FailsWithTheCallsErrorWhenNothingListens) {
    // Declared before the inpainter, whose factory returns instances made from this app by
    // reference.
    backend::BackendApp unreachable{options(
        "http://127.0.0.1:" + std::to_string(vx::testing::unusedLoopbackPort()) + "/{region}")};
    vx::FirebaseCloudInpainter offline([&](const std::string& region) -> backend::Functions& {
        return backend::Functions::functions(unreachable, region);
    });
    const ci::CIImage photo = makeSolidImage({50, 60, 70, 255}, 8, 6);
    EXPECT_THROW(concurrency::syncWait(offline.inpaint(photo, makeBoxMask(8, 6, 2, 2, 5, 4))),
                 backend::FunctionsError);
    EXPECT_TRUE(reportedErrors().empty()) << "no \"Data missing\"";
}

TEST_F(CloudInpainterTest, EncodingFailuresEndTheEraseBeforeAnyCall) {
    const struct {
        std::string_view point;
        const char* message;
    } cases[] = {{ci::testing::kColorSpaceFailure, "No colour space"},
                 {ci::testing::kPNGEncoderFailure, "Could not make png data"}};
    const ci::CIImage photo = makeSolidImage({50, 60, 70, 255}, 8, 6);
    const ci::CIImage mask = makeBoxMask(8, 6, 2, 2, 5, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Lives for one iteration, so each case fails at its own point only and the next starts
        // with working encoders.
        ci::testing::ScopedFailure failure(c.point);
        EXPECT_EQ(generalErrorOf(photo, mask), c.message);
    }
    // Both failures happen while the images are being prepared, so no request may have reached the
    // server.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(reportedErrors(),
              (std::vector<std::string>{"No colour space", "Could not make png data"}));
}

TEST_F(CloudInpainterTest, TwoErasesStartingTogetherMakeOneFunctionsInstance) {
    const ci::CIImage photo = makeSolidImage({50, 60, 70, 255}, 8, 6);
    const ci::CIImage mask = makeBoxMask(8, 6, 2, 2, 5, 4);
    replyWith(replyWithImage(makeSolidImage({60, 60, 70, 255}, 8, 6)));

    // Releases both threads together. With the factory's 20 ms pause, the second erase asks for
    // the instance while the first is still making it.
    std::barrier start(2);
    std::atomic<int> succeeded{0};
    const auto eraseOnce = [&] {
        start.arrive_and_wait();
        try {
            erase(photo, mask);
            ++succeeded;
        } catch (const std::exception& error) {
            // An exception leaving a thread's function would end the whole test program, so it is
            // turned into a test failure here.
            ADD_FAILURE() << error.what();
        }
    };
    std::thread first(eraseOnce), second(eraseOnce);
    first.join();
    second.join();
    EXPECT_EQ(succeeded.load(), 2);
    // The second erase must have waited for and shared the first one's instance, while the two
    // requests below show that the calls themselves were not merged.
    EXPECT_EQ(functionsMade.load(), 1);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(MatchColors, ScalesEachChannelByTheRatioOfTheMeansOutsideTheMask) {
    using P = vx::testing::PixelF;
    const std::size_t w = 8, h = 8;
    // White over the left half: masked.
    const ci::CIImage mask = linearImage(w, h, [](std::size_t x, std::size_t) {
        return x < 4 ? P{1, 1, 1, 1} : P{0, 0, 0, 1};
    });
    const auto uniform = [&](P outside, P inside) {
        return linearImage(w, h,
                           [=](std::size_t x, std::size_t) { return x < 4 ? inside : outside; });
    };
    // Ratios from 0.8 (0.5 / 0.625) to 1.25 (0.625 / 0.5) are accepted, both ends included; 0.7
    // and 1.3 are not. A mean of 0.001 or less in either image also prevents correction, even
    // where the ratio itself is about 1.1.
    const struct {
        const char* name;
        P result, photo;
        bool corrected;
    } cases[] = {
        {"every ratio 1.1", {0.5, 0.5, 0.5, 1}, {0.55, 0.55, 0.55, 1}, true},
        {"ratios at both ends of the range", {0.5, 0.625, 0.5, 1}, {0.625, 0.5, 0.5, 1}, true},
        {"red ratio 1.3", {0.5, 0.5, 0.5, 1}, {0.65, 0.55, 0.55, 1}, false},
        {"blue ratio 0.7", {0.5, 0.5, 0.5, 1}, {0.55, 0.55, 0.35, 1}, false},
        // Half the frame is masked, so these means are half the values outside.
        {"result green mean 0.001", {0.5, 0.002, 0.5, 1}, {0.55, 0.0022, 0.55, 1}, false},
        {"photo blue mean 0.001", {0.5, 0.5, 0.0019, 1}, {0.55, 0.55, 0.002, 1}, false},
        {"result red mean 0.0004", {0.0008, 0.5, 0.5, 1}, {0.0009, 0.55, 0.55, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside the mask the result is far off; only the outside counts.
        const ci::CIImage result = uniform(c.result, {0.05f, 0.9f, 0.05f, 1});
        // The masked halves hold opposite extremes, 0.05 against 0.9, so letting any of them into
        // the means would push the ratios out of range.
        const ci::CIImage photo = uniform(c.photo, {0.9f, 0.05f, 0.9f, 1});
        const ci::CIImage matched = vx::matchColors(result, photo, mask);
        if (!c.corrected) {
            // Compares image identity and not pixels, so the uncorrected case must hand back the
            // very same image without a filter that changes nothing.
            EXPECT_TRUE(matched.isIdenticalTo(result)) << "returned unchanged";
            continue;
        }
        // x = 6 is in the unmasked half. For the first case 0.5 times the ratio 1.1 must land on
        // the photo's 0.55.
        const P outside = linearAt(matched, 6, 3);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(outside[channel], c.photo[channel], 1e-4) << "channel " << channel;
        EXPECT_FLOAT_EQ(outside[3], 1) << "alpha never changes";
    }
}

TEST(MatchColors, LeavesTheResultWhenItCannotMeasure) {
    const ci::CIImage photo = linearImage(4, 4, [](auto, auto) {
        return vx::testing::PixelF{0.5, 0.5, 0.5, 1};
    });
    const ci::CIImage result = linearImage(4, 4, [](auto, auto) {
        return vx::testing::PixelF{0.45, 0.45, 0.45, 1};
    });
    const ci::CIImage mask = linearImage(4, 4, [](auto, auto) {
        return vx::testing::PixelF{0, 0, 0, 1};
    });
    // The control: with nothing masked, 0.5 / 0.45 is about 1.11 and a correction is applied.
    // Without it the loop below would pass even if matching never did anything.
    EXPECT_FALSE(vx::matchColors(result, photo, mask).isIdenticalTo(result)) << "measurable";
    for (std::string_view failing :
         {std::string_view("CIAreaAverage"), std::string_view("CIColorInvert"),
          ci::testing::kColorSpaceFailure, ci::testing::kRenderFailure}) {
        SCOPED_TRACE(failing);
        // Breaks one step of the measurement at a time: the two filters, the colour space and the
        // render. Each must fall back to the untouched result instead of throwing.
        ci::testing::ScopedFailure failure(failing);
        EXPECT_TRUE(vx::matchColors(result, photo, mask).isIdenticalTo(result));
    }
    // An empty result has no area to average over and must stay empty.
    EXPECT_TRUE(vx::matchColors(ci::CIImage::empty(), photo, mask).extent().isEmpty());
}

} // namespace
