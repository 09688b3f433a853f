# The portal page is linked into the runner as PORTAL_PAGE_HTML / PORTAL_PAGE_HTML_size.
lumo_embed_file(lumo_runner_core PORTAL_PAGE_HTML ${CMAKE_CURRENT_SOURCE_DIR}/src/portal/portal_page.html)
# The share page templates, linked in as SHARE_*_TEMPLATE / SHARE_*_TEMPLATE_size.
set(LUMO_SHARE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/share)
lumo_embed_file(lumo_runner_core SHARE_PAGE_TEMPLATE ${LUMO_SHARE_DIR}/share_page.html)
lumo_embed_file(lumo_runner_core SHARE_FILE_LIST_TEMPLATE ${LUMO_SHARE_DIR}/share_file_list.html)
lumo_embed_file(lumo_runner_core SHARE_FILE_ROW_TEMPLATE ${LUMO_SHARE_DIR}/share_file_row.html)
lumo_embed_file(lumo_runner_core SHARE_NOT_FOUND_TEMPLATE ${LUMO_SHARE_DIR}/share_not_found.html)
