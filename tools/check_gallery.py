# SPDX-License-Identifier: MIT
"""Opens the demo's gallery page in headless Chromium through Selenium and
checks it as a reader would use it: every image loaded and decoded; a card
for each adjustment the tool lists, and the chain's and the batch run's;
every position of every slider shows its own result, with its value and its
command; the before/after divider of every card follows a drag. Then saves a
screenshot of the whole page as it first shows.

    check_gallery.py PAGE SCREENSHOT NAME...    (NAME: the adjustments)

Needs Debian's python3-selenium and chromium-driver (run it with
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


def on_alarm(signum, frame):
    raise Failure("the check took longer than PIXTUNE_GALLERY_TIMEOUT")


IMAGES_READY = """
return Array.from(document.images).every(i => i.complete);
"""

BROKEN_IMAGES = """
return Array.from(document.images).filter(i => !(i.complete && i.naturalWidth > 0))
                                  .map(i => i.getAttribute('src'));
"""

# What a card shows now: the value, the commands, and per image pair the
# after image that is visible.
CARD_STATE = """
const card = arguments[0];
const visible = Array.from(card.querySelectorAll('.compare')).map(compare =>
  Array.from(compare.querySelectorAll('.after img'))
       .filter(i => getComputedStyle(i).visibility === 'visible')
       .map(i => ({src: i.getAttribute('src'), k: Number(i.dataset.k), width: i.naturalWidth})));
const output = card.querySelector('output');
return {value: output ? output.textContent : null,
        commands: Array.from(card.querySelectorAll('.command')).map(c => c.textContent),
        visible: visible};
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


def check_sliders(driver, card, name):
    """Every position of the card's slider, by the keyboard as a user moves
    it: the after images of that position alone visible and decoded, its
    value shown, its commands naming them. Returns the positions seen."""
    from selenium.webdriver.common.keys import Keys
    slider = card.find_elements("css selector", "input[type=range]")
    if not slider:
        state = driver.execute_script(CARD_STATE, card)
        for pair in state["visible"]:
            if len(pair) != 1 or pair[0]["width"] == 0:
                raise Failure("%s: its result does not show (%s)" % (name, pair))
        return 0
    slider = slider[0]
    last = int(slider.get_attribute("max"))
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", slider)
    slider.send_keys(Keys.HOME)
    values = set()
    for k in range(last + 1):
        if k:
            slider.send_keys(Keys.ARROW_RIGHT)
        if slider.get_attribute("value") != str(k):
            raise Failure("%s: the slider is at %s, not %d" % (name, slider.get_attribute("value"), k))
        state = driver.execute_script(CARD_STATE, card)
        for pair, command in zip(state["visible"], state["commands"]):
            if len(pair) != 1 or pair[0]["k"] != k or pair[0]["width"] == 0:
                raise Failure("%s: at position %d the visible results are %s" % (name, k, pair))
            if (" " + pair[0]["src"] + " ") not in (command + " "):
                raise Failure("%s: at position %d the command '%s' does not name %s"
                              % (name, k, command, pair[0]["src"]))
        values.add(state["value"])
    if len(values) != last + 1:
        raise Failure("%s: the slider's %d positions show the values %s" % (name, last + 1, sorted(values)))
    return last + 1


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
        positions = 0
        for name in names:
            positions += check_sliders(driver, cards[name], name)
            check_divider(driver, cards[name], name)
        for name in ("chain-card", "batch-card"):
            check_divider(driver, cards[name], name)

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
              "command; screenshot %s)" % (count, len(names), positions, screenshot))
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
