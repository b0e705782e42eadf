// The modifiers a view can carry, as records a host can read (`node.modifier<OpacityModifier>()`),
// and the definitions of the modifier methods of `ViewMethods`. Most are plain attributes; some
// change the environment of the subtree, add children (backgrounds, overlays, toolbar items,
// presented content) or lifecycle behaviour (appear, change, receive, task).
#pragma once

#include "platform/ui/text_content.h"
#include "platform/ui/view.h"

#include <cassert>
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
};

/// Converts a `Text` (a view) to its content. Defined with `Text`.
TextContent textContentOf(const Text& text);

// ---------------------------------------------------------------------------------------------
// Layout and drawing attributes.

struct PaddingModifier final : Modifier {
    PaddingModifier(Edges e, std::optional<double> l) : edges(e), length(l) {}
    explicit PaddingModifier(EdgeInsets i) : insets(i) {}
    Edges edges = Edges::all();
    std::optional<double> length;
    std::optional<EdgeInsets> insets;
    /// The inset of one edge (16 for the default length).
    double inset(Edge edge) const;
    std::string name() const override { return "padding"; }
    std::string arguments() const override;
    /// Shrinks the size offered to geometry readers inside.
    void applyEnvironment(EnvironmentValues& e) const override;
};

struct FrameModifier final : Modifier {
    explicit FrameModifier(FrameBounds b) : bounds(b) {}
    FrameBounds bounds;
    std::string name() const override { return "frame"; }
    std::string arguments() const override;
    /// A fixed dimension is what geometry readers inside are offered.
    void applyEnvironment(EnvironmentValues& e) const override;
};

struct OffsetModifier final : Modifier {
    OffsetModifier(double x_, double y_) : x(x_), y(y_) {}
    double x, y;
    std::string name() const override { return "offset"; }
    std::string arguments() const override;
};

struct PositionModifier final : Modifier {
    PositionModifier(double x_, double y_) : x(x_), y(y_) {}
    double x, y;
    std::string name() const override { return "position"; }
    std::string arguments() const override;
};

struct OpacityModifier final : Modifier {
    explicit OpacityModifier(double v) : value(v) {}
    double value;
    std::string name() const override { return "opacity"; }
    std::string arguments() const override { return formatNumber(value); }
};

struct ScaleEffectModifier final : Modifier {
    ScaleEffectModifier(double x_, double y_, UnitPoint a) : x(x_), y(y_), anchor(a) {}
    double x, y;
    UnitPoint anchor;
    std::string name() const override { return "scaleEffect"; }
    std::string arguments() const override;
};

struct RotationEffectModifier final : Modifier {
    RotationEffectModifier(double d, UnitPoint a) : degrees(d), anchor(a) {}
    double degrees;
    UnitPoint anchor;
    std::string name() const override { return "rotationEffect"; }
    std::string arguments() const override { return formatNumber(degrees) + "°"; }
};

struct ShadowModifier final : Modifier {
    ShadowModifier(Color c, double r, double x_, double y_)
        : color(std::move(c)), radius(r), x(x_), y(y_) {}
    Color color;
    double radius, x, y;
    std::string name() const override { return "shadow"; }
    std::string arguments() const override;
};

struct ClipShapeModifier final : Modifier {
    explicit ClipShapeModifier(Shape s) : shape(std::move(s)) {}
    Shape shape;
    std::string name() const override { return "clipShape"; }
    std::string arguments() const override { return shape.describe(); }
};

struct ClippedModifier final : Modifier {
    std::string name() const override { return "clipped"; }
};

struct AspectRatioModifier final : Modifier {
    AspectRatioModifier(std::optional<double> r, ContentMode m) : ratio(r), mode(m) {}
    std::optional<double> ratio;
    ContentMode mode;
    std::string name() const override { return "aspectRatio"; }
    std::string arguments() const override;
};

struct FixedSizeModifier final : Modifier {
    FixedSizeModifier(bool h, bool v) : horizontal(h), vertical(v) {}
    bool horizontal, vertical;
    std::string name() const override { return "fixedSize"; }
    std::string arguments() const override;
};

struct LayoutPriorityModifier final : Modifier {
    explicit LayoutPriorityModifier(double v) : value(v) {}
    double value;
    std::string name() const override { return "layoutPriority"; }
    std::string arguments() const override { return formatNumber(value); }
};

struct ZIndexModifier final : Modifier {
    explicit ZIndexModifier(double v) : value(v) {}
    double value;
    std::string name() const override { return "zIndex"; }
    std::string arguments() const override { return formatNumber(value); }
};

struct IgnoresSafeAreaModifier final : Modifier {
    explicit IgnoresSafeAreaModifier(Edges e) : edges(e) {}
    Edges edges;
    std::string name() const override { return "ignoresSafeArea"; }
    std::string arguments() const override { return edges.describe(); }
};

struct ContentShapeModifier final : Modifier {
    explicit ContentShapeModifier(Shape s) : shape(std::move(s)) {}
    Shape shape;
    std::string name() const override { return "contentShape"; }
    std::string arguments() const override { return shape.describe(); }
};

struct TrackingModifier final : Modifier {
    explicit TrackingModifier(double p) : points(p) {}
    double points;
    std::string name() const override { return "tracking"; }
    std::string arguments() const override { return formatNumber(points); }
};

struct HiddenModifier final : Modifier {
    std::string name() const override { return "hidden"; }
};

struct AllowsHitTestingModifier final : Modifier {
    explicit AllowsHitTestingModifier(bool e) : enabled(e) {}
    bool enabled;
    std::string name() const override { return "allowsHitTesting"; }
    std::string arguments() const override { return enabled ? "true" : "false"; }
};

struct IdModifier final : Modifier {
    explicit IdModifier(AnyKey k) : identity(std::move(k)) {}
    AnyKey identity;
    std::string name() const override { return "id"; }
    std::string arguments() const override { return identity.describe(); }
    bool affectsSignature() const override { return false; }
};

struct TagModifier final : Modifier {
    explicit TagModifier(AnyKey k) : value(std::move(k)) {}
    AnyKey value;
    std::string name() const override { return "tag"; }
    std::string arguments() const override { return value.describe(); }
};

struct AttributeModifier final : Modifier {
    AttributeModifier(std::string n, std::string v)
        : attributeName(std::move(n)), value(std::move(v)) {}
    std::string attributeName, value;
    std::string name() const override { return attributeName; }
    std::string arguments() const override { return value; }
};

/// A view behind its node, a child with the role background.
struct BackgroundModifier final : Modifier {
    BackgroundModifier(AnyView c, Alignment a) : content(std::move(c)), alignment(a) {}
    AnyView content;
    Alignment alignment;
    std::string name() const override { return "background"; }
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

/// A style filling the area behind its node.
struct BackgroundStyleModifier final : Modifier {
    BackgroundStyleModifier(ShapeStyle s, Edges e) : style(std::move(s)), ignoresSafeAreaEdges(e) {}
    ShapeStyle style;
    Edges ignoresSafeAreaEdges;
    std::string name() const override { return "background"; }
    std::string arguments() const override;
};

/// A view in front of its node, a child with the role overlay.
struct OverlayModifier final : Modifier {
    OverlayModifier(AnyView c, Alignment a) : content(std::move(c)), alignment(a) {}
    AnyView content;
    Alignment alignment;
    std::string name() const override { return "overlay"; }
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

struct MaskModifier final : Modifier {
    MaskModifier(AnyView c, Alignment a) : content(std::move(c)), alignment(a) {}
    AnyView content;
    Alignment alignment;
    std::string name() const override { return "mask"; }
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

struct SafeAreaInsetModifier final : Modifier {
    SafeAreaInsetModifier(Edge e, std::optional<double> s, AnyView c)
        : edge(e), spacing(s), content(std::move(c)) {}
    Edge edge;
    std::optional<double> spacing;
    AnyView content;
    std::string name() const override { return "safeAreaInset"; }
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

// ---------------------------------------------------------------------------------------------
// Environment.

struct FontModifier final : Modifier {
    explicit FontModifier(Font f) : font(f) {}
    Font font;
    std::string name() const override { return "font"; }
    std::string arguments() const override { return font.describe(); }
    void applyEnvironment(EnvironmentValues& e) const override { e.font = font; }
};

struct FontWeightModifier final : Modifier {
    explicit FontWeightModifier(FontWeight w) : weight(w) {}
    FontWeight weight;
    std::string name() const override { return "fontWeight"; }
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

struct LineLimitModifier final : Modifier {
    explicit LineLimitModifier(std::optional<int> l) : lines(l) {}
    std::optional<int> lines;
    std::string name() const override { return "lineLimit"; }
    std::string arguments() const override { return lines ? std::to_string(*lines) : "none"; }
    void applyEnvironment(EnvironmentValues& e) const override { e.lineLimit = lines; }
};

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
    std::string arguments() const override;
    void applyEnvironment(EnvironmentValues& e) const override {
        e.multilineTextAlignment = alignment;
    }
};

struct TextCaseModifier final : Modifier {
    explicit TextCaseModifier(std::optional<TextCase> c) : textCase(c) {}
    std::optional<TextCase> textCase;
    std::string name() const override { return "textCase"; }
    std::string arguments() const override;
    void applyEnvironment(EnvironmentValues& e) const override { e.textCase = textCase; }
};

struct DisabledModifier final : Modifier {
    explicit DisabledModifier(bool d) : disabled(d) {}
    bool disabled;
    std::string name() const override { return "disabled"; }
    std::string arguments() const override { return disabled ? "true" : "false"; }
    void applyEnvironment(EnvironmentValues& e) const override {
        if (disabled)
            e.isEnabled = false;
    }
};

struct EnvironmentModifier final : Modifier {
    EnvironmentModifier(std::function<void(EnvironmentValues&)> c, std::string d)
        : change(std::move(c)), description(std::move(d)) {}
    std::function<void(EnvironmentValues&)> change;
    std::string description;
    std::string name() const override { return "environment"; }
    std::string arguments() const override { return description; }
    void applyEnvironment(EnvironmentValues& e) const override { change(e); }
};

struct ButtonStyleModifier final : Modifier {
    ButtonStyleModifier(std::shared_ptr<const ButtonStyle> s, std::string n)
        : style(std::move(s)), styleName(std::move(n)) {}
    std::shared_ptr<const ButtonStyle> style;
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

struct ProgressViewStyleModifier final : Modifier {
    explicit ProgressViewStyleModifier(ProgressViewStyle s) : style(s) {}
    ProgressViewStyle style;
    std::string name() const override { return "progressViewStyle"; }
    std::string arguments() const override;
    void applyEnvironment(EnvironmentValues& e) const override { e.progressViewStyle = style; }
};

struct OnSubmitModifier final : Modifier {
    explicit OnSubmitModifier(std::function<void()> a) : action(std::move(a)) {}
    std::function<void()> action;
    std::string name() const override { return "onSubmit"; }
    bool affectsSignature() const override { return false; }
    void applyEnvironment(EnvironmentValues& e) const override { e.onSubmit.push_back(action); }
};

// ---------------------------------------------------------------------------------------------
// Animation.

/// Animates the changes in its view made while `value` changes.
struct AnimationModifier final : Modifier {
    AnimationModifier(std::optional<Animation> a, AnyKey v)
        : animation(std::move(a)), value(std::move(v)) {}
    std::optional<Animation> animation;
    AnyKey value;
    std::string name() const override { return "animation"; }
    std::string arguments() const override;
    bool affectsSignature() const override { return false; }
};

struct TransactionModifier final : Modifier {
    explicit TransactionModifier(std::function<void(Transaction&)> c) : change(std::move(c)) {}
    std::function<void(Transaction&)> change;
    std::string name() const override { return "transaction"; }
    bool affectsSignature() const override { return false; }
    void applyEnvironment(EnvironmentValues& e) const override { change(e.transaction); }
};

struct TransitionModifier final : Modifier {
    explicit TransitionModifier(Transition t) : transition(std::move(t)) {}
    Transition transition;
    std::string name() const override { return "transition"; }
    std::string arguments() const override { return transition.describe(); }
    bool affectsSignature() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Lifecycle.

struct OnAppearModifier final : Modifier {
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

struct OnChangeModifier final : Modifier {
    OnChangeModifier(AnyKey v, std::function<void(const AnyKey&, const AnyKey&)> a, bool i)
        : value(std::move(v)), action(std::move(a)), initial(i) {}
    AnyKey value;
    std::function<void(const AnyKey& oldValue, const AnyKey& newValue)> action;
    bool initial;
    std::string name() const override { return "onChange"; }
    std::string arguments() const override { return value.describe(); }
    bool affectsSignature() const override { return false; }
};

/// Subscribes once when its node enters the tree and delivers to the latest action. The
/// publisher needs `Value` and `sink(callback)` returning a handle that ends the subscription.
class OnReceiveModifier : public Modifier {
public:
    /// Where the subscription delivers: the action of the latest evaluation.
    struct Relay {
        std::shared_ptr<void> action;
    };
    std::string name() const override { return "onReceive"; }
    bool affectsSignature() const override { return false; }
    /// Subscribes to the publisher, delivering through `relay`.
    virtual std::shared_ptr<void> subscribe(std::shared_ptr<Relay> relay) const = 0;
    /// This evaluation's action, type-erased.
    virtual std::shared_ptr<void> action() const = 0;
};

template <typename P, typename F>
class OnReceiveModifierImpl final : public OnReceiveModifier {
public:
    OnReceiveModifierImpl(P p, F f)
        : publisher_(std::move(p)), action_(std::make_shared<F>(std::move(f))) {}
    std::shared_ptr<void> subscribe(std::shared_ptr<Relay> relay) const override {
        // The relay only ever holds actions of this modifier type (the runtime subscribes again
        // when the type at this position changes).
        auto deliver = [relay](const auto&... value) {
            if (auto action = std::static_pointer_cast<F>(relay->action))
                (*action)(value...);
        };
        auto cancellable = [&] {
            if constexpr (std::is_invocable_v<F&, const typename P::Value&>)
                return publisher_.sink(
                    [deliver](const typename P::Value& value) { deliver(value); });
            else
                return publisher_.sink([deliver] { deliver(); });
        }();
        return std::make_shared<decltype(cancellable)>(std::move(cancellable));
    }
    std::shared_ptr<void> action() const override { return action_; }

private:
    P publisher_;
    std::shared_ptr<F> action_;
};

/// Starts work when its node appears and cancels it when the node disappears; with an identity,
/// restarts when the identity changes.
struct TaskModifier final : Modifier {
    TaskModifier(std::optional<AnyKey> i, TaskPriority p, std::function<std::function<void()>()> s)
        : identity(std::move(i)), priority(p), start(std::move(s)) {}
    std::optional<AnyKey> identity;
    TaskPriority priority;
    /// Starts the work and returns how to cancel it.
    std::function<std::function<void()>()> start;
    std::string name() const override { return "task"; }
    std::string arguments() const override;
    bool affectsSignature() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Gestures and input.

struct TapGestureModifier final : Modifier {
    TapGestureModifier(int c, std::function<void(Point)> a) : count(c), action(std::move(a)) {}
    int count;
    std::function<void(Point location)> action;
    std::string name() const override { return "onTapGesture"; }
    std::string arguments() const override {
        return count == 1 ? "" : "count: " + std::to_string(count);
    }
    bool affectsSignature() const override { return false; }
};

/// Where drag locations are measured.
enum class CoordinateSpace { local, global };

/// The state of a drag.
struct DragValue {
    Point startLocation;
    Point location;
    Point translation;
};

/// A drag gesture with its handlers.
struct DragGesture {
    double minimumDistance = 10;
    CoordinateSpace coordinateSpace = CoordinateSpace::local;
    std::function<void(const DragValue&)> changed;
    std::function<void(const DragValue&)> ended;

    explicit DragGesture(double minimumDistance_ = 10,
                         CoordinateSpace space = CoordinateSpace::local)
        : minimumDistance(minimumDistance_), coordinateSpace(space) {}
    DragGesture onChanged(std::function<void(const DragValue&)> f) const {
        DragGesture g = *this;
        g.changed = std::move(f);
        return g;
    }
    DragGesture onEnded(std::function<void(const DragValue&)> f) const {
        DragGesture g = *this;
        g.ended = std::move(f);
        return g;
    }
};

struct DragGestureModifier final : Modifier {
    DragGestureModifier(DragGesture g, bool s) : gesture(std::move(g)), simultaneous(s) {}
    DragGesture gesture;
    bool simultaneous;
    std::string name() const override { return simultaneous ? "simultaneousGesture" : "gesture"; }
    std::string arguments() const override;
    bool affectsSignature() const override { return false; }
};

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

struct AccessibilityTraitsModifier final : Modifier {
    AccessibilityTraitsModifier(AccessibilityTraits a, AccessibilityTraits r)
        : added(a), removed(r) {}
    AccessibilityTraits added, removed;
    std::string name() const override {
        return added.bits ? "accessibilityAddTraits" : "accessibilityRemoveTraits";
    }
    std::string arguments() const override { return (added.bits ? added : removed).describe(); }
};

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

struct AccessibilityActionModifier final : Modifier {
    AccessibilityActionModifier(TextContent n, std::function<void()> a)
        : actionName(std::move(n)), action(std::move(a)) {}
    TextContent actionName;
    std::function<void()> action;
    std::string name() const override { return "accessibilityAction"; }
    std::string arguments() const override { return actionName.describe(); }
};

struct AccessibilityIdentifierModifier final : Modifier {
    explicit AccessibilityIdentifierModifier(std::string i) : identifier(std::move(i)) {}
    std::string identifier;
    std::string name() const override { return "accessibilityIdentifier"; }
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
    ToolbarItemPlacement placement = ToolbarItemPlacement::automatic;
    AnyView content;
    ToolbarItem(ToolbarItemPlacement p, AnyView c) : placement(p), content(std::move(c)) {}
};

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

struct ToolbarModifier final : Modifier {
    explicit ToolbarModifier(std::vector<ToolbarItem> i) : items(std::move(i)) {}
    std::vector<ToolbarItem> items;
    std::string name() const override { return "toolbar"; }
    std::string arguments() const override;
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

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
    NavigationDestinationModifier(std::type_index t, std::function<AnyView(const AnyKey&)> b)
        : routeType(t), build(std::move(b)) {}
    std::type_index routeType;
    std::function<AnyView(const AnyKey& route)> build;
    std::string name() const override { return "navigationDestination"; }
    std::string arguments() const override { return "for: " + detail::demangle(routeTypeInfo()); }
    /// The route type's info (kept beside the index for its name).
    const std::type_info& routeTypeInfo() const { return *routeInfo; }
    const std::type_info* routeInfo = &typeid(void);
    bool affectsSignature() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Presentation.

/// How presented content is shown.
enum class PresentationStyle { sheet, fullScreenCover, alert, confirmationDialog };

/// A presentation bound to a Boolean or an optional item: sheets, covers, alerts, dialogs.
struct PresentationModifier final : Modifier {
    PresentationStyle style = PresentationStyle::sheet;
    /// Reads whether the presentation is up.
    std::function<bool()> isActive;
    /// The identity of the presented item (empty for Boolean presentations).
    std::function<AnyKey()> identity;
    /// Writes the binding to "not presented" (false, or no item).
    std::function<void()> writeDismissed;
    /// The content for the current item (sheets and covers).
    std::function<AnyView()> content;
    std::function<void()> onDismiss;
    /// Alerts and dialogs.
    std::optional<TextContent> title;
    Visibility titleVisibility = Visibility::automatic;
    std::optional<AnyView> actions;
    std::optional<AnyView> message;
    bool itemBased = false;

    std::string name() const override;
    std::string arguments() const override;
    bool affectsSignature() const override { return false; }
    void contribute(ExpandContext&, std::size_t, const EnvironmentValues&) const override;
};

struct PresentationDetentsModifier final : Modifier {
    explicit PresentationDetentsModifier(std::vector<PresentationDetent> d)
        : detents(std::move(d)) {}
    std::vector<PresentationDetent> detents;
    std::string name() const override { return "presentationDetents"; }
    std::string arguments() const override;
};

struct InteractiveDismissDisabledModifier final : Modifier {
    explicit InteractiveDismissDisabledModifier(bool d) : disabled(d) {}
    bool disabled;
    std::string name() const override { return "interactiveDismissDisabled"; }
    std::string arguments() const override { return disabled ? "true" : "false"; }
};

struct ScrollIndicatorsModifier final : Modifier {
    explicit ScrollIndicatorsModifier(Visibility v) : visibility(v) {}
    Visibility visibility;
    std::string name() const override { return "scrollIndicators"; }
    std::string arguments() const override;
};

struct ScrollBounceBehaviorModifier final : Modifier {
    ScrollBounceBehaviorModifier(ScrollBounceBehavior b, Axes a) : behavior(b), axes(a) {}
    ScrollBounceBehavior behavior;
    Axes axes;
    std::string name() const override { return "scrollBounceBehavior"; }
    std::string arguments() const override;
};

/// "automatic", "visible", "hidden".
std::string describe(Visibility visibility);

// ---------------------------------------------------------------------------------------------
// The modifier methods.

namespace detail {

template <typename S>
AnyView erase(const S& self) {
    if constexpr (std::is_base_of_v<AnyView, S>)
        return static_cast<const AnyView&>(self);
    else
        return AnyView(self);
}

template <typename M, typename S, typename... A>
AnyView applyModifier(const S& self, A&&... arguments) {
    return erase(self).modified(std::make_shared<const M>(std::forward<A>(arguments)...));
}

template <typename S, typename M>
AnyView applyCompositeModifier(const S& self, M modifier) {
    return AnyView(
        std::make_shared<const CompositeModifierImpl<M>>(std::move(modifier), erase(self)));
}

std::shared_ptr<const PresentationModifier>
makeBooleanPresentation(PresentationStyle style, Binding<bool> isPresented,
                        std::function<void()> onDismiss, std::function<AnyView()> content);

template <typename I, typename F>
std::shared_ptr<const PresentationModifier>
makeItemPresentation(PresentationStyle style, Binding<std::optional<I>> item,
                     std::function<void()> onDismiss, F content) {
    auto m = std::make_shared<PresentationModifier>();
    m->style = style;
    m->itemBased = true;
    m->isActive = [item] { return item.get().has_value(); };
    m->identity = [item] {
        auto current = item.get();
        return current ? identityOf(*current) : AnyKey();
    };
    m->writeDismissed = [item] { item.set(std::nullopt); };
    m->content = [item, content] {
        auto current = item.get();
        assert(current && "item presentation content built without an item");
        return AnyView(content(*current));
    };
    m->onDismiss = std::move(onDismiss);
    return m;
}

std::shared_ptr<const PresentationModifier>
makeAlert(PresentationStyle style, const TextContent& title, Binding<bool> isPresented,
          Visibility titleVisibility, AnyView actions, std::optional<AnyView> message);

template <typename F>
std::function<void()> startTask(F start) {
    using H = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<H>) {
        start();
        return {};
    } else {
        auto handle = std::make_shared<H>(start());
        return [handle] { handle->cancel(); };
    }
}

} // namespace detail

template <typename Self>
AnyView ViewMethods<Self>::padding(std::optional<double> length) const {
    return detail::applyModifier<PaddingModifier>(self(), Edges::all(), length);
}
template <typename Self>
AnyView ViewMethods<Self>::padding(Edges edges, std::optional<double> length) const {
    return detail::applyModifier<PaddingModifier>(self(), edges, length);
}
template <typename Self>
AnyView ViewMethods<Self>::padding(EdgeInsets insets) const {
    return detail::applyModifier<PaddingModifier>(self(), insets);
}
template <typename Self>
AnyView ViewMethods<Self>::frame(std::optional<double> width, std::optional<double> height,
                                 Alignment alignment) const {
    FrameBounds bounds;
    bounds.width = width;
    bounds.height = height;
    bounds.alignment = alignment;
    return detail::applyModifier<FrameModifier>(self(), bounds);
}
template <typename Self>
AnyView ViewMethods<Self>::frame(FrameBounds bounds) const {
    return detail::applyModifier<FrameModifier>(self(), bounds);
}
template <typename Self>
AnyView ViewMethods<Self>::offset(double x, double y) const {
    return detail::applyModifier<OffsetModifier>(self(), x, y);
}
template <typename Self>
AnyView ViewMethods<Self>::position(double x, double y) const {
    return detail::applyModifier<PositionModifier>(self(), x, y);
}
template <typename Self>
AnyView ViewMethods<Self>::opacity(double value) const {
    return detail::applyModifier<OpacityModifier>(self(), value);
}
template <typename Self>
AnyView ViewMethods<Self>::scaleEffect(double scale, UnitPoint anchor) const {
    return detail::applyModifier<ScaleEffectModifier>(self(), scale, scale, anchor);
}
template <typename Self>
AnyView ViewMethods<Self>::scaleEffect(double x, double y, UnitPoint anchor) const {
    return detail::applyModifier<ScaleEffectModifier>(self(), x, y, anchor);
}
template <typename Self>
AnyView ViewMethods<Self>::rotationEffect(double degrees, UnitPoint anchor) const {
    return detail::applyModifier<RotationEffectModifier>(self(), degrees, anchor);
}
template <typename Self>
AnyView ViewMethods<Self>::shadow(Color color, double radius, double x, double y) const {
    return detail::applyModifier<ShadowModifier>(self(), std::move(color), radius, x, y);
}
template <typename Self>
AnyView ViewMethods<Self>::clipShape(Shape shape) const {
    return detail::applyModifier<ClipShapeModifier>(self(), std::move(shape));
}
template <typename Self>
AnyView ViewMethods<Self>::clipped() const {
    return detail::applyModifier<ClippedModifier>(self());
}
template <typename Self>
template <typename V>
AnyView ViewMethods<Self>::mask(const V& mask, Alignment alignment) const {
    return detail::applyModifier<MaskModifier>(self(), AnyView(mask), alignment);
}
template <typename Self>
AnyView ViewMethods<Self>::aspectRatio(std::optional<double> ratio, ContentMode mode) const {
    return detail::applyModifier<AspectRatioModifier>(self(), ratio, mode);
}
template <typename Self>
AnyView ViewMethods<Self>::scaledToFit() const {
    return aspectRatio(std::nullopt, ContentMode::fit);
}
template <typename Self>
AnyView ViewMethods<Self>::scaledToFill() const {
    return aspectRatio(std::nullopt, ContentMode::fill);
}
template <typename Self>
AnyView ViewMethods<Self>::fixedSize(bool horizontal, bool vertical) const {
    return detail::applyModifier<FixedSizeModifier>(self(), horizontal, vertical);
}
template <typename Self>
AnyView ViewMethods<Self>::layoutPriority(double value) const {
    return detail::applyModifier<LayoutPriorityModifier>(self(), value);
}
template <typename Self>
AnyView ViewMethods<Self>::zIndex(double value) const {
    return detail::applyModifier<ZIndexModifier>(self(), value);
}
template <typename Self>
AnyView ViewMethods<Self>::ignoresSafeArea(Edges edges) const {
    return detail::applyModifier<IgnoresSafeAreaModifier>(self(), edges);
}
template <typename Self>
template <typename V>
AnyView ViewMethods<Self>::safeAreaInset(Edge edge, std::optional<double> spacing,
                                         const V& content) const {
    return detail::applyModifier<SafeAreaInsetModifier>(self(), edge, spacing, AnyView(content));
}
template <typename Self>
AnyView ViewMethods<Self>::contentShape(Shape shape) const {
    return detail::applyModifier<ContentShapeModifier>(self(), std::move(shape));
}
template <typename Self>
AnyView ViewMethods<Self>::font(Font font) const {
    return detail::applyModifier<FontModifier>(self(), font);
}
template <typename Self>
AnyView ViewMethods<Self>::fontWeight(FontWeight weight) const {
    return detail::applyModifier<FontWeightModifier>(self(), weight);
}
template <typename Self>
AnyView ViewMethods<Self>::bold() const {
    return fontWeight(FontWeight::bold);
}
template <typename Self>
AnyView ViewMethods<Self>::foregroundStyle(ShapeStyle style) const {
    return detail::applyModifier<ForegroundStyleModifier>(self(), std::move(style));
}
template <typename Self>
AnyView ViewMethods<Self>::foregroundColor(Color color) const {
    return foregroundStyle(ShapeStyle(std::move(color)));
}
template <typename Self>
AnyView ViewMethods<Self>::tint(Color color) const {
    return detail::applyModifier<TintModifier>(self(), std::move(color));
}
template <typename Self>
AnyView ViewMethods<Self>::lineLimit(std::optional<int> lines) const {
    return detail::applyModifier<LineLimitModifier>(self(), lines);
}
template <typename Self>
AnyView ViewMethods<Self>::minimumScaleFactor(double factor) const {
    return detail::applyModifier<MinimumScaleFactorModifier>(self(), factor);
}
template <typename Self>
AnyView ViewMethods<Self>::multilineTextAlignment(TextAlignment alignment) const {
    return detail::applyModifier<MultilineTextAlignmentModifier>(self(), alignment);
}
template <typename Self>
AnyView ViewMethods<Self>::tracking(double points) const {
    return detail::applyModifier<TrackingModifier>(self(), points);
}
template <typename Self>
AnyView ViewMethods<Self>::textCase(std::optional<TextCase> textCase) const {
    return detail::applyModifier<TextCaseModifier>(self(), textCase);
}
template <typename Self>
template <typename V>
requires(!std::is_convertible_v<V, ShapeStyle>) AnyView ViewMethods<Self>::background(
    const V& content, Alignment alignment)
const {
    return detail::applyModifier<BackgroundModifier>(self(), AnyView(content), alignment);
}
template <typename Self>
AnyView ViewMethods<Self>::background(ShapeStyle style, Edges ignoresSafeAreaEdges) const {
    return detail::applyModifier<BackgroundStyleModifier>(self(), std::move(style),
                                                          ignoresSafeAreaEdges);
}
template <typename Self>
template <typename V>
AnyView ViewMethods<Self>::overlay(const V& content, Alignment alignment) const {
    return detail::applyModifier<OverlayModifier>(self(), AnyView(content), alignment);
}
template <typename Self>
AnyView ViewMethods<Self>::disabled(bool disabled) const {
    return detail::applyModifier<DisabledModifier>(self(), disabled);
}
template <typename Self>
AnyView ViewMethods<Self>::hidden() const {
    return detail::applyModifier<HiddenModifier>(self());
}
template <typename Self>
AnyView ViewMethods<Self>::allowsHitTesting(bool enabled) const {
    return detail::applyModifier<AllowsHitTestingModifier>(self(), enabled);
}
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::id(const T& identity) const {
    return detail::applyModifier<IdModifier>(self(), AnyKey::of(identity));
}
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::tag(const T& value) const {
    return detail::applyModifier<TagModifier>(self(), AnyKey::of(value));
}
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::animation(std::optional<Animation> animation, const T& value) const {
    return detail::applyModifier<AnimationModifier>(self(), std::move(animation),
                                                    AnyKey::of(value));
}
template <typename Self>
AnyView ViewMethods<Self>::transaction(std::function<void(Transaction&)> change) const {
    return detail::applyModifier<TransactionModifier>(self(), std::move(change));
}
template <typename Self>
AnyView ViewMethods<Self>::transition(Transition transition) const {
    return detail::applyModifier<TransitionModifier>(self(), std::move(transition));
}
template <typename Self>
AnyView ViewMethods<Self>::environment(std::function<void(EnvironmentValues&)> change,
                                       std::string description) const {
    return detail::applyModifier<EnvironmentModifier>(self(), std::move(change),
                                                      std::move(description));
}
template <typename Self>
template <typename Key>
AnyView ViewMethods<Self>::environmentValue(typename Key::Value value) const {
    return environment([value](EnvironmentValues& e) { e.template set<Key>(value); },
                       detail::demangle(typeid(Key)));
}
template <typename Self>
template <typename S>
requires std::derived_from<S, ButtonStyle> AnyView ViewMethods<Self>::buttonStyle(S style)
const {
    return detail::applyModifier<ButtonStyleModifier>(
        self(), std::shared_ptr<const ButtonStyle>(std::make_shared<const S>(std::move(style))),
        detail::demangle(typeid(S)));
}
template <typename Self>
template <typename S>
requires std::derived_from<S, GroupBoxStyle> AnyView ViewMethods<Self>::groupBoxStyle(S style)
const {
    return detail::applyModifier<GroupBoxStyleModifier>(
        self(), std::shared_ptr<const GroupBoxStyle>(std::make_shared<const S>(std::move(style))),
        detail::demangle(typeid(S)));
}
template <typename Self>
AnyView ViewMethods<Self>::progressViewStyle(ProgressViewStyle style) const {
    return detail::applyModifier<ProgressViewStyleModifier>(self(), style);
}
template <typename Self>
template <typename M>
requires CompositeModifier<M> AnyView ViewMethods<Self>::modifier(M modifier)
const {
    return detail::applyCompositeModifier(self(), std::move(modifier));
}
template <typename Self>
AnyView ViewMethods<Self>::attribute(std::string name, std::string value) const {
    return detail::applyModifier<AttributeModifier>(self(), std::move(name), std::move(value));
}
template <typename Self>
AnyView ViewMethods<Self>::onAppear(std::function<void()> action) const {
    return detail::applyModifier<OnAppearModifier>(self(), std::move(action));
}
template <typename Self>
AnyView ViewMethods<Self>::onDisappear(std::function<void()> action) const {
    return detail::applyModifier<OnDisappearModifier>(self(), std::move(action));
}
template <typename Self>
template <typename T, typename F>
AnyView ViewMethods<Self>::onChange(const T& value, F action, bool initial) const {
    std::function<void(const AnyKey&, const AnyKey&)> erased = [action](const AnyKey& oldValue,
                                                                        const AnyKey& newValue) {
        if constexpr (std::is_invocable_v<F&, const T&, const T&>)
            action(*oldValue.get<T>(), *newValue.get<T>());
        else
            action();
    };
    return detail::applyModifier<OnChangeModifier>(self(), AnyKey::of(value), std::move(erased),
                                                   initial);
}
template <typename Self>
template <typename P, typename F>
AnyView ViewMethods<Self>::onReceive(P publisher, F action) const {
    return detail::applyModifier<OnReceiveModifierImpl<P, F>>(self(), std::move(publisher),
                                                              std::move(action));
}
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::task(F start, TaskPriority priority) const {
    return detail::applyModifier<TaskModifier>(
        self(), std::optional<AnyKey>(), priority,
        std::function<std::function<void()>()>([start] { return detail::startTask(start); }));
}
template <typename Self>
template <typename T, typename F>
AnyView ViewMethods<Self>::task(const T& id, F start, TaskPriority priority) const {
    return detail::applyModifier<TaskModifier>(
        self(), std::optional<AnyKey>(AnyKey::of(id)), priority,
        std::function<std::function<void()>()>([start] { return detail::startTask(start); }));
}
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::onTapGesture(F action, int count) const {
    std::function<void(Point)> erased = [action](Point location) {
        if constexpr (std::is_invocable_v<F&, Point>)
            action(location);
        else
            action();
    };
    return detail::applyModifier<TapGestureModifier>(self(), count, std::move(erased));
}
template <typename Self>
AnyView ViewMethods<Self>::gesture(DragGesture gesture) const {
    return detail::applyModifier<DragGestureModifier>(self(), std::move(gesture), false);
}
template <typename Self>
AnyView ViewMethods<Self>::simultaneousGesture(DragGesture gesture) const {
    return detail::applyModifier<DragGestureModifier>(self(), std::move(gesture), true);
}
template <typename Self>
AnyView ViewMethods<Self>::onSubmit(std::function<void()> action) const {
    return detail::applyModifier<OnSubmitModifier>(self(), std::move(action));
}
template <typename Self>
AnyView ViewMethods<Self>::focused(Binding<bool> isFocused) const {
    return detail::applyModifier<FocusedModifier>(
        self(), std::function<bool()>([isFocused] { return isFocused.get(); }),
        std::function<void(bool)>([isFocused](bool f) { isFocused.set(f); }), std::string());
}
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::focused(Binding<std::optional<T>> focus, T value) const {
    return detail::applyModifier<FocusedModifier>(
        self(), std::function<bool()>([focus, value] { return focus.get() == value; }),
        std::function<void(bool)>([focus, value](bool f) {
            if (f)
                focus.set(value);
            else if (focus.get() == value)
                focus.set(std::nullopt);
        }),
        detail::describeValue(value));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityLabel(const Text& label) const {
    return detail::applyModifier<AccessibilityLabelModifier>(self(), textContentOf(label));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityValue(const Text& value) const {
    return detail::applyModifier<AccessibilityValueModifier>(self(), textContentOf(value));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityHint(const Text& hint) const {
    return detail::applyModifier<AccessibilityHintModifier>(self(), textContentOf(hint));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityAddTraits(AccessibilityTraits traits) const {
    return detail::applyModifier<AccessibilityTraitsModifier>(self(), traits,
                                                              AccessibilityTraits{});
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityRemoveTraits(AccessibilityTraits traits) const {
    return detail::applyModifier<AccessibilityTraitsModifier>(self(), AccessibilityTraits{},
                                                              traits);
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityHidden(bool hidden) const {
    return detail::applyModifier<AccessibilityHiddenModifier>(self(), hidden);
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityElement(AccessibilityChildBehavior children) const {
    return detail::applyModifier<AccessibilityElementModifier>(self(), children);
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityAction(const Text& name,
                                               std::function<void()> action) const {
    return detail::applyModifier<AccessibilityActionModifier>(self(), textContentOf(name),
                                                              std::move(action));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityIdentifier(std::string identifier) const {
    return detail::applyModifier<AccessibilityIdentifierModifier>(self(), std::move(identifier));
}
template <typename Self>
AnyView ViewMethods<Self>::navigationTitle(const Text& title) const {
    return detail::applyModifier<NavigationTitleModifier>(self(), textContentOf(title));
}
template <typename Self>
AnyView ViewMethods<Self>::navigationBarTitleDisplayMode(TitleDisplayMode mode) const {
    return detail::applyModifier<TitleDisplayModeModifier>(self(), mode);
}
template <typename Self>
AnyView ViewMethods<Self>::toolbar(std::vector<ToolbarItem> items) const {
    return detail::applyModifier<ToolbarModifier>(self(), std::move(items));
}
template <typename Self>
AnyView ViewMethods<Self>::toolbar(Visibility visibility, ToolbarBar bar) const {
    return detail::applyModifier<ToolbarVisibilityModifier>(self(), visibility, bar);
}
template <typename Self>
AnyView ViewMethods<Self>::navigationBarHidden(bool hidden) const {
    return detail::applyModifier<NavigationBarHiddenModifier>(self(), hidden);
}
template <typename Self>
AnyView ViewMethods<Self>::navigationBarBackButtonHidden(bool hidden) const {
    return detail::applyModifier<BackButtonHiddenModifier>(self(), hidden);
}
template <typename Self>
template <typename R, typename F>
AnyView ViewMethods<Self>::navigationDestination(F build) const {
    std::function<AnyView(const AnyKey&)> erased = [build](const AnyKey& route) {
        const R* value = route.get<R>();
        assert(value && "a route of another type reached a navigation destination");
        return AnyView(build(*value));
    };
    auto m = std::make_shared<NavigationDestinationModifier>(std::type_index(typeid(R)),
                                                             std::move(erased));
    m->routeInfo = &typeid(R);
    return detail::erase(self()).modified(std::move(m));
}
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::sheet(Binding<bool> isPresented, F content) const {
    return sheet(isPresented, std::function<void()>(), std::move(content));
}
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::sheet(Binding<bool> isPresented, std::function<void()> onDismiss,
                                 F content) const {
    return detail::erase(self()).modified(
        detail::makeBooleanPresentation(PresentationStyle::sheet, isPresented, std::move(onDismiss),
                                        [content] { return AnyView(content()); }));
}
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::sheet(Binding<std::optional<I>> item, F content) const {
    return sheet(item, std::function<void()>(), std::move(content));
}
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::sheet(Binding<std::optional<I>> item, std::function<void()> onDismiss,
                                 F content) const {
    return detail::erase(self()).modified(detail::makeItemPresentation(
        PresentationStyle::sheet, item, std::move(onDismiss), std::move(content)));
}
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<bool> isPresented, F content) const {
    return fullScreenCover(isPresented, std::function<void()>(), std::move(content));
}
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<bool> isPresented,
                                           std::function<void()> onDismiss, F content) const {
    return detail::erase(self()).modified(detail::makeBooleanPresentation(
        PresentationStyle::fullScreenCover, isPresented, std::move(onDismiss),
        [content] { return AnyView(content()); }));
}
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<std::optional<I>> item, F content) const {
    return fullScreenCover(item, std::function<void()>(), std::move(content));
}
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<std::optional<I>> item,
                                           std::function<void()> onDismiss, F content) const {
    return detail::erase(self()).modified(detail::makeItemPresentation(
        PresentationStyle::fullScreenCover, item, std::move(onDismiss), std::move(content)));
}
template <typename Self>
template <typename A>
AnyView ViewMethods<Self>::alert(const Text& title, Binding<bool> isPresented,
                                 const A& actions) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::alert, textContentOf(title), isPresented,
                          Visibility::visible, AnyView(actions), std::nullopt));
}
template <typename Self>
template <typename A, typename M>
AnyView ViewMethods<Self>::alert(const Text& title, Binding<bool> isPresented, const A& actions,
                                 const M& message) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::alert, textContentOf(title), isPresented,
                          Visibility::visible, AnyView(actions), AnyView(message)));
}
template <typename Self>
template <typename A>
AnyView ViewMethods<Self>::confirmationDialog(const Text& title, Binding<bool> isPresented,
                                              Visibility titleVisibility, const A& actions) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::confirmationDialog, textContentOf(title), isPresented,
                          titleVisibility, AnyView(actions), std::nullopt));
}
template <typename Self>
template <typename A, typename M>
AnyView ViewMethods<Self>::confirmationDialog(const Text& title, Binding<bool> isPresented,
                                              Visibility titleVisibility, const A& actions,
                                              const M& message) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::confirmationDialog, textContentOf(title), isPresented,
                          titleVisibility, AnyView(actions), AnyView(message)));
}
template <typename Self>
AnyView ViewMethods<Self>::presentationDetents(std::vector<PresentationDetent> detents) const {
    return detail::applyModifier<PresentationDetentsModifier>(self(), std::move(detents));
}
template <typename Self>
AnyView ViewMethods<Self>::interactiveDismissDisabled(bool disabled) const {
    return detail::applyModifier<InteractiveDismissDisabledModifier>(self(), disabled);
}
template <typename Self>
AnyView ViewMethods<Self>::scrollIndicators(Visibility visibility) const {
    return detail::applyModifier<ScrollIndicatorsModifier>(self(), visibility);
}
template <typename Self>
AnyView ViewMethods<Self>::scrollBounceBehavior(ScrollBounceBehavior behavior, Axes axes) const {
    return detail::applyModifier<ScrollBounceBehaviorModifier>(self(), behavior, axes);
}

} // namespace ui
