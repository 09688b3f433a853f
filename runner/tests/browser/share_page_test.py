"""Share pages in headless Chromium against the real runner: what the phone that scanned the
explorer's code sees, and that its buttons download the right bytes."""

import io
import os
import unittest
import zipfile

from portal_browser import PortalCase, write

MARKUP_NAME = "<img src=x onerror=alert(1)>.txt"
GAME = os.urandom(150000)
SAVE = b"save-data"


def make_card(root):
    write(os.path.join(root, "Roms", "GBA", "My Game.gba"), GAME)
    write(os.path.join(root, "Roms", "GBA", "Save 1+2%.sav"), SAVE)
    write(os.path.join(root, "Roms", "GBA", ".hidden"), b"not listed")
    write(os.path.join(root, "Roms", MARKUP_NAME), b"markup")


class SharePage(PortalCase):
    def make_card(self, root):
        make_card(root)

    def page(self):
        return self.browser.js(
            "const t = c => (document.querySelector(c) || {}).textContent;"
            "return {title: document.title, name: t('.name'), meta: t('.meta'), main: t('.main'),"
            " rows: Array.from(document.querySelectorAll('.row-name')).map(e => e.textContent),"
            " images: document.querySelectorAll('img').length,"
            " scripts: document.querySelectorAll('script').length};")

    def row_button(self, name):
        return self.browser.js(
            "return Array.from(document.querySelectorAll('.row')).find("
            " r => r.querySelector('.row-name').textContent === arguments[0])"
            ".querySelector('.row-dl');", name)

    def download_by(self, button, tag):
        """Clicks `button` (an element or a CSS selector) and returns the one download's name and
        bytes."""
        folder = os.path.join(self.scratch.path, "downloads-" + tag)
        self.browser.use_downloads(folder)
        (self.browser.find(button) if isinstance(button, str) else button).click()

        def done(_):
            names = os.listdir(folder)
            complete = [n for n in names if not n.endswith(".crdownload")]
            return complete[0] if len(names) == 1 and complete else None
        name = self.browser.wait(done, timeout=30, message="a download in " + folder)
        with open(os.path.join(folder, name), "rb") as f:
            return name, f.read()

    def test_file_link_from_the_explorer_shows_the_name_and_downloads_the_file(self):
        self.browser.open(self.runner.url("/share?path=Roms%2FGBA%2FMy%20Game.gba"))
        page = self.page()
        self.assertEqual((page["title"], page["name"]),
                         ("TrimUI Share • My Game.gba", "My Game.gba"))
        self.assertEqual(page["meta"], "💾 146.5 KB • Định dạng .GBA")
        self.assertEqual(page["main"], "📥 Tải Về Điện Thoại (146.5 KB)")
        self.assertTrue(self.browser.find(".main").is_displayed())
        self.assertEqual(self.download_by(".main", "file"), ("My Game.gba", GAME))
        self.assert_no_console_errors()

    def test_folder_link_downloads_the_archive_and_single_files(self):
        self.browser.open(self.runner.url("/share/Roms%2FGBA"))
        page = self.page()
        self.assertEqual(page["name"], "GBA")
        self.assertEqual(page["rows"], ["My Game.gba", "Save 1+2%.sav"])
        name, data = self.download_by(".main", "folder")
        self.assertEqual(name, "GBA.zip")
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            self.assertIsNone(z.testzip())
            files = {n: z.read(n) for n in z.namelist() if not n.endswith("/")}
        self.assertEqual(files, {"My Game.gba": GAME, "Save 1+2%.sav": SAVE, ".hidden": b"not listed"})
        self.assertEqual(self.download_by(self.row_button("Save 1+2%.sav"), "row"),
                         ("Save 1+2%.sav", SAVE))
        self.assert_no_console_errors()

    def test_markup_in_a_name_is_text_and_a_missing_item_gets_its_page(self):
        self.browser.open(self.runner.url("/share?path=Roms%2F%3Cimg%20src%3Dx%20onerror%3D"
                                          "alert(1)%3E.txt"))
        page = self.page()
        self.assertEqual(page["name"], MARKUP_NAME)
        self.assertEqual((page["images"], page["scripts"]), (0, 0))
        self.assert_no_alert()
        self.assertEqual(self.download_by(".main", "markup")[1], b"markup")

        self.browser.open(self.runner.url("/share?path=%3Cb%3Egone%3C%2Fb%3E"))
        self.assertEqual(self.browser.js("return document.title;"), "TrimUI Share • Không tìm thấy")
        self.assertEqual(self.browser.js("return document.querySelector('p b').textContent;"),
                         "<b>gone</b>")
        # The only console entry is the page's own 404 status.
        self.assert_no_console_errors(allowed=["/share?path=%3Cb%3Egone%3C%2Fb%3E"])


if __name__ == "__main__":
    unittest.main()
