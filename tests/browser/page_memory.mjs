// What the page benchmarks share: a headless Chromium of Debian's own,
// started with a profile folder of its own, and the memory its processes
// take.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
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

// The private (anonymous) memory of the renderer processes among `pid` and
// its descendants, by process, in bytes: what pages cost their renderer,
// without the shared pages that the sum of resident sizes counts again in
// every process that maps them. Linux only; empty elsewhere.
export function rendererPrivate(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,args='], { encoding: 'utf8' });
  const rows = out.trim().split('\n').map((line) => {
    const [p, parent, ...args] = line.trim().split(/\s+/);
    return [Number(p), Number(parent), args.join(' ')];
  });
  const children = new Map();
  for (const [p, parent] of rows) children.set(parent, [...(children.get(parent) ?? []), p]);
  const isRenderer = new Map(rows.map(([p, , args]) => [p, args.includes('--type=renderer')]));
  const found = new Map();
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    if (isRenderer.get(p)) {
      try {
        const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
        found.set(p, Number(/^Anonymous:\s+(\d+)/m.exec(rollup)[1]) * 1024);
      } catch {
        // Gone, or not Linux.
      }
    }
    stack.push(...(children.get(p) ?? []));
  }
  return found;
}

// Resident memory of a process and all of its descendants, in bytes.
export function treeResident(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss='], { encoding: 'utf8' });
  const rows = out.trim().split('\n').map((line) => line.trim().split(/\s+/).map(Number));
  const children = new Map();
  for (const [p, parent] of rows) children.set(parent, [...(children.get(parent) ?? []), p]);
  const rss = new Map(rows.map(([p, , kb]) => [p, kb * 1024]));
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    total += rss.get(p) ?? 0;
    stack.push(...(children.get(p) ?? []));
  }
  return total;
}

