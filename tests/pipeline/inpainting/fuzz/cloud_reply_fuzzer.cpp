// libFuzzer target for the cloud function's reply: the body is JSON, its image strict base64 of
// an encoded image. Any bytes are parsed the way the reply is (JSON without exceptions, then the
// "image"/"bytesBase64Encoded" string, base64, the image decoder with its pixel limit); the raw
// bytes also go through both base64 modes. Nothing may crash or throw past the readers' errors.
//
//     cmake --preset asan -DVX_FUZZ=ON && cmake --build --preset asan
//     ctest --preset asan -R fuzz_cloud_reply
#include "pipeline/inpainting/firebase_cloud_inpainter.h"
#include "platform/coreimage/image_error.h"
#include "platform/foundation/base64.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace {

void decodeImage(std::string_view text) {
    const auto bytes = foundation::base64Decoded(text);
    if (!bytes)
        return;
    try {
        // A small pixel limit keeps each run quick; the limit itself is what is exercised.
        (void)vx::decodeAssumingSRGB(*bytes, 1 << 16);
    } catch (const ci::ImageError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)foundation::base64Decoded(text, foundation::Base64Whitespace::ignored);
    const nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object())
        return 0;
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object())
        return 0;
    const auto image = result->find("image");
    if (image == result->end() || !image->is_object())
        return 0;
    const auto encoded = image->find("bytesBase64Encoded");
    if (encoded != image->end() && encoded->is_string())
        decodeImage(encoded->get_ref<const std::string&>());
    return 0;
}
