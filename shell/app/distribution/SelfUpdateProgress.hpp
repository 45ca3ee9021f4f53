#pragma once

#include <functional>
#include <optional>

namespace ostrel {

// The phase of an in-place update, as the progress window shows it. Observers hear only of changes.
class SelfUpdateProgress {
public:
    struct Phase {
        enum class Kind { downloading, preparing, installing, waitingToQuit };
        Kind kind = Kind::preparing;
        // Downloading only: the share received, from 0 to 1, while the total size is known.
        std::optional<double> fraction;

        bool operator==(const Phase&) const = default;

        static Phase downloading(std::optional<double> fraction) { return {Kind::downloading, fraction}; }
        static Phase preparing() { return {Kind::preparing, std::nullopt}; }
        static Phase installing() { return {Kind::installing, std::nullopt}; }
        static Phase waitingToQuit() { return {Kind::waitingToQuit, std::nullopt}; }
    };

    const Phase& phase() const { return phase_; }
    void set(const Phase& phase);

    void setOnChange(std::function<void(const Phase&)> onChange) { onChange_ = std::move(onChange); }

private:
    Phase phase_;
    std::function<void(const Phase&)> onChange_;
};

} // namespace ostrel
