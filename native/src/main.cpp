// lumo-file-native: the handheld's framebuffer file explorer.
#include "explorer_app.h"
#include "zip/zip_archive.h"

int main() {
  lumo::load_time_zone_once();
  return lumo::run_explorer();
}
