/*
 * Gives each error code its spelling as a view of a string literal, valid for the whole run; a
 * value outside the enumerators reads as "generic".
 */
#include "platform/coreml/ml_error.h"

namespace ml {

std::string_view toString(MLModelErrorCode code) {
    switch (code) {
    case MLModelErrorCode::generic:
        return "generic";
    case MLModelErrorCode::featureType:
        return "featureType";
    case MLModelErrorCode::io:
        return "io";
    case MLModelErrorCode::computeUnits:
        return "computeUnits";
    case MLModelErrorCode::prediction:
        return "prediction";
    }
    return "generic";
}

} // namespace ml
