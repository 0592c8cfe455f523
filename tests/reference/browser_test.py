#!/usr/bin/env python3
"""The HTML reference in a real browser: headless Chromium, driven through
its DevTools protocol over a WebSocket (a minimal client below; Python's
standard library only).

Opens index.html from file://, types ConfigSpec into the search box, finds
kel.vm.ConfigSpec among the results, clicks it and finds the class's fields;
opens the fault tree and follows one of its links to a fault's page. No page
may raise a script error. Keeps screenshots of the class's page and of the
fault tree in OUT_DIR.

usage: browser_test.py CHROMIUM SITE_DIR OUT_DIR
CHROMIUM is a path or a name looked up on PATH. Exits 77 (skipped) when
there is no such program.
"""
import base64
import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
from urllib.parse import urlsplit

SKIP = 77
DEADLINE = 40.0  # seconds for the whole walk; CTest stops the test at 60


class WebSocket:
    """A client WebSocket (RFC 6455): text messages, no extensions."""

    GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, url, timeout):
        parts = urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           ).encode())
        self.buffer = bytearray()
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        end = self.buffer.index(b"\r\n\r\n")
        head = bytes(self.buffer[:end]).decode("latin-1")
        del self.buffer[:end + 4]
        accept = base64.b64encode(hashlib.sha1((key + self.GUID).encode()).digest()).decode()
        if " 101 " not in head.split("\r\n")[0] or accept not in head:
            raise RuntimeError("the WebSocket handshake failed: " + head.split("\r\n")[0])

    def _fill(self):
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise EOFError("the browser closed the connection")
        self.buffer += chunk

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        data = bytes(self.buffer[:n])
        del self.buffer[:n]
        return data

    def _send_frame(self, opcode, data):
        header = bytearray([0x80 | opcode])
        n = len(data)
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header.append(0x80 | 126)
            header += struct.pack("!H", n)
        else:
            header.append(0x80 | 127)
            header += struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(data))
        self.sock.sendall(bytes(header) + mask + masked)

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def recv(self):
        message = bytearray()
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._take(8))[0]
            mask = self._take(4) if b1 & 0x80 else None
            payload = self._take(n)
            if mask:
                payload = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise EOFError("the browser closed the WebSocket")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if b0 & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


class Browser:
    """One page of a browser, through the DevTools protocol."""

    def __init__(self, ws, deadline):
        self.ws = ws
        self.deadline = deadline
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        for domain in ("Page.enable", "Runtime.enable"):
            self.call(domain, session=True)
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=1200, height=900,
                  deviceScaleFactor=1, mobile=False)

    def _receive(self):
        if time.monotonic() > self.deadline:
            raise TimeoutError("the browser walk ran out of time")
        return json.loads(self.ws.recv())

    def call(self, method, session=False, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message))
        while True:
            reply = self._receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self._receive())

    def script_errors(self):
        return [e["params"]["exceptionDetails"] for e in self.events
                if e.get("method") == "Runtime.exceptionThrown"]

    def _forget_loads(self):
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]

    def navigate(self, url):
        self._forget_loads()
        result = self.call("Page.navigate", session=True, url=url)
        if result.get("errorText"):
            raise RuntimeError(f"cannot open {url}: {result['errorText']}")
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def poll(self, expression, what):
        while time.monotonic() < self.deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise TimeoutError("waited in vain for " + what)

    def click(self, selector_expression):
        """Clicks the middle of the element the expression gives, as a user would."""
        box = self.evaluate(f"(function () {{ var e = {selector_expression};"
                            " e.scrollIntoView({block: 'center'});"
                            " var r = e.getBoundingClientRect();"
                            " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", session=True, type=kind, x=box[0], y=box[1],
                      button="left", clickCount=1)

    def follow_link(self, links, text):
        """Clicks the link of `links` (a CSS selector) whose text is `text`, and waits for the
        page it leads to."""
        self._forget_loads()
        self.click(f"Array.from(document.querySelectorAll({json.dumps(links)})).find("
                   f"function (a) {{ return a.textContent === {json.dumps(text)}; }})")
        self.wait_event("Page.loadEventFired")

    def screenshot(self, path):
        data = base64.b64decode(self.call("Page.captureScreenshot", session=True,
                                          format="png")["data"])
        if not data.startswith(b"\x89PNG\r\n\x1a\n") or len(data) < 10000:
            raise RuntimeError(f"a screenshot of {len(data)} bytes is no picture of a page")
        with open(path, "wb") as f:
            f.write(data)
        print("screenshot:", path)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def walk(browser, site, out):
    index_url = "file://" + os.path.join(site, "index.html")
    browser.navigate(index_url)
    entries = browser.evaluate("window.KEL_INDEX ? window.KEL_INDEX.length : 0")
    expect(entries > 1000, f"the search index holds {entries} entries")

    browser.evaluate("document.getElementById('q').focus()")
    browser.call("Input.insertText", session=True, text="ConfigSpec")
    names = browser.poll("(function () { var n = Array.from(document.querySelectorAll("
                         "'#results a'), function (a) { return a.textContent; });"
                         " return n.indexOf('kel.vm.ConfigSpec') >= 0 ? n : null; })()",
                         "kel.vm.ConfigSpec among the search results")
    print(f"search 'ConfigSpec': {len(names)} results, first {names[:4]}")
    exact = [n.rsplit(".", 1)[-1] == "ConfigSpec" for n in names]
    expect(exact == sorted(exact, reverse=True),
           f"a partial match is listed before a whole name: {names}")

    browser.follow_link("#results a", "kel.vm.ConfigSpec")
    url = browser.evaluate("location.href")
    expect(url.endswith("/t/kel.vm.ConfigSpec.html"), f"the click led to {url}")
    fields = browser.evaluate("Array.from(document.querySelectorAll('#fields + table tr[id^=\"f-\"]'),"
                              " function (r) { return r.id.slice(2); })")
    for name in ("name", "memoryMB", "numCPUs", "deviceChange"):
        expect(name in fields, f"the page of kel.vm.ConfigSpec shows no field {name}: {fields}")
    shown = browser.evaluate("document.getElementById('f-memoryMB').getBoundingClientRect().height")
    expect(shown > 0, "the row of memoryMB takes no room on the page")
    print(f"kel.vm.ConfigSpec: {len(fields)} fields shown")
    browser.screenshot(os.path.join(out, "configspec.png"))

    browser.navigate("file://" + os.path.join(site, "tree", "faults.html"))
    nodes = browser.evaluate("document.querySelectorAll('svg a').length")
    expect(nodes > 700, f"the fault tree links {nodes} faults")
    browser.screenshot(os.path.join(out, "fault-tree.png"))
    browser.follow_link("svg a", "FileFault")
    title = browser.evaluate("document.querySelector('h1').textContent")
    expect(title.endswith("kel.fault.FileFault"), f"the tree's link led to '{title}'")
    expect(browser.evaluate("!!document.getElementById('exception')"),
           "the fault's page has no exception section")
    errors = browser.script_errors()
    expect(not errors, f"script errors: {errors}")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    chromium, site, out = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    if chromium and os.sep not in chromium:
        chromium = shutil.which(chromium) or ""
    if not chromium or not os.access(chromium, os.X_OK):
        print("no chromium: skipped")
        return SKIP
    os.makedirs(out, exist_ok=True)
    deadline = time.monotonic() + DEADLINE
    profile = tempfile.mkdtemp(prefix="kel-chromium-")
    log = open(os.path.join(out, "chromium.log"), "w")
    process = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-port=0",
         "about:blank"], stdout=log, stderr=subprocess.STDOUT)
    ws = None
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        lines = []
        while len(lines) < 2:
            if process.poll() is not None:
                raise RuntimeError(f"chromium exited with {process.returncode}: see chromium.log")
            if time.monotonic() > deadline:
                raise TimeoutError("chromium gave no DevTools port")
            time.sleep(0.05)
            if os.path.exists(port_file):
                with open(port_file) as f:
                    lines = f.read().split()
        ws = WebSocket(f"ws://127.0.0.1:{lines[0]}{lines[1]}", timeout=DEADLINE)
        browser = Browser(ws, deadline)
        walk(browser, site, out)
        try:
            browser.call("Browser.close")
        except (EOFError, OSError):
            pass
        print("the reference works in the browser")
        return 0
    except (AssertionError, RuntimeError, TimeoutError, EOFError, OSError) as e:
        print("FAILED:", e)
        return 1
    finally:
        if ws is not None:
            ws.close()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
