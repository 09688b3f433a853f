// POST /api/v1/delete: removing a file or folder below the storage root.
#pragma once

#include "web/route.h"

namespace lumo {

// POST /api/v1/delete?path=
void handle_delete(RouteInput& input);

}  // namespace lumo
