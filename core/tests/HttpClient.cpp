/*
 * Sends HTTP requests to a local port through libcurl and gathers each answer in an HttpResponse.
 * A session owns one curl handle and sets all options anew for each request, while two callbacks
 * fill the body and headers as data arrives. A failed transfer is reported in the response's error
 * text, not thrown. The free functions build on this with a session per call and a bearer token.
 */
#include "HttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace ostrel::coretest {

namespace {

// A body may arrive in several pieces, hence the append. Returning fewer bytes than were given
// would make curl abort the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* target) {
    // Curl passes one header line at a time, without a terminating null. "Content-Type:
    // text/html\r\n" is stored as "content-type" with "text/html"; a status line such as "HTTP/1.1
    // 200 OK" has no colon and is skipped. If a name repeats, the last value wins.
    const std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

} // namespace

std::optional<std::string> HttpResponse::errorMessage() const {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // ends as nullopt.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
        parsed["error"].contains("message") && parsed["error"]["message"].is_string()) {
        return parsed["error"]["message"].get<std::string>();
    }
    return std::nullopt;
}

HttpSession::HttpSession(int port) : port_(port) {
    // The static makes the global setup run once per process, before the first handle is created.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    curl_ = curl_easy_init();
}

HttpSession::~HttpSession() {
    curl_easy_cleanup(curl_);
}

HttpResponse HttpSession::send(const HttpRequest& request) {
    CURL* curl = curl_;
    // Options stay set on a reused handle; start from none but keep the open connection.
    curl_easy_reset(curl);
    HttpResponse response;
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + request.path;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Without this curl would resolve "/../" itself and the server would never see it.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // The star bypasses every proxy, including one set in the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Keeps curl from waiting for the body that a HEAD answer's Content-Length may announce.
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    if (request.body) {
        // Curl keeps only the pointer, so the request must outlive the transfer. The explicit size
        // lets a body contain null bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    if (const CURLcode result = curl_easy_perform(curl); result == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
        // Curl may leave the buffer empty; the general text for the code then stands in. The
        // status stays 0.
        response.error = *error ? error : curl_easy_strerror(result);
    }
    curl_slist_free_all(headers);
    return response;
}

HttpResponse send(int port, const HttpRequest& request) {
    return HttpSession(port).send(request);
}

HttpRequest apiRequest(const std::string& token, const std::string& method, const std::string& path,
                       const std::optional<nlohmann::json>& body) {
    HttpRequest request{method, path, std::nullopt, {{"Authorization", "Bearer " + token}}};
    if (body) {
        request.body = body->dump();
        request.headers["Content-Type"] = "application/json";
    }
    return request;
}

HttpResponse callApi(int port, const std::string& token, const std::string& method, const std::string& path,
                     const std::optional<nlohmann::json>& body) {
    return send(port, apiRequest(token, method, path, body));
}

} // namespace ostrel::coretest
