"""The web page's speed and size targets, measured in headless Chromium: prints one table of
target, goal, measurement and verdict ('met' or 'MISSED'), and fails when one is missed.
    web_page.py --page build-web --kartomix build-run/kartomix [--runs N]"""

import argparse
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
    """From the start of the navigation to the picture that is the menu, nothing cached."""
    page.call("Page.navigate", url=url)
    wait(lambda: page.evaluate(
        "performance.getEntriesByName('kartomix:picture').length > 0") is True)
    wait(lambda: pictures.differences(canvas(page), menu) == "")
    return page.evaluate("performance.getEntriesByName('kartomix:picture')[0].startTime")


def key_to_picture_ms(page, presses):
    """From a key reaching the page to the program's next picture, F4 and Shift in turn."""
    return page.evaluate(f"""(async () => {{
        const page = Module.kartomixPage;
        const times = [];
        const keys = [[61, 'F4', 0], [225, 'Shift', 4]];
        for (let i = 0; i < {presses}; ++i) {{
          const [usage, key, held] = keys[i % 2];
          const start = performance.now();
          page.queueKey({{flags: 1 | held, usage, key}});
          page.queueKey({{flags: 0, usage, key}});
          for (;;) {{
            await new Promise((resolve) => setTimeout(resolve, 0));
            const mark = performance.getEntriesByName('kartomix:picture')[0];
            if (mark && mark.startTime > start) {{
              times.push(mark.startTime - start);
              break;
            }}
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--page", required=True)
    parser.add_argument("--kartomix", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    browser_path = chromium.find_browser()
    if not browser_path:
        print("web page bench: Chromium is not installed (sudo apt-get install chromium)")
        return 1
    menu = menu_picture(os.path.abspath(args.kartomix))
    wasm_bytes = os.path.getsize(os.path.join(args.page, "kartomix.wasm"))
    script_bytes = os.path.getsize(os.path.join(args.page, "kartomix.js"))

    server = chromium.PageServer(os.path.abspath(args.page))
    browser = chromium.Browser(browser_path)
    try:
        page = browser.page()
        page.call("Page.enable")
        page.call("Network.enable")
        page.call("Network.setCacheDisabled", cacheDisabled=True)
        # Nothing cached means the service worker's copies too.
        page.call("Network.setBypassServiceWorker", bypass=True)
        page.call("Performance.enable")
        loads = [load_to_menu_ms(page, server.url, menu) for _ in range(args.runs)]
        busy = busy_percent(page, IDLE_SECONDS)
        keys = key_to_picture_ms(page, 4 * args.runs)
    finally:
        browser.close()
        server.close()

    menu_ms = statistics.median(loads)
    key_ms = statistics.median(keys)
    rows = [
        ("kartomix.wasm", f"< {WASM_LIMIT_BYTES:,} bytes", f"{wasm_bytes:,} bytes",
         wasm_bytes < WASM_LIMIT_BYTES),
        ("kartomix.js", "(no goal)", f"{script_bytes:,} bytes", True),
        ("load to the menu, nothing cached", f"< {MENU_LIMIT_MS} ms",
         f"{menu_ms:.0f} ms (median of {len(loads)}, most {max(loads):.0f})",
         menu_ms < MENU_LIMIT_MS),
        ("a key to the next picture", f"< {KEY_LIMIT_MS} ms",
         f"{key_ms:.1f} ms (median of {len(keys)}, most {max(keys):.1f})", key_ms < KEY_LIMIT_MS),
        (f"busy while the menu waits ({IDLE_SECONDS} s)", f"< {IDLE_LIMIT_PERCENT} %",
         f"{busy:.2f} %", busy < IDLE_LIMIT_PERCENT),
    ]
    widths = [max(len(str(row[i])) for row in rows) for i in range(3)]
    for name, goal, measured, met in rows:
        print(f"{name:<{widths[0]}}  {goal:<{widths[1]}}  {measured:<{widths[2]}}  "
              f"{'met' if met else 'MISSED'}")
    return 0 if all(row[3] for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
