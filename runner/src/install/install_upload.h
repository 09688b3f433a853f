// Installing an app package that the phone downloaded and uploads: POST /api/v1/install-upload.
#pragma once

#include <string_view>

#include "web/route.h"

namespace lumo {

// An app id from a request that may name a folder: one plain component (not empty, ".", "..", no
// "/" or "\"), no NUL, valid UTF-8.
bool plain_app_id(std::string_view id);

// POST /api/v1/install-upload?appId=<id>&version=<v>, the body being the package. Answers after
// the install ended.
void handle_install_upload(RouteInput& input);

}  // namespace lumo
