/*
 * Handles a package uploaded from the phone: checks appId, takes the install slot, stores the body
 * as <appId>.zip in a private temp folder, installs it into Apps/<appId> under the storage root
 * and writes the version file. Once the slot is taken, each way out frees it: finish_install with
 * no step when receiving fails, set_install_failure when the install fails, and finish_install
 * with UploadInstalled on success.
 */
#include "install/install_upload.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "fs/beneath.h"
#include "install/install_status.h"
#include "install/package_install.h"
#include "install/private_temp_folder.h"
#include "posix/errno_text.h"
#include "store/app_versions.h"
#include "utf8_text.h"
#include "web/received_file.h"
#include "web/replies.h"
#include "web/request_path.h"

namespace lumo {

namespace fs = std::filesystem;

void handle_install_upload(RouteInput& input) {
  const std::string app_id = query_path_text(input, "appId", PathUse::Change);
  // A missing appId, or one plain_app_id refuses, is answered before the slot is taken or the body
  // read.
  if (!input.query.contains("appId") || !plain_app_id(app_id))
    return (void)input.reply(text_reply(400, R"({"error":"Missing appId"})"));
  std::optional<std::string> version;
  if (const auto it = input.query.find("version"); it != input.query.end()) version = it->second;

  // With no status record the upload runs without a slot and without progress rows.
  InstallStatus* const status = input.context.install_status.get();
  if (status) {
    if (auto busy = take_install_slot(*status, app_id))
      return (void)input.reply(install_busy_reply(*busy));
    set_install_step(*status, InstallStep::UploadReceived, app_id);
  }

  const std::string zip_name = app_id + ".zip";
  PrivateTempFolder temp;
  // This error stands when the temp folder has no path, its text taken from the errno left at that
  // point.
  Status received = make_error(errno_text(errno));
  if (!temp.path().empty()) {
    // The body is written through a handle on the temp folder opened without following links.
    const auto dir = open_beneath(temp.path(), {}, LinkRule::Never, false);
    received = dir ? receive_body_as(input.request, dir->get(), zip_name) : Status(dir.error());
  }
  if (!received) {
    if (status) finish_install(*status);  // the status stays at its "extracting" row
    return (void)input.reply(error_reply(500, received.error().message));
  }

  const fs::path& root = input.context.storage_root;
  const fs::path app_folder = root / "Apps" / app_id;
  const auto installed = install_app_zip(temp.path() / zip_name, app_folder, root, zip_name);
  if (!installed) {
    if (input.context.install_status)
      set_install_failure(*input.context.install_status, installed.error().message);
    return (void)input.reply(error_reply(500, installed.error().message));
  }
  // install_app_zip already wrote this folder's version file with no version; this call passes the
  // query's version, or none.
  write_app_version_file(app_folder, app_id, root, version);

  if (status) finish_install(*status, InstallStep::UploadInstalled);
  (void)input.reply(json_response(R"({"message":"Cài đặt thành công!","success":true})"));
}

}  // namespace lumo
