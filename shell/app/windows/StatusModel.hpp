#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

// What the main window's status overlay says while the core is not serving the web UI. Main thread only.
class StatusModel {
public:
    // A spinner with a title and perhaps a detail, while the core starts or waits to restart.
    struct Starting {
        std::string title;
        std::optional<std::string> detail;
        bool operator==(const Starting&) const = default;
    };
    // Starting the core failed for good: the reason and the core's last log lines.
    struct Failed {
        std::string message;
        std::vector<std::string> log;
        bool operator==(const Failed&) const = default;
    };
    // The page shows; the overlay says nothing.
    struct Hidden {
        bool operator==(const Hidden&) const = default;
    };
    using Phase = std::variant<Starting, Failed, Hidden>;

    // Starts with "Starting Code…" and no detail.
    StatusModel();

    const Phase& phase() const { return phase_; }
    // Tells the view only when the phase really changes.
    void setPhase(Phase phase);
    // For the one view that draws the model.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // "Restarting Code…" after the page had loaded once, "Starting Code…" before.
    static std::string startingTitle(bool restart);
    // "Trying again in 0.5 seconds.": always one digit after the point.
    static std::string restartDetail(double seconds);
    // The log lines as Copy Log puts them on the clipboard: joined by line feeds, none at the end.
    static std::string logText(const std::vector<std::string>& lines);

private:
    Phase phase_;
    std::function<void()> onChange_;
};

} // namespace ostrel
