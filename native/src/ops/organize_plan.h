// What Smart Organize would do to a folder, worked out before anything is touched.
#pragma once

namespace lumo {

struct OrganizePlan {};

}  // namespace lumo
