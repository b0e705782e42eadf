/*
 * Builds the controls and describes them to the view graph. Each factory fills a shared
 * implementation object and wraps it in an AnyView; later, attributes() writes the control's
 * current settings as text and expand() hands its child views to the context. Buttons and group
 * boxes first let a style from the environment turn their parts into a body, while the other
 * labelled controls pass their label on directly. Bindings are read when attributes() runs, so the
 * text follows the bound value rather than the one at construction. Actions and editing callbacks
 * are only stored here, not called.
 */
#include "platform/ui/controls.h"

#include "platform/ui/graph.h"
#include "platform/ui/layout.h"
#include "platform/ui/modifiers.h"

#include <cmath>

namespace ui {

std::string describe(ButtonRole role) {
    switch (role) {
    case ButtonRole::none:
        return "none";
    case ButtonRole::cancel:
        return "cancel";
    case ButtonRole::destructive:
        return "destructive";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new role is not handled.
    return "?";
}

std::string ButtonImpl::attributes() const {
    return role == ButtonRole::none ? std::string() : "role: " + describe(role);
}

void ButtonImpl::expand(ExpandContext& context) const {
    // The pressed flag lives in the context's state rather than in this const object, and reaches
    // the style through the configuration.
    auto& state = context.primitiveState<ButtonState>();
    ButtonStyleConfiguration configuration{label, state.isPressed, role};
    const auto& style = context.environment().buttonStyle;
    // Without a style the label itself is the body, so the pressed flag and role change nothing in
    // the child. Either way the result hangs under the label role, which code looking for a
    // button's content must expect.
    AnyView body =
        style ? context.evaluateBody(nullptr, 0, [&] { return style->makeBody(configuration); })
              : label;
    context.child(NodeRole::label, 0, body);
}

namespace {
// A free function because the AnyView base has to receive a finished implementation in the
// constructor's initialiser list, before a constructor body could fill one in.
std::shared_ptr<ButtonImpl> makeButton(AnyView label, ButtonRole role,
                                       std::function<void()> action) {
    auto impl = std::make_shared<ButtonImpl>();
    impl->label = std::move(label);
    impl->role = role;
    impl->action = std::move(action);
    return impl;
}
} // namespace

Button::Button(AnyView label, std::function<void()> action)
    : AnyView(makeButton(std::move(label), ButtonRole::none, std::move(action))) {}
Button::Button(AnyView label, ButtonRole role, std::function<void()> action)
    : AnyView(makeButton(std::move(label), role, std::move(action))) {}
// The string forms wrap the key in a Text and delegate to the view forms, so construction still
// ends in makeButton().
Button::Button(const char* key, std::function<void()> action)
    : Button(Text(key), std::move(action)) {}
Button::Button(const char* key, ButtonRole role, std::function<void()> action)
    : Button(Text(key), role, std::move(action)) {}
Button::Button(const std::string& key, std::function<void()> action)
    : Button(Text(key), std::move(action)) {}
Button::Button(const std::string& key, ButtonRole role, std::function<void()> action)
    : Button(Text(key), role, std::move(action)) {}

std::string ToggleImpl::attributes() const {
    return std::string("isOn: ") + (isOn.get() ? "true" : "false");
}

void ToggleImpl::expand(ExpandContext& context) const {
    context.child(NodeRole::label, 0, label);
}

AnyView Toggle(AnyView label, Binding<bool> isOn) {
    auto impl = std::make_shared<ToggleImpl>();
    impl->label = std::move(label);
    impl->isOn = std::move(isOn);
    return AnyView(std::move(impl));
}

AnyView Toggle(const char* key, Binding<bool> isOn) {
    return Toggle(Text(key), std::move(isOn));
}

std::string SliderImpl::attributes() const {
    std::string s = "value: " + formatNumber(value.get()) + ", range: " + formatNumber(minimum) +
                    "..." + formatNumber(maximum);
    // Tests presence, not value: a step of 0 is printed here although constrain() ignores it.
    if (step)
        s += ", step: " + formatNumber(*step);
    return s;
}

// Returns the nearest allowed value and leaves the binding alone; the caller stores the result.
// Steps are counted from the minimum, not from zero: with minimum 1, maximum 9 and step 2, a
// proposal of 4.2 gives 1.6 steps, rounds to 2 and returns 5.
double SliderImpl::constrain(double proposed) const {
    // NaN would pass through std::clamp unchanged, because its comparisons are all false, and end
    // up in the result.
    if (std::isnan(proposed))
        proposed = minimum;
    // std::clamp requires low <= high. Taking the larger bound keeps that true for a reversed
    // range, which then collapses to the minimum.
    double v = std::clamp(proposed, minimum, std::max(minimum, maximum));
    if (step && *step > 0) {
        v = minimum + std::round((v - minimum) / *step) * *step;
        // Rounding can overshoot the end: from 0 to 10 with step 4, a proposal of 10 is 2.5 steps,
        // rounds to 3 and gives 12, brought back to 10. The maximum therefore stays reachable even
        // when it is not a whole number of steps away.
        v = std::clamp(v, minimum, std::max(minimum, maximum));
    }
    return v;
}

AnyView Slider(Binding<double> value, double minimum, double maximum, std::optional<double> step,
               std::function<void(bool)> onEditingChanged) {
    auto impl = std::make_shared<SliderImpl>();
    // The bound value is taken as it is, without constrain(), so attributes() may show a number
    // outside the range.
    impl->value = std::move(value);
    impl->minimum = minimum;
    impl->maximum = maximum;
    impl->step = step;
    impl->onEditingChanged = std::move(onEditingChanged);
    return AnyView(std::move(impl));
}

std::string TextFieldImpl::attributes() const {
    // The text is inserted unescaped, so quotes typed by the user appear as they are in the dump.
    std::string s = "text: \"" + text.get() + "\", placeholder: " + placeholder.describe();
    if (axis == Axis::vertical)
        s += ", axis: vertical";
    return s;
}

AnyView TextField(const Text& placeholder, Binding<std::string> text, Axis axis) {
    auto impl = std::make_shared<TextFieldImpl>();
    // Keeps the placeholder's content, not the Text view itself.
    impl->placeholder = placeholder.content();
    impl->text = std::move(text);
    impl->axis = axis;
    return AnyView(std::move(impl));
}

std::string ProgressViewImpl::attributes() const {
    // A missing value is what marks the indeterminate form; the total is left out of the text
    // then.
    if (!value)
        return "indeterminate";
    // Both numbers are printed as given, not as a fraction: 3 of 10 reads "value: 3, total: 10".
    return "value: " + formatNumber(*value) + ", total: " + formatNumber(total);
}

void ProgressViewImpl::expand(ExpandContext& context) const {
    if (label)
        context.child(NodeRole::label, 0, *label);
}

AnyView ProgressView() {
    return AnyView(std::make_shared<ProgressViewImpl>());
}

AnyView ProgressView(AnyView label) {
    auto impl = std::make_shared<ProgressViewImpl>();
    impl->label = std::move(label);
    return AnyView(std::move(impl));
}

AnyView ProgressView(double value, double total) {
    auto impl = std::make_shared<ProgressViewImpl>();
    impl->value = value;
    impl->total = total;
    return AnyView(std::move(impl));
}

std::string ShareLinkImpl::attributes() const {
    std::string s = "item: \"" + item + "\"";
    if (subject)
        s += ", subject: " + subject->describe();
    if (message)
        s += ", message: " + message->describe();
    return s;
}

void ShareLinkImpl::expand(ExpandContext& context) const {
    context.child(NodeRole::label, 0, label);
}

AnyView ShareLink(std::string item, std::optional<Text> subject, std::optional<Text> message,
                  AnyView label) {
    auto impl = std::make_shared<ShareLinkImpl>();
    impl->item = std::move(item);
    // Subject and message are reduced to their content, and an absent one stays absent so
    // attributes() omits it.
    if (subject)
        impl->subject = subject->content();
    if (message)
        impl->message = message->content();
    impl->label = std::move(label);
    return AnyView(std::move(impl));
}

void LinkImpl::expand(ExpandContext& context) const {
    context.child(NodeRole::label, 0, label);
}

AnyView Link(AnyView label, std::string url) {
    auto impl = std::make_shared<LinkImpl>();
    impl->label = std::move(label);
    impl->url = std::move(url);
    return AnyView(std::move(impl));
}

AnyView DefaultGroupBoxStyle::makeBody(const GroupBoxStyleConfiguration& c) const {
    // The padding is applied before the background, so the fill lies behind the padded stack and
    // not just behind the label and content.
    return VStack({c.label.font(Font::headline()), c.content}, HorizontalAlignment::leading, 8)
        .padding()
        .background(RoundedRectangle(8, RoundedCornerStyle::continuous)
                        .fill(Color::dynamic(RGBA::bytes(242, 242, 247), RGBA::bytes(28, 28, 30),
                                             "secondarySystemBackground")));
}

void GroupBoxImpl::expand(ExpandContext& context) const {
    // Static so that the raw pointer below stays valid, and so one style object serves all group
    // boxes that have none in their environment.
    static const DefaultGroupBoxStyle fallback;
    const GroupBoxStyle* style = context.environment().groupBoxStyle.get();
    if (!style)
        style = &fallback;
    GroupBoxStyleConfiguration configuration{label, content};
    AnyView body = context.evaluateBody(nullptr, 0, [&] { return style->makeBody(configuration); });
    context.child(NodeRole::content, 0, body);
}

AnyView GroupBox(AnyView content) {
    // The style still receives a label, an empty view, so makeBody() needs no separate case for
    // it.
    return GroupBox(AnyView(), std::move(content));
}

AnyView GroupBox(AnyView label, AnyView content) {
    auto impl = std::make_shared<GroupBoxImpl>();
    impl->label = std::move(label);
    impl->content = std::move(content);
    return AnyView(std::move(impl));
}

std::string PhotosPickerImpl::attributes() const {
    // These tables are indexed by the enums' numeric values. Their order must match the
    // declarations, and a new enumerator without an entry would read past the end.
    static const char* const filters[] = {"any", "images", "videos", "livePhotos"};
    static const char* const encodings[] = {"automatic", "current", "compatible"};
    static const char* const styles[] = {"presentation", "inline", "compact"};
    const auto& c = configuration;
    std::string s = std::string("filter: ") + filters[static_cast<int>(c.filter)] +
                    ", encoding: " + encodings[static_cast<int>(c.preferredItemEncoding)] +
                    ", library: " + c.photoLibrary +
                    ", style: " + styles[static_cast<int>(c.style)];
    // Capabilities are written as one raw number, and zero leaves the part out.
    if (c.disabledCapabilities)
        s += ", disabledCapabilities: " + std::to_string(c.disabledCapabilities);
    if (!(c.hiddenAccessoryEdges == Edges::none()))
        s += ", hiddenAccessories: " + c.hiddenAccessoryEdges.describe();
    // hasSelection may be an empty function, so it is checked before the call; an empty one reads
    // as "none".
    s += std::string(", selection: ") + (hasSelection && hasSelection() ? "item" : "none");
    return s;
}

void PhotosPickerImpl::expand(ExpandContext& context) const {
    context.child(NodeRole::label, 0, label);
}

void RepresentableImpl::expand(ExpandContext& context) const {
    auto& state = context.primitiveState<RepresentedObject>();
    // The object is made once and then reused from the state, so what it holds survives later
    // expansions. If make() returns null, the next expansion that finds no object tries again.
    if (!state.object) {
        state.object = make();
        state.type = objectType;
    }
    // Runs on the first expansion too, right after make(), so initial settings can be applied in
    // update alone.
    if (update && state.object)
        update(state.object);
}

} // namespace ui
