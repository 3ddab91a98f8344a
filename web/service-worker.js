// Keeps the page's files, so that after one visit it starts without the network. The network
// comes first, so that a page built again is taken as soon as it can be reached; the kept
// copy answers when it cannot.
'use strict';

const kCache = 'kartomix-page';
const kFiles = ['./', 'index.html', 'kartomix.js', 'kartomix.wasm', 'manifest.webmanifest',
                'icons/48.png', 'icons/256.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const answer = await fetch(request, { cache: 'no-cache' });
      if (answer.ok) await cache.put(request, answer.clone());
      return answer;
    } catch (error) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});
