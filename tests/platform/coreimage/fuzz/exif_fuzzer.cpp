// libFuzzer target for the EXIF reader: any bytes (a TIFF structure, with or without the
// "Exif\0\0" prefix) add what they validly hold to the properties, or nothing; the properties read
// write back as EXIF. Anything else (a crash, a sanitizer report, an exception) is a bug.
//
//     cmake --preset asan -DVX_FUZZ=ON && cmake --build --preset asan
//     ctest --preset asan -R fuzz_exif
#include "platform/coreimage/internal/codecs.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cg::ImageProperties properties = cg::ImageProperties::object();
    ci::internal::readExif(std::span<const std::uint8_t>(data, size), properties);
    (void)ci::internal::writeExif(properties, 64, 48);
    return 0;
}
