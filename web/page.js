// The page around the program: the canvas it draws into, the keys it is given, the bell, and
// drive C:, a folder in memory that the user fills with files, that the browser keeps until
// the user clears it, and whose files can be saved back.
'use strict';

const kDriveFolder = '/drive';
const kWidthPx = 640;
const kHeightPx = 350;
const kAspectHeightPx = 480;      // 640 by 350 shown on a 4:3 screen
const kBlinkHalfPeriodMs = 267;   // text-mode blinking, as in the window
const kHandleDatabase = 'kartomix-page';
const kLoadedTimesKey = 'kartomix-loaded-times';

const kTexts = {
  starting: 'Starting…',
  running: '',
  ended: (code) => `The program has ended (exit code ${code}): press a key to start again`,
  saving: 'Saving drive C: in this browser…',
  saved: 'Drive C: is saved in this browser.',
  notSaved: 'Drive C: could not be saved in this browser: ',
  empty: 'Drive C: is empty: add ROM files with the button above or drop them on the page.',
  written: 'written by the program',
  save: 'Save',
  saveInPlace: 'Save in place',
  cleared: 'Drive C: is cleared, in this browser too.',
  confirmClear: 'Remove every file of drive C: from this browser?',
};

// KeyboardEvent.code as the USB HID usage of the key's place: the numbers that the program's
// PC keyboard table names keys by.
const kUsageOfCode = (() => {
  const usage = {
    Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46,
    BracketLeft: 47, BracketRight: 48, Backslash: 49, IntlHash: 50, Semicolon: 51, Quote: 52,
    Backquote: 53, Comma: 54, Period: 55, Slash: 56, CapsLock: 57, PrintScreen: 70,
    ScrollLock: 71, Pause: 72, Insert: 73, Home: 74, PageUp: 75, Delete: 76, End: 77,
    PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82, NumLock: 83,
    NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad0: 98, NumpadDecimal: 99, IntlBackslash: 100, ContextMenu: 101, NumpadEqual: 103,
    IntlRo: 135, IntlYen: 137, ControlLeft: 224, ShiftLeft: 225, AltLeft: 226, MetaLeft: 227,
    ControlRight: 228, ShiftRight: 229, AltRight: 230, MetaRight: 231, OSLeft: 227,
    OSRight: 231,
  };
  for (let i = 0; i < 26; ++i) usage['Key' + String.fromCharCode(65 + i)] = 4 + i;
  for (let i = 1; i <= 9; ++i) usage['Digit' + i] = 29 + i;
  usage.Digit0 = 39;
  for (let i = 1; i <= 12; ++i) usage['F' + i] = 57 + i;
  for (let i = 1; i <= 9; ++i) usage['Numpad' + i] = 88 + i;
  return usage;
})();

// The flags of a key record, as the program reads them.
const kRecord = {
  down: 1, repeat: 2, shift: 4, ctrl: 8, alt: 16, altGraph: 32, numLock: 64, meta: 128,
};

const page = {
  canvas: null,
  context: null,
  pictures: [null, null],  // the two blink phases; the second is null when nothing blinks
  phase: 0,
  blinkTimer: 0,
  firstPictureShown: false,
  keys: [],          // key records waiting for the program
  keyWaiter: null,   // resolves the program's wait for a key
  audio: null,
  driveTimer: 0,
  syncing: false,
  syncAgain: false,
  room: -1,
  handles: new Map(),  // file name -> FileSystemFileHandle, to save in place
  loadedTimes: {},     // file name -> modification time when the user put it on drive C:
};

// ---- The picture -----------------------------------------------------------------------

page.show = (phaseOn, phaseOff) => {
  const bytes = kWidthPx * kHeightPx * 4;
  const picture = (at) =>
    new ImageData(new Uint8ClampedArray(HEAPU8.buffer, at, bytes).slice(), kWidthPx, kHeightPx);
  page.pictures = [picture(phaseOn), phaseOff ? picture(phaseOff) : null];
  clearInterval(page.blinkTimer);
  page.blinkTimer = 0;
  page.phase = 0;
  if (page.pictures[1]) {
    // Both phases change at the same moments as a clock would make them.
    page.phase = Math.floor(performance.now() / kBlinkHalfPeriodMs) % 2;
    page.blinkTimer = setInterval(() => {
      page.phase = Math.floor(performance.now() / kBlinkHalfPeriodMs) % 2;
      page.draw();
    }, kBlinkHalfPeriodMs / 4);
  }
  page.draw();
  // When the latest picture came, for the measurements of how soon the page answers.
  performance.clearMarks('kartomix:picture');
  performance.mark('kartomix:picture');
  if (!page.firstPictureShown) {
    page.firstPictureShown = true;
    page.status(kTexts.running);
  }
};

page.draw = () => {
  const picture = page.pictures[page.phase] || page.pictures[0];
  if (picture && picture !== page.drawn) {
    page.context.putImageData(picture, 0, 0);
    page.drawn = picture;
  }
};

// The largest whole-number scale that fits the window, in the screen's own pixels.
page.fit = () => {
  const aspect = document.getElementById('aspect').checked;
  const ratio = window.devicePixelRatio || 1;
  const heightPx = aspect ? kAspectHeightPx : kHeightPx;
  const frame = document.getElementById('screen-frame');
  const room = Math.max(kWidthPx, frame.clientWidth) * ratio;
  const roomHeight = Math.max(heightPx, window.innerHeight * 0.8) * ratio;
  const scale = Math.max(1, Math.floor(Math.min(room / kWidthPx, roomHeight / heightPx)));
  page.canvas.style.width = `${(kWidthPx * scale) / ratio}px`;
  page.canvas.style.height = `${(heightPx * scale) / ratio}px`;
};

// ---- The bell ----------------------------------------------------------------------------

// A browser lets a page make sound only after the user has done something on it.
page.wakeAudio = () => {
  if (!page.audio && window.AudioContext) page.audio = new AudioContext();
  if (page.audio && page.audio.state === 'suspended') page.audio.resume();
};

page.bell = (hz, ms) => {
  const audio = page.audio;
  if (!audio || audio.state === 'closed') return;
  if (audio.state === 'suspended') audio.resume();
  // A square wave, as a PC speaker makes, with short fades so that it does not click.
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  const start = audio.currentTime;
  const end = start + ms / 1000;
  oscillator.type = 'square';
  oscillator.frequency.value = hz;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(0.2, start + 0.005);
  gain.gain.setValueAtTime(0.2, end - 0.005);
  gain.gain.linearRampToValueAtTime(0, end);
  oscillator.connect(gain).connect(audio.destination);
  oscillator.start(start);
  oscillator.stop(end);
};

// ---- Keys --------------------------------------------------------------------------------

page.record = (event, down) => {
  const modifier = (name) => (event.getModifierState ? event.getModifierState(name) : false);
  let flags = down ? kRecord.down : 0;
  if (event.repeat) flags |= kRecord.repeat;
  if (event.shiftKey) flags |= kRecord.shift;
  if (event.ctrlKey) flags |= kRecord.ctrl;
  if (event.altKey) flags |= kRecord.alt;
  if (modifier('AltGraph')) flags |= kRecord.altGraph;
  if (modifier('NumLock')) flags |= kRecord.numLock;
  if (event.metaKey) flags |= kRecord.meta;
  return { flags, usage: kUsageOfCode[event.code] || 0, key: event.key || '' };
};

// Every key that the program may be given is kept from the browser, so that F1 or F5, Ctrl
// or Alt with a letter do not also act there. The logo key's shortcuts stay the browser's.
page.keptFromBrowser = (record) =>
  !(record.flags & kRecord.meta) && (record.usage !== 0 || [...record.key].length === 1);

page.queueKey = (record) => {
  page.keys.push(record);
  if (page.keyWaiter) page.keyWaiter();
};

page.onKey = (event, down) => {
  if (event.target instanceof HTMLInputElement || event.target instanceof HTMLButtonElement) {
    // Space and Enter on a focused button are the button's.
    if (event.key === ' ' || event.key === 'Enter') return;
  }
  page.wakeAudio();
  const record = page.record(event, down);
  if (page.keptFromBrowser(record)) event.preventDefault();
  page.queueKey(record);
};

// A key given by a button, for the keys that a browser keeps for itself.
page.pressKey = (code, key, modifiers) => {
  const flags = (modifiers.ctrl ? kRecord.ctrl : 0) | (modifiers.shift ? kRecord.shift : 0);
  const usage = kUsageOfCode[code] || 0;
  page.queueKey({ flags: flags | kRecord.down, usage, key });
  page.queueKey({ flags, usage, key });
  page.canvas.focus();
};

page.takeKey = (record, keyBytes) => {
  const next = page.keys.shift();
  if (!next) return 0;
  HEAP32[record >> 2] = next.flags;
  HEAP32[(record >> 2) + 1] = next.usage;
  stringToUTF8(next.key, record + 8, keyBytes);
  return 1;
};

page.dropKeys = () => {
  page.keys.length = 0;
};

page.waitForKey = (timeoutMs) =>
  new Promise((resolve) => {
    let timer = 0;
    const done = () => {
      clearTimeout(timer);
      page.keyWaiter = null;
      resolve();
    };
    if (page.keys.length > 0) return done();
    page.keyWaiter = done;
    if (timeoutMs >= 0) timer = setTimeout(done, timeoutMs);
  });

// ---- Status ------------------------------------------------------------------------------

page.status = (text) => {
  document.getElementById('status').textContent = text;
};

page.ended = (exitCode) => {
  page.status(kTexts.ended(exitCode));
};

page.log = (text) => {
  console.log(text);
};

// ---- Drive C: ----------------------------------------------------------------------------

page.driveStatus = (text) => {
  document.getElementById('drive-status').textContent = text;
};

page.path = (name) => `${kDriveFolder}/${name}`;

// Saves the drive in the browser's storage, then says `doneText`; a change during a save is
// saved after it.
page.saveDrive = (doneText = kTexts.saved) => {
  page.savedText = doneText;
  if (page.syncing) {
    page.syncAgain = true;
    return;
  }
  page.syncing = true;
  page.driveStatus(kTexts.saving);
  FS.syncfs(false, (error) => {
    page.syncing = false;
    if (page.syncAgain) {
      page.syncAgain = false;
      page.saveDrive(page.savedText);
      return;
    }
    page.driveStatus(error ? kTexts.notSaved + error : page.savedText);
    page.measureRoom();
  });
};

// The room the browser leaves the page's storage, as drive C:'s free space; -1 where the
// browser does not tell (a page not served from localhost or over HTTPS).
page.roomBytes = () => page.room;
page.measureRoom = async () => {
  if (!navigator.storage || !navigator.storage.estimate) return;
  try {
    const estimate = await navigator.storage.estimate();
    page.room = Math.max(0, estimate.quota - estimate.usage);
  } catch (error) {
    page.room = -1;
  }
};

page.driveChanged = () => {
  // The program goes on until its next wait; the list and the save follow then.
  clearTimeout(page.driveTimer);
  page.driveTimer = setTimeout(() => {
    page.listDrive();
    page.saveDrive();
  }, 0);
};

page.driveFiles = () => {
  const names = FS.readdir(kDriveFolder).filter((name) => name !== '.' && name !== '..');
  return names
    .map((name) => ({ name, stat: FS.stat(page.path(name)) }))
    .filter((entry) => FS.isFile(entry.stat.mode))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
};

page.wasWritten = (entry) =>
  page.loadedTimes[entry.name] !== entry.stat.mtime.getTime();

page.listDrive = () => {
  const list = document.getElementById('files');
  list.replaceChildren();
  const files = page.driveFiles();
  for (const entry of files) {
    const item = document.createElement('li');
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = entry.name;
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = `${entry.stat.size} bytes`;
    item.append(name, size);
    if (page.wasWritten(entry)) {
      item.classList.add('written');
      const mark = document.createElement('span');
      mark.className = 'mark';
      mark.textContent = kTexts.written;
      item.append(mark);
    }
    const save = document.createElement('button');
    save.type = 'button';
    save.className = 'save';
    save.dataset.name = entry.name;
    save.textContent = page.handles.has(entry.name) ? kTexts.saveInPlace : kTexts.save;
    save.addEventListener('click', () => page.saveFile(entry.name));
    item.append(save);
    list.append(item);
  }
  if (files.length === 0) page.driveStatus(kTexts.empty);
};

page.rememberLoadedTimes = () => {
  localStorage.setItem(kLoadedTimesKey, JSON.stringify(page.loadedTimes));
};

// Puts a file the user chose on drive C:, under its own name and with its own date.
page.addFile = async (file, handle) => {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const path = page.path(file.name);
  FS.writeFile(path, bytes);
  const time = file.lastModified || Date.now();
  FS.utime(path, time, time);
  page.loadedTimes[file.name] = FS.stat(path).mtime.getTime();
  if (handle) {
    page.handles.set(file.name, handle);
    page.storeHandle(file.name, handle);
  } else if (page.handles.delete(file.name)) {
    page.storeHandle(file.name, null);
  }
};

page.addFiles = async (entries) => {
  for (const entry of entries) await page.addFile(entry.file, entry.handle);
  page.rememberLoadedTimes();
  page.listDrive();
  page.saveDrive();
};

page.download = (name, bytes) => {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
};

page.saveFile = async (name) => {
  const bytes = FS.readFile(page.path(name));
  const handle = page.handles.get(name);
  page.canvas.focus();
  if (handle) {
    try {
      const mode = { mode: 'readwrite' };
      if ((await handle.queryPermission(mode)) !== 'granted' &&
          (await handle.requestPermission(mode)) !== 'granted') {
        throw new Error('no permission');
      }
      const writable = await handle.createWritable();
      await writable.write(bytes);
      await writable.close();
      return;
    } catch (error) {
      console.log(`kartomix: cannot write ${name} in place (${error}); downloading it`);
    }
  }
  page.download(name, bytes);
};

page.clearDrive = async () => {
  if (!window.confirm(kTexts.confirmClear)) return;
  for (const entry of page.driveFiles()) FS.unlink(page.path(entry.name));
  page.loadedTimes = {};
  page.rememberLoadedTimes();
  page.handles.clear();
  await page.clearHandles();
  page.listDrive();
  page.saveDrive(kTexts.cleared);
  page.canvas.focus();
};

// The handles of files opened to be saved in place, kept with the drive.
page.handleStore = (mode, work) =>
  new Promise((resolve) => {
    if (!window.indexedDB) return resolve(null);
    const request = indexedDB.open(kHandleDatabase, 1);
    request.onupgradeneeded = () => request.result.createObjectStore('handles');
    request.onerror = () => resolve(null);
    request.onsuccess = () => {
      const database = request.result;
      const transaction = database.transaction('handles', mode);
      const result = work(transaction.objectStore('handles'));
      transaction.oncomplete = () => {
        database.close();
        resolve(result && 'result' in result ? result.result : null);
      };
      transaction.onerror = () => {
        database.close();
        resolve(null);
      };
    };
  });

page.storeHandle = (name, handle) =>
  page.handleStore('readwrite', (store) => (handle ? store.put(handle, name) : store.delete(name)));
page.clearHandles = () => page.handleStore('readwrite', (store) => store.clear());
page.loadHandles = async () => {
  const names = (await page.handleStore('readonly', (store) => store.getAllKeys())) || [];
  const handles = (await page.handleStore('readonly', (store) => store.getAll())) || [];
  names.forEach((name, i) => page.handles.set(name, handles[i]));
};

// ---- Setting up --------------------------------------------------------------------------

page.setUpControls = () => {
  page.canvas = document.getElementById('screen');
  page.context = page.canvas.getContext('2d', { alpha: false });
  page.context.fillStyle = '#000';
  page.context.fillRect(0, 0, kWidthPx, kHeightPx);
  page.fit();
  window.addEventListener('resize', page.fit);
  document.getElementById('aspect').addEventListener('change', () => {
    page.fit();
    page.canvas.focus();
  });

  window.addEventListener('keydown', (event) => page.onKey(event, true), true);
  window.addEventListener('keyup', (event) => page.onKey(event, false), true);
  window.addEventListener('pointerdown', page.wakeAudio, true);
  page.canvas.addEventListener('pointerdown', () => page.canvas.focus());
  page.canvas.focus();

  for (const button of document.querySelectorAll('button[data-code]')) {
    button.addEventListener('click', () =>
      page.pressKey(button.dataset.code, button.dataset.key || '', {
        ctrl: button.dataset.ctrl === 'yes',
        shift: button.dataset.shift === 'yes',
      }));
  }
  document.getElementById('full-screen').addEventListener('click', async () => {
    const frame = document.getElementById('screen-frame');
    if (!frame.requestFullscreen) return;
    await frame.requestFullscreen();
    // In full screen Chromium can give the page the keys it otherwise keeps (Ctrl+W, Ctrl+T).
    if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
    page.canvas.focus();
  });
  document.addEventListener('fullscreenchange', page.fit);

  const chooser = document.getElementById('choose');
  chooser.addEventListener('change', () => {
    page.addFiles([...chooser.files].map((file) => ({ file, handle: null })));
    chooser.value = '';
    page.canvas.focus();
  });
  const inPlace = document.getElementById('open-in-place');
  if (window.showOpenFilePicker) {
    inPlace.hidden = false;
    inPlace.addEventListener('click', async () => {
      let handles = [];
      try {
        handles = await window.showOpenFilePicker({ multiple: true });
      } catch (error) {
        return;  // the user closed the chooser
      }
      const entries = [];
      for (const handle of handles) entries.push({ file: await handle.getFile(), handle });
      await page.addFiles(entries);
      page.canvas.focus();
    });
  }
  document.getElementById('clear').addEventListener('click', page.clearDrive);

  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    const items = [...(event.dataTransfer.items || [])].filter((item) => item.kind === 'file');
    // The handles must be asked for while the drop event lasts.
    const handles = items.map((item) =>
      item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null) : null);
    const entries = [];
    for (let i = 0; i < items.length; ++i) {
      const file = items[i].getAsFile();
      const handle = await handles[i];
      if (file && (!handle || handle.kind === 'file')) entries.push({ file, handle });
    }
    await page.addFiles(entries);
    page.canvas.focus();
  });
};

Module.kartomixPage = page;
Module.preRun = Module.preRun || [];
Module.preRun.push(() => {
  page.setUpControls();
  page.status(kTexts.starting);
  try {
    page.loadedTimes = JSON.parse(localStorage.getItem(kLoadedTimesKey) || '{}');
  } catch (error) {
    page.loadedTimes = {};
  }
  FS.mkdir(kDriveFolder);
  FS.mount(IDBFS, {}, kDriveFolder);
  FS.chdir(kDriveFolder);
  // The program starts once the drive as the browser kept it is back.
  addRunDependency('drive');
  Promise.all([
    new Promise((resolve) => FS.syncfs(true, resolve)),
    page.loadHandles(),
    page.measureRoom(),
  ]).then(() => {
    page.listDrive();
    removeRunDependency('drive');
  });
});
