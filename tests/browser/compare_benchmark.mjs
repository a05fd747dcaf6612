// Measures how the page of two runs (kivo profile compare -o compare.html)
// opens in headless Chromium: the file's size, first paint, the moment the
// page is ready, the time a hover over the glance and the tracks and a
// choice of another tile take, and the memory of the browser's processes.
// Run by hand: node tests/browser/compare_benchmark.mjs COMPARE.html [SCREENSHOT.png]
import fs from 'node:fs';
import path from 'node:path';
import { collectedMemory, launchBrowser, memoryLines, openPage, restingMemory, troubleLines } from './page_memory.mjs';

const pagePath = path.resolve(process.argv[2] ?? 'compare.html');

const { browser, profile } = await launchBrowser('compare');
try {
  const { page, idle, ready, paint, errors, blocked } = await openPage(browser, pagePath);
  const stages = await page.evaluate(() => window.kivoCompare.loadTimes());
  const settled = await restingMemory(browser);

  // Each interaction timed from the event to the end of its drawing.
  const timings = await page.evaluate(() => {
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
    const glance = document.getElementById('glance').getBoundingClientRect();
    const tracks = document.getElementById('tracks').getBoundingClientRect();
    const move = (element, x, y) => element.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
    const glanceHover = times((k) => move(document.getElementById('glance'), glance.left + 70 + 37 * k, glance.top + 5 + 11 * k));
    const trackHover = times((k) => move(document.getElementById('tracks'), tracks.left + 200 + 53 * k, tracks.top + 30 + 14));
    const state = window.kivoCompare.state();
    const choose = times((k) => window.kivoCompare.choose(state.tile + ((k % 2) * 1), state.phase));
    return { glanceHover, trackHover, choose };
  });
  if (process.argv[3]) await page.screenshot({ path: process.argv[3] });
  const { heap, used } = await collectedMemory(browser, page);
  const size = fs.statSync(pagePath).size;
  const ms = (t) => `median ${t.median.toFixed(1)} ms, most ${t.max.toFixed(1)} ms`;
  console.log(`page              ${pagePath} (${(size / 1e6).toFixed(1)} MB)`);
  for (const [name, value] of paint) console.log(`${name.padEnd(17)} ${(value / 1000).toFixed(2)} s`);
  console.log(`ready             ${(ready / 1000).toFixed(2)} s`);
  console.log(`stages           ${Object.entries(stages).map(([k, v]) => ` ${k} ${(v / 1000).toFixed(2)}`).join(',')} s after navigation`);
  console.log(`glance hover      ${ms(timings.glanceHover)}`);
  console.log(`track hover       ${ms(timings.trackHover)}`);
  console.log(`choose a tile     ${ms(timings.choose)}`);
  const held = heap.usedSize + (heap.backingStorageSize ?? 0);
  console.log(`page memory       ${(held / 1e6).toFixed(0)} MB: script heap ${(heap.usedSize / 1e6).toFixed(0)} MB, typed arrays ${((heap.backingStorageSize ?? 0) / 1e6).toFixed(0)} MB`);
  for (const line of memoryLines(idle, settled, size)) console.log(line);
  for (const line of memoryLines(idle, used, size, 'after use')) console.log(line);
  for (const line of troubleLines(errors, blocked)) console.log(line);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
