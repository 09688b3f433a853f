# The portal page in headless Chromium against the real runner and the HTTPS catalog stand-in.
# Host builds only: the tests drive the x86-64 runner with Debian's chromium, chromium-driver and
# python3-selenium (installed by scripts/setup). Screenshots go to build/<preset>/screenshots.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

set(LUMO_BROWSER_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/browser)
set(LUMO_BROWSER_WORK_DIR ${CMAKE_BINARY_DIR}/browser-tests)
file(MAKE_DIRECTORY ${LUMO_BROWSER_WORK_DIR})

# lumo_browser_test(<name> <module.Class> [WAITING_FOR <route text>])
# A test whose route is not in the runner yet is registered disabled, with the route it waits for
# in its label, so ctest lists it as not run instead of passing it.
function(lumo_browser_test name target)
  cmake_parse_arguments(ARG "" "WAITING_FOR" "" ${ARGN})
  set(test_name runner_browser_${name})
  add_test(NAME ${test_name}
           COMMAND /usr/bin/python3 -m unittest -v ${target}
           WORKING_DIRECTORY ${LUMO_BROWSER_WORK_DIR})
  set_tests_properties(${test_name} PROPERTIES
    ENVIRONMENT "PYTHONPATH=${LUMO_BROWSER_TEST_DIR};PYTHONDONTWRITEBYTECODE=1;LUMO_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};LUMO_STANDIN=${CMAKE_SOURCE_DIR}/common/tests/support/catalog_standin.py;LUMO_SHOT_DIR=${CMAKE_BINARY_DIR}/screenshots;LUMO_AXE=${CMAKE_SOURCE_DIR}/.cache/axe-core/node_modules/axe-core/axe.min.js"
    TIMEOUT 900
    PROCESSORS 2
    LABELS browser)
  if(ARG_WAITING_FOR)
    set_tests_properties(${test_name} PROPERTIES
      DISABLED TRUE
      LABELS "browser;waiting for ${ARG_WAITING_FOR}")
  endif()
endfunction()

lumo_browser_test(tabs portal_files_test.TabsAndHeader)
lumo_browser_test(files portal_files_test.FileBrowser)
lumo_browser_test(extract_dialog portal_extract_test.ExtractDialog)
lumo_browser_test(extract portal_extract_test.Extraction)
lumo_browser_test(upload_cards portal_upload_test.UploadCards)
lumo_browser_test(upload portal_upload_test.Upload)
lumo_browser_test(store_catalog portal_store_test.StoreCatalog)
lumo_browser_test(store_installed portal_store_test.StoreInstalledOnly)
lumo_browser_test(store_cache portal_store_test.StoreCatalogCache)
lumo_browser_test(store_runner_list portal_store_test.StoreRunnerList)
lumo_browser_test(store_install portal_store_test.StoreInstall)
lumo_browser_test(store_phone_relay portal_store_test.StorePhoneRelay)
lumo_browser_test(screenshots portal_shots_test.Screenshots)
lumo_browser_test(share_page share_page_test.SharePage)
lumo_browser_test(connection portal_access_test.Connection)
lumo_browser_test(keyboard portal_access_test.KeyboardWalk)
lumo_browser_test(upload_destination portal_access_test.UploadDestination)
lumo_browser_test(axe portal_access_test.Axe)
lumo_browser_test(phone_widths portal_access_test.PhoneWidths)
