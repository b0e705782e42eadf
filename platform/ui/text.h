// Text and labels: a localisation key (with format arguments), a verbatim string or styled runs;
// a label pairs a title with a system symbol or an icon view.
#pragma once

#include "platform/ui/text_content.h"
#include "platform/ui/view.h"

#include <string>
#include <vector>

namespace ui {

/// The primitive behind `Text`.
struct TextImpl final : ViewImpl {
    explicit TextImpl(TextContent c) : content(std::move(c)) {}
    TextContent content;
    std::string kind() const override { return "Text"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override { return content.describe(); }
    void expand(ExpandContext&) const override {}
};

/// A text view.
class Text : public AnyView {
public:
    /// The localised text of `key`, with `arguments` filled into its format.
    Text(const char* key);
    Text(std::string key, std::vector<FormatArgument> arguments = {});
    /// A text of this content.
    explicit Text(TextContent content);
    /// A string shown as written, never looked up.
    static Text verbatim(std::string text);
    /// Styled runs (an attributed string).
    static Text attributed(std::vector<TextRun> runs);
    /// What it shows.
    const TextContent& content() const;
};

/// The primitive behind `Label`: a title and an icon (children with roles content and label).
struct LabelImpl final : ViewImpl {
    LabelImpl(AnyView t, AnyView i) : title(std::move(t)), icon(std::move(i)) {}
    AnyView title;
    AnyView icon;
    std::string kind() const override { return "Label"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    void expand(ExpandContext& context) const override;
};

/// A title with a system symbol.
AnyView Label(const Text& title, std::string systemImage);
/// A title with an icon view.
AnyView Label(AnyView title, AnyView icon);

} // namespace ui
