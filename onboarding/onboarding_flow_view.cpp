#include "onboarding/onboarding_flow_view.h"

#include "app/design/button_styles.h"
#include "app/design/palette.h"

#include <cassert>
#include <utility>
#include <vector>

namespace vx {

OnboardingFlowView::OnboardingFlowView(std::shared_ptr<OnboardingFlowModel> model,
                                       OnboardingScreenBuilders screens)
    : model(std::move(model)), screens(std::move(screens)) {
    assert(this->screens.welcome && this->screens.source && this->screens.intent &&
           this->screens.sales && "the onboarding needs a builder for every screen");
}

ui::AnyView OnboardingFlowView::destination(const OnboardingRoute& route) const {
    const std::shared_ptr<OnboardingFlowModel>& flow = model.get();
    ui::AnyView screen;
    switch (route.routeCase()) {
    case OnboardingRoute::Case::source:
        screen = screens.source(flow);
        break;
    case OnboardingRoute::Case::intent:
        screen = screens.intent(flow);
        break;
    case OnboardingRoute::Case::sales:
        screen = screens.sales(*route.salesIntent(), flow);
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

    WelcomeScreenInputs welcomeInputs;
    welcomeInputs.getStarted = [weak](std::int64_t slidesSeen) {
        if (auto m = weak.lock())
            m->getStarted(slidesSeen);
    };
    auto self = *this;
    ui::AnyView root =
        screens.welcome(welcomeInputs)
            .onAppear([weak] {
                if (auto m = weak.lock())
                    m->dependencies.analytics->logScreenView(OnboardingScreen::welcome);
            })
            .toolbar(ui::Visibility::hidden, ui::ToolbarBar::navigationBar)
            .navigationDestination<OnboardingRoute>(
                [self](const OnboardingRoute& route) { return self.destination(route); });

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
