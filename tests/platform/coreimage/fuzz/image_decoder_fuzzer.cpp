// libFuzzer target for the image decoders: any bytes either decode (and render) or fail with
// ci::ImageError; anything else (a crash, a sanitizer report, another exception) is a bug.
//
// In the sanitizer build, a bounded run over a small seed corpus is a CTest test:
//     cmake --preset asan -DVX_FUZZ=ON
//     cmake --build --preset asan
//     ctest --preset asan -R fuzz_image_decoders
// For a longer session, seeded with the sample photos (new inputs go to the first folder):
//     mkdir -p build/asan/fuzz-corpus
//     build/asan/tests/platform/coreimage/fuzz_image_decoders -max_len=200000 \
//         -max_total_time=600 build/asan/fuzz-corpus .cache/photos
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
