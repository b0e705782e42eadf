/*
 * Turns a traced outline into its box and a fine 0-or-1 coverage grid, and repacks a BGR photo as
 * the app's image; the functions share no state.
 */
#include "bench/pasting.h"

#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_image.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace bench {

// Numbers pair up as x, y, and an odd one at the end is ignored. With no points the defaults stay,
// so left (1 << 30) exceeds right (0).
OutlineBox boxOf(const vx::testing::PersonOutline& outline) {
    OutlineBox box;
    for (const std::vector<int>& polygon : outline)
        for (std::size_t i = 0; i + 1 < polygon.size(); i += 2) {
            box.left = std::min(box.left, polygon[i]);
            box.right = std::max(box.right, polygon[i]);
            box.top = std::min(box.top, polygon[i + 1]);
            box.bottom = std::max(box.bottom, polygon[i + 1]);
        }
    return box;
}

cv::Mat fineCoverage(const vx::testing::PersonOutline& outline, int left, int top, int width,
                     int height, double scale, double dx, double dy, int samples) {
    const int w = width * samples, h = height * samples;
    // Photo positions become fine-grid ones: with scale 2, dx 12, left 10 and 4 samples, a traced
    // x of 5 lands at 5 * 8 + 8 = 48, which is (22 - 10) * 4.
    const vx::testing::Coverage fine =
        vx::testing::filled(outline, w, h, scale * samples, scale * samples, (dx - left) * samples,
                            (dy - top) * samples);
    cv::Mat coverage(h, w, CV_32F);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            coverage.at<float>(row, col) = fine.at(col, row) ? 1.0f : 0.0f;
    return coverage;
}

ci::CIImage imageOf(const cv::Mat& bgr) {
    std::vector<std::uint8_t> bytes(std::size_t(bgr.cols) * bgr.rows * 4);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            // This read requires three 8-bit channels.
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            std::uint8_t* q = &bytes[(std::size_t(y) * bgr.cols + x) * 4];
            // BGR becomes RGB; the fourth byte is padding, which noneSkipLast leaves out of the
            // colour.
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    return ci::CIImage(*cg::CGImage::create(
        std::size_t(bgr.cols), std::size_t(bgr.rows), 8, 32, std::size_t(bgr.cols) * 4,
        cg::CGColorSpace::sRGB(), {cg::CGImageAlphaInfo::noneSkipLast}, std::move(bytes)));
}

} // namespace bench
