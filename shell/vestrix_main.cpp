// The app on this machine: the process entry over the browser host, serving the app's page on
// 127.0.0.1 from the data folder $VESTRIX_HOME (or --data).
//
//     vestrix [--port N] [--data DIR] [--page DIR]
//
// Prints the address to open, then, once the page is first served, the start-up figure (process
// start to first page). Serves until SIGINT or SIGTERM, which end it as the system ends an app:
// the background tasks begun (the unsaved result being kept) run to their end first.
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/photos/photo_library.h"
#include "platform/ui/browser/browser_host.h"
#include "platform/ui/termination_signals.h"
#include "shell/system_resources.h"
#include "shell/vestrel_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

const auto processStart = std::chrono::steady_clock::now();

int usage() {
    std::fprintf(stderr, "usage: vestrix [--port N] [--data DIR] [--page DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string page = VX_BROWSER_PAGE_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
            if (port < 0 || port > 65535)
                return usage();
        } else if (argument == "--data" && i + 1 < argc) {
            ::setenv("VESTRIX_HOME", argv[++i], 1);
        } else if (argument == "--page" && i + 1 < argc) {
            page = argv[++i];
        } else {
            return usage();
        }
    }
    if (!std::filesystem::exists(std::filesystem::path(page) / "index.html")) {
        std::fprintf(stderr, "vestrix: no page in %s (build the target vx_browser_page)\n",
                     page.c_str());
        return 1;
    }

    // SIGINT and SIGTERM end the app as the system ends one, then stop the host; every thread
    // started from here on blocks them.
    ui::TerminationSignals signals;

    // What the system knows from the app's bundle: its images (the onboarding's example photos
    // among them) and its records container (where the on-device model is fetched from).
    vx::registerSystemResources(foundation::Bundle::main());

    return vx::processEntry([&](ui::AnyView window) {
        ui::browser::BrowserHostOptions options;
        options.port = static_cast<std::uint16_t>(port);
        options.pageFolder = page;
        options.library = ph::PHPhotoLibrary::shared();
        options.localizer = [](const std::string& key,
                               const std::vector<ui::FormatArgument>& arguments) {
            return ui::localizeByKey(foundation::localized(key), arguments);
        };
        options.onFirstPageServed = [] {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - processStart);
            std::cout << "First page served " << elapsed.count() << " ms after start" << std::endl;
        };
        ui::browser::BrowserHost host(std::move(window), options);
        try {
            host.start();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vestrix: %s\n", error.what());
            return 1;
        }
        signals.onSignal([&host] { host.stop(); });
        std::cout << "Vestrix is running. Open this address in a browser on this machine:\n  "
                  << host.address() << "\nData folder: "
                  << foundation::FileManager::defaultManager().dataDirectory().string()
                  << "\nStop with Ctrl-C." << std::endl;
        // The picker says so too; here it is for whoever reads the terminal.
        if (auto reason = ph::PHPhotoLibrary::shared()->unavailableReason())
            std::cerr << "vestrix: " << reason->what() << std::endl;
        host.run();
        signals.endWaiting();
        return 0;
    });
}
