// The TensorFlow Lite reader and the conversion into TorchScript: broken files fail with the
// file's name, and each operator the networks use, written into a one-operator graph with known
// weights, gives what a plain loop of TensorFlow's definition gives.
#include "tests/support/temp_dir.h"
#include "tests/tools/tflite_test_support.h"
#include "tests/tools/tflite_writer.h"
#include "tools/default_models/tflite_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vx {
namespace {

using testing::TensorValues;
using tools::TfliteModel;
using tools::TfliteOperator;
namespace op = tools::tflite_op;

// A fixed pseudo-random ramp, so the cases need no seed and differ in every element.
std::vector<float> values(std::int64_t count, float scale, int salt) {
    // The salt shifts only the sine's phase, so tensors built with different salts differ from one
    // another. Results have both signs and stay within 1.3 × scale: the inputs made with scale 2
    // lie between −2.6 and 2.6.
    std::vector<float> result(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        result[std::size_t(i)] =
            scale * float(std::sin(0.7 * double(i) + 1.3 * salt) + 0.3 * std::cos(2.1 * double(i)));
    return result;
}

// The product of the sizes; an empty shape gives 1, the count of a scalar.
std::int64_t elements(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (std::int64_t size : shape)
        count *= size;
    return count;
}

// One operator between the graph's input (tensor 0) and its output (tensor 1); its constants
// follow as tensors 2, 3, ...
struct OneOperator {
    // Also the name of the test case, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    std::string name;
    std::vector<std::int64_t> input, output;
    int builtin;
    // Keyed by the field's position in the operator's own options table of the TensorFlow Lite
    // schema, so the same key means different things for different operators.
    std::map<int, std::int64_t> options;
    // In the order in which the operator expects its inputs after the first, for example filter,
    // then bias.
    std::vector<tools::TfliteTensor> constants;
    std::vector<std::uint8_t> customOptions = {};
    std::string customCode = {};
    // The output from the input and the constants, all NHWC, by TensorFlow's definition.
    std::function<std::vector<float>(const std::vector<float>&,
                                     const std::vector<std::vector<float>>&)>
        reference;
};

// Tensors refer to each other by index only, so the order of the pushes matters: input 0 and
// output 1 are fixed, and the constants are appended behind them.
TfliteModel graphOf(const OneOperator& c) {
    TfliteModel model;
    model.tensors.push_back({"input", c.input, int(tools::TfliteType::float32), {}});
    model.tensors.push_back({"output", c.output, int(tools::TfliteType::float32), {}});
    TfliteOperator single;
    single.builtin = c.builtin;
    single.customCode = c.customCode;
    single.options = c.options;
    single.customOptions = c.customOptions;
    single.inputs = {0};
    for (const tools::TfliteTensor& constant : c.constants) {
        // The size before the push is the index the constant is about to get: 2 for the first one,
        // 3 for the second.
        single.inputs.push_back(int(model.tensors.size()));
        model.tensors.push_back(constant);
    }
    single.outputs = {1};
    model.operators.push_back(single);
    model.inputs = {0};
    model.outputs = {1};
    return model;
}

// NHWC indexing.
struct Shape4 {
    std::int64_t n, h, w, c;
    // The channel runs fastest, then x, then y. In a 1 × 3 × 4 × 2 tensor, (0, 1, 2, 1) is element
    // ((0·3 + 1)·4 + 2)·2 + 1 = 13. Nothing is checked against the sizes, so callers keep the
    // indices in range.
    std::size_t at(std::int64_t b, std::int64_t y, std::int64_t x, std::int64_t k) const {
        return std::size_t(((b * h + y) * w + x) * c + k);
    }
};
// The shape must have at least four entries, as they are read unchecked.
Shape4 shape4(const std::vector<std::int64_t>& s) {
    return {s[0], s[1], s[2], s[3]};
}

// TensorFlow's SAME padding before the first element, for one axis.
std::int64_t padBefore(std::int64_t in, std::int64_t kernel, std::int64_t stride) {
    // The output size is in / stride rounded up. The padding still needed is halved rounding down,
    // so an odd element goes after the input. With kernel 3 and stride 2, size 7 gives 4 outputs
    // and padding 2, one before; size 6 gives 3 outputs and padding 1, none before.
    const std::int64_t out = (in + stride - 1) / stride;
    return std::max<std::int64_t>((out - 1) * stride + kernel - in, 0) / 2;
}

// A convolution (filter OHWI; depthwise: 1HWC) with SAME or VALID padding and a fused ReLU6.
OneOperator convolutionCase(std::string name, std::vector<std::int64_t> input, std::int64_t out,
                            std::int64_t k, std::int64_t stride, bool same, bool depthwise,
                            bool relu6) {
    const Shape4 in = shape4(input);
    // SAME keeps size / stride rounded up; VALID counts only the windows that lie wholly inside
    // the input.
    const std::int64_t oh = same ? (in.h + stride - 1) / stride : (in.h - k) / stride + 1;
    const std::int64_t ow = same ? (in.w + stride - 1) / stride : (in.w - k) / stride + 1;
    // A depthwise convolution here has one output channel for each input channel, and `out` is
    // ignored.
    const std::int64_t channels = depthwise ? in.c : out;
    std::vector<std::int64_t> filterShape = depthwise ? std::vector<std::int64_t>{1, k, k, in.c}
                                                      : std::vector<std::int64_t>{out, k, k, in.c};
    // Filter and bias use salts of their own, 3 and 5, while the test's input uses 1, so mixing up
    // two tensors changes the result.
    const std::vector<float> filter = values(elements(filterShape), 0.5f, 3);
    const std::vector<float> bias = values(channels, 0.2f, 5);
    std::map<int, std::int64_t> options;
    // Field 0 is the padding (0 SAME, 1 VALID), then come the strides for width and height. The
    // depthwise table has the depth multiplier as field 3, which moves the fused activation to
    // field 4; 3 there means ReLU6 and 0 none.
    if (depthwise)
        options = {{0, same ? 0 : 1}, {1, stride}, {2, stride}, {3, 1}, {4, relu6 ? 3 : 0}};
    else
        options = {{0, same ? 0 : 1}, {1, stride}, {2, stride}, {3, relu6 ? 3 : 0}};
    OneOperator c{
        std::move(name),
        input,
        {1, oh, ow, channels},
        depthwise ? op::kDepthwiseConv2d : op::kConv2d,
        options,
        {testing::constantTensor(filterShape, filter), testing::constantTensor({channels}, bias)},
        {},
        {},
        {}};
    // Everything is captured by value because the function is called long after these locals are
    // gone. It uses the captured filter and bias, not the constants it is passed.
    c.reference = [=](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
        const std::int64_t top = same ? padBefore(in.h, k, stride) : 0;
        const std::int64_t left = same ? padBefore(in.w, k, stride) : 0;
        const Shape4 o{1, oh, ow, channels};
        std::vector<float> y(std::size_t(oh * ow * channels));
        for (std::int64_t oy = 0; oy < oh; ++oy)
            for (std::int64_t ox = 0; ox < ow; ++ox)
                for (std::int64_t oc = 0; oc < channels; ++oc) {
                    // Summed in double, so that rounding in the reference stays far below the
                    // test's tolerance.
                    double sum = bias[std::size_t(oc)];
                    for (std::int64_t ky = 0; ky < k; ++ky)
                        for (std::int64_t kx = 0; kx < k; ++kx) {
                            // The input cell under this kernel cell. Subtracting the padding moves
                            // the first window partly outside: with one row of padding, output row
                            // 0 and kernel row 0 give input row −1.
                            const std::int64_t iy = oy * stride + ky - top,
                                               ix = ox * stride + kx - left;
                            // Skipping a cell outside the input is the same as padding with zeros.
                            // Without this the lookup would read out of bounds.
                            if (iy < 0 || ix < 0 || iy >= in.h || ix >= in.w)
                                continue;
                            // Each channel sees only its own plane of the 1HWC filter, so there is
                            // no loop over input channels.
                            if (depthwise) {
                                sum += x[in.at(0, iy, ix, oc)] *
                                       filter[std::size_t((ky * k + kx) * in.c + oc)];
                            } else {
                                // Each output channel has a whole kernel over all input channels,
                                // with the output channel as the slowest index (OHWI).
                                for (std::int64_t ic = 0; ic < in.c; ++ic)
                                    sum +=
                                        x[in.at(0, iy, ix, ic)] *
                                        filter[std::size_t(((oc * k + ky) * k + kx) * in.c + ic)];
                            }
                        }
                    // The activation comes last, after the bias has been added.
                    y[o.at(0, oy, ox, oc)] = relu6 ? float(std::clamp(sum, 0.0, 6.0)) : float(sum);
                }
        return y;
    };
    return c;
}

OneOperator poolCase(std::string name, bool average, std::vector<std::int64_t> input,
                     std::int64_t k, std::int64_t stride) {
    // Windows are placed as for VALID padding, so every one lies inside the input and the
    // reference needs no bounds test. In the options below, fields 1 and 2 are the strides and 3
    // and 4 the window's width and height.
    const Shape4 in = shape4(input);
    const std::int64_t oh = (in.h - k) / stride + 1, ow = (in.w - k) / stride + 1;
    OneOperator c{std::move(name),
                  input,
                  {1, oh, ow, in.c},
                  average ? op::kAveragePool2d : op::kMaxPool2d,
                  {{0, 1}, {1, stride}, {2, stride}, {3, k}, {4, k}},
                  {},
                  {},
                  {},
                  {}};
    c.reference = [=](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
        const Shape4 o{1, oh, ow, in.c};
        std::vector<float> y(std::size_t(oh * ow * in.c));
        for (std::int64_t oy = 0; oy < oh; ++oy)
            for (std::int64_t ox = 0; ox < ow; ++ox)
                for (std::int64_t ch = 0; ch < in.c; ++ch) {
                    // Sum and maximum are both gathered and one is used. The starting maximum lies
                    // far below any test input, so the first element always replaces it.
                    double sum = 0, best = -1e30;
                    for (std::int64_t ky = 0; ky < k; ++ky)
                        for (std::int64_t kx = 0; kx < k; ++kx) {
                            const float v = x[in.at(0, oy * stride + ky, ox * stride + kx, ch)];
                            sum += v;
                            best = std::max(best, double(v));
                        }
                    // The average divides by the full window, which is right only because no
                    // window is cut off at an edge.
                    y[o.at(0, oy, ox, ch)] = float(average ? sum / double(k * k) : best);
                }
        return y;
    };
    return c;
}

std::vector<OneOperator> operatorCases() {
    std::vector<OneOperator> cases;
    // Rows and columns need different padding here: 7 rows take one before and one after, 6
    // columns none before and one after. An implementation that pads both sides alike shifts the
    // columns and fails.
    cases.push_back(convolutionCase("Conv3x3Stride2SameUnevenPadding", {1, 7, 6, 3}, 4, 3, 2, true,
                                    false, true));
    cases.push_back(convolutionCase("Conv1x1Valid", {1, 5, 5, 6}, 3, 1, 1, false, false, false));
    // With stride 1 and kernel 5, SAME pads two on each side and keeps the 6 × 7 size.
    cases.push_back(convolutionCase("Depthwise5x5Same", {1, 6, 7, 4}, 4, 5, 1, true, true, false));
    cases.push_back(
        convolutionCase("Depthwise3x3Stride2Same", {1, 8, 8, 5}, 5, 3, 2, true, true, true));
    // The window covers the whole 4 × 4 image, leaving a single pixel per channel.
    cases.push_back(poolCase("AveragePoolWhole", true, {1, 4, 4, 3}, 4, 4));
    cases.push_back(poolCase("MaxPool2x2", false, {1, 6, 4, 2}, 2, 2));

    {
        // Channels padded from 3 to 5 (the residual blocks of the face detector).
        OneOperator c{"PadChannels",
                      {1, 3, 4, 3},
                      {1, 3, 4, 5},
                      op::kPad,
                      {},
                      {testing::integerTensor({4, 2}, {0, 0, 0, 0, 0, 0, 0, 2})},
                      {},
                      {},
                      {}};
        // The padding constant has one (before, after) pair per axis in NHWC order; its last pair,
        // (0, 2), adds two channels at the end. So each of the 3 × 4 pixels is copied and followed
        // by two zeros.
        c.reference = [](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            std::vector<float> y;
            for (std::size_t p = 0; p < 12; ++p) {
                y.insert(y.end(), x.begin() + std::ptrdiff_t(p * 3),
                         x.begin() + std::ptrdiff_t(p * 3 + 3));
                y.insert(y.end(), {0.0f, 0.0f});
            }
            return y;
        };
        cases.push_back(c);
    }
    {
        // Spatial padding of one row above, two below, one column right.
        OneOperator c{
            "PadSpatial", {1, 2, 2, 1}, {1, 5, 3, 1},
            op::kPad,     {},           {testing::integerTensor({4, 2}, {0, 0, 1, 2, 0, 1, 0, 0})},
            {},           {},           {}};
        c.reference = [](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            // Starts as 5 rows of 3 zeros, into which the input is copied one row down. Input (1,
            // 1), element 3, lands at (2, 1), element 7; the last column stays zero.
            std::vector<float> y(15, 0.0f);
            for (int r = 0; r < 2; ++r)
                for (int col = 0; col < 2; ++col)
                    y[std::size_t((r + 1) * 3 + col)] = x[std::size_t(r * 2 + col)];
            return y;
        };
        cases.push_back(c);
    }
    {
        // Bilinear resize with half-pixel centres (source = (dst + 0.5) / scale − 0.5, clamped).
        const Shape4 in{1, 3, 4, 2};
        // Option field 3 switches half-pixel centres on. The target size is not an option but the
        // constant input, height before width.
        OneOperator c{"ResizeBilinearHalfPixel",
                      {1, 3, 4, 2},
                      {1, 6, 8, 2},
                      op::kResizeBilinear,
                      {{3, 1}},
                      {testing::integerTensor({2}, {6, 8})},
                      {},
                      {},
                      {}};
        c.reference = [in](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            const Shape4 o{1, 6, 8, 2};
            std::vector<float> y(96);
            for (int oy = 0; oy < 6; ++oy)
                for (int ox = 0; ox < 8; ++ox) {
                    // Output row 0 falls at −0.25 and is clamped to 0; row 1 falls at 0.25, row 5
                    // at 2.25. The factor 0.5 is input size over output size, the same for both
                    // axes.
                    const double sy = std::max((oy + 0.5) * 0.5 - 0.5, 0.0);
                    const double sx = std::max((ox + 0.5) * 0.5 - 0.5, 0.0);
                    // Truncation equals rounding down here, since the clamp above has removed
                    // negative positions.
                    const int y0 = int(sy), x0 = int(sx);
                    // The second neighbour stops at the last row or column. Output row 5 lies
                    // between rows 2 and 3, and as row 3 does not exist it takes row 2 twice,
                    // which repeats the edge.
                    const int y1 = std::min<int>(y0 + 1, 2), x1 = std::min<int>(x0 + 1, 3);
                    const double fy = sy - y0, fx = sx - x0;
                    for (int ch = 0; ch < 2; ++ch)
                        y[o.at(0, oy, ox, ch)] =
                            float((1 - fy) * ((1 - fx) * x[in.at(0, y0, x0, ch)] +
                                              fx * x[in.at(0, y0, x1, ch)]) +
                                  fy * ((1 - fx) * x[in.at(0, y1, x0, ch)] +
                                        fx * x[in.at(0, y1, x1, ch)]));
                }
            return y;
        };
        cases.push_back(c);
    }
    {
        // Depth to space, block 2 (the person detector's upsampling): output pixel (2h + i,
        // 2w + j) takes channels [(2i + j)·C, (2i + j + 1)·C) of input pixel (h, w).
        OneOperator c{"DepthToSpaceBlock2",
                      {1, 2, 3, 8},
                      {1, 4, 6, 2},
                      op::kDepthToSpace,
                      {{0, 2}},
                      {},
                      {},
                      {},
                      {}};
        // Worked example: output pixel (1, 2) comes from input pixel (0, 1) with i = 1 and j = 0,
        // so it takes channels 4 and 5.
        c.reference = [](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            const Shape4 in{1, 2, 3, 8}, o{1, 4, 6, 2};
            std::vector<float> y(48);
            for (std::int64_t oy = 0; oy < 4; ++oy)
                for (std::int64_t ox = 0; ox < 6; ++ox)
                    for (std::int64_t k = 0; k < 2; ++k)
                        y[o.at(0, oy, ox, k)] =
                            x[in.at(0, oy / 2, ox / 2, ((oy % 2) * 2 + ox % 2) * 2 + k)];
            return y;
        };
        cases.push_back(c);
    }
    {
        // An image's cells as rows of their channels (the detector's outputs).
        OneOperator c{
            "ReshapeImageToRows", {1, 2, 3, 4}, {1, 12, 2}, op::kReshape, {}, {}, {}, {}, {}};
        // A reshape changes no value and no order: the 24 numbers in NHWC order are the 12 rows of
        // 2. A conversion that holds images in another layout has to restore this order before it
        // reshapes.
        c.reference = [](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            return x;
        };
        cases.push_back(c);
    }
    {
        const std::vector<float> other = values(3, 1.0f, 7);
        OneOperator c{"AddChannelVector",
                      {1, 2, 2, 3},
                      {1, 2, 2, 3},
                      op::kAdd,
                      {{0, 1}},
                      {testing::constantTensor({1, 1, 1, 3}, other)},
                      {},
                      {},
                      {}};
        // The channel is the fastest index, so i % 3 picks the vector's element for this channel
        // and repeats it over all four pixels.
        c.reference = [other](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            std::vector<float> y(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
                y[i] = std::max(x[i] + other[i % 3], 0.0f); // fused ReLU
            return y;
        };
        cases.push_back(c);
    }
    {
        const std::vector<float> other = values(12, 1.0f, 9);
        OneOperator c{"MulSameShape",
                      {1, 2, 2, 3},
                      {1, 2, 2, 3},
                      op::kMul,
                      {},
                      {testing::constantTensor({1, 2, 2, 3}, other)},
                      {},
                      {},
                      {}};
        // Both shapes are equal, so elements pair up one to one with no broadcasting; the empty
        // options leave the activation at its default, none.
        c.reference = [other](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            std::vector<float> y(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
                y[i] = x[i] * other[i];
            return y;
        };
        cases.push_back(c);
    }
    {
        OneOperator c{"HardSwish", {1, 3, 3, 2}, {1, 3, 3, 2}, op::kHardSwish, {}, {}, {}, {}, {}};
        c.reference = [](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            std::vector<float> y(x.size());
            // For example, 1 gives 1 · 4 / 6 ≈ 0.667 and −1 gives −1 · 2 / 6 ≈ −0.333.
            for (std::size_t i = 0; i < x.size(); ++i)
                y[i] = x[i] * std::clamp(x[i] + 3.0f, 0.0f, 6.0f) / 6.0f;
            return y;
        };
        cases.push_back(c);
    }
    {
        OneOperator c{"Logistic", {1, 2, 3, 1}, {1, 2, 3, 1}, op::kLogistic, {}, {}, {}, {}, {}};
        c.reference = [](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            std::vector<float> y(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
                y[i] = 1.0f / (1.0f + std::exp(-x[i]));
            return y;
        };
        cases.push_back(c);
    }
    {
        // The constant lists the axes to average, 1 and 2 (height and width). Option field 0 keeps
        // them as axes of size 1, which is why the output is 1 × 1 × 1 × 2 and not 1 × 2.
        OneOperator c{"MeanOverHeightAndWidth",
                      {1, 3, 4, 2},
                      {1, 1, 1, 2},
                      op::kMean,
                      {{0, 1}},
                      {testing::integerTensor({2}, {1, 2})},
                      {},
                      {},
                      {}};
        c.reference = [](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            std::vector<float> y(2, 0.0f);
            // i % 2 is the channel, and 12 is the 3 × 4 pixels each channel is averaged over.
            for (std::size_t i = 0; i < x.size(); ++i)
                y[i % 2] += x[i] / 12.0f;
            return y;
        };
        cases.push_back(c);
    }
    {
        // The custom transposed convolution with bias: options (padding 1 = same, stride w,
        // stride h) as three 32-bit integers; filter OHWI. Each input pixel spreads its kernel
        // over the output at stride × its place.
        const std::int64_t out = 2, k = 2, stride = 2;
        const Shape4 in{1, 3, 3, 4};
        const std::vector<float> filter = values(out * k * k * in.c, 0.5f, 11);
        const std::vector<float> bias = values(out, 0.3f, 13);
        std::vector<std::uint8_t> options(12);
        const std::int32_t fields[3] = {1, 2, 2};
        // A custom operator's options are plain bytes to the file format, so the three integers
        // are copied as they lie in memory. The copy has to fill exactly the 12 bytes allotted
        // above.
        std::memcpy(options.data(), fields, 12);
        OneOperator c{"TransposedConvolutionWithBias",
                      {1, 3, 3, 4},
                      {1, 6, 6, 2},
                      op::kCustom,
                      {},
                      {testing::constantTensor({out, k, k, in.c}, filter),
                       testing::constantTensor({out}, bias)},
                      options,
                      "Convolution2DTransposeBias",
                      {}};
        // Kernel 2 with stride 2 makes the spread kernels tile the 6 × 6 output without overlap or
        // trimming: (3 − 1) · 2 + 2 = 6.
        c.reference = [=](const std::vector<float>& x, const std::vector<std::vector<float>>&) {
            const Shape4 o{1, 6, 6, out};
            std::vector<float> y(std::size_t(6 * 6 * out));
            // The bias is laid down first, once for each output element, because the loops after
            // this one add to the output. Adding it inside them would count it once for every
            // contribution.
            for (std::int64_t oy = 0; oy < 6; ++oy)
                for (std::int64_t ox = 0; ox < 6; ++ox)
                    for (std::int64_t oc = 0; oc < out; ++oc)
                        y[o.at(0, oy, ox, oc)] = bias[std::size_t(oc)];
            // Runs over the input rather than the output, so every write is an addition. Input
            // pixel (1, 2) with kernel cell (1, 0) reaches output pixel (3, 4).
            for (std::int64_t iy = 0; iy < in.h; ++iy)
                for (std::int64_t ix = 0; ix < in.w; ++ix)
                    for (std::int64_t ky = 0; ky < k; ++ky)
                        for (std::int64_t kx = 0; kx < k; ++kx)
                            for (std::int64_t oc = 0; oc < out; ++oc)
                                for (std::int64_t ic = 0; ic < in.c; ++ic)
                                    y[o.at(0, iy * stride + ky, ix * stride + kx, oc)] +=
                                        x[in.at(0, iy, ix, ic)] *
                                        filter[std::size_t(((oc * k + ky) * k + kx) * in.c + ic)];
            return y;
        };
        cases.push_back(c);
    }
    return cases;
}

class OperatorConversionTest : public ::testing::TestWithParam<OneOperator> {
protected:
    // GoogleTest builds a new fixture for each case, so each converted model is written to a
    // directory object of its own.
    testing::TempDir dir;
};

TEST_P(OperatorConversionTest, GivesWhatThePlainDefinitionGives) {
    const OneOperator& c = GetParam();
    // Through the file format too: the graph is written and read back before it is converted.
    const TfliteModel model =
        tools::parseTfliteModel(testing::writeTfliteModel(graphOf(c)), c.name);
    const TensorValues input{c.input, values(elements(c.input), 2.0f, 1)};
    // Integer constants such as paddings and axes become empty vectors instead of being left out,
    // which keeps the positions equal to those in the case's constants.
    std::vector<std::vector<float>> constants;
    for (const auto& constant : c.constants)
        constants.push_back(constant.type == int(tools::TfliteType::float32)
                                ? constant.floats()
                                : std::vector<float>());
    const std::vector<float> expected = c.reference(input.values, constants);
    const auto outputs = testing::runConverted(model, input, dir.path() / "model.mlmodelc");
    // The counts are asserted, not merely expected, because the loop below indexes both lists up
    // to the expected size.
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(outputs[0].values.size(), expected.size());
    // Part absolute, part relative: the first term allows for results near zero, the second grows
    // with the value. An expected 6 may be off by 0.0007.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(outputs[0].values[i], expected[i], 1e-4 + 1e-4 * std::fabs(expected[i]))
            << "first difference at element " << i;
}

// The cases are built when the tests are registered, before any of them runs.
INSTANTIATE_TEST_SUITE_P(Operators, OperatorConversionTest, ::testing::ValuesIn(operatorCases()),
                         [](const auto& info) { return info.param.name; });

TEST(TfliteConversionTest, WeightsBehindDequantizeAreFoldedFromFloat16) {
    // 1.0, −2.0, 0.5 and 65504 (the largest half) as float16, dequantised into a 1 × 1 filter.
    OneOperator c = convolutionCase("Unused", {1, 1, 1, 1}, 4, 1, 1, false, false, false);
    // This graph has the input, the output, the filter (tensor 2) and the bias (tensor 3). The two
    // tensors pushed below become 4 and 5.
    TfliteModel model = graphOf(c);
    tools::TfliteTensor half{"half",
                             {4, 1, 1, 1},
                             int(tools::TfliteType::float16),
                             {0x00, 0x3c, 0x00, 0xc0, 0x00, 0x38, 0xff, 0x7b}};
    model.tensors.push_back(half);
    model.tensors.push_back({"dequantized", {4, 1, 1, 1}, int(tools::TfliteType::float32), {}});
    TfliteOperator dequantize;
    dequantize.builtin = op::kDequantize;
    // Counted back from the end after both pushes: the half-precision tensor is last but one, its
    // float32 counterpart last.
    dequantize.inputs = {int(model.tensors.size()) - 2};
    dequantize.outputs = {int(model.tensors.size()) - 1};
    // The convolution now takes its filter from the dequantize output, and the float32 filter from
    // the helper is no longer used. This has to happen before the insertion below, while the
    // convolution is still the front operator.
    model.operators.front().inputs[1] = dequantize.outputs[0];
    // A zero bias leaves each output as the input 2 times one weight.
    model.tensors[3] = testing::constantTensor({4}, {0, 0, 0, 0});
    // Operators are listed in the order they run, so the one that produces the filter goes ahead
    // of the convolution.
    model.operators.insert(model.operators.begin(), dequantize);
    testing::TempDir dir;
    const auto outputs =
        testing::runConverted(model, {{1, 1, 1, 1}, {2.0f}}, dir.path() / "m.mlmodelc");
    // 65504 · 2 = 131008 is beyond the range of float16, so the last value also shows that the
    // network computes in a wider type. All four results are exact in float32, hence no tolerance.
    EXPECT_THAT(outputs[0].values, ::testing::ElementsAre(2.0f, -4.0f, 1.0f, 131008.0f));
}

// Sparse weights as the person detector stores them (dense rows, compressed columns), in another
// traversal order, and cut into blocks: each made dense as a plain loop over the stored
// elements places them.
TEST(TfliteReaderTest, SparseWeightsAreMadeDense) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        // Three parts: the order in which the axes are walked, the axes that are cut into blocks,
        // and one level for each axis walked. A level is either dense with its size, or compressed
        // with its segments and indices.
        tools::TfliteSparsity sparsity;
        // Only the elements kept, one byte each, in the order the levels visit them; `dense` is
        // the full matrix row by row.
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> dense;
    };
    // Segments i and i + 1 of a compressed level bound the entries of slice i. In the first case
    // {0, 2, 2, 3} gives row 0 entries 0 and 1 (columns 1 and 3), row 1 none, and row 2 entry 2
    // (column 0).
    const Case cases[] = {
        // Rows 0 and 2 hold (0, 1) = 1, (0, 3) = 2, (2, 0) = 3; row 1 holds nothing.
        {"compressed columns",
         {3, 4},
         {{0, 1}, {}, {{false, 3, {}, {}}, {true, 0, {0, 2, 2, 3}, {1, 3, 0}}}},
         {1, 2, 3},
         {0, 1, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0}},
        // The columns first: column 0 holds (1, 0) = 4, column 2 holds (0, 2) = 5, (1, 2) = 6.
        {"columns first",
         {2, 3},
         {{1, 0}, {}, {{false, 3, {}, {}}, {true, 0, {0, 1, 1, 3}, {1, 0, 1}}}},
         {4, 5, 6},
         {0, 0, 5, 4, 0, 6}},
        // 2 × 2 blocks of a 4 × 4 matrix: block (0, 1) and block (1, 0), each stored whole.
        {"blocks",
         {4, 4},
         {{0, 1, 2, 3},
          {0, 1},
          {{false, 2, {}, {}},
           {true, 0, {0, 1, 2}, {1, 0}},
           {false, 2, {}, {}},
           {false, 2, {}, {}}}},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {0, 0, 1, 2, 0, 0, 3, 4, 5, 6, 0, 0, 7, 8, 0, 0}},
    };
    // In the blocks case the first two levels choose a block and the last two walk its 2 × 2
    // cells. Block row 0 holds block column 1, so the stored 1, 2, 3, 4 land in rows 0 and 1,
    // columns 2 and 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tools::densified(c.shape, 1, c.sparsity, c.stored), c.dense);
    }
    // Indices past their axis, or more than the stored elements, fail; nothing is read beyond.
    tools::TfliteSparsity outside = cases[0].sparsity;
    // The matrix has columns 0 to 3, so index 4 is one past the end. Each bad table starts from a
    // fresh copy of the first case, so one fault alone causes the failure.
    outside.levels[1].indices = {1, 4, 0};
    EXPECT_THROW(tools::densified({3, 4}, 1, outside, cases[0].stored), std::runtime_error);
    tools::TfliteSparsity tooMany = cases[0].sparsity;
    // The last segment now claims entries up to 5, while there are only three indices and three
    // stored elements.
    tooMany.levels[1].segments = {0, 2, 2, 5};
    EXPECT_THROW(tools::densified({3, 4}, 1, tooMany, cases[0].stored), std::runtime_error);
    // The opposite mismatch: the table is sound, but it places three elements and only two are
    // stored.
    EXPECT_THROW(tools::densified({3, 4}, 1, cases[0].sparsity, {1, 2}), std::runtime_error);
    tools::TfliteSparsity notAPermutation = cases[0].sparsity;
    // Axis 0 named twice leaves the columns without a level of their own.
    notAPermutation.traversalOrder = {0, 0};
    EXPECT_THROW(tools::densified({3, 4}, 1, notAPermutation, cases[0].stored), std::runtime_error);
}

// The person detector ships inside a package's packed assets: its place is the loader's entry
// for its name, and a slice outside the file or without the model identifier fails.
TEST(TfliteReaderTest, PackedModelsAreSlicedWhereTheLoaderSays) {
    const std::string loader =
        R"({"files": [{"filename": "/a/other.tflite", "start": 0, "end": 10}, )"
        R"({"filename": "/modules/detector.tflite", "start": 10, "end": 30}]})";
    EXPECT_EQ(tools::packedFileRange(loader, "detector.tflite"),
              std::make_pair(std::uint64_t(10), std::uint64_t(30)));
    EXPECT_EQ(tools::packedFileRange(loader, "other.tflite"),
              std::make_pair(std::uint64_t(0), std::uint64_t(10)));
    // The name must match the whole last part of the path: "tor.tflite" is only the tail of
    // "detector.tflite".
    EXPECT_THROW(tools::packedFileRange(loader, "tor.tflite"), std::runtime_error);
    EXPECT_THROW(tools::packedFileRange(loader, "missing.tflite"), std::runtime_error);

    const std::vector<std::uint8_t> model = testing::writeTfliteModel(
        graphOf(convolutionCase("Packed", {1, 3, 3, 1}, 1, 1, 1, false, false, false)));
    testing::TempDir dir;
    // The stream closes at the end of the statement, so each file is complete before the reader
    // opens it.
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    };
    // Bytes on both sides of the model make both ends of the slice matter: the model starts at 7,
    // and "tail" follows it.
    const std::string before(7, 'x');
    write("assets.data", before + std::string(model.begin(), model.end()) + "tail");
    const std::string range = std::to_string(before.size()) + R"(, "end": )" +
                              std::to_string(before.size() + model.size());
    // Only the entry itself is written, without the JSON around it, and the reader is expected to
    // find the range all the same.
    write("good.js", R"("filename": "/m/net.tflite", "start": )" + range);
    EXPECT_EQ(tools::readPackedTfliteModel(dir.path() / "good.js", dir.path() / "assets.data",
                                           "net.tflite")
                  .operators.size(),
              1u);
    // A slice past the file's end, and one that does not start at the model.
    const struct {
        // The first range starts at the model but ends far beyond the file. The second lies inside
        // the file but starts one byte early, so the identifier TFL3 is not at its place in the
        // slice.
        const char* loader;
        const char* range;
        const char* error;
    } refused[] = {{"past.js", R"("start": 7, "end": 100000)", "past the end"},
                   {"shifted.js", R"("start": 6, "end": 20)", "TFL3"}};
    for (const auto& c : refused) {
        write(c.loader, std::string(R"("filename": "/m/net.tflite", )") + c.range);
        // Checks the type and the text of the exception, so a refusal for another reason does not
        // pass.
        EXPECT_THAT(
            [&] {
                tools::readPackedTfliteModel(dir.path() / c.loader, dir.path() / "assets.data",
                                             "net.tflite");
            },
            ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(c.error)))
            << c.loader;
    }
}

TEST(TfliteConversionTest, AnOperatorItDoesNotKnowIsNamed) {
    // The graph itself is well formed, so the conversion fails at the operator and its message
    // must give the code.
    OneOperator c{"Unknown", {1, 2, 2, 1}, {1, 2, 2, 1}, 99, {}, {}, {}, {}, {}};
    EXPECT_THAT(
        [&] { tools::convertTfliteNetwork(graphOf(c), "net"); },
        ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("builtin operator 99")));
    // All custom operators share one builtin code, so the number would not tell them apart; the
    // message has to carry the custom name.
    c.builtin = op::kCustom;
    c.customCode = "SomethingElse";
    EXPECT_THAT([&] { tools::convertTfliteNetwork(graphOf(c), "net"); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::HasSubstr("custom operator \"SomethingElse\"")));
}

TEST(TfliteReaderTest, BrokenFilesFailWithTheFileName) {
    const std::vector<std::uint8_t> good = testing::writeTfliteModel(
        graphOf(convolutionCase("Good", {1, 3, 3, 1}, 1, 1, 1, false, false, false)));
    TfliteModel dangling =
        graphOf(convolutionCase("Dangling", {1, 3, 3, 1}, 1, 1, 1, false, false, false));
    // The bytes stay a well-formed file, but the operator asks for tensor 40 of a graph that has
    // only tensors 0 to 3. An unchecked index would read past the list.
    dangling.operators.front().inputs[0] = 40;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    // Each case gets further than the one before might: no bytes at all, text long enough to be
    // read as offsets, a real model whose offsets lead past the cut, and an intact file with a
    // wrong index.
    const Case cases[] = {
        {"empty", {}, "too short"},
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l', '!'}, "outside"},
        {"truncated",
         {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)},
         "outside the file"},
        {"dangling", testing::writeTfliteModel(dangling), "names tensor 40"},
    };
    // The undamaged model has to parse, or the failures below would prove nothing about the
    // damage.
    EXPECT_NO_THROW(tools::parseTfliteModel(good, "good.tflite"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The message must hold both the name passed in and the reason, so a user can tell which
        // file is broken and how.
        EXPECT_THAT([&] { tools::parseTfliteModel(c.bytes, std::string(c.name) + ".tflite"); },
                    ::testing::ThrowsMessage<std::runtime_error>(
                        ::testing::AllOf(::testing::HasSubstr(std::string(c.name) + ".tflite"),
                                         ::testing::HasSubstr(c.says))));
    }
    // Here the reader opens the file itself, so the path has to reach the message without a name
    // being passed separately.
    EXPECT_THAT([] { tools::readTfliteModel("/nonexistent/model.tflite"); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::HasSubstr("/nonexistent/model.tflite")));
}

} // namespace
} // namespace vx
