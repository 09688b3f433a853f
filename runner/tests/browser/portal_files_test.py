"""The portal page's header, tabs, file browser and extraction dialog in headless Chromium against
the real runner on a fixture card."""

import io
import os
import unittest
import zipfile

from selenium.common.exceptions import StaleElementReferenceException

from portal_browser import PortalCase, write, read

MARKUP_NAME = "<img src=x onerror=alert(1)>.txt"
ODD_NAME = "a&b #1+2%.txt"  # every character that breaks a hand-built query
GAME = bytes(range(256)) * 40
ODD = os.urandom(70000)


def zip_bytes(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return out.getvalue()


GAME_ZIP_ENTRIES = {"readme.txt": "đọc tôi", "data/level1.bin": os.urandom(3000)}


def make_fixture_card(root):
    write(os.path.join(root, "Roms", "GBA", "game.gba"), GAME)
    write(os.path.join(root, "Roms", "GBA", "Pokemon Ruby.gba"), b"ruby")
    write(os.path.join(root, "Roms", "readme.txt"), b"roms")
    write(os.path.join(root, "Roms", "Game.v2.zip"), zip_bytes(GAME_ZIP_ENTRIES))
    os.makedirs(os.path.join(root, "Empty"))
    write(os.path.join(root, MARKUP_NAME), b"markup")
    write(os.path.join(root, ODD_NAME), ODD)
    write(os.path.join(root, ".hidden"), b"never listed")
    write(os.path.join(root, "Pack.zip"), zip_bytes(GAME_ZIP_ENTRIES))


ROOT_ROWS = ["Empty", "Roms", MARKUP_NAME, ODD_NAME, "Pack.zip"]


class BrowserPane(PortalCase):
    def make_card(self, root):
        make_fixture_card(root)

    def row_names(self):
        return self.browser.js(
            "return Array.from(document.querySelectorAll('#fileList .file-name'))"
            ".map(e => e.textContent);")

    def wait_listing(self, breadcrumb, names):
        self.browser.wait(lambda d: d.execute_script(
            "return document.getElementById('browserPath').textContent;") == breadcrumb
            and self.row_names() == names, message="listing %s %r" % (breadcrumb, names))

    def wait_parent_button(self, opacity):
        # The button fades between its states.
        self.browser.wait(lambda d: self.browser.find("#btnParentDir").value_of_css_property(
            "opacity") == opacity, message="parent button opacity " + opacity)

    def row(self, name):
        """The row named `name`, waiting while the list is being filled again (after a delete or
        an extraction it lists the folder anew)."""
        def find(_):
            try:
                for row in self.browser.find_all("#fileList .file-row"):
                    if row.find_element("css selector", ".file-name").text == name:
                        return row
            except StaleElementReferenceException:
                pass
            return None
        return self.browser.wait(find, message="a row named %r" % name)

    def click_row(self, name):
        self.row(name).find_element("css selector", ".file-main").click()

    def click_action(self, name, title):
        self.row(name).find_element("css selector", '[title="%s"]' % title).click()

    def fresh_downloads(self, tag):
        folder = os.path.join(self.scratch.path, "downloads-" + tag)
        self.browser.use_downloads(folder)
        return folder

    def wait_one_download(self, folder):
        def done(_):
            names = os.listdir(folder)
            complete = [n for n in names if not n.endswith(".crdownload")]
            return complete[0] if len(names) == 1 and complete else None
        name = self.browser.wait(done, timeout=30, message="a download in " + folder)
        return name, read(os.path.join(folder, name))

    def wait_toast(self, text):
        self.browser.wait(lambda d: d.execute_script(
            "return document.getElementById('toastBox').classList.contains('show') && "
            "document.getElementById('toastMsg').textContent;") == text, message="toast " + text)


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

        # The file went away behind the page's back: the runner refuses, the page says so.
        os.remove(self.path("Roms", "readme.txt"))
        self.click_action("readme.txt", "Xóa")
        self.browser.driver.switch_to.alert.accept()
        self.wait_toast("Không thể xóa!")
        self.assert_no_console_errors(allowed=["/api/v1/delete?path=Roms%2Freadme.txt"])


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
        self.assertEqual(alert.text, "Lỗi khi giải nén: Không thể giải nén file ZIP")
        alert.accept()
        self.assertEqual(self.browser.js(
            "return [document.getElementById('btnConfirmExtract').textContent,"
            " document.getElementById('btnConfirmExtract').disabled];"), ["Thử lại", False])
        self.assertTrue(os.path.exists(self.path("broken.zip")))


if __name__ == "__main__":
    unittest.main()
