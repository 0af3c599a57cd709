#!/usr/bin/env python3
"""Purges that must stick, against a real Chromium read back through DevTools.

  (f) A store-style ad extension (an internal install, location 1, laid out
      as Chromium lays out a package it installed) whose manifest names an
      update address served here on 127.0.0.1 that offers a newer version.
      While its record stays, Chromium's updater fetches the newer version
      right after the start (the control). After the purge of the closed
      profile, over two starts Chromium does not list it
      (developerPrivate.getExtensionsInfo on chrome://extensions) and asks
      the update address nothing about it; after the restore Chromium lists
      it again and serves its files (it is loaded). Purged again while
      Chromium runs, with --close-browsers, it stays gone as well.
  (g) The user blocks an ad site in the settings of the running Chromium
      after the scan; --close-browsers closes Chromium and that block stays:
      the settings page and a page of that origin say so after a restart.
  (h) The allow-all notification default: every site is granted before the
      purge, every site is asked again after it; a default the user turned
      to "block" in the running Chromium after the scan stays blocked.
  (i) Chromium loads an extension given with one dash (-load-extension=),
      and the scan finds a Startup-folder shortcut that passes it.
Chromium runs without --disable-background-networking here (that switch
stops the extension updater), so every host name but 127.0.0.1 resolves to
nothing and every other request goes to a closed port on 127.0.0.1: nothing
leaves this machine. Exits 77 (skipped) with the reason when Chromium
cannot be had.
Usage: chromium_store_e2e.py <browser_purge_driver> <make_sample_volume>
"""

import base64
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The modules beside this script are imported from the source tree, which a
# test run must leave as it was (no __pycache__ there).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_e2e import (AD_ORIGINS, AD_SCRIPT, KEPT_ALLOWED, SWITCHES, check, crx_id,  # noqa: E402
                          extension_settings, find_chromium, grant, purge, run_once, skip)
from devtools_pipe import Browser  # noqa: E402

LOOPBACK_ONLY = ["--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1", "--proxy-server=127.0.0.1:9"]
NET_SWITCHES = [s for s in SWITCHES if s != "--disable-background-networking"] + LOOPBACK_ONLY
WINDOWS_DATA = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data"


class UpdateServer:
    """An extension update address on 127.0.0.1: the update check (gupdate
    XML) offers version 2.0, whose package it serves too. Every request is
    logged with the time it came."""

    def __init__(self, crx_path):
        self.requests = []
        self.app_id = ""
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((time.time(), self.path))
                if self.path.startswith("/deal-2.0.crx"):
                    with open(crx_path, "rb") as f:
                        body, kind = f.read(), "application/x-chrome-extension"
                else:
                    body = ('<?xml version="1.0" encoding="UTF-8"?>'
                            '<gupdate xmlns="http://www.google.com/update2/response" protocol="2.0">'
                            '<app appid="%s" status="ok"><updatecheck status="ok" codebase="http://127.0.0.1:%d'
                            '/deal-2.0.crx" version="2.0"/></app></gupdate>' % (server.app_id, server.port)).encode()
                    kind = "text/xml"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def asked_about(self, ext_id, since):
        return [p for t, p in self.requests if t >= since and ("id%3D" + ext_id in p or p.startswith("/deal-"))]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def fields(data):
    """The length-delimited fields of a protobuf message (what CRX3 headers use)."""
    def varint(i):
        value, shift = 0, 0
        while True:
            value |= (data[i] & 0x7F) << shift
            shift += 7
            i += 1
            if data[i - 1] < 0x80:
                return value, i

    i = 0
    while i < len(data):
        key, i = varint(i)
        if key & 7 == 2:
            size, i = varint(i)
            yield key >> 3, data[i:i + size]
            i += size
        elif key & 7 == 0:
            _, i = varint(i)
        else:
            raise ValueError("unexpected wire type in the CRX header")


def crx_public_key(crx_path):
    """The RSA key a CRX3 package is signed with (CrxFileHeader field 2,
    AsymmetricKeyProof field 1); Chromium writes it as the manifest's key."""
    with open(crx_path, "rb") as f:
        data = f.read()
    header = data[12:12 + int.from_bytes(data[8:12], "little")]
    proof = next(v for k, v in fields(header) if k == 2)
    return next(v for k, v in fields(proof) if k == 1)


def make_source(folder, version, update_url):
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"manifest_version": 3, "name": "Deal Finder", "version": version, "update_url": update_url,
                   "background": {"service_worker": "bg.js"}}, f)
    with open(os.path.join(folder, "bg.js"), "w", encoding="utf-8") as f:
        f.write(AD_SCRIPT)


def pack(chromium, work, folder, key=None):
    subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + work + "/packer",
                    "--pack-extension=" + folder, *(["--pack-extension-key=" + key] if key else [])],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90, check=True)
    return folder + ".crx"


def install_as_store(profile, source, crx, version):
    """The extension as Chromium leaves a package it installed itself: the
    unpacked files in Extensions/<id>/<version>_0 with the package's key in
    the manifest, and an internal (location 1) record in Preferences."""
    ext_id = crx_id(crx)
    folder = os.path.join(profile, "Extensions", ext_id, version + "_0")
    shutil.copytree(source, folder)
    manifest_path = os.path.join(folder, "manifest.json")
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    manifest["key"] = base64.b64encode(crx_public_key(crx)).decode()
    with open(manifest_path, "w", encoding="utf-8") as f:
        json.dump(manifest, f)
    prefs = os.path.join(profile, "Preferences")
    with open(prefs, encoding="utf-8") as f:
        doc = json.load(f)
    none = {"api": [], "explicit_host": [], "manifest_permissions": [], "scriptable_host": []}
    doc.setdefault("extensions", {}).setdefault("settings", {})[ext_id] = {
        "location": 1, "path": ext_id + "/" + version + "_0", "manifest": manifest, "disable_reasons": [],
        "creation_flags": 1, "from_webstore": False, "was_installed_by_default": False,
        "was_installed_by_oem": False, "first_install_time": "13370000000000000",
        "last_update_time": "13370000000000000", "active_permissions": none, "granted_permissions": none}
    with open(prefs, "w", encoding="utf-8") as f:
        json.dump(doc, f)
    return ext_id


def wait_until(what, timeout, step=0.5):
    deadline = time.time() + timeout
    while True:
        value = what()
        if value or time.time() > deadline:
            return value
        time.sleep(step)


def store_extension(chromium, driver, volume, user_data, log):
    work = os.path.join(volume, "pack")
    crx2 = os.path.join(work, "v2.crx")
    server = UpdateServer(crx2)
    try:
        update_url = "http://127.0.0.1:%d/service/update2/crx" % server.port
        make_source(os.path.join(work, "deal-1.0"), "1.0", update_url)
        make_source(os.path.join(work, "deal-2.0"), "2.0", update_url)
        crx1 = pack(chromium, work, os.path.join(work, "deal-1.0"))
        shutil.copy(pack(chromium, work, os.path.join(work, "deal-2.0"), key=crx1[:-4] + ".pem"), crx2)
        profile = os.path.join(user_data, "Default")
        ext_id = server.app_id = install_as_store(profile, os.path.join(work, "deal-1.0"), crx1, "1.0")
        check(crx_id(crx2) == ext_id, "both versions carry the same id: %s" % ext_id)

        # The control: with its record in place the extension is loaded and
        # Chromium's updater fetches the version the address offers. Nothing
        # is opened before that (every start below is read the same way:
        # first the wait, then chrome://extensions).
        started = time.time()
        with Browser([chromium, *NET_SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log) as browser:
            fetched = wait_until(lambda: any(p.startswith("/deal-2.0.crx") for _, p in server.requests), 60)
            first = next((t for t, p in server.requests if "id%3D" + ext_id in p), None)
            took = (first - started) if first else None
            check(fetched and first is not None, "while the record stays, Chromium's updater asks the address "
                  "(%.1f s after the start) and fetches 2.0: %s" % (took or -1, [p for _, p in server.requests]))
            listed = {}

            def updated():
                listed.update(browser.extensions().get(ext_id, {}))
                return listed.get("version") == "2.0"

            # Chromium puts the new version in place at once, or, while the
            # extension's worker runs, at its next idle moment or start.
            wait_until(updated, 10, 1)
            check(listed.get("state") == "ENABLED", "and lists the store-style extension, enabled: %s"
                  % {k: listed.get(k) for k in ("name", "version", "state", "location")})
        record = extension_settings(os.path.join(profile, "Preferences")).get(ext_id, {})
        check(record.get("location") == 1 and os.path.isdir(os.path.join(profile, "Extensions", ext_id, "2.0_0")),
              "its record is still an internal install, and version 2.0 is on disk (%s)"
              % ("installed" if record.get("manifest", {}).get("version") == "2.0" else "waiting in its record"))

        found, count, lines, _, point = purge(driver, volume, "--purge-extensions", with_point=True)
        ext_root = WINDOWS_DATA + "\\Default\\Extensions\\" + ext_id
        check(found and all(f.startswith(ext_root + "\\") for f in found), "the scan flags it: %s" % found)
        check(count >= 1 and all(l.startswith("[성공]") or l.startswith("[안내]") for l in lines[1:])
              and any("[Google Chrome / Default] " in l for l in lines[1:]), "the purge says done: %s" % lines)
        check(not os.path.exists(os.path.join(profile, "Extensions", ext_id)), "its folder is gone")
        for name in ("Preferences", "Secure Preferences"):
            with open(os.path.join(profile, name), encoding="utf-8") as f:
                check(ext_id not in f.read(), "no record or MAC of it is left in %s" % name)

        # Two starts, each long enough for the control's update check to
        # have come several times over.
        quiet = max(10.0, 3 * (took or 0))
        for start in ("first", "second"):
            since = time.time()
            with Browser([chromium, *NET_SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log) as browser:
                time.sleep(quiet)
                listed = browser.extensions()
            check(ext_id not in listed, "%s start after the purge: Chromium does not list it (lists %s)"
                  % (start, sorted(e.get("name") for e in listed.values())))
            check(not server.asked_about(ext_id, since), "%s start: nothing asked of the update address in %.0f s: %s"
                  % (start, quiet, server.asked_about(ext_id, since)))
            check(ext_id not in extension_settings(os.path.join(profile, "Preferences"))
                  and not os.path.exists(os.path.join(profile, "Extensions", ext_id)),
                  "%s start: Chromium wrote no record or folder of it back" % start)

        env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
        out = subprocess.run([driver, "--restore", point], env=env, capture_output=True, text=True, timeout=120,
                             check=True).stdout
        check(any(l.startswith("RESTORED ") and int(l[9:]) >= 1 for l in out.splitlines()),
              "the restore puts it back: %s" % out)
        with Browser([chromium, *NET_SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log) as browser:
            listed = wait_until(lambda: browser.extensions().get(ext_id), 20, 1) or {}
            check(listed.get("state") == "ENABLED" and listed.get("version") == "2.0",
                  "after the restore Chromium lists it again, enabled: %s"
                  % {k: listed.get(k) for k in ("name", "version", "state")})
            session = browser.open_page("chrome-extension://%s/manifest.json" % ext_id)
            served = json.loads(browser.evaluate(session, "document.body.innerText"))
            check(served.get("version") == "2.0" and served.get("name") == "Deal Finder",
                  "and loads it: it serves its files from the restored folder")

        # The same purge with Chromium running on the profile, told to close
        # it: Chromium writes its profile as it quits, and the purge that
        # follows still lasts.
        browser = Browser([chromium, *NET_SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log)
        try:
            check(ext_id in browser.extensions(), "Chromium runs with the extension loaded")
            found, count, lines, closed = purge(driver, volume, "--purge-extensions", "--close-browsers")
            check(closed == ["CLOSED " + WINDOWS_DATA] and browser.proc.wait(timeout=30) is not None,
                  "the purge closed Chromium: %s" % closed)
            check(count >= 1 and any(l.startswith("[성공] [Google Chrome / Default] ") for l in lines),
                  "then the extension goes: %s" % lines)
        finally:
            browser.close()
        since = time.time()
        with Browser([chromium, *NET_SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log) as browser:
            time.sleep(quiet)
            listed = browser.extensions()
        check(ext_id not in listed and not server.asked_about(ext_id, since),
              "at the next start Chromium neither lists it nor asks for it: %s" % server.asked_about(ext_id, since))
    finally:
        server.stop()


def settings_origin(pattern):
    return pattern.split(",")[0]


def exceptions(browser):
    return {e["origin"]: e["setting"] for e in browser.settings_call("getExceptionList", "notifications")}


def block_while_running(chromium, driver, volume, user_data, log):
    prefs = os.path.join(user_data, "Default", "Preferences")
    grant(prefs)
    blocked, other = settings_origin(AD_ORIGINS[0]), settings_origin(AD_ORIGINS[1])
    env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
    browser = Browser([chromium, *SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log)
    try:
        check(exceptions(browser).get(blocked) == "allow", "the running Chromium allows the ad site")
        scan = subprocess.Popen([driver, "--close-browsers", "--wait"], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        try:
            head = []
            for line in scan.stdout:
                if line.strip() == "SCANNED":
                    break
                if line.startswith("FOUND "):
                    head.append(line.strip())
            check(sorted(head) == sorted("FOUND " + o for o in AD_ORIGINS), "the scan finds both: %s" % head)
            # The user picks "Block" for it in the site settings.
            browser.settings_call_noreply("setOriginPermissions", blocked, "notifications", "block")
            check(exceptions(browser).get(blocked) == "block", "the user blocked it while Chromium runs")
            out, _ = scan.communicate("\n", timeout=120)
        finally:
            if scan.poll() is None:
                scan.kill()
                scan.wait()
        check(scan.returncode == 0 and browser.proc.wait(timeout=30) is not None,
              "the purge closed Chromium: %s" % out)
    finally:
        browser.close()
    lines = [l[5:] for l in out.splitlines() if l.startswith("LINE ")]
    check(any(l.startswith("[안내]") and blocked.split("//")[1].split(":")[0] in l for l in lines)
          and any(l.startswith("[성공]") and other.split("//")[1].split(":")[0] in l for l in lines),
          "the blocked site is left alone, the other goes: %s" % lines)
    with Browser([chromium, *SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log) as browser:
        seen = exceptions(browser)
        check(seen.get(blocked) == "block" and other not in seen and seen.get(settings_origin(KEPT_ALLOWED)) == "allow",
              "after a restart Chromium keeps the user's block, the other ad site is gone: %s" % seen)
        origin = blocked.rsplit(":", 1)[0]
        check(browser.notification_permission(origin) == "denied", "a page of %s is denied notifications" % origin)
        origin = other.rsplit(":", 1)[0]
        check(browser.notification_permission(origin) == "default", "a page of %s is asked again" % origin)


def set_allow_all(prefs):
    with open(prefs, encoding="utf-8") as f:
        doc = json.load(f)
    doc.setdefault("profile", {}).setdefault("default_content_setting_values", {})["notifications"] = 1
    with open(prefs, "w", encoding="utf-8") as f:
        json.dump(doc, f)


def notification_default(browser):
    return browser.settings_call("getDefaultValueForContentType", "notifications")["setting"]


def allow_all_default(chromium, driver, volume, user_data, log):
    prefs = os.path.join(user_data, "Default", "Preferences")
    anywhere = "https://any-news.example"
    env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
    # While Chromium runs the user turns the default to "block" after the
    # scan; closing Chromium for the purge must not undo that.
    set_allow_all(prefs)
    browser = Browser([chromium, *SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log)
    try:
        default, permission = notification_default(browser), browser.notification_permission(anywhere)
        check(default == "allow" and permission == "granted",
              "with the allow-all default Chromium grants every site (default %s, a page: %s)" % (default, permission))
        scan = subprocess.Popen([driver, "--close-browsers", "--wait"], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        try:
            head = []
            for line in scan.stdout:
                if line.strip() == "SCANNED":
                    break
                if line.startswith("FOUND "):
                    head.append(line.strip()[6:])
            check("(allow-all default)" in head, "the scan finds the allow-all default: %s" % head)
            browser.settings_call_noreply("setDefaultValueForContentType", "notifications", "block")
            check(notification_default(browser) == "block", "the user set the default to block while Chromium runs")
            out, _ = scan.communicate("\n", timeout=120)
        finally:
            if scan.poll() is None:
                scan.kill()
                scan.wait()
        check(scan.returncode == 0 and browser.proc.wait(timeout=30) is not None, "the purge closed Chromium")
    finally:
        browser.close()
    lines = [l[5:] for l in out.splitlines() if l.startswith("LINE ")]
    check(not any("기본 설정 초기화 완료" in l for l in lines)
          and any(l.startswith("[안내] 사용자가 알림 기본 설정을 바꾸어") for l in lines),
          "the purge claims no reset and says the user's default was left alone: %s" % lines)
    with Browser([chromium, *SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log) as browser:
        default, permission = notification_default(browser), browser.notification_permission(anywhere)
        check(default == "block" and permission == "denied",
              "after a restart the user's block stays (default %s, a page: %s)" % (default, permission))

    # The closed profile: the purge resets the default, and Chromium asks again.
    set_allow_all(prefs)
    found, count, lines, _ = purge(driver, volume)
    check("(allow-all default)" in found, "the allow-all default is found again: %s" % found)
    check(any(l.startswith("[성공] [Google Chrome / Default] ") and "알림 허용 기본 설정" in l for l in lines),
          "and reset: %s" % lines)
    with Browser([chromium, *SWITCHES, "--user-data-dir=" + user_data, "about:blank"], log) as browser:
        default, permission = notification_default(browser), browser.notification_permission(anywhere)
        check(default == "ask" and permission == "default",
              "after the purge Chromium asks again (default %s, a page: %s)" % (default, permission))


def one_dash_launcher(chromium, driver, make_volume, scratch, log):
    folder = os.path.join(scratch, "DealFinder")
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"manifest_version": 3, "name": "Deal Finder", "version": "1.0",
                   "background": {"service_worker": "bg.js"}}, f)
    with open(os.path.join(folder, "bg.js"), "w", encoding="utf-8") as f:
        f.write(AD_SCRIPT)
    user_data = os.path.join(scratch, "profile")
    with Browser([chromium, *SWITCHES, "--user-data-dir=" + user_data, "-load-extension=" + folder,
                  "about:blank"], log) as browser:
        loaded = [e for e in browser.extensions().values() if e.get("location") == "UNPACKED"]
        check(len(loaded) == 1 and loaded[0].get("name") == "Deal Finder",
              "Chromium loads an extension given with one dash: %s" % [e.get("name") for e in loaded])
    # The same switch in a shortcut of a Windows user's Startup folder.
    volume = os.path.join(scratch, "volume")
    startup = "C:\\Users\\kim\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Chrome.lnk"
    description = {"user": "kim", "links": [{
        "path": startup, "target": "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
        "arguments": "-load-extension=C:\\Users\\kim\\AppData\\Local\\DealFinder", "working_dir": ""}]}
    with open(os.path.join(scratch, "volume.json"), "w", encoding="utf-8") as f:
        json.dump(description, f)
    subprocess.run([make_volume, os.path.join(scratch, "volume.json"), volume], timeout=120, check=True)
    env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
    out = subprocess.run([driver, "--scan-launchers"], env=env, capture_output=True, text=True, timeout=120,
                         check=True).stdout
    found = [l for l in out.splitlines() if l.startswith("LAUNCHER " + startup + "\t")]
    check(len(found) == 1 and "--load-extension" in found[0], "the scan finds that shortcut: %s" % out)


def main():
    driver, make_volume = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    chromium = find_chromium()
    if not chromium:
        skip("chromium is not installed and could not be installed (apt-get needs root and a reachable mirror)")
    with tempfile.TemporaryDirectory(prefix="orvane-chromium-store-") as volume:
        log = os.path.join(volume, "chromium.log")
        user_data = os.path.join(volume, "Users", "kim", "AppData", "Local", "Google", "Chrome", "User Data")
        os.makedirs(user_data)
        os.makedirs(os.path.join(volume, "Users", "kim", "Desktop"))
        run_once(chromium, user_data)
        if not os.path.exists(os.path.join(user_data, "Default", "Preferences")):
            skip("this chromium wrote no profile in headless mode")
        try:
            store_extension(chromium, driver, volume, user_data, log)
            block_while_running(chromium, driver, volume, user_data, log)
            allow_all_default(chromium, driver, volume, user_data, log)
            with tempfile.TemporaryDirectory(prefix="orvane-chromium-launcher-") as scratch:
                one_dash_launcher(chromium, driver, make_volume, scratch, log)
        except BaseException:
            if os.path.exists(log):
                with open(log, encoding="utf-8", errors="replace") as f:
                    tail = [l for l in f.read().splitlines() if "dbus" not in l][-15:]
                print("Chromium's last messages:\n  " + "\n  ".join(tail))
            raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
