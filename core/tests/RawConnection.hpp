#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::coretest {

// A TCP connection to 127.0.0.1:`port` that sends bytes exactly as given, for framings that HTTP clients
// will not produce.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the core no longer takes what is sent.
    bool send(std::string_view bytes);
    // Whether some of an answer has arrived, without waiting.
    bool answerArrived() const;
    // The status code of the answer, read up to the end of its headers; nothing when none comes.
    std::optional<int> readStatus();

private:
    int socket_ = -1;
};

} // namespace ostrel::coretest
