// Every screen of the explorer, for the frame loop's dispatch.
#pragma once

#include "screens/browse/browse_screen.h"
#include "screens/confirm_delete/confirm_delete_screen.h"
#include "screens/extract_zip/extract_zip_screen.h"
#include "screens/operations_menu/operations_menu_screen.h"
#include "screens/organize_preview/organize_preview_screen.h"
#include "screens/share_qr/share_qr_screen.h"
#include "screens/text_view/text_view_screen.h"
#include "screens/update/update_screen.h"
#include "screens/wifi_menu/wifi_menu_screen.h"
#include "screens/wifi_qr/wifi_qr_screen.h"
