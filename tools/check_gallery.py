# SPDX-License-Identifier: MIT
"""Opens the demo's gallery page in headless Chromium through Selenium and
checks it as a reader would use it: every image loaded and decoded; the
photograph's copy upright and with the original's colour profile; a card
for each adjustment the tool lists, and the chain's and the batch run's;
every position of every slider shows its own result, with its values, its
command and (levels, curves) its curve; the before/after divider of every
card follows a drag; at a phone's width (400 pixels) nothing reaches past
the edge. Then saves a screenshot of the whole page as it first shows.

    check_gallery.py PAGE SCREENSHOT NAME...    (NAME: the adjustments)
    check_gallery.py --make-portrait FILE       writes a portrait photograph
                                                as a phone stores it: EXIF
                                                Orientation 6 and an
                                                Adobe-RGB-like profile

Needs Debian's python3-selenium, python3-pil and chromium-driver (run it with
/usr/bin/python3). The browser gets a fresh profile in a temporary directory
and no network of its own. PIXTUNE_CHROMIUM and PIXTUNE_CHROMEDRIVER name the
browser and its driver (default /usr/bin/chromium, /usr/bin/chromedriver);
PIXTUNE_GALLERY_TIMEOUT bounds the whole check in seconds (default 180).
Prints one final line, "gallery check: passed ..." or "gallery check:
FAILED ..."; exits 0 or 1.
"""
import os
import pathlib
import shutil
import signal
import sys
import tempfile


class Failure(Exception):
    pass


def adobe_rgb_like_profile():
    """An ICC v2 display profile with Adobe RGB (1998)'s primaries (adapted
    to D50) and its 563/256 gamma: far enough from sRGB that a copy shown
    without it looks wrong."""
    import struct

    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + struct.pack(">3i", *(round(v * 65536) for v in (x, y, z)))

    def text(kind, words):
        if kind == b"desc":
            ascii_text = words.encode() + b"\0"
            return b"desc\0\0\0\0" + struct.pack(">I", len(ascii_text)) + ascii_text + b"\0" * 12 + b"\0" * 67
        return b"text\0\0\0\0" + words.encode() + b"\0"

    gamma = b"curv\0\0\0\0" + struct.pack(">IH", 1, 563) + b"\0\0"
    tags = [(b"desc", text(b"desc", "pixtune test: Adobe RGB (1998) primaries")),
            (b"cprt", text(b"text", "No copyright, made by the gallery check")),
            (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
            (b"rXYZ", xyz(0.6097, 0.3111, 0.0195)), (b"gXYZ", xyz(0.2053, 0.6257, 0.0609)),
            (b"bXYZ", xyz(0.1492, 0.0632, 0.7446)),
            (b"rTRC", gamma), (b"gTRC", gamma), (b"bTRC", gamma)]
    offset = 128 + 4 + 12 * len(tags)
    table, data = b"", b""
    for signature, body in tags:
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body + b"\0" * (-len(body) % 4)
    body = struct.pack(">I", len(tags)) + table + data
    header = struct.pack(">I4sI4s4s4s12s4s4sI4s4sQI", 128 + len(body), b"none", 0x02100000, b"mntr", b"RGB ",
                         b"XYZ ", b"\0" * 12, b"acsp", b"APPL", 0, b"none", b"none", 0, 0)
    header += struct.pack(">3i", round(0.9642 * 65536), 65536, round(0.8249 * 65536)) + b"none" + b"\0" * 44
    return header + body


def make_portrait(path):
    """A portrait photograph as a phone stores it: the pixels landscape,
    EXIF Orientation 6 (turn right to show), an Adobe-RGB-like profile. The
    picture says which way is up: a dark sky band at the top of the upright
    view, a red sun in its top-left corner."""
    from PIL import Image, ImageDraw
    upright = Image.new("RGB", (480, 720), (90, 150, 60))
    draw = ImageDraw.Draw(upright)
    draw.rectangle((0, 0, 479, 240), fill=(40, 70, 160))
    draw.ellipse((30, 30, 130, 130), fill=(220, 40, 30))
    for k in range(12):
        draw.rectangle((40 * k, 600, 40 * k + 20, 719), fill=(200, 190, 40))
    stored = upright.transpose(Image.Transpose.ROTATE_90)  # turned left: Orientation 6 turns it back
    exif = Image.Exif()
    exif[0x0112] = 6
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    stored.save(path, quality=92, exif=exif.tobytes(), icc_profile=adobe_rgb_like_profile())


def on_alarm(signum, frame):
    raise Failure("the check took longer than PIXTUNE_GALLERY_TIMEOUT")


IMAGES_READY = """
return Array.from(document.images).every(i => i.complete);
"""

BROKEN_IMAGES = """
return Array.from(document.images).filter(i => !(i.complete && i.naturalWidth > 0))
                                  .map(i => i.getAttribute('src'));
"""

# What a card shows now: the sliders' positions and values, the commands,
# the after images (their sources, loaded or not), the curve drawn.
CARD_STATE = """
const card = arguments[0];
const after = Array.from(card.querySelectorAll('.compare .after img')).map(i =>
  ({src: i.getAttribute('src'), complete: i.complete, width: i.naturalWidth}));
const curve = card.querySelector('svg.curve .line');
return {positions: Array.from(card.querySelectorAll('.slider[data-p] input')).map(i => Number(i.value)),
        values: Array.from(card.querySelectorAll('.slider[data-p] output')).map(o => o.textContent),
        commands: Array.from(card.querySelectorAll('.command')).map(c => c.textContent),
        after: after, curve: curve ? curve.getAttribute('d') : null};
"""

# Elements that reach past the window's right edge, and how wide the page
# scrolls: a page that fits a phone has none and no sideways scrolling.
OVERFLOW = """
const width = document.documentElement.clientWidth;
const over = [];
for (const element of document.querySelectorAll('body *')) {
  const box = element.getBoundingClientRect();
  if (box.width > 0 && box.right > width + 1) {
    over.push(element.tagName.toLowerCase() + (element.className && element.className.baseVal === undefined
      ? '.' + String(element.className).split(' ').join('.') : '') +
      ' in #' + ((element.closest('[id]') || {}).id || '') + ' to ' + Math.round(box.right));
  }
}
return {width: width, scroll: document.documentElement.scrollWidth, over: over.slice(0, 8), count: over.length};
"""

PHOTO_SHOWN = """
const image = document.querySelector('.card .compare.photo img.before');
return [image.naturalWidth, image.naturalHeight];
"""

DIVIDER_AT = "return getComputedStyle(arguments[0]).getPropertyValue('--at').trim();"


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("PIXTUNE_CHROMIUM", "/usr/bin/chromium")
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     "--hide-scrollbars", "--user-data-dir=" + profile, "--window-size=1400,1000"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # the sandbox refuses to run as root
    service = Service(executable_path=os.environ.get("PIXTUNE_CHROMEDRIVER", "/usr/bin/chromedriver"),
                      log_output=os.devnull) if _service_takes_log_output() else \
        Service(executable_path=os.environ.get("PIXTUNE_CHROMEDRIVER", "/usr/bin/chromedriver"))
    return webdriver.Chrome(service=service, options=options)


def _service_takes_log_output():
    import inspect
    from selenium.webdriver.chrome.service import Service
    return "log_output" in inspect.signature(Service.__init__).parameters


def wait_for_images(driver, seconds):
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, seconds).until(
        lambda d: d.execute_script("return document.readyState") == "complete" and d.execute_script(IMAGES_READY))


def card_state(driver, card, seconds=20):
    """The card's state once its after images have loaded."""
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, seconds).until(
        lambda d: all(i["complete"] for i in d.execute_script(CARD_STATE, card)["after"]))
    return driver.execute_script(CARD_STATE, card)


def check_sliders(driver, card, name):
    """Every position of every slider of the card, by the keyboard as a user
    moves it: the results of that combination shown and decoded, the values
    shown, the commands naming the results and the values, the curve (for a
    tone curve) drawn anew. Moving another slider than the first puts the
    rest of the others back at their start. Returns the positions seen."""
    import json
    from selenium.webdriver.common.keys import Keys
    sweep = json.loads(card.get_attribute("data-sweep"))
    sliders = card.find_elements("css selector", ".slider[data-p] input")
    state = card_state(driver, card)
    if len(state["after"]) != 2 or any(i["width"] == 0 for i in state["after"]):
        raise Failure("%s: its results do not show (%s)" % (name, state["after"]))
    if len(sliders) != len(sweep["values"]):
        raise Failure("%s: %d sliders for %d parameters" % (name, len(sliders), len(sweep["values"])))
    if sweep["curve"] is not None and not state["curve"]:
        raise Failure("%s: no curve drawn" % name)
    positions = 0
    expected = list(sweep["start"])
    for p, slider in enumerate(sliders):
        last = int(slider.get_attribute("max"))
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", slider)
        seen, curves = set(), set()
        for k in range(last + 1):
            # END first: HOME on a slider already at its start moves nothing.
            slider.send_keys(*((Keys.END, Keys.HOME) if k == 0 else (Keys.ARROW_RIGHT,)))
            if p > 0:
                expected = [expected[0]] + [sweep["start"][q] for q in range(1, len(expected))]
            expected[p] = k
            state = card_state(driver, card)
            where = "%s: %s at position %d" % (name, sweep["params"][p] if "params" in sweep else p, k)
            if state["positions"] != expected:
                raise Failure("%s: the sliders are at %s, not %s" % (where, state["positions"], expected))
            key = ",".join(map(str, expected))
            if key not in sweep["renders"]:
                raise Failure("%s: the page holds no result for %s" % (where, key))
            n = sweep["renders"][key]
            wanted = [sweep["photo"][n], sweep["chart"][n]]
            if [i["src"] for i in state["after"]] != wanted or any(i["width"] == 0 for i in state["after"]):
                raise Failure("%s: the results shown are %s, not %s" % (where, state["after"], wanted))
            values = [sweep["values"][q][expected[q]] for q in range(len(expected))]
            if state["values"] != values:
                raise Failure("%s: the values shown are %s, not %s" % (where, state["values"], values))
            for command, src in zip(state["commands"], wanted):
                if (" " + src + " ") not in (command + " ") or (" " + values[p]) not in command.replace(":", " "):
                    raise Failure("%s: the command '%s' does not name %s and %s" % (where, command, src, values[p]))
            seen.add(tuple(wanted))
            curves.add(state["curve"])
            positions += 1
        if len(seen) != last + 1:
            raise Failure("%s: the %d positions of slider %d show %d results" % (name, last + 1, p, len(seen)))
        if sweep["curve"] is not None and len(curves) != last + 1:
            raise Failure("%s: the %d positions of slider %d draw %d curves" % (name, last + 1, p, len(curves)))
    return positions


def check_preview(driver, page):
    """The photograph's copy as a viewer shows the original: upright (the
    original's orientation applied, none left in the copy), of the same
    proportions, with the same colour profile; and the browser shows the
    copy so."""
    from PIL import Image
    source = driver.execute_script("return document.body.dataset.source")
    if not source or not os.path.isfile(source):
        raise Failure("the page names no photograph it was made from (%r)" % source)
    with Image.open(source) as original, Image.open(page.parent / "photo.jpg") as copy:
        width, height = original.size
        if original.getexif().get(0x0112, 1) in (5, 6, 7, 8):
            width, height = height, width
        if copy.getexif().get(0x0112, 1) != 1:
            raise Failure("photo.jpg keeps the orientation %d" % copy.getexif().get(0x0112))
        if abs(copy.size[0] / copy.size[1] - width / height) > 0.01:
            raise Failure("photo.jpg is %d x %d, the original shows as %d x %d" % (copy.size + (width, height)))
        if original.info.get("icc_profile") != copy.info.get("icc_profile"):
            raise Failure("photo.jpg does not carry the original's colour profile")
        shown = driver.execute_script(PHOTO_SHOWN)
        if list(shown) != list(copy.size):
            raise Failure("the browser shows photo.jpg as %s, not %s" % (shown, copy.size))
        return "%d x %d%s" % (copy.size + (", with its profile" if copy.info.get("icc_profile") else "",))


def check_narrow(driver, page, timeout):
    """At a phone's width (400 CSS pixels) nothing reaches past the edge."""
    driver.set_window_size(400, 900)
    driver.get(page.as_uri())
    wait_for_images(driver, timeout)
    fit = driver.execute_script(OVERFLOW)
    if fit["width"] > 420:
        raise Failure("the window did not narrow (%d pixels wide)" % fit["width"])
    if fit["count"] or fit["scroll"] > fit["width"]:
        raise Failure("at %d pixels wide the page scrolls to %d and %d elements overflow: %s"
                      % (fit["width"], fit["scroll"], fit["count"], "; ".join(fit["over"])))
    driver.set_window_size(1400, 1000)


def check_divider(driver, card, name):
    """A drag across the photo's pair moves its divider under the pointer."""
    from selenium.webdriver.common.action_chains import ActionChains
    compare = card.find_element("css selector", ".compare")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", compare)
    width = compare.size["width"]
    if width < 50:
        raise Failure("%s: its image pair is %d pixels wide" % (name, width))
    before = driver.execute_script(DIVIDER_AT, compare)
    # From a quarter of the way across to four fifths: the offsets are from
    # the element's centre.
    ActionChains(driver).move_to_element_with_offset(compare, int(-width * 0.25), 0).click_and_hold() \
        .move_by_offset(int(width * 0.3), 0).move_by_offset(int(width * 0.25), 0).release().perform()
    after = driver.execute_script(DIVIDER_AT, compare)
    try:
        at = float(after.rstrip("%"))
    except ValueError:
        raise Failure("%s: the divider is at '%s' after a drag" % (name, after)) from None
    if before != "50%" or abs(at - 80) > 4:
        raise Failure("%s: a drag to 80%% moved the divider from %s to %s" % (name, before, after))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--make-portrait":
        make_portrait(sys.argv[2])
        return 0
    if len(sys.argv) < 4:
        print("usage: check_gallery.py PAGE SCREENSHOT NAME...", file=sys.stderr)
        return 2
    page, screenshot, names = pathlib.Path(sys.argv[1]).resolve(), sys.argv[2], sys.argv[3:]
    timeout = float(os.environ.get("PIXTUNE_GALLERY_TIMEOUT", "180"))
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("gallery check: FAILED: no Selenium (Debian: python3-selenium; run with /usr/bin/python3)")
        return 1
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(max(1, int(timeout)))
    home = tempfile.mkdtemp(prefix="pixtune-gallery-")
    os.environ["HOME"] = home  # the browser's caches and settings, not the user's
    driver = None
    try:
        driver = start_browser(os.path.join(home, "profile"))
        driver.get(page.as_uri())
        wait_for_images(driver, timeout)
        broken = driver.execute_script(BROKEN_IMAGES)
        count = driver.execute_script("return document.images.length")
        if broken:
            raise Failure("%d of %d images did not load: %s" % (len(broken), count, ", ".join(broken[:10])))
        cards = {c.get_attribute("id"): c for c in driver.find_elements("css selector", ".card")}
        missing = [n for n in names if n not in cards]
        missing += [s for s in ("chain", "batch") if not driver.find_elements("id", s)]
        if missing:
            raise Failure("no card for " + ", ".join(missing))
        preview = check_preview(driver, page)
        positions = 0
        for name in names:
            positions += check_sliders(driver, cards[name], name)
            check_divider(driver, cards[name], name)
        for name in ("chain-card", "batch-card"):
            check_divider(driver, cards[name], name)

        check_narrow(driver, page, timeout)

        # The screenshot: the page as it first shows, whole.
        driver.get(page.as_uri())
        wait_for_images(driver, timeout)
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.set_window_size(1400, min(int(height) + 40, 16000))
        wait_for_images(driver, timeout)
        if not driver.save_screenshot(screenshot):
            raise Failure("cannot save the screenshot " + screenshot)
        print("gallery check: passed (%d images loaded; %d adjustments, the chain and the batch run each with a "
              "card whose divider follows a drag; %d slider positions each showing its own results and "
              "command; the photograph upright, %s; nothing past the edge at 400 pixels wide; screenshot %s)"
              % (count, len(names), positions, preview, screenshot))
        return 0
    except Failure as failure:
        print("gallery check: FAILED: %s" % failure)
        return 1
    except Exception as error:  # the browser or its driver failed
        print("gallery check: FAILED: %s: %s" % (type(error).__name__, str(error).strip().splitlines()[0:1]))
        return 1
    finally:
        signal.alarm(0)
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
