// Feeds arbitrary core output in arbitrary pieces through the line splitter and the message parser.
#include "CoreMessage.hpp"
#include "LineReader.hpp"
#include "ProviderID.hpp"
#include "ShellLanguage.hpp"
#include "UnicodeText.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::string stream;
    std::vector<std::string> lines;
    LineSplitter splitter([&lines](const std::string& line) {
        require(UnicodeText::isValidUTF8(line));
        require(line.find('\n') == std::string::npos);
        // Each byte read becomes at most one character, and no more than the limit and one read pile up.
        require(UnicodeText::scalarCount(line) <= LineSplitter::maxPendingBytes + LineReader::readSize);
        checkMessage(line);
        lines.push_back(line);
    });
    const auto feed = [&](const std::string& chunk) {
        stream += chunk;
        splitter.append(chunk);
    };

    bool longRunUsed = false;
    while (input.remaining_bytes() > 0) {
        // Now and then a run of one byte long enough to pass the limit, fed one read at a time.
        if (!longRunUsed && input.ConsumeIntegralInRange<int>(0, 15) == 0) {
            longRunUsed = true;
            const auto length =
                input.ConsumeIntegralInRange<std::size_t>(0, 2 * LineSplitter::maxPendingBytes);
            const std::string run(LineReader::readSize, input.ConsumeIntegral<char>());
            for (std::size_t fed = 0; fed < length; fed += run.size()) {
                feed(run.substr(0, std::min(run.size(), length - fed)));
            }
            continue;
        }
        const auto chunkSize = input.ConsumeIntegralInRange<std::size_t>(0, LineReader::readSize);
        feed(input.ConsumeBytesAsString(chunkSize));
    }
    splitter.finish();

    // Without a cut the lines are exactly the stream split at its line feeds.
    if (stream.size() <= LineSplitter::maxPendingBytes) {
        std::size_t lineFeeds = 0;
        for (const char byte : stream) {
            lineFeeds += byte == '\n' ? 1 : 0;
        }
        require(lines.size() == lineFeeds + (stream.empty() || stream.back() == '\n' ? 0 : 1));
        if (UnicodeText::isValidUTF8(stream)) {
            std::string joined;
            for (const auto& line : lines) {
                joined += line + "\n";
            }
            if (!stream.empty() && stream.back() != '\n') {
                joined.pop_back();
            }
            require(joined == stream);
        }
    }
    return 0;
}
