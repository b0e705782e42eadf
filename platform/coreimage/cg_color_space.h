// RGB colour spaces of Core Graphics: sRGB, linear sRGB and device RGB. Device RGB has the sRGB
// primaries and transfer curve here, as on the phones the app was designed for.
#pragma once

#include <optional>
#include <string_view>

namespace cg {

/// Names accepted by `CGColorSpace::named`.
inline constexpr std::string_view kCGColorSpaceSRGB = "kCGColorSpaceSRGB";
inline constexpr std::string_view kCGColorSpaceLinearSRGB = "kCGColorSpaceLinearSRGB";
inline constexpr std::string_view kCGColorSpaceDeviceRGB = "kCGColorSpaceDeviceRGB";

/// An RGB colour space (a small value).
class CGColorSpace {
public:
    enum class Kind { sRGB, linearSRGB, deviceRGB };

    /// The colour space of that name, or nothing for an unknown name (or when a test makes
    /// colour-space creation fail).
    static std::optional<CGColorSpace> named(std::string_view name);
    /// Device RGB; nothing only when a test makes colour-space creation fail.
    static std::optional<CGColorSpace> createDeviceRGB();

    /// Infallible constructors for the layer's own defaults.
    static CGColorSpace sRGB() { return CGColorSpace(Kind::sRGB); }
    static CGColorSpace linearSRGB() { return CGColorSpace(Kind::linearSRGB); }
    static CGColorSpace deviceRGB() { return CGColorSpace(Kind::deviceRGB); }

    Kind kind() const { return kind_; }
    /// The space's name ("kCGColorSpaceSRGB", ...).
    std::string_view name() const;
    /// True for linear sRGB: component values are light intensities, not sRGB-encoded.
    bool isLinear() const { return kind_ == Kind::linearSRGB; }

    bool operator==(const CGColorSpace&) const = default;

private:
    explicit CGColorSpace(Kind kind) : kind_(kind) {}
    Kind kind_;
};

} // namespace cg
