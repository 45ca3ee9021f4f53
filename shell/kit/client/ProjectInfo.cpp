/*
 * Reads a project from JSON, leaving the type and presence checks to at() and get().
 */
#include "client/ProjectInfo.hpp"

namespace ostrel {

ProjectInfo ProjectInfo::fromJSON(const nlohmann::json& object) {
    return ProjectInfo{
        object.at("id").get<std::string>(),
        object.at("name").get<std::string>(),
        object.at("path").get<std::string>(),
    };
}

} // namespace ostrel
