// The tree as the page receives it: applying the difference between two snapshots, operation by
// operation as the page does, gives exactly the second snapshot, whatever the change (elements
// added, removed, moved, replaced, a subtree moved under another parent).
#include "platform/concurrency/main_executor.h"
#include "platform/ui/browser/internal/tree_description.h"
#include "platform/ui/ui.h"
#include "tests/platform/ui/browser/named_alignments.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Small views run in a headless host, and the snapshots described from it are checked as JSON. The
// difference tests describe Lists, change its state through the host's live copy, update the host
// and describe it again; PageModel then replays the operations on the first tree and must end up
// equal to the second. The other tests take one snapshot of a view and look up nodes by their
// text, accessible name or modifiers. The fixture drains the shared main executor after each test.
struct Lists : ui::View<Lists> {
    ui::State<std::vector<int>> items{{1, 2, 3, 4}};
    ui::State<bool> moved{false};
    ui::AnyView body() const {
        auto element = [](int i) {
            return ui::AnyView(ui::Text::verbatim("item " + std::to_string(i)));
        };
        // The note has the same explicit id in both places, so a move is the same element under a
        // new parent.
        ui::AnyView note = ui::Text::verbatim("note").id(std::string("note"));
        // The number itself is each element's key, so a reversed list holds the same elements in
        // another order. Both stacks are present in either state, with an empty view where the
        // note is not, so the move changes only what they contain.
        return ui::VStack({
            ui::ForEach(
                items.get(), [](int i) { return i; }, element),
            ui::HStack({moved.get() ? ui::EmptyView() : note}),
            ui::VStack({moved.get() ? note : ui::EmptyView()}),
        });
    }
};

// The page's model of the tree: each node's children and description.
struct PageModel {
    // Both maps have the same ids as keys: add fills an entry in each and drop removes it from
    // each. The order of a list is the order of the children on the page.
    std::map<std::uint64_t, std::vector<std::uint64_t>> children;
    std::map<std::uint64_t, json> data;

    void add(const json& node) {
        std::uint64_t id = node["id"];
        json own = node;
        own.erase("children");
        data[id] = own;
        // This also creates an empty entry for a leaf, which a later insert under that leaf needs
        // in order to find its parent.
        children[id].clear();
        for (const auto& child : node["children"]) {
            children[id].push_back(child["id"]);
            add(child);
        }
    }
    void drop(std::uint64_t id) {
        // The children go first and the node's own list is erased after the loop, because the loop
        // is still walking that list.
        for (auto child : children[id])
            drop(child);
        children.erase(id);
        data.erase(id);
    }
    // Operations must be applied in the order given, since each one refers to the tree the
    // previous ones left. A failed ASSERT leaves only this method, so the caller goes on with the
    // next operation.
    void apply(const json& op) {
        std::string kind = op["op"];
        if (kind == "remove") {
            std::uint64_t id = op["id"];
            ASSERT_TRUE(data.count(id)) << "removes an unknown node";
            // The operation names the node but not its parent, so the id is taken out of every
            // list before its subtree is dropped.
            for (auto& [parent, list] : children)
                std::erase(list, id);
            drop(id);
        } else if (kind == "insert") {
            std::uint64_t parent = op["parent"];
            std::size_t index = op["index"];
            ASSERT_TRUE(children.count(parent)) << "inserts under an unknown parent";
            auto& list = children[parent];
            // An index equal to the size appends. Inserting 5 at index 1 of {1, 2} gives {1, 5,
            // 2}.
            ASSERT_LE(index, list.size());
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(index),
                        op["node"]["id"].get<std::uint64_t>());
            // The parent's list got only the subtree's root; this records the root and everything
            // beneath it.
            add(op["node"]);
        } else if (kind == "update") {
            std::uint64_t id = op["id"];
            ASSERT_TRUE(data.count(id));
            // The description is replaced whole, not merged, and the children are left as they
            // were.
            data[id] = op["node"];
        } else if (kind == "order") {
            children[op["id"]] = op["children"].get<std::vector<std::uint64_t>>();
        } else {
            FAIL() << "unknown operation " << kind;
        }
    }
};

// The argument is a copy, so the caller's description keeps its records. They are taken off both
// sides of the comparison, which is about the resulting tree and not how the change is animated.
json withoutChangeRecords(json j) {
    j.erase("anim");
    j.erase("transition");
    return j;
}

class TreeDescriptionTest : public ::testing::Test {
protected:
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

TEST_F(TreeDescriptionTest, ApplyingTheDifferenceGivesTheNewTree) {
    const struct {
        const char* name;
        std::vector<int> items;
        bool moved;
    } cases[] = {
        {"appended", {1, 2, 3, 4, 5}, false},
        {"inserted at the front", {0, 1, 2, 3, 4}, false},
        {"removed in the middle", {1, 4}, false},
        {"reversed", {4, 3, 2, 1}, false},
        {"replaced", {7, 8}, false},
        {"emptied", {}, false},
        {"moved under another parent", {1, 2, 3, 4}, true},
        {"everything at once", {5, 3, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new host, so it starts from 1, 2, 3, 4 with the note in the first
        // stack.
        ui::HeadlessHost host(ui::AnyView(Lists{}));
        ui::browser::DescriptionSources sources;
        auto before = ui::browser::describeTree(host, sources);
        PageModel page;
        page.add(ui::browser::subtree(before, before.root));

        auto* state = host.findOptional(ui::Query::type<Lists>());
        ASSERT_NE(state, nullptr);
        // The states have to be set on the view the host is holding, which is reached through its
        // implementation object. The cast gives null if that object is of another type.
        const auto* lists =
            dynamic_cast<const ui::detail::CompositeImpl<Lists>*>(state->view().impl().get());
        ASSERT_NE(lists, nullptr);
        lists->value.items.set(c.items);
        lists->value.moved.set(c.moved);
        // Both states are set before this one update, so the last case yields a single difference
        // that holds the list change and the move together.
        host.update();

        auto after = ui::browser::describeTree(host, sources);
        json ops = ui::browser::difference(before, after);
        // Without this check, a change that did not reach the host would give two equal snapshots
        // and pass everything below.
        EXPECT_FALSE(ops.empty()) << "the change reached the tree";
        for (const auto& op : ops)
            page.apply(op);

        // Equal sizes rule out nodes left over on the page, which the loop would miss because it
        // visits only the new snapshot's nodes.
        EXPECT_EQ(page.data.size(), after.nodes.size());
        for (const auto& [id, node] : after.nodes) {
            ASSERT_TRUE(page.data.count(id)) << "node " << id << " is missing";
            EXPECT_EQ(page.children[id], node.children) << "children of " << id;
            EXPECT_EQ(withoutChangeRecords(page.data[id]), withoutChangeRecords(node.data));
        }
    }
}

TEST_F(TreeDescriptionTest, AnUnchangedTreeNeedsNoOperation) {
    ui::HeadlessHost host(ui::AnyView(Lists{}));
    ui::browser::DescriptionSources sources;
    auto first = ui::browser::describeTree(host, sources);
    // An update with no state changed must keep ids and descriptions as they were, or the
    // difference would not be empty.
    host.update();
    auto second = ui::browser::describeTree(host, sources);
    EXPECT_TRUE(ui::browser::difference(first, second).empty());
}

// A scroll view with a bar inset at each edge, a backdrop that ignores the bottom inset and a
// background style kept off the top one.
struct Insets : ui::View<Insets> {
    ui::AnyView body() const {
        return ui::ScrollView(ui::Text::verbatim("content"))
            .safeAreaInset(ui::Edge::top, 4, ui::Text::verbatim("top bar"))
            .safeAreaInset(ui::Edge::bottom, std::nullopt, ui::Text::verbatim("bottom bar"))
            .background(ui::AnyView(ui::Color::white()).ignoresSafeArea(ui::Edge::bottom))
            .background(ui::ShapeStyle(ui::Color::black()),
                        ui::Edges(ui::Edge::leading) | ui::Edges(ui::Edge::bottom));
    }
};

TEST_F(TreeDescriptionTest, SafeAreasAreDescribedWithTheirEdges) {
    ui::HeadlessHost host(ui::AnyView(Insets{}));
    auto snapshot = ui::browser::describeTree(host, {});
    std::map<std::string, json> byText;
    std::vector<json> modifiers;
    for (const auto& [id, node] : snapshot.nodes) {
        if (node.data.contains("text"))
            byText[node.data["text"]] = node.data;
        // Nodes without modifiers yield an empty array here. The modifiers go into one list,
        // without a record of the node they came from.
        for (const auto& m : node.data.value("m", json::array()))
            modifiers.push_back(m);
    }
    EXPECT_EQ(byText["top bar"].value("insetEdge", ""), "top");
    EXPECT_EQ(byText["bottom bar"].value("insetEdge", ""), "bottom");
    EXPECT_FALSE(byText["content"].contains("insetEdge"));
    // Gives the first modifier of that kind, or a null value, whose fields then compare unequal
    // and fail the test without throwing.
    auto find = [&](const char* kind) {
        for (const auto& m : modifiers)
            if (m["m"] == kind)
                return m;
        return json();
    };
    EXPECT_EQ(find("ignoresSafeArea")["edges"], json::array({"bottom"}));
    EXPECT_EQ(find("backgroundStyle")["ignores"], json::array({"leading", "bottom"}));
    // Both bars use this modifier, so the first one met has to be the top bar's, the one with a
    // spacing of 4.
    EXPECT_EQ(find("safeAreaInset")["edge"], "top");
    EXPECT_EQ(find("safeAreaInset")["spacing"], 4);
}

// A result's actions under a progress layer faded out: the page reads names as the headless
// host does, and what is transparent is neither read nor touched.
struct FadedLayer : ui::View<FadedLayer> {
    ui::AnyView body() const {
        // The opacity is set on the whole second stack, so its button is transparent through its
        // parent and not by a modifier of its own.
        return ui::ZStack({
            ui::VStack({ui::Button(ui::HStack({ui::Image::system("heart"),
                                               ui::Text::verbatim("Social media")}),
                                   [] {}),
                        ui::Button(ui::Image::system("xmark"), [] {}),
                        ui::HStack({ui::Text::verbatim("Photo"), ui::Image::system("chevron.right"),
                                    ui::Text::verbatim("People")})
                            .accessibilityElement(ui::AccessibilityChildBehavior::combine),
                        ui::Toggle(ui::Text::verbatim("Keep originals"),
                                   ui::Binding<bool>([] { return false; }, [](bool) {}))}),
            ui::VStack(
                {ui::Text::verbatim("Erasing"), ui::Button(ui::Text::verbatim("Stop"), [] {})})
                .opacity(0),
        });
    }
};

TEST_F(TreeDescriptionTest, NamesAndTransparentLayersAreDescribedAsTheHostReadsThem) {
    ui::HeadlessHost host(ui::AnyView(FadedLayer{}));
    auto snapshot = ui::browser::describeTree(host, {});
    std::map<std::string, json> buttons;
    json layer, heart;
    for (const auto& [id, node] : snapshot.nodes) {
        const json& d = node.data;
        // Buttons are kept by accessible name, so one without an a11y entry is left out and counts
        // as 0 below.
        if (d.value("kind", "") == "button" && d.contains("a11y"))
            buttons[d["a11y"]["name"]] = d;
        if (d.value("name", "") == "heart")
            heart = d;
        for (const auto& m : d.value("m", json::array()))
            if (m["m"] == "opacity" && m["value"] == 0)
                layer = d;
    }
    EXPECT_EQ(buttons.count("Social media"), 1u) << "the symbol beside the title is not read";
    EXPECT_EQ(buttons.count("Close"), 1u) << "a lone symbol reads what it means";
    EXPECT_EQ(buttons.count("Stop"), 0u) << "the transparent layer is not read";
    EXPECT_FALSE(heart.contains("a11y")) << heart.dump();
    ASSERT_TRUE(layer.is_object());
    EXPECT_EQ(layer.value("a11yHidden", false), true) << layer.dump();
    // A combined row and a switch read once, by their own names; their parts are not read again.
    int combined = 0;
    // The row's name joins its two texts with a comma and leaves out the symbol between them. Each
    // direct child of the row and of the switch must be hidden, or its text would be read a second
    // time.
    for (const auto& [id, node] : snapshot.nodes) {
        const json& d = node.data;
        if (d.contains("a11y") &&
            (d["a11y"]["name"] == "Photo, People" || d["a11y"]["name"] == "Keep originals")) {
            ++combined;
            for (auto child : node.children)
                EXPECT_EQ(snapshot.nodes.at(child).data.value("a11yHidden", false), true)
                    << snapshot.nodes.at(child).data.dump();
        }
    }
    // One row and one switch; if neither name matched, the loop above would have checked nothing.
    EXPECT_EQ(combined, 2);
    // The button in the faded layer has no name to look up, so it is found by its lack of an a11y
    // entry. If no such button exists, the flag stays false and the test fails.
    bool stopBlocked = false;
    for (const auto& [id, node] : snapshot.nodes)
        if (node.data.value("kind", "") == "button" && !node.data.contains("a11y"))
            stopBlocked = node.data.value("blocked", false);
    EXPECT_TRUE(stopBlocked) << "a button in the transparent layer takes no touches";
}

// A box with a layer over it at each alignment, and one under it.
struct Layers : ui::View<Layers> {
    ui::AnyView body() const {
        const auto overlays = browser_fixtures::namedAlignments();
        ui::AnyView box = ui::AnyView(ui::Text::verbatim("box")).frame(200, 100);
        box = box.background(ui::Text::verbatim("under"), ui::Alignment::bottomTrailing());
        // Each overlay wraps the result of the one before it, with the background innermost. The
        // text of a layer is the name of its alignment, which is how the test finds it again.
        for (const auto& [name, alignment] : overlays)
            box = box.overlay(ui::Text::verbatim(name), alignment);
        return box;
    }
};

TEST_F(TreeDescriptionTest, LayersAreDescribedWithTheirAlignments) {
    ui::HeadlessHost host(ui::AnyView(Layers{}));
    auto snapshot = ui::browser::describeTree(host, {});
    std::map<std::string, json> byText;
    for (const auto& [id, node] : snapshot.nodes)
        if (node.data.contains("text"))
            byText[node.data["text"]] = node.data;
    // The expected pair is horizontal first, then vertical, so "top" becomes "center", "top". The
    // last entry is the background, placed at the bottom trailing corner.
    const struct {
        const char* text;
        const char* horizontal;
        const char* vertical;
    } cases[] = {
        {"topLeading", "leading", "top"},         {"top", "center", "top"},
        {"topTrailing", "trailing", "top"},       {"leading", "leading", "center"},
        {"center", "center", "center"},           {"trailing", "trailing", "center"},
        {"bottomLeading", "leading", "bottom"},   {"bottom", "center", "bottom"},
        {"bottomTrailing", "trailing", "bottom"}, {"under", "trailing", "bottom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(byText.count(c.text));
        // A layer without the field compares as null and fails here with its case name, without
        // throwing.
        EXPECT_EQ(byText[c.text].value("layerAlign", json()),
                  json::array({c.horizontal, c.vertical}));
    }
    EXPECT_FALSE(byText["box"].contains("layerAlign")) << "the content is no layer";
}

} // namespace
