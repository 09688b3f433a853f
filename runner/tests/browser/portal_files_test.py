"""The portal page's header, tabs and file browser in headless Chromium against the real runner on
a fixture card."""

import io
import os
import unittest
import zipfile

from files_pane import GAME, MARKUP_NAME, ODD, ODD_NAME, ROOT_ROWS, BrowserPane
from portal_browser import write

class TabsAndHeader(BrowserPane):
    def active(self):
        return self.browser.js(
            "return [Array.from(document.querySelectorAll('.tab-btn.active')).map(e => e.id),"
            " Array.from(document.querySelectorAll('.tab-pane')).filter("
            "   e => getComputedStyle(e).display !== 'none').map(e => e.id)];")

    def test_start_tab_comes_from_the_query_then_the_fragment(self):
        cases = [
            ("", ["tabBtnApps"], ["paneApps"]),
            ("?tab=apps", ["tabBtnApps"], ["paneApps"]),
            ("?tab=get", ["tabBtnFiles"], ["paneFiles"]),
            ("?tab=files", ["tabBtnFiles"], ["paneFiles"]),
            ("?tab=send", ["tabBtnSend"], ["paneSend"]),
            ("?tab=xyz", ["tabBtnApps"], ["paneApps"]),
            ("?x=1#upload", ["tabBtnSend"], ["paneSend"]),
            ("?x=2#files", ["tabBtnFiles"], ["paneFiles"]),
            ("?x=3#", ["tabBtnApps"], ["paneApps"]),
            ("?tab=get#upload", ["tabBtnFiles"], ["paneFiles"]),
        ]
        for query, buttons, panes in cases:
            with self.subTest(query=query):
                self.open_page(query)
                self.assertEqual(self.active(), [buttons, panes])
        self.assert_no_alert()

    def test_tab_buttons_switch_panes_and_the_browser_keeps_its_folder(self):
        self.open_page("?tab=files")
        self.wait_listing("/", ROOT_ROWS)
        self.click_row("Roms")
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        self.browser.find("#tabBtnSend").click()
        self.assertEqual(self.active(), [["tabBtnSend"], ["paneSend"]])
        self.browser.find("#tabBtnFiles").click()
        self.assertEqual(self.active(), [["tabBtnFiles"], ["paneFiles"]])
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        self.assert_no_console_errors()

    def test_header_shows_the_device_status_as_text(self):
        self.open_page("?tab=files")
        status = self.browser.wait(
            "document.getElementById('deviceSubtitle').textContent !== 'Đang kết nối thiết bị...'"
            " && [document.getElementById('deviceSubtitle').textContent,"
            "     document.getElementById('ipBadge').textContent,"
            "     document.getElementById('storageBadge').textContent]")
        self.assertEqual(status[0], "TrimUI Handheld (StockOS)")
        self.assertRegex(status[1], r"^\d+\.\d+\.\d+\.\d+$")
        self.assertRegex(status[2], r"^\d+(\.\d)? (B|KB|MB|GB) Trống$")
        self.assertEqual(self.browser.js("return document.title;"),
                         "Lumo-Connect — TrimUI Handheld Companion")
        self.assertEqual(self.browser.js("return document.documentElement.lang;"), "vi")
        self.assert_no_console_errors()


class FileBrowser(BrowserPane):
    def test_list_enter_go_up_and_refresh(self):
        self.open_page("?tab=files")
        self.wait_listing("/", ROOT_ROWS)
        parent = self.browser.find("#btnParentDir")
        self.wait_parent_button("0.3")
        self.assertEqual(parent.value_of_css_property("pointer-events"), "none")
        icons = self.browser.js("return Array.from(document.querySelectorAll('#fileList .file-icon'))"
                                ".map(e => e.textContent);")
        self.assertEqual(icons, ["📁", "📁", "📄", "📄", "📦"])
        # Only the archive gets an extract button.
        self.assertEqual(len(self.browser.find_all('#fileList [title="Giải nén file .ZIP"]')), 1)

        self.click_row("Roms")
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        self.wait_parent_button("1")
        self.click_row("GBA")
        self.wait_listing("/Roms/GBA", ["game.gba", "Pokemon Ruby.gba"])
        self.assertEqual(self.browser.find_all("#fileList .file-size")[1].text, "4 B")
        parent.click()
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        parent.click()
        self.wait_listing("/", ROOT_ROWS)

        self.click_row("Empty")
        self.browser.wait("document.getElementById('fileList').textContent === 'Thư mục trống'")
        write(self.path("Empty", "new.txt"), b"new")
        self.browser.find('[title="Làm mới"]').click()
        self.wait_listing("/Empty", ["new.txt"])
        self.assert_no_console_errors()
        self.assert_no_alert()

    def test_markup_in_a_file_name_is_shown_as_text(self):
        self.open_page("?tab=files")
        self.wait_listing("/", ROOT_ROWS)
        self.assertEqual(self.browser.js("return document.querySelectorAll('#fileList img').length;"), 0)
        self.assert_no_alert()
        # The delete question shows the name as written; saying no deletes nothing.
        self.click_action(MARKUP_NAME, "Xóa")
        alert = self.browser.driver.switch_to.alert
        self.assertEqual(alert.text, "Xác nhận xóa: %s?" % MARKUP_NAME)
        alert.dismiss()
        self.assertTrue(os.path.exists(self.path(MARKUP_NAME)))
        self.assert_no_alert()
        self.assert_no_console_errors()

    def test_download_a_file_by_link_and_by_row_and_a_folder_as_zip(self):
        self.open_page("?tab=files")
        self.wait_listing("/", ROOT_ROWS)
        href = self.row(ODD_NAME).find_element("css selector", '[title="Tải về"]').get_attribute("href")
        self.assertTrue(href.endswith("/api/v1/download?path=a%26b%20%231%2B2%25.txt"), href)

        folder = self.fresh_downloads("odd")
        self.click_action(ODD_NAME, "Tải về")
        _, data = self.wait_one_download(folder)
        self.assertEqual(data, ODD)

        self.click_row("Roms")
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        self.click_row("GBA")
        self.wait_listing("/Roms/GBA", ["game.gba", "Pokemon Ruby.gba"])
        folder = self.fresh_downloads("game")
        self.click_row("game.gba")  # a file row downloads the file
        name, data = self.wait_one_download(folder)
        self.assertEqual((name, data), ("game.gba", GAME))

        self.browser.find("#btnParentDir").click()
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        folder = self.fresh_downloads("folder")
        self.click_action("GBA", "Tải cả thư mục .ZIP")
        name, data = self.wait_one_download(folder)
        self.assertEqual(name, "GBA.zip")
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            self.assertIsNone(z.testzip())
            files = {n: z.read(n) for n in z.namelist() if not n.endswith("/")}
        self.assertEqual(files, {"game.gba": GAME, "Pokemon Ruby.gba": b"ruby"})
        self.assert_no_console_errors()

    def test_delete_only_after_confirming(self):
        self.open_page("?tab=files")
        self.wait_listing("/", ROOT_ROWS)
        self.click_action(ODD_NAME, "Xóa")
        self.browser.driver.switch_to.alert.dismiss()
        self.assertTrue(os.path.exists(self.path(ODD_NAME)))

        self.click_action(ODD_NAME, "Xóa")
        alert = self.browser.driver.switch_to.alert
        self.assertEqual(alert.text, "Xác nhận xóa: %s?" % ODD_NAME)
        alert.accept()
        self.wait_toast("Đã xóa!")
        self.wait_listing("/", [n for n in ROOT_ROWS if n != ODD_NAME])
        self.assertFalse(os.path.exists(self.path(ODD_NAME)))

        # A whole folder, by its path below the current folder.
        self.click_row("Roms")
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        self.click_action("GBA", "Xóa")
        alert = self.browser.driver.switch_to.alert
        self.assertEqual(alert.text, "Xác nhận xóa: Roms/GBA?")
        alert.accept()
        self.wait_listing("/Roms", ["Game.v2.zip", "readme.txt"])
        self.assertFalse(os.path.exists(self.path("Roms", "GBA")))
        self.assertTrue(os.path.exists(self.path("Roms", "readme.txt")))

        # The file went away behind the page's back: the runner refuses, the page says so and
        # gives the runner's reason.
        os.remove(self.path("Roms", "readme.txt"))
        self.click_action("readme.txt", "Xóa")
        self.browser.driver.switch_to.alert.accept()
        reason = self.runner_error("POST", "/api/v1/delete?path=Roms%2Freadme.txt")
        self.wait_toast("Không thể xóa! (%s)" % reason)
        self.assert_no_console_errors(allowed=["/api/v1/delete?path=Roms%2Freadme.txt"])


if __name__ == "__main__":
    unittest.main()
