// The page's service worker: every file the page fetches is kept, so the
// page plays offline once it has been opened. The network comes first
// (a new build is seen at once); the kept copy when there is none.
'use strict';
const kCache = 'talvemor-page';

self.addEventListener('install', () => self.skipWaiting());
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
