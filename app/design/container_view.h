// The container that gives a screen its model: it creates the store once, the first time it is
// shown at its place in the tree, keeps it while it stays there, and rebuilds the screen from it
// after every change the store announces.
//
//     vx::ContainerView<ResultModel>(
//         [dependencies] { return std::make_shared<ResultModel>(dependencies); },
//         [](const std::shared_ptr<ResultModel>& store) { return ResultScreen{store}; });
//
// A parent evaluated again builds a new container value; its `makeStore` is then never called,
// and the first store (with its state) is kept.
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "app/design/view_model.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <utility>

namespace vx {

/// Holds a screen's store as a state object and builds the screen from it.
template <typename S, typename Content = ui::AnyView>
requires ViewStateStoreType<S>
struct ContainerView : ui::View<ContainerView<S, Content>> {
    /// Builds the screen from the store; the screen reads the store's state itself.
    using ViewFactory = std::function<Content(const std::shared_ptr<S>&)>;

    /// `makeStore` runs only when the store is first created.
    ContainerView(std::function<std::shared_ptr<S>()> makeStore, ViewFactory viewFactory)
        : store(std::move(makeStore)), viewFactory(std::move(viewFactory)) {}

    /// The screen's model, kept with the container's place in the tree.
    ui::StateObject<S> store;
    /// Builds the screen from the model.
    ViewFactory viewFactory;

    ui::AnyView body() const { return ui::AnyView(viewFactory(store.get())); }
};

} // namespace vx
