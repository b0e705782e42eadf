#include "tools/default_models/tflite_model.h"

#include <flatbuffers/flatbuffers.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vx::tools {

namespace {

using flatbuffers::Offset;
using flatbuffers::String;
using flatbuffers::Table;
using flatbuffers::Vector;

// A field's slot in its table's vtable.
constexpr flatbuffers::voffset_t slot(int field) {
    return flatbuffers::voffset_t(4 + 2 * field);
}

// Reads tables of the file without its schema, each field by its number, checking every offset
// against the buffer before it is followed.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& bytes, std::string name)
        : verifier_(bytes.data(), bytes.size()), bytes_(bytes), name_(std::move(name)) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(name_ + " is not a usable model file: " + why);
    }

    const Table* root() {
        if (bytes_.size() < 8 || !verifier_.VerifyOffset(0))
            fail("it is too short or its root offset points outside it");
        const Table* table = flatbuffers::GetRoot<Table>(bytes_.data());
        check(table, "the model");
        return table;
    }

    void check(const Table* table, const char* what) {
        if (!table || !table->VerifyTableStart(verifier_))
            fail(std::string(what) + " lies outside the file");
        // Tables are checked one at a time, not nested, so the depth goes back at once.
        verifier_.EndTable();
    }

    template <typename T> T scalar(const Table* table, int field, T fallback) {
        if (!table->VerifyField<T>(verifier_, slot(field), sizeof(T)))
            fail("a field lies outside the file");
        return table->GetField<T>(slot(field), fallback);
    }

    const Table* table(const Table* parent, int field, const char* what) {
        if (!parent->VerifyOffset(verifier_, slot(field)))
            fail(std::string(what) + " lies outside the file");
        const Table* child = parent->GetPointer<const Table*>(slot(field));
        if (child)
            check(child, what);
        return child;
    }

    template <typename T> const Vector<T>* vector(const Table* parent, int field) {
        if (!parent->VerifyOffset(verifier_, slot(field)))
            fail("a list lies outside the file");
        const auto* list = parent->GetPointer<const Vector<T>*>(slot(field));
        if (!verifier_.VerifyVector(list))
            fail("a list lies outside the file");
        return list;
    }

    std::vector<const Table*> tables(const Table* parent, int field, const char* what) {
        const auto* list = vector<Offset<Table>>(parent, field);
        std::vector<const Table*> result;
        if (!list)
            return result;
        for (flatbuffers::uoffset_t i = 0; i < list->size(); ++i) {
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

    std::string string(const Table* parent, int field) {
        if (!parent->VerifyOffset(verifier_, slot(field)))
            fail("a name lies outside the file");
        const auto* text = parent->GetPointer<const String*>(slot(field));
        if (!verifier_.VerifyString(text))
            fail("a name lies outside the file");
        return text ? text->str() : std::string();
    }

    template <typename T> std::vector<T> values(const Table* parent, int field) {
        const auto* list = vector<T>(parent, field);
        return list ? std::vector<T>(list->begin(), list->end()) : std::vector<T>();
    }

private:
    flatbuffers::Verifier verifier_;
    const std::vector<std::uint8_t>& bytes_;
    std::string name_;
};

// The scalar option fields of the builtin operators the converter reads, with their sizes: (field
// number, bytes) in the order of each options table.
std::vector<std::pair<int, int>> optionFields(int builtin) {
    using namespace tflite_op;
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
    default:
        return {};
    }
}

} // namespace

std::int64_t TfliteTensor::elements() const {
    std::int64_t count = 1;
    for (std::int64_t size : shape)
        count *= size;
    return count;
}

std::vector<float> TfliteTensor::floats() const {
    const std::int64_t count = elements();
    std::vector<float> result(std::size_t(std::max<std::int64_t>(count, 0)));
    if (type == int(TfliteType::float32) && data.size() == result.size() * 4) {
        std::memcpy(result.data(), data.data(), data.size());
        return result;
    }
    if (type == int(TfliteType::float16) && data.size() == result.size() * 2) {
        for (std::size_t i = 0; i < result.size(); ++i) {
            const std::uint16_t h = std::uint16_t(data[2 * i] | (data[2 * i + 1] << 8));
            const int exponent = (h >> 10) & 31, mantissa = h & 1023;
            const float sign = (h & 0x8000) ? -1.0f : 1.0f;
            float value;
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
            std::memcpy(&value, data.data() + 8 * i, 8);
            result[i] = std::int32_t(value);
        }
        return result;
    }
    throw std::runtime_error("the tensor " + name + " holds no " + std::to_string(count) +
                             " integers");
}

std::int64_t TfliteOperator::option(int field, std::int64_t fallback) const {
    const auto found = options.find(field);
    return found == options.end() ? fallback : found->second;
}

TfliteModel parseTfliteModel(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    // Model: operator_codes 1, subgraphs 2, buffers 4. SubGraph: tensors 0, inputs 1, outputs 2,
    // operators 3. Tensor: shape 0, type 1, buffer 2, name 3. Operator: opcode_index 0, inputs 1,
    // outputs 2, builtin_options 4, custom_options 5. OperatorCode: deprecated_builtin_code 0,
    // custom_code 1, builtin_code 3. Buffer: data 0.
    Reader reader(bytes, name);
    const Table* model = reader.root();
    const auto codes = reader.tables(model, 1, "an operator code");
    const auto graphs = reader.tables(model, 2, "a graph");
    const auto buffers = reader.tables(model, 4, "a buffer");
    if (graphs.empty())
        reader.fail("it holds no graph");
    const Table* graph = graphs.front();

    TfliteModel result;
    for (const Table* tensor : reader.tables(graph, 0, "a tensor")) {
        TfliteTensor entry;
        for (std::int32_t size : reader.values<std::int32_t>(tensor, 0))
            entry.shape.push_back(size);
        entry.type = reader.scalar<std::int8_t>(tensor, 1, 0);
        entry.name = reader.string(tensor, 3);
        const std::uint32_t buffer = reader.scalar<std::uint32_t>(tensor, 2, 0);
        if (buffer >= buffers.size() && buffer != 0)
            reader.fail("the tensor " + entry.name + " names a buffer it does not hold");
        if (buffer < buffers.size())
            entry.data = reader.values<std::uint8_t>(buffers[buffer], 0);
        result.tensors.push_back(std::move(entry));
    }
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
                if (!options->CheckField(slot(field)))
                    entry.options.erase(field);
            }
        }
        entry.customOptions = reader.values<std::uint8_t>(op, 5);
        result.operators.push_back(std::move(entry));
    }
    return result;
}

TfliteModel readTfliteModel(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    return parseTfliteModel(bytes, path.string());
}

} // namespace vx::tools
