/*
 * Turns presented content into child nodes and text for the node tree. A sheet or cover expands
 * into its content alone, while an alert or dialog expands into a title, an optional message and
 * its actions, each under its own role. The style field picks the kind name but does not change
 * which children are made.
 */
#include "platform/ui/presentation.h"

#include "platform/ui/controls.h"
#include "platform/ui/graph.h"
#include "platform/ui/text.h"

namespace ui {

std::string describe(NodeRole role) {
    // Indexed by the role's integer value, so the order here must match the enumerators of
    // NodeRole.
    static const char* const names[] = {"root",           "content",
                                        "label",          "background",
                                        "overlay",        "mask",
                                        "safeAreaInset",  "toolbarItem",
                                        "navigationRoot", "navigationDestination",
                                        "sheet",          "fullScreenCover",
                                        "alert",          "confirmationDialog",
                                        "alertTitle",     "alertMessage",
                                        "alertActions"};
    return names[static_cast<int>(role)];
}

bool isPresentationRole(NodeRole role) {
    return role == NodeRole::sheet || role == NodeRole::fullScreenCover ||
           role == NodeRole::alert || role == NodeRole::confirmationDialog;
}

std::string PresentedImpl::kind() const {
    return style == PresentationStyle::fullScreenCover ? "FullScreenCover" : "Sheet";
}

void PresentedImpl::expand(ExpandContext& context) const {
    context.child(NodeRole::content, 0, content);
}

std::string AlertImpl::kind() const {
    return style == PresentationStyle::confirmationDialog ? "ConfirmationDialog" : "Alert";
}

std::string AlertImpl::attributes() const {
    std::string s = "title: " + title.describe();
    // Visible is the default and is left out, so an ordinary alert prints just its title.
    if (titleVisibility != Visibility::visible)
        s += ", titleVisibility: " + describe(titleVisibility);
    return s;
}

void AlertImpl::expand(ExpandContext& context) const {
    context.child(NodeRole::alertTitle, 0, Text(title));
    // Without a message no node is made for it, so the actions may directly follow the title.
    if (message)
        context.child(NodeRole::alertMessage, 0, *message);
    // An alert without buttons gets the platform's single "OK".
    context.child(NodeRole::alertActions, 0,
                  actions.isEmpty() ? AnyView(Button(Text::verbatim("OK"), [] {})) : actions);
}

} // namespace ui
