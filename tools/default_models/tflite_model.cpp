/*
 * Decodes the bytes of a TensorFlow Lite model into plain structs that own their data. Reader
 * fetches tables, lists and scalars from the FlatBuffers buffer by field number, and
 * parseTfliteModel uses it to build the tensors first, then the operators, whose tensor indices
 * are checked against that list. Sparse weights are expanded by densified during the parse. The
 * bytes come either from a whole .tflite file or from a range of a packed asset file that a loader
 * script lists; both ways end in parseTfliteModel. Malformed input ends in a std::runtime_error
 * that names the source.
 */
#include "tools/default_models/tflite_model.h"

#include <cmath>
#include <cstring>
#include <flatbuffers/flatbuffers.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace vx::tools {

namespace {

using flatbuffers::Offset;
using flatbuffers::String;
using flatbuffers::Table;
using flatbuffers::Vector;

// A field's slot in its table's vtable.
constexpr flatbuffers::voffset_t slot(int field) {
    // A vtable opens with two 16-bit sizes, its own and its table's, so field 0 sits at byte 4 and
    // field 3 at byte 10.
    return flatbuffers::voffset_t(4 + 2 * field);
}

// Reads tables of the file without its schema, each field by its number, checking every offset
// against the buffer before it is followed.
class Reader {
public:
    // Keeps a reference to `bytes`, not a copy: the vector must outlive the reader and each table
    // pointer taken from it, and must not be resized meanwhile.
    Reader(const std::vector<std::uint8_t>& bytes, std::string name)
        : verifier_(bytes.data(), bytes.size()), bytes_(bytes), name_(std::move(name)) {}

    // Being noreturn, it lets the callers go straight on to use what they checked, without a
    // return after the failure.
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(name_ + " is not a usable model file: " + why);
    }

    const Table* root() {
        // The root offset takes the first four bytes and the identifier the next four, hence the
        // minimum of 8. The offset has to be verified before GetRoot, which follows it unchecked.
        if (bytes_.size() < 8 || !verifier_.VerifyOffset(0))
            fail("it is too short or its root offset points outside it");
        const Table* table = flatbuffers::GetRoot<Table>(bytes_.data());
        check(table, "the model");
        return table;
    }

    void check(const Table* table, const char* what) {
        // Verifies the table's start and its vtable only. The fields are verified one by one when
        // scalar, table, vector or string reads them, so a pointer that passed here is not yet
        // proof that its contents are in bounds.
        if (!table || !table->VerifyTableStart(verifier_))
            fail(std::string(what) + " lies outside the file");
        // Tables are checked one at a time, not nested, so the depth goes back at once.
        verifier_.EndTable();
    }

    // An absent field passes the verification and gives `fallback`. T must have the width the
    // schema gives the field, since the bytes are read as that type.
    template <typename T>
    T scalar(const Table* table, int field, T fallback) {
        if (!table->VerifyField<T>(verifier_, slot(field), sizeof(T)))
            fail("a field lies outside the file");
        return table->GetField<T>(slot(field), fallback);
    }

    // Gives null when the field is absent, which callers must test for; a child that is present
    // has already been checked.
    const Table* table(const Table* parent, int field, const char* what) {
        if (!parent->VerifyOffset(verifier_, slot(field)))
            fail(std::string(what) + " lies outside the file");
        const Table* child = parent->GetPointer<const Table*>(slot(field));
        if (child)
            check(child, what);
        return child;
    }

    // Null stands for an absent list, and VerifyVector accepts null. The length and the elements'
    // bytes are checked, but not what offsets inside the elements point to; tables() does that
    // itself.
    template <typename T>
    const Vector<T>* vector(const Table* parent, int field) {
        if (!parent->VerifyOffset(verifier_, slot(field)))
            fail("a list lies outside the file");
        const auto* list = parent->GetPointer<const Vector<T>*>(slot(field));
        if (!verifier_.VerifyVector(list))
            fail("a list lies outside the file");
        return list;
    }

    // An absent list gives an empty result, so callers can loop over it without a test.
    std::vector<const Table*> tables(const Table* parent, int field, const char* what) {
        const auto* list = vector<Offset<Table>>(parent, field);
        std::vector<const Table*> result;
        if (!list)
            return result;
        for (flatbuffers::uoffset_t i = 0; i < list->size(); ++i) {
            // Each element holds an offset relative to its own place in the buffer, so it is
            // verified at that place before Get(i) adds it to the element's address.
            const auto element = reinterpret_cast<const std::uint8_t*>(list->Data()) +
                                 i * sizeof(flatbuffers::uoffset_t);
            if (!verifier_.VerifyOffset(std::size_t(element - bytes_.data())))
                fail(std::string(what) + " lies outside the file");
            const Table* entry = list->Get(i);
            check(entry, what);
            result.push_back(entry);
        }
        return result;
    }

    // Absent and empty names both come back as an empty string.
    std::string string(const Table* parent, int field) {
        if (!parent->VerifyOffset(verifier_, slot(field)))
            fail("a name lies outside the file");
        const auto* text = parent->GetPointer<const String*>(slot(field));
        if (!verifier_.VerifyString(text))
            fail("a name lies outside the file");
        return text ? text->str() : std::string();
    }

    // Copies the list out, so the result stays valid after the buffer is gone. An absent list and
    // an empty one look the same to the caller.
    template <typename T>
    std::vector<T> values(const Table* parent, int field) {
        const auto* list = vector<T>(parent, field);
        return list ? std::vector<T>(list->begin(), list->end()) : std::vector<T>();
    }

private:
    // Holds a nesting depth that changes with each table check, which is why the reading methods
    // are not const.
    flatbuffers::Verifier verifier_;
    const std::vector<std::uint8_t>& bytes_;
    std::string name_;
};

// The scalar option fields of the builtin operators the converter reads, with their sizes: (field
// number, bytes) in the order of each options table.
std::vector<std::pair<int, int>> optionFields(int builtin) {
    using namespace tflite_op;
    // The size picks the type parseTfliteModel reads: 1 byte as int8, otherwise int32. Field
    // numbers do not carry over between operators: field 3 is one byte for kConv2d but four for
    // kDepthwiseConv2d. An operator missing from this list parses with no options, so its option()
    // calls all give their fallbacks.
    switch (builtin) {
    case kConv2d:
        return {{0, 1}, {1, 4}, {2, 4}, {3, 1}, {4, 4}, {5, 4}};
    case kDepthwiseConv2d:
        return {{0, 1}, {1, 4}, {2, 4}, {3, 4}, {4, 1}, {5, 4}, {6, 4}};
    case kAveragePool2d:
    case kMaxPool2d:
        return {{0, 1}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 1}};
    case kAdd:
    case kMul:
    case kSub:
        return {{0, 1}};
    case kConcatenation:
        return {{0, 4}, {1, 1}};
    case kResizeBilinear:
        return {{0, 4}, {1, 4}, {2, 1}, {3, 1}};
    case kFullyConnected:
        return {{0, 1}, {1, 1}, {2, 1}};
    case kMean:
        return {{0, 1}};
    case kTransposeConv:
        return {{0, 1}, {1, 4}, {2, 4}};
    case kDepthToSpace:
        return {{0, 4}};
    default:
        return {};
    }
}

// A tensor's sparsity parameters. SparsityParameters: traversal_order 0, block_map 1,
// dim_metadata 2. DimensionMetadata: format 0 (1 for compressed rows), dense_size 1, then the
// unions array_segments (type 2, value 3) and array_indices (type 4, value 5) of Int32Vector (1),
// Uint16Vector (2) or Uint8Vector (3), each holding values 0.
TfliteSparsity sparsityOf(Reader& reader, const Table* parameters) {
    TfliteSparsity sparsity;
    sparsity.traversalOrder = reader.values<std::int32_t>(parameters, 0);
    sparsity.blockMap = reader.values<std::int32_t>(parameters, 1);
    // A union takes two consecutive fields, the type and then the value, so typeField 2 reads its
    // list from field 3 and typeField 4 from field 5. The three widths are all widened to int64,
    // so densified deals with one type.
    const auto indexVector = [&](const Table* metadata, int typeField) {
        const int type = reader.scalar<std::uint8_t>(metadata, typeField, 0);
        const Table* holder = reader.table(metadata, typeField + 1, "a sparse index list");
        std::vector<std::int64_t> result;
        // With no value table the list stays empty and the type is not looked at.
        if (!holder)
            return result;
        const auto widen = [&](const auto& values) { result.assign(values.begin(), values.end()); };
        if (type == 1)
            widen(reader.values<std::int32_t>(holder, 0));
        else if (type == 2)
            widen(reader.values<std::uint16_t>(holder, 0));
        else if (type == 3)
            widen(reader.values<std::uint8_t>(holder, 0));
        else
            reader.fail("a sparse index list of type " + std::to_string(type));
        return result;
    };
    for (const Table* metadata : reader.tables(parameters, 2, "a sparse dimension")) {
        TfliteSparsity::Level level;
        level.compressed = reader.scalar<std::int8_t>(metadata, 0, 0) == 1;
        level.denseSize = reader.scalar<std::int32_t>(metadata, 1, 0);
        // Dense levels have no index lists; their denseSize alone describes them.
        if (level.compressed) {
            level.segments = indexVector(metadata, 2);
            level.indices = indexVector(metadata, 4);
        }
        sparsity.levels.push_back(std::move(level));
    }
    return sparsity;
}

} // namespace

// A scalar, with an empty shape, counts as one element, and an axis of 0 gives 0. A negative axis
// can make the product negative, which floats() and integers() clamp to 0.
std::int64_t TfliteTensor::elements() const {
    std::int64_t count = 1;
    for (std::int64_t size : shape)
        count *= size;
    return count;
}

// Expands stored elements into a row-major array by walking the levels as nested loops. Axes
// numbered from rank upward are the inner parts of blocked axes, which blockMap names. Take shape
// {4, 4} cut into 2x2 blocks, with traversal order {0, 1, 2, 3} and blockMap {0, 1}: coordinates
// (1, 0, 0, 1) mean row 1*2+0 = 2 and column 0*2+1 = 1, thus element 2*4+1 = 9.
std::vector<std::uint8_t> densified(const std::vector<std::int64_t>& shape,
                                    std::size_t elementBytes, const TfliteSparsity& sparsity,
                                    const std::vector<std::uint8_t>& stored) {
    const auto fail = [](const std::string& why) {
        throw std::runtime_error("a sparse tensor's parameters do not fit it: " + why);
    };
    const std::size_t rank = shape.size();
    const std::size_t levels = sparsity.levels.size();
    // The loops below index blockMap by axis - rank and count on one level for each axis and each
    // block, so this has to hold first.
    if (sparsity.traversalOrder.size() != levels || levels != rank + sparsity.blockMap.size())
        fail("there are " + std::to_string(levels) + " levels for " + std::to_string(rank) +
             " axes and " + std::to_string(sparsity.blockMap.size()) + " blocks");
    std::int64_t count = 1;
    for (std::int64_t size : shape) {
        // With the axis and the running count both at most 2^31 before the multiplication, the
        // product stays within 2^62 and cannot overflow int64.
        if (size < 0 || size > (std::int64_t(1) << 31))
            fail("an axis of " + std::to_string(size));
        count *= size;
        if (count > (std::int64_t(1) << 31))
            fail("it is too large");
    }
    // Each level's axis, and the size of the block an axis is cut into (1 when it is not).
    std::vector<std::int64_t> block(rank, 1);
    std::vector<bool> seen(levels, false);
    for (std::size_t l = 0; l < levels; ++l) {
        const int axis = sparsity.traversalOrder[l];
        // As many entries as levels, all in range and none repeated, means that each axis occurs
        // exactly once.
        if (axis < 0 || std::size_t(axis) >= levels || seen[std::size_t(axis)])
            fail("the traversal order is not a permutation");
        seen[std::size_t(axis)] = true;
        if (std::size_t(axis) >= rank) {
            const int blocked = sparsity.blockMap[std::size_t(axis) - rank];
            if (blocked < 0 || std::size_t(blocked) >= rank)
                fail("a block of axis " + std::to_string(blocked));
            // The floor of 1 keeps the division for the extents below from dividing by zero.
            block[std::size_t(blocked)] = std::max<std::int64_t>(sparsity.levels[l].denseSize, 1);
        }
    }
    // How many coordinates each level may take. A blocked axis counts whole blocks, rounded up: 5
    // elements in blocks of 2 give (5+2-1)/2 = 3. This needs all block sizes, so it cannot be
    // merged into the loop above, where a block's level may come after its axis.
    std::vector<std::int64_t> extent(levels);
    for (std::size_t l = 0; l < levels; ++l) {
        const std::size_t axis = std::size_t(sparsity.traversalOrder[l]);
        extent[l] = axis < rank ? (shape[axis] + block[axis] - 1) / block[axis]
                                : block[std::size_t(sparsity.blockMap[axis - rank])];
    }
    // Starts as zeros, so elements the file does not store need no further work.
    std::vector<std::uint8_t> dense(std::size_t(count) * elementBytes, 0);
    std::vector<std::int64_t> coordinate(levels, 0);
    // Depth first through the levels; `position` is the element's place in its level's storage.
    const std::function<void(std::size_t, std::int64_t)> visit = [&](std::size_t l,
                                                                     std::int64_t position) {
        // Past the last level, `position` is the element's place in `stored`, and the coordinates
        // give its place in the dense array. An axis's coordinate is its block number times the
        // block size plus the offset within the block; an unblocked axis has block size 1 and no
        // offset.
        if (l == levels) {
            std::int64_t index = 0;
            for (std::size_t axis = 0; axis < rank; ++axis) {
                std::int64_t at = 0;
                for (std::size_t k = 0; k < levels; ++k) {
                    const std::size_t a = std::size_t(sparsity.traversalOrder[k]);
                    if (a == axis)
                        at += coordinate[k] * block[axis];
                    else if (a >= rank && std::size_t(sparsity.blockMap[a - rank]) == axis)
                        at += coordinate[k];
                }
                // Since extents are rounded up, the last block can reach beyond the axis; an
                // element there is refused instead of spilling into the next row.
                if (at >= shape[axis])
                    fail("an element lies outside the shape");
                index = index * shape[axis] + at;
            }
            if (std::size_t(position + 1) * elementBytes > stored.size())
                fail("it stores fewer elements than its indices name");
            std::memcpy(&dense[std::size_t(index) * elementBytes],
                        &stored[std::size_t(position) * elementBytes], elementBytes);
            return;
        }
        const TfliteSparsity::Level& level = sparsity.levels[l];
        if (!level.compressed) {
            // A different size would either leave coordinates unvisited or step outside the axis,
            // and would shift the positions of all levels below.
            if (level.denseSize != extent[l])
                fail("a dense level of " + std::to_string(level.denseSize) + " for an axis of " +
                     std::to_string(extent[l]));
            for (std::int64_t i = 0; i < level.denseSize; ++i) {
                coordinate[l] = i;
                // Dense children lie side by side: with denseSize 3, position 2 has its children
                // at 6, 7 and 8.
                visit(l + 1, position * level.denseSize + i);
            }
            return;
        }
        // Row `position` covers the indices from segments[position] up to segments[position + 1],
        // so n rows need n + 1 segments. Two equal segments are an empty row. For shape {2, 3}, a
        // dense level over a compressed one with segments {0, 2, 3} and indices {0, 2, 1}: row 1
        // covers k = 2 only, column 1, so stored element 2 lands at 1*3+1 = 4.
        if (position < 0 || std::size_t(position + 1) >= level.segments.size() ||
            level.segments[std::size_t(position)] > level.segments[std::size_t(position + 1)] ||
            level.segments[std::size_t(position + 1)] > std::int64_t(level.indices.size()))
            fail("the compressed rows do not fit their indices");
        for (std::int64_t k = level.segments[std::size_t(position)];
             k < level.segments[std::size_t(position + 1)]; ++k) {
            coordinate[l] = level.indices[std::size_t(k)];
            if (coordinate[l] < 0 || coordinate[l] >= extent[l])
                fail("an index outside its axis");
            // The child's position is k itself, not the coordinate, because a compressed level
            // stores only the entries it lists.
            visit(l + 1, k);
        }
    };
    visit(0, 0);
    return dense;
}

// Gives the weights as float32, widening float16. The data must be exactly as long as the shape
// requires, so a tensor without constant data, such as one computed at run time, throws unless it
// has no elements.
std::vector<float> TfliteTensor::floats() const {
    const std::int64_t count = elements();
    std::vector<float> result(std::size_t(std::max<std::int64_t>(count, 0)));
    if (type == int(TfliteType::float32) && data.size() == result.size() * 4) {
        std::memcpy(result.data(), data.data(), data.size());
        return result;
    }
    if (type == int(TfliteType::float16) && data.size() == result.size() * 2) {
        for (std::size_t i = 0; i < result.size(); ++i) {
            // Half floats are stored low byte first: 1 sign bit, 5 exponent bits, 10 mantissa
            // bits. 0xC100 has exponent 16 and mantissa 256, so (256+1024) * 2^(16-25) = 2.5, and
            // with its sign -2.5.
            const std::uint16_t h = std::uint16_t(data[2 * i] | (data[2 * i + 1] << 8));
            const int exponent = (h >> 10) & 31, mantissa = h & 1023;
            const float sign = (h & 0x8000) ? -1.0f : 1.0f;
            float value;
            // Exponent 0 marks zero and the subnormals, which lack the implicit leading bit 1024
            // and share the fixed scale 2^-24.
            if (exponent == 0)
                value = std::ldexp(float(mantissa), -24);
            else if (exponent == 31)
                value = mantissa ? NAN : INFINITY;
            else
                value = std::ldexp(float(mantissa | 1024), exponent - 25);
            result[i] = sign * value;
        }
        return result;
    }
    throw std::runtime_error("the tensor " + name + " holds no " + std::to_string(count) +
                             " float values");
}

// Follows the same length rule as floats(), for int32 and int64 tensors; other types throw.
std::vector<std::int32_t> TfliteTensor::integers() const {
    const std::int64_t count = elements();
    std::vector<std::int32_t> result(std::size_t(std::max<std::int64_t>(count, 0)));
    if (type == int(TfliteType::int32) && data.size() == result.size() * 4) {
        std::memcpy(result.data(), data.data(), data.size());
        return result;
    }
    if (type == int(TfliteType::int64) && data.size() == result.size() * 8) {
        for (std::size_t i = 0; i < result.size(); ++i) {
            std::int64_t value;
            // Goes through memcpy because `data` is a byte array, which must not be read through
            // an int64 pointer; the value is then narrowed to 32 bits.
            std::memcpy(&value, data.data() + 8 * i, 8);
            result[i] = std::int32_t(value);
        }
        return result;
    }
    throw std::runtime_error("the tensor " + name + " holds no " + std::to_string(count) +
                             " integers");
}

// Fields the file leaves out are not in the map, so the caller must pass the schema's default as
// `fallback`.
std::int64_t TfliteOperator::option(int field, std::int64_t fallback) const {
    const auto found = options.find(field);
    return found == options.end() ? fallback : found->second;
}

TfliteModel parseTfliteModel(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    // Model: operator_codes 1, subgraphs 2, buffers 4. SubGraph: tensors 0, inputs 1, outputs 2,
    // operators 3. Tensor: shape 0, type 1, buffer 2, name 3,
    // sparsity 6. Operator: opcode_index 0, inputs 1,
    // outputs 2, builtin_options 4, custom_options 5. OperatorCode: deprecated_builtin_code 0,
    // custom_code 1, builtin_code 3. Buffer: data 0.
    Reader reader(bytes, name);
    const Table* model = reader.root();
    const auto codes = reader.tables(model, 1, "an operator code");
    const auto graphs = reader.tables(model, 2, "a graph");
    const auto buffers = reader.tables(model, 4, "a buffer");
    if (graphs.empty())
        reader.fail("it holds no graph");
    // Only the first graph is converted into the result; further ones are ignored.
    const Table* graph = graphs.front();

    TfliteModel result;
    for (const Table* tensor : reader.tables(graph, 0, "a tensor")) {
        TfliteTensor entry;
        for (std::int32_t size : reader.values<std::int32_t>(tensor, 0))
            entry.shape.push_back(size);
        entry.type = reader.scalar<std::int8_t>(tensor, 1, 0);
        entry.name = reader.string(tensor, 3);
        const std::uint32_t buffer = reader.scalar<std::uint32_t>(tensor, 2, 0);
        // Index 0 is also what an absent field reads as, so it passes even when the file lists no
        // buffers, and the tensor then keeps no data.
        if (buffer >= buffers.size() && buffer != 0)
            reader.fail("the tensor " + entry.name + " names a buffer it does not hold");
        if (buffer < buffers.size())
            entry.data = reader.values<std::uint8_t>(buffers[buffer], 0);
        // Sparse weights (behind DENSIFY) are made dense here, so every use reads them alike.
        if (const Table* sparsity = reader.table(tensor, 6, "a tensor's sparsity");
            sparsity && !entry.data.empty()) {
            const std::size_t bytes = entry.type == int(TfliteType::float16) ? 2
                                      : entry.type == int(TfliteType::uint8) ? 1
                                      : entry.type == int(TfliteType::int64) ? 8
                                                                             : 4;
            // Catches errors from sparsityOf as well as densified, to add which tensor they
            // concern.
            try {
                entry.data =
                    densified(entry.shape, bytes, sparsityOf(reader, sparsity), entry.data);
            } catch (const std::runtime_error& error) {
                reader.fail("the tensor " + entry.name + ": " + error.what());
            }
        }
        result.tensors.push_back(std::move(entry));
    }
    // Checks against the tensors read so far, so it may be used only after the loop above has
    // finished. With `optional`, -1 is let through as the mark of an input left out, and users of
    // an operator's inputs must test for it.
    const auto known = [&](const std::vector<std::int32_t>& indices, bool optional) {
        std::vector<int> checked;
        for (std::int32_t index : indices) {
            if (index >= std::int32_t(result.tensors.size()) || index < (optional ? -1 : 0))
                reader.fail("an operator names tensor " + std::to_string(index) +
                            " of a graph of " + std::to_string(result.tensors.size()));
            checked.push_back(index);
        }
        return checked;
    };
    result.inputs = known(reader.values<std::int32_t>(graph, 1), false);
    result.outputs = known(reader.values<std::int32_t>(graph, 2), false);

    for (const Table* op : reader.tables(graph, 3, "an operator")) {
        TfliteOperator entry;
        const std::uint32_t code = reader.scalar<std::uint32_t>(op, 0, 0);
        if (code >= codes.size())
            reader.fail("an operator names code " + std::to_string(code) + " of " +
                        std::to_string(codes.size()));
        // The newer files keep the number in builtin_code and clip the old byte at 127.
        const int deprecated = reader.scalar<std::int8_t>(codes[code], 0, 0);
        // The larger of the two serves old and new files: an old one with 3 and no builtin_code
        // gives max(3, 0) = 3, a new one with 127 and 150 gives 150.
        const int builtin = reader.scalar<std::int32_t>(codes[code], 3, 0);
        entry.builtin = std::max(deprecated, builtin);
        entry.customCode = reader.string(codes[code], 1);
        entry.inputs = known(reader.values<std::int32_t>(op, 1), true);
        entry.outputs = known(reader.values<std::int32_t>(op, 2), false);
        if (const Table* options = reader.table(op, 4, "an operator's options")) {
            for (const auto& [field, size] : optionFields(entry.builtin)) {
                if (size == 1)
                    entry.options[field] = reader.scalar<std::int8_t>(options, field, 0);
                else
                    entry.options[field] = reader.scalar<std::int32_t>(options, field, 0);
                // The read above turns an absent field into 0, which could pass for a stored
                // value. Dropping it lets option() return its caller's fallback instead.
                if (!options->CheckField(slot(field)))
                    entry.options.erase(field);
            }
        }
        // Kept as raw bytes, since their layout is up to each custom operator.
        entry.customOptions = reader.values<std::uint8_t>(op, 5);
        result.operators.push_back(std::move(entry));
    }
    return result;
}

TfliteModel readTfliteModel(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The bytes are needed only until the parse returns, as the model holds copies.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    return parseTfliteModel(bytes, path.string());
}

// Searches the loader's text for entries with filename, start and end in that order, and returns
// the first match as a half-open byte range. The limit of 15 digits keeps std::stoull from
// overflowing.
std::pair<std::uint64_t, std::uint64_t> packedFileRange(const std::string& loader,
                                                        const std::string& name) {
    const std::regex entry(
        R"re("filename"\s*:\s*"([^"]*)"\s*,\s*"start"\s*:\s*(\d{1,15})\s*,\s*"end"\s*:\s*(\d{1,15}))re");
    for (auto it = std::sregex_iterator(loader.begin(), loader.end(), entry);
         it != std::sregex_iterator(); ++it) {
        const std::string file = (*it)[1].str();
        // The name must be the whole path or follow a slash: "a.tflite" matches "/models/a.tflite"
        // but not "/models/ba.tflite".
        if (file.size() < name.size() ||
            file.compare(file.size() - name.size(), name.size(), name) != 0 ||
            (file.size() > name.size() && file[file.size() - name.size() - 1] != '/'))
            continue;
        const std::uint64_t start = std::stoull((*it)[2].str()), end = std::stoull((*it)[3].str());
        if (end <= start)
            throw std::runtime_error("the packed file " + name + " ends before it starts");
        return {start, end};
    }
    throw std::runtime_error("the loader lists no packed file " + name);
}

TfliteModel readPackedTfliteModel(const std::filesystem::path& loader,
                                  const std::filesystem::path& assets, const std::string& name) {
    std::ifstream script(loader, std::ios::binary);
    if (!script)
        throw std::runtime_error("cannot read " + loader.string());
    const std::string text((std::istreambuf_iterator<char>(script)),
                           std::istreambuf_iterator<char>());
    std::pair<std::uint64_t, std::uint64_t> range;
    // packedFileRange sees only text, so the loader's path is added to its errors here.
    try {
        range = packedFileRange(text, name);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(loader.string() + ": " + error.what());
    }
    const std::string where = assets.string() + " [" + std::to_string(range.first) + ", " +
                              std::to_string(range.second) + ")";
    std::ifstream file(assets, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + assets.string());
    file.seekg(0, std::ios::end);
    const std::uint64_t size = std::uint64_t(file.tellg());
    // Tested before the buffer is allocated, so a range that does not belong to this file is
    // reported as such and does not first claim memory for its length.
    if (size < range.second)
        throw std::runtime_error(where + " lies past the end of its " + std::to_string(size) +
                                 " bytes");
    std::vector<std::uint8_t> bytes(std::size_t(range.second - range.first));
    file.seekg(std::streamoff(range.first));
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot read " + where);
    // The identifier follows the four-byte root offset. The length is tested first because memcmp
    // reads up to byte 8. A range that starts at the wrong place is caught here, before the parser
    // reports something less clear.
    if (bytes.size() < 8 || std::memcmp(bytes.data() + 4, "TFL3", 4) != 0)
        throw std::runtime_error(where + " is not a model file (no identifier TFL3)");
    // Passes the path with its range as the name, so parse errors tell which packed model they
    // concern.
    return parseTfliteModel(bytes, where);
}

} // namespace vx::tools
