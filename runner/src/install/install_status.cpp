/*
 * Keeps the one install record and the one install slot behind InstallStatus's mutex, and turns
 * the record into the JSON the portal polls. Installers take the slot with take_install_slot,
 * write steps with set_install_step, and end with finish_install or set_install_failure, each of
 * which frees the slot in the same lock hold as its final write. Readers take a whole copy through
 * install_status_snapshot, so status, progress and message always belong to the same write.
 */
#include "install/install_status.h"

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>

#include "web/json_text.h"
#include "web/replies.h"

namespace lumo {
namespace {

// One step's status word, percent and message, as step_row hands them out.
struct StepRow {
  const char* status;
  std::uint32_t progress;
  const char* message;
};

StepRow step_row(InstallStep step) {
  switch (step) {
    case InstallStep::DownloadStarts:
      return {"downloading", 25, "Đang tải gói cài đặt từ máy chủ..."};
    case InstallStep::DownloadFailed:
      return {"error", 0,
              "Tải thất bại. Vui lòng kiểm tra kết nối internet của máy TrimUI hoặc chọn Cài qua "
              "4G ĐT."};
    case InstallStep::Unpacking:
      return {"extracting", 70, "Đang giải nén và cấu hình quyền thực thi..."};
    case InstallStep::Done:
      return {"completed", 100, "Cài đặt hoàn tất!"};
    case InstallStep::UploadReceived:
      return {"extracting", 60, "Đang nhận file từ điện thoại và giải nén..."};
    case InstallStep::UploadInstalled:
      return {"completed", 100, "Cài đặt hoàn tất từ điện thoại!"};
  }
  // Reached only for a value outside the named steps; the record then shows an error with an empty
  // message.
  return {"error", 0, ""};
}

void write_row(InstallStatusRecord& record, InstallStep step) {
  const StepRow row = step_row(step);
  // The row's C strings are copied into the record's own strings.
  record.status = row.status;
  record.progress = row.progress;
  record.message = row.message;
}

}  // namespace

void set_install_step(InstallStatus& status, InstallStep step, std::optional<std::string> app_id) {
  std::lock_guard lock(status.mutex);
  if (app_id) status.record.app_id = std::move(*app_id);
  write_row(status.record, step);
}

std::optional<std::string> take_install_slot(InstallStatus& status, const std::string& app_id) {
  std::lock_guard lock(status.mutex);
  // With the slot held, the holder's id is returned and running is left unchanged, even when it
  // names the same app.
  if (status.running) return status.running;
  status.running = app_id;
  return std::nullopt;
}

void finish_install(InstallStatus& status, std::optional<InstallStep> last_step) {
  std::lock_guard lock(status.mutex);
  if (last_step) write_row(status.record, *last_step);
  status.running.reset();
}

http::Response install_busy_reply(const std::string& running) {
  nlohmann::json busy = nlohmann::json::object();
  busy["error"] = "Đang cài đặt " + running + ". Vui lòng đợi cài đặt xong rồi thử lại.";
  return text_reply(409, json_text(busy));
}

void set_install_failure(InstallStatus& status, std::string message) {
  std::lock_guard lock(status.mutex);
  status.record.status = "error";
  status.record.progress = 0;
  status.record.message = std::move(message);
  status.running.reset();
}

InstallStatusRecord install_status_snapshot(InstallStatus& status) {
  std::lock_guard lock(status.mutex);
  return status.record;
}

std::string install_status_json(const InstallStatusRecord& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["app_id"] = record.app_id;
  j["status"] = record.status;
  j["progress"] = record.progress;
  j["message"] = record.message;
  // -1 gives one line with no indents; replace puts U+FFFD in place of invalid UTF-8 in the id or
  // message instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void handle_install_status(RouteInput& input) {
  InstallStatusRecord record;
  // With no install record in the context, the default record (status "idle", progress 0) is
  // answered.
  if (input.context.install_status) record = install_status_snapshot(*input.context.install_status);
  (void)input.reply(json_response(install_status_json(record)));
}

}  // namespace lumo
