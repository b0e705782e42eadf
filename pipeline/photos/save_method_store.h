// The save-method setting: read on every request from the user defaults (falling back to the two
// older settings it replaced), written under "saveMethod", and streamed to the screens that show
// it.
#pragma once

#include "pipeline/photos/save_method.h"
#include "platform/combine/publisher.h"
#include "platform/combine/subject.h"
#include "services/user_defaults_protocol.h"

#include <memory>
#include <optional>

namespace vx {

/// Reads the save method.
class SaveMethodFetching {
public:
    virtual ~SaveMethodFetching() = default;
    /// The current method.
    virtual SaveMethod saveMethod() = 0;
    /// The current method first, then every method stored after it; never fails.
    virtual combine::Publisher<SaveMethod> saveMethodPublisher() = 0;
};

/// Reads and stores the save method.
class SaveMethodStoring : public SaveMethodFetching {
public:
    /// Stores `method` and announces it on the stream.
    virtual void setSaveMethod(SaveMethod method) = 0;
};

/// The setting in the user defaults. Keys: "saveMethod" (the only one written), and the older
/// "saveChoice" ("replaceOriginal" means `editOriginal`) and "keepOriginalDateEnabled" (true
/// means `newPhotoOriginalDate`), which are only read, when "saveMethod" holds none of the three
/// values. Changes made to the defaults by other means do not appear on the stream.
///
/// THREAD-SAFETY: main thread only; no lock.
class SaveMethodStore final : public SaveMethodStoring {
public:
    /// A store over `userDefaults` (the standard user defaults in the app).
    explicit SaveMethodStore(std::shared_ptr<UserDefaultsProtocol> userDefaults)
        : userDefaults_(std::move(userDefaults)) {}

    /// Reads the setting now; with nothing stored, `newPhotoToday`.
    SaveMethod saveMethod() override;
    /// The stream of a subject made on first use with the method read at that moment.
    combine::Publisher<SaveMethod> saveMethodPublisher() override;
    /// Writes the method's raw value under "saveMethod", then sends it, also when unchanged.
    void setSaveMethod(SaveMethod method) override;

private:
    combine::CurrentValueSubject<SaveMethod>& subject();

    std::shared_ptr<UserDefaultsProtocol> userDefaults_;
    std::optional<combine::CurrentValueSubject<SaveMethod>> subject_;
};

} // namespace vx
