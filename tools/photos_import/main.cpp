// photos_import: fills a photo library with the photos of folders, and sets the app's access to
// it, the way a phone's library is filled and its privacy settings changed outside the app.
//
//     photos_import [--library FOLDER] [--recursive] [--set LEVEL=STATUS]...
//                   [--answer LEVEL=STATUS]... [FOLDER...]
//
// LEVEL is addOnly or readWrite; STATUS is notDetermined, restricted, denied, authorized or
// limited. --set changes the status; --answer sets what a request answers while the level is
// not determined. The library defaults to $VESTRIX_HOME/PhotoLibrary
// (~/.local/share/vestrix/PhotoLibrary).
//
// Exits 0 when every file was imported (hidden files are passed over), 1 when any file was not
// (each is named, with why) or a folder or the library could not be used, 2 for a bad command
// line. SIGINT or SIGTERM ends the import after the photo being written; a second one ends the
// process at once.
#include "platform/photos/photo_import.h"
#include "platform/photos/photo_library.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void requestStop(int signal) {
    stopSignal = signal;
}

void stopOnSignals() {
    struct sigaction action = {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESETHAND; // a second signal ends the process as usual
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int usage() {
    std::fprintf(stderr,
                 "usage: photos_import [--library FOLDER] [--recursive] [--set LEVEL=STATUS]...\n"
                 "                     [--answer LEVEL=STATUS]... [FOLDER...]\n"
                 "  LEVEL: addOnly | readWrite\n"
                 "  STATUS: notDetermined | restricted | denied | authorized | limited\n");
    return 2;
}

std::optional<std::pair<ph::PHAccessLevel, ph::PHAuthorizationStatus>>
parseSetting(std::string_view text) {
    auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    auto level = ph::accessLevelFromString(text.substr(0, equals));
    auto status = ph::authorizationStatusFromString(text.substr(equals + 1));
    if (!level || !status)
        return std::nullopt;
    return std::make_pair(*level, *status);
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path libraryFolder = ph::PHPhotoLibrary::defaultFolder();
    ph::PhotoImportOptions options;
    std::vector<std::pair<ph::PHAccessLevel, ph::PHAuthorizationStatus>> statuses, answers;
    std::vector<std::filesystem::path> folders;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--library" && i + 1 < argc) {
            libraryFolder = argv[++i];
        } else if (argument == "--recursive") {
            options.recursive = true;
        } else if ((argument == "--set" || argument == "--answer") && i + 1 < argc) {
            auto setting = parseSetting(argv[++i]);
            if (!setting)
                return usage();
            (argument == "--set" ? statuses : answers).push_back(*setting);
        } else if (argument.size() > 1 && argument.front() == '-') {
            return usage();
        } else {
            folders.emplace_back(argument);
        }
    }
    if (folders.empty() && statuses.empty() && answers.empty())
        return usage();

    ph::PHPhotoLibrary library(libraryFolder);
    if (auto reason = library.unavailableReason()) {
        std::fprintf(stderr, "photos_import: %s\n", reason->what());
        return 1;
    }
    for (const auto& [level, status] : statuses)
        library.setAuthorizationStatus(level, status);
    for (const auto& [level, answer] : answers)
        library.setDefaultAuthorizationAnswer(level, answer);

    stopOnSignals();
    options.stopRequested = [] { return stopSignal != 0; };
    int failures = 0;
    std::size_t imported = 0, skipped = 0;
    std::vector<std::string> notImported;
    for (const auto& folder : folders) {
        try {
            auto report = ph::importPhotos(library, folder, options);
            for (const auto& item : report.imported)
                std::printf("imported %s as %s\n", item.file.c_str(), item.localIdentifier.c_str());
            for (const auto& item : report.skipped) {
                std::printf("skipped %s: %s\n", item.file.c_str(), item.reason.c_str());
                if (!item.hidden)
                    notImported.push_back(item.file.string());
            }
            imported += report.imported.size();
            skipped += report.skipped.size();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "photos_import: %s\n", error.what());
            ++failures;
        }
    }
    library.flush();
    std::printf("%zu imported, %zu skipped into %s\n", imported, skipped, libraryFolder.c_str());
    std::fflush(stdout);
    if (!notImported.empty()) {
        std::fprintf(stderr, "photos_import: %zu %s not imported:\n", notImported.size(),
                     notImported.size() == 1 ? "file was" : "files were");
        for (const auto& file : notImported)
            std::fprintf(stderr, "  %s\n", file.c_str());
    }
    return failures || !notImported.empty() ? 1 : 0;
}
