// The page around the program: the canvas it draws into and the screen's text beside it, the
// keys it is given, the bell, and drive C:, a folder in memory that the user fills with
// files, that the browser keeps for every tab of the page until the user clears it, and whose
// files can be saved back.
'use strict';

const kDriveFolder = '/drive';
const kWidthPx = 640;
const kHeightPx = 350;
const kAspectHeightPx = 480;      // 640 by 350 shown on a 4:3 screen
const kBlinkHalfPeriodMs = 267;   // text-mode blinking, as in the window
const kDatabase = 'kartomix-drive';
const kDriveLock = 'kartomix-drive';
const kDriveChannel = 'kartomix-drive';
const kOpenTimeoutMs = 5000;      // a storage that has not answered by then is taken as none
const kZipName = 'drive-c.zip';

const kList = (list) => list.join(', ');
const kThem = (list) => (list.length === 1 ? 'it' : 'them');
const kAre = (list) => (list.length === 1 ? 'is' : 'are');
const kTexts = {
  starting: 'Starting…',
  running: '',
  ended: (code) => `The program has ended (exit code ${code}): press a key to start again`,
  notStarted: (what) =>
    `The program could not be started (${what}). Reload the page; if that does not help, ` +
    'the page\'s files are damaged or this browser is too old: build the page again ' +
    '(scripts/web.sh) or open it in a current browser.',
  saving: 'Saving drive C: in this browser…',
  saved: (count) =>
    `Drive C: is saved in this browser (${count} file${count === 1 ? '' : 's'}), ` +
    'for every tab of this page.',
  inMemory: (count) =>
    `Drive C: holds ${count} file${count === 1 ? '' : 's'} in this page's memory only.`,
  notSaved: (list) =>
    `Not saved in this browser: ${kList(list)}. Save ${kThem(list)} to keep ${kThem(list)}.`,
  full: (list) =>
    `The browser's storage for this page is full: ${kList(list)} ${kAre(list)} not saved in ` +
    `this browser. Save ${kThem(list)} to keep ${kThem(list)}, or clear drive C: of files you ` +
    'no longer need.',
  conflict: (list) =>
    `${kList(list)} ${list.length === 1 ? 'was' : 'were'} changed in another tab after this ` +
    `tab read ${kThem(list)}, so this tab's copy is not saved in the browser: Save ` +
    `${kThem(list)} to keep this tab's copy, or press “Keep this tab's copy” to put it in ` +
    "place of the other tab's.",
  conflictMark: 'changed in another tab too',
  notKeptMark: 'not saved in this browser',
  keep: 'Keep this tab\'s copy',
  cannotRead: (name, error) => `${name} could not be read (${error}).`,
  empty: 'Drive C: is empty: add ROM files with the button above or drop them on the page.',
  written: 'written by the program',
  save: 'Save',
  saveInPlace: 'Save in place',
  cleared: 'Drive C: is cleared, in this browser too.',
  confirmClear: 'Remove every file of drive C: from this browser, for every tab of this page?',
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
  room: -1,
  database: null,        // the browser's storage of the drive; null: the drive is in memory
  databaseIsNew: false,
  channel: null,         // the other tabs of the page
  queue: Promise.resolve(),
  saveQueued: false,
  refreshQueued: false,
  storageFull: false,
  handles: new Map(),    // file name -> FileSystemFileHandle, to save in place
  known: new Map(),      // file name -> the stored copy this tab has: version, mtime, size, added
  addedTimes: new Map(), // file name -> modification time when the user put it on drive C:
  replacing: new Set(),  // files the user added, which take the place of any stored copy
  conflicts: new Set(),  // files another tab changed too, not stored over
  notKept: new Set(),    // files the browser's storage refused
  programEnded: false,
  escapeWasLast: false,  // Esc was the last key: a Tab now leaves the picture
  tabGiven: false,       // the program was given the Tab that is down
};

// ---- The picture -----------------------------------------------------------------------

page.show = (phaseOn, phaseOff, text) => {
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
  page.showText(text || '');
  // When the latest picture came, for the measurements of how soon the page answers.
  performance.clearMarks('kartomix:picture');
  performance.mark('kartomix:picture');
  if (!page.firstPictureShown || page.programEnded) {
    page.firstPictureShown = true;
    page.programEnded = false;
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

// The screen's 25 rows as text for screen readers, one element a row, of which only the rows
// that changed are touched, so that a reader says what is new.
page.showText = (text) => {
  const rows = page.textRows;
  const lines = text.split('\n');
  for (let i = 0; i < rows.length; ++i) {
    const line = lines[i] || '';
    if (rows[i].textContent !== line) rows[i].textContent = line;
  }
};

// The largest whole-number scale that fits the window, in the screen's own pixels. Where that
// is smaller than the picture's own size and leaves much room (a window narrower than the
// picture, a phone's dense screen), the picture fills the width instead.
page.fit = () => {
  const ratio = window.devicePixelRatio || 1;
  const heightPx = page.aspect ? kAspectHeightPx : kHeightPx;
  const width = document.getElementById('screen-frame').clientWidth;
  const roomHeight = Math.max(heightPx, window.innerHeight * 0.8) * ratio;
  const scale = Math.max(1, Math.floor(Math.min(width * ratio / kWidthPx, roomHeight / heightPx)));
  let cssWidth = (kWidthPx * scale) / ratio;
  if (cssWidth > width || (cssWidth < kWidthPx && cssWidth < width * 0.75)) cssWidth = width;
  page.canvas.style.width = `${cssWidth}px`;
  page.canvas.style.height = `${(cssWidth * heightPx) / kWidthPx}px`;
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
// or Alt with a letter do not also act there. The logo key's shortcuts stay the browser's, and
// so do the developer tools' keys.
page.keptFromBrowser = (record) =>
  !(record.flags & kRecord.meta) && (record.usage !== 0 || [...record.key].length === 1) &&
  !page.isDeveloperKey(record);

page.isDeveloperKey = (record) => {
  const ctrlShift = kRecord.ctrl | kRecord.shift;
  return record.key === 'F12' ||
    ((record.flags & ctrlShift) === ctrlShift && ['I', 'J', 'C', 'i', 'j', 'c'].includes(record.key));
};

page.queueKey = (record) => {
  page.keys.push(record);
  if (page.keyWaiter) page.keyWaiter();
};

// Keys go to the program from the picture and from the page itself (nothing focused); the
// page's buttons and fields keep theirs. Esc then Tab leaves the picture, Tab alone is the
// program's.
page.onKey = (event, down) => {
  const target = event.target;
  if (target === page.typeField) return page.onFieldKey(event, down);
  const onPicture = target === page.canvas;
  const onPage = target === document.body || target === document.documentElement ||
    target === document || target === window;
  if (!onPicture && !onPage) return;
  if (event.key === 'Tab') {
    if (down) {
      const leaving = onPage || page.escapeWasLast;
      page.escapeWasLast = false;
      page.tabGiven = !leaving;
      if (leaving) return;  // the browser moves the focus
    } else if (!page.tabGiven) {
      return;  // the release of a Tab that the program was not given
    }
  }
  if (down && !['Shift', 'Control', 'Alt'].includes(event.key)) {
    page.escapeWasLast = event.key === 'Escape';
  }
  page.wakeAudio();
  const record = page.record(event, down);
  if (page.keptFromBrowser(record)) event.preventDefault();
  page.queueKey(record);
};

// The system keyboard of a phone types into the text field; what it types goes to the
// program as keys, and the field stays empty.
page.onFieldKey = (event, down) => {
  const key = event.key || '';
  // A virtual keyboard's keys are "Unidentified" until their text comes as input.
  if ([...key].length === 1 || key === 'Unidentified' || key === 'Process' ||
      event.isComposing || key === 'Tab' || key === 'Dead') {
    return;
  }
  page.wakeAudio();
  const record = page.record(event, down);
  if (page.keptFromBrowser(record)) event.preventDefault();
  page.queueKey(record);
};

page.onFieldInput = (event) => {
  const field = page.typeField;
  if (event.inputType === 'deleteContentBackward') {
    page.pressKey('Backspace', 'Backspace', {}, false);
  } else if (event.inputType === 'insertLineBreak' || event.inputType === 'insertParagraph') {
    page.pressKey('Enter', 'Enter', {}, false);
  } else {
    for (const c of field.value) {
      if (c === '\n') page.pressKey('Enter', 'Enter', {}, false);
      else page.pressKey('', c, {}, false);
    }
  }
  field.value = '';
};

// A key given by a button, for the keys that a browser keeps for itself and for a screen
// without a keyboard.
page.pressKey = (code, key, modifiers, refocus = true) => {
  const flags = (modifiers.ctrl ? kRecord.ctrl : 0) | (modifiers.shift ? kRecord.shift : 0);
  const usage = kUsageOfCode[code] || 0;
  page.queueKey({ flags: flags | kRecord.down, usage, key });
  page.queueKey({ flags, usage, key });
  if (refocus) page.canvas.focus();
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
  page.programEnded = true;
  page.status(kTexts.ended(exitCode));
};

page.log = (text) => {
  console.log(text);
};

// ---- Drive C: ----------------------------------------------------------------------------

// Drive C: is a folder in memory, and each of its files is kept, one record a file, in the
// browser's storage, which every tab of the page shares. A tab stores only the files it has
// changed, and only over the copy it last read: a file that another tab changed meanwhile is
// not stored over, and the user is told. Without storage the folder is all there is.

page.driveStatus = (text) => {
  document.getElementById('drive-status').textContent = text;
};

page.path = (name) => `${kDriveFolder}/${name}`;

page.newVersion = () => `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

page.request = (request) =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

// `work` is given the transaction; what it returns is the answer once the transaction is
// over, and a throw in it undoes the transaction.
page.transaction = (stores, mode, work) =>
  new Promise((resolve, reject) => {
    let transaction;
    try {
      transaction = page.database.transaction(stores, mode);
    } catch (error) {
      reject(error);
      return;
    }
    let result;
    let failure = null;
    transaction.oncomplete = () => resolve(result);
    transaction.onabort = () =>
      reject(failure || transaction.error || new DOMException('aborted', 'AbortError'));
    Promise.resolve()
      .then(() => work(transaction))
      .then(
        (value) => {
          result = value;
        },
        (error) => {
          failure = error;
          try {
            transaction.abort();
          } catch (ignored) {
            reject(error);  // already over
          }
        });
  });

// Every tab takes the same lock to store or read the drive, so that none reads a half-made
// change; without the Web Locks API the transactions alone keep each file whole.
page.locked = (mode, work) =>
  navigator.locks ? navigator.locks.request(kDriveLock, { mode }, work) : work();

// The store's and the page's own work on the drive, one after another.
page.serial = (work) => {
  page.queue = page.queue.then(work).catch((error) => console.log(`kartomix: ${error}`));
  return page.queue;
};

page.openDatabase = () =>
  new Promise((resolve) => {
    let settled = false;
    let timer = 0;
    const done = (database, why) => {
      if (settled) {
        if (database) database.close();
        return;
      }
      settled = true;
      clearTimeout(timer);
      if (!database) console.log(`kartomix: drive C: stays in memory (${why})`);
      resolve(database);
    };
    timer = setTimeout(() => done(null, 'the storage did not answer'), kOpenTimeoutMs);
    let request;
    try {
      if (!window.indexedDB) return done(null, 'no IndexedDB');
      request = indexedDB.open(kDatabase, 1);
    } catch (error) {
      return done(null, error);
    }
    request.onupgradeneeded = () => {
      page.databaseIsNew = true;
      request.result.createObjectStore('files');
      request.result.createObjectStore('handles');
    };
    request.onsuccess = () => {
      const database = request.result;
      // A newer page in another tab may need the database: this one lets go.
      database.onversionchange = () => database.close();
      done(database);
    };
    request.onerror = () => done(null, request.error);
  });

// Earlier pages kept the drive in emscripten's database named after the folder; its files
// come over once, so that none the user added is lost with the change.
page.importOldDrive = async () => {
  if (!indexedDB.databases) return [];
  const names = (await indexedDB.databases()).map((entry) => entry.name);
  if (!names.includes(kDriveFolder)) return [];
  const old = await page.request(indexedDB.open(kDriveFolder));
  let records = [];
  try {
    if (!old.objectStoreNames.contains('FILE_DATA')) return [];
    const store = old.transaction('FILE_DATA', 'readonly').objectStore('FILE_DATA');
    const paths = await page.request(store.getAllKeys());
    const values = await page.request(store.getAll());
    let loadedTimes = {};
    try {
      loadedTimes = JSON.parse(localStorage.getItem('kartomix-loaded-times') || '{}');
    } catch (error) {
      // nothing known of which files the program wrote
    }
    records = paths.map((path, i) => [String(path), values[i]])
      .filter((pair) => pair[0].startsWith(kDriveFolder + '/') && pair[1].contents &&
              (pair[1].mode & 0o170000) === 0o100000)
      .map((pair) => {
        const path = pair[0];
        const value = pair[1];
        const name = path.slice(kDriveFolder.length + 1);
        const mtime = new Date(value.timestamp).getTime();
        return { name, bytes: value.contents, mtime, version: page.newVersion(),
                 added: name in loadedTimes ? loadedTimes[name] : null };
      })
      .filter((record) => !record.name.includes('/'));
  } finally {
    old.close();
  }
  await page.transaction(['files'], 'readwrite', (transaction) => {
    const files = transaction.objectStore('files');
    for (const record of records) files.put(record, record.name);
  });
  return records;
};

page.readStore = () =>
  page.transaction(['files'], 'readonly', async (transaction) => {
    const files = transaction.objectStore('files');
    const names = await page.request(files.getAllKeys());
    const records = await page.request(files.getAll());
    return new Map(names.map((name, i) => [String(name), records[i]]));
  });

page.localFile = (name) => {
  try {
    const stat = FS.stat(page.path(name));
    return FS.isFile(stat.mode) ? stat : null;
  } catch (error) {
    return null;
  }
};

// Whether the tab's file is still the copy it stored or read last.
page.unchanged = (name, stat) => {
  const known = page.known.get(name);
  return !!(known && stat && known.mtime === stat.mtime.getTime() && known.size === stat.size);
};

page.putLocal = (record) => {
  const path = page.path(record.name);
  FS.writeFile(path, record.bytes);
  FS.utime(path, record.mtime, record.mtime);
  const stat = FS.stat(path);
  page.known.set(record.name, {
    version: record.version, mtime: stat.mtime.getTime(), size: stat.size, added: record.added,
  });
};

// Takes in what other tabs stored: new files, and changed ones that this tab has not changed
// itself (those stay, and storing them tells the user). A file gone from the store is gone
// here too unless this tab changed it.
page.takeStored = (records) => {
  let any = false;
  for (const record of records.values()) {
    const name = record.name;
    const known = page.known.get(name);
    if (known && known.version === record.version) continue;
    const stat = page.localFile(name);
    if (!stat || page.unchanged(name, stat)) {
      page.putLocal(record);
      page.conflicts.delete(name);
      any = true;
    }
  }
  for (const name of [...page.known.keys()]) {
    if (records.has(name)) continue;
    const stat = page.localFile(name);
    if (stat && page.unchanged(name, stat)) FS.unlink(page.path(name));
    page.known.delete(name);
    page.handles.delete(name);
    any = true;
  }
  return any;
};

page.refreshDrive = () => {
  if (!page.database || page.refreshQueued) return page.queue;
  page.refreshQueued = true;
  return page.serial(async () => {
    page.refreshQueued = false;
    const records = await page.locked('shared', page.readStore);
    if (page.takeStored(records)) {
      await page.loadHandles();
      page.listDrive();
    }
    // A file this tab changed that another tab removed is stored again.
    if (page.localChanges().some((entry) => !page.conflicts.has(entry.name))) page.saveDrive();
  });
};

page.tellOtherTabs = (message) => {
  if (page.channel) page.channel.postMessage(message);
};

// The files changed since they were last stored or read: the program's writes and the
// user's additions.
page.localChanges = () =>
  page.driveFiles().filter((entry) => !page.unchanged(entry.name, entry.stat));

page.storeFile = (entry) =>
  page.transaction(['files'], 'readwrite', async (transaction) => {
    const files = transaction.objectStore('files');
    const name = entry.name;
    const stored = await page.request(files.get(name));
    const known = page.known.get(name);
    const replacing = page.replacing.has(name);
    if (stored && !replacing && (!known || known.version !== stored.version)) {
      return { conflict: true };
    }
    const stat = FS.stat(page.path(name));
    let added = null;
    if (page.addedTimes.has(name)) added = page.addedTimes.get(name);
    else if (known) added = known.added;
    const record = {
      name, bytes: FS.readFile(page.path(name)), mtime: stat.mtime.getTime(),
      version: page.newVersion(), added,
    };
    await page.request(files.put(record, name));
    return { record, stat };
  });

page.storeChanges = async () => {
  const changed = page.localChanges();
  if (!page.database || changed.length === 0) return;
  page.driveStatus(kTexts.saving);
  const stored = [];
  await page.locked('exclusive', async () => {
    for (const entry of changed) {
      try {
        const result = await page.storeFile(entry);
        if (result.conflict) {
          page.conflicts.add(entry.name);
          continue;
        }
        const record = result.record;
        const stat = result.stat;
        page.known.set(entry.name, {
          version: record.version, mtime: stat.mtime.getTime(), size: stat.size,
          added: record.added,
        });
        page.replacing.delete(entry.name);
        page.addedTimes.delete(entry.name);
        page.conflicts.delete(entry.name);
        page.notKept.delete(entry.name);
        stored.push(entry.name);
      } catch (error) {
        console.log(`kartomix: ${entry.name} is not kept in the browser (${error})`);
        page.notKept.add(entry.name);
        if (error && error.name === 'QuotaExceededError') {
          page.storageFull = true;
          page.room = 0;
        }
      }
    }
  });
  if (stored.length > 0) page.tellOtherTabs({ changed: stored });
  if (!page.storageFull) await page.measureRoom();
};

// Stores what changed, then lists the drive and says how it stands.
page.saveDrive = () => {
  if (page.saveQueued) return page.queue;
  page.saveQueued = true;
  return page.serial(async () => {
    page.saveQueued = false;
    await page.storeChanges();
    page.listDrive();
  });
};

// The user's choice, for a file another tab changed too: this tab's copy over the other.
page.keepThisCopy = (name) => {
  page.replacing.add(name);
  page.conflicts.delete(name);
  page.saveDrive();
};

// The room the browser leaves the page's storage, as drive C:'s free space; -1 where the
// browser does not tell (a page not served from localhost or over HTTPS, or no storage).
page.roomBytes = () => page.room;
page.measureRoom = async () => {
  if (!page.database || !navigator.storage || !navigator.storage.estimate) return;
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
  page.driveTimer = setTimeout(page.saveDrive, 0);
};

page.driveFiles = () => {
  const names = FS.readdir(kDriveFolder).filter((name) => name !== '.' && name !== '..');
  return names
    .map((name) => ({ name, stat: FS.stat(page.path(name)) }))
    .filter((entry) => FS.isFile(entry.stat.mode))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
};

page.wasWritten = (entry) => {
  const known = page.known.get(entry.name);
  let added = page.addedTimes.get(entry.name);
  if (added === undefined) added = known ? known.added : null;
  return added !== entry.stat.mtime.getTime();
};

page.button = (text, label, action) => {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = text;
  if (label) button.setAttribute('aria-label', label);
  button.addEventListener('click', action);
  return button;
};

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
    const mark = (className, text) => {
      const span = document.createElement('span');
      span.className = className;
      span.textContent = text;
      item.append(span);
    };
    if (page.wasWritten(entry)) {
      item.classList.add('written');
      mark('mark', kTexts.written);
    }
    const inPlace = page.handles.has(entry.name);
    const save = page.button(inPlace ? kTexts.saveInPlace : kTexts.save,
                             `${inPlace ? kTexts.saveInPlace : kTexts.save} ${entry.name}`,
                             () => page.saveFile(entry.name));
    save.className = 'save';
    save.dataset.name = entry.name;
    item.append(save);
    if (page.conflicts.has(entry.name)) {
      item.classList.add('conflict');
      mark('warning', kTexts.conflictMark);
      const keep = page.button(kTexts.keep, `${kTexts.keep}: ${entry.name}`,
                               () => page.keepThisCopy(entry.name));
      keep.className = 'keep';
      keep.dataset.name = entry.name;
      item.append(keep);
    } else if (page.notKept.has(entry.name) && page.database) {
      mark('warning', kTexts.notKeptMark);
    }
    list.append(item);
  }
  page.showDriveState(files.length);
};

page.showDriveState = (count) => {
  document.getElementById('drive-memory').hidden = !!page.database;
  const conflicts = [...page.conflicts];
  const notKept = [...page.notKept].filter((name) => !page.conflicts.has(name));
  if (conflicts.length > 0) page.driveStatus(kTexts.conflict(conflicts));
  else if (notKept.length > 0 && page.database) {
    page.driveStatus(page.storageFull ? kTexts.full(notKept) : kTexts.notSaved(notKept));
  } else if (count === 0) page.driveStatus(kTexts.empty);
  else if (!page.database) page.driveStatus(kTexts.inMemory(count));
  else page.driveStatus(kTexts.saved(count));
};

// Puts a file the user chose on drive C:, under its own name and with its own date; it takes
// the place of a file of that name in every tab.
page.addFile = async (file, handle) => {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const path = page.path(file.name);
  FS.writeFile(path, bytes);
  const time = file.lastModified || Date.now();
  FS.utime(path, time, time);
  page.addedTimes.set(file.name, FS.stat(path).mtime.getTime());
  page.replacing.add(file.name);
  page.conflicts.delete(file.name);
  if (handle) {
    page.handles.set(file.name, handle);
    page.storeHandle(file.name, handle);
  } else if (page.handles.delete(file.name)) {
    page.storeHandle(file.name, null);
  }
};

page.addFiles = async (entries) => {
  for (const entry of entries) {
    try {
      await page.addFile(entry.file, entry.handle);
    } catch (error) {
      page.driveStatus(kTexts.cannotRead(entry.file.name, error));
      console.log(`kartomix: cannot read ${entry.file.name} (${error})`);
    }
  }
  await page.saveDrive();
};

page.download = (name, bytes, type = 'application/octet-stream') => {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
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
  await page.serial(async () => {
    if (page.database) {
      await page.locked('exclusive', () =>
        page.transaction(['files', 'handles'], 'readwrite', (transaction) => {
          transaction.objectStore('files').clear();
          transaction.objectStore('handles').clear();
        }));
      page.tellOtherTabs({ cleared: true });
    }
    for (const entry of page.driveFiles()) FS.unlink(page.path(entry.name));
    for (const set of [page.known, page.addedTimes, page.handles]) set.clear();
    for (const set of [page.replacing, page.conflicts, page.notKept]) set.clear();
    page.listDrive();
    if (page.database) page.driveStatus(kTexts.cleared);
  });
  page.canvas.focus();
};

// The handles of files opened to be saved in place, kept with the drive.
page.handleStore = async (mode, work) => {
  if (!page.database) return null;
  try {
    return await page.transaction(['handles'], mode, async (transaction) =>
      work(transaction.objectStore('handles')));
  } catch (error) {
    return null;
  }
};

page.storeHandle = (name, handle) =>
  page.handleStore('readwrite', (store) => {
    if (handle) store.put(handle, name);
    else store.delete(name);
  });
page.loadHandles = async () => {
  const pairs = await page.handleStore('readonly', async (store) => {
    const names = await page.request(store.getAllKeys());
    const handles = await page.request(store.getAll());
    return names.map((name, i) => [String(name), handles[i]]);
  });
  for (const pair of pairs || []) page.handles.set(pair[0], pair[1]);
};

// The drive as the browser kept it, before the program starts; in memory alone where the
// browser keeps nothing for the page.
page.loadDrive = async () => {
  page.database = await page.openDatabase();
  if (!page.database) return;
  try {
    if (page.databaseIsNew) await page.importOldDrive();
  } catch (error) {
    console.log(`kartomix: the earlier drive C: could not be read (${error})`);
  }
  try {
    const records = await page.locked('shared', page.readStore);
    page.takeStored(records);
    await page.loadHandles();
  } catch (error) {
    console.log(`kartomix: drive C: stays in memory (${error})`);
    page.database.close();
    page.database = null;
    return;
  }
  if (window.BroadcastChannel) {
    page.channel = new BroadcastChannel(kDriveChannel);
    page.channel.onmessage = () => page.refreshDrive();
  }
  // A message missed while the tab was asleep is made up for when it is looked at again.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') page.refreshDrive();
  });
  window.addEventListener('focus', () => page.refreshDrive());
  await page.measureRoom();
};

// ---- All of drive C: in one file ---------------------------------------------------------

page.crcTable = null;
page.crc32 = (bytes) => {
  if (!page.crcTable) {
    page.crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      page.crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; ++i) crc = page.crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
};

// A moment as a zip's date and time fields hold it: the local time, to two seconds.
page.dosTime = (ms) => {
  const when = new Date(Math.max(ms, new Date(1980, 0, 1).getTime()));
  return [
    (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
    ((when.getFullYear() - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
  ];
};

// The files stored as they are, without compression: ROMs hardly shrink, and any unzip tool
// reads a stored zip. Names are UTF-8 (flag bit 11).
page.zip = (files) => {
  const encoder = new TextEncoder();
  const local = [];
  const central = [];
  let offset = 0;
  let centralSize = 0;
  for (const file of files) {
    const name = encoder.encode(file.name);
    const size = file.bytes.length;
    const crc = page.crc32(file.bytes);
    const stamp = page.dosTime(file.mtime);
    const time = stamp[0];
    const date = stamp[1];
    const head = new DataView(new ArrayBuffer(30));
    head.setUint32(0, 0x04034b50, true);
    head.setUint16(4, 20, true);
    head.setUint16(6, 0x0800, true);
    head.setUint16(8, 0, true);
    head.setUint16(10, time, true);
    head.setUint16(12, date, true);
    head.setUint32(14, crc, true);
    head.setUint32(18, size, true);
    head.setUint32(22, size, true);
    head.setUint16(26, name.length, true);
    head.setUint16(28, 0, true);
    local.push(head, name, file.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, 0x0800, true);
    entry.setUint16(10, 0, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, date, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, size, true);
    entry.setUint32(24, size, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);  // the other fields are 0
    central.push(entry, name);
    offset += 30 + name.length + size;
    centralSize += 46 + name.length;
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...local, ...central, end], { type: 'application/zip' });
};

page.downloadZip = () => {
  const files = page.driveFiles().map((entry) => ({
    name: entry.name, bytes: FS.readFile(page.path(entry.name)),
    mtime: entry.stat.mtime.getTime(),
  }));
  page.download(kZipName, page.zip(files), 'application/zip');
  page.canvas.focus();
};

// ---- Setting up --------------------------------------------------------------------------

page.keyButtons = (selector) => {
  for (const button of document.querySelectorAll(selector)) {
    // A tap on a key keeps the focus where it is, so that a phone's keyboard stays up.
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () =>
      page.pressKey(button.dataset.code, button.dataset.key || '', {
        ctrl: button.dataset.ctrl === 'yes',
        shift: button.dataset.shift === 'yes',
      }, document.activeElement !== page.typeField));
  }
};

page.setUpControls = () => {
  page.canvas = document.getElementById('screen');
  page.context = page.canvas.getContext('2d', { alpha: false });
  page.context.fillStyle = '#000';
  page.context.fillRect(0, 0, kWidthPx, kHeightPx);
  const mirror = document.getElementById('screen-text');
  page.textRows = [];
  for (let row = 0; row < 25; ++row) {
    const line = document.createElement('div');
    mirror.append(line);
    page.textRows.push(line);
  }
  page.typeField = document.getElementById('type-here');
  page.fit();
  window.addEventListener('resize', page.fit);
  const aspect = document.getElementById('aspect');
  aspect.addEventListener('click', () => {
    page.aspect = !page.aspect;
    aspect.setAttribute('aria-pressed', String(page.aspect));
    page.fit();
    page.canvas.focus();
  });

  window.addEventListener('keydown', (event) => page.onKey(event, true), true);
  window.addEventListener('keyup', (event) => page.onKey(event, false), true);
  window.addEventListener('pointerdown', page.wakeAudio, true);
  page.canvas.addEventListener('pointerdown', () => page.canvas.focus());
  page.canvas.addEventListener('blur', () => {
    page.escapeWasLast = false;
  });
  page.canvas.focus();
  page.typeField.addEventListener('input', page.onFieldInput);

  page.keyButtons('button[data-code]');
  const touchKeys = document.getElementById('touch-keys');
  const showKeys = document.getElementById('show-keys');
  const setTouchKeys = (shown) => {
    touchKeys.hidden = !shown;
    showKeys.setAttribute('aria-pressed', String(shown));
  };
  setTouchKeys(window.matchMedia && matchMedia('(pointer: coarse)').matches);
  showKeys.addEventListener('click', () => setTouchKeys(touchKeys.hidden));

  document.getElementById('full-screen').addEventListener('click', async () => {
    const frame = document.getElementById('screen-frame');
    if (!frame.requestFullscreen) return;
    await frame.requestFullscreen();
    // In full screen Chromium can give the page the keys it otherwise keeps (Ctrl+W, Ctrl+T).
    if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
    page.canvas.focus();
  });
  document.addEventListener('fullscreenchange', page.fit);
  document.getElementById('reload').addEventListener('click', () => location.reload());

  const chooser = document.getElementById('choose');
  document.getElementById('add').addEventListener('click', () => chooser.click());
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
  document.getElementById('zip').addEventListener('click', page.downloadZip);

  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    const items = [...(event.dataTransfer.items || [])].filter((item) => item.kind === 'file');
    // Every item's file and handle are taken while the drop event lasts: after it they are
    // gone.
    const files = items.map((item) => item.getAsFile());
    const handles = items.map((item) =>
      item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null) : null);
    if (items.length === 0) files.push(...(event.dataTransfer.files || []));
    const entries = [];
    for (let i = 0; i < files.length; ++i) {
      const handle = await handles[i];
      if (files[i] && (!handle || handle.kind === 'file')) {
        entries.push({ file: files[i], handle: handle || null });
      }
    }
    await page.addFiles(entries);
    page.canvas.focus();
  });
};

Module.kartomixPage = page;
Module.onAbort = (what) => page.status(kTexts.notStarted(what));
Module.preRun = Module.preRun || [];
Module.preRun.push(() => {
  page.setUpControls();
  page.status(kTexts.starting);
  FS.mkdir(kDriveFolder);
  FS.chdir(kDriveFolder);
  // The program starts once the drive as the browser kept it is back.
  addRunDependency('drive');
  page.serial(page.loadDrive).then(() => {
    page.listDrive();
    removeRunDependency('drive');
  });
});
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('service-worker.js').catch((error) =>
    console.log(`kartomix: the page will not work offline (${error})`));
}
