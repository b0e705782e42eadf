// Where the on-device model comes from: a records container, a record, and the digest the
// downloaded file must have before it may be used.
#pragma once

#include <filesystem>
#include <string>

namespace foundation {
class Bundle;
}

namespace vx {

/// The settings of the model download, read from the bundle's "ModelDownload.json":
///
///     {"container_identifier": "iCloud.app.vestrix",
///      "record_name": "3810FA24-AFAB-4DC5-BAFF-72FEB51091A8",
///      "sha256": "<64 hexadecimal digits>"}
///
/// The model is code the app runs, so the digest is not optional: a file that does not match it
/// is never moved into place.
struct ModelDownloadSettings {
    /// The records container's identifier.
    std::string containerIdentifier;
    /// The record whose asset field "file" holds the model.
    std::string recordName;
    /// The SHA-256 digest of the model file, 64 lower-case hexadecimal digits.
    std::string sha256;

    /// Reads and checks the settings file; throws std::runtime_error saying what is wrong when it
    /// is missing, malformed, lacks an entry or holds a digest that is not 64 hexadecimal digits.
    static ModelDownloadSettings load(const std::filesystem::path& file);
    /// The settings of `bundle` ("ModelDownload.json" among its resources; the build's resources
    /// folder holds the one for the model it embeds). Throws as `load` does.
    static ModelDownloadSettings load(const foundation::Bundle& bundle);

    /// True when `digest` is 64 lower-case hexadecimal digits.
    static bool isValidDigest(const std::string& digest);
};

} // namespace vx
