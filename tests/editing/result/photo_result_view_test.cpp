// The result screen's view over a state the test sets: the removing phase (actions hidden, retry
// off, close on), the result's controls and their actions, the three-second look at the
// original, the review prompt, the share and editor sheets and the alerts, each dismissal sent
// back through its action.
#include "app/design/activity_view_controller.h"
#include "app/design/container_view.h"
#include "app/design/loading_cover.h"
#include "app/design/scanning_line_view.h"
#include "editing/result/photo_result_view.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/main_executor.h"
#include "platform/coreimage/ci_context.h"
#include "platform/foundation/bundle.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using concurrency::MainExecutor;
using ui::Query;
using vx::PhotoResultViewState;

// Stands in for the model: the test writes the state, the container redraws.
class StateStore final : public vx::ViewStateStore<PhotoResultViewState> {
public:
    PhotoResultViewState viewState() const override { return state.value(); }
    // Constructed with its owning store, so that a write to the state can be announced through
    // that store. Tests change it through `mount` and `change`, which drain the host afterwards.
    combine::Published<PhotoResultViewState> state{*this, PhotoResultViewState{}};
};

// A constant colour has no bounds of its own, so it is cropped to 40 × 30 before its extent can be
// rendered to a bitmap. Each call makes a separate object.
std::shared_ptr<const vx::ViewImageReference> bitmap() {
    auto image = ci::CIImage::constantColor(ci::CIColor(0.3, 0.5, 0.7)).cropped({0, 0, 40, 30});
    return std::make_shared<vx::CoreGraphicsViewImageReference>(
        *ci::CIContext().createCGImage(image, image.extent()));
}

// The labelled buttons are looked up by the words they display, so a key has to be resolved first;
// `Query::key` takes the key itself.
std::string text(const std::string& key) {
    return foundation::localized(key);
}

class PhotoResultViewTest : public ::testing::Test {
protected:
    // Binding comes before any `mount`, because the draining in these tests runs the main
    // executor's work on the test's own thread.
    PhotoResultViewTest() { MainExecutor::shared().bindToCurrentThread(); }
    // The host goes first, so that the last drain runs with no view on screen. Both happen in the
    // destructor's body, while `calls` and `clock`, which the actions and the view point to, are
    // still alive.
    ~PhotoResultViewTest() override {
        host.reset();
        MainExecutor::shared().drain();
    }

    // Every action records its name; the asynchronous ones as they run.
    vx::PhotoResultView::AsyncAction async(std::string name) {
        // The coroutine reads `this` and `name` from the closure, not from copies of its own, so
        // the closure has to outlive the task it returns.
        return [this, name]() -> concurrency::Task<void> {
            calls.push_back(name);
            co_return;
        };
    }
    std::function<void()> plain(std::string name) {
        return [this, name] { calls.push_back(name); };
    }

    // The state is set before the host exists, so the first drawing already shows `initial`. The
    // closing drain lets the screen's own task run, which is why `calls` holds "load" after a
    // mount.
    void mount(PhotoResultViewState initial) {
        store->state = std::move(initial);
        auto s = store;
        host = std::make_unique<ui::HeadlessHost>(ui::AnyView(vx::ContainerView<StateStore>(
            [s] { return s; },
            [this](const std::shared_ptr<StateStore>& st) {
                // Built anew at each redraw from the store's current state; what has to survive a
                // redraw lives in the fixture.
                vx::PhotoResultView view;
                view.state = st->viewState();
                view.load = async("load");
                view.edit = async("edit");
                view.save = async("save");
                view.share = async("share");
                view.viewBefore = plain("viewBefore");
                view.openSaveSettings = plain("openSaveSettings");
                view.saveAsNewInstead = async("saveAsNewInstead");
                view.dismissPermissionAlert = plain("dismissPermissionAlert");
                view.dismissError = plain("dismissError");
                view.dismissShareItem = plain("dismissShareItem");
                view.adjust = [this](ci::CIImage, ci::CIImage) { calls.push_back("adjust"); };
                view.dismissEditor = plain("dismissEditor");
                view.goToSettings = async("goToSettings");
                // The number of prompts is read when the action runs, which turns the order into
                // something a test can compare. It goes through `host`, which is assigned only
                // once the host's construction has returned.
                view.reviewRequested = [this] {
                    calls.push_back("reviewRequested after " +
                                    std::to_string(host->reviewRequests()) + " prompt(s)");
                };
                view.close = async("close");
                view.retry = plain("retry");
                // No real editor is opened: its completion is kept in `finishEditor`, so that a
                // test can end the edit when it chooses.
                view.makeEditor = [this](ci::CIImage, vx::PhotoResultView::AdjustAction done) {
                    finishEditor = done;
                    return ui::AnyView(ui::Text::verbatim("the editor"));
                };
                view.clock = &clock;
                return ui::AnyView(view);
            })));
        host->drain();
    }
    // All the edits made in `f` are in place before the drain, and the redraw is done when this
    // returns, so expectations can follow directly.
    void change(const std::function<void(PhotoResultViewState&)>& f) {
        store->state.modify(f);
        host->drain();
    }
    // False both when nothing shows the text and when the control showing it takes no taps, so it
    // serves for hidden and disabled controls alike.
    bool canTap(const std::string& key) {
        auto* node = host->findOptional(Query::verbatim(text(key)));
        return node && host->canTap(*node);
    }
    // A finished result, with both photos and no cover; the tests start from it and alter only the
    // fields they are about.
    PhotoResultViewState result() {
        PhotoResultViewState s;
        s.isGeneralLoading = false;
        s.beforePhoto = bitmap();
        s.afterPhoto = bitmap();
        return s;
    }

    // Declared before `host` and so destroyed after it, since the view holds a plain pointer to
    // this clock.
    concurrency::ManualClock clock;
    std::shared_ptr<StateStore> store = std::make_shared<StateStore>();
    std::unique_ptr<ui::HeadlessHost> host;
    std::vector<std::string> calls;
    vx::PhotoResultView::AdjustAction finishEditor;
};

TEST_F(PhotoResultViewTest, WhileRemovingOnlyCloseWorksAndTheRemovalLayerShows) {
    auto s = result();
    // The removing phase is a state with a loading photo and no after photo.
    s.afterPhoto = nullptr;
    s.loadingPhoto = bitmap();
    mount(s);
    EXPECT_EQ(calls, std::vector<std::string>{"load"}) << "the screen's task loads once";
    for (const auto* key : {"edit_erased_image", "view_before", "share", "save"})
        EXPECT_FALSE(canTap(key)) << key << " must take no touches while removing";
    EXPECT_FALSE(host->canTap(Query::key("retry")));
    EXPECT_TRUE(host->exists(Query::type<vx::ScanningLineView>()));
    EXPECT_TRUE(host->exists(Query::key("removing_selection_title")));
    EXPECT_EQ(host->navigationTitle(), ui::TextContent::key("erase_view_title"));
    host->tap(Query::key("close"));
    host->drain();
    EXPECT_EQ(calls.back(), "close");

    // The result arrives: the actions come back, retry is on again.
    change([](PhotoResultViewState& st) {
        st.loadingPhoto = nullptr;
        st.afterPhoto = bitmap();
    });
    for (const auto* key : {"edit_erased_image", "view_before", "share", "save"})
        EXPECT_TRUE(canTap(key)) << key;
    EXPECT_TRUE(host->canTap(Query::key("retry")));
    EXPECT_FALSE(host->exists(Query::type<vx::ScanningLineView>()));
}

TEST_F(PhotoResultViewTest, EachControlSendsItsActionAndASavedResultReadsSaved) {
    mount(result());
    // Drops the "load" left by mounting, so the whole list can be compared below.
    calls.clear();
    for (const auto* key : {"edit_erased_image", "share", "save"}) {
        host->tap(Query::verbatim(text(key)));
        host->drain();
    }
    // No drain is needed here: `retry` is a plain action and records during the tap, while the
    // three above are tasks.
    host->tap(Query::key("retry"));
    EXPECT_EQ(calls, (std::vector<std::string>{"edit", "share", "save", "retry"}));

    change([](PhotoResultViewState& st) { st.isSaved = true; });
    EXPECT_FALSE(canTap("saved"));
    EXPECT_FALSE(host->exists(Query::verbatim(text("save"))));
    change([](PhotoResultViewState& st) { st.isSaved = false; });
    EXPECT_TRUE(canTap("save"));
}

TEST_F(PhotoResultViewTest, ViewBeforeShowsTheOriginalForThreeSecondsThenAllowsAnotherLook) {
    mount(result());
    host->tap(Query::verbatim(text("view_before")));
    host->drain(); // the timer starts
    EXPECT_EQ(calls.back(), "viewBefore");
    EXPECT_FALSE(canTap("view_before")) << "disabled during the look";
    // Just short of the three seconds; the 200 ms added below bring the total to 3100 ms, just
    // past them.
    clock.advance(std::chrono::milliseconds(2900));
    host->drain();
    EXPECT_FALSE(canTap("view_before"));
    clock.advance(std::chrono::milliseconds(200));
    // The timer's end and the redraw it causes may take more than one drain. The limit of 50 makes
    // a look that never ends fail the expectation instead of hanging the test.
    for (int i = 0; i < 50 && !canTap("view_before"); ++i)
        host->drain();
    EXPECT_TRUE(canTap("view_before")) << "enabled again after three seconds";
    host->tap(Query::verbatim(text("view_before")));
    // Checked without a drain, so the tap itself must disable the control, before any timer task
    // has run.
    EXPECT_FALSE(canTap("view_before")) << "a new look";
}

TEST_F(PhotoResultViewTest, TheReviewPromptIsAskedOncePerChangeToTrueBeforeItIsRecorded) {
    auto s = result();
    s.shouldRequestReview = true;
    mount(s);
    EXPECT_EQ(host->reviewRequests(), 0) << "already true when shown: nothing";
    // Needed so that the next write is a change from false to true.
    change([](PhotoResultViewState& st) { st.shouldRequestReview = false; });
    EXPECT_EQ(host->reviewRequests(), 0);
    calls.clear();
    change([](PhotoResultViewState& st) { st.shouldRequestReview = true; });
    EXPECT_EQ(host->reviewRequests(), 1);
    // Had the action run ahead of the prompt, the text would read 0.
    EXPECT_EQ(calls, std::vector<std::string>{"reviewRequested after 1 prompt(s)"});
}

TEST_F(PhotoResultViewTest, SheetsShowTheShareItemAndTheEditorAndReportTheirDismissal) {
    mount(result());
    change([](PhotoResultViewState& st) {
        st.shareItem = PhotoResultViewState::ShareItem{foundation::UUID::random(), "look",
                                                       std::any(std::string("payload"))};
    });
    ASSERT_TRUE(host->sheet());
    EXPECT_TRUE(host->exists(Query::type<vx::ActivityViewController>()));
    calls.clear();
    host->swipeDownSheet();
    EXPECT_EQ(calls, std::vector<std::string>{"dismissShareItem"});

    change([](PhotoResultViewState& st) {
        // The recorded dismissal changed nothing in the store, so the test clears the item itself
        // as it brings up the editor.
        st.shareItem.reset();
        st.editorImage = ci::CIImage::constantColor(ci::CIColor(1, 0, 0)).cropped({0, 0, 4, 3});
    });
    ASSERT_TRUE(host->sheet());
    EXPECT_TRUE(host->exists(Query::verbatim("the editor")));
    ASSERT_TRUE(finishEditor);
    calls.clear();
    // Empty images are enough, as the fixture's `adjust` ignores both and records only its name.
    finishEditor(ci::CIImage(), ci::CIImage());
    EXPECT_EQ(calls, std::vector<std::string>{"adjust"});
    calls.clear();
    host->swipeDownSheet();
    EXPECT_EQ(calls, std::vector<std::string>{"dismissEditor"});
}

TEST_F(PhotoResultViewTest, AlertsFollowTheStateAndTheirButtonsSendTheirActions) {
    auto s = result();
    s.errorMessage = "general_error";
    mount(s);
    ASSERT_TRUE(host->alert());
    host->tap(Query::key("ok"));
    EXPECT_EQ(calls.back(), "dismissError");
    EXPECT_TRUE(host->alert()) << "only the state ends the alert";
    change([](PhotoResultViewState& st) {
        st.errorMessage.reset();
        st.permissionAlert = vx::PermissionAlert{vx::SaveMethod::editOriginal, true};
    });
    ASSERT_TRUE(host->alert());
    // The title tells this alert from the error alert that was up before the change.
    EXPECT_TRUE(host->exists(Query::key("save_permission_alert_title")));
    host->tap(Query::key("cancel"));
    EXPECT_EQ(calls.back(), "dismissPermissionAlert");
}

TEST_F(PhotoResultViewTest, TheLoadingCoverCoversTheScreenWhileLoading) {
    auto s = result();
    // Both photos are already there, so the cover depends on this flag alone.
    s.isGeneralLoading = true;
    mount(s);
    EXPECT_TRUE(host->exists(Query::type<vx::ProgressCoverView>()));
    change([](PhotoResultViewState& st) { st.isGeneralLoading = false; });
    EXPECT_FALSE(host->exists(Query::type<vx::ProgressCoverView>()));
}

} // namespace
