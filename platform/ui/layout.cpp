/*
 * Builds the layout views and expands them into child nodes. Stacks, groups and grids share one
 * `StackImpl` told apart by its axis, while the scroll and geometry readers keep state on their
 * node and call their content closure with a proxy made from it. Information flows back through
 * that state: a scroll request or a newly measured size is stored there and the node is marked
 * dirty, so that its next expansion or the host can pick it up. `layOutHostedViews` is the step
 * that brings in the host's sizes, and it needs a tree that has already been expanded.
 */
#include "platform/ui/layout.h"

#include "platform/ui/controls.h"
#include "platform/ui/graph.h"

namespace ui {

namespace {

AnyView stack(StackImpl::Axis axis, std::vector<AnyView> children, Alignment alignment,
              std::optional<double> spacing, bool lazy = false) {
    auto impl = std::make_shared<StackImpl>();
    impl->axis = axis;
    impl->alignment = alignment;
    impl->spacing = spacing;
    impl->lazy = lazy;
    impl->children = std::move(children);
    return AnyView(std::move(impl));
}

// Fills the direction a stack does not use with centre, so vertical stacks and rows can share the
// two-way `Alignment` field.
Alignment horizontal(HorizontalAlignment a) {
    return Alignment{a, VerticalAlignment::center};
}
Alignment vertical(VerticalAlignment a) {
    return Alignment{HorizontalAlignment::center, a};
}

/// The scroll state of a reader, shared with the proxies it handed out.
struct ReaderState : detail::SlotBase {
    std::shared_ptr<ScrollViewProxy::State> shared;
};

/// The size a host measured for a geometry reader, once it has.
struct GeometryState : detail::SlotBase {
    std::optional<Size> measured;
};

} // namespace

// Outlives a single expansion because the proxies share it. The link to the owner is weak, so a
// proxy kept by a closure does not keep the reader's link alive.
struct ScrollViewProxy::State {
    ScrollTarget target;
    std::weak_ptr<detail::NodeLink> owner;
};

// `lazy` changes the name only for vertical and horizontal stacks; the other axes ignore it.
std::string StackImpl::kind() const {
    switch (axis) {
    case Axis::vertical:
        return lazy ? "LazyVStack" : "VStack";
    case Axis::horizontal:
        return lazy ? "LazyHStack" : "HStack";
    case Axis::depth:
        return "ZStack";
    case Axis::group:
        return "Group";
    case Axis::grid:
        return "Grid";
    case Axis::gridRow:
        return "GridRow";
    }
    return "Stack";
}

// Lists only what differs from the defaults, and of the alignment only the direction that matters
// to the axis: a vertical stack reports its horizontal part. A group reports no alignment.
std::string StackImpl::attributes() const {
    std::string s;
    switch (axis) {
    case Axis::vertical:
        if (alignment.horizontal != HorizontalAlignment::center)
            s = "alignment: " + horizontal(alignment.horizontal).describe();
        break;
    case Axis::horizontal:
    case Axis::gridRow:
        if (alignment.vertical != VerticalAlignment::center)
            s = "alignment: " + vertical(alignment.vertical).describe();
        break;
    case Axis::depth:
    case Axis::grid:
        if (!(alignment == Alignment::center()))
            s = "alignment: " + alignment.describe();
        break;
    case Axis::group:
        break;
    }
    if (spacing)
        s += (s.empty() ? "" : ", ") + std::string("spacing: ") + formatNumber(*spacing);
    // Only `Grid` sets this second spacing; there the plain "spacing" is the horizontal one.
    if (secondarySpacing)
        s += (s.empty() ? "" : ", ") + std::string("verticalSpacing: ") +
             formatNumber(*secondarySpacing);
    return s;
}

void StackImpl::expand(ExpandContext& context) const {
    // Children are told apart by their position, so inserting one at the front shifts the index of
    // those after it. `ForEachImpl` passes keys instead.
    for (std::size_t i = 0; i < children.size(); ++i)
        context.child(NodeRole::content, i, children[i]);
}

AnyView VStack(std::vector<AnyView> children, HorizontalAlignment alignment,
               std::optional<double> spacing) {
    return stack(StackImpl::Axis::vertical, std::move(children), horizontal(alignment), spacing);
}
AnyView HStack(std::vector<AnyView> children, VerticalAlignment alignment,
               std::optional<double> spacing) {
    return stack(StackImpl::Axis::horizontal, std::move(children), vertical(alignment), spacing);
}
AnyView ZStack(std::vector<AnyView> children, Alignment alignment) {
    return stack(StackImpl::Axis::depth, std::move(children), alignment, std::nullopt);
}
AnyView LazyVStack(std::vector<AnyView> children, HorizontalAlignment alignment,
                   std::optional<double> spacing) {
    return stack(StackImpl::Axis::vertical, std::move(children), horizontal(alignment), spacing,
                 true);
}
AnyView LazyHStack(std::vector<AnyView> children, VerticalAlignment alignment,
                   std::optional<double> spacing) {
    return stack(StackImpl::Axis::horizontal, std::move(children), vertical(alignment), spacing,
                 true);
}
AnyView Group(std::vector<AnyView> children) {
    return stack(StackImpl::Axis::group, std::move(children), Alignment::center(), std::nullopt);
}
AnyView Grid(std::vector<AnyView> rows, Alignment alignment,
             std::optional<double> horizontalSpacing, std::optional<double> verticalSpacing) {
    // Built by hand because `stack` takes a single spacing and a grid has two.
    auto impl = std::make_shared<StackImpl>();
    impl->axis = StackImpl::Axis::grid;
    impl->alignment = alignment;
    impl->spacing = horizontalSpacing;
    impl->secondarySpacing = verticalSpacing;
    impl->children = std::move(rows);
    return AnyView(std::move(impl));
}
AnyView GridRow(std::vector<AnyView> cells, VerticalAlignment alignment) {
    return stack(StackImpl::Axis::gridRow, std::move(cells), vertical(alignment), std::nullopt);
}

std::string SpacerImpl::attributes() const {
    return minLength ? "minLength: " + formatNumber(*minLength) : std::string();
}

AnyView Spacer(std::optional<double> minLength) {
    auto impl = std::make_shared<SpacerImpl>();
    impl->minLength = minLength;
    return AnyView(std::move(impl));
}

AnyView Divider() {
    return AnyView(std::make_shared<DividerImpl>());
}

void ForEachImpl::expand(ExpandContext& context) const {
    // The index is 0 for every element, which leaves the key alone to distinguish them.
    for (const auto& [key, view] : elements)
        context.keyedChild(NodeRole::content, 0, key, view);
}

std::string ScrollViewImpl::attributes() const {
    std::string s = "axes: " + axes.describe();
    if (!showsIndicators)
        s += ", showsIndicators: false";
    return s;
}

void ScrollViewImpl::expand(ExpandContext& context) const {
    context.child(NodeRole::content, 0, content);
}

AnyView ScrollView(AnyView content, Axes axes, bool showsIndicators) {
    return AnyView(std::make_shared<ScrollViewImpl>(std::move(content), axes, showsIndicators));
}

void ScrollViewProxy::scrollToKey(const AnyKey& identity, std::optional<UnitPoint> anchor) const {
    state_->target.identity = identity;
    state_->target.anchor = anchor;
    // The animation is read now, while the caller's transaction is current; by the time a host
    // looks at the target that transaction may be over.
    state_->target.animation = currentTransaction().effectiveAnimation();
    // The count makes a repeated request for the same identity distinguishable from the previous
    // one, and a count above 0 is how `scrollTargetOf` knows that a request was made.
    ++state_->target.count;
    detail::markDirty(state_->owner);
}

void ScrollViewReaderImpl::expand(ExpandContext& context) const {
    auto& state = context.primitiveState<ReaderState>();
    // Created on the first expansion and then reused, so a proxy captured by an earlier body still
    // writes to the state that hosts read.
    if (!state.shared) {
        state.shared = std::make_shared<ScrollViewProxy::State>();
        state.shared->owner = detail::linkOf(context.node());
    }
    ScrollViewProxy proxy(state.shared);
    AnyView body = context.evaluateBody(nullptr, 0, [&] { return content(proxy); });
    context.child(NodeRole::content, 0, body);
}

AnyView ScrollViewReader(std::function<AnyView(ScrollViewProxy)> content) {
    return AnyView(std::make_shared<ScrollViewReaderImpl>(std::move(content)));
}

// Climbs first, and the nearest reader at or above the node settles the answer even when it has no
// request yet. Only when there is no such reader are the descendants searched, and there a reader
// without a request is passed over. Null means no scroll was asked for.
std::optional<ScrollTarget> scrollTargetOf(const Node& node) {
    for (const Node* n = &node; n; n = n->parent())
        if (auto state = n->primitiveState<ReaderState>()) {
            if (state->shared && state->shared->target.count > 0)
                return state->shared->target;
            return std::nullopt;
        }
    // A node below the reader: look down from it for the reader's state.
    std::vector<const Node*> stack{&node};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (auto state = n->primitiveState<ReaderState>())
            if (state->shared && state->shared->target.count > 0)
                return state->shared->target;
        for (auto* c : n->children())
            stack.push_back(c);
    }
    return std::nullopt;
}

void GeometryReaderImpl::expand(ExpandContext& context) const {
    const auto& state = context.primitiveState<GeometryState>();
    // Until a host has measured this node, the container's size stands in. When
    // `layOutHostedViews` stores a real size, the node is marked dirty and the content is built
    // again with it.
    GeometryProxy proxy{state.measured.value_or(context.environment().containerSize),
                        context.environment().safeAreaInsets};
    AnyView body = context.evaluateBody(nullptr, 0, [&] { return content(proxy); });
    context.child(NodeRole::content, 0, body);
}

AnyView GeometryReader(std::function<AnyView(const GeometryProxy&)> content) {
    return AnyView(std::make_shared<GeometryReaderImpl>(std::move(content)));
}

// Walks the whole tree, hands sizes to geometry readers and hosted objects, and returns true when
// it marked at least one node dirty, which tells the caller that another update is needed.
// `sizeOf` may be empty or return nothing for a node.
bool layOutHostedViews(Graph& graph, Node& root,
                       const std::function<std::optional<Size>(const Node&)>& sizeOf) {
    bool changed = false;
    std::vector<Node*> pending{&root};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        // Children are queued before the node is examined, because the `continue` statements below
        // would otherwise cut off its subtree.
        for (Node* child : node->children())
            pending.push_back(child);
        if (node->primitive<GeometryReaderImpl>()) {
            auto state = node->primitiveState<GeometryState>();
            std::optional<Size> measured = sizeOf ? sizeOf(*node) : std::nullopt;
            // Comparing with the stored size lets layout settle: the same measurement twice marks
            // nothing dirty. Without a measurement the reader keeps the size it had.
            if (state && measured && state->measured != measured) {
                // The state is the node's own, as for hosted views below.
                const_cast<GeometryState&>(*state).measured = measured;
                graph.markDirty(*node);
                changed = true;
            }
            continue;
        }
        auto impl = node->primitive<RepresentableImpl>();
        if (!impl || !impl->layOut)
            continue;
        auto state = node->primitiveState<RepresentedObject>();
        // Nothing to lay out until the platform object has been created.
        if (!state || !state->object)
            continue;
        std::optional<Size> measured = sizeOf ? sizeOf(*node) : std::nullopt;
        // Unlike a geometry reader, a hosted object is laid out even when unmeasured, at the
        // container's size.
        Size size = measured ? *measured : node->environment().containerSize;
        // The state is the node's own; layout writes it as a host writes a button's flag.
        auto& mutableState = const_cast<RepresentedObject&>(*state);
        if (impl->layOut(mutableState, size)) {
            graph.markDirty(*node);
            changed = true;
        }
    }
    return changed;
}

// A shape takes precedence over its fill, so a red circle is a "Shape"; red alone is a "Color",
// and a style that yields no single colour is a "Fill".
std::string FillImpl::kind() const {
    if (shape)
        return "Shape";
    if (fill && fill->color())
        return "Color";
    return "Fill";
}

std::string FillImpl::attributes() const {
    std::string s;
    if (shape)
        s = shape->describe();
    // The "fill: " prefix appears only next to a shape; without one the fill is the whole view and
    // stands alone. Stroke details are given only when there is a stroke style.
    if (fill)
        s += (s.empty() ? "" : ", ") + std::string(shape ? "fill: " : "") + fill->describe();
    if (strokeStyle)
        s += (s.empty() ? "" : ", ") + std::string("stroke: ") + strokeStyle->describe() +
             (stroke ? ", " + stroke->describe() : "");
    return s;
}

} // namespace ui
