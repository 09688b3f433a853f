"""The portal's file pane for the browser tests: the fixture card its tests list (odd and markup
names, a game, archives) and a test case with the pane's rows, downloads and toasts."""

import os

from selenium.common.exceptions import StaleElementReferenceException

from portal_browser import PortalCase, read, write, zip_bytes

MARKUP_NAME = "<img src=x onerror=alert(1)>.txt"
ODD_NAME = "a&b #1+2%.txt"  # every character that breaks a hand-built query
GAME = bytes(range(256)) * 40
ODD = os.urandom(70000)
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
        # The toast follows the runner's answer; an extraction that flushes the files it replaces
        # can take long on a loaded machine, so this waits longer than a plain page change.
        self.browser.wait(lambda d: d.execute_script(
            "return document.getElementById('toastBox').classList.contains('show') && "
            "document.getElementById('toastMsg').textContent;") == text, timeout=45,
            message="toast " + text)
