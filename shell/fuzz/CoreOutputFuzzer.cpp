// Feeds arbitrary core output in arbitrary pieces through the line splitter and the message parser.
#include "base/UnicodeText.hpp"
#include "launch/CoreMessage.hpp"
#include "launch/LineReader.hpp"
#include "launch/ProviderID.hpp"
#include "launch/ShellLanguage.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

// Small reads and a small limit reach the cut of an endless line without megabytes of input;
// the real sizes are covered by the reader's tests.
constexpr std::size_t maxRead = 64;
constexpr std::size_t maxLimit = 256;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkMessage(const std::string& line) {
    const auto message = CoreMessage::parse(line);
    const auto port = ReadyLine::parse(line);
    if (!message) {
        require(!port);
        return;
    }
    std::visit(
        [&port](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, CoreMessage::Ready>) {
                require(payload.port >= 1 && payload.port <= 65535 && port == payload.port);
            } else {
                require(!port);
            }
            if constexpr (std::is_same_v<Payload, CoreMessage::StoreSecret> ||
                          std::is_same_v<Payload, CoreMessage::DeleteSecret>) {
                require(ProviderID::isValid(payload.provider));
            }
            if constexpr (std::is_same_v<Payload, CoreMessage::Attention>) {
                require(payload.count >= 0 && payload.count < 1'000'000'000);
            }
            if constexpr (std::is_same_v<Payload, CoreMessage::Language>) {
                require(ShellLanguage::known(payload.code) == payload.code);
            }
        },
        message->value);
}

// The splitting rule, byte by byte: the oracle for the splitter.
struct ModelSplitter {
    std::size_t limit;
    std::vector<std::string> lines;
    std::string open;
    bool cut = false;

    void append(const std::string& chunk) {
        for (const char byte : chunk) {
            if (byte == '\n') {
                lines.push_back(UnicodeText::toValidUTF8(open));
                open.clear();
            } else {
                open.push_back(byte);
            }
        }
        if (open.size() > limit) {
            cut = true;
            lines.push_back(UnicodeText::toValidUTF8(open));
            open.clear();
        }
    }
    void finish() {
        if (!open.empty()) {
            lines.push_back(UnicodeText::toValidUTF8(open));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto limit = input.ConsumeIntegralInRange<std::size_t>(0, maxLimit);
    std::vector<std::string> lines;
    LineSplitter splitter(
        [&lines, limit](const std::string& line) {
            require(UnicodeText::isValidUTF8(line));
            require(line.find('\n') == std::string::npos);
            // Each byte read becomes at most one character, and no more than the limit and one read pile up.
            require(UnicodeText::scalarCount(line) <= limit + maxRead);
            checkMessage(line);
            lines.push_back(line);
        },
        limit);
    ModelSplitter model{limit, {}, {}};
    std::string stream;
    while (input.remaining_bytes() > 0) {
        const auto chunk = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, maxRead));
        stream += chunk;
        splitter.append(chunk);
        model.append(chunk);
    }
    splitter.finish();
    model.finish();

    require(lines == model.lines);
    // Without a cut, valid text comes back whole: the lines joined by line feeds are the stream.
    if (!model.cut && UnicodeText::isValidUTF8(stream)) {
        std::string joined;
        for (const auto& line : lines) {
            joined += line + "\n";
        }
        if (!stream.empty() && stream.back() != '\n') {
            joined.pop_back();
        }
        require(joined == stream);
    }
    // The whole input as one line, however malformed, is text or a message, never a crash.
    checkMessage(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
