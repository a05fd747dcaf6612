// Measures how a timeline page opens in headless Chromium: the file's size,
// first paint, the moment the page is ready to use, the time a zoom, a pan,
// a hover and a search take to redraw, and the memory of the browser's
// processes (once the page is ready, and again after the interactions) and
// of the page's script heap against the page's file size.
// Run by hand: node tests/browser/timeline_benchmark.mjs PAGE.html [SCREENSHOT.png]
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { browserMemory, launchBrowser, memoryLines, pause, settledMemory } from './page_memory.mjs';

const page_path = path.resolve(process.argv[2] ?? 'timeline.html');
const url = pathToFileURL(page_path).href;

const { browser, profile } = await launchBrowser('timeline');
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1600, height: 1000 });
  await page.setRequestInterception(true);
  const blocked = [];
  page.on('request', (request) => {
    if (request.url().split('#')[0] === url || request.url() === 'about:blank') {
      request.continue();
    } else {
      blocked.push(request.url());
      request.abort();
    }
  });
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(error.message));
  // The same tab on a blank page: what the browser takes without the page.
  await page.goto('about:blank');
  const idle = await settledMemory(browser.process().pid);
  const start = Date.now();
  await page.goto(url, { waitUntil: 'load', timeout: 120000 });
  await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 120000, polling: 20 });
  const ready = Date.now() - start;
  const paint = await page.evaluate(() => performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
  const stages = await page.evaluate(() => window.kivoTimeline.loadTimes());
  // The memory of the page at rest once ready.
  await pause(1500);
  const settled = browserMemory(browser.process().pid);

  // Each interaction as the page receives it, timed from the event to the
  // end of the drawing it causes (the page draws synchronously).
  const timings = await page.evaluate(async () => {
    const tracks = document.getElementById('tracks');
    const box = tracks.getBoundingClientRect();
    const y = box.top + 30 + 12;
    const times = (run, count = 10) => {
      const all = [];
      for (let k = 0; k < count; ++k) {
        const t0 = performance.now();
        run(k);
        all.push(performance.now() - t0);
      }
      all.sort((a, b) => a - b);
      return { median: all[Math.floor(all.length / 2)], max: all[all.length - 1] };
    };
    const at = (k) => box.left + 200 + ((k * 97) % Math.max(1, box.width - 260));
    const zoomIn = times((k) => tracks.dispatchEvent(new WheelEvent('wheel', { deltaY: -240, clientX: at(k), clientY: y, bubbles: true, cancelable: true })));
    const zoomOut = times((k) => tracks.dispatchEvent(new WheelEvent('wheel', { deltaY: 240, clientX: at(k), clientY: y, bubbles: true, cancelable: true })));
    // The whole run, the widest view, for the pan and the hover.
    document.getElementById('whole-run').click();
    tracks.dispatchEvent(new MouseEvent('mousedown', { clientX: box.left + 400, clientY: y, bubbles: true }));
    const pan = times((k) => tracks.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + 400 + 5 * (k + 1), clientY: y, bubbles: true })));
    window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    const hover = times((k) => tracks.dispatchEvent(new MouseEvent('mousemove', { clientX: at(k), clientY: y, bubbles: true })));
    const search = document.getElementById('search');
    const queries = ['gemm', 'exchange for add', 'norm', 'sync before', 'idle', 'gelu', 'x', 'gemm_f16_acc', 'add_f16', ''];
    const parts = [];
    const typed = times((k) => {
      const t0 = performance.now();
      search.value = queries[k];
      search.dispatchEvent(new Event('input', { bubbles: true }));
      parts.push({ query: queries[k], ms: performance.now() - t0, marked: window.kivoTimeline.marked().samples,
                   parts: window.kivoTimeline.partTimes() });
    });
    return { zoomIn, zoomOut, pan, hover, search: typed, parts };
  });
  if (process.argv[3]) await page.screenshot({ path: process.argv[3] });
  // What the page holds once garbage is collected: the text it decoded is gone.
  const session = await page.createCDPSession();
  await session.send('HeapProfiler.collectGarbage');
  await pause(500);
  const metrics = await page.metrics();
  // The script heap and the typed arrays' storage outside it.
  const heap = await session.send('Runtime.getHeapUsage');
  const used = browserMemory(browser.process().pid);
  const size = fs.statSync(page_path).size;
  const samples = await page.evaluate(() => window.kivoTimeline.samples());
  const ms = (t) => `median ${t.median.toFixed(1)} ms, most ${t.max.toFixed(1)} ms`;
  console.log(`page              ${page_path} (${(size / 1e6).toFixed(1)} MB, ${(size / samples).toFixed(1)} bytes a sample)`);
  for (const [name, value] of paint) console.log(`${name.padEnd(17)} ${(value / 1000).toFixed(2)} s`);
  console.log(`ready             ${(ready / 1000).toFixed(2)} s`);
  console.log(`stages           ${Object.entries(stages).map(([k, v]) => ` ${k} ${(v / 1000).toFixed(2)}`).join(',')} s after navigation`);
  console.log(`zoom in           ${ms(timings.zoomIn)}`);
  console.log(`zoom out          ${ms(timings.zoomOut)}`);
  console.log(`pan               ${ms(timings.pan)}`);
  console.log(`hover             ${ms(timings.hover)}`);
  console.log(`search            ${ms(timings.search)}`);
  for (const { query, ms: took, marked, parts } of timings.parts) {
    console.log(`  "${query}": ${took.toFixed(1)} ms for ${marked} samples (${Object.entries(parts).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')})`);
  }
  const held = heap.usedSize + (heap.backingStorageSize ?? 0);
  console.log(`page memory       ${(held / 1e6).toFixed(0)} MB (${(held / size).toFixed(1)}x the file): script heap ${(heap.usedSize / 1e6).toFixed(0)} MB, typed arrays ${((heap.backingStorageSize ?? 0) / 1e6).toFixed(0)} MB, ${metrics.Nodes} DOM nodes`);
  for (const line of memoryLines(idle, settled, size)) console.log(line);
  // Once the interactions are done and garbage collected.
  for (const line of memoryLines(idle, used, size, 'after use')) console.log(line);
  console.log(`console errors    ${errors.length}${errors.length ? `: ${errors.slice(0, 3).join('; ')}` : ''}`);
  console.log(`blocked requests  ${blocked.length}${blocked.length ? `: ${blocked.slice(0, 3).join(', ')}` : ''}`);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
