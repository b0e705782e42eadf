// A navigation stack driven by an observable list of routes: the owner of the navigation (a
// flow's navigator) appends routes to push screens and removes them to pop; the stack writes
// the shortened list back when the user goes back with the system button or gesture.
//
//     auto navigation = std::make_shared<vx::NavigationViewModel<Route>>();
//     vx::NavigationStackView<Route>(
//         navigation, [] { return HomeScreen{}; },
//         [](const Route& route) { return screenFor(route); });
//     navigation->path = {Route::people, Route::editor};   // shows the editor, back to people
//
// THREAD-SAFETY: main thread only, checked in a build with assertions.
#pragma once

#include "platform/combine/combine.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vx {

/// The routes of one navigation stack, bottom first. Every write of `path` is announced.
template <typename R>
class NavigationViewModel : public combine::ObservableObject {
public:
    NavigationViewModel() : combine::ObservableObject(Confinement::mainThread) {}
    /// The routes, bottom of the stack first, top last; starts empty.
    combine::Published<std::vector<R>> path{*this, {}};
};

/// A navigation stack bound two-way to a `NavigationViewModel`'s path.
template <typename R, typename Root = ui::AnyView, typename Destination = ui::AnyView>
struct NavigationStackView : ui::View<NavigationStackView<R, Root, Destination>> {
    NavigationStackView(std::shared_ptr<NavigationViewModel<R>> viewModel,
                        std::function<Root()> contentFactory,
                        std::function<Destination(const R&)> destinationFactory)
        : viewModel(std::move(viewModel)), contentFactory(std::move(contentFactory)),
          destinationFactory(std::move(destinationFactory)) {}

    /// The stack's routes.
    ui::ObservedObject<NavigationViewModel<R>> viewModel;
    /// The root screen.
    std::function<Root()> contentFactory;
    /// The screen of one route.
    std::function<Destination(const R&)> destinationFactory;

    ui::AnyView body() const {
        std::shared_ptr<NavigationViewModel<R>> model = viewModel.get();
        ui::Binding<std::vector<R>> path(
            [model] { return model->path.value(); },
            [model](std::vector<R> routes) { model->path = std::move(routes); });
        auto destination = destinationFactory;
        return ui::NavigationStack(
            path, ui::AnyView(contentFactory())
                      .template navigationDestination<R>([destination](const R& route) {
                          return ui::AnyView(destination(route));
                      }));
    }
};

} // namespace vx
