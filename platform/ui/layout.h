// Layout primitives: stacks, groups, lists of identified elements, spacers, dividers, scroll
// views (with a reader that scrolls to an identity), geometry readers, grids, and the views that
// fill an area with a colour, a gradient or a shape.
#pragma once

#include "platform/ui/node.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {

/// The primitive behind the stacks, groups and grids.
struct StackImpl final : ViewImpl {
    enum class Axis { vertical, horizontal, depth, group, grid, gridRow };
    Axis axis = Axis::vertical;
    Alignment alignment;
    std::optional<double> spacing;
    std::optional<double> secondarySpacing;
    bool lazy = false;
    std::vector<AnyView> children;
    std::string kind() const override;
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};

/// A vertical stack.
AnyView VStack(std::vector<AnyView> children,
               HorizontalAlignment alignment = HorizontalAlignment::center,
               std::optional<double> spacing = {});
/// A horizontal stack.
AnyView HStack(std::vector<AnyView> children,
               VerticalAlignment alignment = VerticalAlignment::center,
               std::optional<double> spacing = {});
/// Layers, back to front.
AnyView ZStack(std::vector<AnyView> children, Alignment alignment = Alignment::center());
/// A vertical stack that builds its rows lazily (the same here).
AnyView LazyVStack(std::vector<AnyView> children,
                   HorizontalAlignment alignment = HorizontalAlignment::center,
                   std::optional<double> spacing = {});
AnyView LazyHStack(std::vector<AnyView> children,
                   VerticalAlignment alignment = VerticalAlignment::center,
                   std::optional<double> spacing = {});
/// Children without a layout of their own.
AnyView Group(std::vector<AnyView> children);
/// Rows of a grid.
AnyView Grid(std::vector<AnyView> rows, Alignment alignment = Alignment::center(),
             std::optional<double> horizontalSpacing = {},
             std::optional<double> verticalSpacing = {});
/// One row of a grid.
AnyView GridRow(std::vector<AnyView> cells,
                VerticalAlignment alignment = VerticalAlignment::center);

/// Flexible space along the enclosing stack's axis.
struct SpacerImpl final : ViewImpl {
    std::optional<double> minLength;
    std::string kind() const override { return "Spacer"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext&) const override {}
};
AnyView Spacer(std::optional<double> minLength = {});

struct DividerImpl final : ViewImpl {
    std::string kind() const override { return "Divider"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    void expand(ExpandContext&) const override {}
};
AnyView Divider();

/// The primitive behind `ForEach`: children keyed by identity.
struct ForEachImpl final : ViewImpl {
    std::vector<std::pair<AnyKey, AnyView>> elements;
    std::string kind() const override { return "ForEach"; }
    std::string attributes() const override { return "count: " + std::to_string(elements.size()); }
    void expand(ExpandContext& context) const override;
};

/// One view per item, identified by `idOf(item)`: an item keeps its view (and state) when others
/// are added, removed or moved.
template <typename C, typename IdOf, typename F>
AnyView ForEach(const C& items, IdOf idOf, F build) {
    auto impl = std::make_shared<ForEachImpl>();
    for (const auto& item : items)
        impl->elements.emplace_back(AnyKey::of(idOf(item)), AnyView(build(item)));
    return AnyView(std::move(impl));
}
/// One view per item, identified by `identityOf(item)`.
template <typename C, typename F>
AnyView ForEach(const C& items, F build) {
    return ForEach(
        items, [](const auto& item) { return identityOf(item); }, std::move(build));
}

/// The primitive behind `ScrollView`.
struct ScrollViewImpl final : ViewImpl {
    ScrollViewImpl(AnyView c, Axes a, bool s)
        : content(std::move(c)), axes(a), showsIndicators(s) {}
    AnyView content;
    Axes axes;
    bool showsIndicators;
    std::string kind() const override { return "ScrollView"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};
AnyView ScrollView(AnyView content, Axes axes = Axes(Axis::vertical), bool showsIndicators = true);

/// Where a scroll reader last scrolled to.
struct ScrollTarget {
    AnyKey identity;
    std::optional<UnitPoint> anchor;
    std::optional<Animation> animation;
    /// How many scrolls were asked for so far.
    int count = 0;
};

/// Scrolls the scroll views inside its reader. Copies share the reader; it is safe to keep in a
/// task that outlives the view (it then does nothing).
class ScrollViewProxy {
public:
    /// Scrolls so that the view with `.id(identity)` shows, placed at `anchor`; the scroll carries
    /// the current transaction's animation.
    template <typename T>
    void scrollTo(const T& identity, std::optional<UnitPoint> anchor = {}) const {
        scrollToKey(AnyKey::of(identity), anchor);
    }
    void scrollToKey(const AnyKey& identity, std::optional<UnitPoint> anchor) const;

    struct State;
    explicit ScrollViewProxy(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

/// The primitive behind `ScrollViewReader`; the last scroll is `ScrollTarget`, read with
/// `scrollTargetOf(node)`.
struct ScrollViewReaderImpl final : ViewImpl {
    explicit ScrollViewReaderImpl(std::function<AnyView(ScrollViewProxy)> c)
        : content(std::move(c)) {}
    std::function<AnyView(ScrollViewProxy)> content;
    std::string kind() const override { return "ScrollViewReader"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    void expand(ExpandContext& context) const override;
};
AnyView ScrollViewReader(std::function<AnyView(ScrollViewProxy)> content);
/// The last scroll asked of the reader at `node` (or of the nearest reader above it).
std::optional<ScrollTarget> scrollTargetOf(const Node& node);

/// The size and insets a geometry reader is offered.
struct GeometryProxy {
    Size size;
    EdgeInsets safeAreaInsets;
};

/// The primitive behind `GeometryReader`. No layout runs here: the size is the one a host
/// measured for the reader (`HeadlessHost::setLaidOutSize`), else the host's screen narrowed by
/// fixed frames and padding above the reader.
struct GeometryReaderImpl final : ViewImpl {
    explicit GeometryReaderImpl(std::function<AnyView(const GeometryProxy&)> c)
        : content(std::move(c)) {}
    std::function<AnyView(const GeometryProxy&)> content;
    std::string kind() const override { return "GeometryReader"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    void expand(ExpandContext& context) const override;
};
AnyView GeometryReader(std::function<AnyView(const GeometryProxy&)> content);

class Graph;

/// Gives each hosted view in the tree below `root` its laid-out size: `sizeOf(node)` when it
/// answers one (a host that measured the node), else the size the node is offered (its
/// environment's container size). A hosted view whose size changed is marked for evaluation, so
/// its update runs again; so is a geometry reader whose measured size changed. True when any
/// was.
bool layOutHostedViews(Graph& graph, Node& root,
                       const std::function<std::optional<Size>(const Node&)>& sizeOf = {});

/// A colour, gradient or shape drawn over the view's area.
struct FillImpl final : ViewImpl {
    std::optional<Shape> shape;
    std::optional<ShapeStyle> fill;
    std::optional<ShapeStyle> strokeStyle;
    std::optional<StrokeStyle> stroke;
    std::string kind() const override;
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext&) const override {}
};

} // namespace ui
