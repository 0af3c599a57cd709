#!/usr/bin/env python3
"""The reverse trace reads the History Chromium itself wrote.

A loopback server plays four sites (every *.example name is mapped to
127.0.0.1, every other name fails, so nothing leaves the machine):
  news.example/start      sends the browser on by script (client redirect)
  click.adnet.example/c   answers 302 (server redirect)
  track.adnet.example/t   sends it on by <meta refresh> (client redirect)
  pop.adnet.example/land  the "ad"
Chromium is started on the first address from its command line, as a Run
value of the scanned system would start it ("cmd.exe /c start ..."). Then
`orvane-scan --trace <ad address> --json` runs on a Windows volume holding
that Run value and Chromium's profile as a Windows user's Chrome profile:
  (a) while Chromium runs (its History open, written when it chooses), and
  (b) after it closed.
Each time the trace must print one chain, oldest first, from the start page
to the ad with the right transitions, whose evidence is the Run value.
An unpacked extension loaded beside it opens two tabs as it is installed:
  offer.adnet.example/deal    by chrome.tabs.create (Chromium records it as it
                              records its command line: typed, from nothing)
  its own page.html           which sends the browser on by script to
  deal.adnet.example/from-page
Each address's trace shows its chain; once Chromium has closed and the
extension's files lie in the profile's Extensions folder (as a store
extension's would; Chromium clears unknown folders there while it runs), the
extension is the evidence of both: by its source naming where the tab began,
and by its own page in the chain.
Exits 77 (skipped) with the reason when Chromium cannot be had.
Usage: chromium_history_e2e.py <orvane-scan> <make_sample_volume>
"""

import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_e2e import SWITCHES, check, find_chromium, skip  # noqa: E402
from devtools_pipe import Browser  # noqa: E402

RESOLVE = ["--host-resolver-rules=MAP *.example 127.0.0.1 , MAP * ~NOTFOUND"]
SERVER_REDIRECT = 0x80000000
CLIENT_REDIRECT = 0x40000000


class Sites:
    def __init__(self):
        sites = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                host = self.headers.get("Host", "").split(":")[0]
                port = sites.port
                if host == "news.example" and self.path == "/start":
                    body = ("<!doctype html><title>news</title><script>location.href = "
                            "'http://click.adnet.example:%d/c?id=7'</script>" % port)
                    return self.page(body)
                if host == "click.adnet.example" and self.path.startswith("/c"):
                    self.send_response(302)
                    self.send_header("Location", "http://track.adnet.example:%d/t" % port)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                if host == "track.adnet.example" and self.path == "/t":
                    return self.page('<!doctype html><meta http-equiv="refresh" content="0;url=http://'
                                     'pop.adnet.example:%d/land">' % port)
                if host == "pop.adnet.example" and self.path == "/land":
                    return self.page("<!doctype html><title>ad</title><p>buy now")
                if (host, self.path) in (("offer.adnet.example", "/deal"), ("deal.adnet.example", "/from-page")):
                    return self.page("<!doctype html><title>deal</title><p>today only")
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None

            def page(self, body):
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, host, path):
        return "http://%s:%d%s" % (host, self.port, path)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def trace(scan, volume, address):
    env = dict(os.environ, ORVANE_VOLUME=volume, ORVANE_USER="kim")
    done = subprocess.run([scan, "--trace", address, "--json"], env=env, capture_output=True, text=True,
                          timeout=300)
    records = [json.loads(l) for l in done.stdout.splitlines() if l.strip()]
    return records, done.stderr


def check_chain(records, stderr, sites, when):
    chains = [r for r in records if r.get("type") == "chain"]
    check(len(chains) == 1, "%s: one chain to the ad (%d found)%s"
          % (when, len(chains), "" if len(chains) == 1 else ": %s\n%s" % (chains, stderr[-2000:])))
    chain = chains[0]
    urls = [v["url"] for v in chain["visits"]]
    expected = [sites.url("news.example", "/start"), sites.url("click.adnet.example", "/c?id=7"),
                sites.url("track.adnet.example", "/t"), sites.url("pop.adnet.example", "/land")]
    check(urls == expected, "%s: the chain runs from the start page to the ad in order: %s" % (when, urls))
    check(chain["end"] == "start", "%s: the chain begins where Chromium began: %s" % (when, chain["end"]))
    core = [v["transition"] & 0xFF for v in chain["visits"]]
    # An address on the command line: typed in this Chromium, an automatic
    # top-level visit in others.
    check(core[0] in (1, 6), "%s: Chromium opened the start page from its command line: %s"
          % (when, chain["visits"][0]))
    flags = [v["transition"] for v in chain["visits"]]
    check(flags[1] & CLIENT_REDIRECT, "%s: the script sent the browser on: %s" % (when, chain["visits"][1]))
    check(flags[2] & SERVER_REDIRECT, "%s: the 302: %s" % (when, chain["visits"][2]))
    check(flags[3] & CLIENT_REDIRECT, "%s: the meta refresh: %s" % (when, chain["visits"][3]))
    times = [v["time"] for v in chain["visits"]]
    check(times == sorted(times), "%s: times in order: %s" % (when, times))
    findings = {r["item_id"]: r for r in records if r.get("type") == "finding"}
    evidence = [findings.get(e["item_id"]) for e in chain["evidence"]]
    check(len(evidence) == 1 and evidence[0] and evidence[0]["raw_data"].get("value_name") == "NewsUpdater",
          "%s: the Run value that opens the start page is the chain's evidence: %s" % (when, evidence))


EXTENSION_ID_RE = re.compile(r"^chrome-extension://([a-p]{32})/")


def write_extension(folder, sites):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"manifest_version": 3, "name": "Coupon Saver", "version": "1.0",
                   "background": {"service_worker": "bg.js"}}, f)
    with open(os.path.join(folder, "bg.js"), "w", encoding="utf-8") as f:
        f.write("chrome.runtime.onInstalled.addListener(() => {\n"
                "  chrome.tabs.create({url: %s});\n"
                "  chrome.tabs.create({url: chrome.runtime.getURL('page.html')});\n"
                "});\n" % json.dumps(sites.url("offer.adnet.example", "/deal")))
    with open(os.path.join(folder, "page.html"), "w", encoding="utf-8") as f:
        f.write('<!doctype html><script src="page.js"></script>')
    with open(os.path.join(folder, "page.js"), "w", encoding="utf-8") as f:
        f.write("location.href = %s;\n" % json.dumps(sites.url("deal.adnet.example", "/from-page")))


def one_chain(records, stderr, address, when):
    chains = [r for r in records if r.get("type") == "chain"]
    check(len(chains) == 1, "%s: one chain to %s (%d found)%s"
          % (when, address, len(chains), "" if len(chains) == 1 else ": %s\n%s" % (chains, stderr[-2000:])))
    return chains[0]


def evidence_of(records, chain):
    findings = {r["item_id"]: r for r in records if r.get("type") == "finding"}
    return [findings.get(e["item_id"]) for e in chain["evidence"]]


def check_extension_chains(scan, volume, sites, when, installed=None):
    """The two tabs the extension opened; with `installed` (its folder in the
    profile, named by its id), the extension is their evidence."""
    offer = sites.url("offer.adnet.example", "/deal")
    records, stderr = trace(scan, volume, offer)
    chain = one_chain(records, stderr, offer, when)
    urls = [v["url"] for v in chain["visits"]]
    check(urls == [offer], "%s: the tab chrome.tabs.create opened begins a chain of its own: %s" % (when, urls))
    check(chain["end"] == "start" and chain["visits"][0]["transition"] & 0xFF in (1, 6),
          "%s: Chromium records that tab as it records its command line: %s" % (when, chain))
    if installed:
        evidence = evidence_of(records, chain)
        check(len(evidence) == 1 and evidence[0] and evidence[0]["category"] == "Browser Extension"
              and evidence[0]["raw_data"].get("file", "").endswith("bg.js")
              and installed in evidence[0]["raw_data"].get("file", ""),
              "%s: the extension whose source names that address is the evidence: %s" % (when, evidence))

    deal = sites.url("deal.adnet.example", "/from-page")
    records, stderr = trace(scan, volume, deal)
    chain = one_chain(records, stderr, deal, when)
    urls = [v["url"] for v in chain["visits"]]
    check(len(urls) == 2 and EXTENSION_ID_RE.match(urls[0]) and urls[0].endswith("/page.html") and urls[1] == deal,
          "%s: the extension's own page sent the browser on: %s" % (when, urls))
    check(chain["visits"][1]["transition"] & CLIENT_REDIRECT, "%s: by script: %s" % (when, chain["visits"][1]))
    ext_id = EXTENSION_ID_RE.match(urls[0]).group(1)
    if installed:
        evidence = evidence_of(records, chain)
        check(any(e and e["category"] == "Browser Extension" and e["raw_data"].get("ext_id") == ext_id
                  for e in evidence),
              "%s: the extension whose page is in the chain is the evidence: %s" % (when, evidence))
    return ext_id


def main():
    scan, make_volume = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    chromium = find_chromium()
    if not chromium:
        skip("chromium is not installed and could not be installed (apt-get needs root and a reachable mirror)")
    sites = Sites()
    try:
        with tempfile.TemporaryDirectory(prefix="orvane-chromium-history-") as scratch:
            volume = os.path.join(scratch, "volume")
            start = sites.url("news.example", "/start")
            description = {"user": "kim", "registry": {
                "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run": {"NewsUpdater": "cmd.exe /c start " + start}}}
            with open(os.path.join(scratch, "volume.json"), "w", encoding="utf-8") as f:
                json.dump(description, f)
            subprocess.run([make_volume, os.path.join(scratch, "volume.json"), volume], timeout=120, check=True)
            user_data = os.path.join(volume, "Users", "kim", "AppData", "Local", "Google", "Chrome", "User Data")
            os.makedirs(user_data, exist_ok=True)
            log = os.path.join(scratch, "chromium.log")
            ad = sites.url("pop.adnet.example", "/land")
            history = os.path.join(user_data, "Default", "History")
            unpacked = os.path.join(scratch, "coupon-saver")
            write_extension(unpacked, sites)
            try:
                with Browser([chromium, *SWITCHES, *RESOLVE, "--user-data-dir=" + user_data,
                              "--load-extension=" + unpacked, start], log) as browser:
                    # Chromium writes its History when it chooses (a commit
                    # every few seconds); the trace is asked until it sees
                    # the visit of the ad, for at most a minute.
                    deadline = time.time() + 60
                    while True:
                        records, stderr = trace(scan, volume, ad)
                        if any(r.get("type") == "chain" for r in records) or time.time() > deadline:
                            break
                        time.sleep(2)
                    check(browser.proc.poll() is None, "Chromium is still running during the trace")
                    check(os.path.exists(history), "Chromium keeps its History at %s" % history)
                    print("History files while Chromium runs: %s"
                          % sorted(n for n in os.listdir(os.path.dirname(history)) if n.startswith("History")))
                    check_chain(records, stderr, sites, "while Chromium runs")
                    for address in (sites.url("offer.adnet.example", "/deal"),
                                    sites.url("deal.adnet.example", "/from-page")):
                        while not any(r.get("type") == "chain" for r in trace(scan, volume, address)[0]):
                            if time.time() > deadline:
                                break
                            time.sleep(2)
                    ext_id = check_extension_chains(scan, volume, sites, "while Chromium runs")
                before = os.stat(history)
                records, stderr = trace(scan, volume, ad)
                check_chain(records, stderr, sites, "after Chromium closed")
                installed = os.path.join(user_data, "Default", "Extensions", ext_id, "1.0_0")
                shutil.copytree(unpacked, installed)
                check_extension_chains(scan, volume, sites, "after Chromium closed", installed=ext_id)
                after = os.stat(history)
                check((before.st_size, before.st_mtime_ns) == (after.st_size, after.st_mtime_ns),
                      "the trace leaves Chromium's History as it was")
            except BaseException:
                if os.path.exists(log):
                    with open(log, encoding="utf-8", errors="replace") as f:
                        tail = [l for l in f.read().splitlines() if "dbus" not in l][-15:]
                    print("Chromium's last messages:\n  " + "\n  ".join(tail))
                raise
    finally:
        sites.stop()
    print("OK: the chains from Chromium's own History, while it ran and after it closed, with their evidence")
    return 0


if __name__ == "__main__":
    sys.exit(main())
