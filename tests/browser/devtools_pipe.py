"""Chromium driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: Chromium reads commands on fd 3 and writes answers
on fd 4, one JSON message per NUL-terminated record), so the end-to-end
tests read what the browser itself shows (its extension list, its settings
pages, what a page of an origin is allowed) without a WebSocket library.
Every wait is bounded."""

import base64
import json
import os
import select
import subprocess
import time

# Answers of a settings page's chrome.send() come back through
# cr.webUIResponse; this wraps it to catch the one answer asked for.
_WEBUI_CALL = """(name, args) => new Promise((resolve, reject) => {
  const id = 'orvane-' + Math.random();
  const cr = window.cr = window.cr || {};
  const earlier = cr.webUIResponse;
  cr.webUIResponse = (cid, ok, value) => {
    if (cid !== id) { if (earlier) earlier(cid, ok, value); return; }
    cr.webUIResponse = earlier;
    ok ? resolve(value) : reject(new Error(JSON.stringify(value)));
  };
  chrome.send(name, [id, ...args]);
})"""

_EXTENSIONS = ("new Promise(r => chrome.developerPrivate.getExtensionsInfo("
               "{includeDisabled: true, includeTerminated: true}, r))")


class DevToolsError(RuntimeError):
    pass


class Browser:
    """A Chromium process on a profile, spoken to over the pipe."""

    def __init__(self, argv, log_path=os.devnull):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        with open(log_path, "ab") as log:
            self.proc = subprocess.Popen([*argv, "--remote-debugging-pipe"], pass_fds=(3, 4), preexec_fn=wire,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._last_id = 0
        self._answers = {}
        self.events = []
        self.send("Browser.getVersion", timeout=60)

    @property
    def pid(self):
        return self.proc.pid

    def _read(self, deadline):
        ready, _, _ = select.select([self._from_browser], [], [], max(0.0, min(1.0, deadline - time.time())))
        if not ready:
            return
        chunk = os.read(self._from_browser, 1 << 16)
        if not chunk:
            raise DevToolsError("Chromium closed its DevTools pipe (exit code %s)" % self.proc.poll())
        self._buffer += chunk
        while b"\0" in self._buffer:
            record, self._buffer = self._buffer.split(b"\0", 1)
            message = json.loads(record)
            if "id" not in message:
                self.events.append(message)
            else:
                self._answers[message["id"]] = message

    def post(self, method, params=None, session=None):
        """Sends a command without waiting; answer() collects its answer."""
        self._last_id += 1
        message = {"id": self._last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        return self._last_id

    def send(self, method, params=None, session=None, timeout=30):
        return self.answer(self.post(method, params, session), method, timeout)

    def answer(self, sent, method, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if sent in self._answers:
                answer = self._answers.pop(sent)
                if "error" in answer:
                    raise DevToolsError("%s: %s" % (method, answer["error"]))
                return answer["result"]
            self._read(deadline)
        raise DevToolsError("%s: no answer within %d s" % (method, timeout))

    def wait_event(self, method, session=None, timeout=30):
        """The next event `method` of `session` (an earlier page's events,
        such as its favicon request, are not this one's)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for i, event in enumerate(self.events):
                if event.get("method") == method and (session is None or event.get("sessionId") == session):
                    return self.events.pop(i)
            self._read(deadline)
        raise DevToolsError("no %s within %d s" % (method, timeout))

    def open_page(self, url, timeout=30):
        """A new tab on `url`, loaded; returns its session."""
        target = self.send("Target.createTarget", {"url": url})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        deadline = time.time() + timeout
        # The new tab holds an empty document until the page has come.
        loaded = "document.readyState === 'complete' && location.href !== 'about:blank'"
        while not self.evaluate(session, loaded):
            if time.time() > deadline:
                raise DevToolsError("%s did not load within %d s" % (url, timeout))
            time.sleep(0.2)
        return session

    def evaluate(self, session, expression, timeout=30):
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session, timeout)
        if "exceptionDetails" in result:
            raise DevToolsError("%s: %s" % (expression[:60], result["exceptionDetails"]))
        return result["result"].get("value")

    def extensions(self):
        """What chrome://extensions lists: {id: info} as developerPrivate gives it."""
        session = self.open_page("chrome://extensions")
        return {e["id"]: e for e in self.evaluate(session, _EXTENSIONS)}

    def settings_call(self, name, *args):
        """One call of the settings page's own handler, as its controls make it."""
        session = self.open_page("chrome://settings/content/notifications")
        return self.evaluate(session, "(%s)(%s, %s)" % (_WEBUI_CALL, json.dumps(name), json.dumps(list(args))))

    def settings_call_noreply(self, name, *args):
        """A call of the settings page's handler that answers nothing (a
        change the user makes with a control)."""
        session = self.open_page("chrome://settings/content/notifications")
        self.evaluate(session, "chrome.send(%s, %s), true" % (json.dumps(name), json.dumps(list(args))))

    def notification_permission(self, origin):
        """Notification.permission as a page of `origin` sees it; the page
        is answered inside the browser (Fetch), so nothing leaves it."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.send("Fetch.enable", {"patterns": [{"urlPattern": origin + "/*"}]}, session)
        self.send("Page.enable", {}, session)
        # Chromium answers the navigation once the page has come, so the
        # answer is collected after the page has been given.
        navigation = self.post("Page.navigate", {"url": origin + "/"}, session)
        paused = self.wait_event("Fetch.requestPaused", session)
        self.send("Fetch.fulfillRequest", {"requestId": paused["params"]["requestId"], "responseCode": 200,
                                           "responseHeaders": [{"name": "Content-Type", "value": "text/html"}],
                                           "body": base64.b64encode(b"<!doctype html><p>ok</p>").decode()},
                  session)
        self.answer(navigation, "Page.navigate")
        self.wait_event("Page.loadEventFired", session)
        seen = self.evaluate(session, "location.origin + ' ' + Notification.permission")
        # Its other requests (the favicon) stay paused until the tab goes.
        self.send("Target.closeTarget", {"targetId": target})
        where, permission = seen.split(" ")
        if where != origin:
            raise DevToolsError("the page loaded as %s, not %s" % (where, origin))
        return permission

    def service_workers(self):
        return [t["url"] for t in self.send("Target.getTargets")["targetInfos"] if t["type"] == "service_worker"]

    def close(self):
        """Asks Chromium to quit as a user would (it saves its profile) and
        waits for it; killed only when it does not end in time."""
        if self.proc.poll() is None:
            try:
                self.send("Browser.close", timeout=10)
            except DevToolsError:
                pass
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
