/*
 * Looks up one record by name, over http(s) or from a folder on disk, and turns the JSON reply
 * into a Record whose assets are temporary files. Container::configure fills a process-wide
 * registry once; a Container copies its entry out when it is made, and the Database it hands out
 * carries that copy into fetch. So configure has to run before the containers that rely on it are
 * made. Inside fetch, scalar fields are decoded first and assets are downloaded afterwards, one by
 * one. Errors from the net layer's requests are translated into ck::Error on the way out.
 */
#include "platform/cloudkit/container.h"

#include "platform/backend/net/http_client.h"
#include "platform/backend/net/json_file.h"
#include "platform/concurrency/worker_pool.h"

#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <utility>

namespace ck {

namespace {

// The mutex guards every member. The configurations are const and held by shared pointer, so
// fetches can read them without taking the lock.
struct Registry {
    std::mutex mutex;
    bool configured = false;
    std::map<std::string, std::shared_ptr<const ContainerConfiguration>> containers;
    // Message of the latest file that failed to load while nothing was registered; cleared by the
    // first successful configure.
    std::string problem;
};

Registry& registry() {
    // Never destroyed: containers may be made while static destructors run.
    static Registry* shared = new Registry();
    return *shared;
}

using Kind = net::HttpError::Kind;

// The text in `what` lands in mid-sentence: "record lookup" gives "The record lookup timed out
// (...)". Both callers handle notFound themselves first, and downloadAsset handles invalidURL too,
// because those need a more specific code there.
Error transportError(const net::HttpError& error, const char* what) {
    const std::string detail = std::string(" (") + error.what() + ")";
    switch (error.kind()) {
    case Kind::unreachable:
        return Error(ErrorCode::networkUnavailable,
                     std::string("Could not reach the records server for ") + what + detail);
    case Kind::timedOut:
        return Error(ErrorCode::networkFailure, std::string("The ") + what + " timed out" + detail);
    case Kind::tooLarge:
        return Error(ErrorCode::limitExceeded,
                     std::string("The ") + what + " is too large" + detail);
    case Kind::notFound:
        return Error(ErrorCode::unknownItem, std::string("Not found: the ") + what + detail);
    case Kind::fileSystem:
        return Error(ErrorCode::internalError, std::string("Could not store the ") + what + detail);
    case Kind::invalidURL:
        return Error(ErrorCode::badContainer, std::string("Invalid URL for the ") + what + detail);
    // Leaves the switch for the general failure below. With no default label, a compiler can warn
    // when a new kind is not handled.
    case Kind::transport:
        break;
    }
    return Error(ErrorCode::networkFailure, std::string("The ") + what + " failed" + detail);
}

std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// An asset field set aside while the other fields are decoded. The JSON value is a copy.
struct PendingAsset {
    std::string key;
    nlohmann::json value;
};

// Returns nothing for a field to be skipped, but throws when a known type does not match its
// value. A null value is therefore skipped without a type and an error under "STRING".
std::optional<FieldValue> scalarField(const std::string& type, const nlohmann::json& value,
                                      const std::string& key) {
    auto wrongType = [&]() -> Error {
        return Error(ErrorCode::serverResponseBad,
                     "The record's field \"" + key + "\" holds a value of the wrong type");
    };
    auto integer = [&]() -> std::int64_t {
        // The parser stores non-negative integers as unsigned, and one above the signed maximum
        // would turn negative when converted. 9223372036854775807 passes; 9223372036854775808
        // throws.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw wrongType();
        }
        return value.get<std::int64_t>();
    };
    if (type.empty()) {
        if (value.is_string())
            return value.get<std::string>();
        if (value.is_boolean())
            return value.get<bool>();
        // Tested before the floating-point case, so that 3 becomes an integer and 3.0 a double.
        if (value.is_number_integer())
            return integer();
        if (value.is_number_float())
            return value.get<double>();
        // Null, arrays and objects end here; fetch has already taken out the objects with a
        // "downloadURL".
        return std::nullopt;
    }
    if (type == "STRING") {
        if (!value.is_string())
            throw wrongType();
        return value.get<std::string>();
    }
    if (type == "INT64") {
        if (!value.is_number_integer())
            throw wrongType();
        return integer();
    }
    if (type == "DOUBLE") {
        // Accepts integers as well, since a server may write a whole double without a fraction: 2
        // is read as 2.0.
        if (!value.is_number())
            throw wrongType();
        return value.get<double>();
    }
    if (type == "BOOLEAN") {
        if (!value.is_boolean())
            throw wrongType();
        return value.get<bool>();
    }
    return std::nullopt; // a kind this client does not read
}

// Creates an empty file under a unique name and returns its path. The caller owns the file and
// must remove it.
std::filesystem::path makeDownloadFile(const ContainerConfiguration& configuration) {
    std::error_code error;
    std::filesystem::path folder = configuration.downloadDirectory;
    if (folder.empty())
        folder = std::filesystem::temp_directory_path(error);
    if (error)
        throw Error(ErrorCode::internalError, "No temporary folder for the asset download");
    // mkstemp overwrites the six X characters in place, so this string must be modifiable and
    // holds the final path afterwards.
    std::string pattern = (folder / "vestrix-asset-XXXXXX").string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        throw Error(ErrorCode::internalError, "Could not create the asset's file");
    ::close(descriptor);
    return pattern;
}

// Returns an asset without a file when the field has no download URL. Otherwise the result owns a
// fully downloaded file; every failure throws and leaves no asset behind.
Asset downloadAsset(const ContainerConfiguration& configuration, const std::string& lookupURL,
                    bool fileContainer, const PendingAsset& pending) {
    const nlohmann::json& value = pending.value;
    const std::string field = "\"" + pending.key + "\"";
    if (!value.is_object()) {
        throw Error(ErrorCode::serverResponseBad, "The asset field " + field + " is malformed");
    }
    auto downloadURL = value.find("downloadURL");
    if (downloadURL == value.end() || downloadURL->is_null())
        return Asset(); // nothing to fetch
    if (!downloadURL->is_string()) {
        throw Error(ErrorCode::serverResponseBad, "The asset field " + field + " is malformed");
    }
    // A declared size over the limit fails before any byte is fetched; the download enforces
    // the limit whatever the reply declares.
    if (auto size = value.find("size"); size != value.end() && size->is_number_unsigned() &&
                                        size->get<std::uint64_t>() > configuration.maxAssetBytes) {
        // A size equal to the limit passes. A size that is missing, negative or not an integer is
        // not judged here and is left to maxResponseBytes.
        throw Error(ErrorCode::limitExceeded,
                    "The asset " + field + " is larger than the limit of " +
                        std::to_string(configuration.maxAssetBytes) + " bytes");
    }

    std::string url;
    try {
        url = net::resolveURL(lookupURL, downloadURL->get<std::string>());
    } catch (const net::HttpError&) {
        throw Error(ErrorCode::serverResponseBad, "The asset " + field + " has an invalid URL");
    }
    // Checked on the resolved URL, because an absolute downloadURL brings its own scheme. A reply
    // from an http(s) container thus cannot name a local file, nor a file container's reply a web
    // address.
    const std::string scheme = net::urlScheme(url);
    const bool allowed = fileContainer ? scheme == "file" : (scheme == "https" || scheme == "http");
    if (!allowed) {
        throw Error(ErrorCode::serverResponseBad,
                    "The asset " + field + " has a URL this container may not use");
    }

    Asset asset(makeDownloadFile(configuration)); // removes the file again if anything fails
    net::HttpRequest request;
    request.url = url;
    // Repeats the scheme rule for the transfer itself, as a redirect can lead away from the URL
    // checked above.
    request.protocols = fileContainer ? "file" : "http,https";
    request.followRedirects = !fileContainer;
    request.connectTimeout = configuration.connectTimeout;
    request.totalTimeout = configuration.downloadTimeout;
    request.stallTimeout = configuration.downloadStallTimeout;
    request.maxResponseBytes = configuration.maxAssetBytes;
    net::HttpResponse response;
    try {
        // The dereference is valid because the asset was built from a path just above.
        response = net::download(request, *asset.fileURL());
    } catch (const net::HttpError& error) {
        if (error.kind() == Kind::notFound) {
            throw Error(ErrorCode::assetFileNotFound, "The asset " + field + " has no file");
        }
        if (error.kind() == Kind::invalidURL) { // a redirect out of the allowed schemes
            throw Error(ErrorCode::serverResponseBad,
                        "The asset " + field + " led to a URL this container may not use");
        }
        // The temporary string lives until the end of this full expression, and transportError
        // copies its text into the message before that.
        throw transportError(error, ("download of the asset " + field).c_str());
    }
    if (response.status == 404) {
        throw Error(ErrorCode::assetFileNotFound, "The asset " + field + " has no file", 404);
    }
    // Applies to file transfers too, so net::download has to report a 2xx status for those.
    if (response.status < 200 || response.status > 299) {
        throw Error(ErrorCode::serverRejectedRequest,
                    "The download of the asset " + field + " was refused with HTTP status " +
                        std::to_string(response.status),
                    response.status);
    }
    return asset;
}

// Runs a whole lookup on the calling thread. Both container kinds differ only in how the request
// is built and which asset schemes are allowed; the reply is read the same way.
Record fetch(const ContainerConfiguration& configuration, const RecordID& recordID) {
    const std::string& name = recordID.recordName;
    // A file container puts the name into a path as it stands, so it must be a single path
    // component. The rule holds for both kinds of container.
    if (!net::isSafePathComponent(name)) {
        throw Error(ErrorCode::invalidArguments, "Invalid record name");
    }
    const std::string base = withoutTrailingSlash(configuration.endpoint);
    const bool fileContainer = net::urlScheme(base) == "file";

    net::HttpRequest request;
    request.connectTimeout = configuration.connectTimeout;
    request.totalTimeout = configuration.lookupTimeout;
    request.maxResponseBytes = configuration.maxLookupBytes;
    if (fileContainer) {
        request.url = base + "/public/records/" + name + ".json";
        request.protocols = "file";
    } else {
        request.method = "POST";
        request.url = base + "/public/records/lookup";
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        // The token goes out with the lookup only; downloadAsset adds no headers to its requests.
        if (!configuration.apiToken.empty()) {
            request.headers.emplace_back("X-Api-Key", configuration.apiToken);
        }
        // The nesting matters: a braced pair that starts with a string becomes an object member,
        // and the extra level around it makes the list. For the name "abc" this gives
        // {"records":[{"recordName":"abc"}]}.
        request.body = nlohmann::json{{"records", {{{"recordName", name}}}}}.dump();
    }

    net::HttpResponse response;
    try {
        response = net::perform(request);
    } catch (const net::HttpError& error) {
        // For a file container this means that the record's .json file does not exist.
        if (error.kind() == Kind::notFound) {
            throw Error(ErrorCode::unknownItem, "Record not found: " + name);
        }
        throw transportError(error, "record lookup");
    }
    // A 404 returned as a response is a refusal of the lookup itself, not a missing record, which
    // the server reports inside the entry.
    if (response.status < 200 || response.status > 299) {
        throw Error(ErrorCode::serverRejectedRequest,
                    "The records server refused the lookup with HTTP status " +
                        std::to_string(response.status),
                    response.status);
    }

    // With exceptions turned off, malformed JSON yields a discarded value, which the next check
    // catches.
    const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    auto bad = [](const std::string& what) { return Error(ErrorCode::serverResponseBad, what); };
    if (reply.is_discarded() || !reply.is_object())
        throw bad("The lookup reply is not a JSON object");
    auto records = reply.find("records");
    if (records == reply.end() || !records->is_array())
        throw bad("The lookup reply has no records");
    const nlohmann::json* entry = nullptr;
    // Entries that are not objects or carry another name are passed over; if the name occurs
    // twice, the last one counts. `entry` points into `reply`, which must outlive it.
    for (const nlohmann::json& candidate : *records) {
        if (!candidate.is_object())
            continue;
        auto candidateName = candidate.find("recordName");
        if (candidateName != candidate.end() && *candidateName == name)
            entry = &candidate;
    }
    if (entry == nullptr)
        throw bad("The lookup reply does not hold the record " + name);

    // A failed record can arrive in a successful HTTP reply, so the entry is checked separately. A
    // null code counts as no error.
    if (auto code = entry->find("serverErrorCode"); code != entry->end() && !code->is_null()) {
        std::string reason = "the server gave no reason";
        if (auto text = entry->find("reason"); text != entry->end() && text->is_string()) {
            reason = text->get<std::string>();
        }
        if (*code == "NOT_FOUND")
            throw Error(ErrorCode::unknownItem, "Record not found: " + name);
        throw Error(ErrorCode::serverRejectedRequest,
                    "The lookup of " + name + " failed: " + reason);
    }

    std::string recordType;
    if (auto type = entry->find("recordType"); type != entry->end() && type->is_string()) {
        recordType = type->get<std::string>();
    }
    Fields fields;
    std::vector<PendingAsset> assets;
    // Absent or null fields give a record without fields; anything else that is not an object is
    // an error.
    if (auto found = entry->find("fields"); found != entry->end() && !found->is_null()) {
        if (!found->is_object())
            throw bad("The record's fields are malformed");
        for (const auto& [key, field] : found->items()) {
            // "value" must be present but may be null; what null means is decided by the field's
            // type.
            if (!field.is_object() || !field.contains("value")) {
                throw bad("The record's field \"" + key + "\" is malformed");
            }
            std::string type;
            if (auto typeEntry = field.find("type"); typeEntry != field.end()) {
                if (!typeEntry->is_string())
                    throw bad("The record's field \"" + key + "\" is malformed");
                type = typeEntry->get<std::string>();
            }
            const nlohmann::json& value = field["value"];
            // Without a type, an object is taken for an asset only if it has a "downloadURL".
            const bool isAsset =
                type == "ASSET" || type == "ASSETID" ||
                (type.empty() && value.is_object() && value.contains("downloadURL"));
            if (isAsset) {
                assets.push_back({key, value});
            } else if (auto scalar = scalarField(type, value, key)) {
                // Reached only for a value that was read; skipped kinds simply do not appear in
                // the record.
                fields.emplace(key, std::move(*scalar));
            }
        }
    }
    // The whole reply is checked before any download starts.
    const std::string lookupURL = request.url;
    // If a later download throws, `fields` is destroyed and takes the earlier files with it: when
    // the third asset fails, the first two are removed.
    for (const PendingAsset& pending : assets) {
        fields.emplace(pending.key,
                       downloadAsset(configuration, lookupURL, fileContainer, pending));
    }
    return Record(recordID, std::move(recordType), std::move(fields));
}

Error notConfigured(const std::string& identifier, const std::string& problem) {
    std::string message =
        "No records endpoint is configured for the container \"" + identifier + "\"";
    if (!problem.empty())
        message += " (" + problem + ")";
    return Error(ErrorCode::badContainer, message);
}

} // namespace

// The views refer to string literals and stay valid for the whole run. A value outside the
// enumeration gives "unknown".
std::string_view toString(ErrorCode code) {
    switch (code) {
    case ErrorCode::badContainer:
        return "badContainer";
    case ErrorCode::invalidArguments:
        return "invalidArguments";
    case ErrorCode::networkUnavailable:
        return "networkUnavailable";
    case ErrorCode::networkFailure:
        return "networkFailure";
    case ErrorCode::serverRejectedRequest:
        return "serverRejectedRequest";
    case ErrorCode::unknownItem:
        return "unknownItem";
    case ErrorCode::serverResponseBad:
        return "serverResponseBad";
    case ErrorCode::limitExceeded:
        return "limitExceeded";
    case ErrorCode::assetFileNotFound:
        return "assetFileNotFound";
    case ErrorCode::internalError:
        return "internalError";
    }
    return "unknown";
}

// All or nothing: one bad entry throws and rejects the whole file. Repeated identifiers are not
// detected here; configure keeps the last.
std::vector<ContainerConfiguration>
ContainerConfiguration::load(const std::filesystem::path& file) {
    auto fail = [&](const std::string& problem) {
        return Error(ErrorCode::badContainer,
                     "The records configuration " + file.string() + ": " + problem);
    };
    try {
        const nlohmann::json root = net::readJSONObjectFile(file);
        auto list = root.find("containers");
        if (list == root.end() || !list->is_array())
            throw fail("\"containers\" must be a list");
        std::vector<ContainerConfiguration> configurations;
        for (const nlohmann::json& entry : *list) {
            if (!entry.is_object())
                throw fail("each container must be an object");
            // Only the identifier, token and endpoint come from the file; time-outs, size limits
            // and the download folder keep their defaults.
            ContainerConfiguration configuration;
            configuration.identifier = net::stringEntry(entry, "identifier", file);
            if (configuration.identifier.empty())
                throw fail("a container has no \"identifier\"");
            configuration.apiToken = net::stringEntry(entry, "api_token", file);
            std::string endpoint = net::stringEntry(entry, "endpoint", file);
            const std::string scheme = net::urlScheme(endpoint);
            // An empty endpoint matches neither branch and is kept as it is; fetchRecord later
            // reports that container as not configured.
            if (!endpoint.empty() && scheme.empty()) {
                // A container held on disk, usually among the app's own resources.
                std::filesystem::path folder(endpoint);
                // With the file at /app/res/c.json, the endpoint "data/../db" becomes /app/res/db
                // before it is turned into a URL. Making it absolute now keeps a later change of
                // working directory from moving it.
                if (folder.is_relative())
                    folder = file.parent_path() / folder;
                endpoint = net::fileURL(std::filesystem::absolute(folder).lexically_normal());
            } else if (!endpoint.empty() && scheme != "https" && scheme != "http" &&
                       scheme != "file") {
                throw fail("the endpoint of \"" + configuration.identifier +
                           "\" must be an http(s) or file URL, or a folder");
            }
            configuration.endpoint = std::move(endpoint);
            configurations.push_back(std::move(configuration));
        }
        return configurations;
    } catch (const net::JSONFileError& error) {
        throw Error(ErrorCode::badContainer,
                    std::string("The records configuration: ") + error.what());
    }
}

// Takes a snapshot under the lock: a configure that succeeds later does not reach this container.
// An unknown identifier is no error until a fetch.
Container::Container(const std::string& identifier) : identifier_(identifier) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (auto it = shared.containers.find(identifier); it != shared.containers.end()) {
        configuration_ = it->second;
    }
    problem_ = shared.problem;
}

// identifier_ is declared before configuration_ and so is initialized first, which lets it copy
// the identifier before the configuration is moved from.
Container::Container(ContainerConfiguration configuration)
    : identifier_(configuration.identifier),
      configuration_(std::make_shared<const ContainerConfiguration>(std::move(configuration))) {}

bool Container::configure(const std::filesystem::path& file) {
    std::vector<ContainerConfiguration> configurations;
    try {
        // Reads the file before taking the lock, so slow file access does not hold up other
        // threads.
        configurations = ContainerConfiguration::load(file);
    } catch (const Error& error) {
        Registry& shared = registry();
        std::lock_guard lock(shared.mutex);
        // Once containers are registered, a bad file must not leave a message that would be blamed
        // for an unknown identifier.
        if (!shared.configured)
            shared.problem = error.what();
        return false;
    }
    return configure(std::move(configurations));
}

bool Container::configure(std::vector<ContainerConfiguration> configurations) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (shared.configured)
        return false;
    // Set even for an empty list, which therefore also shuts out later calls.
    shared.configured = true;
    shared.problem.clear();
    for (ContainerConfiguration& configuration : configurations) {
        // Copied first because the right side of the assignment is evaluated before the index, and
        // by then the configuration has been moved from.
        std::string identifier = configuration.identifier;
        shared.containers[identifier] =
            std::make_shared<const ContainerConfiguration>(std::move(configuration));
    }
    return true;
}

// The database gets its own share of the configuration and may outlive this container.
Database Container::publicCloudDatabase() const {
    return Database(configuration_, identifier_, problem_);
}

Record Database::fetchRecord(const RecordID& recordID) const {
    if (!configuration_ || configuration_->endpoint.empty()) {
        throw notConfigured(identifier_, problem_);
    }
    return fetch(*configuration_, recordID);
}

// The task captures copies of the database and the record ID, so the caller's objects may go
// before it runs.
void Database::fetchRecord(const RecordID& recordID, FetchCompletion completion) const {
    concurrency::WorkerPool::shared().post(
        [database = *this, recordID, completion = std::move(completion)]() mutable {
            std::optional<Record> record;
            std::exception_ptr error;
            try {
                record = database.fetchRecord(recordID);
            } catch (...) {
                error = std::current_exception();
            }
            // Kept outside the try block: an exception from the completion would otherwise be
            // caught and lead to a second call. After a failure `record` is still empty.
            completion(std::move(record), error);
        });
}

} // namespace ck
