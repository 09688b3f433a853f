// The shared progress record of app installs: the rows the installers write, one consistent
// snapshot for readers, and the GET /api/v1/install-status route.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/response.h"
#include "install/install_record.h"
#include "web/route.h"

namespace lumo {

// One step of an install as the portal shows it.
enum class InstallStep {
  DownloadStarts,   // store install: fetching the package
  DownloadFailed,   // store install: every candidate failed
  Unpacking,        // store install: extracting
  Done,             // store install: finished
  UploadReceived,   // phone upload: body received, extracting
  UploadInstalled,  // phone upload: finished
};

// Sets status, progress and message of the step under one hold of the lock; `app_id` replaces the
// record's id when given (the steps that start an install name it).
void set_install_step(InstallStatus& status, InstallStep step,
                      std::optional<std::string> app_id = std::nullopt);

// Takes the one install slot for `app_id`. When another install holds it, the id of that app.
std::optional<std::string> take_install_slot(InstallStatus& status, const std::string& app_id);
// Frees the slot, after writing the install's last step when one is given, under one hold of the
// lock: a reader who sees the last step can start the next install at once.
void finish_install(InstallStatus& status, std::optional<InstallStep> last_step = std::nullopt);
// The answer to an install request while `running` is installed: 409 with an "error" text that
// names it, for the page to show.
http::Response install_busy_reply(const std::string& running);
// Ends the install as failed ("error", 0) with `message` saying why, and frees the slot under
// the same hold of the lock, as finish_install does.
void set_install_failure(InstallStatus& status, std::string message);

// A copy of all four fields taken under one hold of the lock.
InstallStatusRecord install_status_snapshot(InstallStatus& status);

// {"app_id":..,"status":..,"progress":N,"message":..}: the record's own field order.
std::string install_status_json(const InstallStatusRecord& record);

// GET /api/v1/install-status
void handle_install_status(RouteInput& input);

}  // namespace lumo
