# SPDX-License-Identifier: MIT
"""Opens the demo's gallery page in headless Chromium and checks it as a reader
would see it: every image loaded and decoded, one section for each adjustment
the tool lists, the chain's and the batch run's sections; then saves a
screenshot of the whole page beside it.

    check_gallery.py PAGE SCREENSHOT NAME...    (NAME: the adjustments)

The browser is driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ended by a NUL byte, read from the
browser's fd 4 and written to its fd 3), with the standard library alone.
It runs in a session of its own with a private profile, home and cache under
a temporary directory, and that session is killed at the end whatever
happens. PIXTUNE_CHROMIUM names the browser (default /usr/bin/chromium);
PIXTUNE_GALLERY_TIMEOUT bounds the whole check in seconds (default 90).
Prints one final line, "gallery check: passed ..." or "gallery check:
FAILED ..."; exits 0 or 1.
"""
import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Failure(Exception):
    pass


def process_stat(pid):
    """(parent pid, start time) of a process, or None once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[1]), int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


class Browser:
    """One headless browser and its protocol pipe."""

    def __init__(self, executable, deadline):
        self.deadline = deadline
        self.home = tempfile.mkdtemp(prefix="pixtune-gallery-")
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        args = [executable, "--headless", "--remote-debugging-pipe", "--user-data-dir=" + os.path.join(self.home, "profile"),
                "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-extensions",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--hide-scrollbars", "--mute-audio", "--window-size=1280,900"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # the sandbox refuses to run as root
        args.append("about:blank")

        def child_fds():
            # The protocol's fixed descriptors: 3 to read, 4 to write. Each
            # end is first moved above them, so that neither is overwritten
            # by the other's move; the copies at 3 and 4 are inheritable
            # and the rest of the parent's descriptors are not (PEP 446).
            read_end = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD_CLOEXEC, 10)
            write_end = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD_CLOEXEC, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.log_path = os.path.join(self.home, "chromium.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                            preexec_fn=child_fds, close_fds=False, start_new_session=True)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def descendants(self):
        """The processes the browser started, by their parent links: (pid,
        start time) pairs, the start time telling a later process that got
        the same pid apart."""
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                stat = process_stat(int(entry))
                if stat:
                    parents[int(entry)] = stat
        found, todo = [], [self.process.pid]
        while todo:
            parent = todo.pop()
            children = [pid for pid, (ppid, _) in parents.items() if ppid == parent]
            found += [(pid, parents[pid][1]) for pid in children]
            todo += children
        return found

    def close(self):
        # Some helpers (the crash handler) leave the browser's session: they
        # are found by their parent before the browser goes.
        started = self.descendants()
        try:
            self.send("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        # The browser's own session: it and the helpers it started, no other.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        for pid, start in started:
            stat = process_stat(pid)
            if stat and stat[1] == start:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)

    def log_tail(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""

    def read_message(self, until):
        while b"\0" not in self.buffer:
            left = min(until, self.deadline) - time.monotonic()
            if left <= 0:
                raise Failure("the browser did not answer in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise Failure("the browser closed its pipe (exit %s)" % self.process.poll())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        until = time.monotonic() + timeout
        while True:
            reply = self.read_message(until)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Failure("%s: %s" % (method, reply["error"].get("message")))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_event(self, method, session, timeout=30):
        until = time.monotonic() + timeout
        while True:
            for k, event in enumerate(self.events):
                if event["method"] == method and event.get("sessionId") == session:
                    return self.events.pop(k)
            self.events.append(self.read_message(until))


# Waits for every image to finish (loaded or failed), then reports each one
# and the sections: the page is the demo's own, nothing is added to it.
INSPECT = """
(async () => {
  const images = Array.from(document.images);
  await Promise.all(images.map(img => img.complete ? null :
      new Promise(done => { img.addEventListener('load', done); img.addEventListener('error', done); })));
  const decoded = await Promise.all(images.map(img => img.decode().then(() => true, () => false)));
  const section = id => {
    const element = document.getElementById(id);
    return element ? element.getElementsByTagName('img').length : -1;
  };
  return {
    images: images.map((img, k) => ({src: img.getAttribute('src'), complete: img.complete, decoded: decoded[k],
                                     width: img.naturalWidth, height: img.naturalHeight})),
    sections: Object.fromEntries(IDS.map(id => [id, section(id)])),
    title: document.title,
  };
})()
"""


def check(browser, page, screenshot, names):
    target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    browser.send("Page.enable", session=session)
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session=session)
    navigated = browser.send("Page.navigate", {"url": page.as_uri()}, session=session)
    if navigated.get("errorText"):
        raise Failure("cannot open %s: %s" % (page, navigated["errorText"]))
    browser.wait_event("Page.loadEventFired", session)

    ids = list(names) + ["chain", "batch"]
    expression = INSPECT.replace("IDS", json.dumps(ids))
    result = browser.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                               "returnByValue": True}, session=session)
    if "exceptionDetails" in result:
        raise Failure("the page's inspection failed: %s" % result["exceptionDetails"].get("text"))
    found = result["result"]["value"]

    problems = []
    images = found["images"]
    if not images:
        problems.append("the page has no images")
    for img in images:
        if not img["complete"] or not img["decoded"] or img["width"] <= 0 or img["height"] <= 0:
            problems.append("image %s did not load" % img["src"])
    for section_id in ids:
        count = found["sections"][section_id]
        if count < 0:
            problems.append("no section for %s" % section_id)
        elif count == 0:
            problems.append("the section for %s has no image" % section_id)

    # The whole page in one image: the viewport as tall as the content.
    metrics = browser.send("Page.getLayoutMetrics", session=session)
    size = metrics.get("cssContentSize") or metrics["contentSize"]
    height = min(int(size["height"] + 0.999), 16384)
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": 1280, "height": height, "deviceScaleFactor": 1, "mobile": False}, session=session)
    shot = browser.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True},
                        session=session, timeout=60)
    screenshot.write_bytes(base64.b64decode(shot["data"]))
    return images, problems, height


def main(argv):
    if len(argv) < 4:
        print("usage: check_gallery.py PAGE SCREENSHOT NAME...", file=sys.stderr)
        return 2
    page = pathlib.Path(argv[1]).resolve()
    screenshot = pathlib.Path(argv[2]).resolve()
    names = argv[3:]
    executable = os.environ.get("PIXTUNE_CHROMIUM", "/usr/bin/chromium")
    limit = float(os.environ.get("PIXTUNE_GALLERY_TIMEOUT", "90"))
    if not page.is_file():
        print("gallery check: FAILED: no page %s" % page)
        return 1
    if not shutil.which(executable):
        print("gallery check: FAILED: no browser %s (scripts/install-deps.sh chromium)" % executable)
        return 1
    browser = Browser(executable, time.monotonic() + limit)
    try:
        images, problems, height = check(browser, page, screenshot, names)
    except Failure as failure:
        print(browser.log_tail(), file=sys.stderr)
        print("gallery check: FAILED: %s" % failure)
        return 1
    finally:
        browser.close()
    for problem in problems:
        print("gallery check: " + problem)
    if problems:
        print("gallery check: FAILED: %d problem(s) in %s; screenshot %s" % (len(problems), page, screenshot))
        return 1
    print("gallery check: passed: %d images loaded, %d adjustment sections, chain and batch; "
          "screenshot %s (1280 x %d)" % (len(images), len(names), screenshot, height))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
