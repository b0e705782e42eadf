// The headless host: mounts a root view, evaluates it, and lets tests use it as a person would
// (tap, toggle, slide, drag, type, pick a photo, go back, swipe a sheet away) and read what is
// shown (the front layer, the top screen of a stack, presented sheets, covers and alerts, texts,
// modifiers, the animation of the last change, the accessibility elements).
//
//     ui::HeadlessHost host(ui::AnyView(SettingsScreen{model}));
//     host.tap(ui::Query::key("feedback_rate"));
//     EXPECT_EQ(host.alert(), nullptr);
//     host.tap(ui::Query::label("close"));
//     host.drain();                      // run posted work (tasks, deferred updates)
//     std::cout << host.dump();          // the tree, for debugging
//
// Inputs refuse what a person could not do: tapping a disabled or hidden control, going back
// where the back button is hidden, swiping away a full-screen cover. They throw `HostError`, so a
// test that expects an input to be impossible uses `canTap` / `canGoBack` instead.
//
// THREAD-SAFETY: main thread only. A host drains `concurrency::MainExecutor::shared()`.
#pragma once

#include "platform/ui/graph.h"
#include "platform/ui/interaction.h"
#include "platform/ui/node.h"
#include "platform/ui/view.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ui {

/// An input the host cannot perform, or a query that found nothing.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ShareRequest;

/// What the host's environment starts with.
struct HostOptions {
    ColorScheme colorScheme = ColorScheme::light;
    bool reduceMotion = false;
    /// Display text of localisation keys (default: the key, as its own format).
    Localizer localizer = localizeByKey;
    Size screenSize{390, 844};
    EdgeInsets safeAreaInsets{47, 0, 34, 0};
    /// Opens URLs for the environment's `openURL` (default: `Application::shared().open`).
    std::function<void(const std::string&)> openURL;
    /// Told of each review request, after it is counted (a host that shows the prompt).
    std::function<void()> onReviewRequest;
    /// Told of each share asked for through a share link, after it is recorded.
    std::function<void(const ShareRequest&)> onShare;
};

/// A node predicate with a description for error messages.
class Query {
public:
    /// Texts (and text-field placeholders) of the localisation key `key`.
    static Query key(std::string key);
    /// Verbatim texts equal to `text`.
    static Query verbatim(std::string text);
    /// Nodes whose accessibility label is the key `label`, or reads `label`.
    static Query label(std::string label);
    /// Texts whose displayed string is `text` (through the localiser).
    static Query text(std::string text);
    /// Nodes of a kind ("Button", "Toggle", "Slider", "TextField"...).
    static Query kind(std::string kind);
    /// Nodes of the composite view type V.
    template <typename V>
    static Query type() {
        return Query(
            [](const Node& n) {
                return n.view().impl() && n.view().impl()->identityType() == typeid(V);
            },
            "type " + detail::demangle(typeid(V)));
    }
    /// Nodes with `.id(identity)`.
    template <typename T>
    static Query id(const T& identity) {
        AnyKey key = AnyKey::of(identity);
        return Query([key](const Node& n) { return n.explicitId() == key; },
                     "id " + key.describe());
    }
    /// Nodes with `.accessibilityIdentifier(identifier)`.
    static Query identifier(std::string identifier);
    /// Images of the system symbol `name`.
    static Query systemImage(std::string name);
    /// Images of the asset `name`.
    static Query asset(std::string name);
    /// Any node for which `predicate` holds.
    static Query where(std::function<bool(const Node&)> predicate, std::string description);

    /// This query and `other`.
    Query operator&&(const Query& other) const;
    bool matches(const Node& node) const { return predicate_(node); }
    const std::string& description() const { return description_; }

private:
    Query(std::function<bool(const Node&)> p, std::string d)
        : predicate_(std::move(p)), description_(std::move(d)) {}
    std::function<bool(const Node&)> predicate_;
    std::string description_;
};

/// A share requested through a share link.
struct ShareRequest {
    std::string item;
    std::string subject;
    std::string message;
};

/// Drives one tree headlessly.
class HeadlessHost {
public:
    /// Mounts `root` and evaluates it (appear actions run; posted work waits for `drain`).
    explicit HeadlessHost(AnyView root, HostOptions options = {});
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    /// The runtime behind the host.
    Graph& graph() { return graph_; }

    // Environment.
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduceMotion);
    /// Replaces the localiser and evaluates again.
    void setLocalizer(Localizer localizer);

    // Running.
    /// Evaluates what changed.
    void update();
    /// Runs the main executor's jobs (and the updates they cause) until none is left; returns how
    /// many jobs ran.
    std::size_t drain();

    // Reading.
    Node& root() const;
    /// The layer a person touches: the top presented content, or the root.
    Node& frontmost() const;
    /// The shown screen of the front layer's innermost navigation stack, or null.
    Node* topScreen() const;
    /// The front-most presented content of `style`, or null.
    Node* presented(PresentationStyle style) const;
    Node* sheet() const { return presented(PresentationStyle::sheet); }
    Node* fullScreenCover() const { return presented(PresentationStyle::fullScreenCover); }
    Node* alert() const { return presented(PresentationStyle::alert); }
    Node* confirmationDialog() const { return presented(PresentationStyle::confirmationDialog); }
    /// The navigation title of the top screen (or of the front layer), when one is set.
    std::optional<TextContent> navigationTitle() const;
    /// The displayed text of a text node, or the texts inside a node joined by spaces.
    std::string text(const Node& node) const;
    /// Every displayed text of the front layer, in order.
    std::vector<std::string> texts() const;
    /// The tree as indented lines; `everything` adds screens under pushed ones and empty nodes.
    std::string dump(bool everything = false) const;
    /// The latest update that changed something, or null.
    const UpdateRecord* lastUpdate() const;
    /// The changes made by the latest host operation (an input, `drain` or `update`), in order.
    std::vector<NodeChange> lastChanges() const;
    /// The animation of those changes (the first that carried one).
    std::optional<Animation> lastAnimation() const;
    /// The animation of `node`'s change in the latest host operation; nothing when it did not
    /// change then, or changed without animation.
    std::optional<Animation> animationOf(const Node& node) const;
    /// The accessibility elements inside `within` (the front layer by default), in order.
    std::vector<AccessibilityElement> accessibilityElements(const Node* within = nullptr) const;

    // Finding (in the front layer, on screen).
    Node& find(const Query& query) const;
    Node* findOptional(const Query& query) const;
    std::vector<Node*> findAll(const Query& query) const;
    bool exists(const Query& query) const { return findOptional(query) != nullptr; }
    /// The same, below `within`.
    Node& find(const Query& query, const Node& within) const;
    std::vector<Node*> findAll(const Query& query, const Node& within) const;

    // Layout.
    /// Gives the hosted view or geometry reader at `node` the size a host measured for it
    /// (instead of the size it is offered); both are laid out after each host operation.
    void setLaidOutSize(const Node& node, Size size);

    // Acting; each updates the tree afterwards.
    /// Taps the control (button, toggle, link, share link, tap gesture, text field) at or around
    /// the node; a button is pressed and released first, and an alert's button closes its alert.
    void tap(const Query& query);
    void tap(const Node& node);
    /// True when `tap` would act.
    bool canTap(const Node& node) const;
    bool canTap(const Query& query) const;
    /// A tap at `location` for tap gestures that take one.
    void tapAt(const Node& node, Point location);
    /// Holds a button down / lets it go, without running its action.
    void press(const Node& node);
    void release(const Node& node);
    /// Flips the toggle at or around the node.
    void toggle(const Node& node);
    /// Moves the slider to `value` (clamped and snapped), as one drag.
    void slide(const Node& node, double value);
    /// Drags from `from` to `to` in `steps` moves over the drag gesture at or around the node.
    void drag(const Node& node, Point from, Point to, int steps = 3);
    /// Focuses the text field and types `text` after its content, one character at a time.
    void type(const Node& node, const std::string& text);
    /// Empties the text field.
    void clearText(const Node& node);
    /// Presses return in the text field: runs its submit actions.
    void submit(const Node& node);
    /// Gives the text field the keyboard focus / takes it away.
    void focus(const Node& node);
    void unfocus(const Node& node);
    /// Picks `item` (of the picker's item type) in the photo picker.
    void pick(const Node& picker, std::any item);
    /// Why a person could not act on `target` now (off screen, covered, disabled, hidden, not
    /// taking touches), or empty when they could.
    std::string blockedReason(const Node& target) const;
    /// The drag gesture a drag that starts on `node` reaches: the nearest one at or around it.
    /// Throws `HostError` when there is none, or when a person could not act on it now.
    DragGesture dragGestureAt(const Node& node) const;
    /// Runs the named accessibility action.
    void performAccessibilityAction(const Node& node, const std::string& name);
    /// Follows the link `url` of one of the text's runs through the environment's `openURL`, as
    /// a tap on it does; a URL the text does not link to is refused.
    void openLink(const Node& text, const std::string& url);
    /// The system back gesture on the front layer's innermost stack: writes the path one route
    /// shorter.
    void goBack();
    bool canGoBack() const;
    /// Swipes the front sheet down: writes its binding empty (its `onDismiss` then runs).
    void swipeDownSheet();

    // Records.
    /// How many times the environment's `requestReview` was called.
    int reviewRequests() const { return *reviewRequests_; }
    /// The shares asked for through share links.
    const std::vector<ShareRequest>& shares() const { return shares_; }

private:
    /// Marks the start of a host operation; nested operations belong to the outer one.
    class Operation {
    public:
        explicit Operation(HeadlessHost& host);
        ~Operation();

    private:
        HeadlessHost& host_;
    };
    EnvironmentValues makeEnvironment() const;
    Node* stackOfFrontLayer() const;
    const Node* actionTarget(const Node& node) const;
    void visit(const Node& from, const std::function<bool(const Node&)>& visitor) const;
    bool inFrontLayer(const Node& node) const;
    /// Lays out the hosted views and evaluates what their new sizes changed.
    void layOut();

    HostOptions options_;
    std::shared_ptr<int> reviewRequests_ = std::make_shared<int>(0);
    std::vector<ShareRequest> shares_;
    std::map<std::uint64_t, Size> measuredSizes_;
    std::uint64_t focusedField_ = 0;
    std::uint64_t operationStart_ = 0;
    int operationDepth_ = 0;
    Graph graph_;
};

} // namespace ui
