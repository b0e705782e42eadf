/*
 * Implements the type-erased view value: a shared implementation plus a list of modifiers,
 * innermost first. Constructors and moves keep the implementation non-null by falling back on one
 * shared empty instance. A composite view expands by evaluating its body through the context and
 * emitting the result as a single child.
 */
#include "platform/ui/view.h"

#include "platform/ui/graph.h"
#include "platform/ui/layout.h"

#include <cstdlib>
#include <cxxabi.h>
#include <utility>

namespace ui {

namespace {
struct EmptyImpl final : ViewImpl {
    std::string kind() const override { return "Empty"; }
    void expand(ExpandContext&) const override {}
};

// One instance serves the whole process, because isEmpty() recognises the empty view by comparing
// pointers.
const std::shared_ptr<const ViewImpl>& emptyImpl() {
    static const std::shared_ptr<const ViewImpl> impl = std::make_shared<EmptyImpl>();
    return impl;
}
} // namespace

namespace detail {
std::string demangle(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : type.name();
    // The demangler allocates its result with malloc; the text is already copied, and freeing null
    // after a failure does nothing.
    std::free(name);
    return result;
}

void CompositeImplBase::expand(ExpandContext& context) const {
    AnyView body = context.evaluateBody(object(), objectSize(), [this] { return evaluate(); });
    context.child(NodeRole::content, 0, body);
}
} // namespace detail

AnyView::AnyView() : impl_(emptyImpl()) {}

AnyView::AnyView(std::shared_ptr<const ViewImpl> impl)
    : impl_(impl ? std::move(impl) : emptyImpl()) {}

AnyView::AnyView(const Color& color) {
    auto impl = std::make_shared<FillImpl>();
    impl->fill = ShapeStyle(color);
    impl_ = std::move(impl);
}

AnyView::AnyView(const LinearGradient& gradient) {
    auto impl = std::make_shared<FillImpl>();
    impl->fill = ShapeStyle(gradient);
    impl_ = std::move(impl);
}

AnyView::AnyView(const Shape& shape) : AnyView(shape.fill()) {}

AnyView::AnyView(AnyView&& other) noexcept
    : impl_(std::exchange(other.impl_, emptyImpl())), modifiers_(std::move(other.modifiers_)) {
    other.modifiers_.clear();
}

AnyView& AnyView::operator=(AnyView&& other) noexcept {
    // Without this check a self-move would reach clear() and lose the view's own modifiers.
    if (this != &other) {
        impl_ = std::exchange(other.impl_, emptyImpl());
        modifiers_ = std::move(other.modifiers_);
        other.modifiers_.clear();
    }
    return *this;
}

// Appends to a copy, so this view keeps its list; the last modifier is the outermost.
AnyView AnyView::modified(std::shared_ptr<const Modifier> modifier) const {
    AnyView copy = *this;
    copy.modifiers_.push_back(std::move(modifier));
    return copy;
}

bool AnyView::isEmpty() const {
    return impl_ == emptyImpl() && modifiers_.empty();
}

AnyView EmptyView() {
    return AnyView();
}

AnyView when(bool condition, AnyView view) {
    return condition ? std::move(view) : AnyView();
}

std::string AccessibilityTraits::describe() const {
    static const char* const names[] = {"header", "selected",   "button",           "image",
                                        "link",   "staticText", "updatesFrequently"};
    std::string s;
    // The order of names must follow the bit values: bits 3 has bits 0 and 1 set and gives
    // "header,selected", while 0 gives "none".
    for (unsigned i = 0; i < 7; ++i)
        if (bits & (1u << i))
            s += (s.empty() ? "" : ",") + std::string(names[i]);
    return s.empty() ? "none" : s;
}

std::string PresentationDetent::describe() const {
    switch (kind) {
    case Kind::medium:
        return "medium";
    case Kind::large:
        return "large";
    case Kind::fraction:
        return "fraction(" + formatNumber(value) + ")";
    case Kind::height:
        return "height(" + formatNumber(value) + ")";
    }
    // Reached only when kind holds a value outside the enumerators.
    return "?";
}

} // namespace ui
