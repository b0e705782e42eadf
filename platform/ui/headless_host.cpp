/*
 * Plays the part of a person in front of one view tree: it finds nodes, performs inputs on them
 * and reads back what is shown. Queries are predicates run over the shown nodes, by default those
 * of the front layer. An input opens an Operation, looks for the control at or around the given
 * node, throws HostError when it cannot act, then calls the control's binding or action and
 * updates the graph. When the outermost Operation closes without an exception, the hosted views
 * are laid out again; its start number also decides which changes count as the latest. An update
 * can replace or remove nodes, so code that goes on after one looks nodes up again by id and keeps
 * copies of actions.
 */
#include "platform/ui/headless_host.h"

#include "platform/concurrency/main_executor.h"
#include "platform/ui/controls.h"
#include "platform/ui/image.h"
#include "platform/ui/interaction.h"
#include "platform/ui/layout.h"
#include "platform/ui/navigation.h"
#include "platform/ui/presentation.h"
#include "platform/ui/text.h"
#include "platform/ui/uikit_application.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>

namespace ui {

namespace {

// An Empty node that carries modifiers does not count as empty, so the short dump still lists it.
bool isEmptyNode(const Node& n) {
    return n.kind() == "Empty" && n.view().modifiers().empty();
}

// Accepts either the raw string or its localised form. A label with key "close" that displays
// "Done" matches both "close" and "Done".
bool labelMatches(const TextContent& label, const std::string& wanted,
                  const EnvironmentValues& env) {
    return label.string == wanted || label.resolve(env) == wanted;
}

// Resolves with the node's own environment, so a localiser set further down the tree is respected.
// A node that is not a text gives an empty string, which is why callers test for TextImpl
// themselves.
std::string resolvedText(const Node& n) {
    if (auto t = n.primitive<TextImpl>())
        return t->content.resolve(n.environment());
    return {};
}

// Splits UTF-8 text into code points, so typing sends one character at a time.
std::vector<std::string> characters(const std::string& text) {
    // The high bits of the first byte give the length: 0x41 is below 0x80, so 1; 0xC3 >> 5 is 6,
    // so 2; 0xE2 >> 4 is 14, so 3; 0xF0 >> 3 is 30, so 4. A byte that cannot start a character
    // counts as 1, so the loop still moves forward.
    std::vector<std::string> result;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 1;
        // A sequence cut short at the end of the text takes only the bytes left, so i never passes
        // text.size().
        length = std::min(length, text.size() - i);
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Queries.

Query Query::key(std::string key) {
    return Query(
        [key](const Node& n) {
            // Compares the key itself, not the displayed string, so the result does not depend on
            // the localiser. A text with the same characters but of verbatim kind does not match.
            if (auto t = n.primitive<TextImpl>())
                return t->content.kind == TextContent::Kind::key && t->content.string == key;
            if (auto f = n.primitive<TextFieldImpl>())
                return f->placeholder.kind == TextContent::Kind::key &&
                       f->placeholder.string == key;
            return false;
        },
        "key \"" + key + "\"");
}

Query Query::verbatim(std::string text) {
    return Query(
        [text](const Node& n) {
            auto t = n.primitive<TextImpl>();
            return t && t->content.kind == TextContent::Kind::verbatim && t->content.string == text;
        },
        "verbatim \"" + text + "\"");
}

Query Query::label(std::string label) {
    return Query(
        [label](const Node& n) {
            // A node can carry several label modifiers; one match is enough.
            for (const auto* m : n.modifiersOf<AccessibilityLabelModifier>())
                if (labelMatches(m->label, label, n.environment()))
                    return true;
            return false;
        },
        "accessibility label \"" + label + "\"");
}

Query Query::text(std::string text) {
    // The TextImpl test comes first because resolvedText gives an empty string for other nodes,
    // and a search for "" would otherwise match them all.
    return Query(
        [text](const Node& n) { return n.primitive<TextImpl>() && resolvedText(n) == text; },
        "text \"" + text + "\"");
}

Query Query::kind(std::string kind) {
    return Query([kind](const Node& n) { return n.kind() == kind; }, "kind " + kind);
}

Query Query::identifier(std::string identifier) {
    return Query(
        [identifier](const Node& n) {
            for (const auto* m : n.modifiersOf<AccessibilityIdentifierModifier>())
                if (m->identifier == identifier)
                    return true;
            return false;
        },
        "identifier \"" + identifier + "\"");
}

Query Query::systemImage(std::string name) {
    return Query(
        [name](const Node& n) {
            auto i = n.primitive<ImageImpl>();
            return i && i->data.source == ImageData::Source::system && i->data.name == name;
        },
        "system image \"" + name + "\"");
}

Query Query::asset(std::string name) {
    return Query(
        [name](const Node& n) {
            auto i = n.primitive<ImageImpl>();
            return i && i->data.source == ImageData::Source::asset && i->data.name == name;
        },
        "asset \"" + name + "\"");
}

Query Query::where(std::function<bool(const Node&)> predicate, std::string description) {
    return Query(std::move(predicate), std::move(description));
}

Query Query::operator&&(const Query& other) const {
    // The predicates are copied into the new query, so it stays usable after both operands are
    // gone, as with temporaries. The second predicate runs only on nodes that pass the first.
    auto a = predicate_;
    auto b = other.predicate_;
    return Query([a, b](const Node& n) { return a(n) && b(n); },
                 description_ + " and " + other.description_);
}

// ---------------------------------------------------------------------------------------------
// Host.

HeadlessHost::HeadlessHost(AnyView root, HostOptions options)
    : options_(std::move(options)), graph_(makeEnvironment()) {
    // The graph's environment was built from options_ and reviewRequests_, so both must stay
    // declared before graph_. No Operation is open here: the layout is called directly, and
    // operationStart_ stays 0, so lastChanges covers every kept record numbered above 0 until the
    // first operation.
    graph_.mount(std::move(root));
    layOut();
}

HeadlessHost::~HeadlessHost() {
    // Removes the tree in the destructor body, before any member of the host is destroyed.
    graph_.unmount();
}

// Builds the whole environment from options_ each time. The setters below therefore store the new
// option first and then pass a fresh environment to the graph; a value kept only in the old
// environment would be lost.
EnvironmentValues HeadlessHost::makeEnvironment() const {
    EnvironmentValues env;
    env.colorScheme = options_.colorScheme;
    env.reduceMotion = options_.reduceMotion;
    // An empty Localizer, which a caller can pass through the options or setLocalizer, falls back
    // to showing keys.
    env.localizer = options_.localizer ? options_.localizer : Localizer(localizeByKey);
    env.containerSize = options_.screenSize;
    env.safeAreaInsets = options_.safeAreaInsets;
    env.openURL = options_.openURL
                      ? options_.openURL
                      : std::function<void(const std::string&)>(
                            [](const std::string& url) { Application::shared().open(url); });
    // The closure shares ownership of the counter and copies the callback instead of holding the
    // host. The count goes up before the callback runs, so the callback already sees the new
    // total.
    env.requestReview = [counter = reviewRequests_, told = options_.onReviewRequest] {
        ++*counter;
        if (told)
            told();
    };
    return env;
}

void HeadlessHost::setColorScheme(ColorScheme scheme) {
    // Opened before anything changes, so that the updates caused by the new environment get
    // numbers above operationStart_. The two setters below follow the same order.
    Operation operation(*this);
    options_.colorScheme = scheme;
    graph_.setRootEnvironment(makeEnvironment());
}

void HeadlessHost::setReduceMotion(bool reduceMotion) {
    Operation operation(*this);
    options_.reduceMotion = reduceMotion;
    graph_.setRootEnvironment(makeEnvironment());
}

void HeadlessHost::setLocalizer(Localizer localizer) {
    Operation operation(*this);
    options_.localizer = std::move(localizer);
    graph_.setRootEnvironment(makeEnvironment());
}

void HeadlessHost::update() {
    Operation operation(*this);
    graph_.update();
}

std::size_t HeadlessHost::drain() {
    Operation operation(*this);
    auto& main = concurrency::MainExecutor::shared();
    std::size_t ran = 0;
    // Jobs can change state and updates can post jobs, so the two alternate until both are quiet.
    // If the rounds run 2, 1 and 0 jobs, the result is 3. The pendingCount test is needed for a
    // round that ran nothing but whose update posted a job.
    for (;;) {
        std::size_t now = main.drain();
        graph_.update();
        ran += now;
        if (now == 0 && main.pendingCount() == 0)
            break;
    }
    return ran;
}

Node& HeadlessHost::root() const {
    if (!graph_.root())
        throw HostError("the host shows nothing");
    return *graph_.root();
}

// The finding and text-reading methods walk the tree through here, so they share one notion of
// what is shown. dump reads the children directly instead, because it also reports nodes that are
// not shown.
void HeadlessHost::visit(const Node& from, const std::function<bool(const Node&)>& visitor) const {
    interaction::visitShown(from, visitor);
}

Node& HeadlessHost::frontmost() const {
    return interaction::frontLayer(root());
}

bool HeadlessHost::inFrontLayer(const Node& node) const {
    return interaction::isInFrontLayer(root(), node);
}

Node* HeadlessHost::presented(PresentationStyle style) const {
    return interaction::presented(root(), style);
}

Node* HeadlessHost::stackOfFrontLayer() const {
    return interaction::navigationStackOfFrontLayer(root());
}

Node* HeadlessHost::topScreen() const {
    return interaction::topScreen(root());
}

std::optional<TextContent> HeadlessHost::navigationTitle() const {
    // Starts at the top screen of the front layer's stack, or at the front layer itself when there
    // is no such screen.
    const Node* screen = topScreen();
    if (!screen)
        screen = &frontmost();
    std::optional<TextContent> title;
    visit(*screen, [&](const Node& n) {
        // The title modifier of a navigation stack nested below the starting screen is passed
        // over. The starting node is exempt, so its own title counts even if it is a stack.
        if (&n != screen && n.primitive<NavigationStackImpl>())
            return true;
        if (auto m = n.modifier<NavigationTitleModifier>()) {
            title = m->title;
            return false;
        }
        return true;
    });
    return title;
}

std::string HeadlessHost::text(const Node& node) const {
    // A text node is resolved directly, without the walk over shown nodes that the other case
    // uses.
    if (node.primitive<TextImpl>())
        return resolvedText(node);
    std::string joined;
    visit(node, [&](const Node& n) {
        if (n.primitive<TextImpl>()) {
            // The separator depends on what is already joined, not on the position: "", "A", "B"
            // gives "A B", while "A", "", "B" gives "A  B" with two spaces.
            if (!joined.empty())
                joined += " ";
            joined += resolvedText(n);
        }
        return true;
    });
    return joined;
}

std::vector<std::string> HeadlessHost::texts() const {
    std::vector<std::string> result;
    visit(frontmost(), [&](const Node& n) {
        if (n.primitive<TextImpl>())
            result.push_back(resolvedText(n));
        return true;
    });
    return result;
}

std::string HeadlessHost::dump(bool everything) const {
    std::ostringstream out;
    // Held in a std::function so that the lambda can call itself for the children. Each level
    // indents by two spaces, so a node three levels below the root starts after six.
    std::function<void(const Node&, int)> write = [&](const Node& n, int indent) {
        if (!everything && isEmptyNode(n))
            return;
        out << std::string(indent * 2, ' ');
        if (n.role() != NodeRole::content && n.role() != NodeRole::root)
            out << "<" << describe(n.role()) << "> ";
        out << n.describe();
        if (n.primitive<TextImpl>())
            out << " = \"" << resolvedText(n) << "\"";
        if (!n.isVisible())
            out << " (not shown)";
        out << "\n";
        // In the short form a node that is not shown still gets its own line, but nothing below it
        // is written.
        if (!everything && !n.isVisible())
            return;
        for (const Node* c : n.children())
            write(*c, indent + 1);
    };
    write(root(), 0);
    return out.str();
}

const UpdateRecord* HeadlessHost::lastUpdate() const {
    // The pointer refers to an entry of the graph's bounded record list, so read it before further
    // updates push that entry out.
    return graph_.updates().empty() ? nullptr : &graph_.updates().back();
}

HeadlessHost::Operation::Operation(HeadlessHost& host) : host_(host) {
    // Only the outermost operation notes the start. When tapAt calls press, the depth goes from 1
    // to 2 and the start stays, so the changes of the press belong to the tap.
    if (host_.operationDepth_++ == 0)
        host_.operationStart_ = host_.graph_.updateCount();
}

// The depth is lowered before the exception test, so a failed input still closes its operation and
// the next one counts as outermost again.
HeadlessHost::Operation::~Operation() {
    // An input that failed changed nothing to lay out again.
    if (--host_.operationDepth_ == 0 && std::uncaught_exceptions() == 0)
        host_.layOut();
}

void HeadlessHost::layOut() {
    // A new size can change what is shown, and so the sizes again: a few rounds settle it.
    for (int round = 0; round < 4 && graph_.root(); ++round) {
        // Forgets measured sizes of nodes that have left the tree. This repeats each round because
        // the update of the round before can remove nodes.
        for (auto it = measuredSizes_.begin(); it != measuredSizes_.end();)
            it = graph_.node(it->first) ? std::next(it) : measuredSizes_.erase(it);
        // The callback returns the size set through setLaidOutSize, or nothing when the view
        // should take the size it is offered.
        bool changed = layOutHostedViews(graph_, *graph_.root(), [this](const Node& node) {
            auto it = measuredSizes_.find(node.id());
            return it == measuredSizes_.end() ? std::nullopt : std::optional<Size>(it->second);
        });
        if (!changed)
            break;
        graph_.update();
    }
}

void HeadlessHost::setLaidOutSize(const Node& node, Size size) {
    Operation operation(*this);
    // Only stored here; the size takes effect when the operation closes and layOut reads it.
    measuredSizes_[node.id()] = size;
}

std::vector<NodeChange> HeadlessHost::lastChanges() const {
    std::vector<NodeChange> result;
    // With operationStart_ at 5, the records numbered 6 and up are joined, oldest first. The graph
    // keeps only the last 64, so a longer operation loses its earliest changes here.
    for (const auto& u : graph_.updates())
        if (u.number > operationStart_)
            result.insert(result.end(), u.changes.begin(), u.changes.end());
    return result;
}

std::optional<Animation> HeadlessHost::lastAnimation() const {
    for (const auto& c : lastChanges())
        if (c.animation)
            return c.animation;
    return std::nullopt;
}

std::optional<Animation> HeadlessHost::animationOf(const Node& node) const {
    // A change numbered at or below the start belongs to an earlier operation and is not reported.
    if (node.lastChangeUpdate() <= operationStart_ || !node.lastChange())
        return std::nullopt;
    return node.lastChange()->animation;
}

// ---------------------------------------------------------------------------------------------
// Finding.

std::vector<Node*> HeadlessHost::findAll(const Query& query, const Node& within) const {
    std::vector<Node*> result;
    visit(within, [&](const Node& n) {
        // The walk hands out const nodes, while callers get mutable ones that still belong to the
        // graph. The pointers should not be kept across updates, which can remove nodes.
        if (query.matches(n))
            result.push_back(const_cast<Node*>(&n));
        return true;
    });
    return result;
}

std::vector<Node*> HeadlessHost::findAll(const Query& query) const {
    return findAll(query, frontmost());
}

Node* HeadlessHost::findOptional(const Query& query) const {
    Node* found = nullptr;
    visit(frontmost(), [&](const Node& n) {
        if (query.matches(n)) {
            found = const_cast<Node*>(&n);
            return false;
        }
        return true;
    });
    return found;
}

Node& HeadlessHost::find(const Query& query) const {
    if (Node* n = findOptional(query))
        return *n;
    // The message includes the dumped tree, so a failing test shows what was there instead.
    throw HostError("nothing on screen matches " + query.description() + "\n" + dump());
}

Node& HeadlessHost::find(const Query& query, const Node& within) const {
    auto all = findAll(query, within);
    // The tree is left out of this message, unlike in the search of the whole front layer; the
    // node searched is named instead.
    if (all.empty())
        throw HostError("nothing below " + within.describe() + " matches " + query.description());
    return *all.front();
}

// ---------------------------------------------------------------------------------------------
// Acting.

const Node* HeadlessHost::actionTarget(const Node& node) const {
    return interaction::actionTarget(node);
}

std::string HeadlessHost::blockedReason(const Node& target) const {
    return interaction::blockedReason(root(), target);
}

bool HeadlessHost::canTap(const Node& node) const {
    const Node* target = actionTarget(node);
    // Mirrors the two checks at the start of tapAt: there is a control to act on, and nothing
    // blocks it.
    return target && blockedReason(*target).empty();
}

bool HeadlessHost::canTap(const Query& query) const {
    Node* n = findOptional(query);
    return n && canTap(*n);
}

void HeadlessHost::tap(const Query& query) {
    tap(find(query));
}

void HeadlessHost::tap(const Node& node) {
    // The location is the origin, so a tap gesture that reads its location gets (0, 0).
    tapAt(node, Point{});
}

void HeadlessHost::tapAt(const Node& node, Point location) {
    Operation operation(*this);
    // The node given may be a label inside a control; the target is the node that takes the tap.
    // The branches below try button, toggle, link, share link, text field and tap gesture in that
    // order, and the first that fits ends the tap.
    const Node* target = actionTarget(node);
    if (!target)
        throw HostError("nothing to tap at " + node.describe());
    if (auto reason = blockedReason(*target); !reason.empty())
        throw HostError("cannot tap " + target->describe() + ": " + reason);
    // Kept because the updates below can destroy the target, after which only the id may be used
    // to look for it.
    std::uint64_t id = target->id();

    if (auto button = target->primitive<ButtonImpl>()) {
        // Copied before press, whose update can replace the view that owns this button. The order
        // is press, release, action; the action still runs if the button vanished while held down.
        auto action = button->action;
        press(*target);
        if (Node* again = graph_.node(id))
            release(*again);
        if (action)
            action();
        // Evaluated before the lookup below, so that the lookup sees the tree as the action left
        // it.
        graph_.update();
        // A button of an alert or dialog closes it, whatever its action did.
        if (Node* again = graph_.node(id)) {
            // Climbs from the button to the nearest alert or dialog and dismisses that one only.
            // If the button is already gone, nothing is left to dismiss from here.
            for (const Node* n = again; n; n = n->parent())
                if (n->role() == NodeRole::alert || n->role() == NodeRole::confirmationDialog) {
                    if (n->dismissAction())
                        n->dismissAction()();
                    break;
                }
        }
        graph_.update();
        return;
    }
    if (target->primitive<ToggleImpl>()) {
        toggle(*target);
        return;
    }
    if (auto link = target->primitive<LinkImpl>()) {
        // Uses the target's own environment, so a handler set by a view around the link takes
        // precedence over the host's.
        if (target->environment().openURL)
            target->environment().openURL(link->url);
        graph_.update();
        return;
    }
    if (auto share = target->primitive<ShareLinkImpl>()) {
        const auto& env = target->environment();
        // Subject and message are resolved to display text now, with an empty string for a missing
        // one. The request is recorded before onShare is told, so the callback can already find it
        // in shares().
        shares_.push_back(ShareRequest{share->item,
                                       share->subject ? share->subject->resolve(env) : "",
                                       share->message ? share->message->resolve(env) : ""});
        if (options_.onShare)
            options_.onShare(shares_.back());
        graph_.update();
        return;
    }
    // A text field with its own tap gesture is not focused here; its gesture runs below instead.
    if (target->primitive<TextFieldImpl>() && !target->modifier<TapGestureModifier>()) {
        focus(*target);
        return;
    }
    if (auto gesture = target->modifier<TapGestureModifier>()) {
        // Copied so that the call does not depend on the modifier outliving what the action does.
        auto action = gesture->action;
        action(location);
        graph_.update();
    }
}

void HeadlessHost::press(const Node& node) {
    Operation operation(*this);
    const Node* target = actionTarget(node);
    if (!target || !target->primitive<ButtonImpl>())
        throw HostError("no button to press at " + node.describe());
    // The lookup by id turns the const target into a node that may be changed. The node must be
    // live in this host's graph, as the result is dereferenced unchecked.
    Node& mutableTarget = *graph_.node(target->id());
    // mutablePrimitiveState also marks the node dirty; without that, the update below would not
    // evaluate the button with its new state.
    if (auto* state = graph_.mutablePrimitiveState<ButtonState>(mutableTarget))
        state->isPressed = true;
    graph_.update();
}

void HeadlessHost::release(const Node& node) {
    Operation operation(*this);
    const Node* target = actionTarget(node);
    if (!target || !target->primitive<ButtonImpl>())
        throw HostError("no button to release at " + node.describe());
    Node& mutableTarget = *graph_.node(target->id());
    if (auto* state = graph_.mutablePrimitiveState<ButtonState>(mutableTarget))
        state->isPressed = false;
    graph_.update();
}

void HeadlessHost::toggle(const Node& node) {
    Operation operation(*this);
    const Node* target = actionTarget(node);
    auto impl = target ? target->primitive<ToggleImpl>() : nullptr;
    if (!impl)
        throw HostError("no toggle at " + node.describe());
    if (auto reason = blockedReason(*target); !reason.empty())
        throw HostError("cannot toggle " + target->describe() + ": " + reason);
    // The binding is copied and read at the moment of the input, so the opposite of the current
    // value is written, not of the one last evaluated.
    auto binding = impl->isOn;
    binding.set(!binding.get());
    graph_.update();
}

void HeadlessHost::slide(const Node& node, double value) {
    Operation operation(*this);
    const Node* target = nullptr;
    // Climbs from the given node to the nearest slider, so any node inside the slider will do.
    for (const Node* n = &node; n && !target; n = n->parent())
        if (n->primitive<SliderImpl>())
            target = n;
    if (!target)
        throw HostError("no slider at " + node.describe());
    if (auto reason = blockedReason(*target); !reason.empty())
        throw HostError("cannot slide " + target->describe() + ": " + reason);
    // Holds shared ownership of the slider, because the update between the two onEditingChanged
    // calls can replace the view. The cast is valid because the loop above stopped at a
    // SliderImpl.
    auto slider = target->view().impl();
    auto impl = std::static_pointer_cast<const SliderImpl>(slider);
    if (impl->onEditingChanged)
        impl->onEditingChanged(true);
    // The value is constrained before it is written. The update follows at once, so the end of
    // editing is reported after the tree has seen the new value.
    impl->value.set(impl->constrain(value));
    graph_.update();
    if (impl->onEditingChanged)
        impl->onEditingChanged(false);
    graph_.update();
}

DragGesture HeadlessHost::dragGestureAt(const Node& node) const {
    // The nearest gesture decides: if it is blocked the drag is refused, and gestures further out
    // are not tried. The gesture is returned by value, so drag can keep calling it while updates
    // replace nodes.
    for (const Node* n = &node; n; n = n->parent())
        if (const auto* gesture = n->modifier<DragGestureModifier>()) {
            if (auto reason = blockedReason(*n); !reason.empty())
                throw HostError("cannot drag " + n->describe() + ": " + reason);
            return gesture->gesture;
        }
    throw HostError("no drag gesture at " + node.describe());
}

void HeadlessHost::drag(const Node& node, Point from, Point to, int steps) {
    Operation operation(*this);
    DragGesture g = dragGestureAt(node);
    double dx = to.x - from.x, dy = to.y - from.y;
    // Shorter than the minimum distance, the drag never begins.
    if (std::hypot(dx, dy) < g.minimumDistance)
        return;
    // At least one step, which avoids dividing by zero and makes sure a move is reported before
    // the end.
    steps = std::max(steps, 1);
    DragValue value{from, from, {}};
    for (int i = 1; i <= steps; ++i) {
        // The fraction runs up to 1. From (0, 0) to (30, 0) in 3 steps, the locations are x = 10,
        // 20 and 30, and the translation is the same because it is measured from the start.
        double f = double(i) / steps;
        value.location = Point{from.x + dx * f, from.y + dy * f};
        value.translation = Point{value.location.x - from.x, value.location.y - from.y};
        if (g.changed)
            g.changed(value);
        graph_.update();
    }
    // Receives the value of the last step, so the end reports the final location.
    if (g.ended)
        g.ended(value);
    graph_.update();
}

void HeadlessHost::focus(const Node& node) {
    Operation operation(*this);
    const Node* target = nullptr;
    for (const Node* n = &node; n && !target; n = n->parent())
        if (n->primitive<TextFieldImpl>())
            target = n;
    if (!target)
        throw HostError("no text field at " + node.describe());
    if (auto reason = blockedReason(*target); !reason.empty())
        throw HostError("cannot focus " + target->describe() + ": " + reason);
    // The old field gives up the focus before the new one takes it. An id of 0 means no field, and
    // the lookup can fail because the old field may have left the tree. Asking isFocused first
    // avoids writing false to a binding that has already moved on.
    if (focusedField_ && focusedField_ != target->id())
        if (Node* previous = graph_.node(focusedField_))
            if (auto f = previous->modifier<FocusedModifier>(); f && f->isFocused())
                f->setFocused(false);
    // Stored even when the field has no FocusedModifier, since type reads the field from here.
    focusedField_ = target->id();
    if (auto f = target->modifier<FocusedModifier>())
        f->setFocused(true);
    graph_.update();
}

void HeadlessHost::unfocus(const Node& node) {
    Operation operation(*this);
    // Only the nearest focus modifier is written; those further out are left alone.
    for (const Node* n = &node; n; n = n->parent())
        if (auto f = n->modifier<FocusedModifier>()) {
            f->setFocused(false);
            break;
        }
    if (focusedField_ == node.id())
        focusedField_ = 0;
    graph_.update();
}

void HeadlessHost::type(const Node& node, const std::string& text) {
    Operation operation(*this);
    // focus also finds the field, refuses a blocked one and leaves its id in focusedField_. Its
    // update can remove the field, in which case nothing is typed.
    focus(node);
    Node* field = graph_.node(focusedField_);
    if (!field)
        return;
    std::uint64_t id = field->id();
    for (const auto& character : characters(text)) {
        // Looked up again for each character, because the update after the previous one can
        // replace the field's view or remove the field.
        Node* current = graph_.node(id);
        if (!current)
            throw HostError("the text field went away while typing");
        auto impl = current->primitive<TextFieldImpl>();
        auto binding = impl->text;
        // Reads the binding afresh each time, so a setter that trims or reformats affects the next
        // character. Typing "ab" after "x" writes "xa", then "xab".
        binding.set(binding.get() + character);
        graph_.update();
    }
}

void HeadlessHost::clearText(const Node& node) {
    Operation operation(*this);
    // Empties the nearest text field in one write, without focusing it first.
    for (const Node* n = &node; n; n = n->parent())
        if (auto impl = n->primitive<TextFieldImpl>()) {
            auto binding = impl->text;
            binding.set(std::string());
            graph_.update();
            return;
        }
    throw HostError("no text field at " + node.describe());
}

void HeadlessHost::submit(const Node& node) {
    Operation operation(*this);
    for (const Node* n = &node; n; n = n->parent())
        if (n->primitive<TextFieldImpl>()) {
            // The list is copied so that a handler can change state without disturbing the loop.
            // The handlers run in list order, followed by one update for all of them.
            auto handlers = n->environment().onSubmit;
            for (auto& h : handlers)
                if (h)
                    h();
            graph_.update();
            return;
        }
    throw HostError("no text field at " + node.describe());
}

void HeadlessHost::pick(const Node& picker, std::any item) {
    Operation operation(*this);
    const Node* target = nullptr;
    for (const Node* n = &picker; n && !target; n = n->parent())
        if (n->primitive<PhotosPickerImpl>())
            target = n;
    if (!target)
        throw HostError("no photo picker at " + picker.describe());
    if (auto reason = blockedReason(*target); !reason.empty())
        throw HostError("cannot pick in " + target->describe() + ": " + reason);
    // Copied out before the call, so it does not depend on the picker node. The item must hold the
    // type this picker expects.
    auto select = target->primitive<PhotosPickerImpl>()->select;
    select(item);
    graph_.update();
}

void HeadlessHost::performAccessibilityAction(const Node& node, const std::string& name) {
    Operation operation(*this);
    // Searches outwards from the node, and the first matching action ends the search. Names are
    // compared in the environment of the node that carries the action, by key or by displayed
    // text.
    for (const Node* n = &node; n; n = n->parent())
        for (const auto* a : n->modifiersOf<AccessibilityActionModifier>())
            if (labelMatches(a->actionName, name, n->environment())) {
                auto action = a->action;
                action();
                graph_.update();
                return;
            }
    throw HostError("no accessibility action \"" + name + "\" at " + node.describe());
}

void HeadlessHost::openLink(const Node& node, const std::string& url) {
    Operation operation(*this);
    // The node must be the text itself; unlike most inputs, this one does not look at the nodes
    // around it.
    const auto* text = node.primitive<TextImpl>();
    if (!text)
        throw HostError("no text at " + node.describe());
    if (auto reason = blockedReason(node); !reason.empty())
        throw HostError("cannot open a link of " + node.describe() + ": " + reason);
    const auto& env = node.environment();
    // The runs are resolved with the node's environment, so the links checked are those of the
    // localised text.
    const auto runs = text->content.resolvedRuns(env);
    if (std::none_of(runs.begin(), runs.end(), [&](const TextRun& run) { return run.link == url; }))
        throw HostError("no link to " + url + " in " + node.describe());
    if (env.openURL)
        env.openURL(url);
    graph_.update();
}

bool HeadlessHost::canGoBack() const {
    return interaction::canGoBack(root());
}

void HeadlessHost::goBack() {
    Operation operation(*this);
    // This check must come first: the lines below use the stack without a null test and subtract 1
    // from the path length, which would wrap around for an empty path.
    if (!canGoBack())
        throw HostError("no back navigation here (no pushed screen, or its back button is hidden)");
    auto impl = stackOfFrontLayer()->primitive<NavigationStackImpl>();
    auto length = impl->path().size();
    auto truncate = impl->truncate;
    // A path of 3 routes is cut to 2. The truncate function was copied first, so the call does not
    // rely on the stack's view staying in place.
    truncate(length - 1);
    graph_.update();
}

void HeadlessHost::swipeDownSheet() {
    Operation operation(*this);
    Node& front = frontmost();
    // Tested separately only to give a clearer message; the next check would refuse a cover as
    // well.
    if (front.role() == NodeRole::fullScreenCover)
        throw HostError("a full-screen cover cannot be swiped away");
    if (front.role() != NodeRole::sheet)
        throw HostError("no sheet is up");
    bool disabled = false;
    visit(front, [&](const Node& n) {
        // One modifier that disables dismissal anywhere in the shown part of the sheet is enough;
        // another that says false does not cancel it.
        for (const auto* m : n.modifiersOf<InteractiveDismissDisabledModifier>())
            disabled = disabled || m->disabled;
        return !disabled;
    });
    if (disabled)
        throw HostError("the sheet does not allow being swiped away");
    // Copied before the call, because dismissing takes away the sheet that holds it. A sheet
    // without a dismiss action stays as it is and no error is raised.
    auto dismiss = front.dismissAction();
    if (dismiss)
        dismiss();
    graph_.update();
}

// ---------------------------------------------------------------------------------------------
// Accessibility.

std::vector<AccessibilityElement> HeadlessHost::accessibilityElements(const Node* within) const {
    return interaction::accessibilityElements(within ? *within : frontmost());
}

} // namespace ui
