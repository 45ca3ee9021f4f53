/*
 * Cuts the incoming bytes into lines and collects fields until an empty line hands the event to
 * the handler, synchronously inside feed(). An event whose empty line never arrives isn't
 * delivered.
 */
#include "SseParser.hpp"

namespace ostrel::core {

void SseParser::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = pending_.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            break;
        }
        // "\r\n" is one line end; a "\r" at the very end may still be followed by its "\n".
        if (pending_[end] == '\r' && end + 1 == pending_.size()) {
            break;
        }
        // The view points into pending_, so the handler must not call feed() on the same parser:
        // appending could move the buffer.
        line(std::string_view(pending_).substr(start, end - start));
        start = end + (pending_[end] == '\r' && pending_[end + 1] == '\n' ? 2 : 1);
    }
    pending_.erase(0, start);
}

void SseParser::line(std::string_view text) {
    if (text.empty()) {
        // The flag, not data_, decides: a bare "data:" line yields an event with empty data, while
        // an event with only a name is dropped.
        if (hasData_) {
            handler_({name_.empty() ? "message" : name_, data_});
        }
        name_.clear();
        data_.clear();
        hasData_ = false;
        return;
    }
    if (text.front() == ':') {
        return; // a comment, such as a keep-alive
    }
    const std::size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // Only one space belongs to the separator; "data:  x" keeps its second.
    if (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    if (field == "event") {
        name_ = value;
    } else if (field == "data") {
        if (hasData_) {
            data_ += '\n';
        }
        data_ += value;
        hasData_ = true;
    }
}

} // namespace ostrel::core
