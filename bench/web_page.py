"""The web page's speed and size targets, measured in headless Chromium beside a floor page
that draws a picture of the same size and nothing else: prints one table of target, goal,
measurement and verdict ('met' or 'MISSED'), and fails when one is missed. With --rows, the
rows go into FILE instead, in the columns of kartomix_bench's table, separated by tabs.
    web_page.py --page build-web --kartomix build-run/kartomix [--runs N] [--rows FILE]"""

import argparse
import gzip
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "web"))

import chromium  # noqa: E402
import pictures  # noqa: E402

WASM_LIMIT_BYTES = 1_000_000
MENU_LIMIT_MS = 1000
KEY_LIMIT_MS = 50
IDLE_LIMIT_PERCENT = 1.0
IDLE_SECONDS = 3

# The least a page showing a 640 by 350 picture does: it puts one on its canvas at load and on
# each key, and marks it as the program's page does.
FLOOR_PAGE = """<!doctype html>
<meta charset="utf-8">
<title>floor</title>
<canvas id="screen" width="640" height="350"></canvas>
<script>
const context = document.getElementById('screen').getContext('2d');
const picture = context.createImageData(640, 350);
let count = 0;
function draw() {
  const rgba = picture.data;
  count += 1;
  for (let i = 0; i < rgba.length; i += 4) {
    rgba[i] = count & 255;
    rgba[i + 2] = 170;
    rgba[i + 3] = 255;
  }
  context.putImageData(picture, 0, 0);
  performance.clearMarks('kartomix:picture');
  performance.mark('kartomix:picture');
}
window.floorKey = draw;
draw();
</script>
"""


def menu_picture(kartomix):
    with tempfile.TemporaryDirectory() as drive:
        shot = os.path.join(drive, "menu.png")
        subprocess.run([kartomix, "--headless", "--screenshot", shot], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, cwd=drive)
        return pictures.read_png_file(shot)


def canvas(page):
    data = page.evaluate("""(() => {
        const c = document.getElementById('screen');
        const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let text = '';
        for (let i = 0; i < rgba.length; i += 4) {
          text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
        }
        return [c.width, c.height, btoa(text)];
    })()""")
    import base64

    return pictures.Picture(data[0], data[1], base64.b64decode(data[2]))


def wait(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("the page did not get there")
        time.sleep(0.02)


def load_to_menu_ms(page, url, menu):
    """From the start of the navigation to the picture that is the menu, nothing cached; with
    no menu given, to the first picture."""
    page.call("Page.navigate", url=url)
    wait(lambda: page.evaluate(
        "performance.getEntriesByName('kartomix:picture').length > 0") is True)
    if menu is not None:
        wait(lambda: pictures.differences(canvas(page), menu) == "")
    return page.evaluate("performance.getEntriesByName('kartomix:picture')[0].startTime")


def key_to_picture_ms(page, presses, floor=False):
    """From a key reaching the page to the program's next picture, F4 and Shift in turn; on the
    floor page, from its key handler being called to its picture."""
    press = "window.floorKey();" if floor else """
          const [usage, key, held] = keys[i % 2];
          page.queueKey({flags: 1 | held, usage, key});
          page.queueKey({flags: 0, usage, key});"""
    return page.evaluate(f"""(async () => {{
        const page = window.Module ? Module.kartomixPage : null;
        const times = [];
        const keys = [[61, 'F4', 0], [225, 'Shift', 4]];
        for (let i = 0; i < {presses}; ++i) {{
          const start = performance.now();
          {press}
          for (;;) {{
            const mark = performance.getEntriesByName('kartomix:picture')[0];
            if (mark && mark.startTime >= start) {{
              times.push(mark.startTime - start);
              break;
            }}
            await new Promise((resolve) => setTimeout(resolve, 0));
          }}
          await new Promise((resolve) => setTimeout(resolve, 20));
        }}
        return times;
    }})()""")


def busy_percent(page, seconds):
    """The page's main-thread task time while the program waits at the menu."""

    def task_seconds():
        metrics = page.call("Performance.getMetrics")["metrics"]
        return next(m["value"] for m in metrics if m["name"] == "TaskDuration")

    time.sleep(1)  # the work of the measurements before settles first
    before = task_seconds()
    time.sleep(seconds)
    return (task_seconds() - before) / seconds * 100


def spread(values):
    """The median and the 90th percentile (nearest rank)."""
    ordered = sorted(values)
    return statistics.median(ordered), ordered[max(math.ceil(0.9 * len(ordered)), 1) - 1]


def timed(values, unit="ms", digits=1):
    middle, p90 = spread(values)
    return f"{middle:.{digits}f} {unit} (p90 {p90:.{digits}f} {unit})"


def ratio(ours, floor):
    (middle, p90), (floor_middle, floor_p90) = spread(ours), spread(floor)
    if floor_middle <= 0 or floor_p90 <= 0:
        return "-"
    return f"{middle / floor_middle:.2f} / {p90 / floor_p90:.2f} x floor"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--page", required=True)
    parser.add_argument("--kartomix", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--rows")
    args = parser.parse_args()
    browser_path = chromium.find_browser()
    if not browser_path:
        print("web page bench: Chromium is not installed (sudo apt-get install chromium)")
        return 1
    menu = menu_picture(os.path.abspath(args.kartomix))
    wasm_path = os.path.join(args.page, "kartomix.wasm")
    wasm_bytes = os.path.getsize(wasm_path)
    with open(wasm_path, "rb") as wasm:
        wasm_gzipped = len(gzip.compress(wasm.read(), compresslevel=9))
    script_bytes = os.path.getsize(os.path.join(args.page, "kartomix.js"))

    floor_folder = tempfile.TemporaryDirectory()
    with open(os.path.join(floor_folder.name, "index.html"), "w") as floor_page:
        floor_page.write(FLOOR_PAGE)
    server = chromium.PageServer(os.path.abspath(args.page))
    floor_server = chromium.PageServer(floor_folder.name)
    browser = chromium.Browser(browser_path)
    try:
        page = browser.page()
        page.call("Page.enable")
        page.call("Network.enable")
        page.call("Network.setCacheDisabled", cacheDisabled=True)
        # Nothing cached means the service worker's copies too.
        page.call("Network.setBypassServiceWorker", bypass=True)
        page.call("Performance.enable")
        # In turns, so that a change of the machine's load falls on both alike.
        loads, floor_loads = [], []
        for _ in range(args.runs):
            floor_loads.append(load_to_menu_ms(page, floor_server.url, None))
            loads.append(load_to_menu_ms(page, server.url, menu))
        busy = busy_percent(page, IDLE_SECONDS)
        keys = key_to_picture_ms(page, 4 * args.runs)
        load_to_menu_ms(page, floor_server.url, None)
        floor_busy = busy_percent(page, IDLE_SECONDS)
        floor_keys = key_to_picture_ms(page, 4 * args.runs, floor=True)
    finally:
        browser.close()
        server.close()
        floor_server.close()
        floor_folder.cleanup()

    def within(values, most):
        return all(value < most for value in spread(values))

    none = "none: no other page of the kind"
    floor_name = "a page that only puts a picture on its canvas"
    rows = [
        ("the web page: kartomix.wasm, and gzipped (-9)",
         f"{wasm_bytes:,} bytes, {wasm_gzipped:,} gzipped", none, "-", "-", f"< {WASM_LIMIT_BYTES:,} bytes", wasm_bytes < WASM_LIMIT_BYTES),
        ("the web page: kartomix.js", f"{script_bytes:,} bytes", none, "-", "-", "none", None),
        (f"the web page: navigation to the menu's picture, nothing cached (median of {len(loads)})",
         timed(loads, digits=0), none, f"{floor_name} {timed(floor_loads, digits=0)}",
         ratio(loads, floor_loads), f"< {MENU_LIMIT_MS} ms", within(loads, MENU_LIMIT_MS)),
        (f"the web page: a key to the next picture (median of {len(keys)})", timed(keys), none,
         f"{floor_name} {timed(floor_keys, digits=2)}", ratio(keys, floor_keys),
         f"< {KEY_LIMIT_MS} ms", within(keys, KEY_LIMIT_MS)),
        (f"the web page: main-thread busy while the menu waits ({IDLE_SECONDS} s)",
         f"{busy:.2f} %", none, f"{floor_name} {floor_busy:.2f} %", "-",
         f"< {IDLE_LIMIT_PERCENT} %", busy < IDLE_LIMIT_PERCENT),
    ]

    def verdict(met):
        return "info" if met is None else "met" if met else "MISSED"

    if args.rows:
        with open(args.rows, "w") as out:
            for row in rows:
                out.write("\t".join(list(row[:6]) + [verdict(row[6])]) + "\n")
    else:
        table = [(name, goal, measured, verdict(met))
                 for name, measured, _, _, _, goal, met in rows]
        widths = [max(len(row[i]) for row in table) for i in range(3)]
        for name, goal, measured, met in table:
            print(f"{name:<{widths[0]}}  {goal:<{widths[1]}}  {measured:<{widths[2]}}  {met}")
    return 0 if all(row[6] is not False for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
