"""Screenshots of every pane of the portal page at a phone size and a desktop size, written under
the build folder (LUMO_SHOT_DIR) for people to look at."""

import os
import struct
import unittest

from portal_browser import DESKTOP, PHONE, PortalCase
from files_pane import make_fixture_card
from portal_store_test import make_installed_apps, CATALOG
import json


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Screenshots(PortalCase):
    with_catalog = True

    def make_card(self, root):
        make_fixture_card(root)
        make_installed_apps(root)

    def shoot(self, name, size):
        self.browser.js("window.scrollTo(0, 0);")
        path = self.browser.screenshot("%s-%dx%d" % (name, size[0], size[1]))
        self.assertIsNotNone(path, "LUMO_SHOT_DIR is not set")
        self.assertEqual(png_size(path), size)

    def test_every_pane_at_phone_and_desktop_size(self):
        text = json.dumps(CATALOG, ensure_ascii=False)
        self.catalog.set_file("apps.json", text)
        for size in (PHONE, DESKTOP):
            with self.subTest(size=size):
                self.browser.set_size(size)
                self.open_page("?tab=apps")
                self.browser.wait("document.querySelectorAll('#appsList .app-card').length === 4")
                self.shoot("apps", size)

                self.browser.find("#tabBtnFiles").click()
                # The fixture's rows, Apps, and Music once the phone-size pass has uploaded.
                shown = [n for n in os.listdir(self.root) if not n.startswith(".")]
                self.browser.wait("document.querySelectorAll('#fileList .file-row').length === %d"
                                  % len(shown))
                self.shoot("files", size)

                self.browser.js("openExtractModal('Pack.zip', 'Pack.zip');")
                self.browser.wait("getComputedStyle(document.getElementById('extractModal'))"
                                  ".opacity === '1'")
                self.shoot("extract-dialog", size)
                self.browser.js("closeExtractModal();")

                self.browser.find("#tabBtnSend").click()
                phone_file = os.path.join(self.scratch.path, "song.mp3")
                with open(phone_file, "wb") as f:
                    f.write(os.urandom(5000))
                self.browser.find("#fileInput").send_keys(phone_file)
                self.browser.wait("document.querySelectorAll('.progress-card').length > 0 && "
                                  "!document.querySelector('.progress-card .progress-status')"
                                  ".textContent.startsWith('Đang')")
                self.shoot("send", size)


if __name__ == "__main__":
    unittest.main()
