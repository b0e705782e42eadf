/*
 * Translates a TensorFlow Lite graph into the text of one TorchScript method plus the constants
 * that method reads as attributes. The operators are walked once in file order; each appends an
 * assignment to a variable named after its output tensor, or, for a constant that only changes
 * form, records the values and emits nothing. Shapes in the file are channels last while the
 * emitted code indexes channels first, so axes, paddings and filters are remapped on the way. What
 * cannot be expressed faithfully throws with the operator's position, so no partial network is
 * returned.
 */
#include "tools/default_models/tflite_converter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace vx::tools {

namespace {

using namespace tflite_op;

// Gives the inside of a list, without brackets: {3, 3} becomes "3, 3" and an empty list an empty
// text.
std::string join(const std::vector<std::int64_t>& values) {
    std::string text;
    for (std::int64_t value : values)
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    return text;
}

// TensorFlow's "SAME" padding for one axis: (before, after).
std::pair<std::int64_t, std::int64_t> samePadding(std::int64_t in, std::int64_t kernel,
                                                  std::int64_t stride, std::int64_t dilation) {
    // The output length is in / stride rounded up, and the padding is whatever the last window
    // then lacks. For in 224, kernel 3 and stride 2, out is 112 and total is 222 + 2 + 1 - 224 =
    // 1, split as (0, 1); with stride 1 the total is 2, split as (1, 1). The odd pixel goes after,
    // and a negative total, where the stride skips pixels, becomes 0.
    const std::int64_t out = (in + stride - 1) / stride;
    const std::int64_t total =
        std::max<std::int64_t>((out - 1) * stride + (kernel - 1) * dilation + 1 - in, 0);
    return {total / 2, total - total / 2};
}

// Holds the state of one conversion. The text, the constants and the bookkeeping maps only grow,
// so an object serves for a single run.
class Converter {
public:
    Converter(const TfliteModel& model, std::string name) : model_(model), name_(std::move(name)) {}

    ConvertedNetwork run() {
        if (model_.inputs.size() != 1)
            fail("the graph has " + std::to_string(model_.inputs.size()) + " inputs, not one");
        // The graph input has no operator that makes it, so it is marked ready by hand; otherwise
        // its first reader would be refused.
        ready_[model_.inputs.front()] = true;
        code_ = "def " + name_ + "(self, x: Tensor) -> List[Tensor]:\n";
        // Channels last, as the file lays images out: the packed kernels read and write that
        // layout, and the operators between them keep it, so no operator copies its input.
        code_ += "    " + var(model_.inputs.front()) +
                 " = x.contiguous(memory_format=2)\n"; // 2: channels last
        for (std::size_t i = 0; i < model_.operators.size(); ++i) {
            // Kept for error messages and for the names of packed filters, so it must be set
            // before the operator is converted.
            at_ = i;
            convert(model_.operators[i]);
        }
        std::string outputs;
        // Going through the operand lookup refuses an output that no operator made, and lets an
        // output be a constant.
        for (int output : model_.outputs)
            outputs += (outputs.empty() ? "" : ", ") + value(output);
        code_ += "    return [" + outputs + "]\n\n";
        return {code_, constants_};
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("operator " + std::to_string(at_) + " of " + name_ + ": " + why);
    }

    const TfliteTensor& tensor(int index) const { return model_.tensors[std::size_t(index)]; }
    std::int64_t rank(int index) const { return std::int64_t(tensor(index).shape.size()); }

    // Tensor names in the file need not be valid identifiers, so variables are named by index.
    std::string var(int index) const { return "t" + std::to_string(index); }

    // A constant (file data, or a folded dequantisation) becomes an attribute on first use.
    bool constant(int index) const { return folded_.count(index) || !tensor(index).data.empty(); }
    // Folded values are looked up first: a folded tensor is an operator's output, and its values
    // live in the map and not in the file's tensor.
    std::vector<float> constantValues(int index) const {
        const auto found = folded_.find(index);
        return found != folded_.end() ? found->second : tensor(index).floats();
    }
    // Stores the values as a float32 attribute and returns the expression that reads it. The
    // network's name in front keeps these names apart from other attributes of the module the
    // method is compiled into.
    std::string attribute(const std::string& suffix, std::vector<std::int64_t> shape,
                          const std::vector<float>& values) {
        ModelConstant constant{name_ + "_" + suffix, std::move(shape),
                               std::vector<double>(values.begin(), values.end())};
        constant.float32 = true;
        constants_.push_back(std::move(constant));
        // The local constant has been moved from, so the name is read back from the stored one.
        return "self." + constants_.back().name;
    }

    // A convolution's filter, packed with its bias, geometry and clamp for the runtime's kernels.
    std::string packed(const std::string& suffix, std::vector<std::int64_t> shape,
                       const std::vector<float>& values, ModelConstant::Convolution convolution) {
        ModelConstant constant{name_ + "_" + suffix, std::move(shape),
                               std::vector<double>(values.begin(), values.end())};
        constant.float32 = true;
        constant.convolution = std::move(convolution);
        constants_.push_back(std::move(constant));
        return "self." + constants_.back().name;
    }

    // The bounds of a fused activation that is a clamp; false for one that is not (tanh).
    bool clampOf(std::int64_t activation, std::optional<double>& low,
                 std::optional<double>& high) const {
        // The bounds left unset mean no limit on that side: code 0 sets neither and code 1 only
        // the lower. A caller that gets false must apply the activation itself, after the
        // operator.
        switch (activation) {
        case 0:
            return true;
        case 1:
            low = 0.0;
            return true;
        case 2:
            low = -1.0, high = 1.0;
            return true;
        case 3:
            low = 0.0, high = 6.0;
            return true;
        default:
            return false;
        }
    }

    // The expression for an operand: the variable, or a constant in the layout its use expects
    // (rank 4 as NCHW; a vector beside a rank-4 operand as [1, C, 1, 1]).
    std::string value(int index, bool besideImage = false) {
        // A negative index is how the format marks an optional operand that was left out.
        if (index < 0)
            fail("an input it needs is absent");
        if (!constant(index)) {
            // Operators are emitted in file order, so a tensor not ready here would be an
            // undefined variable in the generated method.
            if (!ready_.count(index))
                fail("tensor " + tensor(index).name + " is read before it is made");
            return var(index);
        }
        // The flag is part of the key because one constant may be needed in two shapes, for
        // instance as [32] and as [1, 32, 1, 1]. Later uses with the same key share one attribute.
        const auto cached = attributes_.find({index, besideImage});
        if (cached != attributes_.end())
            return cached->second;
        return attributes_[{index, besideImage}] = constantAttribute(index, besideImage);
    }

    // Builds the attribute for a constant on its first use; calling it again for the same key
    // would add a second attribute of the same name, so it is reached through the cache.
    std::string constantAttribute(int index, bool besideImage) {
        const auto& shape = tensor(index).shape;
        std::vector<float> values = constantValues(index);
        if (shape.size() == 4) {
            const std::int64_t n = shape[0], h = shape[1], w = shape[2], c = shape[3];
            // Moves channels from the last axis to the second. For a shape of 1, 2, 2, 3, the
            // value at y 1, x 0, channel 2 is read from (1 * 2 + 0) * 3 + 2 = 8 and written to (2
            // * 2 + 1) * 2 + 0 = 10.
            std::vector<float> planar(values.size());
            for (std::int64_t b = 0; b < n; ++b)
                for (std::int64_t y = 0; y < h; ++y)
                    for (std::int64_t x = 0; x < w; ++x)
                        for (std::int64_t k = 0; k < c; ++k)
                            planar[std::size_t(((b * c + k) * h + y) * w + x)] =
                                values[std::size_t(((b * h + y) * w + x) * c + k)];
            return attribute(std::to_string(index), {n, c, h, w}, planar);
        }
        // Broadcasting lines shapes up from the last axis, which is the channels in the file but
        // the width here. A plain [C] would therefore meet the width, so it is spelled out as [1,
        // C, 1, 1]; a scalar becomes [1, 1, 1, 1]. The suffix keeps the name apart from the plain
        // form's.
        if (besideImage && shape.size() <= 1)
            return attribute(std::to_string(index) + "_c", {1, std::int64_t(values.size()), 1, 1},
                             values);
        return attribute(std::to_string(index), shape, values);
    }

    // The expression is built by the caller before this runs, so its operands are checked while
    // the output is not ready yet, and an operator cannot read its own result.
    void define(int index, const std::string& expression) {
        code_ += "    " + var(index) + " = " + expression + "\n";
        ready_[index] = true;
    }

    // Wraps an expression in the activation fused into its operator. An unknown code fails here
    // rather than being dropped, which would change the network's results unnoticed.
    std::string activated(const std::string& expression, std::int64_t activation) {
        switch (activation) {
        case 0:
            return expression;
        case 1:
            return "torch.relu(" + expression + ")";
        case 2:
            return "torch.clamp(" + expression + ", -1.0, 1.0)";
        case 3:
            return "torch.clamp(" + expression + ", 0.0, 6.0)";
        case 4:
            return "torch.tanh(" + expression + ")";
        default:
            fail("fused activation " + std::to_string(activation) + " is not known");
        }
    }

    // Callers index all four entries of the shape after this, so it has to come first.
    void requireRank4(int index) const {
        if (rank(index) != 4)
            fail("tensor " + tensor(index).name + " is not an image (rank " +
                 std::to_string(rank(index)) + ")");
    }

    // Pads the NCHW input for a window of `kernel` with TensorFlow's padding rule; returns the
    // expression to convolve or pool and the symmetric padding left to the operator.
    std::string padded(const std::string& input, int inputIndex, std::int64_t padding,
                       std::int64_t kh, std::int64_t kw, std::int64_t sh, std::int64_t sw,
                       std::int64_t dh, std::int64_t dw, double fill, bool& symmetricOut,
                       std::int64_t& padH, std::int64_t& padW) {
        // The outputs are reset first, so that VALID returns with no padding and the input
        // unchanged.
        padH = padW = 0;
        symmetricOut = true;
        if (padding == 1) // VALID
            return input;
        const auto& shape = tensor(inputIndex).shape;
        // The shape is the file's, so entry 1 is the height and entry 2 the width. The padding is
        // computed from these sizes and written into the code as numbers, so it holds for that
        // image size.
        const auto [top, bottom] = samePadding(shape[1], kh, sh, dh);
        const auto [left, right] = samePadding(shape[2], kw, sw, dw);
        // Equal sides can be left to the operator, which saves a padded copy. A kernel of 3 with
        // stride 2 over 224 pixels needs (0, 1) on each axis instead, and gets an explicit pad of
        // [0, 1, 0, 1].
        if (top == bottom && left == right) {
            padH = top;
            padW = left;
            return input;
        }
        symmetricOut = false;
        // The fill only selects between two texts: any value other than zero gives a number near
        // the lowest float32, so that padding does not win a maximum over real pixels.
        std::string fillText = fill == 0 ? "0.0" : "-3.4e38";
        return "torch.constant_pad_nd(" + input + ", [" + join({left, right, top, bottom}) + "], " +
               fillText + ")";
    }

    void convolution(const TfliteOperator& op, bool depthwise) {
        requireRank4(op.inputs[0]);
        const int weights = op.inputs[1];
        // The filter is packed when the module is built, so one computed at run time cannot be
        // used.
        if (!constant(weights) || rank(weights) != 4)
            fail("the filter is not a constant of rank 4");
        const auto& w = tensor(weights).shape; // OHWI, or 1HW(C·m) for depthwise
        const std::vector<float> values = constantValues(weights);
        const std::int64_t kh = w[1], kw = w[2];
        std::vector<float> oihw(values.size());
        std::int64_t out = 0, in = 0, groups = 1;
        // Reorders the filter from channels last to channels first. With 3 x 3 kernels and 2 input
        // channels, output 1, y 0, x 2, input 1 is read from ((1 * 3 + 0) * 3 + 2) * 2 + 1 = 23
        // and written to ((1 * 2 + 1) * 3 + 0) * 3 + 2 = 29.
        if (!depthwise) {
            out = w[0];
            in = w[3];
            for (std::int64_t o = 0; o < out; ++o)
                for (std::int64_t y = 0; y < kh; ++y)
                    for (std::int64_t x = 0; x < kw; ++x)
                        for (std::int64_t i = 0; i < in; ++i)
                            oihw[std::size_t(((o * in + i) * kh + y) * kw + x)] =
                                values[std::size_t(((o * kh + y) * kw + x) * in + i)];
        } else {
            // A depthwise filter keeps its output channels on the last axis. Each becomes a filter
            // of depth one, and a group per input channel makes it see just that channel.
            out = w[3];
            in = 1;
            groups = tensor(op.inputs[0]).shape[3];
            for (std::int64_t o = 0; o < out; ++o)
                for (std::int64_t y = 0; y < kh; ++y)
                    for (std::int64_t x = 0; x < kw; ++x)
                        oihw[std::size_t((o * kh + y) * kw + x)] =
                            values[std::size_t((y * kw + x) * out + o)];
        }
        // The file stores width before height, while the packed lists take height first. The
        // depthwise options hold a channel multiplier in field 3, which moves the activation to
        // field 4 and the dilations to 5 and 6.
        const std::int64_t sw = op.option(1, 1), sh = op.option(2, 1);
        const int dilationField = depthwise ? 5 : 4;
        const std::int64_t dw = op.option(dilationField, 1), dh = op.option(dilationField + 1, 1);
        const std::int64_t activation = op.option(depthwise ? 4 : 3, 0);
        bool symmetric = true;
        std::int64_t padH = 0, padW = 0;
        // When the padding is uneven the returned text already pads and both amounts stay 0, so
        // the border is not added twice.
        const std::string input = padded(value(op.inputs[0]), op.inputs[0], op.option(0, 0), kh, kw,
                                         sh, sw, dh, dw, 0.0, symmetric, padH, padW);
        ModelConstant::Convolution packing;
        if (op.inputs.size() > 2 && op.inputs[2] >= 0) {
            const std::vector<float> bias = constantValues(op.inputs[2]);
            packing.bias.assign(bias.begin(), bias.end());
        }
        packing.stride = {sh, sw};
        packing.padding = {padH, padW};
        packing.dilation = {dh, dw};
        packing.groups = groups;
        // This has to fill in the clamp before the packing is moved into the constant below.
        const bool fused = clampOf(activation, packing.outputMin, packing.outputMax);
        // The operator's position is in the name because two operators may share filter data yet
        // differ in bias, stride or clamp, all of which are packed in.
        const std::string filter = packed(std::to_string(weights) + "_conv" + std::to_string(at_),
                                          {out, in, kh, kw}, oihw, std::move(packing));
        const std::string expression = "prepacked.conv2d_clamp_run(" + input + ", " + filter + ")";
        // A clamp is already inside the packed filter; only an activation that is not one, such as
        // tanh, is applied around the call.
        define(op.outputs[0], fused ? expression : activated(expression, activation));
    }

    void pool(const TfliteOperator& op, bool average) {
        requireRank4(op.inputs[0]);
        const std::int64_t sw = op.option(1, 1), sh = op.option(2, 1);
        const std::int64_t kw = op.option(3, 1), kh = op.option(4, 1);
        bool symmetric = true;
        std::int64_t padH = 0, padW = 0;
        const std::string input = padded(value(op.inputs[0]), op.inputs[0], op.option(0, 0), kh, kw,
                                         sh, sw, 1, 1, average ? 0.0 : -1.0, symmetric, padH, padW);
        // The operator leaves its own padding out of the average, as TensorFlow does, but zeros
        // added beforehand would be counted as pixels and darken the border.
        if (average && !symmetric)
            fail("an average pool with uneven padding is not supported");
        const std::string window =
            "[" + join({kh, kw}) + "], [" + join({sh, sw}) + "], [" + join({padH, padW}) + "]";
        const std::string expression =
            average ? "torch.avg_pool2d(" + input + ", " + window + ", False, False)"
                    : "torch.max_pool2d(" + input + ", " + window + ", [1, 1], False)";
        define(op.outputs[0], activated(expression, op.option(5, 0)));
    }

    void binary(const TfliteOperator& op, const char* symbol) {
        // The output's rank decides, so that a vector or scalar constant beside an image is
        // reshaped to broadcast over the channels.
        const bool image = rank(op.outputs[0]) == 4;
        define(op.outputs[0], activated("(" + value(op.inputs[0], image) + " " + symbol + " " +
                                            value(op.inputs[1], image) + ")",
                                        op.option(0, 0)));
    }

    // An axis of the file's layout in ours.
    std::int64_t axis(std::int64_t a, std::int64_t r) const {
        // Negative axes count from the end, so -1 of an image becomes 3 and then 1, the channels;
        // 1 and 2 become 2 and 3. Other ranks have the same layout on both sides.
        if (a < 0)
            a += r;
        if (r != 4)
            return a;
        constexpr std::int64_t kNchw[] = {0, 2, 3, 1};
        return kNchw[a];
    }

    void reshape(const TfliteOperator& op) {
        const auto& shape = tensor(op.outputs[0]).shape;
        std::string input = value(op.inputs[0]);
        // Elements are regrouped in the file's order, so an image goes back to channels last
        // before the reshape, and a result that is an image is turned to channels first after it.
        // Without this the values would land in the wrong places though the shapes agree. An image
        // of 1, 2, 2, 3 reshaped to [1, 12] is emitted as reshape([-1, 12]).
        if (rank(op.inputs[0]) == 4)
            input = input + ".permute([0, 2, 3, 1])";
        // The batch stays as it comes, so that several images may run at once.
        std::vector<std::int64_t> batched = shape;
        if (!batched.empty() && batched[0] == 1 && !tensor(op.inputs[0]).shape.empty() &&
            tensor(op.inputs[0]).shape[0] == 1)
            batched[0] = -1;
        std::string expression = input + ".reshape([" + join(batched) + "])";
        if (shape.size() == 4)
            expression += ".permute([0, 3, 1, 2])";
        define(op.outputs[0], expression + ".contiguous()");
    }

    void pad(const TfliteOperator& op) {
        const int paddings = op.inputs[1];
        const std::vector<std::int32_t> p = tensor(paddings).integers();
        const std::int64_t r = rank(op.inputs[0]);
        if (std::int64_t(p.size()) != 2 * r)
            fail("the paddings do not match the rank");
        // constant_pad_nd takes (before, after) pairs from the last axis of our layout back.
        std::vector<std::int64_t> order;
        // File paddings (0, 0), (1, 2), (3, 4), (0, 0) for batch, height, width and channels come
        // out as 3, 4, 1, 2, 0, 0, 0, 0: width first, then height, channels and batch.
        for (std::int64_t ours = r - 1; ours >= 0; --ours) {
            std::int64_t theirs = ours;
            if (r == 4) {
                constexpr std::int64_t kFile[] = {0, 3, 1, 2};
                theirs = kFile[ours];
            }
            order.push_back(p[std::size_t(2 * theirs)]);
            order.push_back(p[std::size_t(2 * theirs + 1)]);
        }
        define(op.outputs[0],
               "torch.constant_pad_nd(" + value(op.inputs[0]) + ", [" + join(order) + "], 0.0)");
    }

    void resize(const TfliteOperator& op) {
        requireRank4(op.inputs[0]);
        // The target size is taken from the output's recorded shape, not from the operator's size
        // operand.
        const auto& shape = tensor(op.outputs[0]).shape;
        const bool alignCorners = op.option(2, 0) != 0;
        const bool halfPixel = op.option(3, 0) != 0;
        if (!alignCorners && !halfPixel)
            fail("the resize samples as old TensorFlow did (neither aligned corners nor half "
                 "pixels), which is not supported");
        // With aligned corners off, this operator samples at half-pixel centres, which is why
        // exactly these two modes can be expressed.
        define(op.outputs[0], "torch.upsample_bilinear2d(" + value(op.inputs[0]) + ", [" +
                                  join({shape[1], shape[2]}) + "], " +
                                  (alignCorners ? "True" : "False") + ", None, None)");
    }

    void mean(const TfliteOperator& op) {
        const std::int64_t r = rank(op.inputs[0]);
        std::vector<std::int64_t> axes;
        for (std::int32_t a : tensor(op.inputs[1]).integers())
            axes.push_back(axis(a, r));
        const bool keep = op.option(0, 0) != 0;
        if (!keep && r == 4 && rank(op.outputs[0]) != 4) {
            // Only the channels may remain once the spatial axes are gone.
            std::vector<std::int64_t> sorted = axes;
            // The file may list the axes in either order. Dropping height and width leaves batch
            // and channels, the same in both layouts; dropping height alone would leave channels
            // before width here but after it in the file.
            std::sort(sorted.begin(), sorted.end());
            if (sorted != std::vector<std::int64_t>{2, 3})
                fail("a mean that drops image axes other than height and width");
        }
        define(op.outputs[0], "torch.mean(" + value(op.inputs[0]) + ", [" + join(axes) + "], " +
                                  (keep ? "True" : "False") + ")");
    }

    void transposeConvolutionWithBias(const TfliteOperator& op) {
        // Its options are three 32-bit integers: padding (1 same, 2 valid), stride w, stride h.
        if (op.customOptions.size() < 12)
            fail("the transposed convolution's options are too short");
        std::int32_t options[3];
        // Copying the bytes avoids reading integers through a pointer that may not be aligned for
        // them.
        std::memcpy(options, op.customOptions.data(), 12);
        const std::int64_t sw = options[1], sh = options[2];
        requireRank4(op.inputs[0]);
        const int weights = op.inputs[1];
        if (!constant(weights) || rank(weights) != 4 || op.inputs.size() < 3)
            fail("the transposed convolution has no constant filter and bias");
        const auto& w = tensor(weights).shape; // OHWI
        const std::int64_t out = w[0], kh = w[1], kw = w[2], in = w[3];
        const std::vector<float> values = constantValues(weights);
        // The transposed kernel wants input channels first, so both channel axes change places
        // relative to the ordinary filter.
        std::vector<float> iohw(values.size());
        for (std::int64_t o = 0; o < out; ++o)
            for (std::int64_t y = 0; y < kh; ++y)
                for (std::int64_t x = 0; x < kw; ++x)
                    for (std::int64_t i = 0; i < in; ++i)
                        iohw[std::size_t(((i * out + o) * kh + y) * kw + x)] =
                            values[std::size_t(((o * kh + y) * kw + x) * in + i)];
        ModelConstant::Convolution packing;
        const std::vector<float> bias = constantValues(op.inputs[2]);
        packing.bias.assign(bias.begin(), bias.end());
        packing.stride = {sh, sw};
        // No padding is given to the operator because the surplus is cut off afterwards. The clamp
        // stays unset, as no activation is read from the options.
        packing.padding = {0, 0};
        packing.dilation = {1, 1};
        packing.transposed = true;
        const std::string filter =
            packed(std::to_string(weights) + "_transposed" + std::to_string(at_), {in, out, kh, kw},
                   iohw, std::move(packing));
        const auto& inShape = tensor(op.inputs[0]).shape;
        const auto& outShape = tensor(op.outputs[0]).shape;
        // The whole transposed output, then the window the padding leaves: (full − out) / 2
        // from the top left, as TensorFlow places it.
        const std::int64_t fullH = (inShape[1] - 1) * sh + kh, fullW = (inShape[2] - 1) * sw + kw;
        // With 16 rows in, stride 2 and kernel 4, the full height is 15 * 2 + 4 = 34; for 32 rows
        // out the window is 1:33. With kernel 3 it is 33, and the window is 0:32, the odd row
        // being dropped at the bottom.
        const std::int64_t top = std::max<std::int64_t>(fullH - outShape[1], 0) / 2;
        const std::int64_t left = std::max<std::int64_t>(fullW - outShape[2], 0) / 2;
        if (fullH < outShape[1] || fullW < outShape[2])
            fail("the transposed convolution's output is larger than its input allows");
        std::string expression =
            "prepacked.conv2d_transpose_clamp_run(" + value(op.inputs[0]) + ", " + filter + ")";
        // The slice is left out when the full output already has the recorded size.
        if (fullH != outShape[1] || fullW != outShape[2])
            expression += "[:, :, " + std::to_string(top) + ":" +
                          std::to_string(top + outShape[1]) + ", " + std::to_string(left) + ":" +
                          std::to_string(left + outShape[2]) + "]";
        define(op.outputs[0], expression);
    }

    // Each pixel's channels become a block × block square of pixels, the channels of its first
    // pixel first (TensorFlow's order), as a reshape of the NCHW layout.
    void depthToSpace(const TfliteOperator& op) {
        requireRank4(op.inputs[0]);
        const auto& in = tensor(op.inputs[0]).shape;
        const std::int64_t block = op.option(0, 0);
        if (block < 1 || in[3] % (block * block) != 0)
            fail("a depth to space of block " + std::to_string(block) + " over " +
                 std::to_string(in[3]) + " channels");
        const std::int64_t channels = in[3] / (block * block);
        // The channel axis splits into block row, block column and channel; the permutation then
        // puts each block axis right behind its image axis, so the last reshape interleaves them.
        // With 8 channels and block 2, channel 5 is row 1, column 0, channel 1 of the result.
        define(op.outputs[0], value(op.inputs[0]) + ".reshape([" +
                                  join({-1, block, block, channels, in[1], in[2]}) +
                                  "]).permute([0, 3, 4, 1, 5, 2]).reshape([" +
                                  join({-1, channels, in[1] * block, in[2] * block}) + "])");
    }

    // Dispatches one operator. Each case either defines the first output or folds it into a
    // constant; anything not listed fails.
    void convert(const TfliteOperator& op) {
        if (op.outputs.empty() || op.inputs.empty())
            fail("it has no input or no output");
        switch (op.builtin) {
        case kDequantize:
            if (constant(op.inputs[0])) {
                // No code is emitted: recording the values makes the output count as a constant,
                // so a later convolution can still pack it as its filter.
                folded_[op.outputs[0]] = constantValues(op.inputs[0]);
                return;
            }
            define(op.outputs[0], value(op.inputs[0]) + ".float()");
            return;
        case kDensify:
            // The reader made the sparse weight dense already.
            if (!constant(op.inputs[0]))
                fail("DENSIFY of a tensor that is not a constant");
            folded_[op.outputs[0]] = constantValues(op.inputs[0]);
            return;
        case kDepthToSpace:
            return depthToSpace(op);
        case kConv2d:
            return convolution(op, false);
        case kDepthwiseConv2d:
            // A multiplier other than one passes only for a single input channel, where there is
            // one group and every filter reads that channel.
            if (op.option(3, 1) != 1 && tensor(op.inputs[0]).shape[3] != 1)
                fail("a depthwise convolution with a channel multiplier");
            return convolution(op, true);
        case kAveragePool2d:
            return pool(op, true);
        case kMaxPool2d:
            return pool(op, false);
        case kAdd:
            return binary(op, "+");
        case kSub:
            return binary(op, "-");
        case kMul:
            return binary(op, "*");
        case kLogistic:
            return define(op.outputs[0], "torch.sigmoid(" + value(op.inputs[0]) + ")");
        case kRelu:
            return define(op.outputs[0], "torch.relu(" + value(op.inputs[0]) + ")");
        case kRelu6:
            return define(op.outputs[0], "torch.clamp(" + value(op.inputs[0]) + ", 0.0, 6.0)");
        case kHardSwish:
            return define(op.outputs[0], "torch.hardswish(" + value(op.inputs[0]) + ")");
        case kPrelu: {
            const std::string x = value(op.inputs[0]);
            // One slope a channel: the runtime's own operator, in one pass.
            if (rank(op.inputs[0]) == 4 && constant(op.inputs[1]) &&
                std::int64_t(constantValues(op.inputs[1]).size()) == tensor(op.inputs[0]).shape[3])
                return define(op.outputs[0], "torch.prelu(" + x + ", " +
                                                 attribute(std::to_string(op.inputs[1]) + "_slopes",
                                                           {tensor(op.inputs[0]).shape[3]},
                                                           constantValues(op.inputs[1])) +
                                                 ")");
            // Other slope shapes are spelled out from two relus: with slope 0.25, -2 gives 0 -
            // 0.25 * 2 = -0.5, and 3 stays 3.
            return define(op.outputs[0], "torch.relu(" + x + ") - " +
                                             value(op.inputs[1], rank(op.inputs[0]) == 4) +
                                             " * torch.relu(-" + x + ")");
        }
        case kConcatenation: {
            std::string parts;
            for (int input : op.inputs)
                parts += (parts.empty() ? "" : ", ") + value(input);
            // The axis is remapped by the output's rank, so joining images along the file's last
            // axis becomes a join along axis 1.
            return define(op.outputs[0],
                          activated("torch.cat([" + parts + "], " +
                                        std::to_string(axis(op.option(0, 0), rank(op.outputs[0]))) +
                                        ")",
                                    op.option(1, 0)));
        }
        case kReshape:
            return reshape(op);
        case kPad:
            return pad(op);
        case kResizeBilinear:
            return resize(op);
        case kMean:
            return mean(op);
        case kCustom:
            if (op.customCode == "Convolution2DTransposeBias")
                return transposeConvolutionWithBias(op);
            fail("the custom operator \"" + op.customCode + "\" is not known");
        default:
            fail("builtin operator " + std::to_string(op.builtin) + " is not supported");
        }
    }

    // A reference, so the model must outlive the converter.
    const TfliteModel& model_;
    std::string name_;
    std::string code_;
    std::size_t at_ = 0;
    // Tensors that already have a variable in the generated text; constants are not entered here.
    std::map<int, bool> ready_;
    // Values of operator outputs known at conversion time, by tensor index.
    std::map<int, std::vector<float>> folded_;
    std::map<std::pair<int, bool>, std::string> attributes_;
    // Handed over together with the text, which refers to these by name.
    std::vector<ModelConstant> constants_;
};

} // namespace

ConvertedNetwork convertTfliteNetwork(const TfliteModel& model, const std::string& name) {
    // A fresh converter for each call keeps the state of one network out of the next.
    return Converter(model, name).run();
}

} // namespace vx::tools
