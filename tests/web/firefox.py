"""Headless Firefox driven over WebDriver BiDi, which Firefox has built in, with the standard
library alone: the WebSocket client of chromium.py, the protocol's commands and events, and a
profile that keeps the browser off the network. Nothing is downloaded; the browser is the
one on the machine."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from chromium import WebSocket, end_process, find_program

BROWSER_NAMES = ("firefox-esr", "firefox")

# A profile for a browser under test: no updates, reports, lists or studies fetched, so that
# it talks to nothing but the page's server; downloads go to one folder without a question.
PREFERENCES = {
    "app.update.disabledForTesting": True,
    "app.normandy.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.newtabpage.enabled": False,
    "browser.aboutwelcome.enabled": False,
    "browser.topsites.contile.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.prefetch-next": False,
    "services.settings.server": "data:,#remote-settings-dummy/v1",
    "messaging-system.rsexperimentloader.enabled": False,
    "browser.download.folderList": 2,
    "browser.download.useDownloadDir": True,
    "browser.download.always_ask_before_handling_new_types": False,
    "browser.download.start_downloads_in_tmp_dir": False,
    "browser.download.alwaysOpenPanel": False,
    "browser.download.panel.shown": True,
}


def find_browser():
    """The browser named by KARTOMIX_FIREFOX, or the first Firefox on PATH."""
    return find_program("KARTOMIX_FIREFOX", BROWSER_NAMES)


class ProtocolError(Exception):
    pass


class Browser:
    """Headless Firefox with a profile of its own, and one BiDi session on it."""

    def __init__(self, executable, downloads, preferences=None):
        self.profile = tempfile.mkdtemp(prefix="kartomix-firefox-")
        preferences = dict(PREFERENCES, **{"browser.download.dir": downloads},
                           **(preferences or {}))
        with open(os.path.join(self.profile, "user.js"), "w") as lines:
            for name, value in preferences.items():
                lines.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.process = subprocess.Popen(
            [executable, "--headless", "--no-remote", "--profile", self.profile,
             "--remote-debugging-port=0", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        found = []
        reader = threading.Thread(target=self._read_errors, args=(found,), daemon=True)
        reader.start()
        deadline = time.monotonic() + 60
        while not found:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("Firefox did not start")
            time.sleep(0.05)
        self.socket = WebSocket(found[0] + "/session", timeout=60)
        self.next_id = 0
        self.events = []
        self.call("session.new", capabilities={})

    def _read_errors(self, found):
        # Firefox says where it listens on its error stream; the rest of it is not read.
        for line in self.process.stderr:
            match = re.search(r"WebDriver BiDi listening on (ws://\S+)", line)
            if match and not found:
                found.append(match.group(1))

    def call(self, method, **params):
        self.next_id += 1
        ask = self.next_id
        self.socket.send(json.dumps({"id": ask, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.receive())
            if message.get("id") == ask:
                if message.get("type") == "error":
                    raise ProtocolError(f"{method}: {message.get('error')}: "
                                        f"{message.get('message')}")
                return message.get("result", {})
            if message.get("type") == "event":
                self.events.append(message)

    def context(self):
        """The first tab's browsing context."""
        return self.call("browsingContext.getTree")["contexts"][0]["context"]

    def evaluate(self, context, expression):
        """The value of `expression` (awaited), through JSON."""
        result = self.call("script.evaluate", target={"context": context}, awaitPromise=True,
                           expression=f"(async () => JSON.stringify(await ({expression})))()")
        if result.get("type") == "exception":
            raise ProtocolError(f"{expression[:80]}: {result['exceptionDetails']['text']}")
        value = result["result"].get("value")
        return None if value is None else json.loads(value)

    def element(self, context, selector):
        """A reference to the page's element, for the commands that take one."""
        result = self.call("script.evaluate", target={"context": context}, awaitPromise=False,
                           expression=f"document.querySelector({json.dumps(selector)})")
        return {"sharedId": result["result"]["sharedId"]}

    def close(self):
        end_process(self.process)
        shutil.rmtree(self.profile, ignore_errors=True)


if __name__ == "__main__":
    found = find_browser()
    if found:
        print(found)
    raise SystemExit(0 if found else 1)
