#include "platform/coreimage/cg_color_space.h"

#include "platform/coreimage/failure_injection.h"

namespace cg {

std::optional<CGColorSpace> CGColorSpace::named(std::string_view name) {
    if (ci::testing::shouldFail(ci::testing::kColorSpaceFailure))
        return std::nullopt;
    if (name == kCGColorSpaceSRGB)
        return sRGB();
    if (name == kCGColorSpaceLinearSRGB)
        return linearSRGB();
    if (name == kCGColorSpaceDeviceRGB)
        return deviceRGB();
    return std::nullopt;
}

std::optional<CGColorSpace> CGColorSpace::createDeviceRGB() {
    if (ci::testing::shouldFail(ci::testing::kColorSpaceFailure))
        return std::nullopt;
    return deviceRGB();
}

std::string_view CGColorSpace::name() const {
    switch (kind_) {
    case Kind::sRGB:
        return kCGColorSpaceSRGB;
    case Kind::linearSRGB:
        return kCGColorSpaceLinearSRGB;
    case Kind::deviceRGB:
        return kCGColorSpaceDeviceRGB;
    }
    return kCGColorSpaceSRGB;
}

} // namespace cg
