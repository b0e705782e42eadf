/*
 * Builds, recognises and applies RGB colour profiles through Little CMS, with linear sRGB as the
 * working space on one side of each conversion. A description becomes a profile handle in
 * makeProfile and bytes in serialise; ColorConversion::make opens such bytes and prepares a
 * transform in each direction. Incoming ICC data enters at spaceFromICC, which first tries to
 * match a named space and otherwise keeps the bytes along with their own conversion. The candidate
 * list and the built-in profiles are function-local statics, made on first use and shared
 * afterwards. Little CMS failures come back as null or empty results.
 */
#include "platform/coreimage/internal/color_management.h"

#include "platform/coreimage/internal/color_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <lcms2.h>
#include <mutex>

namespace ci::internal {

namespace {

// Little CMS profile and transform handles, released with their owner.
struct Profile {
    cmsHPROFILE h = nullptr;
    // Takes ownership of the handle; null is allowed, so callers can wrap a result first and test
    // h afterwards.
    explicit Profile(cmsHPROFILE handle) : h(handle) {}
    ~Profile() {
        if (h)
            cmsCloseProfile(h);
    }
    // A copy would close the same handle a second time.
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

// Owns a tone curve as Profile owns a profile handle, with null allowed and copying ruled out for
// the same reason.
struct Curves {
    cmsToneCurve* c = nullptr;
    explicit Curves(cmsToneCurve* curve) : c(curve) {}
    ~Curves() {
        if (c)
            cmsFreeToneCurve(c);
    }
    Curves(const Curves&) = delete;
    Curves& operator=(const Curves&) = delete;
};

// Y = (aX + b)^g for X >= d, else cX: the sRGB curve as an ICC parametric curve (type 4).
constexpr cmsFloat64Number kSRGBCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
// Adobe RGB (1998)'s exponent, 2 + 51/256.
constexpr double kAdobeGamma = 563.0 / 256.0;

// The gamma argument is ignored for the sRGB curve. The caller must free the result, which is null
// when Little CMS fails.
cmsToneCurve* makeCurve(RGBSpaceDescription::Curve curve, double gamma) {
    if (curve == RGBSpaceDescription::Curve::sRGB)
        return cmsBuildParametricToneCurve(nullptr, 4, kSRGBCurve);
    return cmsBuildGamma(nullptr, gamma);
}

// The caller owns the returned handle and must close it; null means the curve or the profile could
// not be made.
cmsHPROFILE makeProfile(const RGBSpaceDescription& d, const char* name) {
    const cmsCIExyY white{d.white[0], d.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries{
        {d.red[0], d.red[1], 1.0}, {d.green[0], d.green[1], 1.0}, {d.blue[0], d.blue[1], 1.0}};
    // The profile keeps its own copy of the curve, so this guard may free it on every way out.
    Curves curve(makeCurve(d.curve, d.gamma));
    if (!curve.c)
        return nullptr;
    cmsToneCurve* curves[3] = {curve.c, curve.c, curve.c};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    if (!profile)
        return nullptr;
    // The name is optional: if the text cannot be allocated, the profile is still returned.
    if (cmsMLU* text = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(text, "en", "US", name);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return profile;
}

// Saves twice: with no buffer, Little CMS only reports the size needed, and the second call fills
// a buffer of that size. Accepts a null profile, so callers can pass on a failed makeProfile
// unchecked and get an empty vector.
std::vector<std::uint8_t> serialise(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

// Rests on the default members of RGBSpaceDescription. The other descriptions start from the same
// defaults and set only what differs, so changing a default changes them too.
RGBSpaceDescription srgbDescription() {
    return {};
}

RGBSpaceDescription linearDescription() {
    RGBSpaceDescription d;
    d.curve = RGBSpaceDescription::Curve::gamma;
    d.gamma = 1.0;
    return d;
}

// Only the primaries are set; the white point and the curve stay those of srgbDescription.
RGBSpaceDescription displayP3Description() {
    RGBSpaceDescription d;
    d.red[0] = 0.680, d.red[1] = 0.320;
    d.green[0] = 0.265, d.green[1] = 0.690;
    d.blue[0] = 0.150, d.blue[1] = 0.060;
    return d;
}

// Red, blue and the white point stay at the defaults; the green primary and the curve are what set
// this space apart.
RGBSpaceDescription adobeRGBDescription() {
    RGBSpaceDescription d;
    d.green[0] = 0.21, d.green[1] = 0.71;
    d.curve = RGBSpaceDescription::Curve::gamma;
    d.gamma = kAdobeGamma;
    return d;
}

// The working space: sRGB's primaries, linear.
cmsHPROFILE makeLinearSRGB() {
    return makeProfile(linearDescription(), "Linear sRGB");
}

// A candidate that a profile may turn out to be: its curve and its D50-adapted colorants.
struct Candidate {
    cg::CGColorSpace::Kind kind;
    RGBSpaceDescription description;
    cmsCIEXYZ colorants[3];
};

// The reference colorants are read back from profiles built by makeProfile rather than typed in,
// so they have been through the same D50 adaptation as those of a real profile. The list is built
// once, and namedKindOf takes the first match in its order.
const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> list = [] {
        std::vector<Candidate> out;
        const std::pair<cg::CGColorSpace::Kind, RGBSpaceDescription> spaces[] = {
            {cg::CGColorSpace::Kind::sRGB, srgbDescription()},
            {cg::CGColorSpace::Kind::linearSRGB, linearDescription()},
            {cg::CGColorSpace::Kind::displayP3, displayP3Description()},
            {cg::CGColorSpace::Kind::adobeRGB1998, adobeRGBDescription()}};
        for (const auto& [kind, description] : spaces) {
            Profile p(makeProfile(description, "candidate"));
            Candidate c{kind, description, {}};
            const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                             cmsSigBlueColorantTag};
            bool ok = p.h != nullptr;
            for (int i = 0; ok && i < 3; ++i) {
                // The pointer belongs to the profile, so the value is copied out before p closes
                // it.
                const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.h, tags[i]));
                ok = xyz != nullptr;
                if (ok)
                    c.colorants[i] = *xyz;
            }
            // A space whose profile could not be built is left out, and so is never matched.
            if (ok)
                out.push_back(c);
        }
        return out;
    }();
    return list;
}

// Goes from an encoded value to linear light, the same direction as a profile's tone curves, so
// the two can be compared directly.
double candidateCurve(const RGBSpaceDescription& d, double x) {
    if (d.curve == RGBSpaceDescription::Curve::sRGB)
        return srgbDecode(static_cast<float>(x));
    return std::pow(x, d.gamma);
}

// The named space a matrix-shaper RGB profile describes, if it describes one.
std::optional<cg::CGColorSpace::Kind> namedKindOf(cmsHPROFILE p) {
    // Without colorant and curve tags there is nothing to compare with the candidates.
    if (!cmsIsMatrixShaper(p))
        return std::nullopt;
    const cmsTagSignature colorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                             cmsSigBlueColorantTag};
    const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    cmsCIEXYZ colorants[3];
    const cmsToneCurve* curves[3];
    for (int i = 0; i < 3; ++i) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, colorantTags[i]));
        curves[i] = static_cast<const cmsToneCurve*>(cmsReadTag(p, curveTags[i]));
        if (!xyz || !curves[i])
            return std::nullopt;
        colorants[i] = *xyz;
    }
    // Differences must stay strictly below these limits, which leaves room for rounding in the
    // stored numbers. A plain 2.2 gamma differs from 563/256 by less than 0.0002 anywhere in 0 to
    // 1, so with matching colorants it still counts as Adobe RGB.
    constexpr double kColorantTolerance = 0.003;
    constexpr double kCurveTolerance = 0.002;
    for (const Candidate& c : candidates()) {
        bool same = true;
        for (int i = 0; same && i < 3; ++i)
            same = std::abs(colorants[i].X - c.colorants[i].X) < kColorantTolerance &&
                   std::abs(colorants[i].Y - c.colorants[i].Y) < kColorantTolerance &&
                   std::abs(colorants[i].Z - c.colorants[i].Z) < kColorantTolerance;
        // Each channel's curve is sampled at 21 points, 0 to 1 in steps of 0.05. The colorants
        // alone would not do: sRGB and linear sRGB share their primaries and differ only here.
        for (int i = 0; same && i < 3; ++i)
            for (int k = 0; same && k <= 20; ++k) {
                const double x = k / 20.0;
                same = std::abs(cmsEvalToneCurveFloat(curves[i], static_cast<float>(x)) -
                                candidateCurve(c.description, x)) < kCurveTolerance;
            }
        if (same)
            return c.kind;
    }
    return std::nullopt;
}

std::string descriptionOf(cmsHPROFILE p) {
    // Zeroed, so a profile without a description gives an empty string; a longer text is cut to
    // fit.
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

std::shared_ptr<const cg::detail::ColorProfile> makeNamedProfile(const RGBSpaceDescription& d,
                                                                 const char* name) {
    // No check is needed here: a failed profile serialises to no bytes, ColorConversion::make
    // refuses those, and the test on the conversion below catches it.
    Profile p(makeProfile(d, name));
    auto profile = std::make_shared<cg::detail::ColorProfile>();
    profile->icc = serialise(p.h);
    profile->description = name;
    profile->conversion = ColorConversion::make(profile->icc);
    // Made from constants: only a broken Little CMS fails here.
    if (!profile->conversion)
        return nullptr;
    return profile;
}

} // namespace

// Either handle can be null when make gave up after creating only one of them.
ColorConversion::~ColorConversion() {
    if (toWorking_)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(toWorking_));
    if (fromWorking_)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fromWorking_));
}

std::shared_ptr<const ColorConversion> ColorConversion::make(std::span<const std::uint8_t> icc) {
    // 132 bytes are the ICC header and the tag count. The upper limit of 64 MiB also keeps the
    // size within the 32 bits Little CMS takes.
    if (icc.size() < 132 || icc.size() > (std::size_t(64) << 20))
        return nullptr;
    Profile space(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!space.h || cmsGetColorSpace(space.h) != cmsSigRgbData)
        return nullptr;
    Profile linear(makeLinearSRGB());
    if (!linear.h)
        return nullptr;
    // Float on both sides keeps the whole precision and values outside [0, 1]; no cache, so
    // that one transform may run on many threads at once.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE;
    // Owned before the transforms are made, so if one of them fails the other is released on
    // return. The profiles may close as well, since a transform does not need them once it exists.
    std::shared_ptr<ColorConversion> c(new ColorConversion);
    c->toWorking_ = cmsCreateTransform(space.h, TYPE_RGBA_FLT, linear.h, TYPE_RGBA_FLT,
                                       INTENT_RELATIVE_COLORIMETRIC, flags);
    c->fromWorking_ = cmsCreateTransform(linear.h, TYPE_RGBA_FLT, space.h, TYPE_RGBA_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC, flags);
    if (!c->toWorking_ || !c->fromWorking_)
        return nullptr;
    // Such a profile applies a curve to each channel and then a matrix, so the channels add up
    // independently and three tables of 256 entries can stand in for the transform. Other profiles
    // mix channels in ways a sum cannot express and keep using Little CMS.
    if (cmsIsMatrixShaper(space.h)) {
        // Each component's contribution once; a pixel is their sum less the black counted
        // twice over.
        std::vector<float> in(256 * 4 * 3 + 4, 0.0f), out(in.size(), 0.0f);
        for (int channel = 0; channel < 3; ++channel)
            for (int v = 0; v < 256; ++v)
                in[(channel * 256 + v) * 4 + channel] = v / 255.0f;
        const std::size_t pixels = in.size() / 4; // the last one is black
        cmsDoTransform(static_cast<cmsHTRANSFORM>(c->toWorking_), in.data(), out.data(),
                       static_cast<cmsUInt32Number>(pixels));
        const float* black = &out[(pixels - 1) * 4];
        c->black_ = {black[0], black[1], black[2]};
        std::array<std::array<float, 3>, 256>* tables[3] = {&c->red_, &c->green_, &c->blue_};
        for (int channel = 0; channel < 3; ++channel)
            for (int v = 0; v < 256; ++v)
                for (int k = 0; k < 3; ++k)
                    (*tables[channel])[v][k] = out[(channel * 256 + v) * 4 + k] - black[k];
        // Set only after all three tables are filled, since decode8 relies on them as soon as it
        // is true.
        c->tabulated_ = true;
    }
    return c;
}

// The stride is the bytes from one pixel to the next, and red, green and blue are byte offsets
// within a pixel: BGRA data uses stride 4 with offsets 2, 1 and 0. Output is four floats a pixel,
// of which the fourth is left untouched, so the caller has to supply alpha.
void ColorConversion::decode8(const std::uint8_t* src, int stride, int red, int green, int blue,
                              std::int64_t count, float* out) const {
    if (tabulated_) {
        for (std::int64_t i = 0; i < count; ++i, src += stride, out += 4) {
            const auto& r = red_[src[red]];
            const auto& g = green_[src[green]];
            const auto& b = blue_[src[blue]];
            out[0] = black_[0] + r[0] + g[0] + b[0];
            out[1] = black_[1] + r[1] + g[1] + b[1];
            out[2] = black_[2] + r[2] + g[2] + b[2];
        }
        return;
    }
    // Scales the bytes to 0 to 1 in the output buffer and then converts that buffer in place. Here
    // out is indexed rather than advanced, because decodeFloat needs its start.
    for (std::int64_t i = 0; i < count; ++i, src += stride) {
        out[4 * i] = src[red] * (1.0f / 255.0f);
        out[4 * i + 1] = src[green] * (1.0f / 255.0f);
        out[4 * i + 2] = src[blue] * (1.0f / 255.0f);
    }
    decodeFloat(out, count, out);
}

// Converts RGBA floats to the working space. Both sides have the same layout, so in and out may be
// the same buffer, as decode8 uses it. Little CMS does not write the alpha float, so with separate
// buffers the caller must carry it over.
void ColorConversion::decodeFloat(const float* in, std::int64_t count, float* out) const {
    // Little CMS counts pixels in 32 bits.
    constexpr std::int64_t kChunk = 1 << 20;
    // 2,500,000 pixels go through as two chunks of 1,048,576 and one of 402,848; a count of zero
    // does nothing.
    for (std::int64_t done = 0; done < count; done += kChunk)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(toWorking_), in + 4 * done, out + 4 * done,
                       static_cast<cmsUInt32Number>(std::min(kChunk, count - done)));
}

// The way back from the working space, with the same chunks and the same treatment of alpha as
// decodeFloat. Nothing is clamped here, so colours outside the target space can come out below 0
// or above 1.
void ColorConversion::encodeFloat(const float* in, std::int64_t count, float* out) const {
    constexpr std::int64_t kChunk = 1 << 20;
    for (std::int64_t done = 0; done < count; done += kChunk)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(fromWorking_), in + 4 * done, out + 4 * done,
                       static_cast<cmsUInt32Number>(std::min(kChunk, count - done)));
}

std::optional<std::vector<std::uint8_t>> makeICCProfile(const RGBSpaceDescription& description,
                                                        const std::string& name) {
    Profile p(makeProfile(description, name.c_str()));
    // A null handle gives empty bytes, so the one test below covers a failure to build as well as
    // a failure to save.
    std::vector<std::uint8_t> bytes = serialise(p.h);
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

std::optional<cg::CGColorSpace> colorSpaceFor(const RGBSpaceDescription& description) {
    auto icc = makeICCProfile(description, "RGB");
    if (!icc)
        return std::nullopt;
    return cg::CGColorSpace::withICCData(*icc);
}

// The pairs are primaries, then transfer. Device RGB is labelled as sRGB, so it reads back through
// colorSpaceForNclx as sRGB. Spaces without a pair give nothing, and the caller has to describe
// them another way.
std::optional<NclxCodePoints> nclxCodePoints(const cg::CGColorSpace& space) {
    switch (space.kind()) {
    case cg::CGColorSpace::Kind::sRGB:
    case cg::CGColorSpace::Kind::deviceRGB:
        return NclxCodePoints{1, 13};
    case cg::CGColorSpace::Kind::linearSRGB:
        return NclxCodePoints{1, 8};
    case cg::CGColorSpace::Kind::displayP3:
        return NclxCodePoints{12, 13};
    case cg::CGColorSpace::Kind::adobeRGB1998:
    case cg::CGColorSpace::Kind::iccBased:
        break;
    }
    return std::nullopt;
}

// The reverse of nclxCodePoints, accepting unspecified values too: 2 and 2 give sRGB. A
// combination with no named space, such as P3 primaries with linear transfer (12, 8), gives
// nothing.
std::optional<cg::CGColorSpace> colorSpaceForNclx(int primaries, int transfer) {
    // Unspecified (2) reads as the common case: BT.709 primaries, sRGB's curve.
    const bool bt709 = primaries == 1 || primaries == 2;
    const bool p3 = primaries == 12;
    const bool srgbCurve = transfer == 13 || transfer == 2;
    if (bt709 && srgbCurve)
        return cg::CGColorSpace::sRGB();
    if (bt709 && transfer == 8)
        return cg::CGColorSpace::linearSRGB();
    if (p3 && srgbCurve)
        return cg::CGColorSpace::displayP3();
    return std::nullopt;
}

} // namespace ci::internal

namespace cg::detail {

// Used by CGColorSpace (cg_color_space.cpp) for everything Little CMS knows.

std::shared_ptr<const ColorProfile> namedProfile(CGColorSpace::Kind kind) {
    using ci::internal::RGBSpaceDescription;
    // Built on the first request and shared from then on. A failed build is kept too: later calls
    // return the same null without another attempt.
    if (kind == CGColorSpace::Kind::displayP3) {
        static const auto p3 =
            ci::internal::makeNamedProfile(ci::internal::displayP3Description(), "Display P3");
        return p3;
    }
    if (kind == CGColorSpace::Kind::adobeRGB1998) {
        static const auto adobe =
            ci::internal::makeNamedProfile(ci::internal::adobeRGBDescription(), "Adobe RGB (1998)");
        return adobe;
    }
    // The remaining kinds have no profile object here; familyICCData supplies bytes for the sRGB
    // family.
    return nullptr;
}

// Every kind other than linear sRGB gets the sRGB bytes, Display P3 and Adobe RGB included, so ask
// for those through namedProfile instead. The bytes are made once and each call returns a copy.
std::vector<std::uint8_t> familyICCData(CGColorSpace::Kind kind) {
    if (kind == CGColorSpace::Kind::linearSRGB) {
        static const auto linear = [] {
            ci::internal::Profile p(ci::internal::makeLinearSRGB());
            return ci::internal::serialise(p.h);
        }();
        return linear;
    }
    static const auto srgb = [] {
        ci::internal::Profile p(
            ci::internal::makeProfile(ci::internal::srgbDescription(), "sRGB IEC61966-2.1"));
        return ci::internal::serialise(p.h);
    }();
    return srgb;
}

// Turns ICC bytes into a colour space, or nothing when they are not a usable RGB profile. The size
// limits match those of ColorConversion::make, which sees the same bytes later.
std::optional<CGColorSpace> spaceFromICC(std::span<const std::uint8_t> icc) {
    if (icc.size() < 132 || icc.size() > (std::size_t(64) << 20))
        return std::nullopt;
    ci::internal::Profile p(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!p.h || cmsGetColorSpace(p.h) != cmsSigRgbData)
        return std::nullopt;
    // A match returns the shared named space, and the profile's own bytes and description are
    // dropped.
    if (const auto kind = ci::internal::namedKindOf(p.h)) {
        switch (*kind) {
        case CGColorSpace::Kind::sRGB:
            return CGColorSpace::sRGB();
        case CGColorSpace::Kind::linearSRGB:
            return CGColorSpace::linearSRGB();
        case CGColorSpace::Kind::displayP3:
            return CGColorSpace::displayP3();
        case CGColorSpace::Kind::adobeRGB1998:
            return CGColorSpace::adobeRGB1998();
        // The candidates hold only the four kinds above; any other would carry on as a plain ICC
        // space.
        default:
            break;
        }
    }
    auto profile = std::make_shared<ColorProfile>();
    // The span belongs to the caller, so the bytes are copied into the profile.
    profile->icc.assign(icc.begin(), icc.end());
    profile->description = ci::internal::descriptionOf(p.h);
    // Opens the bytes again with a handle of its own; p serves only the matching and the
    // description, and closes on return.
    profile->conversion = ci::internal::ColorConversion::make(icc);
    if (!profile->conversion)
        return std::nullopt;
    return CGColorSpace::fromProfile(CGColorSpace::Kind::iccBased, std::move(profile));
}

} // namespace cg::detail
