// Colour spaces beyond the sRGB family, through Little CMS: ICC profiles read and made, and the
// conversions between such a space and the working space (linear sRGB). Spaces of the sRGB
// family (sRGB, device RGB, linear sRGB) never come here: the sRGB curve alone converts them.
#pragma once

#include "platform/coreimage/cg_color_space.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ci::internal {

/// Converts pixels of one RGB colour space to and from straight linear sRGB. Components are
/// straight (not premultiplied); float pixels are four floats apart, the fourth (alpha) neither
/// read nor written. Linear values outside [0, 1] stand for colours outside sRGB's gamut and are
/// kept, so a wide-gamut colour survives the working space.
///
/// THREAD-SAFETY: immutable once made; any thread may convert with it at any time.
class ColorConversion {
public:
    /// The conversions of an RGB ICC profile; nothing when Little CMS cannot read it or cannot
    /// convert between it and linear sRGB.
    static std::shared_ptr<const ColorConversion> make(std::span<const std::uint8_t> icc);
    ~ColorConversion();
    ColorConversion(const ColorConversion&) = delete;
    ColorConversion& operator=(const ColorConversion&) = delete;

    /// `count` 8-bit pixels `stride` bytes apart, with red, green and blue at those offsets, into
    /// straight linear sRGB at out[4i], out[4i + 1], out[4i + 2].
    void decode8(const std::uint8_t* src, int stride, int red, int green, int blue,
                 std::int64_t count, float* out) const;
    /// Float pixels of the space (components in [0, 1]) into straight linear sRGB; `in` may be
    /// `out`.
    void decodeFloat(const float* in, std::int64_t count, float* out) const;
    /// Straight linear sRGB into float pixels of the space; `in` may be `out`.
    void encodeFloat(const float* in, std::int64_t count, float* out) const;

private:
    ColorConversion() = default;

    void* toWorking_ = nullptr;   // cmsHTRANSFORM, the space to linear sRGB
    void* fromWorking_ = nullptr; // cmsHTRANSFORM, linear sRGB to the space
    // A matrix-shaper space is linear after its curves, so an 8-bit pixel converts as the sum
    // of what each component alone gives: three tables made by Little CMS once.
    bool tabulated_ = false;
    std::array<float, 3> black_{};
    std::array<std::array<float, 3>, 256> red_{}, green_{}, blue_{};
};

/// The chromaticities and transfer curve of an RGB space without an ICC profile (PNG's gAMA and
/// cHRM, HEIF's nclx).
struct RGBSpaceDescription {
    /// x, y of the white point and of the red, green and blue primaries.
    double white[2] = {0.3127, 0.3290};
    double red[2] = {0.64, 0.33};
    double green[2] = {0.30, 0.60};
    double blue[2] = {0.15, 0.06};
    enum class Curve { sRGB, gamma } curve = Curve::sRGB;
    /// The exponent that decodes a value (2.2 for a PNG gAMA of 1/2.2), for `Curve::gamma`.
    double gamma = 2.2;
};

/// An ICC profile (version 4, made by Little CMS) for the description, with `name` as its
/// description text; nothing when Little CMS refuses it (degenerate primaries).
std::optional<std::vector<std::uint8_t>> makeICCProfile(const RGBSpaceDescription& description,
                                                        const std::string& name);

/// The colour space the description stands for: a named one when it matches one, else an ICC
/// space made for it; nothing when no profile can be made.
std::optional<cg::CGColorSpace> colorSpaceFor(const RGBSpaceDescription& description);

/// HEIF nclx code points (ITU-T H.273) for a space, when it has them: sRGB, linear sRGB and
/// Display P3. `primaries` 1 is BT.709, 12 is P3 with D65; `transfer` 13 is sRGB's curve, 8 linear.
struct NclxCodePoints {
    int primaries = 1;
    int transfer = 13;
};
std::optional<NclxCodePoints> nclxCodePoints(const cg::CGColorSpace& space);
/// The space nclx code points describe; nothing for code points this layer does not map.
std::optional<cg::CGColorSpace> colorSpaceForNclx(int primaries, int transfer);

} // namespace ci::internal

namespace cg::detail {

/// What a colour space beyond the sRGB family holds: its ICC profile, the profile's description
/// and the conversions made from it.
struct ColorProfile {
    std::vector<std::uint8_t> icc;
    std::string description;
    std::shared_ptr<const ci::internal::ColorConversion> conversion;
};

} // namespace cg::detail

namespace cg::detail {

/// The shared profile of Display P3 or Adobe RGB (1998); nothing for other kinds.
std::shared_ptr<const ColorProfile> namedProfile(CGColorSpace::Kind kind);
/// An ICC profile of sRGB (also for device RGB) or of linear sRGB.
std::vector<std::uint8_t> familyICCData(CGColorSpace::Kind kind);
/// The space an RGB ICC profile describes (a named one when it matches one); nothing when the
/// profile cannot be read or used.
std::optional<CGColorSpace> spaceFromICC(std::span<const std::uint8_t> icc);

} // namespace cg::detail
