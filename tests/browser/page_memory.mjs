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

// The field `name` of a process's memory summary, in bytes; undefined when
// the process is gone or the system has no such summary (not Linux).
function rollup(pid, name) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const found = new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text);
    return found ? Number(found[1]) * 1024 : undefined;
  } catch {
    return undefined;
  }
}

// The memory of the browser `pid` and its descendants, in bytes: the sum of
// their proportional set sizes, which charges a page shared by n processes
// one n-th to each so that the sum counts it once (the sum of resident sizes
// counts it in every process that maps it), and the private (anonymous)
// memory of each renderer process. `proportional` is null where the system
// gives no such figures.
export function browserMemory(pid) {
  let proportional = null;
  const renderers = new Map();
  for (const { pid: p, args } of processTree(pid)) {
    const pss = rollup(p, 'Pss');
    if (pss !== undefined) proportional = (proportional ?? 0) + pss;
    if (args.includes('--type=renderer')) {
      const anonymous = rollup(p, 'Anonymous');
      if (anonymous !== undefined) renderers.set(p, anonymous);
    }
  }
  return { proportional, renderers };
}

// Lines saying what a page took above a blank page: `before` and `after` as
// browserMemory gave them, `size` the page's file size in bytes. The
// renderer whose private memory grew the most is the page's (opening a file
// may move the tab to a new renderer).
export function memoryLines(before, after, size) {
  const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB (${(bytes / size).toFixed(1)}x the file)`;
  if (before.proportional === null || after.proportional === null) return ['browser memory    not measured: no /proc/PID/smaps_rollup'];
  const lines = [`browser memory    ${mb(after.proportional - before.proportional)}: proportional set sizes of the browser's processes above the same tab on a blank page`];
  let pagePrivate = 0;
  for (const [p, bytes] of after.renderers) pagePrivate = Math.max(pagePrivate, bytes - (before.renderers.get(p) ?? 0));
  if (pagePrivate > 0) lines.push(`page private      ${mb(pagePrivate)} in its renderer`);
  return lines;
}

// Waits `ms` milliseconds.
export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
