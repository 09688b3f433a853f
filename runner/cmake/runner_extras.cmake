# The portal page is linked into the runner as PORTAL_PAGE_HTML / PORTAL_PAGE_HTML_size, assembled
# from the pieces in src/portal/page in this order: the markup wraps the style pieces (one <style>
# element) and the script pieces (one <script> element: one scope, run in this order).
lumo_embed_pieces(lumo_runner_core PORTAL_PAGE_HTML
  OUTPUT portal_page.html
  DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/portal/page
  PIECES
    page_start.html
    base.css
    files_send.css
    dialogs_store.css
    page_body.html
    common.js
    files.js
    upload_extract.js
    store_cards.js
    store_catalog.js
    store_install.js
    start.js
    page_end.html)
# The share page templates, linked in as SHARE_*_TEMPLATE / SHARE_*_TEMPLATE_size.
set(LUMO_SHARE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/share)
lumo_embed_file(lumo_runner_core SHARE_PAGE_TEMPLATE ${LUMO_SHARE_DIR}/share_page.html)
lumo_embed_file(lumo_runner_core SHARE_FILE_LIST_TEMPLATE ${LUMO_SHARE_DIR}/share_file_list.html)
lumo_embed_file(lumo_runner_core SHARE_FILE_ROW_TEMPLATE ${LUMO_SHARE_DIR}/share_file_row.html)
lumo_embed_file(lumo_runner_core SHARE_NOT_FOUND_TEMPLATE ${LUMO_SHARE_DIR}/share_not_found.html)
