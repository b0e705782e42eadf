/*
 * Serialises an in-memory graph into the FlatBuffers form of a model file, using raw field numbers
 * rather than generated schema classes. The builder works from the leaves up: constant buffers and
 * tensors come first, then operators with their options, then the table of operator codes, and
 * last the graph and the root that point at them. Tables refer to each other by index, so the
 * order in which buffers and codes are collected is part of the result. The remaining functions
 * prepare models for this: one folds constant conversions away, the others build constant tensors.
 */
#include "tests/tools/tflite_writer.h"

#include <cstring>
#include <flatbuffers/flatbuffers.h>

namespace vx::testing {

namespace {

using namespace tools::tflite_op;

constexpr flatbuffers::voffset_t slot(int field) {
    // A FlatBuffers vtable starts with two 16-bit sizes, so field 0 sits at byte 4 and each later
    // field two bytes on; field 3 gives 10.
    return flatbuffers::voffset_t(4 + 2 * field);
}

// The union tag of each builtin's options table, and the sizes of its scalar fields.
struct OptionsLayout {
    // Zero means that the operator is written without an options table.
    std::uint8_t tag;
    // Pairs of field number and size in bytes. The writer treats size 1 as an int8 and anything
    // else as an int32.
    std::vector<std::pair<int, int>> fields;
};

// The field numbers here are the keys looked up in the operator's options, so both must follow the
// schema's order. An empty list with a nonzero tag still produces a table; for a reshape the
// writer adds the shape vector to it separately. A builtin without a case gets tag 0, and its
// options are then not written at all.
OptionsLayout layoutOf(int builtin) {
    switch (builtin) {
    case kConv2d:
        return {1, {{0, 1}, {1, 4}, {2, 4}, {3, 1}, {4, 4}, {5, 4}}};
    case kDepthwiseConv2d:
        return {2, {{0, 1}, {1, 4}, {2, 4}, {3, 4}, {4, 1}, {5, 4}, {6, 4}}};
    case kAveragePool2d:
    case kMaxPool2d:
        return {5, {{0, 1}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 1}}};
    case kConcatenation:
        return {10, {{0, 4}, {1, 1}}};
    case kAdd:
        return {11, {{0, 1}}};
    case kResizeBilinear:
        return {15, {{0, 4}, {1, 4}, {2, 1}, {3, 1}}};
    case kReshape:
        return {17, {}};
    case kMul:
        return {21, {{0, 1}}};
    case kPad:
        return {22, {}};
    case kMean:
        return {27, {{0, 1}}};
    case kSub:
        return {28, {{0, 1}}};
    case kDepthToSpace:
        return {94, {{0, 4}}};
    default:
        return {0, {}};
    }
}

} // namespace

std::vector<std::uint8_t> writeTfliteModel(const tools::TfliteModel& model) {
    flatbuffers::FlatBufferBuilder builder;
    // Every AddElement below passes 0 as the default, and the builder normally drops a value equal
    // to its default. Forced, an explicit 0 is stored; otherwise a reader would fall back to the
    // schema's default, which need not be 0.
    builder.ForceDefaults(true);
    using Offset = flatbuffers::Offset<flatbuffers::Table>;

    std::vector<Offset> buffers;
    {
        const auto start = builder.StartTable();
        buffers.push_back(Offset(builder.EndTable(start))); // buffer 0 is empty by convention
    }
    std::vector<Offset> tensors;
    for (const tools::TfliteTensor& tensor : model.tensors) {
        // Tensors without data, such as those computed at run time, keep pointing at the empty
        // buffer 0.
        std::uint32_t buffer = 0;
        if (!tensor.data.empty()) {
            // This has to come immediately before the vector is created, as it pads the builder so
            // that the bytes themselves start on a 16-byte boundary.
            builder.ForceVectorAlignment(tensor.data.size(), 1, 16);
            const auto data = builder.CreateVector(tensor.data);
            const auto start = builder.StartTable();
            builder.AddOffset(slot(0), data);
            // The index is taken before the push, so the first constant gets buffer 1.
            buffer = std::uint32_t(buffers.size());
            buffers.push_back(Offset(builder.EndTable(start)));
        }
        std::vector<std::int32_t> shape(tensor.shape.begin(), tensor.shape.end());
        // Vectors and strings must be complete before StartTable, because FlatBuffers does not
        // allow another object to be built inside an open table. The same order recurs for every
        // table below.
        const auto shapeVector = builder.CreateVector(shape);
        const auto name = builder.CreateString(tensor.name);
        const auto start = builder.StartTable();
        builder.AddOffset(slot(0), shapeVector);
        builder.AddElement<std::int8_t>(slot(1), std::int8_t(tensor.type), 0);
        builder.AddElement<std::uint32_t>(slot(2), buffer, 0);
        builder.AddOffset(slot(3), name);
        tensors.push_back(Offset(builder.EndTable(start)));
    }

    std::vector<std::pair<int, std::string>> codes;
    std::vector<Offset> operators;
    for (const tools::TfliteOperator& op : model.operators) {
        std::uint32_t code = 0;
        // Operators share a code entry when both builtin and custom name match: a convolution, an
        // addition and another convolution get codes 0, 1, 0. If nothing matches, the search stops
        // at codes.size(), exactly the index the new entry receives.
        while (code < codes.size() && codes[code] != std::pair(op.builtin, op.customCode))
            ++code;
        if (code == codes.size())
            codes.emplace_back(op.builtin, op.customCode);
        const OptionsLayout layout = layoutOf(op.builtin);
        flatbuffers::Offset<void> options;
        if (layout.tag != 0) {
            // Arm NN reads a reshape's new shape from its options when no input gives it.
            flatbuffers::Offset<flatbuffers::Vector<std::int32_t>> newShape;
            // The vector is made here and attached only after StartTable, which is why the reshape
            // test appears twice. The shape comes from the operator's first output tensor.
            if (op.builtin == kReshape) {
                const auto& shape = model.tensors[std::size_t(op.outputs[0])].shape;
                newShape =
                    builder.CreateVector(std::vector<std::int32_t>(shape.begin(), shape.end()));
            }
            const auto start = builder.StartTable();
            if (op.builtin == kReshape)
                builder.AddOffset(slot(0), newShape);
            // Fields the operator leaves out keep the schema's defaults (a dilation of 1).
            for (const auto& [field, size] : layout.fields) {
                if (!op.options.count(field))
                    continue;
                const std::int64_t value = op.options.at(field);
                if (size == 1)
                    builder.AddElement<std::int8_t>(slot(field), std::int8_t(value), 0);
                else
                    builder.AddElement<std::int32_t>(slot(field), std::int32_t(value), 0);
            }
            options = flatbuffers::Offset<void>(builder.EndTable(start));
        }
        std::vector<std::int32_t> inputs(op.inputs.begin(), op.inputs.end());
        std::vector<std::int32_t> outputs(op.outputs.begin(), op.outputs.end());
        const auto inputVector = builder.CreateVector(inputs);
        const auto outputVector = builder.CreateVector(outputs);
        flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> custom;
        if (!op.customOptions.empty())
            custom = builder.CreateVector(op.customOptions);
        const auto start = builder.StartTable();
        builder.AddElement<std::uint32_t>(slot(0), code, 0);
        builder.AddOffset(slot(1), inputVector);
        builder.AddOffset(slot(2), outputVector);
        // The tag and the table form one union, so they are written together or both left out.
        if (layout.tag != 0) {
            builder.AddElement<std::uint8_t>(slot(3), layout.tag, 0);
            builder.AddOffset(slot(4), options);
        }
        if (!op.customOptions.empty())
            builder.AddOffset(slot(5), custom);
        operators.push_back(Offset(builder.EndTable(start)));
    }
    std::vector<Offset> codeTables;
    for (const auto& [builtin, custom] : codes) {
        flatbuffers::Offset<flatbuffers::String> name;
        if (!custom.empty())
            name = builder.CreateString(custom);
        const auto start = builder.StartTable();
        // The one-byte field cannot hold codes above 127, so it is capped there while the
        // four-byte field 3 keeps the full code: a builtin of 150 is stored as 127 and 150.
        builder.AddElement<std::int8_t>(slot(0), std::int8_t(std::min(builtin, 127)), 0);
        if (!custom.empty())
            builder.AddOffset(slot(1), name);
        builder.AddElement<std::int32_t>(slot(2), 1, 0);
        builder.AddElement<std::int32_t>(slot(3), builtin, 0);
        codeTables.push_back(Offset(builder.EndTable(start)));
    }

    // Offsets are collected in model order, so the tensor indices held by the operators, inputs
    // and outputs stay valid without renumbering.
    const auto tensorVector = builder.CreateVector(tensors);
    std::vector<std::int32_t> inputs(model.inputs.begin(), model.inputs.end());
    std::vector<std::int32_t> outputs(model.outputs.begin(), model.outputs.end());
    const auto inputVector = builder.CreateVector(inputs);
    const auto outputVector = builder.CreateVector(outputs);
    const auto operatorVector = builder.CreateVector(operators);
    const auto graphName = builder.CreateString("main");
    auto start = builder.StartTable();
    builder.AddOffset(slot(0), tensorVector);
    builder.AddOffset(slot(1), inputVector);
    builder.AddOffset(slot(2), outputVector);
    builder.AddOffset(slot(3), operatorVector);
    builder.AddOffset(slot(4), graphName);
    const Offset graph(builder.EndTable(start));

    const auto codeVector = builder.CreateVector(codeTables);
    const auto graphVector = builder.CreateVector(std::vector<Offset>{graph});
    const auto description = builder.CreateString("conversion test");
    const auto bufferVector = builder.CreateVector(buffers);
    start = builder.StartTable();
    builder.AddElement<std::uint32_t>(slot(0), 3, 0);
    builder.AddOffset(slot(1), codeVector);
    builder.AddOffset(slot(2), graphVector);
    builder.AddOffset(slot(3), description);
    builder.AddOffset(slot(4), bufferVector);
    // Finish writes the root offset and the four-character file identifier, and nothing may be
    // added after it.
    builder.Finish(Offset(builder.EndTable(start)), "TFL3");
    // The builder owns its memory and releases it on return, so the bytes are copied out.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// Works on its own copy of the model. Results are stored in the tensor the removed operator used
// to produce, so its consumers keep their indices and now find a constant there. Operators are
// visited in order, which lets folds chain: once a DENSIFY has filled its output, a later
// DEQUANTIZE reading that tensor sees data and is folded too. Operators whose input is computed at
// run time are kept.
tools::TfliteModel foldDequantize(tools::TfliteModel model) {
    std::vector<tools::TfliteOperator> kept;
    for (tools::TfliteOperator& op : model.operators) {
        const tools::TfliteTensor& input = model.tensors[std::size_t(op.inputs[0])];
        if (op.builtin == kDensify && !input.data.empty()) {
            // The reader made the weight dense already.
            tools::TfliteTensor& output = model.tensors[std::size_t(op.outputs[0])];
            output.type = input.type;
            output.data = input.data;
            continue;
        }
        if (op.builtin == kDequantize && !input.data.empty()) {
            // The values are converted to a separate vector first, then stored as raw four-byte
            // floats: 10 values make 40 bytes.
            const std::vector<float> values = input.floats();
            tools::TfliteTensor& output = model.tensors[std::size_t(op.outputs[0])];
            output.type = int(tools::TfliteType::float32);
            output.data.resize(values.size() * 4);
            std::memcpy(output.data.data(), values.data(), output.data.size());
            continue;
        }
        // Moving leaves a hollow operator behind in the model, which is harmless because the whole
        // list is replaced after the loop.
        kept.push_back(std::move(op));
    }
    model.operators = std::move(kept);
    return model;
}

// The shape is stored as given, so the caller has to supply as many values as its sizes multiply
// to; {2, 3} needs 6 values, held as 24 bytes in the machine's byte order.
tools::TfliteTensor constantTensor(std::vector<std::int64_t> shape,
                                   const std::vector<float>& values) {
    tools::TfliteTensor tensor{"constant", std::move(shape), int(tools::TfliteType::float32), {}};
    tensor.data.resize(values.size() * 4);
    std::memcpy(tensor.data.data(), values.data(), tensor.data.size());
    return tensor;
}

// Same layout as the float version, four bytes for each value, but tagged int32 so that readers
// take the bytes as integers.
tools::TfliteTensor integerTensor(std::vector<std::int64_t> shape,
                                  const std::vector<std::int32_t>& values) {
    tools::TfliteTensor tensor{"integers", std::move(shape), int(tools::TfliteType::int32), {}};
    tensor.data.resize(values.size() * 4);
    std::memcpy(tensor.data.data(), values.data(), tensor.data.size());
    return tensor;
}

} // namespace vx::testing
