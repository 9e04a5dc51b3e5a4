// The page's service worker: every file the page fetches is kept, so the
// page plays offline once it has been opened (and records: see kKeep). The network comes first
// (a new build is seen at once); the kept copy when there is none.
'use strict';
const kCache = 'talvemor-page';
// The recording's files are fetched only when a recording is made: kept
// at once, so that the page records offline too.
const kKeep = ['record.js', 'record-worker.js', 'record-lib.js'];

self.addEventListener('install', (e) => {
  self.skipWaiting();
  e.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kKeep))
                  .catch((err) => console.warn('the recording is not kept offline: ' + err.message)));
});
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== location.origin) return;
  // One copy for every address of the page, whatever its settings.
  const key = url.pathname.endsWith('/') ? new Request(url.pathname) : e.request;
  e.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const r = await fetch(e.request);
      if (r.ok) await cache.put(key, r.clone());
      return r;
    } catch (err) {
      const kept = await cache.match(key, {ignoreSearch: true});
      if (kept) return kept;
      throw err;
    }
  })());
});
