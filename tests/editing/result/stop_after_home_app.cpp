// The result screen in a process of its own, ended the way the app is: a 4032 × 3024 erase shown
// by the real model over the real pending-result store, the background tasks and the lifecycle
// notifications of the platform, and SIGINT or SIGTERM handled as the app's entry handles them.
//
//     stop_after_home_app <data folder> [home]
//
// Prints "ready" once the result is shown; with "home" it then leaves the foreground as the Home
// control does and prints "home" once that has run on the main loop. Prints "kept" when the
// result's write has ended, and exits 0 after a signal.
#include "app/services/app_lifecycle_event.h"
#include "app/services/background_tasks.h"
#include "editing/result/photo_result_view_model.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "platform/foundation/file_manager.h"
#include "platform/ui/termination_signals.h"
#include "platform/ui/uikit_application.h"
#include "tests/editing/result/stop_after_home.h"
#include "tests/editing/support/editing_fakes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace editing_fakes;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Says "kept" when the model reports the write's end.
class Announcer final : public vx::AnalyticsEventLogging {
public:
    void logEvent(const std::string& name, const std::optional<AnalyticsParameters>&) override {
        if (name == "photoResult_s_persisted")
            say("kept");
        else if (name == "photoResult_s_persistFailed")
            say("failed");
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "home") != 0)) {
        std::fprintf(stderr, "usage: stop_after_home_app <data folder> [home]\n");
        return 2;
    }
    ui::TerminationSignals signals;
    auto& main = concurrency::MainExecutor::shared();
    main.bindToCurrentThread();

    Journal journal;
    auto selection = std::make_shared<FakePhotoSelection>();
    selection->photo = stop_after_home::photo();
    auto inpainter = std::make_shared<FakeInpainter>(journal);
    inpainter->setResult(stop_after_home::result());
    auto store = std::make_shared<vx::FilePendingResultStore>(
        std::filesystem::path(argv[1]) / vx::FilePendingResultStore::kDirectoryName,
        [] { return foundation::Date::now(); }, foundation::FileManager::defaultManager());
    vx::PhotoResultViewModel::Dependencies dependencies{
        selection,
        stop_after_home::photo(),
        stop_after_home::photo(),
        std::make_shared<FakeImageSaver>(journal),
        std::make_shared<FakePermissions>(),
        inpainter,
        std::make_shared<FakeSaveMethodStore>(),
        std::make_shared<FakeReviewStore>(),
        std::make_shared<FakeSettingsOpener>(journal),
        std::make_shared<Announcer>(),
        [] {},
        [] {},
        [] {},
        store,
        vx::makeAppLifecyclePublisher(),
        std::make_shared<vx::UIKitBackgroundTasks>()};
    auto model = vx::PhotoResultViewModel::make(std::move(dependencies));
    concurrency::runOnMain([model] { return model->load(); });
    if (!model->erasedImage()) {
        std::fprintf(stderr, "stop_after_home_app: no result was shown\n");
        return 1;
    }

    signals.onSignal([&main] { main.stop(); });
    say("ready");
    if (argc == 3)
        main.post([] {
            ui::Application::shared().resignActive();
            ui::Application::shared().enterBackground();
            say("home");
        });
    main.run();
    signals.endWaiting();
    model.reset();
    main.drain();
    return 0;
}
