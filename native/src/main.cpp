// lumo-file-native: the handheld's framebuffer file explorer.
#include "explorer_app.h"

int main() {
  return lumo::run_explorer();
}
