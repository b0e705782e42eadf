// Writes the small seed corpus that the bounded fuzz run in the sanitizer build starts from: tiny
// PNG, JPEG (with and without EXIF) and HEIF files (with and without alpha) made by our own
// encoders, and a truncated copy of each. It also empties the folder the fuzzer writes new inputs
// to, so that every run starts from the same seeds.
//
//     make_seed_corpus <seed folder> <work folder>
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

ci::CIImage picture(std::size_t width, std::size_t height, std::uint8_t alpha) {
    std::vector<std::uint8_t> bytes(width * height * 4);
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bytes[(row * width + x) * 4];
            const double wave = 128 + 100 * std::sin(double(x) * 0.7) * std::cos(double(row));
            const double straight[3] = {255.0 * x / width, 255.0 * row / height, wave};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::lround(straight[c] * alpha / 255.0));
            p[3] = alpha;
        }
    auto image = cg::CGImage::create(width, height, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                                     {cg::CGImageAlphaInfo::premultipliedLast}, std::move(bytes));
    return ci::CIImage(*image);
}

void write(const std::filesystem::path& path, const ci::Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The file and a copy cut in half.
void writeSeed(const std::filesystem::path& folder, const std::string& name,
               const ci::Bytes& data) {
    write(folder / name, data);
    write(folder / ("truncated-" + name),
          ci::Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seed folder> <work folder>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path seeds = argv[1], work = argv[2];
        std::filesystem::remove_all(seeds);
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(seeds);
        std::filesystem::create_directories(work);

        const ci::CIContext context;
        const auto srgb = cg::CGColorSpace::sRGB();
        const ci::CIImage opaque = picture(12, 9, 255), translucent = picture(9, 7, 128);
        writeSeed(seeds, "translucent.png", context.encodePNG(translucent, srgb));
        writeSeed(seeds, "plain.jpg", context.encodeJPEG(opaque, srgb, {0.5}));
        const ci::ImageProperties properties = {
            {"Orientation", 6},
            {"{TIFF}", {{"Orientation", 6}, {"Make", "Seed"}, {"XResolution", 72}}},
            {"{Exif}",
             {{"DateTimeOriginal", "2024:03:03 14:05:09"},
              {"OffsetTimeOriginal", "+01:00"},
              {"ExposureTime", 0.008},
              {"ISOSpeedRatings", {100}},
              {"LensSpecification", {4.2, 4.2, 1.8, 1.8}}}},
            {"{GPS}",
             {{"Latitude", 52.5},
              {"LatitudeRef", "N"},
              {"TimeStamp", "14:05:09.50"},
              {"DateStamp", "2024:03:03"}}},
        };
        writeSeed(seeds, "exif.jpg",
                  context.encodeJPEG(opaque.settingProperties(properties), srgb));
        if (ci::heifEncoderAvailable()) {
            writeSeed(seeds, "opaque.heic", context.encodeHEIF(opaque, srgb, {0.5}));
            writeSeed(seeds, "translucent.heic", context.encodeHEIF(translucent, srgb, {0.5}));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seed_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
