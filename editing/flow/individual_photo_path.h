// The routes of the editing flow's navigation stack: one value per pushed screen (people
// selection, mask editor, result), each carrying the picked photo and what that screen needs.
// A route is known by its case alone, so the stack treats every route of one case as the same
// screen whatever photo or images it carries.
//
//     auto route = vx::IndividualPhotoPath::editMask(selection, std::nullopt,
//                                                    [](ci::CIImage image, ci::CIImage mask) {});
//     assert(route.id() == 3);
//     if (const auto* editor = route.asEditMask())
//         startEditor(editor->photoSelection, editor->maskImage);
//
// THREAD-SAFETY: a route is an immutable value; copy and compare it anywhere, but call its
// actions on the main thread (they reach the flow's coordinator).
#pragma once

#include "pipeline/photos/image_references.h"
#include "platform/coreimage/ci_image.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <variant>

namespace vx {

/// One screen on the editing flow's navigation path, with its payload.
class IndividualPhotoPath {
public:
    /// The cases, in their declared order.
    enum class Case { selectPerson, editMask, openImage };

    /// The people-selection screen.
    struct SelectPerson {
        /// The picked photo, loaded again by the screen.
        std::shared_ptr<PhotoSelection> photoSelection;
        /// Called when no person is found and the flow should go straight to the editor.
        std::function<void()> skipNoPeopleFound;
        /// Called with the merged mask of the chosen people, or nothing when none was chosen.
        std::function<void(std::optional<ci::CIImage>)> completion;
    };

    /// The mask editor.
    struct EditMask {
        /// The picked photo, loaded again by the screen.
        std::shared_ptr<PhotoSelection> photoSelection;
        /// The drawing the editor starts from, or nothing for an empty canvas.
        std::optional<ci::CIImage> maskImage;
        /// Called with the image to erase and the mask when the editor finishes.
        std::function<void(ci::CIImage image, ci::CIImage mask)> completion;
    };

    /// The result screen.
    struct OpenImage {
        /// The picked photo, loaded again by the screen.
        std::shared_ptr<PhotoSelection> photoSelection;
        /// The image to erase.
        ci::CIImage image;
        /// The mask, opaque over what is to be removed.
        ci::CIImage maskImage;
        /// Leaves the result screen for the previous step.
        std::function<void()> goBack;
        /// Returns to the editor to try again.
        std::function<void()> retry;
    };

    /// A people-selection route.
    static IndividualPhotoPath
    selectPerson(std::shared_ptr<PhotoSelection> photoSelection,
                 std::function<void()> skipNoPeopleFound,
                 std::function<void(std::optional<ci::CIImage>)> completion);
    /// A mask-editor route.
    static IndividualPhotoPath editMask(std::shared_ptr<PhotoSelection> photoSelection,
                                        std::optional<ci::CIImage> maskImage,
                                        std::function<void(ci::CIImage, ci::CIImage)> completion);
    /// A result route.
    static IndividualPhotoPath openImage(std::shared_ptr<PhotoSelection> photoSelection,
                                         ci::CIImage image, ci::CIImage maskImage,
                                         std::function<void()> goBack, std::function<void()> retry);

    /// Wraps a payload as a route.
    explicit IndividualPhotoPath(SelectPerson payload) : payload_(std::move(payload)) {}
    /// Wraps a payload as a route.
    explicit IndividualPhotoPath(EditMask payload) : payload_(std::move(payload)) {}
    /// Wraps a payload as a route.
    explicit IndividualPhotoPath(OpenImage payload) : payload_(std::move(payload)) {}

    /// Which case this route is.
    Case kind() const { return static_cast<Case>(payload_.index()); }
    /// The route's identity, fixed by its case: selectPerson 1, openImage 2, editMask 3.
    int id() const;
    /// The photo every case carries first.
    const std::shared_ptr<PhotoSelection>& photoSelection() const;

    /// The payload when this is a people-selection route, else null.
    const SelectPerson* asSelectPerson() const { return std::get_if<SelectPerson>(&payload_); }
    /// The payload when this is a mask-editor route, else null.
    const EditMask* asEditMask() const { return std::get_if<EditMask>(&payload_); }
    /// The payload when this is a result route, else null.
    const OpenImage* asOpenImage() const { return std::get_if<OpenImage>(&payload_); }

    /// Routes are equal exactly when their ids are; payloads are never compared.
    friend bool operator==(const IndividualPhotoPath& a, const IndividualPhotoPath& b) {
        return a.id() == b.id();
    }

private:
    // Alternative order follows `Case`.
    std::variant<SelectPerson, EditMask, OpenImage> payload_;
};

/// The case's name ("selectPerson", "editMask", "openImage").
const char* toString(IndividualPhotoPath::Case kind);
/// The case's name, for test failures and view dumps.
std::ostream& operator<<(std::ostream& out, const IndividualPhotoPath& route);

} // namespace vx

/// Hashes a route by its id alone, matching its equality.
template <>
struct std::hash<vx::IndividualPhotoPath> {
    std::size_t operator()(const vx::IndividualPhotoPath& route) const noexcept {
        return std::hash<int>{}(route.id());
    }
};
