// The error the image layer throws when an image cannot be decoded, encoded or made.
#pragma once

#include <stdexcept>
#include <string>

namespace ci {

/// A failure a caller can meet with real input: a corrupt, truncated or oversized file, an
/// encoder that is not available, an image that cannot be rendered. `what()` says which.
class ImageError : public std::runtime_error {
public:
    explicit ImageError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace ci
