"""The portal page when the runner goes away, from a keyboard alone, under axe-core, and at phone
widths: headless Chromium against the real runner on the fixture card.

Environment (set by CTest, besides portal_browser's): LUMO_AXE, the path of axe-core's axe.min.js
(installed by scripts/setup).
"""

import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from files_pane import GAME, BrowserPane
from portal_browser import DESKTOP, PortalCase, zip_bytes
from portal_shots_test import png_size

# A status poll runs every 10 s; one poll and a little more.
ONE_POLL = 13


def pill(browser):
    return browser.js(
        "const p = document.getElementById('connectionPill');"
        "return [p.classList.contains('offline'), document.getElementById('ipBadge').textContent,"
        " getComputedStyle(p).color];")


class Connection(BrowserPane):
    def test_pill_turns_offline_when_the_runner_stops_and_back_when_it_returns(self):
        self.open_page("?tab=files")
        online = self.browser.wait("document.getElementById('ipBadge').textContent !== '127.0.0.1'"
                                   " && document.getElementById('ipBadge').textContent")
        self.assertEqual(pill(self.browser), [False, online, "rgb(16, 185, 129)"])

        self.runner.stop()
        self.browser.wait("document.getElementById('connectionPill').classList.contains('offline')",
                          timeout=ONE_POLL)
        self.assertEqual(pill(self.browser), [True, "Mất kết nối", "rgb(239, 68, 68)"])
        self.assertEqual(self.browser.text("storageBadge"), "-- GB Trống")
        # A refresh that cannot reach the runner keeps the generic text.
        self.browser.js("loadFiles('Roms');")
        self.browser.wait("document.querySelector('#fileList .list-error') !== null")
        self.assertEqual(self.browser.text("fileList"), "Lỗi tải danh sách file")

        self.runner.restart()
        self.browser.wait("!document.getElementById('connectionPill').classList.contains('offline')",
                          timeout=ONE_POLL)
        self.assertEqual(pill(self.browser), [False, online, "rgb(16, 185, 129)"])
        self.assertRegex(self.browser.text("storageBadge"), r"Trống$")
        self.assertNotEqual(self.browser.text("storageBadge"), "-- GB Trống")

    def test_failures_carry_the_runners_reason(self):
        self.open_page("?tab=files")
        self.browser.wait("document.querySelectorAll('#fileList .file-row').length === 5")
        self.browser.js("loadFiles('../outside');")
        self.browser.wait("document.querySelector('#fileList .list-error') !== null")
        reason = self.runner_error("GET", "/api/v1/files?path=..%2Foutside")
        self.assertEqual(self.browser.text("fileList"), "Lỗi tải danh sách file (%s)" % reason)

        # The folder is gone between listing and delete: the runner says why it could not delete.
        os.rmdir(self.path("Empty"))
        reason = self.runner_error("POST", "/api/v1/delete?path=Empty")
        self.browser.js("window.confirm = () => true; deleteItem('Empty');")
        self.wait_toast("Không thể xóa! (%s)" % reason)


class KeyboardWalk(BrowserPane):
    def keys(self, *keys):
        ActionChains(self.browser.driver).send_keys(*keys).perform()

    def focused(self):
        return self.browser.js(
            "const e = document.activeElement;"
            "return e ? String(e.id || e.getAttribute('aria-label') || e.title ||"
            " e.textContent.trim()).slice(0, 60) : null;")

    def tab_to(self, label, limit=80):
        """Presses Tab until the focused element is the one named `label`."""
        seen = []
        for _ in range(limit):
            self.keys(Keys.TAB)
            now = self.focused()
            if now == label:
                return
            seen.append(now)
        self.fail("Tab never reached %r; went through %r" % (label, seen))

    def focus_ring(self):
        # Some controls animate every property for 0.2 s; the ring is read once that has ended.
        return self.browser.js(
            "document.activeElement.getAnimations().forEach(a => a.finish());"
            "const s = getComputedStyle(document.activeElement);"
            "return [s.outlineStyle, s.outlineWidth];")

    def test_browse_download_extract_dialog_and_upload_without_a_pointer(self):
        self.open_page("?tab=files")
        self.browser.wait("document.querySelectorAll('#fileList .file-row').length === 5")
        # Without focus no row shows a ring.
        self.assertEqual(self.browser.js(
            "return getComputedStyle(document.querySelector('.file-main')).outlineStyle;"), "none")

        self.tab_to("Mở thư mục Roms")
        self.assertEqual(self.focus_ring(), ["solid", "2px"])
        self.keys(Keys.ENTER)
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])

        self.tab_to("Mở thư mục GBA")
        self.keys(Keys.SPACE)
        self.wait_listing("/Roms/GBA", ["game.gba", "Pokemon Ruby.gba"])
        folder = self.fresh_downloads("keyboard")
        self.tab_to("Tải về game.gba")
        self.keys(Keys.ENTER)
        self.assertEqual(self.wait_one_download(folder), ("game.gba", GAME))

        self.tab_to("btnParentDir")
        self.keys(Keys.ENTER)
        self.wait_listing("/Roms", ["GBA", "Game.v2.zip", "readme.txt"])
        self.tab_to("Giải nén file .ZIP")
        self.keys(Keys.ENTER)
        self.browser.wait("document.getElementById('extractModal').classList.contains('active')")
        self.assertEqual(self.focused(), "radioExtractSubfolder")
        # Arrow keys pick the custom choice, and its box shows as a click would show it.
        self.keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN)
        self.assertTrue(self.browser.js("return document.getElementById('radioExtractCustom').checked"
                                        " && getComputedStyle(document.getElementById("
                                        "'extractCustomBox')).display === 'flex';"))
        # Tab and Shift+Tab go round the dialog's own controls.
        for key in [Keys.TAB] * 12 + [Keys.SHIFT + Keys.TAB] * 3:
            self.keys(key)
            self.assertTrue(self.browser.js("return document.getElementById('extractModal')"
                                            ".contains(document.activeElement);"), key)
        self.keys(Keys.ESCAPE)
        self.browser.wait("!document.getElementById('extractModal').classList.contains('active')")
        self.assertEqual(self.focused(), "Giải nén file .ZIP")
        self.assertTrue(os.path.exists(self.path("Roms", "Game.v2.zip")))

        self.tab_to("tabBtnSend", limit=120)
        self.keys(Keys.SPACE)
        self.browser.wait("document.getElementById('paneSend').classList.contains('active')")
        self.browser.js("window.__picker = 0; document.getElementById('fileInput')"
                        ".addEventListener('click', () => window.__picker++);")
        self.tab_to("dropZone")
        self.assertEqual(self.focus_ring(), ["solid", "2px"])
        self.keys(Keys.ENTER)
        self.browser.wait("window.__picker === 1", message="the file picker opened")
        self.keys(" ")
        self.browser.wait("window.__picker === 2", message="the file picker opened by Space")
        # What the user picks in the chooser reaches the page as the input's files.
        picked = os.path.join(self.scratch.path, "zelda.gba")
        with open(picked, "wb") as f:
            f.write(b"z" * 3000)
        self.browser.find("#fileInput").send_keys(picked)
        self.browser.wait("document.querySelector('.progress-card .progress-status')"
                          ".textContent === '✓ Hoàn tất!'")
        self.assertEqual(self.browser.js(
            "return document.querySelector('.progress-card .progress-note').textContent;"),
            "Đã lưu vào: /Roms")
        self.assertTrue(os.path.exists(self.path("Roms", "zelda.gba")))
        self.assert_no_alert()


class UploadDestination(BrowserPane):
    def upload(self, name, data, target, unzip=True):
        path = os.path.join(self.scratch.path, name)
        with open(path, "wb") as f:
            f.write(data)
        self.browser.js("document.getElementById('targetFolder').value = arguments[0];"
                        "document.getElementById('autoUnzip').checked = arguments[1];",
                        target, unzip)
        before = self.browser.js("return document.querySelectorAll('.progress-card').length;")
        self.browser.find("#fileInput").send_keys(path)
        return self.browser.wait(
            "document.querySelectorAll('.progress-card').length === %d &&"
            " document.querySelector('.progress-card:first-child .progress-note') &&"
            " document.querySelector('.progress-card:first-child .progress-note').textContent"
            % (before + 1))

    def test_finished_card_names_the_folder_the_file_landed_in(self):
        self.open_page("?tab=send")
        cases = [
            ("song.FLAC", b"f" * 100, "AUTO", True, "Đã lưu vào: /Music"),
            ("notes.txt", b"n", "AUTO", True, "Đã lưu vào: /"),
            ("pic.png", b"p", "Roms", True, "Đã lưu vào: /Roms"),
            ("Bundle.zip", zip_bytes({"a.txt": "a"}), "Roms", True, "Đã giải nén vào: /Roms/Bundle"),
            ("Kept.zip", zip_bytes({"b.txt": "b"}), "", False, "Đã lưu vào: /"),
        ]
        for name, data, target, unzip, shown in cases:
            with self.subTest(name=name):
                self.assertEqual(self.upload(name, data, target, unzip), shown)
        self.assertTrue(os.path.exists(self.path("Roms", "Bundle", "a.txt")))


class Axe(BrowserPane):
    # Kept as designed: the fixed viewport without zoom and the page's own colours.
    KEPT = {"meta-viewport", "color-contrast"}
    # Structure the portal must have whatever their weight.
    STRUCTURE = {"label", "page-has-heading-one", "region", "landmark-one-main", "button-name",
                 "link-name", "aria-dialog-name", "nested-interactive"}

    def audit(self, where):
        axe = os.environ.get("LUMO_AXE", "")
        self.assertTrue(os.path.exists(axe), "axe-core is missing (%r): run scripts/setup" % axe)
        with open(axe, encoding="utf-8") as f:
            self.browser.js(f.read())
        result = self.browser.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']})"
            "  .then(r => done(r.violations.map(v => [v.id, v.impact,"
            "                   v.nodes.slice(0, 3).map(n => n.target.join(' '))])))"
            "  .catch(e => done([['axe failed', 'critical', [String(e)]]]));")
        bad = [v for v in result if v[0] not in self.KEPT
               and (v[1] in ("critical", "serious") or v[0] in self.STRUCTURE)]
        self.assertEqual(bad, [], where)

    def test_portal_panes_and_dialog(self):
        self.open_page("?tab=files")
        self.browser.wait("document.querySelectorAll('#fileList .file-row').length === 5")
        self.audit("files")
        self.browser.js("openExtractModal('Pack.zip', 'Pack.zip');")
        self.browser.wait("getComputedStyle(document.getElementById('extractModal')).opacity === '1'")
        self.audit("extraction dialog")
        self.browser.js("closeExtractModal(); switchTab('send');")
        self.audit("send")
        self.browser.js("switchTab('apps');")
        self.browser.wait("document.querySelector('#appsList .apps-loading') === null")
        self.audit("apps")

    def test_share_pages(self):
        for path in ("/share?path=Roms%2FGBA%2Fgame.gba", "/share/Roms", "/share?path=nothing.txt"):
            with self.subTest(path=path):
                self.browser.open(self.runner.url(path))
                self.audit(path)


class PhoneWidths(PortalCase):
    """The tab bar and the header keep their sizes at every width, and the tab labels stay whole on
    one line down to a 360 px phone."""

    def test_tab_labels_fit_on_one_line_at_the_designed_sizes(self):
        for size in ((360, 780), (390, 844), DESKTOP):
            with self.subTest(size=size):
                self.browser.set_size(size)
                self.open_page("?tab=files")
                tabs = self.browser.js(
                    "return Array.from(document.querySelectorAll('.tab-btn')).map(b => {"
                    "  const s = getComputedStyle(b), r = document.createRange();"
                    "  r.selectNodeContents(b);"
                    "  return [b.textContent, s.fontSize, s.fontWeight, s.paddingTop + ' ' +"
                    "          s.paddingRight, b.scrollWidth <= b.clientWidth,"
                    "          r.getClientRects().length === 1 ||"
                    "          new Set(Array.from(r.getClientRects()).map(c => c.top)).size === 1,"
                    "          b.getBoundingClientRect().right <= innerWidth]; });")
                for label, font, weight, padding, fits, one_line, inside in tabs:
                    with self.subTest(tab=label):
                        self.assertEqual((font, weight, padding), ("13px", "700", "10px 8px"))
                        self.assertTrue(fits, "label cut")
                        self.assertTrue(one_line, "label wraps")
                        self.assertTrue(inside, "tab outside the screen")
                self.assertEqual(self.browser.js(
                    "const s = getComputedStyle(document.querySelector('.header-card'));"
                    "return [s.paddingTop, s.paddingRight];"), ["16px", "20px"])
                self.assertEqual(self.browser.js(
                    "return document.documentElement.scrollWidth <= innerWidth;"), True)
                path = self.browser.screenshot("tabs-%dx%d" % size)
                self.assertIsNotNone(path, "LUMO_SHOT_DIR is not set")
                self.assertEqual(png_size(path), size)


if __name__ == "__main__":
    unittest.main()
