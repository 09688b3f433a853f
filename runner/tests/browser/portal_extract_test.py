"""The portal page's extraction dialog in headless Chromium against the real runner on a fixture
card: its texts and choices, and unpacking into each destination."""

import os
import unittest

from files_pane import GAME_ZIP_ENTRIES, ROOT_ROWS, BrowserPane
from portal_browser import read, write


class ExtractDialog(BrowserPane):
    def open_dialog(self, name):
        self.click_action(name, "Giải nén file .ZIP")
        self.browser.wait("document.getElementById('extractModal').classList.contains('active')")

    def dialog_open(self):
        return self.browser.js(
            "return document.getElementById('extractModal').classList.contains('active');")

    def test_dialog_texts_choices_and_closing(self):
        self.open_page("?tab=files")
        self.wait_listing("/", ROOT_ROWS)
        self.open_dialog("Pack.zip")
        self.assertEqual(self.browser.text("extractModalFileName"), "Pack.zip")
        self.assertEqual(self.browser.text("extractSubfolderDesc"), "Giải nén vào: /Pack/")
        self.assertEqual(self.browser.text("extractHereDesc"),
                         "Giải nén trực tiếp vào: /Gốc thẻ nhớ/")
        self.browser.find(".btn-secondary").click()  # Hủy
        self.assertFalse(self.dialog_open())

        self.click_row("Roms")
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        self.open_dialog("Game.v2.zip")
        self.assertEqual(self.browser.text("extractSubfolderDesc"), "Giải nén vào: /Roms/Game.v2/")
        self.assertEqual(self.browser.text("extractHereDesc"), "Giải nén trực tiếp vào: /Roms/")
        self.assertTrue(self.browser.find("#radioExtractSubfolder").is_selected())
        box = self.browser.find("#extractCustomBox")
        self.assertFalse(box.is_displayed())

        # The custom choice opens its box; clicks inside the box leave the choice alone.
        self.browser.find("#radioExtractCustom").find_element("xpath", "..").click()
        self.assertTrue(self.browser.find("#radioExtractCustom").is_selected())
        self.assertTrue(box.is_displayed())
        self.assertFalse(self.browser.find("#extractCustomInput").is_displayed())
        self.browser.js("const s = document.getElementById('extractCustomPreset');"
                        "s.value = 'CUSTOM'; s.dispatchEvent(new Event('change'));")
        custom = self.browser.find("#extractCustomInput")
        self.assertTrue(custom.is_displayed())
        self.assertEqual(custom.get_attribute("placeholder"), "Ví dụ: Roms/MAME hoặc Emus")
        custom.send_keys("Emus/X")
        self.browser.find("#extractCustomSubfolder").click()
        self.assertTrue(self.browser.find("#radioExtractCustom").is_selected())
        self.browser.find("#radioExtractHere").click()
        self.assertFalse(box.is_displayed())
        self.browser.find("#extractDeleteZip").click()

        # A click on the dark overlay closes it; opening again resets the choice and the delete
        # box but keeps the custom preset, input and sub-folder box.
        self.browser.js("document.getElementById('extractModal').dispatchEvent("
                        "new MouseEvent('click', {bubbles: true}));")
        self.assertFalse(self.dialog_open())
        self.open_dialog("Game.v2.zip")
        self.assertTrue(self.browser.find("#radioExtractSubfolder").is_selected())
        self.assertFalse(self.browser.find("#extractDeleteZip").is_selected())
        self.assertEqual(self.browser.js(
            "return [document.getElementById('extractCustomPreset').value,"
            " document.getElementById('extractCustomInput').value,"
            " document.getElementById('extractCustomSubfolder').checked,"
            " document.getElementById('btnConfirmExtract').textContent,"
            " document.getElementById('btnConfirmExtract').disabled];"),
            ["CUSTOM", "Emus/X", False, "Giải Nén Ngay", False])
        self.assert_no_console_errors()


class Extraction(BrowserPane):
    """Unpacks through the dialog into each destination (needs POST /api/v1/extract)."""

    def extract(self, name, choose):
        self.click_action(name, "Giải nén file .ZIP")
        self.browser.wait("document.getElementById('extractModal').classList.contains('active')")
        choose()
        self.browser.find("#btnConfirmExtract").click()

    def assert_unpacked(self, *folder):
        for entry, data in GAME_ZIP_ENTRIES.items():
            got = read(self.path(*folder, *entry.split("/")))
            self.assertEqual(got, data.encode() if isinstance(data, str) else data)

    def test_extract_to_each_destination(self):
        self.open_page("?tab=files")
        self.wait_listing("/", ROOT_ROWS)
        self.click_row("Roms")
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])

        self.extract("Game.v2.zip", lambda: None)  # own sub-folder
        self.wait_toast("Đã giải nén thành công vào /Roms/Game.v2!")
        self.wait_listing("/Roms", ["Game.v2", "GBA", "Game.v2.zip", "readme.txt"])
        self.assert_unpacked("Roms", "Game.v2")

        self.extract("Game.v2.zip", lambda: self.browser.find("#radioExtractHere").click())
        self.wait_toast("Đã giải nén thành công vào /Roms!")
        self.assert_unpacked("Roms")

        def preset_without_subfolder():
            self.browser.find("#radioExtractCustom").find_element("xpath", "..").click()
            self.browser.js("const s = document.getElementById('extractCustomPreset');"
                            "s.value = 'Roms/GBA'; s.dispatchEvent(new Event('change'));")
            self.browser.find("#extractCustomSubfolder").click()  # unchecked now
        self.extract("Game.v2.zip", preset_without_subfolder)
        self.wait_toast("Đã giải nén thành công vào /Roms/GBA!")
        self.assert_unpacked("Roms", "GBA")

        def typed_with_subfolder_and_delete():
            self.browser.find("#radioExtractCustom").find_element("xpath", "..").click()
            self.browser.js("const s = document.getElementById('extractCustomPreset');"
                            "s.value = 'CUSTOM'; s.dispatchEvent(new Event('change'));")
            self.browser.find("#extractCustomInput").send_keys("  Emus/X  ")
            self.browser.find("#extractCustomSubfolder").click()  # checked again
            self.browser.find("#extractDeleteZip").click()
        self.extract("Game.v2.zip", typed_with_subfolder_and_delete)
        self.wait_toast("Đã giải nén thành công vào /Emus/X/Game.v2!")
        self.assert_unpacked("Emus", "X", "Game.v2")
        self.assertFalse(os.path.exists(self.path("Roms", "Game.v2.zip")))
        self.assert_no_console_errors()

    def test_a_failed_extraction_shows_the_runners_reason(self):
        write(self.path("broken.zip"), b"PK\x03\x04 this is not an archive")
        self.open_page("?tab=files")
        self.browser.wait(lambda d: "broken.zip" in self.row_names())
        self.extract("broken.zip", lambda: None)
        alert = self.browser.wait(lambda d: self.browser.alert_open() and d.switch_to.alert)
        self.assertTrue(alert.text.startswith(
            "Lỗi khi giải nén: Không thể giải nén file ZIP: không phải file ZIP hợp lệ"), alert.text)
        alert.accept()
        self.assertEqual(self.browser.js(
            "return [document.getElementById('btnConfirmExtract').textContent,"
            " document.getElementById('btnConfirmExtract').disabled];"), ["Thử lại", False])
        self.assertTrue(os.path.exists(self.path("broken.zip")))


if __name__ == "__main__":
    unittest.main()
