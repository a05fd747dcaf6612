// Measures how a timeline page opens in headless Chromium: the file's size,
// first paint, the moment the page is ready to use, the time a zoom, a pan,
// a hover and a search take to redraw, and the memory of the browser's
// processes (once the page is ready, and again after the interactions) and
// of the page's script heap against the page's file size.
// Run by hand: node tests/browser/timeline_benchmark.mjs PAGE.html [SCREENSHOT.png]
import fs from 'node:fs';
import path from 'node:path';
import { collectedMemory, launchBrowser, memoryLines, openPage, restingMemory, troubleLines } from './page_memory.mjs';

const page_path = path.resolve(process.argv[2] ?? 'timeline.html');

const { browser, profile } = await launchBrowser('timeline');
try {
  const { page, idle, ready, paint, errors, blocked } = await openPage(browser, page_path);
  const stages = await page.evaluate(() => window.kivoTimeline.loadTimes());
  // The memory of the page at rest once ready.
  const settled = await restingMemory(browser);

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
  const { heap, used } = await collectedMemory(browser, page);
  const metrics = await page.metrics();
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
  for (const line of troubleLines(errors, blocked)) console.log(line);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
