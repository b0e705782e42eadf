/*
 * Joins two sources of compute functions: a process-wide table of kernels by name, and JSON
 * library files that list names only. Loading a file does not consult the table; the two meet in
 * `newFunctionWithName`, so a kernel must be registered before its function is asked for, not
 * before the library is loaded. The argument accessors at the end are what a running kernel calls
 * to reach its bindings, and they throw `MTLError` instead of returning something unusable.
 */
#include "platform/metal/mtl_library.h"

#include "platform/metal/mtl_buffer.h"
#include "platform/metal/mtl_texture.h"

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace mtl {

namespace {

struct KernelEntry {
    MTLKernel kernel;
    std::size_t maxTotalThreadsPerThreadgroup = 1024;
};

// `mutex` guards `kernels`; hold it for lookups too, since a registration may change the map at
// the same time.
struct KernelRegistry {
    std::mutex mutex;
    std::map<std::string, KernelEntry, std::less<>> kernels;
};

// Made on first use, so static initialisers in other sources can register kernels whatever their
// order. It is never deleted, so no exit-time destructor can pull it from under a running thread.
KernelRegistry& kernelRegistry() {
    static KernelRegistry* registry = new KernelRegistry; // used until the process ends
    return *registry;
}

// A library file lists a few names; anything this long is not one.
constexpr std::uintmax_t kMaximumLibraryFileSize = 1 << 20;

} // namespace

// The thread limit is clamped: 0 becomes 1 and 4096 becomes 1024. Functions handed out earlier
// hold their own copy of the kernel and keep running the old one.
void registerComputeKernel(const std::string& name, MTLKernel kernel,
                           std::size_t maxTotalThreadsPerThreadgroup) {
    KernelRegistry& registry = kernelRegistry();
    std::lock_guard lock(registry.mutex);
    registry.kernels[name] = {std::move(kernel),
                              std::clamp<std::size_t>(maxTotalThreadsPerThreadgroup, 1, 1024)};
}

std::shared_ptr<MTLFunction> MTLLibrary::newFunctionWithName(const std::string& name) const {
    // The list never changes after construction, so it is searched without the lock.
    if (std::find(functionNames_.begin(), functionNames_.end(), name) == functionNames_.end())
        return nullptr;
    KernelRegistry& registry = kernelRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.kernels.find(name);
    if (found == registry.kernels.end())
        return nullptr;
    // The kernel is copied while the lock is held, so a registration cannot replace the entry
    // halfway through.
    return std::make_shared<MTLFunction>(name, found->second.kernel,
                                         found->second.maxTotalThreadsPerThreadgroup);
}

std::shared_ptr<MTLLibrary> MTLLibrary::load(const std::filesystem::path& path) {
    std::error_code error;
    // The `error_code` overload does not throw; a directory or a path that cannot be examined also
    // ends as fileNotFound.
    const bool isFile = std::filesystem::is_regular_file(path, error);
    if (!isFile)
        throw MTLError(MTLErrorCode::fileNotFound, "No library file at " + path.string());
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // Checked before reading, so a huge file is never pulled into memory. Exactly 1048576 bytes
    // still passes.
    if (error || size > kMaximumLibraryFileSize)
        throw MTLError(MTLErrorCode::invalidFile,
                       "The library file " + path.string() + " is not a compute library");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that failed to open is caught here, as the stream is then failed without being at its
    // end.
    if (!in && !in.eof())
        throw MTLError(MTLErrorCode::invalidFile,
                       "The library file " + path.string() + " could not be read");
    // With exceptions off, malformed text gives a discarded value, which is no object and so fails
    // the first check below. An empty file ends there too.
    const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    const auto invalid = [&path](const std::string& why) {
        return MTLError(MTLErrorCode::invalidFile,
                        "The library file " + path.string() + " is not a compute library: " + why);
    };
    if (!json.is_object())
        throw invalid("not a JSON object");
    if (json.value("format", std::string()) != "compute-library")
        throw invalid("no \"format\": \"compute-library\"");
    // The integer test matters because 1.0 would compare equal to 1. `contains` comes first since
    // `[]` on a const object must not be given a missing key.
    if (!json.contains("version") || !json["version"].is_number_integer() || json["version"] != 1)
        throw invalid("only version 1 is known");
    if (!json.contains("functions") || !json["functions"].is_array())
        throw invalid("no list of \"functions\"");
    std::vector<std::string> names;
    // An empty list is accepted and gives a library without functions; repeated names are kept.
    for (const auto& name : json["functions"]) {
        if (!name.is_string() || name.get<std::string>().empty())
            throw invalid("a function name that is not a text");
        names.push_back(name.get<std::string>());
    }
    return std::make_shared<MTLLibrary>(std::move(names));
}

MTLKernelBuffer MTLKernelArguments::buffer(std::size_t index) const {
    // `bound` decides, not the buffer pointer, which is null for bytes passed by value.
    if (index >= buffers.size() || !buffers[index].bound)
        throw MTLError(MTLErrorCode::invalidArgument,
                       "No buffer is bound at index " + std::to_string(index));
    const BufferSlot& slot = buffers[index];
    if (!slot.buffer) {
        // `MTLKernelBuffer` has one writable pointer for both kinds of binding, hence the cast.
        auto& bytes = const_cast<std::vector<std::uint8_t>&>(slot.inlineBytes);
        return {bytes.data(), bytes.size(), 0};
    }
    // A 4096-byte buffer bound at offset 1024 shows 3072 bytes. The offset must not exceed the
    // length, or the unsigned subtraction wraps.
    return {static_cast<std::uint8_t*>(slot.buffer->contents()) + slot.offset,
            slot.buffer->length() - slot.offset, slot.attributeStride};
}

// Returns the whole bound range, not just `length` bytes: asking for 16 of 64 gives 64.
// `parameters` relies on the throw to keep its copy in range.
MTLKernelBuffer MTLKernelArguments::buffer(std::size_t index, std::size_t length) const {
    MTLKernelBuffer bound = buffer(index);
    if (bound.length < length)
        throw MTLError(MTLErrorCode::invalidArgument,
                       "The buffer at index " + std::to_string(index) + " holds " +
                           std::to_string(bound.length) + " bytes, not the " +
                           std::to_string(length) + " the kernel reads");
    return bound;
}

// The reference is good as long as these arguments, or another owner, hold the texture.
MTLTexture& MTLKernelArguments::texture(std::size_t index) const {
    if (index >= textures.size() || !textures[index])
        throw MTLError(MTLErrorCode::invalidArgument,
                       "No texture is bound at index " + std::to_string(index));
    return *textures[index];
}

MTLTexture& MTLKernelArguments::writableTexture(std::size_t index) const {
    MTLTexture& bound = texture(index);
    // Tests one bit, so a texture with further usages passes as well.
    if ((bound.usage() & MTLTextureUsageShaderWrite) == 0)
        throw MTLError(MTLErrorCode::invalidArgument, "The texture at index " +
                                                          std::to_string(index) +
                                                          " was not made for shader writes");
    return bound;
}

} // namespace mtl
