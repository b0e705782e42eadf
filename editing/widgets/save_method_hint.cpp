/*
 * Builds one attributed text from two runs, the sentence for the save method and a link, and
 * overrides the text's URL handler so that opening the link calls the owner's callback. The same
 * callback also serves a named accessibility action.
 */
#include "editing/widgets/save_method_hint.h"

#include "app/design/palette.h"
#include "platform/foundation/url.h"

#include <cassert>
#include <utility>
#include <vector>

namespace vx {

namespace {

constexpr const char* changeLinkKey = "save_method_change_link";

// Keeps a link text of several words on one line.
std::string withNoBreakSpaces(const std::string& text) {
    // Working byte by byte is sound in UTF-8, where the value of a space never occurs inside a
    // longer character. Each replacement takes two bytes instead of one, so "a b" grows from 3
    // bytes to 4 and the string may outgrow its reservation.
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            result += "\xC2\xA0";
        else
            result += c;
    }
    return result;
}

} // namespace

const std::string& saveSettingsLinkAddress() {
    // The address is built on the first call and kept, so the returned reference stays valid for
    // later callers.
    static const std::string address = [] {
        auto url = foundation::URL::parse("vestrix-internal://save-settings");
        assert(url && "the save-settings address is a valid URL");
        return url->absoluteString();
    }();
    return address;
}

std::string saveMethodHintKey(SaveMethod method) {
    switch (method) {
    case SaveMethod::newPhotoToday:
        return "save_method_hint_new_today";
    case SaveMethod::newPhotoOriginalDate:
        return "save_method_hint_new_original_date";
    case SaveMethod::editOriginal:
        return "save_method_hint_edit_original";
    }
    return "save_method_hint_new_today";
}

ui::AnyView SaveMethodHint::body() const {
    const auto& environment = ui::environment();
    ui::TextRun hint;
    // The ordinary space at the end lets the line break between the sentence and the link, which
    // cannot break inside itself.
    hint.text = environment.localized(saveMethodHintKey(method)) + " ";
    hint.foreground = Palette::inkMuted();
    ui::TextRun link;
    link.text = withNoBreakSpaces(environment.localized(changeLinkKey));
    link.link = saveSettingsLinkAddress();
    link.underline = true;

    // The callback is copied for handlers that run after this method returns. Calling an empty
    // std::function would throw, hence the check.
    auto open = openSettings;
    auto callOpen = [open] {
        if (open)
            open();
    };
    return ui::Text::attributed({std::move(hint), std::move(link)})
        .font(ui::Font::footnote())
        .multilineTextAlignment(ui::TextAlignment::center)
        .lineLimit(2)
        .minimumScaleFactor(0.7)
        .tint(Palette::accentText())
        // Every link of this text is ours: it opens the saving settings and goes no further.
        .environment(
            [callOpen](ui::EnvironmentValues& values) {
                values.openURL = [callOpen](const std::string&) { callOpen(); };
            },
            "openURL: save settings")
        .accessibilityAction(ui::Text(changeLinkKey), callOpen);
}

} // namespace vx
