# SPDX-License-Identifier: MIT
"""Writes the demo's gallery: runs every adjustment of the tool at a few
values of its main parameter on the photograph and on the chart, then writes
index.html, a static page (no server, no network) with one card per
adjustment: a before/after divider to drag, a slider over the values with the
command that made each result, and the parameter's range and meaning from
`pixtune help`.

    make_gallery.py TOOL SOURCE     in the demo directory, which holds
                                    photo.jpg (the scaled copy of SOURCE),
                                    chart.png and chart-flat.png

Standard library only: runs with any python3.
"""
import html
import json
import os
import re
import subprocess
import sys

# The main parameter of each adjustment and the values the slider runs over:
# (its name as the help shows it, the parameter words with {} for the value,
# the values, the position the slider starts at). The others stay fixed.
SWEEPS = {
    "brightness": ("VALUE", ["{}"], [-60, -30, 0, 30, 60], 3),
    "contrast": ("VALUE", ["{}"], [-60, -30, 0, 30, 60], 3),
    "gamma": ("GAMMA", ["{}"], [0.5, 0.8, 1.0, 1.5, 2.2], 3),
    "levels": ("GAMMA", ["16", "235", "{}"], [0.6, 0.8, 1.0, 1.3, 1.7], 3),
    "curves": ("POINTS", ["0:0,128:{},255:255"], [64, 96, 128, 160, 192], 3),
    "vignette": ("STRENGTH", ["{}", "70"], [0, 25, 50, 75, 100], 3),
    "replace": ("TOLERANCE", ["128", "128", "128", "255", "0", "255", "{}"], [0, 60, 120, 180, 240], 2),
    "white-balance": ("TEMPERATURE", ["{}"], [-40, -20, 0, 20, 40], 3),
    "colorize": ("INTENSITY", ["255", "140", "0", "{}"], [0, 25, 50, 75, 100], 2),
    "color-balance": ("MR", ["0", "0", "0", "{}", "0", "0", "0", "0", "0"], [-40, -20, 0, 20, 40], 3),
    "saturation": ("VALUE", ["{}"], [-80, -40, 0, 40, 80], 3),
    "hue": ("DEGREES", ["{}"], [-90, -45, 0, 45, 90], 3),
    "selective": ("HUE_CENTER", ["{}", "20", "30", "-50", "0", "-50", "0", "-50", "0"], [0, 60, 120, 180, 240], 3),
}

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


def run(tool, words):
    print("pixtune " + " ".join(words), flush=True)
    subprocess.run([tool] + words, check=True)


def shown(words):
    return "pixtune " + " ".join(words)


def render(tool, name, parameters):
    """Every value of the adjustment on the photo and the chart: a list of
    {value, photo, chart, photo_command, chart_command}."""
    os.makedirs(name, exist_ok=True)
    chart_in = "chart-flat.png" if name == "auto-levels" else "chart.png"
    results = []
    for k, (value, words) in enumerate(parameters):
        photo = "%s/photo-%d.jpg" % (name, k)
        chart = "%s/chart-%d.png" % (name, k)
        photo_words = [name, "photo.jpg", photo] + words
        chart_words = [name, chart_in, chart] + words
        run(tool, photo_words)
        run(tool, chart_words)
        results.append({"value": value, "photo": photo, "chart": chart, "chart_in": chart_in,
                        "photo_command": shown(photo_words), "chart_command": shown(chart_words)})
    return results


def compare(kind, before, afters, shown_at, label):
    """A before/after pair: the before image, the after images stacked (one
    shown), the divider's handle."""
    images = "".join('<img class="after-image%s" src="%s" alt="%s" data-k="%d">'
                     % (" shown" if k == shown_at else "", html.escape(src), html.escape(label), k)
                     for k, src in enumerate(afters))
    return ('<div class="compare %s">'
            '<img class="before" src="%s" alt="before">'
            '<div class="after">%s</div>'
            '<div class="handle" title="drag to compare"></div>'
            '<span class="tag before-tag">before</span><span class="tag after-tag">after</span>'
            '</div>' % (kind, html.escape(before), images))


def card(name, results, parameter, help_lines, start):
    has_slider = len(results) > 1
    values = [str(r["value"]) for r in results]
    data = json.dumps({"values": values, "photo": [r["photo_command"] for r in results],
                       "chart": [r["chart_command"] for r in results]})
    out = ['<section class="card" id="%s" data-sweep="%s">' % (html.escape(name), html.escape(data))]
    out.append("<h3>%s</h3>" % html.escape(name))
    out.append('<div class="views">')
    out.append(compare("photo", "photo.jpg", [r["photo"] for r in results], start, name))
    out.append(compare("chart", results[0]["chart_in"], [r["chart"] for r in results], start, name))
    out.append("</div>")
    if has_slider:
        out.append('<label class="slider">%s <input type="range" min="0" max="%d" step="1" value="%d"> '
                   '<output>%s</output><span class="ticks">%s</span></label>'
                   % (html.escape(parameter), len(results) - 1, start, html.escape(values[start]),
                      html.escape(" · ".join(values))))
    else:
        out.append('<p class="slider none">no parameter</p>')
    out.append('<code class="command photo-command">%s</code>' % html.escape(results[start]["photo_command"]))
    out.append('<code class="command chart-command">%s</code>' % html.escape(results[start]["chart_command"]))
    out.append('<pre class="help">%s</pre>' % help_html(help_lines, parameter))
    out.append("</section>")
    return "\n".join(out)


STYLE = """
body { font-family: system-ui, sans-serif; margin: 2rem; background: #f4f4f4; color: #222; }
h1 { font-size: 1.5rem; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(620px, 1fr)); gap: 1.5rem; }
.card { background: #fff; padding: 0.75rem; border-radius: 6px; box-shadow: 0 1px 3px #0002; }
.card h3 { margin: 0 0 0.5rem; font-size: 1.1rem; }
.views { display: flex; gap: 0.5rem; align-items: flex-start; }
.compare { position: relative; user-select: none; touch-action: none; cursor: ew-resize; --at: 50%;
           border: 1px solid #999; line-height: 0;
           background: repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.compare.photo { flex: 3; }
.compare.chart { flex: 2; }
.compare img { width: 100%; display: block; pointer-events: none; }
.compare .after { position: absolute; inset: 0; clip-path: inset(0 0 0 var(--at)); }
.compare .after img { position: absolute; top: 0; left: 0; visibility: hidden; }
.compare .after img.shown { visibility: visible; }
.compare .handle { position: absolute; top: 0; bottom: 0; left: var(--at); width: 3px; margin-left: -1px;
                   background: #fff; box-shadow: 0 0 3px #000a; }
.compare .handle::after { content: "\\2194"; position: absolute; top: 50%; left: 50%; transform: translate(-50%, -50%);
                          background: #fff; color: #222; border-radius: 50%; width: 1.6rem; height: 1.6rem;
                          line-height: 1.6rem; text-align: center; font-size: 1rem; box-shadow: 0 0 3px #000a; }
.tag { position: absolute; top: 0.3rem; font-size: 0.7rem; line-height: 1; background: #000a; color: #fff;
       padding: 0.15rem 0.3rem; border-radius: 3px; }
.before-tag { left: 0.3rem; }
.after-tag { right: 0.3rem; }
.slider { display: flex; align-items: center; gap: 0.5rem; margin: 0.6rem 0 0.3rem; font-weight: 600; }
.slider input { flex: 1; }
.slider output { min-width: 3rem; font-family: monospace; }
.slider .ticks { font-weight: normal; color: #666; font-size: 0.8rem; }
.slider.none { color: #666; font-weight: normal; }
code { font-size: 0.85rem; background: #eee; padding: 0.1rem 0.3rem; border-radius: 3px; }
.command { display: block; margin-top: 0.25rem; white-space: pre-wrap; }
.chart-command { color: #666; }
pre.help { font-size: 0.8rem; background: #fafafa; border-left: 3px solid #ccc; padding: 0.4rem 0.6rem;
           white-space: pre-wrap; margin: 0.5rem 0 0; }
pre.help mark { background: #fff3b0; }
.note { color: #555; font-size: 0.9rem; }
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
for (const card of document.querySelectorAll('.card')) {
  const slider = card.querySelector('input[type=range]');
  if (!slider) continue;
  const sweep = JSON.parse(card.dataset.sweep);
  const show = () => {
    const k = Number(slider.value);
    for (const image of card.querySelectorAll('.after img')) {
      image.classList.toggle('shown', Number(image.dataset.k) === k);
    }
    card.querySelector('output').textContent = sweep.values[k];
    card.querySelector('.photo-command').textContent = sweep.photo[k];
    card.querySelector('.chart-command').textContent = sweep.chart[k];
  };
  slider.addEventListener('input', show);
  show();
}
"""


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_gallery.py TOOL SOURCE")
    tool, source = sys.argv[1], sys.argv[2]
    cards = []
    for name in listed_adjustments(tool):
        help_lines, example = help_of(tool, name)
        if name in SWEEPS:
            parameter, words, values, start = SWEEPS[name]
            parameters = [(value, [w.replace("{}", str(value)) for w in words]) for value in values]
        else:
            # No sweep of its own (an adjustment newer than this page): the
            # help's example, once.
            parameter, start = "", 0
            parameters = [(" ".join(example), example)]
        results = render(tool, name, parameters)
        cards.append(card(name, results, parameter, help_lines, start))

    os.makedirs("chain", exist_ok=True)
    run(tool, ["chain", "photo.jpg", "chain/photo.jpg"] + CHAIN)
    run(tool, ["chain", "chart.png", "chain/chart.png"] + CHAIN)
    run(tool, BATCH)

    chain_command = shown(["chain", "photo.jpg", "chain/photo.jpg"] + CHAIN)
    page = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
            "<title>pixtune gallery</title>", "<style>%s</style>" % STYLE, "</head>", "<body>",
            "<h1>pixtune: every adjustment, on a photograph and on the sample chart</h1>",
            '<p>The photograph is <code>%s</code>, scaled to <code>photo.jpg</code> in this directory; the chart '
            "has a hue sweep across, light to dark down, a grey ramp at the bottom and a half-transparent band "
            "(alpha passes through every adjustment untouched). Drag across an image to move the divider "
            "between before (left) and after (right); move a slider to see its parameter's values, each "
            "with the command that made it (run in this directory). Below each card is the tool's own "
            "help for it: <code>pixtune help NAME</code>.</p>" % html.escape(source),
            '<div class="grid">'] + cards + ["</div>"]
    page += ['<section id="chain"><h2>A chain</h2>',
             "<p>Levels, then saturation, then a vignette, on one decoded image written once.</p>",
             '<div class="grid"><section class="card" id="chain-card">',
             '<div class="views">%s%s</div>' % (compare("photo", "photo.jpg", ["chain/photo.jpg"], 0, "chain"),
                                                compare("chart", "chart.png", ["chain/chart.png"], 0, "chain")),
             '<code class="command">%s</code>' % html.escape(chain_command),
             "</section></div></section>"]
    page += ['<section id="batch"><h2>Batch mode</h2>',
             "<p><code>%s</code> wrote:</p>" % html.escape(shown(BATCH)),
             '<div class="grid"><section class="card" id="batch-card">',
             '<div class="views">%s%s</div>' % (compare("photo", "photo.jpg", ["batch/photo.jpg"], 0, "batch"),
                                                compare("chart", "chart.png", ["batch/chart.jpg"], 0, "batch")),
             '<p class="note">JPEG carries no alpha: the half-transparent band of the chart comes out opaque '
             "in batch/chart.jpg (the checkerboard does not show through it), where every PNG result keeps "
             "it.</p>",
             "</section></div></section>"]
    page += ["<script>%s</script>" % SCRIPT, "</body>", "</html>"]
    with open("index.html", "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
