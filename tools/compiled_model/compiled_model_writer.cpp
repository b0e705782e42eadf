#include "tools/compiled_model/compiled_model_writer.h"

// The TorchScript compiler's module and ATen's tensors; the whole C++ front end (torch/torch.h)
// takes several times as long to compile.
#include <ATen/core/dispatch/Dispatcher.h>
#include <ATen/ops/tensor.h>
#include <algorithm>
#include <c10/util/Exception.h>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/frontend/resolver.h>
#include <torch/csrc/jit/frontend/sugared_value.h>

namespace vx::tools {

namespace {

// The convolution packed by the runtime's own packing operator; its type is the runtime's class.
c10::IValue packedConvolution(const at::Tensor& filter, const ModelConstant::Convolution& c) {
    const auto scalar = [](const std::optional<double>& value) {
        return value ? c10::IValue(*value) : c10::IValue();
    };
    c10::IValue bias;
    if (!c.bias.empty())
        bias =
            at::tensor(at::ArrayRef<double>(c.bias), at::TensorOptions(at::kDouble)).to(at::kFloat);
    std::vector<c10::IValue> stack{filter, bias, c.stride, c.padding};
    if (c.transposed)
        stack.emplace_back(std::vector<std::int64_t>(c.stride.size(), 0)); // output padding
    stack.insert(stack.end(), {c.dilation, c.groups, scalar(c.outputMin), scalar(c.outputMax)});
    const char* name = c.transposed ? "prepacked::conv2d_transpose_clamp_prepack"
                                    : "prepacked::conv2d_clamp_prepack";
    c10::Dispatcher::singleton().findSchemaOrThrow(name, "").callBoxed(&stack);
    return stack.front();
}

// "torch.<op>" for ATen's operators, "prepacked.<op>" for the packed kernels' own, and the
// source's named constants, each a constant where it stands.
struct PackedOperatorsResolver : torch::jit::Resolver {
    std::map<std::string, c10::IValue> named;

    std::shared_ptr<torch::jit::SugaredValue>
    resolveValue(const std::string& name, torch::jit::GraphFunction& function,
                 const torch::jit::SourceRange& at) override {
        if (name == "prepacked")
            return std::make_shared<torch::jit::BuiltinModule>("prepacked");
        if (const auto constant = named.find(name); constant != named.end())
            return std::make_shared<torch::jit::SimpleValue>(
                function.graph()->insertConstant(constant->second, at));
        return torch::jit::nativeResolver()->resolveValue(name, function, at);
    }
};

c10::IValue valueOf(const SourceConstant::Value& value) {
    if (const auto* list = std::get_if<std::vector<double>>(&value))
        return c10::IValue(c10::List<double>(*list));
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return c10::IValue(*integer);
    return c10::IValue(std::get<double>(value));
}

// The line that heads each stage file in a model's joined source.
constexpr const char* kSourceHeading = "# source: ";

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return text.str();
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One number of the table: an integer unless it has a point or an exponent.
SourceConstant::Value numberOf(const std::string& text, const std::string& where) {
    std::size_t used = 0;
    try {
        if (text.find_first_of(".eE") == std::string::npos) {
            const long long value = std::stoll(text, &used);
            if (used == text.size())
                return std::int64_t(value);
        } else {
            const double value = std::stod(text, &used);
            if (used == text.size())
                return value;
        }
    } catch (const std::logic_error&) {
    }
    throw std::runtime_error(where + ": \"" + text + "\" is not a number");
}

} // namespace

std::string readModelSource(const std::vector<std::filesystem::path>& files) {
    std::string source;
    for (const std::filesystem::path& file : files) {
        const std::string text = contentsOf(file);
        if (text.empty())
            throw std::runtime_error("the model source " + file.string() + " is empty");
        source += std::string(kSourceHeading) +
                  (file.parent_path().filename() / file.filename()).string() + "\n" + text;
        if (source.back() != '\n')
            source += '\n';
        source += '\n';
    }
    return source;
}

std::string placeInSources(const std::string& message, const std::string& source) {
    // Where each stage file starts in the joined source: the line after its heading.
    std::vector<std::pair<long, std::string>> starts;
    std::istringstream lines(source);
    long number = 1;
    for (std::string line; std::getline(lines, line); ++number)
        if (line.rfind(kSourceHeading, 0) == 0)
            starts.emplace_back(number + 1, line.substr(std::strlen(kSourceHeading)));
    static const std::regex mention(R"(line (\d+))");
    std::string out;
    auto at = message.cbegin();
    for (std::sregex_iterator it(message.begin(), message.end(), mention), end; it != end; ++it) {
        const long n = std::stol((*it)[1].str());
        out.append(at, (*it)[0].second);
        at = (*it)[0].second;
        for (auto start = starts.rbegin(); start != starts.rend(); ++start)
            if (start->first <= n) {
                out += " (" + start->second + ":" + std::to_string(n - start->first + 1) + ")";
                break;
            }
    }
    out.append(at, message.cend());
    return out;
}

std::vector<SourceConstant> readSourceConstants(const std::filesystem::path& table) {
    std::vector<SourceConstant> thresholds;
    std::istringstream lines(contentsOf(table));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = table.string() + ":" + std::to_string(number);
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const std::size_t equals = line.find('=');
        const std::string name = trimmed(line.substr(0, equals));
        if (equals == std::string::npos || name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) {
                return std::isupper(c) || std::isdigit(c) || c == '_';
            }))
            throw std::runtime_error(where + ": not a line NAME = value");
        const std::string value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
            std::vector<double> values;
            std::istringstream items(value.substr(1, value.size() - 2));
            for (std::string item; std::getline(items, item, ',');) {
                const SourceConstant::Value one = numberOf(trimmed(item), where);
                values.push_back(std::holds_alternative<double>(one)
                                     ? std::get<double>(one)
                                     : double(std::get<std::int64_t>(one)));
            }
            thresholds.push_back({name, values});
        } else {
            thresholds.push_back({name, numberOf(value, where)});
        }
    }
    return thresholds;
}

void writeLiteModule(const std::string& name, const std::string& source, const std::string& path,
                     const std::vector<ModelConstant>& constants,
                     const std::vector<SourceConstant>& named) {
    try {
        torch::jit::Module module(name);
        for (const ModelConstant& constant : constants) {
            std::int64_t count = 1;
            for (std::int64_t size : constant.shape)
                count *= size;
            if (count != std::int64_t(constant.values.size()))
                throw std::runtime_error("the constant " + constant.name + " has " +
                                         std::to_string(constant.values.size()) +
                                         " values for its shape");
            at::Tensor tensor =
                at::tensor(at::ArrayRef<double>(constant.values), at::TensorOptions(at::kDouble))
                    .reshape(constant.shape)
                    .clone();
            if (constant.integer)
                tensor = tensor.to(at::kLong);
            else if (constant.float32 || constant.convolution)
                tensor = tensor.to(at::kFloat);
            if (constant.convolution) {
                const c10::IValue packed = packedConvolution(tensor, *constant.convolution);
                module.register_attribute(constant.name, packed.type(), packed);
                continue;
            }
            module.register_attribute(constant.name, c10::TensorType::get(), tensor);
        }
        auto resolver = std::make_shared<PackedOperatorsResolver>();
        for (const SourceConstant& constant : named)
            if (!resolver->named.emplace(constant.name, valueOf(constant.value)).second)
                throw std::runtime_error("the constant " + constant.name + " is named twice");
        module.define(source, resolver);
        module._save_for_mobile(path);
    } catch (const c10::Error& error) {
        throw std::runtime_error(placeInSources(error.what_without_backtrace(), source));
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& error) {
        // The compiler's own reports are not all runtime errors.
        throw std::runtime_error(placeInSources(error.what(), source));
    }
}

void writeCompiledModel(const std::filesystem::path& folder, const std::string& moduleName,
                        const std::string& source, const std::string& descriptionJson,
                        const std::vector<ModelConstant>& constants,
                        const std::vector<SourceConstant>& named) {
    namespace fs = std::filesystem;
    const fs::path partial = folder.string() + ".partial";
    std::error_code error;
    fs::remove_all(partial, error);
    fs::create_directories(partial, error);
    if (error)
        throw std::runtime_error("cannot make " + partial.string() + ": " + error.message());
    try {
        writeLiteModule(moduleName, source, (partial / "model.ptl").string(), constants, named);
        std::ofstream description(partial / "description.json", std::ios::binary);
        description << descriptionJson;
        description.close();
        if (!description)
            throw std::runtime_error("cannot write " + (partial / "description.json").string());
        fs::remove_all(folder, error);
        fs::rename(partial, folder, error);
        if (error)
            throw std::runtime_error("cannot move " + partial.string() +
                                     " into place: " + error.message());
    } catch (...) {
        fs::remove_all(partial, error);
        throw;
    }
}

} // namespace vx::tools
