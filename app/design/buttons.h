// The two shared text buttons. Their text is shown as given, never looked up: callers pass text
// that is already localised. They follow the enabled state their surroundings set.
//
//     vx::ProminentButton(foundation::localized("save"), [model] { model->save(); })
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <functional>
#include <string>

namespace vx {

/// A `VXPrimaryButtonStyle` button whose text stays on one line, shrinking to 0.8 of its size
/// before it is cut.
struct ProminentButton : ui::View<ProminentButton> {
    ProminentButton(std::string text, std::function<void()> action)
        : text(std::move(text)), action(std::move(action)) {}
    /// The label, shown as written.
    std::string text;
    /// Run when pressed.
    std::function<void()> action;
    ui::AnyView body() const;
};

/// A `VXSecondaryButtonStyle` button; its text wraps freely.
struct BorderedButton : ui::View<BorderedButton> {
    BorderedButton(std::string text, std::function<void()> action)
        : text(std::move(text)), action(std::move(action)) {}
    /// The label, shown as written.
    std::string text;
    /// Run when pressed.
    std::function<void()> action;
    ui::AnyView body() const;
};

} // namespace vx
