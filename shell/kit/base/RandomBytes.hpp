#pragma once

#include <cstddef>
#include <string>

namespace ostrel {

// count bytes from getrandom(2). Stops the program if the system gives none: what they are for (a
// launch token, an installation number) must never be weak or predictable.
std::string randomBytes(std::size_t count);

} // namespace ostrel
