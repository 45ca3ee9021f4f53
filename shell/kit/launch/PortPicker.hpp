#pragma once

namespace ostrel::PortPicker {

// A port that was free on 127.0.0.1 at the moment of the call. Throws std::system_error.
int freeLoopbackPort();

} // namespace ostrel::PortPicker
