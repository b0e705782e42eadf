// The page's messages in: parsed, checked against the current page, and applied on the main
// thread through the headless host, or by the platform screen whose message it is.
#include "platform/ui/browser/internal/page_message.h"
#include "platform/ui/browser/internal/page_protocol.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace ui::browser {

namespace {

using nlohmann::json;

void logFailure(const json& message, const char* what) {
    std::string text = message.dump(-1, ' ', true, json::error_handler_t::replace);
    std::fprintf(stderr, "browser host: the message %s failed: %s\n", text.substr(0, 200).c_str(),
                 what);
}

} // namespace

Node& nodeFor(HeadlessHost& host, const json& message) {
    if (!message.contains("id") || !message["id"].is_number_unsigned())
        throw HostError("the message names no node");
    Node* node = host.graph().node(message["id"].get<std::uint64_t>());
    if (!node)
        throw HostError("that node is gone");
    return *node;
}

double number(const json& message, const char* name, double fallback) {
    if (!message.contains(name))
        return fallback;
    if (!message[name].is_number())
        throw HostError(std::string("\"") + name + "\" is not a number");
    double v = message[name].get<double>();
    if (!std::isfinite(v))
        throw HostError(std::string("\"") + name + "\" is not finite");
    return v;
}

std::string string(const json& message, const char* name) {
    if (!message.contains(name) || !message[name].is_string())
        throw HostError(std::string("\"") + name + "\" is missing");
    return message[name].get<std::string>();
}

PageResponse PageProtocol::input(const PageRequest& request) {
    if (request.body.size() > kMaximumMessageBytes)
        return PageResponse::json(413, R"({"error":"the message is too large"})");
    std::string error;
    auto parsed = parsePageMessage(request.body, error);
    if (!parsed)
        return PageResponse::json(400, json({{"error", error}}).dump());
    if (!parsed->is_object())
        return PageResponse::json(400, R"({"error":"the message is not a JSON object"})");
    if (auto type = parsed->find("type"); type == parsed->end() || !type->is_string())
        return PageResponse::json(400, R"({"error":"the message's \"type\" is not a string"})");
    // Shared, not copied, on its way to the main thread.
    auto message = std::make_shared<const json>(std::move(*parsed));
    if (!session_.isCurrent(request))
        return PageResponse::json(409, R"({"error":"another page drives the app now"})");
    if (message->at("type") == "resync") {
        if (auto page = session_.current())
            context_.post([this, page] { sendWholeTree(page); });
        return PageResponse::json(200, R"({"ok":true})");
    }
    // Checked again where the message acts: a page that left (a reload sends the app to the
    // background as it goes) may have been taken over while this waited for the main thread.
    std::string pageId = request.headers.find("X-Vx-Page")->second;
    // Our own reasons (HostError) go back to the page; what a library or the app threw is
    // internal, so the page hears only that the message was malformed or not applied, and the
    // log has the rest.
    std::optional<std::pair<int, std::string>> result;
    try {
        result = context_.onMain([this, message, pageId]() -> std::pair<int, std::string> {
            auto logged = [&message](const char* what) { logFailure(*message, what); };
            if (!session_.isCurrent(pageId))
                return {409, R"({"error":"another page drives the app now"})"};
            try {
                std::string answer = handle(*message).dump();
                // The change goes out before the answer: the page shows it from the event
                // stream, and on a busy machine the answer's thread would hold the main thread's
                // core.
                publish();
                return {200, std::move(answer)};
            } catch (const HostError& error) {
                return {409, json({{"error", error.what()}}).dump()};
            } catch (const json::exception& error) {
                logged(error.what());
                return {400, R"({"error":"the message is malformed"})"};
            } catch (const std::logic_error& error) {
                logged(error.what());
                return {400, R"({"error":"the message is malformed"})"};
            } catch (const std::runtime_error& error) {
                logged(error.what());
                return {409, R"({"error":"the app could not apply the message"})"};
            }
        });
    } catch (const std::runtime_error& error) {
        // The host went away before the main thread reached the message.
        logFailure(*message, error.what());
        return PageResponse::json(503, R"({"error":"the app is stopping"})");
    }
    if (!result)
        return PageResponse::json(503, R"({"error":"the app did not answer in time"})");
    return PageResponse::json(result->first, result->second);
}

json PageProtocol::handle(const json& message) {
    HeadlessHost& host = *context_.host;
    std::string type = string(message, "type");
    if (type == "layout") {
        layOut(message);
    } else if (type == "tap") {
        host.tapAt(nodeFor(host, message), Point{number(message, "x"), number(message, "y")});
    } else if (type == "toggle") {
        host.toggle(nodeFor(host, message));
    } else if (type == "slide") {
        host.slide(nodeFor(host, message), number(message, "value"));
    } else if (type == "text") {
        setText(nodeFor(host, message), string(message, "text"));
    } else if (type == "submit") {
        host.submit(nodeFor(host, message));
    } else if (type == "focus") {
        host.focus(nodeFor(host, message));
    } else if (type == "blur") {
        host.unfocus(nodeFor(host, message));
    } else if (type == "back") {
        host.goBack();
    } else if (type == "dismiss") {
        host.swipeDownSheet();
    } else if (type == "drag") {
        drag(message);
    } else if (type == "action") {
        host.performAccessibilityAction(nodeFor(host, message), string(message, "name"));
    } else if (type == "link") {
        host.openLink(nodeFor(host, message), string(message, "url"));
    } else if (type == "appearance") {
        bool dark = message.value("dark", false);
        bool reduceMotion = message.value("reduceMotion", false);
        TraitCollection::setCurrent(
            TraitCollection::of(dark ? ColorScheme::dark : ColorScheme::light));
        host.setColorScheme(dark ? ColorScheme::dark : ColorScheme::light);
        host.setReduceMotion(reduceMotion);
    } else {
        bool handled = false;
        for (PlatformScreen* screen : screens_)
            if ((handled = screen->handle(type, message)))
                break;
        if (!handled)
            throw HostError("unknown message \"" + type + "\"");
    }
    return {{"ok", true}};
}

void PageProtocol::drag(const json& message) {
    HeadlessHost& host = *context_.host;
    std::string phase = string(message, "phase");
    Point at{number(message, "x"), number(message, "y")};
    std::string key = std::to_string(message.value("id", 0ull));
    if (phase == "start") {
        dragGestures_[key] = host.dragGestureAt(nodeFor(host, message));
        drags_[key] = DragValue{at, at, {}};
        return;
    }
    auto value = drags_.find(key);
    auto gesture = dragGestures_.find(key);
    if (value == drags_.end() || gesture == dragGestures_.end())
        throw HostError("no drag under way");
    DragValue& v = value->second;
    const DragGesture& g = gesture->second;
    if (phase == "move" || phase == "end") {
        v.location = at;
        v.translation = Point{at.x - v.startLocation.x, at.y - v.startLocation.y};
        bool begun = std::hypot(v.translation.x, v.translation.y) >= g.minimumDistance;
        if (phase == "move" && begun && g.changed)
            g.changed(v);
        if (phase == "end" && begun && g.ended)
            g.ended(v);
    }
    if (phase == "end" || phase == "cancel") {
        drags_.erase(value);
        dragGestures_.erase(gesture);
    }
    host.update();
}

void PageProtocol::setText(Node& node, const std::string& text) {
    HeadlessHost& host = *context_.host;
    const TextFieldImpl* field = node.primitive<TextFieldImpl>();
    if (!field)
        throw HostError("no text field there");
    std::string now = field->text.get();
    if (text.size() >= now.size() && text.compare(0, now.size(), now) == 0) {
        host.type(node, text.substr(now.size()));
    } else {
        std::uint64_t id = node.id();
        host.clearText(node);
        if (Node* again = host.graph().node(id); again && !text.empty())
            host.type(*again, text);
    }
}

// The size the page laid a hosted view or a geometry reader out at: the view takes it (a reader
// offers it to its content), as on the device.
void PageProtocol::layOut(const json& message) {
    HeadlessHost& host = *context_.host;
    Node& node = nodeFor(host, message);
    if (!node.primitive<RepresentableImpl>() && !node.primitive<GeometryReaderImpl>())
        throw HostError("no hosted view or geometry reader there");
    double width = number(message, "width");
    double height = number(message, "height");
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 ||
        width > 100000 || height > 100000)
        throw HostError("a laid-out size is a finite size");
    host.setLaidOutSize(node, Size{width, height});
}

} // namespace ui::browser
