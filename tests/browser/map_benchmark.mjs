// Measures how a memory map page opens in headless Chromium: first paint, the
// moment the page is ready to use, the time a move of the phase slider takes,
// and the memory of the browser's processes against the page's file size: the
// sum of their proportional set sizes above the same tab on a blank page, and
// the private memory that the page's renderer gained.
// Run by hand: node tests/browser/map_benchmark.mjs PAGE.html
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, memoryLines, openPage, restingMemory, troubleLines } from './page_memory.mjs';

const page_path = path.resolve(process.argv[2] ?? 'map.html');

const { browser, profile } = await launchBrowser('map');
try {
  const { page, idle, ready, paint, errors, blocked } = await openPage(browser, page_path);
  const slider = await page.evaluate(() => {
    const input = document.getElementById('phase');
    const t0 = performance.now();
    for (let k = 0; k < 10; ++k) {
      input.value = String((Number(input.value) + 7) % (Number(input.max) + 1));
      input.dispatchEvent(new Event('input'));
    }
    return (performance.now() - t0) / 10;
  });
  // The memory of the page at rest once ready.
  const used = await restingMemory(browser);
  const size = fs.statSync(page_path).size;
  console.log(`page              ${page_path} (${(size / 1e6).toFixed(1)} MB)`);
  for (const [name, at] of paint) console.log(`${name.padEnd(17)} ${(at / 1000).toFixed(2)} s`);
  console.log(`ready             ${(ready / 1000).toFixed(2)} s`);
  console.log(`slider move      ${slider.toFixed(0)} ms`);
  for (const line of memoryLines(idle, used, size)) console.log(line);
  for (const line of troubleLines(errors, blocked)) console.log(line);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
