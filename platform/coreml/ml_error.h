// The error the model runtime throws: a model that cannot be loaded, a feature that does not fit,
// a prediction that fails.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ml {

/// The kinds of failure a load or a prediction can meet.
enum class MLModelErrorCode {
    generic,      ///< anything else (the runtime's own failure)
    featureType,  ///< a feature is missing, of the wrong type, or of the wrong shape
    io,           ///< the compiled model's folder, module or description cannot be read
    computeUnits, ///< the model refuses the configuration's compute units
    prediction,   ///< the module ran and failed, or its outputs do not match the description
};

/// The name of a code ("featureType").
std::string_view toString(MLModelErrorCode code);

/// A failed load or prediction. `what()` says what went wrong in one line, naming the model's
/// folder or the feature concerned.
class MLModelError : public std::runtime_error {
public:
    MLModelError(MLModelErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    /// The failure's kind.
    MLModelErrorCode code() const { return code_; }

private:
    MLModelErrorCode code_;
};

} // namespace ml
