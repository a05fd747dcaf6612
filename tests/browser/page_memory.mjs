// What the page benchmarks share: a headless Chromium of Debian's own,
// started with a profile folder of its own, a page file opened in it with
// nothing else let in, and the memory its processes take.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

// Starts headless Chromium with a fresh profile folder named after `name`;
// gives the browser and the folder, for the caller to remove.
export async function launchBrowser(name) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `kivo-${name}-benchmark-`));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  return { browser, profile };
}

// `pid` and its descendants, each with its command line.
function processTree(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,args='], { encoding: 'utf8' });
  const rows = out.trim().split('\n').map((line) => {
    const [p, parent, ...args] = line.trim().split(/\s+/);
    return [Number(p), Number(parent), args.join(' ')];
  });
  const children = new Map();
  const commands = new Map();
  for (const [p, parent, args] of rows) {
    children.set(parent, [...(children.get(parent) ?? []), p]);
    commands.set(p, args);
  }
  const found = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    found.push({ pid: p, args: commands.get(p) ?? '' });
    stack.push(...(children.get(p) ?? []));
  }
  return found;
}

// The fields of a process's memory summary, in bytes by name; empty when
// the process is gone or the system has no such summary (not Linux).
function rollup(pid) {
  const fields = new Map();
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    for (const [, name, kb] of text.matchAll(/^(\w+):\s+(\d+) kB/gm)) fields.set(name, Number(kb) * 1024);
  } catch {
    // Gone, or not Linux.
  }
  return fields;
}

// The memory of the browser `pid` and its descendants, in bytes: the sum of
// their proportional set sizes, which charges a page shared by n processes
// one n-th to each so that the sum counts it once (the sum of resident sizes
// counts it in every process that maps it); the part of it that is not
// mapped from files (`made`: what the processes allocated, without the
// program's own files, whose share moves whenever another browser on the
// machine starts or stops); and the private (anonymous) memory of each
// renderer process. `proportional` is null where the system gives no such
// figures.
export function browserMemory(pid) {
  let proportional = null;
  let made = 0;
  const renderers = new Map();
  for (const { pid: p, args } of processTree(pid)) {
    const fields = rollup(p);
    if (fields.has('Pss')) proportional = (proportional ?? 0) + fields.get('Pss');
    made += (fields.get('Pss_Anon') ?? 0) + (fields.get('Pss_Shmem') ?? 0);
    if (args.includes('--type=renderer')) {
      if (fields.has('Anonymous')) renderers.set(p, fields.get('Anonymous'));
    }
  }
  return { proportional, made, renderers };
}

// browserMemory(pid) once the browser's memory holds still: a newly started
// browser keeps growing for a second or so.
export async function settledMemory(pid) {
  let last = browserMemory(pid);
  for (let waited = 0, still = 0; waited < 6000 && still < 2; waited += 250) {
    await pause(250);
    const now = browserMemory(pid);
    still = Math.abs(now.proportional - last.proportional) < 1e6 ? still + 1 : 0;
    last = now;
  }
  return last;
}

// Lines saying what a page took above a blank page: `before` and `after` as
// browserMemory gave them, `size` the page's file size in bytes, `title`
// what the figures are. The renderer whose private memory grew the most is
// the page's (opening a file may move the tab to a new renderer).
export function memoryLines(before, after, size, title = 'browser memory') {
  const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB (${(bytes / size).toFixed(1)}x the file)`;
  if (before.proportional === null || after.proportional === null) return [`${title.padEnd(17)} not measured: no /proc/PID/smaps_rollup`];
  const lines = [`${title.padEnd(17)} ${mb(after.proportional - before.proportional)}: proportional set sizes of the browser's processes above the same tab on a blank page`,
                 `  not from files  ${mb(after.made - before.made)}: their anonymous and shared memory alone, which other browsers on the machine do not move`];
  let pagePrivate = 0;
  for (const [p, bytes] of after.renderers) pagePrivate = Math.max(pagePrivate, bytes - (before.renderers.get(p) ?? 0));
  if (pagePrivate > 0) lines.push(`  page private    ${mb(pagePrivate)} in its renderer`);
  return lines;
}

// Opens the page file `pagePath` in a new 1600 x 1000 tab of `browser`, every
// request but the page's own blocked. The tab shows a blank page first:
// `idle` is the browser's settled memory then, what it takes without the
// page. Then the page, until its body says it is ready: `ready` is the
// milliseconds that took, `paint` the page's paint entries as [name, ms].
// `errors` (console errors and uncaught exceptions) and `blocked` (the
// requests refused) keep filling while the tab is used.
export async function openPage(browser, pagePath) {
  const url = pathToFileURL(pagePath).href;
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
  await page.goto('about:blank');
  const idle = await settledMemory(browser.process().pid);
  const start = Date.now();
  await page.goto(url, { waitUntil: 'load', timeout: 120000 });
  await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 120000, polling: 20 });
  const ready = Date.now() - start;
  const paint = await page.evaluate(() => performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
  return { page, idle, ready, paint, errors, blocked };
}

// browserMemory of `browser` once the page in it has been at rest a while.
export async function restingMemory(browser) {
  await pause(1500);
  return browserMemory(browser.process().pid);
}

// What `page` holds once garbage is collected: `heap`, its script heap and
// the typed arrays' storage outside it (Runtime.getHeapUsage), and `used`,
// browserMemory of `browser` then.
export async function collectedMemory(browser, page) {
  const session = await page.createCDPSession();
  await session.send('HeapProfiler.collectGarbage');
  await pause(500);
  const heap = await session.send('Runtime.getHeapUsage');
  return { heap, used: browserMemory(browser.process().pid) };
}

// Lines saying what went wrong while the page was open: the console errors
// and the requests blocked, the first few of each.
export function troubleLines(errors, blocked) {
  return [`console errors    ${errors.length}${errors.length ? `: ${errors.slice(0, 3).join('; ')}` : ''}`,
          `blocked requests  ${blocked.length}${blocked.length ? `: ${blocked.slice(0, 3).join(', ')}` : ''}`];
}

// Waits `ms` milliseconds.
export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
