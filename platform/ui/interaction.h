// The interaction rules every host follows, so that a test's headless host and a person's browser
// can never disagree: which presented layer is in front, what of it is on screen, which control
// a touch at a node reaches and whether a person could act on it now, where the system back
// gesture applies, and the accessibility elements as assistive technology reads them.
//
// THREAD-SAFETY: main thread only (they read live nodes).
#pragma once

#include "platform/ui/node.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {

/// One element as assistive technology reads it.
struct AccessibilityElement {
    const Node* node = nullptr;
    std::string label;
    std::string value;
    AccessibilityTraits traits;
    std::vector<std::string> actions;
    /// The label is a system symbol's own name: read only where nothing else names the element.
    bool symbolName = false;
};

namespace interaction {

/// Pre-order over what is on screen in the layer of `from`: screens under pushed ones and other
/// layers' presented content are skipped. Stops when `visitor` returns false.
void visitShown(const Node& from, const std::function<bool(const Node&)>& visitor);
/// The layer a person touches: the front-most presented content (the last one in reading order
/// at each level), or `root`.
Node& frontLayer(Node& root);
/// True when `node` belongs to the front layer (not to content it presents).
bool isInFrontLayer(Node& root, const Node& node);
/// The front-most presented content of `style`, or null.
Node* presented(Node& root, PresentationStyle style);
/// The innermost navigation stack shown in the front layer, or null.
Node* navigationStackOfFrontLayer(Node& root);
/// The shown screen of that stack, or null.
Node* topScreen(Node& root);
/// True when the system back gesture applies: a pushed screen whose back button is not hidden.
bool canGoBack(Node& root);
/// The control a touch at `node` reaches (button, toggle, link, share link, text field, tap
/// gesture), looking outwards but not past presented content; null when none.
const Node* actionTarget(const Node& node);
/// Why a person could not act on `target` now (off screen, covered by presented content,
/// disabled, hidden, not taking touches), or empty when they could.
std::string blockedReason(Node& root, const Node& target);
/// True when `node` is drawn fully transparent (an opacity of 0): it takes no touches and is not
/// read out, as a hidden view.
bool isTransparent(const Node& node);
/// True when `node` and what it holds are left out for assistive technology: hidden, fully
/// transparent or marked hidden from accessibility.
bool hiddenFromAccessibility(const Node& node);
/// What assistive technology reads for the system symbol `name` when nothing else labels it:
/// a few symbols by what they mean ("xmark" reads "Close"), any other by its words
/// ("arrow.uturn.backward" reads "Arrow uturn backward"); the fill and circle variants read as
/// the plain symbol.
std::string symbolAccessibilityLabel(const std::string& name);
/// The accessibility elements inside `within`, in reading order.
std::vector<AccessibilityElement> accessibilityElements(const Node& within);

} // namespace interaction
} // namespace ui
