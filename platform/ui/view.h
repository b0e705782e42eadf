// Views as values. A view is any C++ value with `AnyView body() const` (a composite view, with
// its `State` members, see state.h) or one of the primitives (stacks, text, images, controls,
// shapes...); `AnyView` holds either, type-erased, with the modifiers applied to it. The runtime
// (graph.h) evaluates bodies into a tree of `Node`s that hosts read and drive.
//
// Writing a view:
//
//     struct Greeting : ui::View<Greeting> {          // the base only adds the modifier methods
//         std::string name;
//         ui::State<bool> waved{false};
//         ui::AnyView body() const {
//             return ui::VStack({
//                 ui::Text("greeting_title").font(ui::Font::headline()),
//                 ui::Text::verbatim(name),
//                 ui::Button("wave", [waved = waved] { waved.set(true); })
//                     .disabled(waved.get()),
//             }, ui::HorizontalAlignment::leading, 8);
//         }
//     };
//
// Modifiers chain on every view (`.padding(16).background(...)`) and are recorded on the node in
// the order they were applied, innermost first. A composite view that does not derive from
// `ui::View<Self>` converts to `AnyView` implicitly: `ui::AnyView(Greeting{...}).padding()`.
#pragma once

#include "platform/ui/animation.h"
#include "platform/ui/any_key.h"
#include "platform/ui/color.h"
#include "platform/ui/environment.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/shape.h"
#include "platform/ui/state.h"

#include <concepts>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace ui {

class AnyView;
class ExpandContext;
class Modifier;
class Text;
class ButtonStyle;
class GroupBoxStyle;
struct DragGesture;
struct ToolbarItem;

/// `std::numeric_limits<double>::infinity()`: frames "as wide as offered".
inline constexpr double infinity = std::numeric_limits<double>::infinity();

/// Shown, hidden, or the platform's choice.
enum class Visibility { automatic, visible, hidden };
/// How content fits an aspect ratio.
enum class ContentMode { fit, fill };
/// Priorities of view tasks.
enum class TaskPriority { background, utility, low, medium, userInitiated, high };
/// How an accessibility element treats its children.
enum class AccessibilityChildBehavior { ignore, combine, contain };
/// Title display modes of a navigation bar.
enum class TitleDisplayMode { automatic, inlineTitle, large };
/// The bars a toolbar visibility applies to.
enum class ToolbarBar { navigationBar, tabBar, bottomBar };
/// Bounce behaviour of scroll views.
enum class ScrollBounceBehavior { automatic, always, basedOnSize };

/// Accessibility traits, combinable with `|`.
struct AccessibilityTraits {
    unsigned bits = 0;
    static constexpr unsigned headerBit = 1, selectedBit = 2, buttonBit = 4, imageBit = 8,
                              linkBit = 16, staticTextBit = 32, updatesFrequentlyBit = 64;
    static AccessibilityTraits isHeader() { return {headerBit}; }
    static AccessibilityTraits isSelected() { return {selectedBit}; }
    static AccessibilityTraits isButton() { return {buttonBit}; }
    static AccessibilityTraits isImage() { return {imageBit}; }
    static AccessibilityTraits isLink() { return {linkBit}; }
    static AccessibilityTraits isStaticText() { return {staticTextBit}; }
    static AccessibilityTraits updatesFrequently() { return {updatesFrequentlyBit}; }
    AccessibilityTraits operator|(AccessibilityTraits o) const { return {bits | o.bits}; }
    bool contains(AccessibilityTraits o) const { return (bits & o.bits) == o.bits && o.bits; }
    bool operator==(const AccessibilityTraits&) const = default;
    /// "header,selected".
    std::string describe() const;
};

/// A sheet's resting height.
struct PresentationDetent {
    enum class Kind { medium, large, fraction, height };
    Kind kind = Kind::large;
    double value = 0;
    static PresentationDetent medium() { return {Kind::medium}; }
    static PresentationDetent large() { return {Kind::large}; }
    static PresentationDetent fraction(double f) { return {Kind::fraction, f}; }
    static PresentationDetent height(double h) { return {Kind::height, h}; }
    bool operator==(const PresentationDetent&) const = default;
    std::string describe() const;
};

/// A flexible frame: any of the bounds, with the alignment of the content inside.
struct FrameBounds {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> minWidth;
    std::optional<double> idealWidth;
    std::optional<double> maxWidth;
    std::optional<double> minHeight;
    std::optional<double> idealHeight;
    std::optional<double> maxHeight;
    Alignment alignment;
    bool operator==(const FrameBounds&) const = default;
};

/// A view record (a primitive or a modifier) as data for the hosts: a JSON object (host_data.h).
using HostData = nlohmann::json;
struct HostDataContext;

/// The implementation behind a view description: what kind of node it makes and how it expands
/// into children. Primitives and the composite wrappers implement it; app code rarely does.
class ViewImpl {
public:
    virtual ~ViewImpl() = default;
    /// The node kind ("VStack", "Text", or a composite view's type name).
    virtual std::string kind() const = 0;
    /// The type that, with the position, gives a node its identity.
    virtual std::type_index identityType() const { return typeid(*this); }
    /// The attributes, without closures, as "name: value, ..." (empty when none).
    virtual std::string attributes() const { return {}; }
    /// Emits the children (and evaluates composite bodies).
    virtual void expand(ExpandContext& context) const = 0;
    /// Adds its kind and attributes to its node's data ("kind": "button", ...); views that draw
    /// nothing of their own are a "group".
    virtual void describeData(HostData& data, const HostDataContext& context) const;
};

/// A view composed of others through its `body()`.
template <typename V>
concept CompositeView = requires(const V& view) {
    { view.body() } -> std::convertible_to<AnyView>;
};

/// A reusable modifier composed of views: `AnyView body(AnyView content) const`.
template <typename M>
concept CompositeModifier = requires(const M& modifier, const AnyView& content) {
    { modifier.body(content) } -> std::convertible_to<AnyView>;
};

namespace detail {
template <typename M, typename S, typename... A>
AnyView applyModifier(const S& self, A&&... arguments);
template <typename S, typename M>
AnyView applyCompositeModifier(const S& self, M modifier);
template <typename S>
AnyView erase(const S& self);
} // namespace detail

/// The modifier methods, mixed into `AnyView` (and so into every primitive) and into composite
/// views that derive from `ui::View<Self>`. Each returns a new `AnyView` with one more modifier.
template <typename Self>
class ViewMethods {
public:
    // Layout.
    /// Padding on all edges; the platform's default (16) when no length is given.
    AnyView padding(std::optional<double> length = {}) const;
    /// Padding on `edges`.
    AnyView padding(Edges edges, std::optional<double> length = {}) const;
    /// Padding per edge.
    AnyView padding(EdgeInsets insets) const;
    /// A fixed frame (either dimension optional) with the content aligned inside.
    AnyView frame(std::optional<double> width, std::optional<double> height,
                  Alignment alignment = Alignment::center()) const;
    /// A flexible frame.
    AnyView frame(FrameBounds bounds) const;
    AnyView offset(double x, double y) const;
    AnyView position(double x, double y) const;
    AnyView opacity(double value) const;
    AnyView scaleEffect(double scale, UnitPoint anchor = UnitPoint::center()) const;
    AnyView scaleEffect(double x, double y, UnitPoint anchor = UnitPoint::center()) const;
    AnyView rotationEffect(double degrees, UnitPoint anchor = UnitPoint::center()) const;
    AnyView shadow(Color color, double radius, double x = 0, double y = 0) const;
    AnyView clipShape(Shape shape) const;
    AnyView clipped() const;
    template <typename V>
    AnyView mask(const V& mask, Alignment alignment = Alignment::center()) const;
    AnyView aspectRatio(std::optional<double> ratio, ContentMode mode) const;
    AnyView scaledToFit() const;
    AnyView scaledToFill() const;
    AnyView fixedSize(bool horizontal = true, bool vertical = true) const;
    AnyView layoutPriority(double value) const;
    AnyView zIndex(double value) const;
    AnyView ignoresSafeArea(Edges edges = Edges::all()) const;
    template <typename V>
    AnyView safeAreaInset(Edge edge, std::optional<double> spacing, const V& content) const;
    AnyView contentShape(Shape shape) const;

    // Text and colour (these flow to the subtree through the environment).
    AnyView font(Font font) const;
    AnyView fontWeight(FontWeight weight) const;
    AnyView bold() const;
    AnyView foregroundStyle(ShapeStyle style) const;
    AnyView foregroundColor(Color color) const;
    AnyView tint(Color color) const;
    AnyView lineLimit(std::optional<int> lines) const;
    AnyView minimumScaleFactor(double factor) const;
    AnyView multilineTextAlignment(TextAlignment alignment) const;
    AnyView tracking(double points) const;
    AnyView textCase(std::optional<TextCase> textCase) const;

    // Backgrounds and overlays.
    /// A view behind this one.
    template <typename V>
    requires(!std::is_convertible_v<V, ShapeStyle>) AnyView
        background(const V& content, Alignment alignment = Alignment::center())
    const;
    /// A style filling the area behind this one, extended under the safe areas of `edges`.
    AnyView background(ShapeStyle style, Edges ignoresSafeAreaEdges = Edges::all()) const;
    /// A view in front of this one.
    template <typename V>
    AnyView overlay(const V& content, Alignment alignment = Alignment::center()) const;

    // Interaction.
    AnyView disabled(bool disabled = true) const;
    /// Hidden: laid out but not drawn and not touchable.
    AnyView hidden() const;
    AnyView allowsHitTesting(bool enabled) const;
    /// An explicit identity: a new value makes a new view (state reset, appear again).
    template <typename T>
    AnyView id(const T& identity) const;
    template <typename T>
    AnyView tag(const T& value) const;

    // Animation.
    /// Changes within this view made while `value` changes are animated with `animation`.
    template <typename T>
    AnyView animation(std::optional<Animation> animation, const T& value) const;
    AnyView transaction(std::function<void(Transaction&)> change) const;
    AnyView transition(Transition transition) const;

    // Environment and styles.
    /// Changes the environment of the subtree; `description` names the change in dumps.
    AnyView environment(std::function<void(EnvironmentValues&)> change,
                        std::string description) const;
    /// Sets the custom environment value `Key` for the subtree.
    template <typename Key>
    AnyView environmentValue(typename Key::Value value) const;
    template <typename S>
    requires std::derived_from<S, ButtonStyle> AnyView buttonStyle(S style)
    const;
    template <typename S>
    requires std::derived_from<S, GroupBoxStyle> AnyView groupBoxStyle(S style)
    const;
    AnyView progressViewStyle(ProgressViewStyle style) const;
    /// A composite modifier (`AnyView body(AnyView content) const`, may hold `State`).
    template <typename M>
    requires CompositeModifier<M> AnyView modifier(M modifier)
    const;
    /// A recorded attribute with no behaviour here ("submitLabel": "done").
    AnyView attribute(std::string name, std::string value) const;

    // Lifecycle.
    AnyView onAppear(std::function<void()> action) const;
    AnyView onDisappear(std::function<void()> action) const;
    /// Runs `action(old, new)` (or `action()`) after an evaluation in which `value` changed.
    template <typename T, typename F>
    AnyView onChange(const T& value, F action, bool initial = false) const;
    /// Runs `action(value)` for each value of `publisher` while the view is in the tree.
    template <typename P, typename F>
    AnyView onReceive(P publisher, F action) const;
    /// Starts `start()` each time the view appears and cancels what it returned (anything with
    /// `cancel()`, such as a `concurrency::TaskHandle`) when it disappears.
    template <typename F>
    AnyView task(F start, TaskPriority priority = TaskPriority::userInitiated) const;
    /// Like `task`, and restarted (the running one cancelled first) whenever `id` changes.
    template <typename T, typename F>
    AnyView task(const T& id, F start, TaskPriority priority = TaskPriority::userInitiated) const;

    // Gestures and input.
    /// A tap handler; `action()` or `action(Point location)`.
    template <typename F>
    AnyView onTapGesture(F action, int count = 1) const;
    AnyView gesture(DragGesture gesture) const;
    AnyView simultaneousGesture(DragGesture gesture) const;
    /// Runs `action` when a text field in the subtree is submitted.
    AnyView onSubmit(std::function<void()> action) const;
    /// Binds the keyboard focus of the text field to a Boolean.
    AnyView focused(Binding<bool> isFocused) const;
    /// Binds the keyboard focus of the text field to `value` of an optional field name.
    template <typename T>
    AnyView focused(Binding<std::optional<T>> focus, T value) const;

    // Accessibility.
    AnyView accessibilityLabel(const Text& label) const;
    AnyView accessibilityValue(const Text& value) const;
    AnyView accessibilityHint(const Text& hint) const;
    AnyView accessibilityAddTraits(AccessibilityTraits traits) const;
    AnyView accessibilityRemoveTraits(AccessibilityTraits traits) const;
    AnyView accessibilityHidden(bool hidden = true) const;
    AnyView accessibilityElement(
        AccessibilityChildBehavior children = AccessibilityChildBehavior::ignore) const;
    AnyView accessibilityAction(const Text& name, std::function<void()> action) const;
    AnyView accessibilityIdentifier(std::string identifier) const;

    // Navigation.
    AnyView navigationTitle(const Text& title) const;
    AnyView navigationBarTitleDisplayMode(TitleDisplayMode mode) const;
    AnyView toolbar(std::vector<ToolbarItem> items) const;
    AnyView toolbar(Visibility visibility, ToolbarBar bar = ToolbarBar::navigationBar) const;
    AnyView navigationBarHidden(bool hidden = true) const;
    AnyView navigationBarBackButtonHidden(bool hidden = true) const;
    /// Registers the screen for routes of type `R` pushed on the enclosing navigation stack;
    /// `build(const R&)` returns the screen.
    template <typename R, typename F>
    AnyView navigationDestination(F build) const;

    // Presentation.
    /// A sheet shown while `isPresented` is true; the system gesture writes false.
    template <typename F>
    AnyView sheet(Binding<bool> isPresented, F content) const;
    template <typename F>
    AnyView sheet(Binding<bool> isPresented, std::function<void()> onDismiss, F content) const;
    /// A sheet shown while `item` holds an item; a new identity replaces the sheet; the system
    /// gesture writes an empty item.
    template <typename I, typename F>
    AnyView sheet(Binding<std::optional<I>> item, F content) const;
    template <typename I, typename F>
    AnyView sheet(Binding<std::optional<I>> item, std::function<void()> onDismiss, F content) const;
    /// Full-screen covers: like sheets, but not dismissed by a gesture.
    template <typename F>
    AnyView fullScreenCover(Binding<bool> isPresented, F content) const;
    template <typename F>
    AnyView fullScreenCover(Binding<bool> isPresented, std::function<void()> onDismiss,
                            F content) const;
    template <typename I, typename F>
    AnyView fullScreenCover(Binding<std::optional<I>> item, F content) const;
    template <typename I, typename F>
    AnyView fullScreenCover(Binding<std::optional<I>> item, std::function<void()> onDismiss,
                            F content) const;
    /// An alert with buttons (`actions`: buttons with roles) and an optional message view.
    template <typename A>
    AnyView alert(const Text& title, Binding<bool> isPresented, const A& actions) const;
    template <typename A, typename M>
    AnyView alert(const Text& title, Binding<bool> isPresented, const A& actions,
                  const M& message) const;
    /// A confirmation dialog (action sheet).
    template <typename A>
    AnyView confirmationDialog(const Text& title, Binding<bool> isPresented,
                               Visibility titleVisibility, const A& actions) const;
    template <typename A, typename M>
    AnyView confirmationDialog(const Text& title, Binding<bool> isPresented,
                               Visibility titleVisibility, const A& actions,
                               const M& message) const;
    AnyView presentationDetents(std::vector<PresentationDetent> detents) const;
    AnyView interactiveDismissDisabled(bool disabled = true) const;

    // Scrolling.
    AnyView scrollIndicators(Visibility visibility) const;
    AnyView scrollBounceBehavior(ScrollBounceBehavior behavior,
                                 Axes axes = Axes(Axis::vertical)) const;

private:
    const Self& self() const { return static_cast<const Self&>(*this); }
};

/// The base of a composite view that wants the modifier methods: `struct V : ui::View<V>`.
template <typename Self>
using View = ViewMethods<Self>;

/// A type-erased view: a primitive or a composite, with the modifiers applied to it.
class AnyView : public ViewMethods<AnyView> {
public:
    /// The empty view.
    AnyView();
    /// A composite view.
    template <typename V>
    requires(CompositeView<V> && !std::is_base_of_v<AnyView, V>) AnyView(V view);
    /// A colour filling its area.
    AnyView(const Color& color);
    /// A gradient filling its area.
    AnyView(const LinearGradient& gradient);
    /// A shape filled with the foreground style.
    AnyView(const Shape& shape);
    /// A view around `impl`.
    explicit AnyView(std::shared_ptr<const ViewImpl> impl);
    AnyView(const AnyView&) = default;
    AnyView& operator=(const AnyView&) = default;
    /// Moving leaves the empty view behind, never a view without an implementation.
    AnyView(AnyView&& other) noexcept;
    AnyView& operator=(AnyView&& other) noexcept;

    /// The implementation.
    const std::shared_ptr<const ViewImpl>& impl() const { return impl_; }
    /// The modifiers, innermost first.
    const std::vector<std::shared_ptr<const Modifier>>& modifiers() const { return modifiers_; }
    /// This view with `modifier` applied outside the others.
    AnyView modified(std::shared_ptr<const Modifier> modifier) const;
    /// True for the empty view without modifiers.
    bool isEmpty() const;

private:
    std::shared_ptr<const ViewImpl> impl_;
    std::vector<std::shared_ptr<const Modifier>> modifiers_;
};

// The modifier methods of `AnyView` are compiled once, in modifiers.cpp; the member templates are
// defined in modifiers.h.
extern template class ViewMethods<AnyView>;

/// The empty view: takes no place and shows nothing.
AnyView EmptyView();

/// `view` when `condition`, else the empty view (keeps the positions of its siblings).
AnyView when(bool condition, AnyView view);

namespace detail {

/// The composite wrapper: evaluates `value.body()` with `value`'s state bound.
class CompositeImplBase : public ViewImpl {
public:
    void expand(ExpandContext& context) const override;

protected:
    virtual const void* object() const = 0;
    virtual std::size_t objectSize() const = 0;
    virtual AnyView evaluate() const = 0;
};

template <typename V>
class CompositeImpl final : public CompositeImplBase {
public:
    explicit CompositeImpl(V v) : value(std::move(v)) {}
    std::string kind() const override { return demangle(typeid(V)); }
    std::type_index identityType() const override { return typeid(V); }
    V value;

protected:
    const void* object() const override { return &value; }
    std::size_t objectSize() const override { return sizeof(V); }
    AnyView evaluate() const override;
};

template <typename M>
class CompositeModifierImpl final : public CompositeImplBase {
public:
    CompositeModifierImpl(M m, AnyView c);
    std::string kind() const override { return demangle(typeid(M)); }
    std::type_index identityType() const override { return typeid(M); }
    M modifier;
    std::shared_ptr<const AnyView> content;

protected:
    const void* object() const override { return &modifier; }
    std::size_t objectSize() const override { return sizeof(M); }
    AnyView evaluate() const override;
};

} // namespace detail

template <typename V>
requires(CompositeView<V> && !std::is_base_of_v<AnyView, V>) AnyView::AnyView(V view)
    : impl_(std::make_shared<detail::CompositeImpl<V>>(std::move(view))) {}

template <typename V>
AnyView detail::CompositeImpl<V>::evaluate() const {
    return AnyView(value.body());
}

template <typename M>
detail::CompositeModifierImpl<M>::CompositeModifierImpl(M m, AnyView c)
    : modifier(std::move(m)), content(std::make_shared<const AnyView>(std::move(c))) {}

template <typename M>
AnyView detail::CompositeModifierImpl<M>::evaluate() const {
    return AnyView(modifier.body(*content));
}

} // namespace ui
