// libFuzzer target for the property-list readers: any bytes either read as a property list or
// fail with foundation::PropertyListError; what was read writes in each form it is valid for and
// reads back. Anything else (a crash, a sanitizer report, another exception) is a bug.
//
//     cmake --preset asan -DVX_FUZZ=ON && cmake --build --preset asan
//     ctest --preset asan -R fuzz_property_lists
#include "platform/foundation/property_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using foundation::PropertyListError;
using foundation::PropertyListFormat;
using foundation::PropertyListSerialization;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    foundation::PropertyListValue value;
    try {
        value = PropertyListSerialization::propertyList(std::span<const std::uint8_t>(data, size));
    } catch (const PropertyListError&) {
        return 0;
    }
    for (PropertyListFormat format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
        if (!PropertyListSerialization::isValid(value, format))
            continue;
        try {
            (void)PropertyListSerialization::propertyList(
                PropertyListSerialization::data(value, format));
        } catch (const PropertyListError&) {
            std::abort(); // what we wrote must read back
        }
    }
    return 0;
}
