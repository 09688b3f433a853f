# The portal page is linked into the runner as PORTAL_PAGE_HTML / PORTAL_PAGE_HTML_size.
lumo_embed_file(lumo_runner_core PORTAL_PAGE_HTML ${CMAKE_CURRENT_SOURCE_DIR}/src/portal_page.html)
