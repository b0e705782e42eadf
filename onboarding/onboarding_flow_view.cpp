/*
 * Draws the model's path as a navigation stack: routes pushed by the model reach the stack through
 * a binding, and `destination` builds the screen for each. The binding also works the other way,
 * so a pop made by the stack itself is written straight to the path and does not pass through the
 * model's goBack or its analytics.
 */
#include "onboarding/onboarding_flow_view.h"

#include "app/design/button_styles.h"
#include "app/design/palette.h"
#include "onboarding/intent_question_view.h"
#include "onboarding/sales_view.h"
#include "onboarding/source_question_view.h"
#include "onboarding/welcome_view.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vx {

ui::AnyView OnboardingFlowView::destination(const OnboardingRoute& route) const {
    const std::shared_ptr<OnboardingFlowModel>& flow = model.get();
    ui::AnyView screen;
    switch (route.routeCase()) {
    case OnboardingRoute::Case::source:
        screen = SourceView(flow);
        break;
    case OnboardingRoute::Case::intent:
        screen = IntentView(flow);
        break;
    case OnboardingRoute::Case::sales:
        // The intent comes from the route, not from the model's `intent`, so the screen keeps the
        // one it was pushed for. The dereference relies on a sales route carrying an intent.
        screen = SalesView(*route.salesIntent(), flow, false, "swipe");
        break;
    }
    return screen.navigationBarBackButtonHidden(true).toolbar(ui::Visibility::hidden,
                                                              ui::ToolbarBar::navigationBar);
}

ui::AnyView OnboardingFlowView::body() const {
    const std::shared_ptr<OnboardingFlowModel>& flow = model.get();
    // The model outlives the cover that shows this view; weak captures keep a stale closure from
    // extending it.
    std::weak_ptr<OnboardingFlowModel> weak = flow;

    // The destination closure is called after this body has returned, so it holds a copy of the
    // view instead of `this`.
    auto self = *this;
    ui::AnyView root =
        ui::AnyView(WelcomeView(
                        [weak] {
                            if (auto m = weak.lock())
                                m->dependencies.analytics->logScreenView(OnboardingScreen::welcome);
                        },
                        [weak](std::int64_t slidesSeen) {
                            if (auto m = weak.lock())
                                m->getStarted(slidesSeen);
                        },
                        1))
            .toolbar(ui::Visibility::hidden, ui::ToolbarBar::navigationBar)
            .navigationDestination<OnboardingRoute>(
                [self](const OnboardingRoute& route) { return self.destination(route); });

    // Once the model is gone, the getter gives an empty path, which shows only the welcome screen,
    // and the setter drops the write.
    ui::Binding<std::vector<OnboardingRoute>> path(
        [weak] { return weak.lock() ? weak.lock()->path.value() : std::vector<OnboardingRoute>{}; },
        [weak](std::vector<OnboardingRoute> routes) {
            if (auto m = weak.lock())
                m->path.set(std::move(routes));
        });

    return ui::NavigationStack(path, std::move(root))
        .tint(Palette::accentText())
        .groupBoxStyle(VXCardGroupBoxStyle{});
}

} // namespace vx
