// The XML form, written by libplist; dates are put in afterwards at their full range.
#include "platform/foundation/internal/property_list.h"

#include <cmath>

namespace foundation::detail {

Data writeXmlPropertyList(const PropertyListValue& value) {
    std::vector<Date> dates;
    std::string text = plistToXml(toPlistTree(value, dates));
    if (dates.empty())
        return Data(text.begin(), text.end());

    // libplist writes a date from 32-bit seconds after 2001, which misses years before 1933 or
    // after 2068; each <date> it wrote holds a placeholder that names the date to write instead.
    // A string cannot hold "<date>": its '<' is escaped.
    constexpr std::string_view kOpen = "<date>", kClose = "</date>";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find(kOpen, at);
        if (open == std::string::npos)
            break;
        const std::size_t start = open + kOpen.size();
        const std::size_t close = text.find(kClose, start);
        if (close == std::string::npos)
            failPropertyList("unterminated <date> in written property list");
        const auto placeholder = parseIsoDate(text.substr(start, close - start));
        const double index = placeholder ? placeholder->timeIntervalSinceReferenceDate() : -1;
        if (index < 0 || index >= static_cast<double>(dates.size()) || std::floor(index) != index)
            failPropertyList("unexpected <date> in written property list");
        out.append(text, at, start - at);
        out += isoDate(dates[static_cast<std::size_t>(index)]);
        at = close;
    }
    out.append(text, at, std::string::npos);
    return Data(out.begin(), out.end());
}

} // namespace foundation::detail
