#include "client/CoreClient.hpp"

#include "base/CurlError.hpp"
#include "base/CurlTransfer.hpp"

#include <curl/curl.h>

#include <memory>
#include <system_error>

namespace ostrel {

namespace {

using json = nlohmann::json;

constexpr long requestTimeoutSeconds = 60;
// A call fails once no data has moved for this long (also while connecting).
constexpr long waitForDataSeconds = 15;
// Far above any answer the API gives; a reply that grows past it is a broken core, not data.
constexpr std::size_t maxResponseBytes = 64 * 1024 * 1024;

// The message of a failed answer: the core's own {"error": {"message": ...}} when it sent one.
std::string failureMessage(long status, const std::string& body) {
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        const auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                return message->get<std::string>();
            }
        }
    }
    return "HTTP " + std::to_string(status);
}

// A text from outside (an ID the core handed out) placed as one path segment: it must not reach
// another segment, the query or the fragment.
const std::string& pathSegment(const std::string& text) {
    if (text.empty() || text == "." || text == ".." || text.find_first_of("/?#%\\") != std::string::npos) {
        throw CoreAPIError(0, "bad path");
    }
    return text;
}

template <typename Element>
std::vector<Element> decodeList(const std::string& body) {
    const json parsed = json::parse(body);
    std::vector<Element> list;
    for (const json& item : parsed.get_ref<const json::array_t&>()) {
        list.push_back(Element::fromJSON(item));
    }
    return list;
}

} // namespace

CoreClient::CoreClient(int port, std::string token) : port_(port), token_(std::move(token)) {
    initializeCurlOnce();
}

std::string CoreClient::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

URL CoreClient::bootstrapURL() const {
    return bootstrapURL("/", std::nullopt);
}

URL CoreClient::bootstrapURL(std::string_view path, std::optional<std::string_view> fragment) const {
    std::string text = baseURL() + std::string(path) + "?token=" + token_;
    if (fragment) {
        text += "#" + std::string(*fragment);
    }
    return URL::mustParse(text);
}

std::string CoreClient::request(std::string_view method, const std::string& path,
                                const std::optional<json>& body) const {
    const auto url = URL::parse(baseURL() + path);
    if (!url) {
        throw CoreAPIError(0, "bad path");
    }
    const std::string payload = body ? body->dump() : std::string();

    CurlTransfer transfer;
    transfer.addHeader("Authorization: Bearer " + token_);
    if (body) {
        transfer.addHeader("Content-Type: application/json");
    }
    transfer.addHeader("Expect:"); // send the body at once, never wait for "100 Continue"
    BoundedBody response(maxResponseBytes);
    response.receiveFrom(transfer);

    CURL* handle = transfer.handle();
    curl_easy_setopt(handle, CURLOPT_URL, url->text().c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    if (body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, payload.c_str());
    }
    // Loopback only: no proxy from the environment, no cookies (no cookie engine is started), no cache.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, requestTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, waitForDataSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, waitForDataSeconds);

    const CURLcode result = transfer.perform();
    const long status = transfer.status();
    if (result != CURLE_OK) {
        // libcurl refuses a reply without an HTTP status line; that is a reply that is not HTTP.
        if (status == 0 && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_WEIRD_SERVER_REPLY)) {
            throw CoreAPIError(0, "HTTP 0");
        }
        if (response.tooLarge()) {
            throw CurlFailure(result, "the core's reply is too large");
        }
        throw CurlFailure(result, transfer.errorText());
    }
    if (status < 200 || status > 299) {
        throw CoreAPIError(static_cast<int>(status), failureMessage(status, response.text()));
    }
    return std::move(response.text());
}

json CoreClient::health() const {
    json parsed = json::parse(request("GET", "/api/health"));
    if (parsed.is_array()) {
        return json::object();
    }
    if (!parsed.is_object()) {
        throw json::parse_error::create(101, 0, "the health reply is neither an object nor an array",
                                        nullptr);
    }
    return parsed;
}

std::vector<ProjectInfo> CoreClient::projects() const {
    return decodeList<ProjectInfo>(request("GET", "/api/projects"));
}

ProjectInfo CoreClient::addProject(const std::string& path) const {
    return ProjectInfo::fromJSON(json::parse(request("POST", "/api/projects", json{{"path", path}})));
}

std::vector<ConversationInfo> CoreClient::conversations(const std::string& projectID) const {
    return decodeList<ConversationInfo>(
        request("GET", "/api/projects/" + pathSegment(projectID) + "/conversations"));
}

void CoreClient::putSecret(const std::string& provider, const std::string& value) const {
    request("PUT", "/api/providers/" + pathSegment(provider) + "/secret", json{{"value", value}});
}

} // namespace ostrel
