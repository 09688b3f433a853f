// Installing an app package that the phone downloaded and uploads: POST /api/v1/install-upload.
#pragma once

#include "web/route.h"

namespace lumo {

// POST /api/v1/install-upload?appId=<id>&version=<v>, the body being the package. Answers after
// the install ended.
void handle_install_upload(RouteInput& input);

}  // namespace lumo
