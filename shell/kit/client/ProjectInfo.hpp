#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace ostrel {

// A project known to the core.
struct ProjectInfo {
    std::string id;
    std::string name;
    std::string path;

    bool operator==(const ProjectInfo&) const = default;

    // Every member is required: a missing one or one of another type throws nlohmann::json::exception.
    // Other members are ignored.
    static ProjectInfo fromJSON(const nlohmann::json& object);
};

} // namespace ostrel
