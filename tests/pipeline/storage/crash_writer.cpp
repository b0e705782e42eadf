// A writer for the crash tests: saves pending results and adds and edits library photos in a
// loop until it is killed, saying on stdout what has been saved so far.
//
//     crash_writer <folder> <first number> [store:<k> | library:<step>:<k>]
//
// Each round n saves the pending result "photo-<n>" (an image whose blue is `blueOf(n)`) into
// <folder>/PendingResult and prints "pending <n>", adds a photo of the same image to the library
// in <folder>/PhotoLibrary and prints "photo <n>", then edits the library's oldest photo (so that
// an earlier edit's file is replaced) and prints "edit <n>". Lines are printed only once the
// write has returned.
//
// With a kill point the writer kills itself with SIGKILL there: before the store's k-th file
// operation, or the k-th time a library change reaches step number <step> (afterStaging 0,
// afterDatabaseWrites 1, afterFileMove 2, beforeCommit 3).
#include "tests/pipeline/storage/crash_writer.h"

#include "pipeline/photos/image_manager.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/task_handle.h"
#include "platform/photos/photo_library.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

void say(const char* what, long n) {
    std::printf("%s %ld\n", what, n);
    std::fflush(stdout);
}

// Dies before its k-th change to the file system.
class KillingFileManager final : public foundation::FileManager {
public:
    explicit KillingFileManager(long k) : left_(k) {}
    void createDirectory(const std::filesystem::path& path, bool intermediate) const override {
        step();
        FileManager::createDirectory(path, intermediate);
    }
    void moveItem(const std::filesystem::path& from,
                  const std::filesystem::path& to) const override {
        step();
        FileManager::moveItem(from, to);
    }
    void removeItem(const std::filesystem::path& path) const override {
        step();
        FileManager::removeItem(path);
    }
    void writeData(const foundation::Data& data, const std::filesystem::path& path,
                   bool atomically) const override {
        step();
        FileManager::writeData(data, path, atomically);
    }
    void setExcludedFromBackup(const std::filesystem::path& path, bool excluded) const override {
        step();
        FileManager::setExcludedFromBackup(path, excluded);
    }

private:
    void step() const {
        if (--left_ == 0)
            std::raise(SIGKILL);
    }
    mutable std::atomic<long> left_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: crash_writer <folder> <first number> [kill point]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const long first = std::strtol(argv[2], nullptr, 10);
    const std::string killPoint = argc == 4 ? argv[3] : "";
    long storeKill = 0, libraryStep = -1, libraryKill = 0;
    if (killPoint.rfind("store:", 0) == 0)
        storeKill = std::strtol(killPoint.c_str() + 6, nullptr, 10);
    else if (killPoint.rfind("library:", 0) == 0)
        std::sscanf(killPoint.c_str() + 8, "%ld:%ld", &libraryStep, &libraryKill);
    try {
        KillingFileManager killingFiles(storeKill);
        vx::FilePendingResultStore store(
            folder / vx::FilePendingResultStore::kDirectoryName,
            [] { return foundation::Date::now(); },
            storeKill > 0 ? killingFiles : foundation::FileManager::defaultManager());
        auto library = std::make_shared<ph::PHPhotoLibrary>(folder / "PhotoLibrary");
        if (libraryKill > 0) {
            auto left = std::make_shared<std::atomic<long>>(libraryKill);
            library->setFaultInjectorForTesting([=](ph::PHChangeStep step) {
                if (static_cast<long>(step) == libraryStep && --*left == 0)
                    std::raise(SIGKILL);
            });
        }
        library->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                        ph::PHAuthorizationStatus::authorized);
        library->setAuthorizationStatus(ph::PHAccessLevel::addOnly,
                                        ph::PHAuthorizationStatus::authorized);
        vx::ImageManagerOptions options;
        options.bundleIdentifier = [] { return std::optional<std::string>("com.vestrix.app"); };
        vx::ImageManager manager(library, options);

        for (long n = first;; ++n) {
            const ci::CIImage image = crash_writer::imageFor(n);
            ci::ImageProperties metadata = ci::ImageProperties::object();
            metadata["round"] = n;
            concurrency::syncWait(store.savePending(
                {crash_writer::photoIdFor(n), image, metadata, foundation::Date::now()}));
            say("pending", n);
            concurrency::syncWait(manager.createImage(image, metadata, true));
            say("photo", n);
            const auto assets = library->fetchAllAssets();
            concurrency::syncWait(manager.editImage(assets.objectAtIndex(0).localIdentifier(),
                                                    crash_writer::imageFor(n + 1)));
            say("edit", n);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "crash_writer: %s\n", error.what());
        return 1;
    }
}
