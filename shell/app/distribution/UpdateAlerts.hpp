#pragma once

#include "app/runtime/Alert.hpp"
#include "site/UpdateManifest.hpp"
#include "update/Installation.hpp"

#include <string_view>

// The alerts of update checks and in-place updates: their texts, buttons and keys.
namespace ostrel::UpdateAlerts {

// What the user chose in the alert about an available update.
enum class Choice { update, whatsNew, later };

// "Update" (default), "What's New" when the manifest has notes, "Later" (Escape); the critical style and
// texts for a critical update.
Alert available(const UpdateManifest& update, std::string_view appVersion);
Choice availableChoice(const UpdateManifest& update, std::size_t button);

Alert upToDate(std::string_view appVersion);
Alert checkFailed(std::string_view siteName);

// When the update of a directly distributed installation failed: "Download" (default) opens the
// manifest's download, "Cancel" (Escape) does nothing.
Alert installFailed(std::string_view siteName);

// When the user asks to update a copy that others update (the system's package manager) or that does not
// update itself (a development build, a copy installed by hand): who updates it, and "OK".
Alert notUpdatedInPlace(InstallationKind kind, std::string_view siteName);

} // namespace ostrel::UpdateAlerts
