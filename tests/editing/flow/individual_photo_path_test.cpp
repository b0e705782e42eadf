// The flow's routes: identity fixed by the case, equality and hashing that ignore the payload,
// and payloads handed back exactly as they were given.
#include "editing/flow/individual_photo_path.h"
#include "tests/editing/support/route_fakes.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using route_fakes::imageOfSize;
using route_fakes::StubPhotoSelection;
using vx::IndividualPhotoPath;

// Each call makes a new selection object, so two routes built from the same identifier still hold
// different pointers. A test that compares the selection itself has to keep one pointer and pass
// it on.
std::shared_ptr<vx::PhotoSelection> photo(const std::string& identifier) {
    return std::make_shared<StubPhotoSelection>(identifier);
}

// The callbacks are left empty here and in the two helpers below, so these routes serve for
// comparing case, id and hash. A test that calls back builds its own route.
IndividualPhotoPath selectPersonOf(const std::string& identifier) {
    return IndividualPhotoPath::selectPerson(photo(identifier), {}, {});
}
IndividualPhotoPath editMaskOf(const std::string& identifier,
                               std::optional<ci::CIImage> mask = std::nullopt) {
    return IndividualPhotoPath::editMask(photo(identifier), std::move(mask), {});
}
IndividualPhotoPath openImageOf(const std::string& identifier) {
    return IndividualPhotoPath::openImage(photo(identifier), imageOfSize(4, 3), imageOfSize(4, 3),
                                          {}, {});
}

TEST(IndividualPhotoPathTest, TheIdIsFixedByTheCaseNotByItsOrder) {
    struct Case {
        IndividualPhotoPath route;
        IndividualPhotoPath::Case kind;
        int id;
        std::string name;
    };
    // The ids are written out as numbers rather than taken from the enum, so that renumbering a
    // case or swapping two of them fails here.
    const Case cases[] = {
        {selectPersonOf("a"), IndividualPhotoPath::Case::selectPerson, 1, "selectPerson"},
        {openImageOf("a"), IndividualPhotoPath::Case::openImage, 2, "openImage"},
        {editMaskOf("a"), IndividualPhotoPath::Case::editMask, 3, "editMask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.route.kind(), c.kind);
        EXPECT_EQ(c.route.id(), c.id);
        // Printing gives the bare case name and nothing of the payload: the route for photo "a"
        // prints just "editMask".
        std::ostringstream out;
        out << c.route;
        EXPECT_EQ(out.str(), c.name);
    }
}

TEST(IndividualPhotoPathTest, RoutesOfOneCaseAreEqualWhateverTheyCarryAndHashAlike) {
    const std::hash<IndividualPhotoPath> hash;
    struct Pair {
        std::string what;
        IndividualPhotoPath a, b;
    };
    // The pairs differ in the photo, in having a mask, or in both, and must still compare equal.
    const Pair same[] = {
        {"people of two photos", selectPersonOf("a"), selectPersonOf("b")},
        {"editor with and without a mask", editMaskOf("a", imageOfSize(2, 2)), editMaskOf("a")},
        {"editor of two photos", editMaskOf("a"), editMaskOf("b", imageOfSize(5, 5))},
        {"results of two photos", openImageOf("a"), openImageOf("b")},
    };
    for (const auto& p : same) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(p.a, p.b);
        // Equal keys need equal hashes, or an unordered set could keep two equal routes in
        // different buckets.
        EXPECT_EQ(hash(p.a), hash(p.b));
    }
}

TEST(IndividualPhotoPathTest, RoutesOfDifferentCasesDifferEvenForOnePhoto) {
    // One selection is shared by all three routes, so the case is what has to tell them apart.
    const auto shared = photo("a");
    const std::vector<IndividualPhotoPath> routes = {
        IndividualPhotoPath::selectPerson(shared, {}, {}),
        IndividualPhotoPath::editMask(shared, std::nullopt, {}),
        IndividualPhotoPath::openImage(shared, imageOfSize(1, 1), imageOfSize(1, 1), {}, {}),
    };
    // The whole 3 × 3 grid is walked: the diagonal compares each route with itself, and the other
    // pairs are met in both orders, so a lopsided == would show.
    for (std::size_t i = 0; i < routes.size(); ++i)
        for (std::size_t j = 0; j < routes.size(); ++j)
            EXPECT_EQ(routes[i] == routes[j], i == j) << routes[i] << " vs " << routes[j];

    // Hashed sets keep one route per case.
    std::unordered_set<IndividualPhotoPath> set(routes.begin(), routes.end());
    // Both carry photos not yet in the set, but their cases are there already, so the size stays
    // at 3.
    set.insert(selectPersonOf("b"));
    set.insert(editMaskOf("c"));
    EXPECT_EQ(set.size(), 3u);
}

TEST(IndividualPhotoPathTest, PayloadsComeBackAsGivenAndOnlyThroughTheirOwnCase) {
    const auto selection = photo("photo-9");
    int skipped = 0;
    std::optional<ci::CIImage> chosen;
    // A separate flag is needed because the completion is given nullopt: `chosen` would look the
    // same if the callback had never run.
    bool chosenCalled = false;
    const auto people = IndividualPhotoPath::selectPerson(
        selection, [&] { ++skipped; },
        [&](std::optional<ci::CIImage> mask) {
            chosenCalled = true;
            chosen = std::move(mask);
        });
    // Asserted rather than expected, since the pointer is dereferenced below.
    ASSERT_NE(people.asSelectPerson(), nullptr);
    EXPECT_EQ(people.asEditMask(), nullptr);
    EXPECT_EQ(people.asOpenImage(), nullptr);
    // Compares pointers, so the route must hold the very selection it was given, not an equal one.
    EXPECT_EQ(people.photoSelection(), selection);
    people.asSelectPerson()->skipNoPeopleFound();
    people.asSelectPerson()->completion(std::nullopt);
    EXPECT_EQ(skipped, 1);
    EXPECT_TRUE(chosenCalled);
    EXPECT_FALSE(chosen.has_value());

    std::vector<cg::CGRect> finished;
    const auto editor = IndividualPhotoPath::editMask(
        selection, imageOfSize(6, 4), [&](ci::CIImage image, ci::CIImage mask) {
            // The extents stand for the images. 8 × 2 and 3 × 3 differ, so a swapped image and
            // mask would be noticed.
            finished = {image.extent(), mask.extent()};
        });
    ASSERT_NE(editor.asEditMask(), nullptr);
    EXPECT_EQ(editor.asSelectPerson(), nullptr);
    EXPECT_EQ(editor.photoSelection(), selection);
    ASSERT_TRUE(editor.asEditMask()->maskImage.has_value());
    EXPECT_EQ(editor.asEditMask()->maskImage->extent(), cg::CGRect(0, 0, 6, 4));
    editor.asEditMask()->completion(imageOfSize(8, 2), imageOfSize(3, 3));
    EXPECT_EQ(finished, (std::vector<cg::CGRect>{{0, 0, 8, 2}, {0, 0, 3, 3}}));

    std::vector<std::string> calls;
    // Image and mask differ in height, 7 against 5, and each callback records its own name, so
    // crossed arguments of the same type cannot pass.
    const auto result = IndividualPhotoPath::openImage(
        selection, imageOfSize(10, 7), imageOfSize(10, 5), [&] { calls.push_back("goBack"); },
        [&] { calls.push_back("retry"); });
    ASSERT_NE(result.asOpenImage(), nullptr);
    EXPECT_EQ(result.asEditMask(), nullptr);
    EXPECT_EQ(result.photoSelection(), selection);
    EXPECT_EQ(result.asOpenImage()->image.extent(), cg::CGRect(0, 0, 10, 7));
    EXPECT_EQ(result.asOpenImage()->maskImage.extent(), cg::CGRect(0, 0, 10, 5));
    result.asOpenImage()->retry();
    result.asOpenImage()->goBack();
    EXPECT_EQ(calls, (std::vector<std::string>{"retry", "goBack"}));
}

} // namespace
