// The records client: a container by identifier, its public database, and fetching one record
// by name with its assets downloaded to local files.
//
// On the wire, for an http(s) container endpoint E: POST E + "/public/records/lookup" with
// {"records": [{"recordName": …}]} (header "X-Api-Key" when a token is configured). The reply is
//     {"records": [{"recordName": …, "recordType": …,
//                   "fields": {"file": {"type": "ASSETID",
//                                       "value": {"downloadURL": …, "size": …}},
//                              "name": {"type": "STRING", "value": …}}}]}
// or, for a record that is missing, {"records": [{"recordName": …, "serverErrorCode":
// "NOT_FOUND", "reason": …}]}. Field types: "STRING", "INT64", "DOUBLE", "BOOLEAN", "ASSET" or
// "ASSETID" (others are skipped); without "type" the JSON value's own kind decides. A relative
// downloadURL is resolved against the lookup URL.
//
// A file:// endpoint is a container laid out on disk: the lookup reads
// E + "/public/records/<recordName>.json", which holds the same reply, and its assets are files.
// An http(s) container's assets are fetched over http(s) only, a file container's from files only.
#pragma once

#include "platform/cloudkit/error.h"
#include "platform/cloudkit/record.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ck {

/// Where one container lives and the limits of talking to it.
struct ContainerConfiguration {
    /// The container's identifier.
    std::string identifier;
    /// The container's base URL: http(s) or file. Empty means not configured.
    std::string endpoint;
    /// Sent as "X-Api-Key" to http(s) endpoints; never logged.
    std::string apiToken;
    /// Where assets are downloaded; empty means the system's temporary folder.
    std::filesystem::path downloadDirectory;
    /// Time allowed to connect.
    std::chrono::milliseconds connectTimeout{10'000};
    /// Time allowed for a lookup.
    std::chrono::milliseconds lookupTimeout{30'000};
    /// Time allowed for one asset download.
    std::chrono::milliseconds downloadTimeout{30 * 60'000};
    /// A download that receives nothing for this long fails.
    std::chrono::seconds downloadStallTimeout{60};
    /// Largest lookup reply accepted.
    std::size_t maxLookupBytes = std::size_t{4} << 20;
    /// Largest asset accepted.
    std::size_t maxAssetBytes = std::size_t{1} << 30;

    /// Reads {"containers": [{"identifier", "endpoint", "api_token"}, …]} from a JSON file. An
    /// endpoint without a scheme is a folder relative to the file's own folder and becomes a
    /// file:// URL. Throws Error(badContainer) when the file is missing or malformed.
    static std::vector<ContainerConfiguration> load(const std::filesystem::path& file);
};

/// One database of a container. Cheap to copy.
///
/// THREAD-SAFETY: fetches may run from any thread, several at once.
class Database {
public:
    /// Called once with the record, or with the error (a ck::Error) and no record.
    using FetchCompletion = std::function<void(std::optional<Record>, std::exception_ptr)>;

    /// Looks the record up, downloads its assets and returns it; throws ck::Error. Blocks for at
    /// most the lookup time-out plus one download time-out per asset.
    Record fetchRecord(const RecordID& recordID) const;
    /// The same on the shared worker pool; returns at once and calls `completion` exactly once, on
    /// a pool thread. The completion must not throw.
    void fetchRecord(const RecordID& recordID, FetchCompletion completion) const;

private:
    friend class Container;
    Database(std::shared_ptr<const ContainerConfiguration> configuration, std::string identifier,
             std::string problem)
        : configuration_(std::move(configuration)), identifier_(std::move(identifier)),
          problem_(std::move(problem)) {}

    std::shared_ptr<const ContainerConfiguration> configuration_; // null: not configured
    std::string identifier_;
    std::string problem_; // why there is no configuration, when known
};

/// A container of records.
///
///     ck::Container::configure(resources / "CloudKitContainers.json");  // once, at launch
///     ck::Container container("iCloud.app.vestrix");
///     ck::Record record = container.publicCloudDatabase().fetchRecord(ck::RecordID(name));
///     auto* asset = std::get_if<ck::Asset>(record.objectForKey("file"));
///
/// THREAD-SAFETY: `configure` and the constructors may be called from any thread.
class Container {
public:
    /// The container `identifier` as registered by `configure`; when none is registered its
    /// fetches fail with badContainer.
    explicit Container(const std::string& identifier);
    /// A container with its own configuration, registered or not.
    explicit Container(ContainerConfiguration configuration);

    /// Registers the containers of a configuration file (see ContainerConfiguration::load) for
    /// the process. Only the first successful call counts: later ones return false. A file that
    /// cannot be used registers nothing and returns false; fetches then say why.
    static bool configure(const std::filesystem::path& file);
    /// Registers `configurations` for the process; false when containers were registered before.
    static bool configure(std::vector<ContainerConfiguration> configurations);

    /// The container's identifier.
    const std::string& containerIdentifier() const { return identifier_; }
    /// Its public database.
    Database publicCloudDatabase() const;

private:
    std::string identifier_;
    std::shared_ptr<const ContainerConfiguration> configuration_;
    std::string problem_;
};

} // namespace ck
