// libFuzzer target for the image decoders: any bytes either decode (and render) or fail with
// ci::ImageError; anything else (a crash, a sanitizer report, another exception) is a bug.
//
// Build and run it in the sanitizer build:
//     cmake --preset asan -DVX_FUZZ=ON
//     cmake --build --preset asan --target fuzz_image_decoders
//     mkdir -p build/asan/fuzz-corpus
//     build/asan/tests/platform/coreimage/fuzz_image_decoders -max_len=200000 \
//         -max_total_time=600 build/asan/fuzz-corpus .cache/photos
// (the sample photos seed the corpus; new inputs are written to the first folder).
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/image_error.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto source = cg::CGImageSource::create(bytes))
        (void)source->copyPropertiesAtIndex(0);
    try {
        const ci::CIImage image = ci::CIImage::decode(bytes, {.applyOrientationProperty = true});
        const cg::CGRect extent = image.extent();
        // A corner of the picture through the renderer reads the decoded pixels.
        (void)ci::CIContext().createCGImage(image, {extent.minX(), extent.minY(),
                                                    std::min(extent.width(), 64.0),
                                                    std::min(extent.height(), 64.0)});
    } catch (const ci::ImageError&) {
    }
    return 0;
}
