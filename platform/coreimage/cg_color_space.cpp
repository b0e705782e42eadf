/*
 * Builds RGB colour spaces and answers questions about them. The sRGB family is identified by its
 * kind alone, while wider spaces go through fromProfile and share one immutable profile by
 * pointer. The accessors look for that profile first and fall back to values chosen by kind.
 */
#include "platform/coreimage/cg_color_space.h"

#include "platform/coreimage/failure_injection.h"
#include "platform/coreimage/internal/color_management.h"

#include <cassert>

namespace cg {

// The injected failure is tested before the name, so a test can make even a known name give
// nothing. Matching is exact and case-sensitive.
std::optional<CGColorSpace> CGColorSpace::named(std::string_view name) {
    if (ci::testing::shouldFail(ci::testing::kColorSpaceFailure))
        return std::nullopt;
    if (name == kCGColorSpaceSRGB)
        return sRGB();
    if (name == kCGColorSpaceLinearSRGB)
        return linearSRGB();
    if (name == kCGColorSpaceDeviceRGB)
        return deviceRGB();
    if (name == kCGColorSpaceDisplayP3)
        return displayP3();
    if (name == kCGColorSpaceAdobeRGB1998)
        return adobeRGB1998();
    return std::nullopt;
}

std::optional<CGColorSpace> CGColorSpace::createDeviceRGB() {
    if (ci::testing::shouldFail(ci::testing::kColorSpaceFailure))
        return std::nullopt;
    return deviceRGB();
}

std::optional<CGColorSpace> CGColorSpace::withICCData(std::span<const std::uint8_t> icc) {
    if (ci::testing::shouldFail(ci::testing::kColorSpaceFailure))
        return std::nullopt;
    return detail::spaceFromICC(icc);
}

CGColorSpace CGColorSpace::displayP3() {
    return fromProfile(Kind::displayP3, detail::namedProfile(Kind::displayP3));
}

CGColorSpace CGColorSpace::adobeRGB1998() {
    return fromProfile(Kind::adobeRGB1998, detail::namedProfile(Kind::adobeRGB1998));
}

// Keeps the invariant the accessors rely on: a profile is present exactly when the kind is outside
// the sRGB family. The assert checks both directions, so a family kind with a profile is rejected
// too.
CGColorSpace CGColorSpace::fromProfile(Kind kind,
                                       std::shared_ptr<const detail::ColorProfile> profile) {
    assert((profile != nullptr) ==
               (kind != Kind::sRGB && kind != Kind::linearSRGB && kind != Kind::deviceRGB) &&
           "a space beyond the sRGB family needs its profile");
    CGColorSpace space(kind);
    space.profile_ = std::move(profile);
    return space;
}

std::string_view CGColorSpace::name() const {
    switch (kind_) {
    case Kind::sRGB:
        return kCGColorSpaceSRGB;
    case Kind::linearSRGB:
        return kCGColorSpaceLinearSRGB;
    case Kind::deviceRGB:
        return kCGColorSpaceDeviceRGB;
    case Kind::displayP3:
        return kCGColorSpaceDisplayP3;
    case Kind::adobeRGB1998:
        return kCGColorSpaceAdobeRGB1998;
    case Kind::iccBased:
        // A profile's space has no constant to return, so it leaves the switch and gets the empty
        // view.
        break;
    }
    return {};
}

std::vector<std::uint8_t> CGColorSpace::copyICCData() const {
    if (profile_)
        return profile_->icc;
    return detail::familyICCData(kind_);
}

std::string_view CGColorSpace::profileDescription() const {
    if (profile_)
        return profile_->description;
    switch (kind_) {
    case Kind::linearSRGB:
        return "Linear sRGB";
    // Device RGB shares the sRGB text because it has the same primaries and curve here.
    default:
        return "sRGB IEC61966-2.1";
    }
}

// sRGB and device RGB compare unequal although their values are encoded alike; callers that care
// about encoding test the family instead, as CGContext::draw does.
bool CGColorSpace::operator==(const CGColorSpace& other) const {
    if (kind_ != other.kind_)
        return false;
    // Named kinds need no profile comparison. The shared pointer is a shortcut that avoids
    // comparing profile bytes.
    if (kind_ != Kind::iccBased || profile_ == other.profile_)
        return true;
    return profile_ && other.profile_ && profile_->icc == other.profile_->icc;
}

} // namespace cg
