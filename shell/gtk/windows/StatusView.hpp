#pragma once

#include "app/windows/StatusModel.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace ostrel {

// The status overlay: a spinner with a title (and perhaps a detail) while the core starts, or the
// failure panel with the reason, the core's last log lines, Copy Log, Quit and Try Again (the default
// on Return). Redraws whenever its model changes. Main thread only.
class StatusView {
public:
    StatusView(StatusModel& model, std::function<void()> retry, std::function<void()> quit);
    ~StatusView();
    StatusView(const StatusView&) = delete;
    StatusView& operator=(const StatusView&) = delete;

    // Covers the whole content of the window, edge to edge.
    GtkWidget* widget() const { return root_.get(); }
    // Gives the keyboard to Try Again when the failure panel shows.
    void focusDefault();

private:
    void render();
    GtkWidget* progressLayout(const StatusModel::Starting& starting);
    GtkWidget* failureLayout(const StatusModel::Failed& failed);

    StatusModel& model_;
    std::function<void()> retry_;
    std::function<void()> quit_;
    GObjectPtr<GtkWidget> root_;
    GtkWidget* tryAgain_ = nullptr; // inside root_ while the failure panel shows
};

} // namespace ostrel
