// GET /api/v1/download: a file as it is, a folder as a ZIP archive streamed while it is built.
#pragma once

#include "web/route.h"

namespace lumo {

// GET /api/v1/download?path=
void handle_download(RouteInput& input);

}  // namespace lumo
