// The nodes of presented content: sheets and full-screen covers (their content is the child),
// alerts and confirmation dialogs (title, message and action buttons as children).
#pragma once

#include "platform/ui/modifier_records.h"
#include "platform/ui/text_content.h"
#include "platform/ui/view.h"

#include <optional>
#include <string>

namespace ui {

/// The node of a presented sheet or cover.
struct PresentedImpl final : ViewImpl {
    PresentedImpl(PresentationStyle s, AnyView c) : style(s), content(std::move(c)) {}
    PresentationStyle style;
    AnyView content;
    std::string kind() const override;
    void describeData(HostData& data, const HostDataContext& context) const override;
    void expand(ExpandContext& context) const override;
};

/// The node of a presented alert or confirmation dialog.
struct AlertImpl final : ViewImpl {
    PresentationStyle style = PresentationStyle::alert;
    TextContent title;
    Visibility titleVisibility = Visibility::visible;
    AnyView actions;
    std::optional<AnyView> message;
    std::string kind() const override;
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};

} // namespace ui
