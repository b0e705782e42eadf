// host_update: from a tap in the page to the page's DOM showing the new state (the frame after
// the change), on a screen of about 200 nodes, measured in headless Chromium. The reference is
// the floor: the same DOM change made by the page's own script, without the server. The two take
// turns tap by tap, with a bare request to the server between them (host_update.mjs). Needs
// node, playwright-core and Chromium, as the install script sets them up.
//
// With `--stalled N` it prints host_update_stalled instead: the same taps while N connections
// hang half-way through a request head for at least 60 s, against the taps without them.
#include "bench/bench_support.h"
#include "platform/photos/photo_library.h"
#include "platform/ui/browser/browser_host.h"
#include "platform/ui/ui.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A counter and 48 rows of four views each: about 200 nodes.
struct Screen : ui::View<Screen> {
    ui::State<int> count{0};
    ui::AnyView body() const {
        std::vector<ui::AnyView> rows;
        auto counter = count;
        rows.push_back(ui::Button(ui::Text::verbatim("Count " + std::to_string(count.get())),
                                  [counter] { counter.set(counter.get() + 1); }));
        for (int i = 0; i < 48; ++i)
            rows.push_back(ui::HStack({ui::Image::system("star"),
                                       ui::Text::verbatim("Row " + std::to_string(i)), ui::Spacer(),
                                       ui::Text::verbatim(std::to_string(i * 7))})
                               .padding(4));
        return ui::ScrollView(ui::VStack(std::move(rows), ui::HorizontalAlignment::leading, 4));
    }
};

double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int iterations = bench::iterationsArgument(argc, argv, 100);
    int stalled = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--stalled")
            stalled = std::max(0, std::atoi(argv[i + 1]));
    auto folder =
        std::filesystem::temp_directory_path() / ("vx-host-update-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ui::browser::BrowserHostOptions options;
    options.pageFolder = VX_BROWSER_PAGE_DIR;
    options.library = std::make_shared<ph::PHPhotoLibrary>(folder / "PhotoLibrary");
    ui::browser::BrowserHost host(ui::AnyView(Screen{}), options);
    host.start();
    std::string output;
    std::thread driver([&] {
        std::string command = "node '" VX_BENCH_SOURCE_DIR "/host_update.mjs' '" + host.address() +
                              "' " + std::to_string(iterations) +
                              (stalled > 0 ? " " + std::to_string(stalled) : std::string());
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                output.append(buffer, n);
            pclose(pipe);
        }
        host.stop();
    });
    host.run();
    driver.join();
    double peak = peakMegabytes();
    std::filesystem::remove_all(folder);
    auto result = nlohmann::json::parse(output, nullptr, false);
    if (result.is_discarded() || !result.contains("ours")) {
        std::fprintf(stderr, "bench host_update: the browser side failed: %s\n", output.c_str());
        return 1;
    }
    auto ours = result["ours"].get<std::vector<double>>();
    auto floor = result["floor"].get<std::vector<double>>();
    bench::SideResult oursResult{bench::median(ours), peak};
    bench::SideResult floorResult{bench::median(floor), 0};
    if (stalled > 0) {
        bench::printSummary("host_update_stalled", oursResult, floorResult);
        std::printf("bench host_update_stalled ours_p95_ms=%.2f ref_p95_ms=%.2f ours_max_ms=%.2f "
                    "taps=%zu connections_opened=%d\n",
                    bench::percentile(ours, 0.95), bench::percentile(floor, 0.95),
                    bench::percentile(ours, 1.0), ours.size(), result.value("opened", 0));
        return 0;
    }
    bench::printSummary("host_update", oursResult, floorResult);
    auto medianOf = [&](const char* key) {
        return bench::median(result.value(key, std::vector<double>{0}));
    };
    std::printf("bench host_update ours_p95_ms=%.2f ref_p95_ms=%.2f\n",
                bench::percentile(ours, 0.95), bench::percentile(floor, 0.95));
    // Where a tap's time goes: until the server answers the tap's message (the main loop has run
    // it), until the change arrives on the page's event stream, the page's patching, the wait
    // for the frame; and a bare request the server answers on its own thread, the share of the
    // browser's network stack alone.
    std::printf("bench host_update answer_ms=%.2f to_event_ms=%.2f patch_ms=%.2f frame_ms=%.2f "
                "round_trip_ms=%.2f\n",
                medianOf("answer"), medianOf("toEvent"), medianOf("patch"), medianOf("frame"),
                medianOf("roundTrip"));
    return 0;
}
