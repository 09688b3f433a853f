/*
 * Handles POST /api/v1/delete: the "path" query is checked against the storage root, the root
 * itself is refused, and remove_beneath deletes the item named by the checked components relative
 * to the root, answering 400, 500 or success JSON.
 */
#include "files/delete_route.h"

#include <filesystem>
#include <string>

#include "files/safe_delete.h"
#include "web/replies.h"
#include "web/request_path.h"

namespace lumo {

namespace fs = std::filesystem;

void handle_delete(RouteInput& input) {
  const std::string path = query_path_text(input, "path", PathUse::Change);
  const auto cannot_delete_root = [&input] {
    (void)input.reply(text_reply(400, R"({"error":"Cannot delete root"})"));
  };
  // An empty path names the root and is refused before any checking.
  if (path.empty()) return cannot_delete_root();
  const auto target = check_request_path(input.context.storage_root, path, PathUse::Change);
  if (!target) {
    (void)input.reply(text_reply(400, R"({"error":"Invalid path"})"));
    return;
  }
  if (target->is_root()) return cannot_delete_root();
  fs::path relative;
  for (const std::string& part : target->components) relative /= part;
  if (Status removed = remove_beneath(input.context.storage_root, relative); !removed) {
    (void)input.reply(text_reply(500, R"({"error":"Failed to delete"})"));
    return;
  }
  (void)input.reply(json_response(R"({"success":true})"));
}

}  // namespace lumo
