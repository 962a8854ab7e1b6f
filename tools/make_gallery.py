# SPDX-License-Identifier: MIT
"""Writes the demo's gallery: runs every adjustment of the tool at a few
values of each of its parameters on the photograph and on the chart, then
writes index.html, a static page (no server, no network) with one card per
adjustment: a before/after divider to drag, a slider for each parameter with
the command that made each result, a drawing of the tone curve for levels
and curves, and the parameters' ranges and meanings from `pixtune help`. It
fits a phone's width.

    make_gallery.py TOOL SOURCE     in the demo directory, which holds
                                    photo.jpg (the scaled copy of SOURCE),
                                    chart.png and chart-flat.png

Standard library only: runs with any python3.
"""
import colorsys
import concurrent.futures
import html
import json
import os
import re
import struct
import subprocess
import sys

# The numeric parameters of each adjustment: the parameter words with {0},
# {1}, ... for the values, then for each parameter (its name as the help shows
# it, its values, the position its slider starts at). The first is the main
# one, shown in full against each other's values; the others get a few values
# each, one departing from its start at a time (a small grid, not every
# combination). A callable makes them from the photograph's own colours.
def around(value, step, low, high):
    """A few values about `value` within low..high, and where it is."""
    values = sorted({max(low, value - step), value, min(high, value + step)})
    return values, values.index(value)


def others(names, defaults, step, low, high):
    return [(n,) + around(d, step, low, high) for n, d in zip(names, defaults)]


PARAMETERS = {
    "brightness": (["{0}"], [("VALUE", [-60, -30, 0, 30, 60], 3)]),
    "contrast": (["{0}"], [("VALUE", [-60, -30, 0, 30, 60], 3)]),
    "gamma": (["{0}"], [("GAMMA", [0.5, 0.8, 1.0, 1.5, 2.2], 3)]),
    "levels": (["{1}", "{2}", "{0}"], [("GAMMA", [0.6, 0.8, 1.0, 1.3, 1.7], 3),
                                       ("BLACK", [0, 16, 48], 1), ("WHITE", [200, 235, 255], 1)]),
    "curves": (["0:0,128:{0},255:255"], [("POINTS", [64, 96, 128, 160, 192], 3)]),
    "vignette": (["{0}", "{1}"], [("STRENGTH", [0, 25, 50, 75, 100], 3), ("RADIUS", [40, 70, 100], 1)]),
    "white-balance": (["{0}"], [("TEMPERATURE", [-40, -20, 0, 20, 40], 3)]),
    "colorize": (["{1}", "{2}", "{3}", "{0}"],
                 [("INTENSITY", [0, 25, 50, 75, 100], 2)] + others("RGB", (255, 140, 0), 80, 0, 255)),
    "color-balance": (["{1}", "{2}", "{3}", "{0}", "{4}", "{5}", "{6}", "{7}", "{8}"],
                      [("MR", [-40, -20, 0, 20, 40], 3)]
                      + others(["SR", "SG", "SB", "MG", "MB", "HR", "HG", "HB"], (0,) * 8, 30, -100, 100)),
    "saturation": (["{0}"], [("VALUE", [-80, -40, 0, 40, 80], 3)]),
    "hue": (["{0}"], [("DEGREES", [-90, -45, 0, 45, 90], 3)]),
}
# Those with a tone curve to draw: the same for R, G and B.
CURVES = ("levels", "curves")


def photo_colours(tool):
    """The photograph's most common colour, and the hue most common among its
    saturated pixels, from its pixels as the tool decodes them."""
    run(tool, ["brightness", "photo.jpg", "colours.bmp", "0"], quiet=True)
    pixels = read_bmp("colours.bmp")
    os.remove("colours.bmp")
    colours, hues = {}, {}
    for k in range(0, len(pixels), 7):
        r, g, b = pixels[k]
        key = (r >> 5, g >> 5, b >> 5)
        total = colours.setdefault(key, [0, 0, 0, 0])
        total[0] += 1
        total[1] += r
        total[2] += g
        total[3] += b
        high, low = max(r, g, b), min(r, g, b)
        if high >= 48 and high - low >= 0.3 * high:
            hue = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)[0] * 360
            hues[int(hue // 20)] = hues.get(int(hue // 20), 0) + 1
    count, r, g, b = max(colours.values())
    common = (round(r / count), round(g / count), round(b / count))
    hue = max(hues, key=hues.get) * 20 + 10 if hues else 0
    return common, hue


def photo_parameters(common, hue):
    """replace and selective at colours the photograph has (photo_colours):
    the most common one turned into its opposite, and the most common
    saturated hue."""
    opposite = tuple(255 - c for c in common)
    replace = (["{1}", "{2}", "{3}", "{4}", "{5}", "{6}", "{0}"],
               [("TOLERANCE", [0, 30, 60, 90, 120], 2)]
               + others(["FR", "FG", "FB"], common, 40, 0, 255) + others(["TR", "TG", "TB"], opposite, 80, 0, 255))
    centres = [(hue + d) % 360 for d in (-60, -30, 0, 30, 60)]
    selective = (["{0}", "{1}", "{2}", "{3}", "{4}", "{5}", "{6}", "{7}", "{8}"],
                 [("HUE_CENTER", centres, 2), ("SAT_MIN", [0, 20, 50], 1), ("HUE_RANGE", [15, 30, 60], 1)]
                 + others(["R1", "R2", "G1", "G2", "B1", "B2"], (40, 0, -40, 0, -40, 0), 40, -100, 100))
    return {"replace": replace, "selective": selective}


def combinations(parameters):
    """Each combination of positions the page shows: every main value with
    the others at their start, and with one other moved."""
    start = [p[2] for p in parameters]
    found = []
    for k in range(len(parameters[0][1])):
        found.append([k] + start[1:])
        for i in range(1, len(parameters)):
            for j in range(len(parameters[i][1])):
                if j != start[i]:
                    found.append([k] + start[1:i] + [j] + start[i + 1:])
    return found


def write_bmp(path, rows):
    """A 24-bit BMP of rows of (r, g, b), top row first."""
    width, height = len(rows[0]), len(rows)
    pad = (4 - width * 3 % 4) % 4
    data = b"".join(b"".join(bytes((b, g, r)) for r, g, b in row) + b"\0" * pad for row in reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def read_bmp(path):
    """The (r, g, b) of every pixel of a BMP the tool wrote (24 or 32 bits,
    bottom-up or top-down: the order does not matter here)."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    step = bits // 8
    row = (width * step + 3) & ~3
    return [(data[at + 2], data[at + 1], data[at])
            for y in range(abs(height)) for at in range(offset + y * row, offset + y * row + width * step, step)]


def curve_path(path):
    """An SVG path of the tone curve a grey ramp came out with."""
    levels = [r for r, _, _ in read_bmp(path)]
    return "M" + " L".join("%d %d" % (x, 255 - y) for x, y in enumerate(levels))


CHAIN = ["levels", "16", "235", "1.1", "saturation", "30", "vignette", "40", "80"]
BATCH = ["sepia", "--out-dir", "batch", "--format", "jpg", "photo.jpg", "chart.png"]


def listed_adjustments(tool):
    """The adjustments `pixtune --help` lists, in its order."""
    out = subprocess.run([tool, "--help"], stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout
    names, inside = [], False
    for line in out.splitlines():
        if line.startswith("Adjustments:"):
            inside = True
        elif inside and re.match(r"^  [a-z][a-z-]* ", line):
            names.append(line.split()[0])
        elif inside:
            break
    return names


def help_of(tool, name):
    """(the help's prose and parameter table, its example's parameters)."""
    out = subprocess.run([tool, "help", name], stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout
    lines = out.splitlines()
    start = lines.index("") + 1
    end = next(k for k in range(start, len(lines)) if lines[k].startswith("The exact arithmetic"))
    example = next(line for line in lines if line.startswith("example: pixtune ")).split()[5:]
    return lines[start:end], example


def help_html(lines, parameter):
    """The help lines, the main parameter's entry marked."""
    out, inside = [], False
    for line in lines:
        entry = re.match(r"^  ([A-Z][A-Z0-9_]*)( |$)", line)
        if entry:
            inside = entry.group(1) == parameter
        elif not line.startswith("    "):
            inside = False
        text = html.escape(line)
        out.append('<mark>%s</mark>' % text if inside else text)
    return "\n".join(out)


def run(tool, words, quiet=False):
    if not quiet:
        print("pixtune " + " ".join(words), flush=True)
    subprocess.run([tool] + words, check=True)


def shown(words):
    return "pixtune " + " ".join(words)


def render(tool, name, words, parameters):
    """Every combination the card shows, on the photo and the chart (and on
    a grey ramp, for a tone curve): a list of {key, photo, chart,
    photo_command, chart_command, curve}."""
    os.makedirs(name, exist_ok=True)
    chart_in = "chart-flat.png" if name == "auto-levels" else "chart.png"
    jobs, results = [], []
    for n, positions in enumerate(combinations(parameters) if parameters else [[]]):
        values = [str(p[1][k]) for p, k in zip(parameters, positions)]
        given = [w.format(*values) for w in words]
        photo, chart = "%s/photo-%d.jpg" % (name, n), "%s/chart-%d.png" % (name, n)
        photo_words, chart_words = [name, "photo.jpg", photo] + given, [name, chart_in, chart] + given
        jobs += [photo_words, chart_words]
        result = {"key": ",".join(map(str, positions)), "photo": photo, "chart": chart, "chart_in": chart_in,
                  "photo_command": shown(photo_words), "chart_command": shown(chart_words), "curve": None}
        if name in CURVES:
            result["curve"] = "%s/ramp-%d.bmp" % (name, n)
            jobs.append([name, "ramp.bmp", result["curve"]] + given)
        results.append(result)
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for done in pool.map(lambda job: run(tool, job), jobs):
            pass
    for result in results:
        if result["curve"]:
            ramp = result["curve"]
            result["curve"] = curve_path(ramp)
            os.remove(ramp)
    return results


def compare(kind, before, after, label):
    """A before/after pair: the before image, the after image over it (its
    source changed as the sliders move), the divider's handle."""
    return ('<div class="compare %s">'
            '<img class="before" src="%s" alt="before">'
            '<div class="after"><img class="after-image" src="%s" alt="%s"></div>'
            '<div class="handle" title="drag to compare"></div>'
            '<span class="tag before-tag">before</span><span class="tag after-tag">after</span>'
            '</div>' % (kind, html.escape(before), html.escape(after), html.escape(label)))


def slider(index, parameter):
    name, values, start = parameter
    return ('<label class="slider%s" data-p="%d"><span class="name">%s</span> '
            '<input type="range" min="0" max="%d" step="1" value="%d" aria-label="%s"> '
            '<output>%s</output><span class="ticks">%s</span></label>'
            % (" main" if index == 0 else "", index, html.escape(name), len(values) - 1, start, html.escape(name),
               html.escape(str(values[start])), html.escape(" · ".join(map(str, values)))))


def card(name, results, parameters, help_lines):
    start = [p[2] for p in parameters]
    at = next(r for r in results if r["key"] == ",".join(map(str, start)))
    data = json.dumps({"params": [p[0] for p in parameters],
                       "values": [[str(v) for v in p[1]] for p in parameters], "start": start,
                       "renders": {r["key"]: n for n, r in enumerate(results)},
                       "photo": [r["photo"] for r in results], "chart": [r["chart"] for r in results],
                       "photo_command": [r["photo_command"] for r in results],
                       "chart_command": [r["chart_command"] for r in results],
                       "curve": [r["curve"] for r in results] if results[0]["curve"] else None})
    out = ['<section class="card" id="%s" data-sweep="%s">' % (html.escape(name), html.escape(data))]
    out.append("<h3>%s</h3>" % html.escape(name))
    out.append('<div class="views">')
    out.append(compare("photo", "photo.jpg", at["photo"], name))
    out.append(compare("chart", at["chart_in"], at["chart"], name))
    out.append("</div>")
    if at["curve"]:
        out.append('<svg class="curve" viewBox="-4 -4 263 263" role="img" aria-label="the tone curve">'
                   '<path class="grid" d="M0 255 L255 0 M0 0 H255 V255 H0 Z"/>'
                   '<path class="line" d="%s"/></svg>' % at["curve"])
    if parameters:
        out.append('<div class="sliders">%s</div>' % slider(0, parameters[0]))
        if len(parameters) > 1:
            out.append('<div class="sliders others">%s</div>'
                       % "".join(slider(i, p) for i, p in enumerate(parameters) if i))
    else:
        out.append('<p class="slider none">no parameter</p>')
    out.append('<code class="command photo-command">%s</code>' % html.escape(at["photo_command"]))
    out.append('<code class="command chart-command">%s</code>' % html.escape(at["chart_command"]))
    out.append('<pre class="help">%s</pre>' % help_html(help_lines, parameters[0][0] if parameters else ""))
    out.append("</section>")
    return "\n".join(out)


STYLE = """
* { box-sizing: border-box; }
body { font-family: system-ui, sans-serif; margin: 2rem; background: #f4f4f4; color: #222; }
h1 { font-size: 1.5rem; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(620px, 100%), 1fr)); gap: 1.5rem; }
.card { background: #fff; padding: 0.75rem; border-radius: 6px; box-shadow: 0 1px 3px #0002; min-width: 0; }
.card h3 { margin: 0 0 0.5rem; font-size: 1.1rem; }
.views { display: flex; gap: 0.5rem; align-items: flex-start; }
.compare { position: relative; user-select: none; touch-action: none; cursor: ew-resize; --at: 50%;
           border: 1px solid #999; line-height: 0; min-width: 0;
           background: repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.compare.photo { flex: 3; }
.compare.chart { flex: 2; }
.compare img { width: 100%; display: block; pointer-events: none; }
.compare .after { position: absolute; inset: 0; clip-path: inset(0 0 0 var(--at)); }
.compare .after img { position: absolute; top: 0; left: 0; }
.compare .handle { position: absolute; top: 0; bottom: 0; left: var(--at); width: 3px; margin-left: -1px;
                   background: #fff; box-shadow: 0 0 3px #000a; }
.compare .handle::after { content: "\\2194"; position: absolute; top: 50%; left: 50%; transform: translate(-50%, -50%);
                          background: #fff; color: #222; border-radius: 50%; width: 1.6rem; height: 1.6rem;
                          line-height: 1.6rem; text-align: center; font-size: 1rem; box-shadow: 0 0 3px #000a; }
.tag { position: absolute; top: 0.3rem; font-size: 0.7rem; line-height: 1; background: #000a; color: #fff;
       padding: 0.15rem 0.3rem; border-radius: 3px; }
.before-tag { left: 0.3rem; }
.after-tag { right: 0.3rem; }
svg.curve { width: 9rem; height: 9rem; margin: 0.5rem 0 0; background: #fafafa; border: 1px solid #ccc; }
svg.curve .grid { fill: none; stroke: #ccc; stroke-width: 1; }
svg.curve .line { fill: none; stroke: #c33; stroke-width: 3; }
.sliders.others { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(11rem, 100%), 1fr));
                  gap: 0 1rem; font-size: 0.85rem; }
.slider { display: flex; flex-wrap: wrap; align-items: center; gap: 0 0.5rem; margin: 0.4rem 0 0.2rem;
          font-weight: 600; min-width: 0; }
.slider input { flex: 1; min-width: 5rem; }
.slider output { min-width: 2.5rem; font-family: monospace; }
.slider .ticks { font-weight: normal; color: #666; font-size: 0.8rem; }
.others .slider .ticks { flex-basis: 100%; }
.slider.none { color: #666; font-weight: normal; }
code { font-size: 0.85rem; background: #eee; padding: 0.1rem 0.3rem; border-radius: 3px; overflow-wrap: anywhere; }
.command { display: block; margin-top: 0.25rem; white-space: pre-wrap; }
.chart-command { color: #666; }
pre.help { font-size: 0.8rem; background: #fafafa; border-left: 3px solid #ccc; padding: 0.4rem 0.6rem;
           white-space: pre-wrap; overflow-wrap: anywhere; margin: 0.5rem 0 0; }
pre.help mark { background: #fff3b0; }
.note { color: #555; font-size: 0.9rem; }
@media (max-width: 600px) {
  body { margin: 0.5rem; }
  .views { flex-direction: column; }
  .compare.photo, .compare.chart { flex: none; width: 100%; }
}
"""

SCRIPT = """
for (const compare of document.querySelectorAll('.compare')) {
  let dragging = false;
  const move = (event) => {
    const box = compare.getBoundingClientRect();
    const at = Math.min(100, Math.max(0, (event.clientX - box.left) / box.width * 100));
    compare.style.setProperty('--at', at.toFixed(1) + '%');
  };
  compare.addEventListener('pointerdown', (event) => {
    dragging = true;
    if (compare.setPointerCapture) compare.setPointerCapture(event.pointerId);
    move(event);
  });
  compare.addEventListener('pointermove', (event) => { if (dragging) move(event); });
  const stop = () => { dragging = false; };
  compare.addEventListener('pointerup', stop);
  compare.addEventListener('pointercancel', stop);
}
// The main slider keeps its place; moving another puts the rest of the
// others back at their start: the combinations the page holds.
for (const card of document.querySelectorAll('.card[data-sweep]')) {
  const sweep = JSON.parse(card.dataset.sweep);
  const sliders = Array.from(card.querySelectorAll('.slider[data-p]'));
  if (!sliders.length) continue;
  const show = (moved) => {
    for (const label of sliders) {
      const p = Number(label.dataset.p), input = label.querySelector('input');
      if (moved > 0 && p > 0 && p !== moved) input.value = sweep.start[p];
      label.querySelector('output').textContent = sweep.values[p][Number(input.value)];
    }
    const n = sweep.renders[sliders.map(label => label.querySelector('input').value).join(',')];
    card.querySelector('.photo .after img').src = sweep.photo[n];
    card.querySelector('.chart .after img').src = sweep.chart[n];
    card.querySelector('.photo-command').textContent = sweep.photo_command[n];
    card.querySelector('.chart-command').textContent = sweep.chart_command[n];
    if (sweep.curve) card.querySelector('svg.curve .line').setAttribute('d', sweep.curve[n]);
  };
  for (const label of sliders) {
    label.querySelector('input').addEventListener('input', () => show(Number(label.dataset.p)));
  }
}
"""


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_gallery.py TOOL SOURCE")
    tool, source = sys.argv[1], sys.argv[2]
    write_bmp("ramp.bmp", [[(v, v, v) for v in range(256)]])
    known = dict(PARAMETERS, **photo_parameters(*photo_colours(tool)))
    cards = []
    for name in listed_adjustments(tool):
        help_lines, example = help_of(tool, name)
        # One without parameters, or newer than this page: the help's
        # example, once.
        words, parameters = known.get(name, (example, []))
        results = render(tool, name, words, parameters)
        cards.append(card(name, results, parameters, help_lines))
    os.remove("ramp.bmp")

    os.makedirs("chain", exist_ok=True)
    run(tool, ["chain", "photo.jpg", "chain/photo.jpg"] + CHAIN)
    run(tool, ["chain", "chart.png", "chain/chart.png"] + CHAIN)
    run(tool, BATCH)

    chain_command = shown(["chain", "photo.jpg", "chain/photo.jpg"] + CHAIN)
    page = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            "<title>pixtune gallery</title>", "<style>%s</style>" % STYLE, "</head>",
            '<body data-source="%s">' % html.escape(os.path.abspath(source)),
            "<h1>pixtune: every adjustment, on a photograph and on the sample chart</h1>",
            '<p>The photograph is <code>%s</code>, turned upright as its EXIF orientation says and scaled to '
            "<code>photo.jpg</code> in this directory, with its colour profile, so that it shows as a viewer "
            "shows the original: each command run on the original gives what its card shows, full size. The "
            "chart has a hue sweep across, light to dark down, a grey ramp at the bottom and a "
            "half-transparent band (alpha passes through every adjustment untouched). Drag across an image to "
            "move the divider between before (left) and after (right); move a slider to see its parameter's "
            "values, each with the command that made it (run in this directory): the first is the main "
            "parameter, the others move one at a time from their start. <code>replace</code> and "
            "<code>selective</code> start at the photograph's most common colour and most common saturated "
            "hue. Below each card is the tool's own help for it: <code>pixtune help NAME</code>.</p>"
            % html.escape(source),
            '<div class="grid">'] + cards + ["</div>"]
    page += ['<section id="chain"><h2>A chain</h2>',
             "<p>Levels, then saturation, then a vignette, on one decoded image written once.</p>",
             '<div class="grid"><section class="card" id="chain-card">',
             '<div class="views">%s%s</div>' % (compare("photo", "photo.jpg", "chain/photo.jpg", "chain"),
                                                compare("chart", "chart.png", "chain/chart.png", "chain")),
             '<code class="command">%s</code>' % html.escape(chain_command),
             "</section></div></section>"]
    page += ['<section id="batch"><h2>Batch mode</h2>',
             "<p><code>%s</code> wrote:</p>" % html.escape(shown(BATCH)),
             '<div class="grid"><section class="card" id="batch-card">',
             '<div class="views">%s%s</div>' % (compare("photo", "photo.jpg", "batch/photo.jpg", "batch"),
                                                compare("chart", "chart.png", "batch/chart.jpg", "batch")),
             '<p class="note">JPEG carries no alpha: the half-transparent band of the chart comes out opaque '
             "in batch/chart.jpg (the checkerboard does not show through it), where every PNG result keeps "
             "it.</p>",
             "</section></div></section>"]
    page += ["<script>%s</script>" % SCRIPT, "</body>", "</html>"]
    with open("index.html", "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
