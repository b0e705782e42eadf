// The modifiers a view can carry, as records a host can read (`node.modifier<OpacityModifier>()`).
// Most are plain attributes; some change the environment of the subtree, add children
// (backgrounds, overlays, toolbar items, presented content) or lifecycle behaviour (appear, change,
// receive, task). The methods that make them are in modifiers.h.
#pragma once

#include "platform/ui/text_content.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace ui {

/// A modifier record. `name()` and `arguments()` make its text in dumps; `contribute` lets the
/// runtime-facing ones add children and lifecycle behaviour while their node is evaluated.
class Modifier {
public:
    // Virtual because the records below own closures, views and strings, which must be destroyed
    // even when a record is deleted through a `Modifier` pointer.
    virtual ~Modifier() = default;
    /// "padding", "frame", "onAppear"...
    virtual std::string name() const = 0;
    /// The arguments without closures ("16", "width: 44, height: 44").
    virtual std::string arguments() const { return {}; }
    /// `name(arguments)`.
    std::string describe() const;
    /// True when a change of this record is a visible change of its node (for animation records).
    virtual bool affectsSignature() const { return true; }
    /// Changes the environment seen inside the modified view.
    virtual void applyEnvironment(EnvironmentValues&) const {}
    /// Adds children and lifecycle behaviour; `index` is this modifier's position on its node and
    /// `environment` the environment at the modifier (outer modifiers applied).
    virtual void contribute(ExpandContext&, std::size_t index,
                            const EnvironmentValues& environment) const {}
    /// Sets `data` to what it draws or lays out as the hosts apply it ({"m": "padding", ...});
    /// leaves it null for a modifier that does neither.
    virtual void describeData(HostData& /*data*/, const HostDataContext& /*context*/) const {}
};

/// Converts a `Text` (a view) to its content. Defined with `Text`.
TextContent textContentOf(const Text& text);

// ---------------------------------------------------------------------------------------------
// Layout and drawing attributes.

struct PaddingModifier final : Modifier {
    // The edge-set form. It leaves `insets` empty, so whether `insets` holds a value tells which
    // constructor made the record.
    PaddingModifier(Edges e, std::optional<double> l) : edges(e), length(l) {}
    // The explicit-insets form. `edges` keeps its default of all edges and `length` stays empty,
    // so neither says anything about the real insets here; look at `insets` first.
    explicit PaddingModifier(EdgeInsets i) : insets(i) {}
    Edges edges = Edges::all();
    // Empty means that the caller gave no length, which is where the default of `inset()` comes
    // in. An explicit 0 is a different value from empty.
    std::optional<double> length;
    std::optional<EdgeInsets> insets;
    /// The inset of one edge (16 for the default length).
    double inset(Edge edge) const;
    std::string name() const override { return "padding"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    /// Shrinks the size offered to geometry readers inside.
    void applyEnvironment(EnvironmentValues& e) const override;
};

// Besides its text and host data, this record changes the environment, because a frame alters what
// the content is offered as well as how it is placed. It keeps the default `affectsSignature()`,
// so a change of bounds counts as a visible change for animation records.
struct FrameModifier final : Modifier {
    explicit FrameModifier(FrameBounds b) : bounds(b) {}
    FrameBounds bounds;
    std::string name() const override { return "frame"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    /// A fixed dimension is what geometry readers inside are offered.
    void applyEnvironment(EnvironmentValues& e) const override;
};

// Moves what is drawn without touching the environment: `applyEnvironment` isn't overridden, so
// geometry readers inside are offered the same size with or without this record.
struct OffsetModifier final : Modifier {
    OffsetModifier(double x_, double y_) : x(x_), y(y_) {}
    double x, y;
    std::string name() const override { return "offset"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

// Holds a pair of coordinates just as the offset record does, but as a separate type, so a host
// can tell the two apart by type instead of by name. It leaves the environment alone too.
struct PositionModifier final : Modifier {
    PositionModifier(double x_, double y_) : x(x_), y(y_) {}
    double x, y;
    std::string name() const override { return "position"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

// The value is stored as given, with no clamping to the range 0 to 1 in this record; code that
// reads `value` gets exactly what the caller passed.
struct OpacityModifier final : Modifier {
    explicit OpacityModifier(double v) : value(v) {}
    double value;
    std::string name() const override { return "opacity"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return formatNumber(value); }
};

// The two axes have their own factors, so a uniform scale is stored as the same number twice, for
// example x = 2 and y = 2. The environment isn't changed: geometry readers inside still see the
// unscaled size.
struct ScaleEffectModifier final : Modifier {
    ScaleEffectModifier(double x_, double y_, UnitPoint a) : x(x_), y(y_), anchor(a) {}
    double x, y;
    UnitPoint anchor;
    std::string name() const override { return "scaleEffect"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

// The angle is held in degrees, so code that feeds it to the standard trigonometric functions must
// convert to radians first. The degree sign in the text takes more than one byte in UTF-8, which
// matters to code that measures dumps by byte length.
struct RotationEffectModifier final : Modifier {
    RotationEffectModifier(double d, UnitPoint a) : degrees(d), anchor(a) {}
    double degrees;
    UnitPoint anchor;
    std::string name() const override { return "rotationEffect"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return formatNumber(degrees) + "°"; }
};

struct ShadowModifier final : Modifier {
    ShadowModifier(Color c, double r, double x_, double y_)
        : color(std::move(c)), radius(r), x(x_), y(y_) {}
    Color color;
    double radius, x, y;
    std::string name() const override { return "shadow"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

// Has host data because clipping changes what is drawn. `ContentShapeModifier` holds the same kind
// of field but has none.
struct ClipShapeModifier final : Modifier {
    explicit ClipShapeModifier(Shape s) : shape(std::move(s)) {}
    Shape shape;
    std::string name() const override { return "clipShape"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return shape.describe(); }
};

// Has no fields: the presence of the record on a node is the whole setting, and there is no "off"
// value to store.
struct ClippedModifier final : Modifier {
    std::string name() const override { return "clipped"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
};

// `ratio` may be empty while `mode` is still set, so readers must test `ratio` before using it and
// can't treat an empty one as a ratio of 0.
struct AspectRatioModifier final : Modifier {
    AspectRatioModifier(std::optional<double> r, ContentMode m) : ratio(r), mode(m) {}
    std::optional<double> ratio;
    ContentMode mode;
    std::string name() const override { return "aspectRatio"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

// One flag per axis. Both may be false, which is a stored setting and not the same as a node
// without the record.
struct FixedSizeModifier final : Modifier {
    FixedSizeModifier(bool h, bool v) : horizontal(h), vertical(v) {}
    bool horizontal, vertical;
    std::string name() const override { return "fixedSize"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

struct LayoutPriorityModifier final : Modifier {
    explicit LayoutPriorityModifier(double v) : value(v) {}
    double value;
    std::string name() const override { return "layoutPriority"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return formatNumber(value); }
};

struct ZIndexModifier final : Modifier {
    explicit ZIndexModifier(double v) : value(v) {}
    double value;
    std::string name() const override { return "zIndex"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return formatNumber(value); }
};

// Records the edges for the host and doesn't edit the environment, so this modifier by itself
// leaves the environment's values as the outer modifiers set them.
struct IgnoresSafeAreaModifier final : Modifier {
    explicit IgnoresSafeAreaModifier(Edges e) : edges(e) {}
    Edges edges;
    std::string name() const override { return "ignoresSafeArea"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return edges.describe(); }
};

// Overrides no `describeData`, so its host data stays null: the shape draws nothing and lays
// nothing out. Code that needs it must read the record from the node.
struct ContentShapeModifier final : Modifier {
    explicit ContentShapeModifier(Shape s) : shape(std::move(s)) {}
    Shape shape;
    std::string name() const override { return "contentShape"; }
    std::string arguments() const override { return shape.describe(); }
};

// Reaches a host through `describeData` on this node, unlike the font records further down, which
// travel to the content through the environment. Moving it from one route to the other would
// change which nodes see it.
struct TrackingModifier final : Modifier {
    explicit TrackingModifier(double p) : points(p) {}
    double points;
    std::string name() const override { return "tracking"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return formatNumber(points); }
};

// A marker without fields, like the clipped record: to show the view again the record has to be
// absent, as there is no flag to turn off.
struct HiddenModifier final : Modifier {
    std::string name() const override { return "hidden"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
};

// Keeps the default `affectsSignature()`, so switching hit testing on or off is treated as a
// change of the node even though the flag is about input.
struct AllowsHitTestingModifier final : Modifier {
    explicit AllowsHitTestingModifier(bool e) : enabled(e) {}
    bool enabled;
    std::string name() const override { return "allowsHitTesting"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return enabled ? "true" : "false"; }
};

// The identity is type-erased so that one record type serves keys of different types.
// `ScrollViewProxy::scrollTo` builds its key with the same `AnyKey` type, which is what lets a
// scroll request be matched with a view's id.
struct IdModifier final : Modifier {
    explicit IdModifier(AnyKey k) : identity(std::move(k)) {}
    AnyKey identity;
    std::string name() const override { return "id"; }
    std::string arguments() const override { return identity.describe(); }
    // A new identity says which view this is, not how it looks, so by itself it must not count as
    // a visible change.
    bool affectsSignature() const override { return false; }
};

// Has the same shape as the id record but keeps the default `affectsSignature()`: a changed tag
// counts as a change of the node, a changed id doesn't.
struct TagModifier final : Modifier {
    explicit TagModifier(AnyKey k) : value(std::move(k)) {}
    AnyKey value;
    std::string name() const override { return "tag"; }
    std::string arguments() const override { return value.describe(); }
};

// A general record whose name is data. Records with different attribute names share this one C++
// type, so finding one by type isn't enough: compare `attributeName` as well. With the name "role"
// and the value "main" it describes itself as `role(main)`.
struct AttributeModifier final : Modifier {
    AttributeModifier(std::string n, std::string v)
        : attributeName(std::move(n)), value(std::move(v)) {}
    std::string attributeName, value;
    std::string name() const override { return attributeName; }
    std::string arguments() const override { return value; }
};

/// A view behind its node, a child with the role background.
struct BackgroundModifier final : Modifier {
    // The view is moved in and kept unevaluated; it becomes part of the tree when `contribute`
    // runs during evaluation of the node.
    BackgroundModifier(AnyView c, Alignment a) : content(std::move(c)), alignment(a) {}
    AnyView content;
    Alignment alignment;
    std::string name() const override { return "background"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    // Takes the environment at this modifier, not the one the content ends up with. A font set
    // outside the background therefore reaches the background view, while a font set further in
    // doesn't.
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

/// A style filling the area behind its node.
struct BackgroundStyleModifier final : Modifier {
    // Shares the name "background" with `BackgroundModifier`, so code that must tell them apart
    // has to go by type. There is no `contribute` here: a style adds no child node and reaches the
    // host through `describeData` alone.
    BackgroundStyleModifier(ShapeStyle s, Edges e) : style(std::move(s)), ignoresSafeAreaEdges(e) {}
    ShapeStyle style;
    Edges ignoresSafeAreaEdges;
    std::string name() const override { return "background"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

/// A view in front of its node, a child with the role overlay.
struct OverlayModifier final : Modifier {
    // Holds the same two fields as the background record. The types stay separate because each
    // contributes its view in its own role and a host draws them on opposite sides of the content.
    OverlayModifier(AnyView c, Alignment a) : content(std::move(c)), alignment(a) {}
    AnyView content;
    Alignment alignment;
    std::string name() const override { return "overlay"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

// The mask is a full view, not a shape, so it has to be contributed and evaluated like other
// children. It also appears in the host data because it changes what is drawn.
struct MaskModifier final : Modifier {
    MaskModifier(AnyView c, Alignment a) : content(std::move(c)), alignment(a) {}
    AnyView content;
    Alignment alignment;
    std::string name() const override { return "mask"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

// The inset content is a view of its own that `contribute` adds to the node, while `edge` and
// `spacing` say how it is placed. An empty `spacing` means that the caller chose none, which
// differs from 0.
struct SafeAreaInsetModifier final : Modifier {
    SafeAreaInsetModifier(Edge e, std::optional<double> s, AnyView c)
        : edge(e), spacing(s), content(std::move(c)) {}
    Edge edge;
    std::optional<double> spacing;
    AnyView content;
    std::string name() const override { return "safeAreaInset"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

// ---------------------------------------------------------------------------------------------
// Environment.

struct FontModifier final : Modifier {
    // Has no host data of its own: the font takes effect through the environment of the content.
    explicit FontModifier(Font f) : font(f) {}
    Font font;
    std::string name() const override { return "font"; }
    std::string arguments() const override { return font.describe(); }
    // Plain assignment, so the value nearest to the content wins. With one font set outside and
    // another inside, the inner record runs on an environment that already holds the outer font
    // and replaces it.
    void applyEnvironment(EnvironmentValues& e) const override { e.font = font; }
};

// The weight has its own environment field and isn't folded into the font, so a font set further
// in doesn't erase a weight set outside.
struct FontWeightModifier final : Modifier {
    explicit FontWeightModifier(FontWeight w) : weight(w) {}
    FontWeight weight;
    std::string name() const override { return "fontWeight"; }
    // The `ui::` is needed: inside a record, plain `describe` finds the member
    // `Modifier::describe()`, which takes no arguments and hides the functions of the namespace.
    std::string arguments() const override { return ui::describe(weight); }
    void applyEnvironment(EnvironmentValues& e) const override { e.fontWeight = weight; }
};

struct ForegroundStyleModifier final : Modifier {
    explicit ForegroundStyleModifier(ShapeStyle s) : style(std::move(s)) {}
    ShapeStyle style;
    std::string name() const override { return "foregroundStyle"; }
    std::string arguments() const override { return style.describe(); }
    void applyEnvironment(EnvironmentValues& e) const override { e.foregroundStyle = style; }
};

struct TintModifier final : Modifier {
    explicit TintModifier(Color c) : color(std::move(c)) {}
    Color color;
    std::string name() const override { return "tint"; }
    std::string arguments() const override { return color.describe(); }
    void applyEnvironment(EnvironmentValues& e) const override { e.tint = color; }
};

// Works by both routes: `describeData` on this node and the environment for the text inside.
struct LineLimitModifier final : Modifier {
    explicit LineLimitModifier(std::optional<int> l) : lines(l) {}
    std::optional<int> lines;
    std::string name() const override { return "lineLimit"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    // An empty limit needs a word of its own, since an empty string would look like a modifier
    // without arguments. A limit of 3 gives "3", and no limit gives "none".
    std::string arguments() const override { return lines ? std::to_string(*lines) : "none"; }
    // The optional is copied even when it is empty, so an inner "none" lifts an outer limit.
    // Guarding this with a test for a value would make an outer limit of 2 impossible to remove
    // further in.
    void applyEnvironment(EnvironmentValues& e) const override { e.lineLimit = lines; }
};

// The factor is passed on unchanged; this record neither checks its range nor combines it with an
// outer factor, so an inner 0.5 replaces an outer 0.8 and isn't multiplied with it.
struct MinimumScaleFactorModifier final : Modifier {
    explicit MinimumScaleFactorModifier(double f) : factor(f) {}
    double factor;
    std::string name() const override { return "minimumScaleFactor"; }
    std::string arguments() const override { return formatNumber(factor); }
    void applyEnvironment(EnvironmentValues& e) const override { e.minimumScaleFactor = factor; }
};

struct MultilineTextAlignmentModifier final : Modifier {
    explicit MultilineTextAlignmentModifier(TextAlignment a) : alignment(a) {}
    TextAlignment alignment;
    std::string name() const override { return "multilineTextAlignment"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    void applyEnvironment(EnvironmentValues& e) const override {
        e.multilineTextAlignment = alignment;
    }
};

struct TextCaseModifier final : Modifier {
    explicit TextCaseModifier(std::optional<TextCase> c) : textCase(c) {}
    std::optional<TextCase> textCase;
    std::string name() const override { return "textCase"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    // As with the line limit, an empty value is written too, so an inner record can cancel a case
    // that an outer one set.
    void applyEnvironment(EnvironmentValues& e) const override { e.textCase = textCase; }
};

// The one environment record here that can change the value in a single direction only; the others
// overwrite or edit what they find.
struct DisabledModifier final : Modifier {
    explicit DisabledModifier(bool d) : disabled(d) {}
    bool disabled;
    std::string name() const override { return "disabled"; }
    std::string arguments() const override { return disabled ? "true" : "false"; }
    void applyEnvironment(EnvironmentValues& e) const override {
        // Writes nothing when `disabled` is false, so an inner view can't enable itself within a
        // disabled one. Outer true, inner false: the outer record sets `isEnabled` to false and
        // the inner one leaves it there. Assigning `!disabled` instead would turn the inner view
        // back on.
        if (disabled)
            e.isEnabled = false;
    }
};

// The open-ended environment record: the closure may edit whichever values it likes, starting from
// what the outer modifiers left.
struct EnvironmentModifier final : Modifier {
    // A closure can't be printed, so the caller supplies the text that dumps show. Nothing ties
    // the two together; keep `description` in step with what `change` does.
    EnvironmentModifier(std::function<void(EnvironmentValues&)> c, std::string d)
        : change(std::move(c)), description(std::move(d)) {}
    std::function<void(EnvironmentValues&)> change;
    std::string description;
    std::string name() const override { return "environment"; }
    std::string arguments() const override { return description; }
    // `change` must hold a callable, because calling an empty `std::function` throws
    // `std::bad_function_call`.
    void applyEnvironment(EnvironmentValues& e) const override { change(e); }
};

// The style is shared and const: the record and the environments it is applied to point at one
// object, which can't be modified through these pointers. To change a style, supply a new object.
struct ButtonStyleModifier final : Modifier {
    ButtonStyleModifier(std::shared_ptr<const ButtonStyle> s, std::string n)
        : style(std::move(s)), styleName(std::move(n)) {}
    std::shared_ptr<const ButtonStyle> style;
    // Kept beside the style because dumps print this string and don't ask the style object for a
    // name.
    std::string styleName;
    std::string name() const override { return "buttonStyle"; }
    std::string arguments() const override { return styleName; }
    void applyEnvironment(EnvironmentValues& e) const override { e.buttonStyle = style; }
};

struct GroupBoxStyleModifier final : Modifier {
    GroupBoxStyleModifier(std::shared_ptr<const GroupBoxStyle> s, std::string n)
        : style(std::move(s)), styleName(std::move(n)) {}
    std::shared_ptr<const GroupBoxStyle> style;
    std::string styleName;
    std::string name() const override { return "groupBoxStyle"; }
    std::string arguments() const override { return styleName; }
    void applyEnvironment(EnvironmentValues& e) const override { e.groupBoxStyle = style; }
};

// Held by value, in contrast to the button and group box styles, which are shared objects, so
// there is no ownership to look after.
struct ProgressViewStyleModifier final : Modifier {
    explicit ProgressViewStyleModifier(ProgressViewStyle s) : style(s) {}
    ProgressViewStyle style;
    std::string name() const override { return "progressViewStyle"; }
    std::string arguments() const override;
    void applyEnvironment(EnvironmentValues& e) const override { e.progressViewStyle = style; }
};

// Collects actions where most environment records replace a value, so a submit handler further out
// isn't lost when an inner view adds its own.
struct OnSubmitModifier final : Modifier {
    explicit OnSubmitModifier(std::function<void()> a) : action(std::move(a)) {}
    std::function<void()> action;
    std::string name() const override { return "onSubmit"; }
    bool affectsSignature() const override { return false; }
    // Appends, so with A set outside and B inside the list reads A, B. Because it appends,
    // applying the record twice to the same `EnvironmentValues` would register the action twice;
    // each application needs an environment that hasn't had it yet.
    void applyEnvironment(EnvironmentValues& e) const override { e.onSubmit.push_back(action); }
};

// ---------------------------------------------------------------------------------------------
// Animation.

/// Animates the changes in its view made while `value` changes.
struct AnimationModifier final : Modifier {
    // `value` is the thing being watched, held as a type-erased key so that it can be compared
    // between evaluations. `animation` may be empty, which is a setting in its own right and not
    // the same as having no record.
    AnimationModifier(std::optional<Animation> a, AnyKey v)
        : animation(std::move(a)), value(std::move(v)) {}
    std::optional<Animation> animation;
    AnyKey value;
    std::string name() const override { return "animation"; }
    std::string arguments() const override;
    // False because the watched value belongs to the animation mechanism itself. If it counted, a
    // new `value` alone would look like a visible change of the node it is meant to animate.
    bool affectsSignature() const override { return false; }
};

// Edits the transaction that travels in the environment.
struct TransactionModifier final : Modifier {
    explicit TransactionModifier(std::function<void(Transaction&)> c) : change(std::move(c)) {}
    std::function<void(Transaction&)> change;
    std::string name() const override { return "transaction"; }
    bool affectsSignature() const override { return false; }
    // The transaction is changed in place, so the closure sees what outer modifiers made of it and
    // inner ones see its result. The closure must not be empty, as calling it would throw.
    void applyEnvironment(EnvironmentValues& e) const override { change(e.transaction); }
};

// Has host data and yet stays out of the signature, which shows that the two are independent: the
// host needs to know how the view enters and leaves, but swapping the transition doesn't change
// how the view looks now.
struct TransitionModifier final : Modifier {
    explicit TransitionModifier(Transition t) : transition(std::move(t)) {}
    Transition transition;
    std::string name() const override { return "transition"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return transition.describe(); }
    bool affectsSignature() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Lifecycle.

struct OnAppearModifier final : Modifier {
    // Only stores the action. It overrides neither `contribute` nor `applyEnvironment`, so adding
    // it to a view changes no child and no inherited value; the code that handles appearance has
    // to read the record from the node.
    explicit OnAppearModifier(std::function<void()> a) : action(std::move(a)) {}
    std::function<void()> action;
    std::string name() const override { return "onAppear"; }
    bool affectsSignature() const override { return false; }
};

struct OnDisappearModifier final : Modifier {
    explicit OnDisappearModifier(std::function<void()> a) : action(std::move(a)) {}
    std::function<void()> action;
    std::string name() const override { return "onDisappear"; }
    bool affectsSignature() const override { return false; }
};

// The value is erased to `AnyKey`, so one record type serves all watched types, and the action
// receives both values in that erased form and must turn them back into the real type itself.
struct OnChangeModifier final : Modifier {
    OnChangeModifier(AnyKey v, std::function<void(const AnyKey&, const AnyKey&)> a, bool i)
        : value(std::move(v)), action(std::move(a)), initial(i) {}
    AnyKey value;
    // The old and new values arrive by reference. An action that keeps them for later work should
    // copy them instead of holding on to the references.
    std::function<void(const AnyKey& oldValue, const AnyKey& newValue)> action;
    bool initial;
    std::string name() const override { return "onChange"; }
    std::string arguments() const override { return value.describe(); }
    // A change of the watched value is a reason to run the action, not a change in how the node
    // looks.
    bool affectsSignature() const override { return false; }
};

/// Subscribes once when its node enters the tree and delivers to the latest action. The
/// publisher needs `Value` and `sink(callback)` returning a handle that ends the subscription.
class OnReceiveModifier : public Modifier {
public:
    /// Where the subscription delivers: the action of the latest evaluation.
    struct Relay {
        // Holds the action as `void` because the relay doesn't know the callable's type; the
        // pointer still destroys it correctly, since the deleter was fixed when the typed pointer
        // was made. It may be null, in which case a delivery is dropped.
        std::shared_ptr<void> action;
    };
    std::string name() const override { return "onReceive"; }
    bool affectsSignature() const override { return false; }
    /// Subscribes to the publisher, delivering through `relay`.
    virtual std::shared_ptr<void> subscribe(std::shared_ptr<Relay> relay) const = 0;
    /// This evaluation's action, type-erased.
    virtual std::shared_ptr<void> action() const = 0;
};

// Ties a publisher to a callable. The sink callback doesn't hold the action itself; it looks in
// the relay when a value arrives. Replacing `relay->action` therefore redirects an open
// subscription without another call to `sink`: after three evaluations there can still be one
// subscription, and the next value goes to the third action.
template <typename P, typename F>
class OnReceiveModifierImpl final : public OnReceiveModifier {
public:
    // The callable goes into shared storage at once, so that the pointer from `action()` can keep
    // it alive after this record is gone. Callers keep no access to the originals they moved in.
    OnReceiveModifierImpl(P p, F f)
        : publisher_(std::move(p)), action_(std::make_shared<F>(std::move(f))) {}
    // The callbacks capture the relay and not `this`, so the subscription may outlive the record
    // that made it. `relay` must not be null, because it is dereferenced on delivery. As this
    // method is const, `P::sink` has to be callable on a const publisher.
    std::shared_ptr<void> subscribe(std::shared_ptr<Relay> relay) const override {
        // The relay only ever holds actions of this modifier type (the runtime subscribes again
        // when the type at this position changes).
        auto deliver = [relay](const auto&... value) {
            // The cast is unchecked, so an action of another type in the relay would be undefined
            // behaviour. The local pointer does two jobs: a null action is skipped, and the
            // callable stays alive for the whole call even if running it causes `relay->action` to
            // be replaced.
            if (auto action = std::static_pointer_cast<F>(relay->action))
                (*action)(value...);
        };
        // A lambda called on the spot, because the two branches may return handles of different
        // types. With `if constexpr` just the chosen branch is compiled and sets the type of
        // `cancellable`. Capturing by reference is fine since the lambda ends within this
        // statement.
        auto cancellable = [&] {
            // Chooses how the action is called. With `Value` as `int`, an action taking an `int`
            // gets the value, and one taking nothing goes to the other branch, which hands `sink`
            // a callback without parameters. An action that accepts both forms gets the value. The
            // test uses `F&` because the call goes through a dereferenced pointer, which is an
            // lvalue.
            if constexpr (std::is_invocable_v<F&, const typename P::Value&>)
                return publisher_.sink(
                    [deliver](const typename P::Value& value) { deliver(value); });
            else
                return publisher_.sink([deliver] { deliver(); });
        }();
        // Moves the handle to the heap and hides its type, so handles that can't be copied work
        // too. The returned pointer owns the handle: when the last copy goes, the handle is
        // destroyed and the subscription ends, so the caller must keep the result for as long as
        // it wants values.
        return std::make_shared<decltype(cancellable)>(std::move(cancellable));
    }
    // Shares ownership of the stored callable and doesn't copy it, so state inside the callable is
    // common to those who hold the pointer.
    std::shared_ptr<void> action() const override { return action_; }

private:
    P publisher_;
    // Points to a non-const `F`, which lets a callable that changes its own state run although the
    // record's methods are const.
    std::shared_ptr<F> action_;
};

/// Starts work when its node appears and cancels it when the node disappears; with an identity,
/// restarts when the identity changes.
struct TaskModifier final : Modifier {
    // `start` is a function that returns a function: calling the outer one begins the work, and
    // calling what it returns cancels that run. Each restart therefore gets its own cancel
    // function, and the old one has to be called before it is let go.
    TaskModifier(std::optional<AnyKey> i, TaskPriority p, std::function<std::function<void()>()> s)
        : identity(std::move(i)), priority(p), start(std::move(s)) {}
    // Empty when the work follows appearance and disappearance alone, with no key whose change
    // could restart it.
    std::optional<AnyKey> identity;
    TaskPriority priority;
    /// Starts the work and returns how to cancel it.
    std::function<std::function<void()>()> start;
    std::string name() const override { return "task"; }
    std::string arguments() const override;
    // A new identity restarts the work but shows nothing new, so it must not set off animation
    // records.
    bool affectsSignature() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Gestures and input.

struct TapGestureModifier final : Modifier {
    // The action receives the location of the tap, so a handler that doesn't care about it still
    // has to be wrapped in a callable that takes a `Point`.
    TapGestureModifier(int c, std::function<void(Point)> a) : count(c), action(std::move(a)) {}
    int count;
    std::function<void(Point location)> action;
    std::string name() const override { return "onTapGesture"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override {
        // The usual single tap is left out of the text: a count of 1 gives an empty string and a
        // count of 2 gives "count: 2".
        return count == 1 ? "" : "count: " + std::to_string(count);
    }
    bool affectsSignature() const override { return false; }
};

/// Where drag locations are measured.
enum class CoordinateSpace { local, global };

/// The state of a drag.
struct DragValue {
    // The three points are independent fields. `translation` isn't worked out from the other two
    // here, so code that fills in a `DragValue` must set it along with them.
    Point startLocation;
    Point location;
    Point translation;
};

/// A drag gesture with its handlers.
struct DragGesture {
    // The constructor below sets this field in every case, so its default argument decides the
    // value of a plain `DragGesture()`. Changing the 10 here alone would have no effect.
    double minimumDistance = 10;
    CoordinateSpace coordinateSpace = CoordinateSpace::local;
    // Both handlers start empty and a gesture may carry one without the other, so test each before
    // calling it.
    std::function<void(const DragValue&)> changed;
    std::function<void(const DragValue&)> ended;

    // Explicit, so a bare number isn't silently taken for a gesture.
    explicit DragGesture(double minimumDistance_ = 10,
                         CoordinateSpace space = CoordinateSpace::local)
        : minimumDistance(minimumDistance_), coordinateSpace(space) {}
    // Returns a changed copy and leaves this gesture as it was, so ignoring the result loses the
    // handler. `DragGesture(5).onChanged(f).onEnded(g)` ends with a distance of 5 and both
    // handlers. A second `onChanged` replaces the first handler and doesn't add to it.
    DragGesture onChanged(std::function<void(const DragValue&)> f) const {
        DragGesture g = *this;
        g.changed = std::move(f);
        return g;
    }
    // Copies in the same way, so a handler already set with `onChanged` is carried over and the
    // two calls can come in either order.
    DragGesture onEnded(std::function<void(const DragValue&)> f) const {
        DragGesture g = *this;
        g.ended = std::move(f);
        return g;
    }
};

// One record type stands for both ways of attaching a drag. `simultaneous` is what separates them,
// and the name in dumps follows from it, so search by type and then check the flag.
struct DragGestureModifier final : Modifier {
    DragGestureModifier(DragGesture g, bool s) : gesture(std::move(g)), simultaneous(s) {}
    DragGesture gesture;
    bool simultaneous;
    std::string name() const override { return simultaneous ? "simultaneousGesture" : "gesture"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
    bool affectsSignature() const override { return false; }
};

// Focus is reached through a pair of closures and not stored as a flag: `isFocused` gives the
// state at the moment it is called, and `setFocused` writes it back. The record itself therefore
// holds no copy that could go stale.
struct FocusedModifier final : Modifier {
    FocusedModifier(std::function<bool()> i, std::function<void(bool)> s, std::string d)
        : isFocused(std::move(i)), setFocused(std::move(s)), description(std::move(d)) {}
    std::function<bool()> isFocused;
    std::function<void(bool)> setFocused;
    std::string description;
    std::string name() const override { return "focused"; }
    std::string arguments() const override;
};

// ---------------------------------------------------------------------------------------------
// Accessibility.

struct AccessibilityLabelModifier final : Modifier {
    // Overrides no `describeData`, as a label neither draws nor lays out anything; assistive code
    // has to read it from the record. The default `affectsSignature()` still applies, so a new
    // label counts as a change.
    explicit AccessibilityLabelModifier(TextContent t) : label(std::move(t)) {}
    TextContent label;
    std::string name() const override { return "accessibilityLabel"; }
    std::string arguments() const override { return label.describe(); }
};

struct AccessibilityValueModifier final : Modifier {
    explicit AccessibilityValueModifier(TextContent t) : value(std::move(t)) {}
    TextContent value;
    std::string name() const override { return "accessibilityValue"; }
    std::string arguments() const override { return value.describe(); }
};

struct AccessibilityHintModifier final : Modifier {
    explicit AccessibilityHintModifier(TextContent t) : hint(std::move(t)) {}
    TextContent hint;
    std::string name() const override { return "accessibilityHint"; }
    std::string arguments() const override { return hint.describe(); }
};

// Additions and removals share one record with two sets. Read both fields when applying it,
// because the text form shows just one of them.
struct AccessibilityTraitsModifier final : Modifier {
    AccessibilityTraitsModifier(AccessibilityTraits a, AccessibilityTraits r)
        : added(a), removed(r) {}
    AccessibilityTraits added, removed;
    std::string name() const override {
        // Additions take precedence: if both sets hold traits, the dump names the addition and the
        // removals can be seen only in `removed`. With both sets empty the name falls to
        // "accessibilityRemoveTraits".
        return added.bits ? "accessibilityAddTraits" : "accessibilityRemoveTraits";
    }
    // Uses the same test as `name()`, so the printed traits belong to the printed name. Change the
    // two together.
    std::string arguments() const override { return (added.bits ? added : removed).describe(); }
};

// The flag can be false, so finding this record on a node doesn't mean that the node is hidden;
// check `hidden`.
struct AccessibilityHiddenModifier final : Modifier {
    explicit AccessibilityHiddenModifier(bool h) : hidden(h) {}
    bool hidden;
    std::string name() const override { return "accessibilityHidden"; }
    std::string arguments() const override { return hidden ? "true" : "false"; }
};

struct AccessibilityElementModifier final : Modifier {
    explicit AccessibilityElementModifier(AccessibilityChildBehavior c) : children(c) {}
    AccessibilityChildBehavior children;
    std::string name() const override { return "accessibilityElement"; }
    std::string arguments() const override;
};

// Keeps the default `affectsSignature()`, unlike the tap and drag records, although it too carries
// an action.
struct AccessibilityActionModifier final : Modifier {
    AccessibilityActionModifier(TextContent n, std::function<void()> a)
        : actionName(std::move(n)), action(std::move(a)) {}
    // Called `actionName` because `name` is already the method that gives the modifier's own name,
    // and a class can't have both under one name.
    TextContent actionName;
    std::function<void()> action;
    std::string name() const override { return "accessibilityAction"; }
    std::string arguments() const override { return actionName.describe(); }
};

// Of the accessibility records this is the one with host data. The quotes in its text mark it as a
// literal string: the identifier save is printed as "save" with the quotes, and an empty
// identifier still shows as a pair of quotes.
struct AccessibilityIdentifierModifier final : Modifier {
    explicit AccessibilityIdentifierModifier(std::string i) : identifier(std::move(i)) {}
    std::string identifier;
    std::string name() const override { return "accessibilityIdentifier"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override { return "\"" + identifier + "\""; }
};

// ---------------------------------------------------------------------------------------------
// Navigation.

/// Where a toolbar item stands.
enum class ToolbarItemPlacement {
    automatic,
    topBarLeading,
    topBarTrailing,
    principal,
    bottomBar,
    cancellationAction,
    confirmationAction
};

/// One toolbar item.
struct ToolbarItem {
    // The constructor below always sets the placement, and there is no default constructor, so
    // this default doesn't come into play: code that builds an item must name a placement, even if
    // it is `automatic`.
    ToolbarItemPlacement placement = ToolbarItemPlacement::automatic;
    AnyView content;
    ToolbarItem(ToolbarItemPlacement p, AnyView c) : placement(p), content(std::move(c)) {}
};

// Adds no child and changes no environment, so the title isn't visible to the content; code that
// shows it must look for this record on the node.
struct NavigationTitleModifier final : Modifier {
    explicit NavigationTitleModifier(TextContent t) : title(std::move(t)) {}
    TextContent title;
    std::string name() const override { return "navigationTitle"; }
    std::string arguments() const override { return title.describe(); }
};

struct TitleDisplayModeModifier final : Modifier {
    explicit TitleDisplayModeModifier(TitleDisplayMode m) : mode(m) {}
    TitleDisplayMode mode;
    std::string name() const override { return "navigationBarTitleDisplayMode"; }
    std::string arguments() const override;
};

// Keeps the items in the order given. Their views enter the tree through `contribute`, while the
// placement stays with the item in this record.
struct ToolbarModifier final : Modifier {
    explicit ToolbarModifier(std::vector<ToolbarItem> i) : items(std::move(i)) {}
    std::vector<ToolbarItem> items;
    std::string name() const override { return "toolbar"; }
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

// `visibility` has three states and applies to the bar named in `bar`, so "automatic" must not be
// read as either shown or hidden. It is separate from the Boolean record below, and neither one
// updates the other.
struct ToolbarVisibilityModifier final : Modifier {
    ToolbarVisibilityModifier(Visibility v, ToolbarBar b) : visibility(v), bar(b) {}
    Visibility visibility;
    ToolbarBar bar;
    std::string name() const override { return "toolbarVisibility"; }
    std::string arguments() const override;
};

struct NavigationBarHiddenModifier final : Modifier {
    explicit NavigationBarHiddenModifier(bool h) : hidden(h) {}
    bool hidden;
    std::string name() const override { return "navigationBarHidden"; }
    std::string arguments() const override { return hidden ? "true" : "false"; }
};

struct BackButtonHiddenModifier final : Modifier {
    explicit BackButtonHiddenModifier(bool h) : hidden(h) {}
    bool hidden;
    std::string name() const override { return "navigationBarBackButtonHidden"; }
    std::string arguments() const override { return hidden ? "true" : "false"; }
};

/// Registers the screens for one route type on the enclosing navigation stack.
struct NavigationDestinationModifier final : Modifier {
    // Doesn't set `routeInfo`. The code that makes the record must point it at the `type_info` of
    // the same type as `routeType`; otherwise the dump reads as if the route type were `void`.
    NavigationDestinationModifier(std::type_index t, std::function<AnyView(const AnyKey&)> b)
        : routeType(t), build(std::move(b)) {}
    std::type_index routeType;
    // Receives the route as a type-erased key, so the callable has to turn it back into the type
    // that `routeType` stands for. Registering it under another type would hand it keys it can't
    // unwrap.
    std::function<AnyView(const AnyKey& route)> build;
    std::string name() const override { return "navigationDestination"; }
    std::string arguments() const override { return "for: " + detail::demangle(routeTypeInfo()); }
    /// The route type's info (kept beside the index for its name).
    const std::type_info& routeTypeInfo() const { return *routeInfo; }
    // Needed because a `std::type_index` doesn't give its `type_info` back. A plain pointer is
    // enough, as `type_info` objects live until the program ends, and starting at `void` means
    // that it can be dereferenced before it is set.
    const std::type_info* routeInfo = &typeid(void);
    bool affectsSignature() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Presentation.

/// How presented content is shown.
enum class PresentationStyle { sheet, fullScreenCover, alert, confirmationDialog };

/// A presentation bound to a Boolean or an optional item: sheets, covers, alerts, dialogs.
struct PresentationModifier final : Modifier {
    // There is no constructor for the many fields: a record is default-made and then filled in.
    // The closures start empty, so whoever builds one must set those its style needs, and whoever
    // reads one must test those that may be missing.
    PresentationStyle style = PresentationStyle::sheet;
    /// Reads whether the presentation is up.
    std::function<bool()> isActive;
    /// The identity of the presented item (empty for Boolean presentations).
    std::function<AnyKey()> identity;
    /// Writes the binding to "not presented" (false, or no item).
    std::function<void()> writeDismissed;
    /// The content for the current item (sheets and covers).
    std::function<AnyView()> content;
    // Separate from `writeDismissed`: that one changes the binding, this one tells the caller
    // about it. It may be left empty.
    std::function<void()> onDismiss;
    /// Alerts and dialogs.
    std::optional<TextContent> title;
    Visibility titleVisibility = Visibility::automatic;
    // Actions and message are views already built when the record is made, while `content` is a
    // closure, so a sheet's view can be built from the item that is current at the time.
    std::optional<AnyView> actions;
    std::optional<AnyView> message;
    // Tells the two kinds of binding apart without calling `identity`, whose empty key would
    // otherwise have to serve as the sign.
    bool itemBased = false;

    // Not a fixed string as in most records, since one type serves four presentation styles.
    std::string name() const override;
    std::string arguments() const override;
    // Going up or down is a change of what is presented and not of the view that carries the
    // modifier, so that view must not count as changed.
    bool affectsSignature() const override { return false; }
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

// The detents keep the caller's order and are neither sorted nor stripped of duplicates here.
struct PresentationDetentsModifier final : Modifier {
    explicit PresentationDetentsModifier(std::vector<PresentationDetent> d)
        : detents(std::move(d)) {}
    std::vector<PresentationDetent> detents;
    std::string name() const override { return "presentationDetents"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

// A plain flag that can be stored as false. Unlike `DisabledModifier` it doesn't touch the
// environment, so it has no effect on whether the controls inside are enabled.
struct InteractiveDismissDisabledModifier final : Modifier {
    explicit InteractiveDismissDisabledModifier(bool d) : disabled(d) {}
    bool disabled;
    std::string name() const override { return "interactiveDismissDisabled"; }
    std::string arguments() const override { return disabled ? "true" : "false"; }
};

// Separate from `ScrollViewImpl::showsIndicators`, which is a Boolean fixed when the scroll view
// is made. This record has a third state, automatic, so it can't simply be copied into that flag.
struct ScrollIndicatorsModifier final : Modifier {
    explicit ScrollIndicatorsModifier(Visibility v) : visibility(v) {}
    Visibility visibility;
    std::string name() const override { return "scrollIndicators"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string arguments() const override;
};

// Has a text form but no host data, in contrast to the indicator record above, so a host that
// wants the behaviour must read this record and take `axes` into account.
struct ScrollBounceBehaviorModifier final : Modifier {
    ScrollBounceBehaviorModifier(ScrollBounceBehavior b, Axes a) : behavior(b), axes(a) {}
    ScrollBounceBehavior behavior;
    Axes axes;
    std::string name() const override { return "scrollBounceBehavior"; }
    std::string arguments() const override;
};

/// "automatic", "visible", "hidden".
std::string describe(Visibility visibility);

} // namespace ui
