// RGB colour spaces of Core Graphics: the sRGB family (sRGB, linear sRGB and device RGB, which
// has the sRGB primaries and transfer curve here, as on the phones the app was designed for),
// the wide-gamut Display P3 and Adobe RGB (1998), and spaces of an ICC profile that photos carry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cg {

/// Names accepted by `CGColorSpace::named`.
inline constexpr std::string_view kCGColorSpaceSRGB = "kCGColorSpaceSRGB";
inline constexpr std::string_view kCGColorSpaceLinearSRGB = "kCGColorSpaceLinearSRGB";
inline constexpr std::string_view kCGColorSpaceDeviceRGB = "kCGColorSpaceDeviceRGB";
inline constexpr std::string_view kCGColorSpaceDisplayP3 = "kCGColorSpaceDisplayP3";
inline constexpr std::string_view kCGColorSpaceAdobeRGB1998 = "kCGColorSpaceAdobeRGB1998";

namespace detail {
struct ColorProfile;
}

/// An RGB colour space (a small value; a space of a profile shares the profile).
///
/// The sRGB family converts to the working space (linear sRGB) by the sRGB curve alone; every
/// other space carries an ICC profile and converts through Little CMS.
class CGColorSpace {
public:
    enum class Kind { sRGB, linearSRGB, deviceRGB, displayP3, adobeRGB1998, iccBased };

    /// The colour space of that name, or nothing for an unknown name (or when a test makes
    /// colour-space creation fail).
    static std::optional<CGColorSpace> named(std::string_view name);
    /// Device RGB; nothing only when a test makes colour-space creation fail.
    static std::optional<CGColorSpace> createDeviceRGB();
    /// The space of an RGB ICC profile; a profile that describes one of the named spaces gives
    /// that space. Nothing when the profile cannot be read, is not RGB or cannot be converted
    /// (or when a test makes colour-space creation fail).
    static std::optional<CGColorSpace> withICCData(std::span<const std::uint8_t> icc);

    /// Infallible constructors for the layer's own defaults.
    static CGColorSpace sRGB() { return CGColorSpace(Kind::sRGB); }
    static CGColorSpace linearSRGB() { return CGColorSpace(Kind::linearSRGB); }
    static CGColorSpace deviceRGB() { return CGColorSpace(Kind::deviceRGB); }
    static CGColorSpace displayP3();
    static CGColorSpace adobeRGB1998();

    Kind kind() const { return kind_; }
    /// The space's name ("kCGColorSpaceSRGB", ...); empty for a space of a profile.
    std::string_view name() const;
    /// True for linear sRGB: component values are light intensities, not sRGB-encoded.
    bool isLinear() const { return kind_ == Kind::linearSRGB; }
    /// True for sRGB, linear sRGB and device RGB, whose values need no conversion beyond the
    /// sRGB curve.
    bool isSRGBFamily() const {
        return kind_ == Kind::sRGB || kind_ == Kind::linearSRGB || kind_ == Kind::deviceRGB;
    }
    /// An ICC profile describing the space (made here for the named spaces).
    std::vector<std::uint8_t> copyICCData() const;
    /// The profile's description ("Display P3", "Adobe RGB (1998)", the file profile's own).
    std::string_view profileDescription() const;

    /// Same kind, and for spaces of a profile the same profile bytes.
    bool operator==(const CGColorSpace& other) const;

    /// For the image layer: a space of a profile, and that profile (null for the sRGB family).
    static CGColorSpace fromProfile(Kind kind, std::shared_ptr<const detail::ColorProfile> profile);
    const std::shared_ptr<const detail::ColorProfile>& profile() const { return profile_; }

private:
    explicit CGColorSpace(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::shared_ptr<const detail::ColorProfile> profile_;
};

} // namespace cg
