#!/usr/bin/env python3
"""A notification purge against a real Chromium profile.

Chromium makes its own profile (headless), laid out as a Windows user's
Chrome profile on a scratch volume; permissions are written into the closed
profile's Preferences. Then:
  (a) closed profile: purge, start Chromium again and let it write its
      profile back: the ad origins stay gone and everything else is kept;
  (b) Chromium running on the profile: the purge claims nothing and
      changes nothing;
  (c) the same, told to close browsers: Chromium is asked to close, quits
      on its own (saving its profile), and the purge that follows lasts
      across its next start;
  (d) an extension Chromium loaded from the command line (--load-extension)
      is found where Chromium recorded it (the path as the same profile
      holds it on Windows).
  (e) an ad extension Chromium installed by itself from a file in the
      user-data folder's "External Extensions" (the external-install
      route of Chromium builds that read no registry): the purge takes the
      extension and that file, and after the next start Chromium no
      longer lists it (its entry is dropped or left empty). The purge also
      takes the entry Chromium wrote in extensions.settings with its MACs,
      and two starts later Chromium still does not list it; the restore
      puts folder, file, entry and MACs back and Chromium keeps the
      extension (read from the Preferences it writes). It runs before
      (d), whose edit leaves Chromium a folder it cannot load.
Exits 77 (skipped) with the reason when Chromium cannot be had.
Usage: chromium_e2e.py <browser_purge_driver>
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
AD_ORIGINS = ["https://google.com-push-alerts.example:443,*", "https://www.youtube.com.win-prize.example:443,*"]
KEPT_ALLOWED = "https://www.google.com:443,*"
KEPT_BLOCKED = "https://blocked.example:443,*"
SWITCHES = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-default-apps", "--password-store=basic"]
# External installs are read only without --disable-default-apps.
EXTERNAL_SWITCHES = [s for s in SWITCHES if s != "--disable-default-apps"]
AD_SCRIPT = ('chrome.runtime.onInstalled.addListener(() => '
             '{ chrome.tabs.create({url: "https://pop.adnet.example/landing?sdid=77"}); });\n')


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        if shutil.which(name):
            return shutil.which(name)
    if os.geteuid() == 0 and shutil.which("apt-get"):
        try:
            subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "chromium"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=False)
        except subprocess.TimeoutExpired:
            skip("installing chromium took longer than 10 minutes")
    return shutil.which("chromium")


def run_once(chromium, user_data, *extra, switches=SWITCHES):
    """Starts Chromium on the profile, loads a page and lets it quit by itself."""
    subprocess.run([chromium, *switches, "--user-data-dir=" + user_data, *extra, "--dump-dom", "about:blank"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90, check=True)


def write_extension(folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"manifest_version": 3, "name": "Deal Finder", "version": "1.0",
                   "background": {"service_worker": "bg.js"}, "permissions": ["tabs"]}, f)
    with open(os.path.join(folder, "bg.js"), "w", encoding="utf-8") as f:
        f.write(AD_SCRIPT)


def crx_id(crx_path):
    """The extension id a CRX3 package carries in its signed header
    (CrxFileHeader field 10000, SignedData field 1), as Chromium writes it."""
    def varint(data, i):
        value, shift = 0, 0
        while True:
            b = data[i]
            i += 1
            value |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return value, i

    def fields(data):
        i = 0
        while i < len(data):
            key, i = varint(data, i)
            if key & 7 == 2:
                size, i = varint(data, i)
                yield key >> 3, data[i:i + size]
                i += size
            elif key & 7 == 0:
                _, i = varint(data, i)
            else:
                raise ValueError("unexpected wire type in the CRX header")

    with open(crx_path, "rb") as f:
        data = f.read()
    if data[:4] != b"Cr24" or int.from_bytes(data[4:8], "little") != 3:
        raise ValueError("not a CRX3 package")
    header = data[12:12 + int.from_bytes(data[8:12], "little")]
    signed = next(v for k, v in fields(header) if k == 10000)
    raw = next(v for k, v in fields(signed) if k == 1)
    return "".join(chr(ord("a") + (b >> 4)) + chr(ord("a") + (b & 15)) for b in raw)


def extension_settings(prefs_path):
    with open(prefs_path, encoding="utf-8") as f:
        return json.load(f).get("extensions", {}).get("settings", {})


def purge(driver, volume, *args, with_point=False):
    env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
    out = subprocess.run([driver, *args], env=env, capture_output=True, text=True, timeout=120, check=True).stdout
    found = [l[6:] for l in out.splitlines() if l.startswith("FOUND ")]
    count = int(next(l[6:] for l in out.splitlines() if l.startswith("COUNT ")))
    lines = [l[5:] for l in out.splitlines() if l.startswith("LINE ")]
    closed = [l for l in out.splitlines() if l.startswith("CLOSED ") or l.startswith("OPEN ")]
    if with_point:
        return found, count, lines, closed, next((l[6:] for l in out.splitlines() if l.startswith("POINT ")), "")
    return found, count, lines, closed


def notifications(prefs_path):
    with open(prefs_path, encoding="utf-8") as f:
        doc = json.load(f)
    return doc, doc.get("profile", {}).get("content_settings", {}).get("exceptions", {}).get("notifications", {})


def grant(prefs_path):
    doc, _ = notifications(prefs_path)
    exceptions = doc.setdefault("profile", {}).setdefault("content_settings", {}).setdefault("exceptions", {})
    n = exceptions.setdefault("notifications", {})
    entry = lambda s: {"last_modified": "13370000000000000", "setting": s}
    for origin in AD_ORIGINS + [KEPT_ALLOWED]:
        n[origin] = entry(1)
    n[KEPT_BLOCKED] = entry(2)
    doc.setdefault("session", {})["restore_on_startup"] = 4
    doc["session"]["startup_urls"] = ["https://example.org/"]
    with open(prefs_path, "w", encoding="utf-8") as f:
        json.dump(doc, f)


def start(chromium, user_data):
    return subprocess.Popen([chromium, *SWITCHES, "--user-data-dir=" + user_data, "--remote-debugging-port=0",
                             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_lock(user_data, browser):
    """Waits until the profile's SingletonLock names this very process (a
    lock left by an earlier run may still be there when it starts)."""
    lock = os.path.join(user_data, "SingletonLock")
    deadline = time.time() + 60
    while time.time() < deadline and browser.poll() is None:
        try:
            if os.readlink(lock).endswith("-%d" % browser.pid):
                return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def stop(browser):
    if browser.poll() is not None:
        return
    browser.send_signal(signal.SIGTERM)
    try:
        browser.wait(timeout=30)
    except subprocess.TimeoutExpired:
        browser.kill()
        browser.wait(timeout=10)


def check(cond, what):
    if not cond:
        print("FAILED: " + what)
        sys.exit(1)
    print("ok: " + what)


def main():
    driver = os.path.abspath(sys.argv[1])
    chromium = find_chromium()
    if not chromium:
        skip("chromium is not installed and could not be installed (apt-get needs root and a reachable mirror)")

    with tempfile.TemporaryDirectory(prefix="orvane-chromium-") as volume:
        user_data = os.path.join(volume, "Users", "kim", "AppData", "Local", "Google", "Chrome", "User Data")
        os.makedirs(user_data)
        os.makedirs(os.path.join(volume, "Users", "kim", "Desktop"))
        run_once(chromium, user_data)
        prefs = os.path.join(user_data, "Default", "Preferences")
        if not os.path.exists(prefs):
            skip("this chromium wrote no profile in headless mode")
        grant(prefs)

        # (a) closed profile
        found, count, lines, _ = purge(driver, volume)
        check(sorted(found) == sorted(AD_ORIGINS), "exactly the two look-alike ad origins are found: %s" % found)
        check(count == 2 and all(l.startswith("[성공]") for l in lines[1:]), "both removals succeed: %s" % lines)
        run_once(chromium, user_data)  # Chromium reads the edited profile and writes it back at exit
        doc, n = notifications(prefs)
        check(not any(o in n for o in AD_ORIGINS), "the ad origins stay gone after Chromium ran again")
        check(n.get(KEPT_ALLOWED, {}).get("setting") == 1 and n.get(KEPT_BLOCKED, {}).get("setting") == 2,
              "the allowed and blocked origins are kept")
        check(doc.get("session", {}).get("startup_urls") == ["https://example.org/"], "other settings are kept")

        # (b) running browser
        grant(prefs)
        before = open(prefs, "rb").read()
        browser = start(chromium, user_data)
        try:
            check(wait_for_lock(user_data, browser), "the running Chromium holds SingletonLock")
            found, count, lines, _ = purge(driver, volume)
            check(len(found) == 2, "the ad origins are found while Chromium runs")
            check(count == 0 and not any(l.startswith("[성공]") for l in lines),
                  "nothing is claimed while Chromium runs: %s" % lines)
            check(all(l.startswith("[주의] 브라우저가 실행 중") for l in lines[1:]), "each item says to close the browser")
            check(open(prefs, "rb").read() == before, "Preferences is untouched")
        finally:
            stop(browser)

        # (c) running browser, asked to close
        browser = start(chromium, user_data)
        try:
            check(wait_for_lock(user_data, browser), "Chromium runs on the profile again")
            found, count, lines, closed = purge(driver, volume, "--close-browsers")
            check(closed == ["CLOSED " + "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data"],
                  "Chromium was asked to close and did: %s" % closed)
            check(browser.wait(timeout=30) is not None, "the Chromium process has ended")
            check(count == 2 and all(l.startswith("[성공]") for l in lines[1:]), "then both removals succeed: %s" % lines)
        finally:
            stop(browser)
        run_once(chromium, user_data)
        _, n = notifications(prefs)
        check(not any(o in n for o in AD_ORIGINS), "the ad origins stay gone after Chromium ran again")
        check(n.get(KEPT_ALLOWED, {}).get("setting") == 1, "the allowed origin is kept")

        # (e) externally installed extension
        helper = os.path.join(volume, "Users", "kim", "AppData", "Local", "DealHelper")
        write_extension(os.path.join(helper, "deal"))
        subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu",
                        "--user-data-dir=" + os.path.join(helper, "packer"), "--pack-extension=" + os.path.join(helper, "deal")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90, check=True)
        crx = os.path.join(helper, "deal.crx")
        ext_id = crx_id(crx)
        source = os.path.join(user_data, "External Extensions", ext_id + ".json")
        os.makedirs(os.path.dirname(source))
        with open(source, "w", encoding="utf-8") as f:
            json.dump({"external_crx": crx, "external_version": "1.0"}, f)
        run_once(chromium, user_data, switches=EXTERNAL_SWITCHES)
        installed = os.path.join(user_data, "Default", "Extensions", ext_id)
        check(extension_settings(prefs).get(ext_id, {}).get("location") == 2 and os.path.isdir(installed),
              "Chromium installed the extension from the external file")
        found, count, lines, _, restore_point = purge(driver, volume, "--purge-extensions", with_point=True)
        windows_data = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data"
        check(sorted(found) == sorted([windows_data + "\\Default\\Extensions\\" + ext_id + "\\1.0_0",
                                       windows_data + "\\External Extensions\\" + ext_id + ".json"]),
              "the extension and its external file are found: %s" % found)
        check(count == 2 and all(l.startswith("[성공]") for l in lines[1:]), "both go: %s" % lines)
        check(not os.path.exists(installed) and not os.path.exists(source), "the folder and the file are gone")
        with open(prefs, encoding="utf-8") as f:
            doc = json.load(f)
        macs = doc.get("protection", {}).get("macs", {}).get("extensions", {})
        check(ext_id not in doc.get("extensions", {}).get("settings", {})
              and ext_id not in macs.get("settings", {}) and ext_id not in macs.get("settings_encrypted_hash", {}),
              "the entry Chromium wrote and its MACs are gone from Preferences")
        run_once(chromium, user_data, switches=EXTERNAL_SWITCHES)
        entry = extension_settings(prefs).get(ext_id, {})
        check("location" not in entry and "path" not in entry and not os.path.exists(installed),
              "after its next start Chromium no longer lists the extension: %s" % entry)
        run_once(chromium, user_data, switches=EXTERNAL_SWITCHES)
        check(ext_id not in extension_settings(prefs) and not os.path.exists(installed),
              "nor after the start after that")
        # Restore: the folder, the install file, the entry and its MACs come
        # back as Chromium wrote them, and Chromium keeps the extension (an
        # entry whose MAC did not match would be dropped or reset).
        env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
        out = subprocess.run([driver, "--restore", restore_point], env=env, capture_output=True, text=True,
                             timeout=120, check=True).stdout
        check("RESTORED 2" in out.splitlines(), "the restore puts both items back: %s" % out)
        run_once(chromium, user_data, switches=EXTERNAL_SWITCHES)
        entry = extension_settings(prefs).get(ext_id, {})
        with open(prefs, encoding="utf-8") as f:
            macs = json.load(f).get("protection", {}).get("macs", {}).get("extensions", {}).get("settings", {})
        check(entry.get("location") == 2 and os.path.isdir(installed) and ext_id in macs,
              "after the restore Chromium lists the extension again with its MAC: %s" % entry)

        # (d) command-line extension
        ext = os.path.join(volume, "Users", "kim", "AppData", "Local", "DealFinder")
        write_extension(ext)
        run_once(chromium, user_data, "--load-extension=" + ext)
        with open(prefs, encoding="utf-8") as f:
            text = f.read()
        settings = json.loads(text).get("extensions", {}).get("settings", {})
        loaded = [i for i, e in settings.items() if e.get("location") == 8 and e.get("path") == ext]
        check(len(loaded) == 1, "Chromium recorded the command-line extension with its folder")
        # On Windows the same entry holds the Windows path of the folder.
        windows_path = "C:\\Users\\kim\\AppData\\Local\\DealFinder"
        with open(prefs, "w", encoding="utf-8") as f:
            f.write(text.replace(json.dumps(ext)[1:-1], json.dumps(windows_path)[1:-1]))
        env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
        out = subprocess.run([driver, "--scan-extensions"], env=env, capture_output=True, text=True, timeout=120,
                             check=True).stdout
        check("EXT " + windows_path in out.splitlines(), "the command-line extension is found: %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
