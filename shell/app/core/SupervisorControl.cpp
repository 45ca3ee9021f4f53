/*
 * Wraps a CoreSupervisor behind the SupervisorControl interface: superviseCore() builds the
 * adapter, whose constructor makes the supervisor. Handlers, start, stop and log requests are
 * passed straight through, with no state or locking added, so the interface's rules on order and
 * blocking hold as written.
 */
#include "app/core/SupervisorControl.hpp"

namespace ostrel {

namespace {

class KitSupervisor final : public SupervisorControl {
public:
    explicit KitSupervisor(SupervisorConfig config) : supervisor_(CoreSupervisor::make(std::move(config))) {}

    void setHandlers(CoreSupervisor::StateHandler state, CoreSupervisor::LogHandler log,
                     CoreSupervisor::MessageHandler message) override {
        supervisor_->setHandlers(std::move(state), std::move(log), std::move(message));
    }
    void start() override { supervisor_->start(); }
    void stop() override { supervisor_->stop(); }
    std::vector<std::string> recentLog() override { return supervisor_->recentLog(); }

private:
    std::shared_ptr<CoreSupervisor> supervisor_;
};

} // namespace

std::shared_ptr<SupervisorControl> superviseCore(SupervisorConfig config) {
    return std::make_shared<KitSupervisor>(std::move(config));
}

} // namespace ostrel
