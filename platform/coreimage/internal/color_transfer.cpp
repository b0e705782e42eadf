/*
 * Builds the sRGB lookup tables once, on the first call to srgbTables, and offers the same curve
 * as float functions. The tables are worked out in double and then rounded to float, so the
 * header's inline converters only index them.
 */
#include "platform/coreimage/internal/color_transfer.h"

#include <cmath>

namespace ci::internal {

namespace {
double decodeExact(double e) {
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}
} // namespace

SRGBTables::SRGBTables() : premultiplied(new float[256 * 256]) {
    for (int v = 0; v < 256; ++v)
        decode[v] = static_cast<float>(decodeExact(v / 255.0));
    for (int k = 0; k < 255; ++k)
        thresholds[k] = static_cast<float>(decodeExact((k + 0.5) / 255.0));
    // The thresholds ascend, so k carries on from bucket to bucket.
    int k = 0;
    for (int i = 0; i <= kBuckets; ++i) {
        const float start = static_cast<float>(i) / kBuckets;
        while (k < 255 && thresholds[k] < start)
            ++k;
        first[i] = static_cast<std::uint8_t>(k);
    }
    for (int a = 0; a < 256; ++a) {
        for (int v = 0; v < 256; ++v) {
            // A premultiplied byte above its alpha counts as full intensity: v = 200 at a = 100
            // gives 100/255.
            const int c = v < a ? v : a;
            premultiplied[a * 256 + v] =
                a == 0 ? 0.0f
                       : static_cast<float>(decodeExact(static_cast<double>(c) / a) * a / 255.0);
        }
    }
}

const SRGBTables& srgbTables() {
    static const SRGBTables t;
    return t;
}

float srgbEncode(float l) {
    if (l <= 0.0031308f)
        return l * 12.92f;
    return 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
}

float srgbDecode(float e) {
    if (e <= 0.04045f)
        return e / 12.92f;
    return std::pow((e + 0.055f) / 1.055f, 2.4f);
}

} // namespace ci::internal
