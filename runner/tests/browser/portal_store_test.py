"""The portal page's app store pane in headless Chromium against the real runner and the HTTPS
catalog stand-in: the phone's own catalog fetch, the fallbacks, installs and the phone relay."""

import io
import json
import os
import unittest
import urllib.request
import zipfile

from portal_browser import CATALOG_HOST, PortalCase, write, read

# Nothing answers plain http at the catalog host: the picture fails and its card falls back.
HTTP_ICON = "http://%s/icon.png" % CATALOG_HOST
CATALOG = {"apps": [
    {"id": "lumo-wave", "name": "Lumo Wave", "tagline": "Nghe nhạc", "version": "1.2.0",
     "accentColor": "#8B5CF6", "iconUrl": HTTP_ICON, "size": "2 MB",
     "downloadUrl": "http://%s/downloads/lumo-wave.zip" % CATALOG_HOST},
    {"id": "evil", "name": "<img src=x onerror=alert(2)>Evil", "tagline": "<b>đậm</b>",
     "badge": "<i>x</i>", "accentColor": "red;background:url(https://%s/x)" % CATALOG_HOST,
     "iconUrl": "javascript:alert(3)", "downloadUrl": "#",
     "icon_svg": "<svg onload=\"alert(4)\"><script>alert(5)</script></svg>"},
    {"id": "lumo-hub", "name": "Lumo Hub", "version": "3.0.0",
     "iconUrl": "https://%s/api/v1/apps?icon" % CATALOG_HOST,
     "downloadUrl": "https://%s/downloads/lumo-hub.zip" % CATALOG_HOST},
    {"id": "lumo-page", "name": "Lumo Page", "version": "2.0.0"},
    {"id": "lumo-xxx", "name": "Reserved"},
    {"name": "No id"},
]}
CARD_ORDER = ["lumo-hub", "lumo-wave", "evil", "lumo-page"]


def package(app_id, size=40000):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr(app_id + "/launch.sh", "#!/bin/sh\necho started\n")
        z.writestr(app_id + "/data.bin", os.urandom(size))
    return out.getvalue()


def make_installed_apps(root):
    write(os.path.join(root, "Apps", "lumo-wave", "version.json"),
          '{"id":"lumo-wave","version":"1.0.0"}')
    write(os.path.join(root, "Apps", "lumo-page", "config.json"),
          '{"name":"Lumo Page","version":"2.0.0"}')


class StorePane(PortalCase):
    def make_card(self, root):
        make_installed_apps(root)

    def assert_no_console_errors(self, allowed=()):
        super().assert_no_console_errors(list(allowed) + [HTTP_ICON])

    def serve_catalog(self, catalog=CATALOG):
        text = json.dumps(catalog, ensure_ascii=False)
        self.catalog.set_file("apps.json", text)
        self.catalog.set_file("catalog.json", text)
        return text

    def cards(self):
        return self.browser.js(
            "return Array.from(document.querySelectorAll('#appsList .app-card')).map(c => ({"
            " id: c.id,"
            " name: c.querySelector('.app-name').textContent,"
            " badges: Array.from(c.querySelectorAll('.app-badge')).map(b => b.textContent),"
            " tagline: c.querySelector('.app-tagline').textContent,"
            " size: (c.querySelector('.app-size') || {}).textContent || null,"
            " button: c.querySelector('.btn-action').textContent,"
            " buttonClass: c.querySelector('.btn-action').className,"
            " buttonId: c.querySelector('.btn-action').id,"
            " under: Array.from(c.querySelectorAll('.app-sub-link, .app-sub-version'))"
            "        .map(e => e.textContent),"
            " icon: c.querySelector('.app-icon').textContent,"
            " iconColour: getComputedStyle(c.querySelector('.app-icon')).color,"
            " images: Array.from(c.querySelectorAll('img')).map(i => i.getAttribute('src')),"
            " svgs: c.querySelectorAll('svg').length}));")

    def wait_cards(self, count):
        return self.browser.wait(lambda d: len(self.cards()) == count and self.cards(),
                                 timeout=30, message="%d app cards" % count)

    def by_id(self, cards):
        return {c["id"][len("card-app-"):]: c for c in cards}

    def button(self, app_id):
        return self.browser.find("#btn-app-" + app_id)

    def record_button_texts(self, app_id):
        """Collects every text the app's button shows from now on, in window.__seen."""
        self.browser.js(
            "window.__seen = [];"
            "new MutationObserver(() => {"
            "  const b = document.getElementById('btn-app-' + arguments[0]);"
            "  const t = b ? b.textContent.trim() : null;"
            "  if (t && window.__seen[window.__seen.length - 1] !== t) window.__seen.push(t);"
            "}).observe(document.getElementById('appsList'),"
            "           {subtree: true, childList: true, characterData: true});", app_id)

    def seen(self):
        return self.browser.js("return window.__seen;")

    def wait_toast(self, text, timeout=30):
        self.browser.wait(lambda d: d.execute_script(
            "return document.getElementById('toastMsg').textContent;") == text,
            timeout=timeout, message="toast " + text)


class StoreCatalog(StorePane):
    """The phone fetches the catalog from the catalog server itself."""

    with_catalog = True
    # The catalog-cache post is answered 404 until the runner has that route; the post is
    # fire-and-forget and the pane works without it (StoreCatalogCache checks it strictly).
    waiting = ["/api/v1/catalog-cache"]

    def test_cards_follow_the_catalog_with_the_launcher_first_and_text_stays_text(self):
        self.serve_catalog()
        self.open_page("?tab=apps")
        cards = self.wait_cards(4)
        self.assertEqual([c["id"] for c in cards], ["card-app-" + i for i in CARD_ORDER])
        apps = self.by_id(cards)

        hub = apps["lumo-hub"]
        self.assertEqual((hub["button"], hub["buttonClass"], hub["buttonId"]),
                         ("⚡ Cài Đặt", "btn-action btn-install", "btn-app-lumo-hub"))
        self.assertEqual(hub["under"], ["📲 Cài qua 4G ĐT"])
        self.assertEqual(hub["badges"], ["Kho App"])
        self.assertEqual(hub["images"], ["https://%s/api/v1/apps?icon" % CATALOG_HOST])

        wave = apps["lumo-wave"]
        self.assertEqual((wave["button"], wave["buttonClass"]), ("🔄 Cập nhật", "btn-action btn-update"))
        self.assertEqual(wave["badges"], ["Kho App", "Lên v1.2.0"])
        self.assertEqual(wave["under"], ["📲 Cập nhật 4G"])
        self.assertEqual((wave["size"], wave["tagline"]), ("• 2 MB", "Nghe nhạc"))
        self.assertEqual(wave["images"], [HTTP_ICON])  # plain http pictures show too
        self.assertEqual(wave["iconColour"], "rgb(139, 92, 246)")

        page = apps["lumo-page"]
        self.assertEqual((page["button"], page["buttonClass"]), ("✓ Đã cài", "btn-action btn-installed"))
        self.assertEqual(page["under"], ["v2.0.0"])
        self.assertEqual(self.button("lumo-page").get_attribute("title"), "Bấm để cài đặt lại")

        evil = apps["evil"]
        self.assertEqual(evil["name"], "<img src=x onerror=alert(2)>Evil")
        self.assertEqual((evil["tagline"], evil["badges"]), ("<b>đậm</b>", ["<i>x</i>"]))
        self.assertEqual((evil["images"], evil["svgs"], evil["icon"]), ([], 0, "⚡"))
        self.assertEqual(evil["iconColour"], "rgb(6, 182, 212)")  # the odd colour is not used

        # An icon that does not decode as a picture (https) or cannot be fetched (http) hides and
        # its fallback shows.
        for app in ("lumo-hub", "lumo-wave"):
            self.browser.wait("(() => { const c = document.getElementById('card-app-%s');"
                              " return getComputedStyle(c.querySelector('img')).display === 'none' &&"
                              " c.querySelector('.app-icon span').style.display === 'flex'; })()"
                              % app)
        self.assertIn("GET /api/v1/apps https", self.catalog.requests())
        self.assertNotIn("GET /catalog.json https", self.catalog.requests())
        self.assertFalse(any(r.endswith(" http") for r in self.catalog.requests()))
        self.assert_no_alert()
        self.assert_no_console_errors(allowed=self.waiting)

    def test_second_catalog_path_when_the_first_fails(self):
        self.serve_catalog()
        self.catalog.set_rules({"/api/v1/apps": {"status": 500}})
        self.open_page("?tab=apps")
        cards = self.wait_cards(4)
        self.assertEqual([c["id"] for c in cards], ["card-app-" + i for i in CARD_ORDER])
        self.assertEqual(self.catalog.requests()[:2],
                         ["GET /api/v1/apps https", "GET /catalog.json https"])
        self.assert_no_console_errors(allowed=self.waiting + ["https://%s/api/v1/apps" % CATALOG_HOST])

    def test_icon_pictures_from_http_https_and_this_page_only(self):
        cases = [
            ("i-https", "https://%s/a.png" % CATALOG_HOST, "https://%s/a.png" % CATALOG_HOST),
            ("i-http", "http://%s/b.png" % CATALOG_HOST, "http://%s/b.png" % CATALOG_HOST),
            ("i-root", "/icons/c.png", "@/icons/c.png"),
            ("i-relative", "icons/d.png", "@/icons/d.png"),
            ("i-script", "javascript:alert(1)", None),
            ("i-script-case", " JavaScript:alert(1)", None),
            ("i-data", "data:image/svg+xml,<svg onload=alert(1)>", None),
            ("i-file", "file:///etc/passwd", None),
            ("i-blank", "   ", None),
            ("i-number", 7, None),
        ]
        self.serve_catalog({"apps": [{"id": i, "name": i, "iconUrl": url} for i, url, _ in cases]})
        self.open_page("?tab=apps")
        apps = self.by_id(self.wait_cards(len(cases)))
        for app_id, _, shown in cases:
            with self.subTest(app=app_id):
                if shown and shown.startswith("@"):
                    shown = self.runner.url(shown[1:])
                self.assertEqual(apps[app_id]["images"], [shown] if shown else [])
                if not shown:
                    self.assertEqual(apps[app_id]["icon"], "⚡")
        self.assert_no_alert()

    def test_page_version_rule(self):
        self.open_page("?tab=files")
        cases = [("v1.10", "1.9", 1), ("1.0", "1", 0), ("vv1", "1", -1), ("", "1", -1),
                 ("1", "", 1), ("1", None, 1), (None, None, -1), (" v2.0 ", "1.9.9", 1),
                 ("1.2.3", "1.2.3", 0), ("2", "10", -1), ("1.-1", "1.0", -1), ("1.x", "1", 0),
                 ("3.4beta", "3.4", 0)]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(self.browser.js("return compareVersions(arguments[0], arguments[1]);",
                                                 a, b), want)


class StoreInstalledOnly(StorePane):
    """No catalog server and no store list from the runner: the installed apps, or the retry."""

    catalog_down = True

    def test_installed_apps_then_the_empty_message_and_retry(self):
        self.open_page("?tab=apps")
        cards = self.wait_cards(2)
        apps = self.by_id(cards)
        self.assertEqual(list(apps), ["lumo-page", "lumo-wave"])
        self.assertEqual(apps["lumo-page"]["name"], "Lumo Page")
        for app_id, version in (("lumo-page", "2.0.0"), ("lumo-wave", "1.0.0")):
            self.assertEqual(apps[app_id]["badges"], ["Đã cài"])
            self.assertEqual(apps[app_id]["button"], "✓ Đã cài")
            self.assertEqual(apps[app_id]["under"], ["v" + version])
        self.assert_no_alert()

    def test_nothing_installed_shows_the_empty_message_and_retry_lists_again(self):
        for app in ("lumo-page", "lumo-wave"):
            for name in os.listdir(self.path("Apps", app)):
                os.remove(self.path("Apps", app, name))
        self.open_page("?tab=apps")
        self.browser.wait("document.getElementById('appsList').textContent.includes("
                          "'Chưa có ứng dụng nào trong danh mục.')")
        self.assertIn("Vui lòng kết nối Wi-Fi có Internet hoặc mở trang này bằng 4G để đồng bộ Kho App.",
                      self.browser.text("appsList"))
        write(self.path("Apps", "lumo-page", "version.json"), '{"id":"lumo-page","version":"2.1"}')
        retry = self.browser.find("#appsList .btn-action")
        self.assertEqual(retry.text, "🔄 Thử Lại")
        retry.click()
        cards = self.wait_cards(1)
        self.assertEqual((cards[0]["id"], cards[0]["under"]), ("card-app-lumo-page", ["v2.1"]))


class StoreCatalogCache(StorePane):
    """Needs POST /api/v1/catalog-cache: the phone's catalog lands in both runner caches."""

    with_catalog = True

    def test_phone_catalog_is_pushed_to_the_runner_caches_unchanged(self):
        text = self.serve_catalog()
        self.open_page("?tab=apps")
        self.wait_cards(4)
        for cache in (("Apps", "catalog.json"), ("Apps", "lumo-file", "remote_catalog.json")):
            self.browser.wait(lambda d: os.path.exists(self.path(*cache)), message=str(cache))
            self.assertEqual(read(self.path(*cache)).decode(), text)
        self.assert_no_console_errors()


class StoreRunnerList(StorePane):
    """Needs GET /api/v1/apps: with the catalog server down the cards come from the runner's cached
    catalog, with the runner's own icons."""

    catalog_down = True

    def test_cards_come_from_the_runner_with_its_icons(self):
        write(self.path("Apps", "catalog.json"), json.dumps(CATALOG))
        self.open_page("?tab=apps")
        cards = self.wait_cards(4)
        self.assertEqual([c["id"] for c in cards], ["card-app-" + i for i in CARD_ORDER])
        apps = self.by_id(cards)
        self.assertEqual(apps["evil"]["name"], "<img src=x onerror=alert(2)>Evil")
        for app_id in CARD_ORDER:
            self.assertEqual(apps[app_id]["svgs"], 1, app_id)
        attributes = self.browser.js(
            "return Array.from(document.querySelectorAll('#appsList svg, #appsList svg *'))"
            ".flatMap(e => Array.from(e.attributes).map(a => a.name));")
        self.assertFalse([a for a in attributes if a.startswith("on") or "href" in a])
        self.assertEqual(apps["lumo-wave"]["button"], "🔄 Cập nhật")
        self.assert_no_alert()
        self.assert_no_console_errors(allowed=["https://%s/" % CATALOG_HOST])


class StoreInstall(StorePane):
    """Needs POST /api/v1/install: the runner downloads the package from the stand-in while the
    page polls its progress to the end."""

    with_catalog = True

    def test_install_from_the_catalog_reaches_100(self):
        self.serve_catalog()
        self.catalog.set_file(os.path.join("packages", "lumo-hub.zip"), package("lumo-hub"))
        self.open_page("?tab=apps")
        self.wait_cards(4)
        self.record_button_texts("lumo-hub")
        self.button("lumo-hub").click()
        self.wait_toast("Cài đặt thành công trên máy TrimUI!", timeout=90)
        with urllib.request.urlopen(self.runner.url("/api/v1/install-status")) as r:
            status = json.loads(r.read())
        self.assertEqual((status["status"], status["progress"]), ("completed", 100))
        seen = self.seen()
        self.assertEqual(seen[0], "Đang tải...")
        self.assertEqual(seen[-1], "✓ Hoàn tất!")
        self.assertTrue(self.path("Apps", "lumo-hub", "launch.sh"))
        self.assertEqual(json.loads(read(self.path("Apps", "lumo-hub", "version.json")))["version"],
                         "3.0.0")
        # The pane lists again after two seconds and shows the app installed.
        self.browser.wait(lambda d: self.by_id(self.cards()).get("lumo-hub", {}).get("button")
                          == "✓ Đã cài", timeout=20, message="lumo-hub installed")
        self.assert_no_console_errors()


class StorePhoneRelay(StorePane):
    """The phone downloads the package over HTTPS and relays
    the bytes to the runner."""

    with_catalog = True

    def test_relay_installs_and_refuses_small_and_plain_http_packages(self):
        self.serve_catalog()
        self.catalog.set_file(os.path.join("packages", "lumo-hub.zip"), package("lumo-hub"))
        self.catalog.set_file(os.path.join("packages", "lumo-wave.zip"), package("lumo-wave"))
        # lumo-wave's own URL is plain http and is skipped; its first https candidate is exactly
        # 10,000 bytes and refused; the second one is the real package.
        self.catalog.set_rules({"/downloads/lumo-wave.zip": {"body": "x" * 10000}})
        self.open_page("?tab=apps")
        self.wait_cards(4)

        self.record_button_texts("lumo-hub")
        self.browser.find("#card-app-lumo-hub .app-sub-link").click()
        self.wait_toast("Cài đặt lumo-hub thành công trên máy TrimUI!", timeout=60)
        self.assertEqual(self.seen()[0], "Đt tải gói...")
        self.assertIn("✓ Hoàn tất!", self.seen())
        self.assertTrue(os.path.exists(self.path("Apps", "lumo-hub", "launch.sh")))

        # The pane lists again after the install; its cards are drawn anew, so wait for the new
        # list (lumo-hub shown installed) before taking a button from it.
        self.browser.wait(lambda d: self.by_id(self.cards()).get("lumo-hub", {}).get("button")
                          == "✓ Đã cài", timeout=20, message="lumo-hub installed")
        self.wait_cards(4)
        self.browser.find("#card-app-lumo-wave .app-sub-link").click()
        self.wait_toast("Cài đặt lumo-wave thành công trên máy TrimUI!", timeout=60)
        self.assertEqual(read(self.path("Apps", "lumo-wave", "launch.sh")),
                         b"#!/bin/sh\necho started\n")
        wave = [r for r in self.catalog.requests() if "lumo-wave" in r]
        self.assertEqual(wave, ["GET /downloads/lumo-wave.zip https",
                                "GET /api/v1/apps/lumo-wave/download https"])
        self.assert_no_console_errors(allowed=StoreCatalog.waiting)


if __name__ == "__main__":
    unittest.main()
