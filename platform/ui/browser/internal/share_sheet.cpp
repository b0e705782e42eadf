/*
 * Holds the link the app last shared and turns it, or a hosted activity sheet's items, into JSON
 * for the page and into downloads. The share hook fills share_ and handle clears it; both mark the
 * host dirty, and describe reports what is held. The addresses in that JSON come back through
 * route to download, which looks the item up afresh on the main thread and then encodes it on the
 * calling thread.
 */
#include "platform/ui/browser/internal/share_sheet.h"

#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/ui/controls.h"
#include "platform/ui/uikit_controllers.h"

#include <regex>

namespace ui::browser {

namespace {

using nlohmann::json;

// What a download is: text, or an image to encode (off the main thread).
struct Shared {
    std::optional<std::string> text;
    std::optional<cg::CGImage> image;
};

} // namespace

void ShareSheet::connect(HostOptions& options) {
    options.onShare = [this](const ShareRequest& request) {
        share_ = request;
        ++shareCount_;
        context_.hostDirty = true;
    };
}

bool ShareSheet::handle(const std::string& type, const json&) {
    if (type != "closeShare")
        return false;
    // shareCount_ is left as it is, so the next share still gets a new address.
    share_.reset();
    context_.hostDirty = true;
    return true;
}

void ShareSheet::describe(json& state) const {
    // An empty subject or message falls back to the item. The count makes each share's address
    // differ: the first is /share/link/1, and sharing the same item again gives /share/link/2.
    if (share_)
        state["share"] = {{"title", share_->subject.empty() ? share_->item : share_->subject},
                          {"description", share_->message.empty() ? share_->item : share_->message},
                          {"item", share_->item},
                          {"download", "/share/link/" + std::to_string(shareCount_)}};
    else
        state["share"] = nullptr;
}

json ShareSheet::describeHosted(const Node& node) {
    auto sheet = representedObject<ActivityViewController>(node);
    if (!sheet)
        return nullptr;
    json items = json::array();
    const auto& list = sheet->activityItems();
    // An item of another type is still listed, with its index alone, so positions match
    // activityItems().
    for (std::size_t i = 0; i < list.size(); ++i) {
        json item = {{"index", i}};
        const std::any& value = list[i];
        // What is shared, as the sheet's header shows it.
        auto preview = [&](const std::any& shown) {
            if (auto image = std::any_cast<cg::CGImage>(&shown)) {
                auto [identity, size] = images_.identify(*image);
                item["preview"] = {{"identity", identity},
                                   {"pixelWidth", size.width},
                                   {"pixelHeight", size.height}};
            }
        };
        // A source is previewed by its placeholder; its real item is asked for only in download.
        if (auto source = std::any_cast<std::shared_ptr<ActivityItemSource>>(&value)) {
            preview((*source)->placeholderItem());
            if (auto metadata = (*source)->linkMetadata()) {
                item["title"] = metadata->title;
                std::string url = metadata->originalURL;
                auto slash = url.find_last_of('/');
                // Keeps what follows the last slash: docs/report.pdf is shown as report.pdf, and a
                // text without a slash stays whole.
                item["description"] = slash == std::string::npos ? url : url.substr(slash + 1);
            }
            item["download"] = "/share/" + std::to_string(node.id()) + "/" + std::to_string(i);
        } else if (auto text = std::any_cast<std::string>(&value)) {
            item["text"] = *text;
        } else if (std::any_cast<cg::CGImage>(&value)) {
            preview(value);
            item["title"] = "Image";
            item["download"] = "/share/" + std::to_string(node.id()) + "/" + std::to_string(i);
        }
        items.push_back(std::move(item));
    }
    return {{"share", items}};
}

std::optional<PageResponse> ShareSheet::route(const PageRequest& request) {
    // The prefix is seven characters long, so /share/12/0 reaches download as 12/0.
    if (request.method == "GET" && request.path.rfind("/share/", 0) == 0)
        return download(request.path.substr(7));
    return std::nullopt;
}

PageResponse ShareSheet::download(const std::string& rest) {
    // "/share/link/N" or "/share/NODE/INDEX"
    static const std::regex link(R"(link/\d+)");
    // The digit limits keep the conversions below from overflowing: 19 nines fit in 64 unsigned
    // bits, and 9 nines in 32.
    static const std::regex item(R"((\d{1,19})/(\d{1,9}))");
    auto result = context_.onMain([this, rest]() -> std::optional<Shared> {
        std::smatch m;
        if (std::regex_match(rest, m, link)) {
            if (!share_)
                return std::nullopt;
            return Shared{share_->item + "\n", std::nullopt};
        }
        if (!std::regex_match(rest, m, item))
            return std::nullopt;
        Node* node = context_.host->graph().node(std::stoull(m[1].str()));
        if (!node)
            return std::nullopt;
        auto sheet = representedObject<ActivityViewController>(*node);
        std::size_t index = std::stoul(m[2].str());
        if (!sheet || index >= sheet->activityItems().size())
            return std::nullopt;
        std::any value = sheet->activityItems()[index];
        // value is a copy, so the sheet keeps its source. The assignment destroys what source
        // points to, so source must not be used after it.
        if (auto source = std::any_cast<std::shared_ptr<ActivityItemSource>>(&value))
            value = (*source)->item("com.apple.UIKit.activity.SaveToFiles");
        if (auto image = std::any_cast<cg::CGImage>(&value))
            return Shared{std::nullopt, *image};
        if (auto text = std::any_cast<std::string>(&value))
            return Shared{*text, std::nullopt};
        return std::nullopt;
    });
    // The outer optional is empty when the main thread gave no answer, the inner one when there is
    // nothing to serve.
    if (!result || !*result)
        return PageResponse::text(404, "Nothing to download.");
    PageResponse response;
    if ((*result)->image) {
        auto bytes =
            ci::CIContext().encodePNG(ci::CIImage(*(*result)->image), cg::CGColorSpace::sRGB());
        response.contentType = "image/png";
        response.body.assign(bytes.begin(), bytes.end());
    } else {
        response.contentType = "text/plain; charset=utf-8";
        response.body = *(*result)->text;
    }
    std::string file = response.contentType == "image/png" ? "Vestrix.png" : "Vestrix.txt";
    // The link or item behind an address can change, so a stored answer could be out of date.
    response.headers = {{"Content-Disposition", "attachment; filename=\"" + file + "\""},
                        {"Cache-Control", "no-store"}};
    return response;
}

} // namespace ui::browser
