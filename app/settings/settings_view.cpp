/*
 * Builds the settings screen and the acknowledgements screen as view trees. SettingsView::body
 * copies the model's state, has one helper build each part, and wraps the result in a scroll view
 * and an alert. Actions travel back to the model through Send, a closure that shares ownership of
 * it. The privacy switch instead reads and writes the model through a binding. When asked to focus
 * on saving, a task scrolls to the identifier that the saving section set on itself. The
 * acknowledgements screen turns parsed Markdown blocks into one text each.
 */
#include "app/settings/settings_view.h"

#include "app/design/button_styles.h"
#include "app/design/design_views.h"
#include "app/design/message_alert.h"
#include "app/design/palette.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/markdown.h"

#include <cassert>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vx {

namespace {

using Send = std::function<void(SettingsViewAction)>;

// Shared by the selection marks and the icon tiles so that the texts of all rows line up; the
// inset in rowDivider depends on it.
constexpr double kIconSize = 34;

// Lets a view grow to the width it is offered, with its content placed by the given alignment.
ui::FrameBounds fullWidth(ui::Alignment alignment) {
    ui::FrameBounds bounds;
    bounds.maxWidth = ui::infinity;
    bounds.alignment = alignment;
    return bounds;
}

// A titled card with an optional footer below it.
ui::AnyView section(const std::string& titleKey, std::optional<std::string> footerKey,
                    ui::AnyView content) {
    std::vector<ui::AnyView> pieces;
    pieces.push_back(ui::Text(titleKey)
                         .font(ui::Font::footnote())
                         .fontWeight(ui::FontWeight::semibold)
                         .textCase(ui::TextCase::uppercase)
                         .foregroundStyle(colors::vxTextSecondary())
                         .padding(ui::Edges::horizontal(), 16)
                         .accessibilityAddTraits(ui::AccessibilityTraits::isHeader()));
    // The frame goes on before the card, so the background covers the full width and not just the
    // content's natural size.
    pieces.push_back(vxCardBackground(content.frame(fullWidth(ui::Alignment::leading())), 20));
    if (footerKey)
        pieces.push_back(ui::Text(*footerKey)
                             .font(ui::Font::footnote())
                             .foregroundStyle(colors::vxTextSecondary())
                             .padding(ui::Edges::horizontal(), 16));
    return ui::VStack(std::move(pieces), ui::HorizontalAlignment::leading, 8);
}

// A hairline under the rows' text, not under their icons.
ui::AnyView rowDivider() {
    // The leading inset of 62 is the rows' padding of 16, the icon's 34 and the gap of 12.
    // Changing one of these means changing the inset too. A height of a third of a point is one
    // pixel on a 3x screen.
    ui::FrameBounds bounds;
    bounds.maxWidth = ui::infinity;
    bounds.height = 1.0 / 3.0;
    return ui::Rectangle()
        .fill(colors::vxSeparator())
        .frame(bounds)
        .padding(ui::Edges(ui::Edge::leading), 62)
        .accessibilityIdentifier("settings_row_divider");
}

// Both members are text keys, not display texts. They point to string literals, so copying the
// struct is cheap and the pointers do not dangle.
struct SaveMethodKeys {
    const char* title;
    const char* description;
};

// The switch has no default, which lets a compiler warn when a new save method lacks its case.
SaveMethodKeys keysOf(SaveMethod method) {
    switch (method) {
    case SaveMethod::newPhotoToday:
        return {"save_method_new_today", "save_method_new_today_description"};
    case SaveMethod::newPhotoOriginalDate:
        return {"save_method_new_original_date", "save_method_new_original_date_description"};
    case SaveMethod::editOriginal:
        return {"save_method_edit_original", "save_method_edit_original_description"};
    }
    // Reached only by a value without a case above. The return keeps the function well defined
    // when assertions are compiled out.
    assert(false && "a save method without texts");
    return {"", ""};
}

// Draws one choice of the radio-style list. The row keeps no selection itself: a tap sends the
// method to the model, and the mark follows from `selected` when the row is next built.
ui::AnyView saveMethodRow(SaveMethod method, bool selected, const Send& send) {
    SaveMethodKeys keys = keysOf(method);
    // The spacer stretches the row across the card, and the content shape makes that empty stretch
    // tappable as well. The fixed vertical size lets a long description wrap instead of being cut
    // off.
    auto row = ui::HStack(
                   {
                       ui::Image::system(selected ? "checkmark.circle.fill" : "circle")
                           .foregroundStyle(selected ? colors::vxAccent() : colors::vxMuted())
                           .font(ui::Font::title2())
                           .frame(kIconSize, std::nullopt),
                       ui::VStack(
                           {
                               ui::Text(keys.title)
                                   .font(ui::Font::body())
                                   .fontWeight(ui::FontWeight::semibold)
                                   .foregroundStyle(colors::vxTextPrimary()),
                               ui::Text(keys.description)
                                   .font(ui::Font::footnote())
                                   .foregroundStyle(colors::vxTextSecondary()),
                           },
                           ui::HorizontalAlignment::leading, 2)
                           .fixedSize(false, true),
                       ui::Spacer(0),
                   },
                   ui::VerticalAlignment::top, 12)
                   .padding(16)
                   .contentShape(ui::Rectangle());
    // Captures copies, since the action runs long after this function has returned and its `send`
    // reference may be gone.
    ui::AnyView button = ui::Button(row, [send, method] {
                             send(SettingsViewAction::selectSaveMethod(method));
                         }).buttonStyle(VXPressableStyle(kPressedScale));
    // The filled circle shows the choice to the eye only; the trait tells assistive technologies
    // the same.
    return selected ? button.accessibilityAddTraits(ui::AccessibilityTraits::isSelected()) : button;
}

// Kept apart from the button so that the share link, which is a control of its own, can wear the
// same label. The chevron is decoration and is hidden from assistive technologies.
ui::AnyView navigationRowLabel(const std::string& titleKey, const std::string& symbol) {
    return ui::HStack(
               {
                   ui::AnyView(VXIconTile(symbol, kIconSize)),
                   ui::Text(titleKey)
                       .font(ui::Font::body())
                       .foregroundStyle(colors::vxTextPrimary()),
                   ui::Spacer(0),
                   ui::Image::system("chevron.right")
                       .font(ui::Font::footnote())
                       .fontWeight(ui::FontWeight::semibold)
                       .foregroundStyle(colors::vxMuted())
                       .accessibilityHidden(),
               },
               ui::VerticalAlignment::center, 12)
        .padding(ui::EdgeInsets{12, 16, 12, 16})
        .contentShape(ui::Rectangle());
}

// Wraps the shared label in a button; the action is moved in, so it must own whatever it uses.
ui::AnyView navigationRow(const std::string& titleKey, const std::string& symbol,
                          std::function<void()> action) {
    return ui::Button(navigationRowLabel(titleKey, symbol), std::move(action))
        .buttonStyle(VXPressableStyle(kPressedScale));
}

// Works from the state copy that body() took, so the marks on all rows describe the same moment.
ui::AnyView savingSection(const SettingsViewState& state, const Send& send) {
    std::vector<ui::AnyView> rows;
    rows.push_back(ui::Text("settings_save_title")
                       .font(ui::Font::subheadline())
                       .foregroundStyle(colors::vxTextSecondary())
                       .padding(ui::EdgeInsets{16, 16, 4, 16}));
    for (std::size_t i = 0; i < allSaveMethods.size(); ++i) {
        SaveMethod method = allSaveMethods[i];
        rows.push_back(saveMethodRow(method, state.saveMethod == method, send));
        // Puts dividers between rows but not after the last: with three rows, i = 0 and 1 add one
        // and i = 2 does not. Writing i + 1 on the left avoids the unsigned wrap-around that
        // size() - 1 would have on an empty list.
        if (i + 1 < allSaveMethods.size())
            rows.push_back(rowDivider());
    }
    // The identifier is the target of the scroll in SettingsView::body; without it the scroll
    // would find nothing.
    return section("settings_section_saving", std::nullopt,
                   ui::VStack(std::move(rows), ui::HorizontalAlignment::leading, 0))
        .id(std::string(SettingsView::savingSectionIdentifier));
}

// Takes the model rather than Send because a binding needs a getter as well as a setter. Both
// closures hold the shared pointer, so the model lives as long as the switch does.
ui::AnyView privacySection(const std::shared_ptr<SettingsView::Model>& model) {
    // Reads the model, not a copy of the state: after a flip the switch shows what was stored.
    ui::Binding<bool> isOn(
        [model] { return model->state().isPrivacyModeEnabled; },
        [model](bool on) { model->send(SettingsViewAction::togglePrivacyMode(on)); });
    auto content = ui::HStack(
                       {
                           ui::AnyView(VXIconTile("lock.shield", kIconSize)),
                           ui::VStack(
                               {
                                   ui::Toggle(ui::Text("privacy_mode")
                                                  .font(ui::Font::body())
                                                  .fontWeight(ui::FontWeight::semibold)
                                                  .foregroundStyle(colors::vxTextPrimary()),
                                              isOn)
                                       .tint(colors::vxAccentFill()),
                                   ui::Text("privacy_mode_description")
                                       .font(ui::Font::footnote())
                                       .foregroundStyle(colors::vxTextSecondary())
                                       .fixedSize(false, true),
                               },
                               ui::HorizontalAlignment::leading, 4),
                       },
                       ui::VerticalAlignment::top, 12)
                       .padding(16);
    return section("settings_section_privacy", std::nullopt, content);
}

// Groups the share link with two rows that report to the model. Of the three sections, this is the
// one with a footer text.
ui::AnyView feedbackSection(const Send& send) {
    // The share link presents sharing itself, so no action reaches the model, unlike the two rows
    // below.
    auto share = ui::ShareLink(SettingsConfiguration::standard().productPageURL(),
                               ui::Text("share_message"), ui::Text("share_message"),
                               navigationRowLabel("share_the_app", "square.and.arrow.up"))
                     .buttonStyle(VXPressableStyle(kPressedScale));
    auto content = ui::VStack(
        {
            share,
            rowDivider(),
            navigationRow("feedback_rate", "star", [send] { send(SettingsViewAction::rateApp()); }),
            rowDivider(),
            navigationRow("feedback_contact", "envelope",
                          [send] { send(SettingsViewAction::contactUs()); }),
        },
        ui::HorizontalAlignment::center, 0);
    return section("settings_section_feedback", std::string("feedback_description"), content);
}

// Font, weight and colour set on the inner stack pass down to both buttons. The dot sets its own
// colour, which wins because it is nearer, and it is verbatim so that it is not looked up as a
// text key.
ui::AnyView footer(const Send& send) {
    return ui::VStack(
               {
                   ui::Image::named("erase_spray_can")
                       .resizable()
                       .scaledToFit()
                       .frame(96, std::nullopt)
                       .accessibilityHidden(),
                   ui::HStack(
                       {
                           ui::Button("privacy_policy",
                                      [send] { send(SettingsViewAction::goToPrivacyPolicy()); }),
                           ui::Text::verbatim(SettingsView::middleDot)
                               .foregroundStyle(colors::vxTextSecondary()),
                           ui::Button("licenses",
                                      [send] { send(SettingsViewAction::goToAttribution()); }),
                       },
                       ui::VerticalAlignment::center, 12)
                       .font(ui::Font::footnote())
                       .fontWeight(ui::FontWeight::semibold)
                       .foregroundStyle(colors::vxAccentText()),
                   ui::Text("settings_version_format", {SettingsView::versionText()})
                       .font(ui::Font::caption())
                       .foregroundStyle(colors::vxTextTertiary()),
               },
               ui::HorizontalAlignment::center, 12)
        .frame(fullWidth(ui::Alignment::center()))
        .padding(ui::Edges(ui::Edge::top), 8);
}

// Gives "?" in three cases: no dictionary, no such key, or a value that is not a string. The
// caller therefore has something to show whatever the bundle holds.
std::string infoString(const foundation::PropertyListValue::Dictionary* info, const char* key) {
    if (!info)
        return "?";
    auto it = info->find(key);
    if (it == info->end())
        return "?";
    if (auto text = it->second.asString())
        return *text;
    return "?";
}

} // namespace

// The model is handed over as a closure that returns the same shared pointer. A null clock selects
// the shared monotonic one; a clock passed in is not owned and must outlive the view and its
// pending scroll task.
SettingsView::SettingsView(std::shared_ptr<Model> model, bool focusesSaving,
                           concurrency::Clock* clock)
    : viewModel([model = std::move(model)] { return model; }), focusesSaving(focusesSaving),
      clock(clock ? clock : &concurrency::MonotonicClock::shared()) {}

ui::AnyView SettingsView::body() const {
    std::shared_ptr<Model> model = viewModel.get();
    assert(model && "a settings screen without a model");
    // A copy, so the saving rows and the alert built in this pass agree with each other.
    const SettingsViewState state = model->state();
    // Holds the shared pointer by value, which keeps the model alive for buttons tapped after
    // body() has returned.
    Send send = [model](SettingsViewAction action) { model->send(std::move(action)); };
    // Copied into locals so that the closures below capture plain values and not `this`; the view
    // may be gone by the time they run.
    const bool focuses = focusesSaving;
    concurrency::Clock* delayClock = clock;

    ui::AnyView stack = ui::VStack({savingSection(state, send), privacySection(model),
                                    feedbackSection(send), footer(send)},
                                   ui::HorizontalAlignment::leading, 28)
                            .padding(ui::EdgeInsets{12, 16, 32, 16});

    ui::AnyView screen =
        ui::ScrollViewReader([stack, focuses, delayClock](ui::ScrollViewProxy proxy) {
            return ui::ScrollView(stack, ui::Axes(ui::Axis::vertical), true)
                .task([proxy, focuses, delayClock] {
                    // The spawned task's handle is returned to the view's task modifier, which
                    // ties the wait to the life of the screen.
                    return concurrency::spawnOnMain(
                        [proxy, focuses, delayClock]() -> concurrency::Task<void> {
                            // An ordinary opening ends here and leaves the scroll position alone.
                            if (!focuses)
                                co_return;
                            try {
                                // Waits on the clock given to the constructor, so a controllable
                                // clock decides when the scroll happens.
                                co_await concurrency::sleep(*delayClock, focusDelay);
                            } catch (const concurrency::CancellationError&) {
                                // Closed while waiting: the scroll still runs, and the proxy
                                // of a reader that has gone does nothing.
                            }
                            // Capturing by reference relies on withAnimation running the closure
                            // before it returns.
                            ui::withAnimation(ui::Animation::defaultAnimation(), [&] {
                                // Must name the same identifier that savingSection sets; the
                                // anchor brings the section's top to the top of the visible area.
                                proxy.scrollTo(std::string(savingSectionIdentifier),
                                               ui::UnitPoint::top());
                            });
                        });
                });
        }).background(colors::vxBackground(), ui::Edges::all());
    // The binding is constant, so the alert cannot clear itself. Its button sends
    // acknowledgeNotice, and the alert stays up for as long as the state holds a message. The
    // fallback text merely fills the argument while there is none.
    return messageAlert(screen, ui::Binding<bool>::constant(state.unsetAddressMessage.has_value()),
                        state.unsetAddressMessage.value_or(""), "ok",
                        [send] { send(SettingsViewAction::acknowledgeNotice()); });
}

// Takes the dictionary as a parameter, so the format can be exercised without a real bundle; null
// is allowed.
std::string SettingsView::versionText(const foundation::PropertyListValue::Dictionary* info) {
    std::string version = infoString(info, "CFBundleShortVersionString");
    std::string build = infoString(info, "CFBundleVersion");
    // Equal values are shown once: "7" and "7" give "7", while "2.1" and "45" give "2.1 (45)".
    // With no dictionary both are "?", so the result is a single "?"; if just the build is absent,
    // it is "2.1 (?)".
    if (version == build)
        return version;
    return version + " (" + build + ")";
}

// The form the footer uses, fed from the main bundle.
std::string SettingsView::versionText() {
    return versionText(foundation::Bundle::main().infoDictionary());
}

ui::AnyView AttributionView::body() const {
    // A text view reads inline Markdown only, so the blocks are laid out here: headings as
    // headings, list items with their numbers. Each text is passed as a key so its inline
    // Markdown (the heading's link) renders; no table entry means the text itself.
    std::vector<ui::AnyView> blocks;
    // The joined text is cached, but it is parsed again each time the body is built. Block order
    // is kept, so each licence stays under its heading.
    for (const auto& block : foundation::parseMarkdownBlocks(acknowledgements())) {
        switch (block.kind) {
        case foundation::MarkdownBlock::Kind::heading:
            blocks.push_back(ui::Text(block.inlineSource)
                                 .font(ui::Font::title3())
                                 .fontWeight(ui::FontWeight::semibold)
                                 .accessibilityAddTraits(ui::AccessibilityTraits::isHeader()));
            break;
        // The parser separates the marker from the text, so it is put back in front: "1." and
        // "Redistributions" become "1. Redistributions".
        case foundation::MarkdownBlock::Kind::listItem:
            blocks.push_back(
                ui::Text(block.marker + " " + block.inlineSource).fixedSize(false, true));
            break;
        case foundation::MarkdownBlock::Kind::paragraph:
            // Fixing the vertical size lets the long licence paragraphs wrap to their full height.
            blocks.push_back(ui::Text(block.inlineSource).fixedSize(false, true));
            break;
        }
    }
    // The blocks are moved, as this is their last use.
    return ui::ScrollView(
        ui::VStack(std::move(blocks), ui::HorizontalAlignment::leading, 12).padding(16),
        ui::Axes(ui::Axis::vertical), true);
}

} // namespace vx
