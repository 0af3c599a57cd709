#!/usr/bin/env python3
"""Start page, start-up pages and search engine against a real Chromium profile.

Chromium makes its own profile (headless), laid out as a Windows user's
Chrome profile on a scratch volume. Chromium itself, through its settings
page (chrome.settingsPrivate over DevTools), sets the start page and the
start-up pages; the search engine is written into the closed profile and
Chromium takes it over at its next start (it writes the engine and its MAC
back). Then:
  (a) the purge on the closed profile finds the three (High) and removes
      them; at its next start Chromium reports its defaults (the values a
      fresh profile reports), keeps the other protected preference that was
      set, and records no settings reset (no prefs.preference_reset_time,
      no tracked-preference reset);
  (b) the restore puts values and MACs back, and at its next start
      Chromium reports the hijacked values again, still without a reset.
Exits 77 (skipped) with the reason when Chromium cannot be had.
Usage: chromium_settings_e2e.py <browser_purge_driver>
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_e2e import SWITCHES, check, find_chromium, purge, run_once, skip  # noqa: E402

AD_HOME = "https://search.adnet.example/?sdid=42"
AD_START = "http://affiliate-deals.example/start"
AD_SEARCH = "https://popup-find.example/q?s={searchTerms}"
AD_SEARCH_SHOWN = AD_SEARCH.replace("{searchTerms}", "%s")  # as the settings page lists it
PREFS = ["homepage", "homepage_is_newtabpage", "session.restore_on_startup", "session.startup_urls"]
KEPT = ("browser.show_home_button", True)  # another protected preference, set by the user


class DevTools:
    """Chromium started on the profile with DevTools over a pipe (messages
    are JSON texts ended by a NUL byte), a page of its own opened."""

    def __init__(self, chromium, user_data, url):
        to_child, self._write = os.pipe()
        self._read, from_child = os.pipe()

        def fds():
            a, b = os.dup(to_child), os.dup(from_child)
            os.dup2(a, 3)
            os.dup2(b, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        self.proc = subprocess.Popen([chromium, *SWITCHES, "--user-data-dir=" + user_data, "--remote-debugging-pipe",
                                      "about:blank"], preexec_fn=fds, close_fds=False,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child)
        os.close(from_child)
        self._buf, self._id = b"", 0
        target = self.call("Target.createTarget", {"url": url})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def call(self, method, params=None, session=None, timeout=30):
        self._id += 1
        msg = {"id": self._id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self._write, json.dumps(msg).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            while b"\0" in self._buf:
                raw, self._buf = self._buf.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self._id:
                    if "error" in reply:
                        raise RuntimeError("%s: %s" % (method, reply["error"]))
                    return reply["result"]
            chunk = os.read(self._read, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed DevTools during " + method)
            self._buf += chunk
        raise RuntimeError("no answer to " + method)

    def eval(self, expression):
        """The value of a page expression (awaited when it is a promise)."""
        deadline = time.time() + 30
        while True:
            r = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True, "returnByValue": True},
                          session=self.session)
            if "exceptionDetails" not in r:
                return r["result"].get("value")
            if time.time() > deadline:  # the page may still be loading
                raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"].get("text")))
            time.sleep(0.3)

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
        os.close(self._write)
        os.close(self._read)


# The settings page's own call for the list of search engines (a WebUI
# request answered through cr.webUIResponse).
DEFAULT_ENGINE = """new Promise((done, fail) => {
  const id = 'orvane-' + Math.random(), before = cr.webUIResponse;
  cr.webUIResponse = (cid, ok, r) => { if (cid !== id) return before(cid, ok, r);
    cr.webUIResponse = before; ok ? done(r) : fail(r); };
  chrome.send('getSearchEnginesList', [id]);
}).then(l => { const d = l.defaults.concat(l.others || []).find(e => e.default); return d ? d.url : null; })"""


def read_settings(chromium, user_data):
    """What Chromium reports: the four preferences, the kept one and the
    address of its default search engine."""
    page = DevTools(chromium, user_data, "chrome://settings/searchEngines")
    try:
        values = {name: page.eval("chrome.settingsPrivate.getPref('%s').then(p => p.value)" % name)
                  for name in PREFS + [KEPT[0]]}
        values["search"] = page.eval(DEFAULT_ENGINE)
    finally:
        page.close()
    return values


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def no_reset(user_data):
    """Chromium records a reset of protected settings in prefs.preference_reset_time
    (and lists what it reset); neither file may hold one."""
    for name in ("Preferences", "Secure Preferences"):
        path = os.path.join(user_data, "Default", name)
        if not os.path.exists(path):
            continue
        text = open(path, encoding="utf-8").read()
        if "preference_reset_time" in load(path).get("prefs", {}) or "tracked_preferences_reset" in text:
            return False
    return True


def main():
    driver = os.path.abspath(sys.argv[1])
    chromium = find_chromium()
    if not chromium:
        skip("chromium is not installed and could not be installed (apt-get needs root and a reachable mirror)")

    with tempfile.TemporaryDirectory(prefix="orvane-chromium-settings-") as volume:
        user_data = os.path.join(volume, "Users", "kim", "AppData", "Local", "Google", "Chrome", "User Data")
        os.makedirs(user_data)
        os.makedirs(os.path.join(volume, "Users", "kim", "Desktop"))
        run_once(chromium, user_data)
        prefs = os.path.join(user_data, "Default", "Preferences")
        if not os.path.exists(prefs):
            skip("this chromium wrote no profile in headless mode")
        defaults = read_settings(chromium, user_data)
        print("defaults: %s" % defaults)

        # Chromium's own settings page sets the start page and the start-up pages.
        page = DevTools(chromium, user_data, "chrome://settings")
        try:
            for name, value in [("homepage", AD_HOME), ("homepage_is_newtabpage", False),
                                ("session.restore_on_startup", 4), ("session.startup_urls", [AD_START]), KEPT]:
                check(page.eval("chrome.settingsPrivate.setPref('%s', %s)" % (name, json.dumps(value))) is True,
                      "Chromium's settings page sets %s" % name)
        finally:
            page.close()
        # The search engine goes into the closed profile; Chromium takes it over.
        doc = load(prefs)
        doc.setdefault("default_search_provider_data", {})["template_url_data"] = {
            "keyword": "find", "short_name": "Find", "url": AD_SEARCH, "input_encodings": ["UTF-8"],
            "synced_guid": "8b5c3c2e-0000-4000-8000-00000000a11e", "safe_for_autoreplace": False}
        with open(prefs, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        hijacked = read_settings(chromium, user_data)
        check(hijacked["homepage"] == AD_HOME and hijacked["session.restore_on_startup"] == 4
              and hijacked["session.startup_urls"] == [AD_START] and hijacked["search"] == AD_SEARCH_SHOWN,
              "Chromium reports the hijacked start page, start-up pages and search engine: %s" % hijacked)
        macs = load(prefs).get("protection", {}).get("macs", {})
        check("homepage" in macs and "template_url_data" in macs.get("default_search_provider_data", {}),
              "Chromium protects them with MACs")

        # (a) purge on the closed profile, then Chromium's next start.
        found, count, lines, _, point = purge(driver, volume, "--purge-settings", with_point=True)
        check(sorted(found) == sorted(["homepage High " + AD_HOME, "startup_urls High " + AD_START,
                                       "search_provider High " + AD_SEARCH]), "the three are found: %s" % found)
        check(count == 3 and all(l.startswith("[성공]") for l in lines[1:]), "all three are removed: %s" % lines)
        doc = load(prefs)
        macs = doc.get("protection", {}).get("macs", {})
        check("homepage" not in doc and "homepage" not in macs and "startup_urls" not in doc.get("session", {})
              and "template_url_data" not in doc.get("default_search_provider_data", {})
              and "template_url_data" not in macs.get("default_search_provider_data", {}),
              "values and MACs are gone from Preferences")
        after = read_settings(chromium, user_data)
        check(all(after[k] == defaults[k] for k in PREFS + ["search"]),
              "after its next start Chromium reports its defaults: %s" % after)
        check(after[KEPT[0]] is True, "the other protected setting is kept")
        check(no_reset(user_data), "Chromium reset nothing (no preference_reset_time)")
        found, count, _, _ = purge(driver, volume, "--purge-settings")
        check(found == [] and count == 0, "a scan after Chromium ran finds nothing: %s" % found)

        # (b) restore, then Chromium's next start.
        env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
        out = subprocess.run([driver, "--restore", point], env=env, capture_output=True, text=True, timeout=120,
                             check=True).stdout
        check("RESTORED 3" in out.splitlines(), "the restore puts all three back: %s" % out)
        back = read_settings(chromium, user_data)
        check(back["homepage"] == AD_HOME and back["session.restore_on_startup"] == 4
              and back["session.startup_urls"] == [AD_START] and back["search"] == AD_SEARCH_SHOWN
              and back[KEPT[0]] is True, "after the restore Chromium reports the old values: %s" % back)
        check(no_reset(user_data), "Chromium reset nothing after the restore either")
    return 0


if __name__ == "__main__":
    sys.exit(main())
