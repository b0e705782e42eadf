// A sheet driven by an observable optional item: setting the item presents a sheet for it,
// clearing it dismisses the sheet, an item of another identity replaces the sheet, and the
// user's swipe-down clears the item.
//
//     auto sheet = std::make_shared<vx::SheetViewModel<SettingsSheet>>();
//     ui::AnyView(MainScreen{}).modifier(vx::SheetViewModifier<SettingsSheet>(
//         sheet, [](const SettingsSheet& item) { return SettingsScreen{item}; }));
//     sheet->item = SettingsSheet{...};
//
// An item's identity is its `id` member when it has one, else the item itself.
//
// THREAD-SAFETY: main thread only, checked in a build with assertions.
#pragma once

#include "platform/combine/combine.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vx {

/// Which sheet is up: while `item` holds an item, its sheet is presented.
template <typename I>
class SheetViewModel : public combine::ObservableObject {
public:
    SheetViewModel() : combine::ObservableObject(Confinement::mainThread) {}
    /// Set to present a sheet, cleared to dismiss it; starts empty.
    combine::Published<std::optional<I>> item{*this, std::nullopt};
};

/// Presents the sheet of a `SheetViewModel`'s item over the modified view, with no dismiss
/// action of its own.
template <typename I, typename SheetContent = ui::AnyView>
struct SheetViewModifier {
    SheetViewModifier(std::shared_ptr<SheetViewModel<I>> viewModel,
                      std::function<SheetContent(const I&)> sheetContentFactory)
        : viewModel(std::move(viewModel)), sheetContentFactory(std::move(sheetContentFactory)) {}

    /// Which sheet is up.
    ui::ObservedObject<SheetViewModel<I>> viewModel;
    /// Builds the sheet for an item.
    std::function<SheetContent(const I&)> sheetContentFactory;

    ui::AnyView body(ui::AnyView content) const {
        std::shared_ptr<SheetViewModel<I>> model = viewModel.get();
        ui::Binding<std::optional<I>> item(
            [model] { return model->item.value(); },
            [model](std::optional<I> value) { model->item = std::move(value); });
        auto factory = sheetContentFactory;
        return content.sheet(item,
                             [factory](const I& value) { return ui::AnyView(factory(value)); });
    }
};

} // namespace vx
