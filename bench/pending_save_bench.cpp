// Keeping an unsaved 4032 x 3024 result on disk, ours against libheif alone: our side is the
// store's whole save (render to 8-bit RGBA, HEIF encode, manifest, staging folder, the move into
// place); the reference hands the same pixels straight to libheif with the same encoder, quality
// (95) and preset, into memory. The sides take turns, three rounds each, every run in its own
// child process so that its peak resident memory is its own.
//
//     bench_pending_save [--iterations N]    (timed runs per round, 3 by default)
//
// prints one line:
//     bench pending_save ratio=<ours/reference> ours_ms=<median> ref_ms=<median>
//     ours_peak_mb=<n> ref_peak_mb=<n>
#include "bench/bench_support.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libheif/heif.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 4032, kHeight = 3024;
constexpr int kQuality = 95;             // the store's 0.95
const char* const kPreset = "ultrafast"; // the image layer's HEIF preset

// A folder of its own under the system's temporary folder, removed at the end.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "vx-bench-pending-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// ---- Ours ------------------------------------------------------------------------------------

vx::PendingResult ourResult() {
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
    bench::makePhoto(kWidth, kHeight, [&](int x, int y, const std::uint8_t rgb[3]) {
        std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + x) * 4];
        std::memcpy(p, rgb, 3);
        p[3] = 255;
    });
    auto bitmap = cg::CGImage::create(kWidth, kHeight, 8, 32, kWidth * 4, cg::CGColorSpace::sRGB(),
                                      {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels));
    const cg::ImageProperties metadata = {
        {"Orientation", 1},
        {"PixelWidth", kWidth},
        {"PixelHeight", kHeight},
        {"{Exif}", {{"DateTimeOriginal", "2024:05:06 07:08:09"}, {"OffsetTimeOriginal", "+02:00"}}},
        {"{TIFF}", {{"Make", "Vestrix"}, {"Model", "Bench"}}}};
    return {"bench-photo", ci::CIImage(*bitmap), metadata, foundation::Date::now()};
}

// ---- Reference (libheif) ---------------------------------------------------------------------

std::vector<std::uint8_t> referencePixels() {
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    bench::makePhoto(kWidth, kHeight, [&](int x, int y, const std::uint8_t p[3]) {
        std::memcpy(&rgb[(std::size_t(y) * kWidth + x) * 3], p, 3);
    });
    return rgb;
}

void check(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok) {
        std::fprintf(stderr, "%s: %s\n", what, error.message ? error.message : "?");
        std::exit(1);
    }
}

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

std::vector<std::uint8_t> referenceEncode(const std::vector<std::uint8_t>& rgb) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder), "encoder");
    check(heif_encoder_set_lossy_quality(encoder, kQuality), "quality");
    check(heif_encoder_set_parameter_string(encoder, "preset", kPreset), "preset");

    heif_image* image = nullptr;
    check(heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                            &image),
          "image");
    check(heif_image_add_plane(image, heif_channel_interleaved, kWidth, kHeight, 8), "plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(plane + std::size_t(y) * stride, &rgb[std::size_t(y) * kWidth * 3],
                    std::size_t(kWidth) * 3);
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(image, nclx);
    heif_nclx_color_profile_free(nclx);

    heif_image_handle* handle = nullptr;
    check(heif_context_encode_image(context, image, encoder, nullptr, &handle), "encode");
    std::vector<std::uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendTo;
    check(heif_context_write(context, &writer, &out), "write");
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (!ci::heifEncoderAvailable()) {
        std::fprintf(stderr, "pending_save: libheif has no HEVC encoder here\n");
        return 1;
    }
    // The encoder's speed follows the machine's load: the sides take turns run by run.
    const int iterations = bench::iterationsArgument(argc, argv, 9);
    const auto ours = [] {
        auto scratch = std::make_shared<const ScratchFolder>();
        auto store = std::make_shared<vx::FilePendingResultStore>(
            scratch->path / "Application Support" / "PendingResult",
            [] { return foundation::Date::now(); }, foundation::FileManager::defaultManager());
        auto result = std::make_shared<const vx::PendingResult>(ourResult());
        bench::TimedSide side =
            bench::timed([store, result] { concurrency::syncWait(store->savePending(*result)); });
        side.finish = [scratch, store] {
            std::fprintf(stderr, "pending_save: ours wrote %ju bytes of HEIF\n",
                         std::uintmax_t(fs::file_size(store->directory() / "result.heic")));
        };
        return side;
    };
    const auto reference = [] {
        auto rgb = std::make_shared<const std::vector<std::uint8_t>>(referencePixels());
        auto bytes = std::make_shared<std::size_t>(0);
        bench::TimedSide side =
            bench::timed([rgb, bytes] { *bytes = referenceEncode(*rgb).size(); });
        side.finish = [bytes] {
            std::fprintf(stderr, "pending_save: libheif gave %zu bytes of HEIF\n", *bytes);
        };
        return side;
    };
    const bench::Comparison result = bench::alternate(iterations, ours, reference);
    bench::printSummary("pending_save", result.ours, result.reference);
    return 0;
}
