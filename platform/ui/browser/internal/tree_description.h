// The tree as data for the page: each shown node with its primitive's attributes and its
// modifiers' attributes (as each record describes itself, host_data.h), its accessibility (as the
// headless host reads it) and what a person can do with it, and the messages that bring a page up
// to date: the whole tree, or the insertions (with their parent and place), changes and removals
// since the page's last message.
//
// THREAD-SAFETY: main thread only (it reads live nodes).
#pragma once

#include "platform/ui/headless_host.h"
#include "platform/ui/host_data.h"
#include "platform/ui/image.h"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ui::browser {

/// What the describer asks the host for: data it keeps outside the tree (the bitmaps' content
/// identities, the picker's photos, what hosted platform objects show), and since when changes
/// carry their animation.
struct DescriptionSources : HostDataSources {
    /// Changes made after this update carry their animation and transition.
    std::uint64_t sinceUpdate = 0;
};

/// One node as sent: its own description and its children's ids.
struct DescribedNode {
    std::uint64_t parent = 0;
    /// The node without its children, serialised (compared to find changes).
    std::string own;
    nlohmann::json data;
    std::vector<std::uint64_t> children;
};

/// The shown tree at one moment.
struct TreeSnapshot {
    std::uint64_t root = 0;
    std::map<std::uint64_t, DescribedNode> nodes;
};

/// Describes what `host` shows now.
TreeSnapshot describeTree(const HeadlessHost& host, const DescriptionSources& sources);

/// A transition and its animation as the page runs them.
nlohmann::json transitionData(const Transition& transition);
nlohmann::json animationData(const Animation& animation);

/// The node `id` of `snapshot` with its subtree, as the page builds it.
nlohmann::json subtree(const TreeSnapshot& snapshot, std::uint64_t id);

/// The operations that turn `before` into `after`, in an order the page can apply one by one:
/// removals, then insertions (parent, index, subtree) in tree order, then changes of a node's own
/// description, then moves ("order": a node's children ids when only their order changed).
nlohmann::json difference(const TreeSnapshot& before, const TreeSnapshot& after);

} // namespace ui::browser
