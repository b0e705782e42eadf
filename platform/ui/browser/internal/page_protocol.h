// The page protocol: the messages that bring the page up to date ("tree" with the whole tree,
// "patch" with the changes since the last one, each with the host state when it changed and the
// events since), and the page's messages in ("tap", "text", "drag", ...), applied through the
// headless host by the rules the tests use, or handed to the platform screen they belong to.
// A message that does not parse or names nothing known is refused and changes nothing.
//
// THREAD-SAFETY: `input` on the server's threads (it applies the message on the main thread);
// everything else on the main thread.
#pragma once

#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/image_route.h"
#include "platform/ui/browser/internal/page_session.h"
#include "platform/ui/browser/internal/photo_picker.h"
#include "platform/ui/browser/internal/platform_screen.h"
#include "platform/ui/browser/internal/tree_description.h"

#include <map>
#include <vector>

namespace ui::browser {

class PageProtocol {
public:
    PageProtocol(HostContext& context, PageSession& session, ImageRoute& images,
                 PhotoPicker& picker, std::vector<PlatformScreen*> screens, EdgeInsets safeArea);

    /// Sends the current page what changed since the last message, if anything did.
    void publish();
    /// Sends `page` the whole tree, in place of whatever it had still to read.
    void sendWholeTree(const std::shared_ptr<Page>& page);
    /// Answers POST "/input": one message of the current page.
    PageResponse input(const PageRequest& request);

private:
    DescriptionSources sources();
    nlohmann::json hostState() const;
    std::uint64_t contentVersion() const;
    void keepOnlyShownBitmaps(const TreeSnapshot& snapshot);
    void addRemovalTransitions(nlohmann::json& ops) const;

    nlohmann::json handle(const nlohmann::json& message);
    void drag(const nlohmann::json& message);
    void setText(Node& node, const std::string& text);
    void layOut(const nlohmann::json& message);

    HostContext& context_;
    PageSession& session_;
    ImageRoute& images_;
    PhotoPicker& picker_;
    std::vector<PlatformScreen*> screens_;
    // The insets the screens are laid out within, as the headless host gives them to the app.
    EdgeInsets safeArea_;

    TreeSnapshot sent_;
    std::uint64_t sequence_ = 0;
    std::uint64_t publishedUpdate_ = ~0ull;
    // The screens' content version the last message described.
    std::uint64_t publishedContentVersion_ = 0;
    std::map<std::string, DragValue> drags_;
    std::map<std::string, DragGesture> dragGestures_;
};

} // namespace ui::browser
