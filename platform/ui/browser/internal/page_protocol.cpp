/*
 * Brings the page up to date by comparing the tree as last sent with the tree as it stands, then
 * sending the difference, or the whole tree as a fresh start. Both paths draw on one sequence
 * counter and leave behind the snapshot and update number that the next comparison starts from.
 * Picker photos and hosted views enter a snapshot through the callbacks built in sources. Once a
 * snapshot becomes the sent one, the image route is told which bitmaps it still names.
 */
#include "platform/ui/browser/internal/page_protocol.h"

#include <set>

namespace ui::browser {

namespace {

using nlohmann::json;

} // namespace

PageProtocol::PageProtocol(HostContext& context, PageSession& session, ImageRoute& images,
                           PhotoPicker& picker, std::vector<PlatformScreen*> screens,
                           EdgeInsets safeArea)
    : context_(context), session_(session), images_(images), picker_(picker),
      screens_(std::move(screens)), safeArea_(safeArea) {}

DescriptionSources PageProtocol::sources() {
    DescriptionSources s;
    s.bitmap = [this](const ImageData& d) { return images_.bitmapOf(d); };
    s.pickerContent = [this](const Node&) { return picker_.photos(); };
    s.representable = [this](const Node& n) {
        // The first screen with an answer wins, so the order of screens_ decides between two that
        // would both answer.
        for (PlatformScreen* screen : screens_)
            if (json content = screen->describeHosted(n); !content.is_null())
                return content;
        return json(nullptr);
    };
    // Until a first update is recorded publishedUpdate_ is ~0ull, and 0 is passed instead; once
    // update 12 is recorded, 12 is passed.
    s.sinceUpdate = publishedUpdate_ == ~0ull ? 0 : publishedUpdate_;
    return s;
}

json PageProtocol::hostState() const {
    json state;
    // The insets travel as a plain array, so their order is their only label: 1, 2, 3, 4 means top
    // 1, trailing 2, bottom 3, leading 4.
    state["safeArea"] = {safeArea_.top, safeArea_.trailing, safeArea_.bottom, safeArea_.leading};
    for (const PlatformScreen* screen : screens_)
        screen->describe(state);
    return state;
}

// The sum shows a change in one screen as long as no screen's version goes down: 3 + 1 becoming 4
// + 1 is seen, becoming 4 + 0 is not.
std::uint64_t PageProtocol::contentVersion() const {
    std::uint64_t version = 0;
    for (const PlatformScreen* screen : screens_)
        version += screen->contentVersion();
    return version;
}

// Hosted content that keeps image identities in a new place needs a branch here, or its bitmaps
// are left out of the set to keep.
void PageProtocol::keepOnlyShownBitmaps(const TreeSnapshot& snapshot) {
    std::set<std::string> shown;
    for (const auto& [id, node] : snapshot.nodes) {
        if (node.data.contains("identity"))
            shown.insert(node.data["identity"].get<std::string>());
        // The image views of a hosted canvas.
        if (auto content = node.data.find("content");
            content != node.data.end() && content->is_object() && content->contains("canvas"))
            for (const auto& view : (*content)["canvas"].value("views", json::array()))
                shown.insert(view["identity"].get<std::string>());
        // The previews of a hosted share sheet.
        if (auto content = node.data.find("content");
            content != node.data.end() && content->is_object() && content->contains("share"))
            for (const auto& item : (*content)["share"])
                if (item.contains("preview"))
                    shown.insert(item["preview"]["identity"].get<std::string>());
    }
    images_.keepOnly(shown);
}

void PageProtocol::publish() {
    HeadlessHost& host = *context_.host;
    std::uint64_t updates = host.graph().updateCount();
    // Without a change there is nothing to describe: describing the whole tree on every turn of
    // the loop would keep the main thread busy when a tap arrives.
    std::uint64_t content = contentVersion();
    if (updates == publishedUpdate_ && !context_.hostDirty && context_.events.empty() &&
        content == publishedContentVersion_)
        return;
    // This version was read before the tree is described, so a library change during the
    // description still differs on the next call.
    publishedContentVersion_ = content;
    TreeSnapshot snapshot = describeTree(host, sources());
    json ops = difference(sent_, snapshot);
    // This must come before publishedUpdate_ moves on, since it looks only at updates numbered
    // above it.
    addRemovalTransitions(ops);
    publishedUpdate_ = updates;
    if (ops.empty() && !context_.hostDirty && context_.events.empty())
        return;
    json message = {{"type", "patch"}, {"seq", ++sequence_}, {"ops", std::move(ops)}};
    if (context_.hostDirty)
        message["host"] = hostState();
    if (!context_.events.empty())
        message["events"] = std::exchange(context_.events, json::array());
    context_.hostDirty = false;
    sent_ = std::move(snapshot);
    keepOnlyShownBitmaps(sent_);
    session_.deliver(message.dump());
}

// A removal that carried a transition and an animation leaves as they say: the records of the
// updates since the last message tell which.
void PageProtocol::addRemovalTransitions(json& ops) const {
    std::map<std::uint64_t, const NodeChange*> leaving;
    for (const auto& update : context_.host->graph().updates()) {
        // With 7 published, updates up to 7 are skipped and 8 is read. The ~0ull start is tested
        // apart, because no number is above it and all would be skipped.
        if (publishedUpdate_ != ~0ull && update.number <= publishedUpdate_)
            continue;
        for (const auto& change : update.changes)
            if (change.kind == NodeChange::Kind::removed && change.transition && change.animation)
                leaving[change.nodeId] = &change;
    }
    if (leaving.empty())
        return;
    for (auto& op : ops) {
        if (op["op"] != "remove")
            continue;
        auto it = leaving.find(op["id"].get<std::uint64_t>());
        if (it == leaving.end())
            continue;
        op["transition"] = transitionData(*it->second->transition);
        op["anim"] = animationData(*it->second->animation);
    }
}

void PageProtocol::sendWholeTree(const std::shared_ptr<Page>& page) {
    // The patch, if there is one, takes a lower number than the tree, which becomes the base of
    // later patches.
    publish();
    TreeSnapshot snapshot = describeTree(*context_.host, sources());
    json message = {{"type", "tree"},
                    {"seq", ++sequence_},
                    {"page", page->id},
                    {"root", subtree(snapshot, snapshot.root)},
                    {"host", hostState()}};
    sent_ = std::move(snapshot);
    publishedUpdate_ = context_.host->graph().updateCount();
    keepOnlyShownBitmaps(sent_);
    session_.replaceQueue(page, message.dump());
}

} // namespace ui::browser
