/*
 * Locates the folder of app resources and serves file paths, Info.plist values and localized texts
 * from it. The main bundle is built once, on first use, and keeps the folder chosen then. The
 * information dictionary and the string table load lazily, each under its own once-flag:
 * concurrent first callers wait for one load, and afterwards the data is read without a lock
 * because nothing changes it again. Key lookups go through infoDictionary and text lookups through
 * strings, which is what triggers the loads.
 */
#include "platform/foundation/bundle.h"

#include "platform/foundation/file_manager.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace foundation {

namespace fs = std::filesystem;

namespace {

// Gives an empty path when the link cannot be read; the default folder then becomes the relative
// path "resources", resolved against the working directory.
fs::path executableDirectory() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
}

// A resource name must stay inside the resources folder: no absolute paths, no "..".
bool staysInside(const fs::path& relative) {
    // Appending an absolute path to a folder with "/" discards the folder, so such a path would
    // replace resources_ altogether.
    if (relative.is_absolute() || relative.has_root_name())
        return false;
    // Compares whole components: "a/../b" is refused, while a file called "a..b" passes.
    for (const auto& part : relative)
        if (part == "..")
            return false;
    return true;
}

} // namespace

Bundle::Bundle(fs::path resourcesDirectory) : resources_(std::move(resourcesDirectory)) {}

Bundle& Bundle::main() {
    // Never destroyed: worker threads may still read strings while static destructors run.
    static Bundle* bundle = new Bundle(defaultResourcesDirectory());
    return *bundle;
}

fs::path Bundle::defaultResourcesDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* folder = std::getenv("VESTRIX_RESOURCES"); folder && *folder)
        return folder;
#ifdef VX_RESOURCES_DIR
    // The error_code overload makes a folder that cannot be examined fall through to the next
    // choice instead of throwing.
    if (std::error_code error; fs::is_directory(VX_RESOURCES_DIR, error))
        return VX_RESOURCES_DIR;
#endif
    return executableDirectory() / "resources";
}

std::optional<fs::path> Bundle::path(std::string_view name, std::string_view extension,
                                     std::string_view subdirectory) const {
    if (name.empty())
        return std::nullopt;
    std::string file(name);
    if (!extension.empty())
        file += "." + std::string(extension);
    // The check runs on the joined path, so it covers the sub-folder as well as the name. An empty
    // sub-folder leaves the file name alone.
    const fs::path relative = fs::path(std::string(subdirectory)) / file;
    if (!staysInside(relative))
        return std::nullopt;
    fs::path full = resources_ / relative;
    if (!FileManager::defaultManager().fileExists(full))
        return std::nullopt;
    return full;
}

const PropertyListValue::Dictionary* Bundle::infoDictionary() const {
    // Returning early still completes the once-flag, so a missing file is not looked for again by
    // this bundle.
    std::call_once(infoOnce_, [this] {
        const fs::path file = resources_ / "Info.plist";
        if (!FileManager::defaultManager().fileExists(file))
            return;
        try {
            PropertyListValue value = PropertyListSerialization::propertyList(
                FileManager::defaultManager().contents(file));
            if (auto* dictionary = value.asDictionary())
                info_ = std::move(*dictionary);
            else
                std::cerr << "vestrix: " << file << " is not a dictionary; ignored\n";
        } catch (const std::exception& error) {
            // Swallowing the exception matters to call_once too: one that escaped would leave the
            // flag open and repeat the load on the next call.
            std::cerr << "vestrix: cannot read " << file << ": " << error.what() << "\n";
        }
    });
    // The pointer refers into this bundle and stays valid as long as the bundle does.
    return info_ ? &*info_ : nullptr;
}

const PropertyListValue* Bundle::object(std::string_view key) const {
    const auto* info = infoDictionary();
    if (!info)
        return nullptr;
    const auto it = info->find(std::string(key));
    return it == info->end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    // A value of another type than string reads as absent.
    if (const auto* value = object("CFBundleIdentifier"))
        if (const auto* text = value->asString())
            return *text;
    return std::nullopt;
}

const StringTable& Bundle::strings() const {
    // When the file is missing or malformed, strings_ keeps its default-constructed state and the
    // load is not retried.
    std::call_once(stringsOnce_, [this] {
        const fs::path file = resources_ / "Localizable.strings";
        if (!FileManager::defaultManager().fileExists(file))
            return;
        try {
            strings_ = StringTable::load(file);
        } catch (const StringTableError& error) {
            std::cerr << "vestrix: " << error.what() << "; using the keys as texts\n";
        }
    });
    return strings_;
}

std::string localized(std::string_view key) {
    return Bundle::main().localizedString(key);
}

} // namespace foundation
