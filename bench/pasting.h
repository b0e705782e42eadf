// What the benches that paste traced people onto photos share: the outline's box, its coverage on
// a fine grid (for an antialiased edge), and a photo handed to the app as its image. OpenCV's
// types are only named here: the heavy headers stay in the .cpp files.
#pragma once

#include "tests/pipeline/segmentation/traced_outlines.h"

namespace cv {
class Mat;
}
namespace ci {
class CIImage;
}

namespace bench {

/// The box around an outline, in the outline's own pixels.
struct OutlineBox {
    int left = 1 << 30, top = 1 << 30, right = 0, bottom = 0;
};

OutlineBox boxOf(const vx::testing::PersonOutline& outline);

/// The outline's coverage, 1 inside and 0 outside (32-bit float), on a grid `samples` times finer
/// than the `width` × `height` region whose top left is (`left`, `top`) in the photo, where the
/// outline lands scaled by `scale` and moved by (`dx`, `dy`) photo pixels.
cv::Mat fineCoverage(const vx::testing::PersonOutline& outline, int left, int top, int width,
                     int height, double scale, double dx, double dy, int samples);

/// An 8-bit BGR photo as the app's image (sRGB, opaque).
ci::CIImage imageOf(const cv::Mat& bgr);

} // namespace bench
