"""The portal page's upload pane in headless Chromium against the real runner: several files at
once, the target folder rules, auto-unzip on and off, and progress cards."""

import os
import unittest

from portal_browser import PortalCase, write, read, zip_bytes

MARKUP_NAME = "<img src=x onerror=alert(1)>.txt"


class UploadPane(PortalCase):
    def setUp(self):
        super().setUp()
        self.outbox = os.path.join(self.scratch.path, "phone")
        os.makedirs(self.outbox)

    def phone_file(self, name, data):
        path = os.path.join(self.outbox, name)
        write(path, data)
        return path

    def choose(self, *paths):
        self.browser.find("#fileInput").send_keys("\n".join(paths))

    def cards(self):
        return self.browser.js(
            "return Array.from(document.querySelectorAll('#uploadProgressContainer .progress-card'))"
            ".map(c => [c.id, c.querySelector('.progress-name').textContent,"
            " document.getElementById(c.id + '-percent').textContent,"
            " document.getElementById(c.id + '-status').textContent]);")

    def wait_cards_done(self, count):
        def done(_):
            cards = self.cards()
            return len(cards) == count and all(
                c[3] in ("✓ Hoàn tất!", "Lỗi tải lên", "Mất kết nối") for c in cards) and cards
        return self.browser.wait(done, timeout=60, message="%d finished upload cards" % count)

    def select(self, element_id, value):
        self.browser.js("const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                        "s.dispatchEvent(new Event('change'));", element_id, value)


class Upload(UploadPane):
    """Files reach the card where the pane sends them."""

    def test_two_files_at_once_into_the_chosen_folder(self):
        a = os.urandom(300000)
        b = os.urandom(1234)
        self.open_page("?tab=send")
        self.select("targetFolder", "Music")
        self.choose(self.phone_file("first.bin", a), self.phone_file(MARKUP_NAME, b))
        cards = self.wait_cards_done(2)
        # The later file's card is on top; every card id is "prog-" and 9 of [0-9a-z].
        self.assertEqual([c[1] for c in cards], [MARKUP_NAME, "first.bin"])
        for card_id, _, percent, status in cards:
            self.assertRegex(card_id, r"^prog-[0-9a-z]{9}$")
            self.assertEqual((percent, status), ("100%", "✓ Hoàn tất!"))
        self.assertEqual(read(self.path("Music", "first.bin")), a)
        self.assertEqual(read(self.path("Music", MARKUP_NAME)), b)
        self.assertEqual(self.browser.js("return document.querySelectorAll('#uploadProgressContainer img').length;"), 0)
        self.assert_no_alert()
        self.assert_no_console_errors()

    def test_automatic_target_folders(self):
        self.open_page("?tab=send")
        files = {"game.GBA": "Roms", "song.FLAC": "Music", "notes.txt": "", "disc.chd": "Roms"}
        self.choose(*[self.phone_file(n, n.encode()) for n in files])
        self.wait_cards_done(len(files))
        for name, folder in files.items():
            self.assertEqual(read(self.path(folder, name) if folder else self.path(name)),
                             name.encode())
        self.assert_no_console_errors()

    def test_auto_unzip_on_into_a_subfolder_and_off(self):
        pack = zip_bytes({"inside.txt": "x", "deep/more.txt": "y"})
        self.open_page("?tab=send")
        # The send pane is shown by the page's start-up script, which may not have run yet.
        self.browser.wait(lambda d: self.browser.find("#unzipModeRow").is_displayed(),
                          message="the unzip options on the send pane")
        self.select("targetFolder", "Roms")
        self.choose(self.phone_file("Pack.zip", pack))
        self.wait_cards_done(1)
        self.assertEqual(read(self.path("Roms", "Pack", "inside.txt")), b"x")
        self.assertEqual(read(self.path("Roms", "Pack", "deep", "more.txt")), b"y")
        self.assertFalse(os.path.exists(self.path("Roms", "Pack.zip")))

        self.select("unzipSubfolderChoice", "here")
        self.choose(self.phone_file("Here.zip", zip_bytes({"here.txt": "h"})))
        self.wait_cards_done(2)
        self.assertEqual(read(self.path("Roms", "here.txt")), b"h")

        self.browser.find("#autoUnzip").click()
        self.assertFalse(self.browser.find("#unzipModeRow").is_displayed())
        self.choose(self.phone_file("Kept.zip", pack))
        self.wait_cards_done(3)
        self.assertEqual(read(self.path("Roms", "Kept.zip")), pack)
        self.assertFalse(os.path.exists(self.path("Roms", "Kept")))
        self.assert_no_console_errors()


class UploadCards(UploadPane):
    """What the pane shows whatever the runner answers: the card, its texts and the toggles."""

    def test_card_reports_the_runners_answer_and_the_unzip_toggle_hides_its_row(self):
        self.open_page("?tab=send")
        self.assertEqual(self.browser.js(
            "return [document.getElementById('targetFolder').value,"
            " document.getElementById('autoUnzip').checked,"
            " document.getElementById('unzipSubfolderChoice').value,"
            " getComputedStyle(document.getElementById('uploadProgressContainer')).display];"),
            ["AUTO", True, "subfolder", "none"])
        self.assertEqual(
            self.browser.find("#unzipSubfolderChoice option").text, "📁 Thư mục con riêng (<tên_file>/)")
        self.browser.find("#autoUnzip").click()
        self.assertFalse(self.browser.find("#unzipModeRow").is_displayed())
        self.browser.find("#autoUnzip").click()
        self.assertTrue(self.browser.find("#unzipModeRow").is_displayed())

        # A folder the runner refuses: the card says the upload failed.
        self.browser.js("const o = document.createElement('option'); o.value = '../outside';"
                        "document.getElementById('targetFolder').append(o);")
        self.select("targetFolder", "../outside")
        self.choose(self.phone_file(MARKUP_NAME, b"data"))
        cards = self.wait_cards_done(1)
        self.assertEqual([cards[0][1], cards[0][3]], [MARKUP_NAME, "Lỗi tải lên"])
        # Under it, the runner's own reason.
        self.assertEqual(self.browser.js(
            "return document.querySelector('.progress-card .progress-note').textContent;"),
            self.runner_error("POST", "/api/v1/upload?path=..%2Foutside&filename=x"))
        self.assertFalse(os.path.exists(os.path.join(self.scratch.path, MARKUP_NAME)))
        self.assertEqual(self.browser.js("return document.querySelectorAll('#uploadProgressContainer img').length;"), 0)
        self.assert_no_alert()


if __name__ == "__main__":
    unittest.main()
