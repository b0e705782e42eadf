/*
 * Resolves the setting from three defaults keys, newest first, and mirrors writes into one lazily
 * made subject that all publishers share.
 */
#include "pipeline/photos/save_method_store.h"

namespace vx {

// An unrecognised stored string is treated like a missing one and falls through to the older keys.
SaveMethod SaveMethodStore::saveMethod() {
    if (const auto stored = userDefaults_->string("saveMethod"))
        if (const auto method = saveMethodFromRawValue(*stored))
            return *method;
    // Settings written by earlier versions, until the user picks a method.
    if (userDefaults_->string("saveChoice") == "replaceOriginal")
        return SaveMethod::editOriginal;
    return userDefaults_->boolValue("keepOriginalDateEnabled") ? SaveMethod::newPhotoOriginalDate
                                                               : SaveMethod::newPhotoToday;
}

combine::CurrentValueSubject<SaveMethod>& SaveMethodStore::subject() {
    if (!subject_)
        subject_.emplace(saveMethod());
    return *subject_;
}

combine::Publisher<SaveMethod> SaveMethodStore::saveMethodPublisher() {
    return subject().eraseToAnyPublisher();
}

void SaveMethodStore::setSaveMethod(SaveMethod method) {
    // Written before subject() runs, so a subject created by this call already starts with the new
    // method.
    userDefaults_->set(foundation::PropertyListValue(rawValue(method)), "saveMethod");
    subject().send(method);
}

} // namespace vx
