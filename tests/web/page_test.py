"""The web page in headless Chromium, checked by what reaches the user: the canvas's pixels
against the program's own pictures, the bytes of a file saved from the page, the drive kept
over a reload. Prints one line per test and closes with 'N passed, N failed'."""

import argparse
import base64
import calendar
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chromium  # noqa: E402
import firefox  # noqa: E402
import pictures  # noqa: E402

WIDTH, HEIGHT = 640, 350
CELL_WIDTH, CELL_HEIGHT = 8, 14
ROM_NAME = "2048.gb"
# A name that is no DOS name: the listing shows its alias.
DROPPED_NAME = "monster red.gb"
NEW_TITLE = "KARTOMIX WEB"
TITLE_OFFSET, TITLE_LENGTH = 0x134, 16
# The ROM's date as the listing shows it, the same for the page and the program on Linux.
ROM_TIME = calendar.timegm((2024, 3, 14, 15, 9, 0))
ENDED_LINE = "press a key to start again"
MENU_LINE = "F1. Header"
# The listing's free space is the machine's: the disk's on Linux, the browser's in the page;
# the rest of its row moves with the number's length.
FREE_SPACE_COLUMNS = (19, 80)
WAIT_SECONDS = 10

# What Input.dispatchKeyEvent needs of a key: its code, its key and its Windows key code.
NAMED_KEYS = {
    "Enter": ("Enter", "Enter", 13, "\r"),
    "Shift": ("ShiftLeft", "Shift", 16, None),
    "Control": ("ControlLeft", "Control", 17, None),
    "Pause": ("Pause", "Pause", 19, None),
}
for n in range(1, 13):
    NAMED_KEYS[f"F{n}"] = (f"F{n}", f"F{n}", 111 + n, None)
NAMED_KEYS.update({
    "Escape": ("Escape", "Escape", 27, None),
    "Tab": ("Tab", "Tab", 9, None),
    "Alt": ("AltLeft", "Alt", 18, None),
    "Meta": ("MetaLeft", "Meta", 91, None),
})
for letter in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
    NAMED_KEYS[letter] = (f"Key{letter}", letter.lower(), ord(letter), letter.lower())
MODIFIER_FLAGS = {"Alt": 1, "Control": 2, "Meta": 4, "Shift": 8}


def character_key(c):
    if c.isalpha():
        return (f"Key{c.upper()}", c, ord(c.upper()), c)
    if c.isdigit():
        return (f"Digit{c}", c, ord(c), c)
    return {".": ("Period", ".", 190, "."), " ": ("Space", " ", 32, " ")}[c]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Fixture:
    """The page served from its folder, a browser, and the program on Linux for the pictures
    and files that the page must match."""

    def __init__(self, args):
        self.set_up(args)
        self.browser = chromium.Browser(chromium.find_browser())
        self.page = self.browser.page()
        self.page.call("Page.enable")
        self.page.call("Runtime.enable")
        self.page.call("Page.setDownloadBehavior", behavior="allow", downloadPath=self.downloads)

    def set_up(self, args):
        """What every browser's tests need: the files, the server and the pictures."""
        self.args = args
        self.scratch = tempfile.mkdtemp(prefix="kartomix-page-test-")
        self.downloads = os.path.join(self.scratch, "downloads")
        os.mkdir(self.downloads)
        with open(args.rom, "rb") as file:
            self.original_rom = file.read()
        # The copy that the page is given, under its own name and with a known date.
        self.rom_copy = self.folder("chosen")
        self.put_rom(self.rom_copy)
        self.server = chromium.PageServer(args.page)
        os.environ["TZ"] = "UTC"
        self.references = self.folder("references")
        drive = self.folder("reference-drive")
        self.put_rom(drive)
        self.put_rom(drive, DROPPED_NAME)
        self.put_rom(self.rom_copy, DROPPED_NAME)
        subprocess.run([args.references, drive, self.references], check=True)

    def close(self):
        self.page.close()
        self.browser.close()
        self.server.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.scratch, name)
        os.makedirs(path, exist_ok=True)
        return path

    def put_rom(self, folder, name=ROM_NAME):
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            file.write(self.original_rom)
        os.utime(path, (ROM_TIME, ROM_TIME))
        return path

    # ---- The program on Linux ------------------------------------------------------------

    def linux_run(self, typed, drive=None, screenshot=True):
        """kartomix --headless with `typed` as its input: its last picture and screen text."""
        drive = drive or self.folder(f"linux-{len(os.listdir(self.scratch))}")
        shot = os.path.join(drive, "..", os.path.basename(drive) + ".png")
        dump = os.path.join(drive, "..", os.path.basename(drive) + ".txt")
        command = [self.args.kartomix, "--headless", "--drive-c", drive]
        if screenshot:
            command += ["--screenshot", shot, "--screen-dump", dump]
        subprocess.run(command, input=typed.encode(), cwd=drive, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, TZ="UTC"))
        if not screenshot:
            return None, None
        with open(dump, encoding="latin-1") as file:
            return pictures.read_png_file(shot), file.read()

    def reference(self, name):
        with open(os.path.join(self.references, name + ".txt"), encoding="latin-1") as file:
            text = file.read()
        return pictures.read_png_file(os.path.join(self.references, name + ".png")), text

    # ---- The page --------------------------------------------------------------------------

    def open_page(self, reload=False):
        if reload:
            self.page.call("Page.reload", ignoreCache=True)
        else:
            self.page.call("Page.navigate", url=self.server.url)
        self.wait_for(lambda: self.page.evaluate(
            "performance.getEntriesByName('kartomix:picture').length > 0"),
            "the page showed no picture")

    def wait_for(self, condition, message, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while True:
            try:
                value = condition()
            except chromium.ProtocolError:
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure(message)
            time.sleep(0.05)

    def canvas(self):
        data = self.page.evaluate("""(() => {
            const canvas = document.getElementById('screen');
            const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width,
                                                              canvas.height).data;
            const rgb = new Uint8Array(rgba.length / 4 * 3);
            for (let i = 0, j = 0; i < rgba.length; i += 4) {
              rgb[j++] = rgba[i]; rgb[j++] = rgba[i + 1]; rgb[j++] = rgba[i + 2];
            }
            let text = '';
            for (let i = 0; i < rgb.length; i += 0x8000) {
              text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
            }
            return [canvas.width, canvas.height, btoa(text)];
        })()""")
        width, height, rgb = data
        return pictures.Picture(width, height, base64.b64decode(rgb))

    def await_picture(self, expected, what, masked=()):
        last = ["no picture"]

        def matches():
            last[0] = pictures.differences(self.canvas(), expected, masked)
            return last[0] == ""

        try:
            self.wait_for(matches, "")
        except Failure:
            kept = os.environ.get("KARTOMIX_PAGE_TEST_PICTURES")
            if kept:
                # For a look at what the page showed instead.
                os.makedirs(kept, exist_ok=True)
                name = "".join(c if c.isalnum() else "-" for c in what)
                pictures.write_png(os.path.join(kept, name + "-page.png"), self.canvas())
                pictures.write_png(os.path.join(kept, name + "-expected.png"), expected)
            raise Failure(f"{what}: {last[0]}") from None

    def key_event(self, kind, described, modifiers=0, text=None):
        code, key, virtual, _ = described
        params = dict(type=kind, code=code, key=key, windowsVirtualKeyCode=virtual,
                      nativeVirtualKeyCode=virtual, modifiers=modifiers)
        if text:
            params["text"] = text
            params["unmodifiedText"] = text
        self.page.call("Input.dispatchKeyEvent", **params)

    def press(self, name, held=()):
        """A named key pressed and released, with the modifiers `held` (held before)."""
        flags = 0
        for modifier in held:
            flags |= MODIFIER_FLAGS[modifier]
            self.key_event("rawKeyDown", NAMED_KEYS[modifier], flags)
        described = NAMED_KEYS[name]
        own = MODIFIER_FLAGS.get(name, 0)
        text = described[3] if not held else None
        self.key_event("keyDown" if text else "rawKeyDown", described, flags | own, text)
        self.key_event("keyUp", described, flags)
        for modifier in reversed(held):
            flags &= ~MODIFIER_FLAGS[modifier]
            self.key_event("keyUp", NAMED_KEYS[modifier], flags)

    def type_text(self, text):
        for c in text:
            described = character_key(c)
            shift = MODIFIER_FLAGS["Shift"] if c.isupper() else 0
            self.key_event("keyDown", described, shift, c)
            self.key_event("keyUp", described, shift)

    def status(self):
        return self.page.evaluate("document.getElementById('status').textContent")

    def drive_status(self):
        return self.page.evaluate("document.getElementById('drive-status').textContent")

    def listed_files(self):
        """The drive's list as the page shows it: (name, whether marked as written)."""
        return self.page.evaluate("""[...document.querySelectorAll('#files li')].map(item =>
            [item.querySelector('.name').textContent, item.classList.contains('written')])""")

    def choose_files(self, *paths):
        document = self.page.call("DOM.getDocument")
        node = self.page.call("DOM.querySelector", nodeId=document["root"]["nodeId"],
                              selector="#choose")
        self.page.call("DOM.setFileInputFiles", files=list(paths), nodeId=node["nodeId"])

    def drop_files(self, *paths):
        data = {"items": [], "files": list(paths), "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.page.call("Input.dispatchDragEvent", type=kind, x=320, y=175, data=data)

    def click(self, selector):
        self.page.evaluate(f"document.querySelector({selector!r}).click()", user_gesture=True)

    def downloaded(self, name):
        path = os.path.join(self.downloads, name)
        # Chromium writes a download as NAME.crdownload, Firefox as an empty NAME and NAME.part.
        self.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0 and not any(
            os.path.exists(path + partial) for partial in (".crdownload", ".part")),
            f"{name} was not downloaded")
        with open(path, "rb") as file:
            return file.read()

    def drive_saved(self):
        self.wait_for(lambda: "is saved" in self.drive_status(), "drive C: was not saved")

    def changes_stored(self):
        """Every change of this tab is in the browser's storage: none waits to be stored."""
        self.wait_for(lambda: self.page.evaluate(
            "Module.kartomixPage.localChanges().length === 0"), "a change was not stored")

    def screen_text(self):
        """The screen's text as the page gives it to screen readers."""
        return self.page.evaluate(
            "[...document.querySelectorAll('#screen-text > div')].map(d => d.textContent)"
            ".join('\\n')")

    def await_text(self, text, what):
        self.wait_for(lambda: text in self.screen_text(), f"{what}: no {text!r} on the screen")

    def header_session(self, name, title, type_text=None, press=None):
        """F1, the ROM's name and a new title, back to the menu; by the keyboard unless
        other ways to type and press are given."""
        type_text = type_text or self.type_text
        press = press or self.press
        self.await_text(MENU_LINE, "before the header tool")
        press("F1")
        self.await_text("Name of the ROM >", "the header tool")
        type_text(name)
        press("Enter")
        self.await_text("Actual Header", "the header tool with the ROM's title")
        type_text(title)
        press("Enter")
        self.await_text(MENU_LINE, "the menu after the header tool")

    def new_tab(self):
        """A second tab of the page. Downloads go to the same folder: the browser has one."""
        session, target = self.browser.new_page()
        session.call("Page.enable")
        session.call("Runtime.enable")
        session.call("Page.setDownloadBehavior", behavior="allow", downloadPath=self.downloads)
        return Tab(self, session, target)

    def clear_drive(self):
        self.page.evaluate("window.confirm = () => true")
        self.click("#clear")
        self.wait_for(lambda: self.listed_files() == [], "the drive was not cleared")

    def save_file(self, name):
        """The bytes that the file's Save button gives."""
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.unlink(path)
        self.click(f"#files button.save[data-name='{name}']")
        return self.downloaded(name)


class Tab:
    """Another tab of the same browser: the fixture's calls made on it, inside `with`."""

    def __init__(self, fixture, session, target):
        self.fixture, self.session, self.target = fixture, session, target

    def __enter__(self):
        self.kept = self.fixture.page
        self.fixture.page = self.session
        return self.fixture

    def __exit__(self, *exception):
        self.fixture.page = self.kept

    def close(self):
        self.session.close()
        self.fixture.browser.close_page(self.target)
        # The downloads' folder goes with the session that set it last.
        self.fixture.page.call("Page.setDownloadBehavior", behavior="allow",
                               downloadPath=self.fixture.downloads)


# What WebDriver calls the keys that are no characters.
WEBDRIVER_KEYS = {"Enter": "\ue007", "Shift": "\ue008", "Control": "\ue009", "Alt": "\ue00a",
                  "Pause": "\ue00b", "Escape": "\ue00c", "Tab": "\ue004", "Meta": "\ue03d"}
for n in range(1, 13):
    WEBDRIVER_KEYS[f"F{n}"] = chr(0xE031 + n - 1)


class FirefoxPage:
    """The calls the tests make on a page, over WebDriver BiDi."""

    def __init__(self, browser, context):
        self.browser, self.context = browser, context

    def evaluate(self, expression, await_promise=True, user_gesture=False):
        if user_gesture:
            self.browser.call("script.evaluate", target={"context": self.context},
                              awaitPromise=False, userActivation=True,
                              expression=f"void ({expression})")
            return None
        try:
            return self.browser.evaluate(self.context, expression)
        except firefox.ProtocolError as problem:
            raise chromium.ProtocolError(str(problem)) from None

    def close(self):
        pass


class FirefoxTab(Tab):
    def __init__(self, fixture, page):
        super().__init__(fixture, page, page.context)

    def close(self):
        self.fixture.browser.call("browsingContext.close", context=self.target)


class FirefoxFixture(Fixture):
    """The same tests in Firefox: the page's calls, keys and files through WebDriver BiDi."""

    def __init__(self, args, preferences=None):
        self.set_up(args)
        self.browser = firefox.Browser(firefox.find_browser(), self.downloads, preferences)
        self.page = FirefoxPage(self.browser, self.browser.context())

    def close(self):
        self.browser.close()
        self.server.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def open_page(self, reload=False):
        context = self.page.context
        if reload:
            self.browser.call("browsingContext.reload", context=context,
                              wait="complete")
        else:
            self.browser.call("browsingContext.navigate", context=context, url=self.server.url,
                              wait="complete")
        self.wait_for(lambda: self.page.evaluate(
            "performance.getEntriesByName('kartomix:picture').length > 0"),
            "the page showed no picture")

    def keys(self, actions):
        self.browser.call("input.performActions", context=self.page.context, actions=[
            {"type": "key", "id": "keyboard", "actions": actions}])

    def press(self, name, held=()):
        value = WEBDRIVER_KEYS.get(name, name.lower())
        actions = [{"type": "keyDown", "value": WEBDRIVER_KEYS[m]} for m in held]
        actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        actions += [{"type": "keyUp", "value": WEBDRIVER_KEYS[m]} for m in reversed(held)]
        self.keys(actions)

    def type_text(self, text):
        actions = []
        for c in text:
            actions += [{"type": "keyDown", "value": c}, {"type": "keyUp", "value": c}]
        self.keys(actions)

    def new_tab(self):
        context = self.browser.call("browsingContext.create", type="tab")["context"]
        return FirefoxTab(self, FirefoxPage(self.browser, context))

    def choose_files(self, *paths):
        element = self.browser.element(self.page.context, "#choose")
        self.browser.call("input.setFiles", context=self.page.context, element=element,
                          files=list(paths))


def free_space_masks(text):
    """The cells of the free space and what follows it in the listing's last line, wherever
    the screen has it."""
    masks = []
    for row, line in enumerate(text.split("\n")):
        if "bytes free" in line:
            first, last = FREE_SPACE_COLUMNS
            masks.append(((first - 1) * CELL_WIDTH, row * CELL_HEIGHT,
                          (last - first + 1) * CELL_WIDTH, CELL_HEIGHT))
    return masks


# ---- The tests ------------------------------------------------------------------------------


def test_menu_is_the_headless_screenshot(f):
    menu, _ = f.linux_run("")
    f.open_page()
    f.await_picture(menu, "the menu")


def test_picture_is_scaled_by_whole_numbers(f):
    menu, _ = f.linux_run("")
    f.page.call("Emulation.setDeviceMetricsOverride", width=1600, height=1000,
                deviceScaleFactor=1, mobile=False)
    try:
        f.open_page()
        f.await_picture(menu, "the menu")
        box = f.page.evaluate("""(() => {
            const box = document.getElementById('screen').getBoundingClientRect();
            return [box.x, box.y, box.width, box.height,
                    getComputedStyle(document.getElementById('screen')).imageRendering];
        })()""")
        check(box[2:4] == [1280, 700], f"the canvas is {box[2]} by {box[3]}, not 1280 by 700")
        check(box[4] == "pixelated", f"image-rendering is {box[4]}")
        shot = f.page.call("Page.captureScreenshot", format="png",
                           clip=dict(x=box[0], y=box[1], width=box[2], height=box[3], scale=1))
        scaled = pictures.read_png(base64.b64decode(shot["data"]))
        problem = pictures.scaled_differences(scaled, menu, 2)
        check(problem == "", f"the picture on the screen is not the menu twice as large: {problem}")
        f.click("#aspect")
        box = f.page.evaluate("""(() => {
            const box = document.getElementById('screen').getBoundingClientRect();
            return [box.width, box.height];
        })()""")
        check(box[0] * 3 == box[1] * 4, f"with 4:3 the canvas is {box[0]} by {box[1]}")
        f.click("#aspect")
    finally:
        f.page.call("Emulation.clearDeviceMetricsOverride")


def test_help_ends_on_shift_alone_and_f5_quits(f):
    help_box, _ = f.reference("help")
    after_shift, _ = f.reference("menu-after-shift")
    menu, _ = f.linux_run("")
    closing, _ = f.linux_run("fim\n")
    f.open_page()
    f.await_picture(menu, "the menu")
    f.press("F4")
    f.await_picture(help_box, "the help box after F4")
    f.press("Shift")
    f.await_picture(after_shift, "the menu after Shift alone")
    # Shift left nothing in front of the next command: F4 opens the help box again.
    f.press("F4")
    f.await_picture(help_box, "the help box after F4 again")
    f.press("Shift")
    f.await_picture(after_shift, "the menu after Shift alone again")
    # F5 is the program's, not the browser's reload.
    f.press("F5")
    f.await_picture(closing, "the closing screen after F5")
    f.wait_for(lambda: ENDED_LINE in f.status(), f"no '{ENDED_LINE}' line: {f.status()!r}")
    check("exit code 0" in f.status(), f"the status line says {f.status()!r}")
    f.press("Enter")
    f.await_picture(menu, "the menu after a key started the program again")
    check(f.status() == "", f"after the start again the status line says {f.status()!r}")


def test_ctrl_pause_is_ctrl_break(f):
    report, _ = f.reference("break")
    f.open_page()
    f.press("Pause", held=("Control",))
    f.await_picture(report, "the break report after Ctrl+Pause")
    # Keys typed in the moment before the prompt waits do not answer it: pressed until one does.
    for _ in range(20):
        f.press("Enter")
        try:
            f.wait_for(lambda: ENDED_LINE in f.status(), "", seconds=0.5)
            break
        except Failure:
            pass
    check(ENDED_LINE in f.status(), f"no '{ENDED_LINE}' line: {f.status()!r}")
    check("exit code 130" in f.status(), f"the status line says {f.status()!r}")


def test_a_fatal_report_is_on_the_canvas_and_waits_for_a_key(f):
    report, text = f.reference("header-report")
    check("Bad file name in line No line number in module KARTMIX" in text,
          f"the reference holds no report: {text!r}")
    check("Hit any key to return to system" in text, f"the reference holds no prompt: {text!r}")
    f.open_page()
    f.press("F1")
    f.type_text("a.b.c")
    f.press("Enter")
    f.await_picture(report, "the report and the prompt")
    time.sleep(1)
    check(ENDED_LINE not in f.status(), f"ended without a key: {f.status()!r}")
    f.await_picture(report, "the report and the prompt a second later")
    f.press("Enter")
    f.wait_for(lambda: ENDED_LINE in f.status(), f"no '{ENDED_LINE}' line: {f.status()!r}")
    check("exit code 64" in f.status(), f"the status line says {f.status()!r}")


def test_keys_the_program_is_given_are_kept_from_the_browser(f):
    labels, _ = f.reference("labels")
    menu, _ = f.linux_run("")
    f.open_page()
    f.await_picture(menu, "the menu")
    # What the browser would do with a key is what its default is; the page prevents it.
    f.page.evaluate("""window.keptKeys = [];
        window.addEventListener('keydown', (event) => keptKeys.push(
            [event.key, event.ctrlKey, event.altKey, event.metaKey, event.defaultPrevented]));""")
    f.press("T", held=("Control",))
    f.await_picture(labels, "the label line after Ctrl+T")
    f.press("T", held=("Control",))
    f.await_picture(menu, "the menu after Ctrl+T again")
    f.click("button[data-code='KeyT']")
    f.await_picture(labels, "the label line after the page's Ctrl+T button")
    f.open_page(reload=True)
    # What the page left to the browser is noted, and then kept from it all the same, so that
    # the developer tools do not open in the browser under test.
    f.page.evaluate("""window.keptKeys = [];
        window.addEventListener('keydown', (event) => {
          keptKeys.push(
            [event.key, event.ctrlKey, event.altKey, event.metaKey, event.defaultPrevented]);
          if (event.key === 'F12' || (event.ctrlKey && event.shiftKey)) event.preventDefault();
        });""")
    # Alt first: the program refuses Alt+letters with a beep and stays at the menu.
    for letter in "FDSW":
        f.press(letter, held=("Alt",))
    for n in range(6, 13):
        f.press(f"F{n}")
    # Ctrl+W does not even reach a page under test; in a browser's window Ctrl+T and Ctrl+N
    # do not either. The page's buttons stand in for them.
    for letter in "SPFLDO":
        f.press(letter, held=("Control",))
    f.press("C", held=("Meta",))
    # The developer tools' keys stay the browser's.
    f.press("I", held=("Control", "Shift"))
    kept = f.page.evaluate("keptKeys")
    pressed = [k for k in kept if k[0] not in ("Alt", "Control", "Meta", "Shift")]
    check(len(pressed) == 4 + 7 + 6 + 1 + 1, f"the page saw {pressed}")
    let_through = [k[0] for k in pressed if not k[4] and not k[3]]
    check(let_through == ["F12", "i"], f"left to the browser: {let_through}")
    check(not pressed[-2][4], "the logo key's shortcut was kept from the browser")


def test_bell_is_a_short_tone(f):
    menu, _ = f.linux_run("")
    f.open_page()
    f.await_picture(menu, "the menu")
    # The tones the page hands to the audio device.
    f.page.evaluate("""window.tones = [];
        const create = AudioContext.prototype.createOscillator;
        AudioContext.prototype.createOscillator = function () {
          const oscillator = create.call(this);
          const tone = {type: '', hz: 0, start: 0, stop: 0};
          tones.push(tone);
          const start = oscillator.start.bind(oscillator);
          const stop = oscillator.stop.bind(oscillator);
          oscillator.start = (when) => { tone.type = oscillator.type;
                                         tone.hz = oscillator.frequency.value;
                                         tone.start = when; start(when); };
          oscillator.stop = (when) => { tone.stop = when; stop(when); };
          return oscillator;
        };""")
    # The program refuses Alt with a letter with the bell.
    f.press("F", held=("Alt",))
    f.wait_for(lambda: f.page.evaluate("tones.length") == 1, "no tone")
    tone = f.page.evaluate("tones[0]")
    check(tone["type"] == "square" and tone["hz"] == 800, f"the tone is {tone}")
    check(abs(tone["stop"] - tone["start"] - 0.25) < 1e-6, f"the tone is {tone}")
    f.await_picture(menu, "the menu after the refused key")


def test_header_tool_on_a_chosen_rom_saves_the_new_title(f):
    title_prompt, _ = f.reference("header-title")
    expected_drive = f.folder("linux-header")
    expected_path = f.put_rom(expected_drive)
    f.linux_run(f"header\n{ROM_NAME}\n{NEW_TITLE}\nfim\n", drive=expected_drive, screenshot=False)
    with open(expected_path, "rb") as file:
        expected = file.read()
    changed = [i for i in range(len(expected)) if expected[i] != f.original_rom[i]]
    check(changed and TITLE_OFFSET <= min(changed) and max(changed) < TITLE_OFFSET + TITLE_LENGTH,
          "the program on Linux did not write the title alone")

    f.open_page()
    f.choose_files(os.path.join(f.rom_copy, ROM_NAME))
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, False]],
               f"the chosen file is not listed: {f.listed_files()}")
    f.press("F1")
    f.type_text(ROM_NAME)
    f.press("Enter")
    f.await_picture(title_prompt, "the header tool with the ROM's title")
    f.type_text(NEW_TITLE)
    f.press("Enter")
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, True]],
               f"the file is not marked as written: {f.listed_files()}")
    f.drive_saved()
    f.click(f"#files button[data-name='{ROM_NAME}']")
    saved = f.downloaded(ROM_NAME)
    check(saved == expected, "the saved file is not the one the program writes on Linux")

    # The browser keeps drive C: over a reload, until it is cleared.
    os.unlink(os.path.join(f.downloads, ROM_NAME))
    f.open_page(reload=True)
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, True]],
               f"after a reload the drive lists {f.listed_files()}")
    check("is saved in this browser (1 file)" in f.drive_status(),
          f"after a reload the drive status is {f.drive_status()!r}")
    f.click(f"#files button[data-name='{ROM_NAME}']")
    check(f.downloaded(ROM_NAME) == expected, "after a reload the file is not the one written")
    f.page.evaluate("window.confirm = () => true")
    f.click("#clear")
    f.wait_for(lambda: f.listed_files() == [], "the drive was not cleared")
    f.wait_for(lambda: "is cleared" in f.drive_status(), "the cleared drive was not saved")
    f.open_page(reload=True)
    f.wait_for(lambda: "empty" in f.drive_status(), "after a reload the cleared drive is back")
    check(f.listed_files() == [], f"after a reload the cleared drive lists {f.listed_files()}")


def test_checksum_lists_the_chosen_and_dropped_roms_and_judges_one(f):
    drive = f.folder("linux-checksum")
    f.put_rom(drive)
    f.put_rom(drive, DROPPED_NAME)
    listing, listing_text = f.linux_run("checksum\n", drive=drive)
    verdict, verdict_text = f.reference("checksum-verdict")
    check(ROM_NAME.split(".")[0] in listing_text and DROPPED_NAME in listing_text,
          "the program on Linux did not list both ROMs")

    f.open_page()
    f.choose_files(os.path.join(f.rom_copy, ROM_NAME))
    f.drop_files(os.path.join(f.rom_copy, DROPPED_NAME))
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, False], [DROPPED_NAME, False]],
               f"the chosen and the dropped file are not listed: {f.listed_files()}")
    f.press("F2")
    f.await_picture(listing, "the listing of drive C:", free_space_masks(listing_text))
    f.type_text(ROM_NAME)
    f.press("Enter")
    f.await_picture(verdict, "the verdict", free_space_masks(verdict_text))
    f.page.evaluate("window.confirm = () => true")
    f.click("#clear")


def with_title(rom, title):
    """The ROM as the header tool leaves it after `title`."""
    return rom[:TITLE_OFFSET] + title.encode() + rom[TITLE_OFFSET + len(title):]


def test_two_tabs_share_drive_c_and_a_conflict_is_told(f):
    rom_path = os.path.join(f.rom_copy, ROM_NAME)
    f.open_page()
    f.clear_drive()
    f.choose_files(rom_path)
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, False]], "the chosen file is not listed")
    f.drive_saved()
    other = f.new_tab()
    try:
        with other:
            f.open_page()
            f.wait_for(lambda: f.listed_files() == [[ROM_NAME, False]],
                       f"the second tab lists {f.listed_files()}")
            f.choose_files(os.path.join(f.rom_copy, DROPPED_NAME))
            f.drive_saved()
        both = [[ROM_NAME, False], [DROPPED_NAME, False]]
        # The first tab takes in the other's file at once, and both are kept over a reload.
        f.wait_for(lambda: f.listed_files() == both, f"the first tab lists {f.listed_files()}")
        f.open_page(reload=True)
        f.wait_for(lambda: f.listed_files() == both, f"after a reload: {f.listed_files()}")

        # A title written in one tab is the file in the other.
        f.header_session(ROM_NAME, NEW_TITLE)
        f.changes_stored()
        edited = with_title(f.original_rom, NEW_TITLE)
        with other:
            f.wait_for(lambda: f.listed_files()[0] == [ROM_NAME, True],
                       f"the second tab lists {f.listed_files()}")
            check(f.save_file(ROM_NAME) == edited, "the second tab saves another file")
            # From now on the second tab hears of the first one's changes too late.
            f.page.evaluate("Module.kartomixPage.refreshDrive = () => Promise.resolve()")

        f.header_session(ROM_NAME, "TAB ONE")
        f.changes_stored()
        with other:
            f.header_session(ROM_NAME, "TAB TWO")
            f.wait_for(lambda: "changed in another tab" in f.drive_status(),
                       f"the later tab was not told: {f.drive_status()!r}")
            check(f.save_file(ROM_NAME) == with_title(edited, "TAB TWO"),
                  "the later tab's Save does not give its own copy")
        # The later tab did not undo the first one's title.
        f.open_page(reload=True)
        f.wait_for(lambda: len(f.listed_files()) == 2, "the drive is not back after a reload")
        check(f.save_file(ROM_NAME) == with_title(edited, "TAB ONE"),
              "the later tab stored its copy over the first one's")
        # Unless the user says so.
        with other:
            f.click(f"#files button.keep[data-name='{ROM_NAME}']")
            f.drive_saved()
        f.wait_for(lambda: "changed in another tab" not in f.drive_status(), "")
        f.open_page(reload=True)
        f.wait_for(lambda: len(f.listed_files()) == 2, "the drive is not back after a reload")
        check(f.save_file(ROM_NAME) == with_title(edited, "TAB TWO"),
              "the later tab's copy, kept by the user's choice, is not stored")
    finally:
        other.close()
    f.clear_drive()


MEMORY_ONLY = "nothing on it will be kept after the page closes"


def storage_problem(f):
    """What the page says of its storage: the note beside drive C: when shown, and the status."""
    return f.page.evaluate("""(() => {
        const note = document.getElementById('drive-memory');
        return [note.hidden ? '' : note.textContent.replace(/\\s+/g, ' '),
                document.getElementById('drive-status').textContent];
    })()""")


def check_drive_in_memory(f, why):
    """The program runs, the page says that nothing is kept, and Save gives the file."""
    menu, _ = f.linux_run("")
    f.open_page()
    f.await_picture(menu, f"the menu {why}")
    check(f.status() == "", f"{why}, the status line says {f.status()!r}")
    note, _ = storage_problem(f)
    check(MEMORY_ONLY in note, f"{why}, beside drive C: the page says {note!r}")
    f.choose_files(os.path.join(f.rom_copy, ROM_NAME))
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, False]],
               f"{why}, the chosen file is not listed: {f.listed_files()}")
    check("memory only" in f.drive_status(), f"{why}, the drive status is {f.drive_status()!r}")
    f.header_session(ROM_NAME, NEW_TITLE)
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, True]], f"{why}, no file marked written")
    check(f.save_file(ROM_NAME) == with_title(f.original_rom, NEW_TITLE),
          f"{why}, Save does not give the file the program wrote")


def test_storage_blocked_by_the_browsers_settings_leaves_a_drive_in_memory(f):
    profile = tempfile.mkdtemp(prefix="kartomix-blocked-", dir=f.scratch)
    os.makedirs(os.path.join(profile, "Default"))
    # Cookies and site data blocked for every site, as the browser's settings page sets it.
    with open(os.path.join(profile, "Default", "Preferences"), "w") as file:
        json.dump({"profile": {"default_content_setting_values": {"cookies": 2}}}, file)
    browser = chromium.Browser(chromium.find_browser(), profile=profile)
    kept = f.page
    try:
        f.page = browser.page()
        f.page.call("Page.enable")
        f.page.call("Page.setDownloadBehavior", behavior="allow", downloadPath=f.downloads)
        f.page.call("Page.navigate", url=f.server.url)
        f.wait_for(lambda: f.page.evaluate("document.readyState") == "complete", "no page")
        refused = f.page.evaluate(
            "(() => { try { localStorage.length; return ''; } catch (e) { return e.name; } })()")
        check(refused == "SecurityError", f"site data is not blocked: {refused!r}")
        check_drive_in_memory(f, "with site data blocked")
    finally:
        f.page.close()
        f.page = kept
        browser.close()


def test_a_browser_without_indexeddb_leaves_a_drive_in_memory(f):
    script = f.page.call("Page.addScriptToEvaluateOnNewDocument",
                         source="delete window.indexedDB; delete Window.prototype.indexedDB;")
    try:
        f.page.call("Page.navigate", url="about:blank")
        f.open_page()
        check(f.page.evaluate("!('indexedDB' in window)"), "indexedDB is still there")
        check_drive_in_memory(f, "without IndexedDB")
    finally:
        f.page.call("Page.removeScriptToEvaluateOnNewDocument", identifier=script["identifier"])
    f.open_page()
    f.wait_for(lambda: "empty" in f.drive_status(), "the drive in memory reached the storage")


def test_a_full_storage_is_told_and_the_file_can_still_be_saved(f):
    # A site of its own, whose storage is as small as the browser's override makes it from
    # its first visit on.
    server = chromium.PageServer(f.args.page)
    origin = server.url.rstrip("/")
    f.page.call("Storage.overrideQuotaForOrigin", origin=origin, quotaSize=1024)
    try:
        f.page.call("Page.navigate", url=server.url)
        f.wait_for(lambda: f.page.evaluate(
            "performance.getEntriesByName('kartomix:picture').length > 0"), "no picture")
        f.choose_files(os.path.join(f.rom_copy, ROM_NAME))
        f.wait_for(lambda: "is full" in f.drive_status(),
                   f"a full storage was not told: {f.drive_status()!r}")
        check(ROM_NAME in f.drive_status(), f"the status does not name the file")
        check(f.save_file(ROM_NAME) == f.original_rom, "Save does not give the file")
        # F2's listing shows the room that is left: none.
        f.press("F2")
        f.wait_for(lambda: " 0 bytes free" in f.screen_text(),
                   f"the listing does not show a full drive: {f.screen_text()!r}")
        f.press("Enter")
        f.open_page(reload=True)
        f.wait_for(lambda: "empty" in f.drive_status(), "a file that did not fit is listed")
    finally:
        f.page.call("Storage.overrideQuotaForOrigin", origin=origin)
        f.page.call("Page.navigate", url="about:blank")
        server.close()


def test_a_drop_of_five_files_adds_all_five(f):
    names = ["ONE.GB", "two.gb", "Three Long Name.gb", "FOUR.GBC", "five.bin"]
    folder = f.folder("five")
    for name in names:
        f.put_rom(folder, name)
    f.open_page()
    f.clear_drive()
    f.drop_files(*[os.path.join(folder, name) for name in names])
    f.wait_for(lambda: sorted(n for n, _ in f.listed_files()) == sorted(names),
               f"a drop of five files lists {f.listed_files()}")
    f.drive_saved()
    f.open_page(reload=True)
    f.wait_for(lambda: len(f.listed_files()) == 5, f"after a reload: {f.listed_files()}")
    sizes = f.page.evaluate("[...document.querySelectorAll('#files .size')].map(s => s.textContent)")
    check(sizes == [f"{len(f.original_rom)} bytes"] * 5, f"the dropped files' sizes: {sizes}")
    f.clear_drive()


def test_the_page_says_why_the_program_cannot_start(f):
    broken = f.folder("broken-page")
    for name in os.listdir(f.args.page):
        if name.startswith("kartomix."):
            shutil.copy(os.path.join(f.args.page, name), broken)
    shutil.copy(os.path.join(f.args.page, "index.html"), broken)
    with open(os.path.join(broken, "kartomix.wasm"), "wb") as file:
        file.write(b"\0asm\1\0\0\0 not a module")
    without_script = f.folder("page-without-script")
    shutil.copy(os.path.join(f.args.page, "index.html"), without_script)
    servers = [chromium.PageServer(broken), chromium.PageServer(without_script)]
    cases = [
        ("opened as a file", "file://" + os.path.join(f.args.page, "index.html"), None,
         "python3 -m http.server"),
        ("a module that does not compile", servers[0].url, None, "could not be started"),
        ("its script missing", servers[1].url, None, "could not be loaded"),
        ("a browser without WebAssembly", f.server.url, "delete window.WebAssembly;",
         "too old"),
    ]
    try:
        for what, url, script, expected in cases:
            added = None
            if script:
                added = f.page.call("Page.addScriptToEvaluateOnNewDocument", source=script)
            try:
                f.page.call("Page.navigate", url=url)
                f.wait_for(lambda: f.page.evaluate(
                    "document.readyState == 'complete' && !!document.getElementById('status')"),
                    f"{what}: the page did not load")
                f.wait_for(lambda: expected in f.status(), f"{what}: the status line says "
                           f"{f.status()!r}, not {expected!r}")
            finally:
                if added:
                    f.page.call("Page.removeScriptToEvaluateOnNewDocument",
                                identifier=added["identifier"])
    finally:
        for server in servers:
            server.close()


FOCUSED = """(() => {
    const element = document.activeElement;
    const name = element.getAttribute('aria-label') || element.textContent.trim() ||
      (element.labels && element.labels[0] ? element.labels[0].textContent : '');
    return [element.tagName, element.id, name];
})()"""


def test_a_keyboard_reaches_every_control_and_comes_back_to_the_picture(f):
    f.open_page()
    f.clear_drive()
    f.choose_files(os.path.join(f.rom_copy, ROM_NAME))
    f.wait_for(lambda: len(f.listed_files()) == 1, "the chosen file is not listed")
    f.await_text(MENU_LINE, "the menu")
    check(f.page.evaluate(FOCUSED)[1] == "screen", "the picture does not have the focus")
    # Tab alone is the program's: the focus stays.
    f.press("Tab")
    check(f.page.evaluate(FOCUSED)[1] == "screen", "Tab alone left the picture")
    f.press("Enter")
    f.press("Escape")
    f.press("Tab")
    check(f.page.evaluate(FOCUSED)[1] != "screen", "Esc then Tab did not leave the picture")
    # Back on the picture by a click, Tab alone is the program's again.
    f.page.evaluate("document.getElementById('screen').focus()")
    f.press("Tab")
    check(f.page.evaluate(FOCUSED)[1] == "screen", "Tab alone left the picture after a return")
    f.press("Enter")
    f.press("Escape")
    f.press("Tab")
    visited = []
    for _ in range(60):
        focused = f.page.evaluate(FOCUSED)
        if focused[1] == "screen":
            break
        # After the last control the focus goes to the browser, which is the page itself here.
        if focused[0] != "BODY":
            visited.append(focused)
        f.press("Tab")
    check(f.page.evaluate(FOCUSED)[1] == "screen", f"Tab never came back to the picture: {visited}")

    not_buttons = [v for v in visited if v[0] != "BUTTON" or not v[2]]
    check(not not_buttons, f"controls that are no named buttons: {not_buttons}")
    names = [v[2] for v in visited]
    for wanted in ("Add ROM files…", "Clear drive C:", "Download drive C: as a zip",
                   f"Save {ROM_NAME}", "Ctrl+T", "Ctrl+Break", "4:3", "On-screen keys"):
        check(wanted in names, f"Tab does not reach {wanted!r}: {names}")
    # Tab on a button is the browser's, not the program's: nothing was typed before F4.
    help_box, _ = f.reference("help")
    f.press("F4")
    f.await_picture(help_box, "the help box after the Tab path and F4")
    f.press("Shift")
    f.await_text(MENU_LINE, "the menu after the help box")
    # The Add button opens the file chooser from the keyboard.
    f.page.call("Page.setInterceptFileChooserDialog", enabled=True)
    try:
        f.page.evaluate("document.getElementById('add').focus()")
        f.page.events.clear()
        f.press("Enter")
        f.wait_for(lambda: f.page.evaluate("1") and any(
            e["method"] == "Page.fileChooserOpened" for e in f.page.events),
            "Enter on Add ROM files… opened no file chooser")
    finally:
        f.page.call("Page.setInterceptFileChooserDialog", enabled=False)
    f.clear_drive()


def test_the_screens_text_is_in_the_accessibility_tree(f):
    f.open_page()
    f.await_text(MENU_LINE, "the menu")
    f.page.call("Accessibility.enable")
    try:
        def names():
            nodes = f.page.call("Accessibility.getFullAXTree")["nodes"]
            return [(n.get("role", {}).get("value"), n.get("name", {}).get("value", ""))
                    for n in nodes if not n.get("ignored")]
        menu_text = [n for r, n in names() if "F1. Header" in n]
        check(menu_text, "the menu's text is not in the accessibility tree")
        roles = names()
        check(("heading", "kartomix") in roles, "no heading")
        check(("application", "The program's screen") in roles, f"the picture has no name")
        f.press("F4")
        help_line = f.reference("help")[1].split("\n")
        line = next(l.strip() for l in help_line if l.strip() and "F1" not in l)
        f.wait_for(lambda: any(line in n for _, n in names()),
                   f"the help box's {line!r} is not in the accessibility tree")
        f.press("Shift")
    finally:
        f.page.call("Accessibility.disable")


def test_a_narrow_window_shows_the_whole_picture(f):
    menu, _ = f.linux_run("")
    f.page.call("Emulation.setDeviceMetricsOverride", width=600, height=400,
                deviceScaleFactor=1, mobile=False)
    try:
        f.open_page()
        f.await_picture(menu, "the menu")
        for aspect in (False, True):
            box = f.page.evaluate("""(() => {
                const box = document.getElementById('screen').getBoundingClientRect();
                return [box.x, box.y, box.width, box.height, document.documentElement.scrollWidth];
            })()""")
            x, _, width, height, scroll_width = box
            check(x >= 0 and x + width <= 600, f"the picture is cut off: {box}")
            check(scroll_width <= 600, f"the page is wider than the window: {box}")
            shape = 480 / 640 if aspect else 350 / 640
            check(abs(height - width * shape) < 1, f"the picture is out of shape: {box}")
            f.click("#aspect")
    finally:
        f.page.call("Emulation.clearDeviceMetricsOverride")


def phone_session(f, expected):
    """The header session on a phone: the on-screen keys tapped, the text typed with the
    system keyboard."""
    f.page.call("Emulation.setDeviceMetricsOverride", width=390, height=844,
                deviceScaleFactor=3, mobile=True)
    f.page.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    f.open_page()
    f.clear_drive()
    check(f.page.evaluate("!document.getElementById('touch-keys').hidden"),
          "a touch screen shows no keys")
    box = f.page.evaluate("""(() => {
        const box = document.getElementById('screen').getBoundingClientRect();
        return [box.x, box.width];
    })()""")
    check(box[0] >= 0 and box[0] + box[1] <= 390 and box[1] > 300,
          f"the picture does not fill the phone's width: {box}")

    def tap(selector):
        spot = f.page.evaluate(f"""(() => {{
            const element = document.querySelector({selector!r});
            element.scrollIntoView({{block: 'center'}});
            const box = element.getBoundingClientRect();
            return [box.x + box.width / 2, box.y + box.height / 2];
        }})()""")
        point = [dict(x=spot[0], y=spot[1])]
        f.page.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=point)
        f.page.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def tap_key(name):
        tap(f"#touch-keys button[data-key='{name}']")

    def type_on_the_phone(text):
        # The system keyboard types into the focused field.
        tap("#type-here")
        f.wait_for(lambda: f.page.evaluate("document.activeElement.id") == "type-here",
                   "a tap on the text field does not focus it")
        f.page.call("Input.insertText", text=text)

    f.choose_files(os.path.join(f.rom_copy, ROM_NAME))
    f.wait_for(lambda: len(f.listed_files()) == 1, "the chosen file is not listed")
    f.header_session(ROM_NAME, NEW_TITLE, type_text=type_on_the_phone, press=tap_key)
    f.wait_for(lambda: f.listed_files() == [[ROM_NAME, True]], "no file marked written")
    path = os.path.join(f.downloads, ROM_NAME)
    if os.path.exists(path):
        os.unlink(path)
    tap(f"#files button.save[data-name='{ROM_NAME}']")
    check(f.downloaded(ROM_NAME) == expected, "the file saved by a tap is not the one written")
    # Backspace and Esc on a line reach the program too.
    tap_key("F1")
    f.await_text("Name of the ROM >", "the header tool")
    type_on_the_phone("XY")
    f.await_text("Name of the ROM >XY", "the typed text")
    tap_key("Backspace")
    f.await_text("Name of the ROM >X", "Backspace")
    check("Name of the ROM >XY" not in f.screen_text(), "Backspace did not rub out")
    tap_key("Escape")
    f.wait_for(lambda: "Name of the ROM >X" not in f.screen_text(), "Esc did not clear")
    tap_key("Enter")
    f.await_text(MENU_LINE, "the menu after an empty name")
    f.clear_drive()


def test_a_phone_does_the_header_session_by_touch(f):
    expected = with_title(f.original_rom, NEW_TITLE)
    # A tab of its own, which the keys other tests pressed have not been near.
    phone = f.new_tab()
    try:
        with phone:
            phone_session(f, expected)
    finally:
        phone.close()


def test_drive_c_downloads_as_one_zip_of_every_file(f):
    f.open_page()
    f.clear_drive()
    f.choose_files(os.path.join(f.rom_copy, ROM_NAME), os.path.join(f.rom_copy, DROPPED_NAME))
    f.wait_for(lambda: len(f.listed_files()) == 2, "the chosen files are not listed")
    f.header_session(ROM_NAME, NEW_TITLE)
    f.wait_for(lambda: f.listed_files()[0] == [ROM_NAME, True], "no file marked written")
    path = os.path.join(f.downloads, "drive-c.zip")
    if os.path.exists(path):
        os.unlink(path)
    f.click("#zip")
    with zipfile.ZipFile(io.BytesIO(f.downloaded("drive-c.zip"))) as archive:
        check(archive.testzip() is None, "a file's CRC-32 in the zip is wrong")
        check(sorted(archive.namelist()) == sorted([ROM_NAME, DROPPED_NAME]),
              f"the zip holds {archive.namelist()}")
        check(archive.read(ROM_NAME) == with_title(f.original_rom, NEW_TITLE),
              "the zip's copy is not the file the program wrote")
        check(archive.read(DROPPED_NAME) == f.original_rom, "the zip's copy is not the file added")
        stamp = archive.getinfo(DROPPED_NAME).date_time
        check(stamp == time.gmtime(ROM_TIME)[:6], f"the file's date in the zip is {stamp}")
    f.clear_drive()


def test_the_page_is_installable_and_starts_offline(f):
    # A site of its own, whose server is stopped.
    server = chromium.PageServer(f.args.page)
    try:
        f.page.call("Page.navigate", url=server.url)
        f.wait_for(lambda: f.page.evaluate(
            "performance.getEntriesByName('kartomix:picture').length > 0"), "no picture")
        f.wait_for(lambda: f.page.evaluate("""navigator.serviceWorker.ready.then(() =>
            caches.open('kartomix-page')).then(cache => cache.keys()).then(keys => keys.length)
            """) >= 7, "the page's files are not kept for offline use")
        manifest = f.page.call("Page.getAppManifest")
        check(not manifest.get("errors"), f"the manifest has errors: {manifest.get('errors')}")
        parsed = json.loads(manifest["data"])
        check(parsed["display"] == "standalone" and parsed["name"] == "kartomix",
              f"the manifest: {parsed}")
        icons = os.path.join(os.path.dirname(f.args.kartomix), "packaging", "icons")
        for icon in parsed["icons"]:
            size = icon["sizes"].split("x")[0]
            with urllib.request.urlopen(server.url + icon["src"]) as answer:
                got = pictures.read_png(answer.read())
            package = pictures.read_png_file(os.path.join(icons, size, "kartomix.png"))
            problem = pictures.differences(got, package)
            check(problem == "", f"the {size} icon is not the package's: {problem}")
    finally:
        server.close()
    menu, _ = f.linux_run("")
    f.page.call("Page.reload")
    f.wait_for(lambda: f.page.evaluate("document.readyState") == "complete", "no page offline")
    f.wait_for(lambda: f.page.evaluate(
        "performance.getEntriesByName('kartomix:picture').length > 0"),
        f"with the server stopped the page shows no picture: {f.status()!r}")
    f.await_picture(menu, "the menu with the server stopped")


def test_the_keys_the_page_takes_are_listed_with_their_stand_ins(f):
    f.open_page()
    rows = f.page.evaluate("""[...document.querySelectorAll('table tbody tr')].map(row =>
        [...row.cells].map(cell => cell.textContent))""")
    listed = {}
    for cells in rows:
        for key in cells[0].split(","):
            listed[key.strip()] = cells[2]
    for key in ("F5", "Ctrl+R", "Ctrl+L", "F11", "Ctrl+=", "Ctrl+T", "Ctrl+N", "Ctrl+W",
                "Tab", "F12", "Ctrl+Shift+I"):
        check(key in listed, f"{key} is not listed: {sorted(listed)}")
    check("Reload the page" in listed["F5"] and "Full screen" in listed["F11"] and
          "left to the browser" in listed["F12"], f"the stand-ins: {listed}")
    # The reload's stand-in reloads.
    f.page.evaluate("window.beforeReload = true")
    f.click("#reload")
    f.wait_for(lambda: f.page.evaluate("window.beforeReload === undefined"), "no reload")


def test_firefox_with_site_data_blocked_leaves_a_drive_in_memory(f):
    # Cookies and site data blocked for every site, as Firefox's settings set it.
    blocked = FirefoxFixture(f.args, {"network.cookie.cookieBehavior": 2})
    try:
        blocked.open_page()
        refused = blocked.page.evaluate("""(async () => {
            try { indexedDB.open('probe'); return ''; } catch (e) { return e.name; } })()""")
        check(refused == "SecurityError", f"site data is not blocked: {refused!r}")
        check_drive_in_memory(blocked, "in Firefox with site data blocked")
    finally:
        blocked.close()


def test_a_drive_kept_by_an_earlier_page_comes_over(f):
    # A site of its own, on which an earlier page kept drive C: in emscripten's database.
    server = chromium.PageServer(f.args.page)
    try:
        f.page.call("Page.navigate", url=server.url + "manifest.webmanifest")
        f.wait_for(lambda: f.page.evaluate("document.readyState") == "complete", "no page")
        rom = base64.b64encode(f.original_rom).decode()
        f.page.evaluate(f"""new Promise((resolve, reject) => {{
            const request = indexedDB.open('/drive', 21);
            request.onupgradeneeded = () => request.result.createObjectStore('FILE_DATA');
            request.onsuccess = () => {{
              const transaction = request.result.transaction('FILE_DATA', 'readwrite');
              const store = transaction.objectStore('FILE_DATA');
              const bytes = Uint8Array.from(atob('{rom}'), (c) => c.charCodeAt(0));
              store.put({{timestamp: new Date({ROM_TIME * 1000}), mode: 0o40777}}, '/drive');
              store.put({{timestamp: new Date({ROM_TIME * 1000}), mode: 0o100666,
                         contents: bytes}}, '/drive/OLD.GB');
              transaction.oncomplete = () => {{ request.result.close(); resolve(true); }};
              transaction.onerror = () => reject(transaction.error);
            }};
            request.onerror = () => reject(request.error);
        }})""")
        f.page.call("Page.navigate", url=server.url)
        f.wait_for(lambda: f.page.evaluate(
            "performance.getEntriesByName('kartomix:picture').length > 0"), "no picture")
        f.wait_for(lambda: [n for n, _ in f.listed_files()] == ["OLD.GB"],
                   f"the earlier drive is not listed: {f.listed_files()}")
        check(f.save_file("OLD.GB") == f.original_rom, "the earlier drive's file is not kept")
        # It is in the new storage now: a reload still has it.
        f.open_page(reload=True)
        f.wait_for(lambda: [n for n, _ in f.listed_files()] == ["OLD.GB"],
                   f"after a reload: {f.listed_files()}")
    finally:
        f.page.call("Page.navigate", url="about:blank")
        server.close()


TESTS = [
    test_menu_is_the_headless_screenshot,
    test_picture_is_scaled_by_whole_numbers,
    test_help_ends_on_shift_alone_and_f5_quits,
    test_ctrl_pause_is_ctrl_break,
    test_a_fatal_report_is_on_the_canvas_and_waits_for_a_key,
    test_keys_the_program_is_given_are_kept_from_the_browser,
    test_bell_is_a_short_tone,
    test_header_tool_on_a_chosen_rom_saves_the_new_title,
    test_checksum_lists_the_chosen_and_dropped_roms_and_judges_one,
    test_two_tabs_share_drive_c_and_a_conflict_is_told,
    test_storage_blocked_by_the_browsers_settings_leaves_a_drive_in_memory,
    test_a_browser_without_indexeddb_leaves_a_drive_in_memory,
    test_a_full_storage_is_told_and_the_file_can_still_be_saved,
    test_a_drop_of_five_files_adds_all_five,
    test_the_page_says_why_the_program_cannot_start,
    test_a_keyboard_reaches_every_control_and_comes_back_to_the_picture,
    test_the_screens_text_is_in_the_accessibility_tree,
    test_a_narrow_window_shows_the_whole_picture,
    test_a_phone_does_the_header_session_by_touch,
    test_drive_c_downloads_as_one_zip_of_every_file,
    test_the_keys_the_page_takes_are_listed_with_their_stand_ins,
    test_a_drive_kept_by_an_earlier_page_comes_over,
    test_the_page_is_installable_and_starts_offline,
]

# What runs in Firefox too: the menu, the keys, a whole header session, two tabs, and blocked
# storage.
FIREFOX_TESTS = [
    test_menu_is_the_headless_screenshot,
    test_help_ends_on_shift_alone_and_f5_quits,
    test_header_tool_on_a_chosen_rom_saves_the_new_title,
    test_the_keys_the_page_takes_are_listed_with_their_stand_ins,
    test_two_tabs_share_drive_c_and_a_conflict_is_told,
    test_firefox_with_site_data_blocked_leaves_a_drive_in_memory,
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--page", required=True, help="the built page's folder")
    parser.add_argument("--kartomix", required=True, help="the program for Linux")
    parser.add_argument("--references", required=True, help="the reference_pictures helper")
    parser.add_argument("--rom", required=True, help="a real ROM, only read")
    parser.add_argument("--browser", choices=("chromium", "firefox"), default="chromium")
    parser.add_argument("tests", nargs="*", help="names of the tests to run (all by default)")
    args = parser.parse_args()
    for name in ("page", "kartomix", "references", "rom"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    tests = FIREFOX_TESTS if args.browser == "firefox" else TESTS
    chosen = [t for t in tests if not args.tests or t.__name__ in args.tests]
    fixture = FirefoxFixture(args) if args.browser == "firefox" else Fixture(args)
    passed = failed = 0
    try:
        for test in chosen:
            try:
                test(fixture)
                passed += 1
                print(f"ok {test.__name__}", flush=True)
            except Exception as problem:  # noqa: BLE001 - every failure is reported alike
                failed += 1
                print(f"FAIL {test.__name__}: {problem}", flush=True)
                if not isinstance(problem, Failure):
                    traceback.print_exc()
    finally:
        fixture.close()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
