#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrel::core {

// Server-sent events as the providers stream them: lines of "field: value", an event ending at an empty
// line. Bytes arrive in pieces cut anywhere, so a line is held back until its end has arrived.
class SseParser {
public:
    struct Event {
        std::string name; // "message" when the stream names none
        std::string data; // the "data" lines joined with line feeds
    };
    using Handler = std::function<void(const Event&)>;

    explicit SseParser(Handler handler) : handler_(std::move(handler)) {}

    void feed(std::string_view bytes);

private:
    void line(std::string_view text);

    Handler handler_;
    std::string pending_;
    std::string name_;
    std::string data_;
    bool hasData_ = false;
};

} // namespace ostrel::core
