// Measures how a memory map page opens in headless Chromium: first paint, the
// moment the page is ready to use, the time a move of the phase slider takes,
// and the memory of the browser's processes against the page's file size: the
// sum of their resident sizes, which counts shared pages in each process and
// moves by tens of megabytes between runs, and the private memory that the
// page's renderer gained.
// Run by hand: node tests/browser/map_benchmark.mjs PAGE.html
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, rendererPrivate, treeResident } from './page_memory.mjs';

const page_path = path.resolve(process.argv[2] ?? 'map.html');
const url = pathToFileURL(page_path).href;

const { browser, profile } = await launchBrowser('map');
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1600, height: 1000 });
  await page.setRequestInterception(true);
  page.on('request', (request) => (request.url().split('#')[0] === url ? request.continue() : request.abort()));
  const idle = treeResident(browser.process().pid);
  const idlePrivate = rendererPrivate(browser.process().pid);
  const start = Date.now();
  await page.goto(url, { waitUntil: 'load', timeout: 120000 });
  await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 120000, polling: 20 });
  const ready = Date.now() - start;
  const paint = await page.evaluate(() => performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
  const slider = await page.evaluate(() => {
    const input = document.getElementById('phase');
    const t0 = performance.now();
    for (let k = 0; k < 10; ++k) {
      input.value = String((Number(input.value) + 7) % (Number(input.max) + 1));
      input.dispatchEvent(new Event('input'));
    }
    return (performance.now() - t0) / 10;
  });
  const used = treeResident(browser.process().pid) - idle;
  // The renderer whose private memory grew the most is the page's.
  let pagePrivate = 0;
  for (const [p, bytes] of rendererPrivate(browser.process().pid)) {
    pagePrivate = Math.max(pagePrivate, bytes - (idlePrivate.get(p) ?? 0));
  }
  const size = fs.statSync(page_path).size;
  console.log(`page              ${page_path} (${(size / 1e6).toFixed(1)} MB)`);
  for (const [name, at] of paint) console.log(`${name.padEnd(17)} ${(at / 1000).toFixed(2)} s`);
  console.log(`ready             ${(ready / 1000).toFixed(2)} s`);
  console.log(`slider move      ${slider.toFixed(0)} ms`);
  console.log(`browser memory    ${(used / 1e6).toFixed(0)} MB above an empty browser (${(used / size).toFixed(1)}x the file)`);
  if (pagePrivate > 0) {
    console.log(`page private      ${(pagePrivate / 1e6).toFixed(0)} MB in its renderer (${(pagePrivate / size).toFixed(1)}x the file)`);
  }
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
