// Checks what the kivo command writes for people to look at, in headless
// Chromium: the exported timeline opened in an offline trace viewer, and the
// memory map, timeline and compare pages opened from their files.
//
//   node run.mjs CASE KIVO WORKDIR
//
// CASE is `trace`, `trace-nesting`, `memory-map`, `memory-map-curve`, `timeline`, `timeline-driving`,
// `timeline-views`, `lists-in-full` or `compare`, KIVO the kivo command, WORKDIR a directory
// of the build tree that the case may fill; its screenshot lands beside it as
// WORKDIR/../CASE.png. Every request that is not one of the case's own files
// or its own loopback server is blocked and fails the case, and so does any
// console error, page error or failed load. A wait gives up after 10 s, the
// whole case after KIVO_BROWSER_TIMEOUT_MS (30 s by default).

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const timeoutMs = Number(process.env.KIVO_BROWSER_TIMEOUT_MS ?? 30000);
const chromiumPath = process.env.KIVO_CHROMIUM ?? '/usr/bin/chromium';

class Failure extends Error {}

function check(condition, message) {
  if (!condition) throw new Failure(message);
}

function log(message) {
  process.stdout.write(`${message}\n`);
}

// Runs the kivo command and returns what it printed; a non-zero exit fails.
function kivo(binary, cwd, args) {
  log(`$ kivo ${args.join(' ')}`);
  try {
    return execFileSync(binary, args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    throw new Failure(`kivo ${args.join(' ')} exited with ${error.status}: ${error.stderr}`);
  }
}

// Serves the files of `routes` (URL path -> file) and nothing else on an
// ephemeral port of 127.0.0.1.
async function serve(routes) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
                  '.png': 'image/png', '.ico': 'image/x-icon', '.wasm': 'application/wasm', '.woff2': 'font/woff2' };
  const server = http.createServer((request, response) => {
    const file = routes.get(new URL(request.url, 'http://127.0.0.1').pathname);
    if (file === undefined) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) {
        response.writeHead(500).end();
        return;
      }
      response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// A browser with one page whose requests are limited to `allowed(url)`, and
// the record of everything that went wrong in it.
async function openBrowser(workdir, allowed) {
  const userDataDir = fs.mkdtempSync(path.join(workdir, 'chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    userDataDir,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions',
           '--enable-unsafe-swiftshader', '--use-angle=swiftshader'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  const trouble = { blocked: [], errors: [], warnings: [] };
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (allowed(url)) {
      request.continue();
    } else {
      trouble.blocked.push(url);
      request.abort('blockedbyclient');
    }
  });
  page.on('console', (message) => {
    if (message.type() === 'error') trouble.errors.push(`console error: ${message.text()}`);
    if (message.type() === 'warn') trouble.warnings.push(message.text());
  });
  page.on('pageerror', (error) => trouble.errors.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    if (!trouble.blocked.includes(request.url())) {
      trouble.errors.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
    }
  });
  return { browser, page, trouble, userDataDir };
}

function checkNoTrouble(trouble) {
  check(trouble.blocked.length === 0,
        `${trouble.blocked.length} request(s) blocked: ${trouble.blocked.slice(0, 5).join(', ')}`);
  check(trouble.errors.length === 0, trouble.errors.slice(0, 5).join('\n'));
}

// Waits until `fn(...args)` is truthy in the page, naming `what` on timeout.
async function waitFor(page, what, fn, ...args) {
  try {
    return await page.waitForFunction(fn, { timeout: Math.min(timeoutMs, 10000), polling: 50 }, ...args);
  } catch (error) {
    const text = await page.evaluate(() => document.body?.innerText ?? '').catch(() => '');
    throw new Failure(`timed out waiting for ${what} (${error.message}); the page shows:\n${text.slice(0, 1500)}`);
  }
}

async function screenshot(page, file) {
  await page.screenshot({ path: file });
  log(`screenshot: ${file}`);
}

// The exported timeline of a small profiled example, opened in the trace
// viewer served from a loopback server. Calls `inspect(page, trace, trouble)`
// once the viewer shows the first tile.
async function withTraceInViewer(binary, workdir, inspect) {
  kivo(binary, workdir, ['example', '--tiles', '6', '--layers', '2', '-o', 'p.cbor', '--host-result', 'h.bin',
                         '--granularity', 'step']);
  kivo(binary, workdir, ['profile', 'layout', 'p.cbor', '-g', 'step', '-o', 'l.cbor']);
  kivo(binary, workdir, ['profile', 'decode', 'l.cbor', 'h.bin', '--clock-hz', '1850000000', '-o', 'r.cbor']);
  kivo(binary, workdir, ['profile', 'trace', 'r.cbor', '-o', 'trace.json']);
  const trace = JSON.parse(fs.readFileSync(path.join(workdir, 'trace.json'), 'utf8'));
  const threadNames = trace.traceEvents.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => e.args.name);
  check(threadNames.length === 6, `expected 6 named tracks in trace.json, found ${threadNames.length}`);

  const viewer = path.join(here, 'node_modules', 'speedscope', 'dist', 'release');
  const routes = new Map([['/trace.json', path.join(workdir, 'trace.json')]]);
  for (const file of fs.readdirSync(viewer)) routes.set(`/${file}`, path.join(viewer, file));
  const { server, origin } = await serve(routes);
  const { browser, page, trouble } = await openBrowser(workdir, (url) => url.startsWith(`${origin}/`));
  try {
    // The viewer fetches the profile named in its URL fragment.
    await page.goto(`${origin}/index.html#profileURL=${encodeURIComponent(`${origin}/trace.json`)}`);
    // Its toolbar names the profile on view, "PROCESS (pid 0), THREAD (tid N) (1/COUNT)".
    await waitFor(page, 'the viewer to show the first tile', (count, first) => {
      const match = /\(1\/(\d+)\)/.exec(document.body.innerText);
      return match && Number(match[1]) === count && document.body.innerText.includes(`, ${first} (tid `);
    }, threadNames.length, threadNames[0]);
    await settle(page);
    await inspect(page, trace, trouble, threadNames);
  } finally {
    await browser.close();
    server.close();
  }
}

// The viewer lists one profile per tile under the tile's name, and finds the
// first step by its name.
async function traceCase(binary, workdir, screenshotFile) {
  await withTraceInViewer(binary, workdir, async (page, trace, trouble, threadNames) => {
    check(threadNames[0] === 'tile 0 (logical 0)', `the first track is named "${threadNames[0]}"`);
    const firstStep = trace.traceEvents.find((e) => e.ph === 'X');
    check(firstStep !== undefined, 'trace.json holds no complete event');
    await screenshot(page, screenshotFile);

    // Every track, by its tile's name, in the viewer's profile selector.
    const title = await page.evaluateHandle(() => [...document.querySelectorAll('span')]
      .find((e) => /\(1\/\d+\)$/.test(e.textContent.trim()) && e.children.length > 0));
    await title.asElement().click();
    const listed = (names) => {
      const rows = [...document.querySelectorAll('tr[title]')].filter((row) => row.offsetParent !== null);
      return names.every((name) => rows.some((row) => row.textContent.includes(`, ${name} (tid `)));
    };
    await waitFor(page, 'the profile selector to list every tile', listed, threadNames);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-tracks.png'));
    // Choosing the first tile again closes the selector.
    const firstRow = await page.evaluateHandle((first) => [...document.querySelectorAll('tr[title]')]
      .find((row) => row.offsetParent !== null && row.title.includes(`, ${first} (tid `)), threadNames[0]);
    await firstRow.asElement().click();
    await waitFor(page, 'the profile selector to close', () => [...document.querySelectorAll('tr[title]')]
      .every((row) => row.offsetParent === null));

    // The first step by name, through the sandwich view's searchable table
    // of frames (the flame chart draws its names on a canvas).
    const tab = await page.evaluateHandle(() => [...document.querySelectorAll('div')]
      .find((e) => e.textContent.trim().endsWith('Sandwich') && e.querySelectorAll('div').length === 0));
    await tab.asElement().click();
    await waitFor(page, 'the sandwich view', () => document.body.innerText.includes('Symbol Name'));
    await page.keyboard.down('Control');
    await page.keyboard.press('f');
    await page.keyboard.up('Control');
    await waitFor(page, 'the search box', () => document.activeElement?.nodeName === 'INPUT');
    await page.keyboard.type(firstStep.name);
    // Frames are named by the step's name followed by its arguments.
    await waitFor(page, `a frame named "${firstStep.name}"`, (name) => [...document.querySelectorAll('span, td, div')]
      .some((e) => e.offsetParent !== null && e.textContent.startsWith(`${name} {`)),
                  firstStep.name);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-search.png'));
    checkNoTrouble(trouble);
  });
}

// Steps that touch share their timestamps: a viewer that turns complete
// events into begin and end events sees every step of a tile at the top
// level, never one step inside the one before it.
async function traceNestingCase(binary, workdir, screenshotFile) {
  await withTraceInViewer(binary, workdir, async (page, trace, trouble) => {
    await screenshot(page, screenshotFile);
    const misnested = trouble.warnings.filter((w) => w.includes('Tried to end') || w.includes('still open at end'));
    check(misnested.length === 0,
          `the viewer nested ${misnested.length} step(s) inside the step before them, e.g. ${misnested[0]}`);
    checkNoTrouble(trouble);
  });
}

// The memory map page of a small example, opened from its file: a region in
// its category's colour where it lies, its name and lifetime on hover, the
// phase slider hiding it past its lifetime, search finding it, and the view
// recorded in the URL fragment.
async function memoryMapCase(binary, workdir, screenshotFile) {
  kivo(binary, workdir, ['example', '--tiles', '6', '--layers', '2', '-o', 'p.json']);
  kivo(binary, workdir, ['memory', 'map', 'p.json', '-o', 'map.html']);
  const mapURL = pathToFileURL(path.join(workdir, 'map.html')).href;

  // The page is one file: nothing but the page itself may load.
  const { browser, page, trouble } = await openBrowser(workdir, (url) => url === mapURL || url.startsWith(`${mapURL}#`));
  try {
    await page.goto(mapURL);
    await waitFor(page, 'the page to be ready',
                  () => window.kivoMap !== undefined && document.body.dataset.ready === 'true');
    checkNoTrouble(trouble);
    const slider = await page.evaluate(() => {
      const input = document.getElementById('phase');
      return { type: input.type, min: Number(input.min), max: Number(input.max) };
    });
    check(slider.type === 'range', `#phase is an input of type ${slider.type}`);

    // The largest home region with a later phase at which nothing of its
    // category lies at its centre.
    const pick = await page.evaluate((maxPhase) => {
      const all = window.kivoMap.regions('');
      const covering = (r, tile, at, phase) => r.tile === tile && r.address <= at && at < r.address + r.size
                                               && r.liveFrom <= phase && phase <= r.liveUntil;
      const homes = all.filter((r) => r.category === 'home').sort((p, q) => q.size - p.size);
      for (const region of homes) {
        const centre = region.address + Math.floor(region.size / 2);
        let past = region.liveUntil + 1;
        while (past <= maxPhase && homes.some((r) => covering(r, region.tile, centre, past))) ++past;
        if (past <= maxPhase) return { count: all.length, homes: homes.length, best: { region, centre, past } };
      }
      return { count: all.length, homes: homes.length, best: null };
    }, slider.max);
    check(pick.homes > 0, `the page lists ${pick.count} regions, none of category home`);
    check(pick.best, 'no home region has a later phase that hides it');
    const { region, centre, past } = pick.best;

    // A link to the view around the region opens it: its tile, its first
    // phase and an address range three times its size.
    const view = `tiles=${region.tile}&phase=${region.liveFrom}&from=${Math.max(0x4c000, region.address - region.size).toString(16)}`
                 + `&to=${(region.address + 2 * region.size).toString(16)}`;
    await page.evaluate((fragment) => { location.hash = fragment; }, view);
    await waitFor(page, 'the view of the link', (tile, phase) => {
      const state = window.kivoMap.state();
      return state.tiles.length === 1 && state.tiles[0] === tile && state.phase === phase;
    }, region.tile, region.liveFrom);
    // That link named the tile by its logical number, as links did before;
    // the map writes it by its physical number, as it shows it, and says
    // so; a link of that form opens the same tile.
    const params = new URLSearchParams(await page.evaluate(() => location.hash.slice(1)));
    check(params.get('tiles') === String(region.physical) && params.get('numbering') === 'physical',
          `the map wrote tiles=${params.get('tiles')}&numbering=${params.get('numbering')} for tile ${region.physical} (logical ${region.tile})`);
    await page.evaluate(() => { location.hash = 'tiles=&phase=0'; });
    await waitFor(page, 'no tile chosen', () => window.kivoMap.state().tiles.length === 0);
    await page.evaluate((fragment) => { location.hash = fragment; }, params.toString());
    await waitFor(page, `the map's own link to open tile ${region.physical} again`, (tile) => {
      const state = window.kivoMap.state();
      return state.tiles.length === 1 && state.tiles[0] === tile;
    }, region.tile);
    const width = await page.evaluate((r) => {
      const left = window.kivoMap.locate(r.tile, r.address);
      const right = window.kivoMap.locate(r.tile, r.address + r.size - 1);
      return left && right ? right.x - left.x : 0;
    }, region);
    check(width >= 6, `the region is only ${width} pixels wide in the view ${view}`);
    log(`region: ${JSON.stringify(region)}, ${width.toFixed(1)} px wide`);
    const colour = await page.evaluate((c) => window.kivoMap.categoryColor(c), region.category);
    check(/^#[0-9a-f]{6}$/i.test(colour), `category colour "${colour}" is not #rrggbb`);

    // At the first phase of its life the region shows in its category's
    // colour where it lies.
    await moveSlider(page, region.liveFrom);
    const point = await page.evaluate((r, at) => window.kivoMap.locate(r.tile, at), region, centre);
    check(point && Number.isFinite(point.x) && Number.isFinite(point.y),
          `locate(${region.tile}, ${centre}) gave ${JSON.stringify(point)}`);
    const viewport = page.viewport();
    check(point.x >= 0 && point.x < viewport.width && point.y >= 0 && point.y < viewport.height,
          `the region lies at (${point.x}, ${point.y}), outside the ${viewport.width}x${viewport.height} window`);
    await settle(page);
    const live = await pixelAt(page, point);
    check(near(live, colour), `at phase ${region.liveFrom} the region's centre is ${hex(live)}, not ${colour}`);

    // Hovering it names it, its lifetime and its share of the tile's memory.
    await page.mouse.move(point.x, point.y);
    const lifetime = `phases ${region.liveFrom}..${region.liveUntil}`;
    const { memorySize } = pageData(path.join(workdir, 'map.html'));
    const kib = `of the tile's ${memorySize / 1024} KiB`;
    const share = `(${region.size} bytes, ${((100 * region.size) / memorySize).toFixed(1)}% ${kib})`;
    const tipHolds = (texts) => {
      const tip = document.getElementById('tooltip');
      return tip && !tip.hidden && getComputedStyle(tip).display !== 'none' && texts.every((text) => tip.textContent.includes(text));
    };
    await waitFor(page, `the tooltip to show "${region.name}", "${lifetime}" and "${share}"`, tipHolds, [region.name, lifetime, share]);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-hover.png'));
    await page.mouse.move(0, 0);

    // Past its lifetime the slider hides it.
    await moveSlider(page, past);
    const after = await page.evaluate((r, at) => window.kivoMap.locate(r.tile, at), region, centre);
    check(after, `locate(${region.tile}, ${centre}) gave nothing at phase ${past}`);
    await settle(page);
    const gone = await pixelAt(page, after);
    check(!near(gone, colour), `at phase ${past} the region's centre is still ${hex(gone)}, its category's colour`);

    // Search finds it by name.
    await page.click('#search', { count: 3 });
    await page.keyboard.type(region.name);
    await waitFor(page, `a search hit for "${region.name}"`, (name) => {
      const list = document.getElementById('search-results');
      return list && [...list.children].some((hit) => hit.textContent.includes(name));
    }, region.name);
    await waitFor(page, 'the query in the view', (name) => window.kivoMap.state().query === name, region.name);

    await screenshot(page, screenshotFile);
    // The runtime and reserved band, the whole memory on view: its name,
    // range and size.
    await page.click('#reset-zoom');
    const reserved = await page.evaluate((r) => window.kivoMap.locate(r.tile, 0x54000), region);
    check(reserved, 'the reserved area at 0x54000 is out of view');
    await page.mouse.move(reserved.x, reserved.y);
    const band = ['reserved on every tile (runtime and reserved)', `0x50000..0x58000 (32768 bytes, ${(3276800 / memorySize).toFixed(1)}% ${kib})`];
    await waitFor(page, `the band's tooltip to show ${JSON.stringify(band)}`, tipHolds, band);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-reserved.png'));
    // A tile of the overview: its bytes in use, and their share.
    const cell = await page.evaluate((r) => window.kivoMap.cell(r.tile), region);
    await page.mouse.move(cell.x, cell.y);
    await waitFor(page, 'the overview\'s tooltip to give the share of the tile\'s memory in use', (tail, size) => {
      const tip = document.getElementById('tooltip');
      const used = /(\d+) bytes in use at phase \d+ \(([0-9.]+)% (.*)\)/.exec(tip?.textContent ?? '');
      return used && !tip.hidden && used[3] === tail && used[2] === ((100 * Number(used[1])) / size).toFixed(1);
    }, kib, memorySize);
    await page.mouse.move(0, 0);
    checkNoTrouble(trouble);
  } finally {
    await browser.close();
  }
}

// Returns the rendezvous of `report`: the synchronisation steps that take
// part in one (active), by phase and epoch, each as {key ("phase:epoch"),
// arrivals ({tile, sample}), rel (their starts as signed offsets from the
// first's: the counter may wrap between them), last (the first to arrive
// last), waited (the cycles all of them waited for the last)}.
function rendezvousOf(report) {
  const groups = new Map();
  for (const t of report.tiles) {
    for (const x of t.samples) {
      if (x.step.kind !== 'Synchronization' || !x.step.metadata.some((m) => m.name === 'active' && m.value === 'true')) continue;
      const k = `${x.step.phase}:${x.step.epoch}`;
      if (!groups.has(k)) groups.set(k, []);
      groups.get(k).push({ tile: t.physical_tile, sample: x });
    }
  }
  return [...groups].map(([key, arrivals]) => {
    const at = arrivals[0].sample.start_cycle;
    const rel = arrivals.map((a) => { const d = (a.sample.start_cycle - at) >>> 0; return d >= 2 ** 31 ? d - 2 ** 32 : d; });
    let last = 0;
    rel.forEach((r, i) => { if (r > rel[last]) last = i; });
    return { key, arrivals, rel, last, waited: rel.reduce((sum, r) => sum + rel[last] - r, 0) };
  });
}

// Returns the JSON data of a page that kivo wrote.
function pageData(file) {
  const html = fs.readFileSync(file, 'utf8');
  return JSON.parse(/<script id="kivo-data" type="application\/json">([\s\S]*?)<\/script>/.exec(html)[1]);
}

// On the timeline page of `report` (whose JSON data is `data`): the critical
// path's table adds up to the run (from the first start to the last end of
// the report), its band marks a step of the path on the tracks until it is
// switched off, a click on a tile of the tables of what held the card shows
// that tile on the tracks, and the what-if panel shows the run the data
// predicts for the kernel, factor or tile chosen in its selects, and a
// tile's cycles on the path as the report gives them.
async function limitsOfTheRun(page, report, data, screenshotFile) {
  const cyclesOf = (sample) => (sample.end_cycle - sample.start_cycle) >>> 0;
  // Cycles as signed offsets from the report's first sample: the counter may wrap.
  const origin = report.tiles[0].samples[0].start_cycle;
  const at = (c) => { const d = (c - origin) >>> 0; return d >= 2 ** 31 ? d - 2 ** 32 : d; };
  let first = Infinity;
  let last = -Infinity;
  for (const t of report.tiles) {
    for (const x of t.samples) {
      first = Math.min(first, at(x.start_cycle));
      last = Math.max(last, at(x.start_cycle) + cyclesOf(x));
    }
  }
  const run = last - first;
  const table = await page.evaluate(() => ({
    rows: [...document.querySelectorAll('#path tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)),
    total: [...document.querySelector('#path tfoot tr').children].map((td) => td.textContent),
  }));
  const sum = table.rows.reduce((total, r) => total + Number(r[2]), 0);
  check(sum === run && table.total[2] === String(run) && table.rows.length === data.criticalPath.works.length + 2,
        `the critical path's ${table.rows.length} rows add up to ${sum} (total ${table.total[2]}), not the run's ${run} cycles`);
  // The path's cycles on its tiles' samples, each less its wait at a
  // rendezvous for the last tile, are the path's cycles by kind.
  const pathCycles = data.criticalPath.kinds.reduce((total, c) => total + c, 0);
  check(await page.evaluate(() => window.kivoTimeline.pathCycles()) === pathCycles,
        `the path's samples on the page do not hold its ${pathCycles} cycles`);

  // The band under the longest compute step of the path, gone once switched off.
  const steps = data.criticalPath.steps;
  let longest = null;
  for (let k = 0; k < steps.length; k += 2) {
    const t = report.tiles[steps[k]];
    const x = t.samples[steps[k + 1]];
    if (x.step.kind === 'Compute' && (!longest || cyclesOf(x) > longest.cycles)) longest = { tile: t.physical_tile, index: steps[k + 1], cycles: cyclesOf(x) };
  }
  check(longest, 'the critical path has no compute step');
  await page.evaluate((t, i) => window.kivoTimeline.zoomTo(t, i), longest.tile, longest.index);
  await settle(page);
  const point = await page.evaluate((t, i) => window.kivoTimeline.locate(t, i), longest.tile, longest.index);
  check(point, `the path's step ${longest.index} of tile ${longest.tile} is not in view`);
  // The band lies under the step, 11 pixels below the middle of its track.
  const band = { x: point.x, y: point.y + 11 };
  const red = await pixelAt(page, band);
  check(red.join() === '214,39,40', `under the path's step the tracks are rgb(${red}), not the path's colour`);
  await page.click('#show-path');
  await settle(page);
  const off = await pixelAt(page, band);
  check(off.join() !== red.join(), 'the path\'s band stays once switched off');
  await page.click('#show-path');

  // A tile of the tables of what held the card, at its worst phase for its own work.
  const mostCaused = data.delayCosts.tiles.reduce((a, b) => (b.caused > a.caused ? b : a));
  const slowest = data.ownWork[0];
  for (const [id, want] of [['held-by-tile', { tile: mostCaused.tile }], ['own-work', { tile: slowest.tile, phase: slowest.phase }]]) {
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.evaluate((table) => document.querySelector(`#${table} tbody tr`).click(), id);
    const shown = await page.evaluate(() => ({ ...window.kivoTimeline.state(), box: document.getElementById('tracks').getBoundingClientRect().toJSON(),
                                               height: window.innerHeight }));
    check(shown.tiles[0] === want.tile && (want.phase === undefined || shown.phase === want.phase) && shown.box.top >= 0 &&
          shown.box.top < shown.height, `the first row of #${id} showed ${JSON.stringify(shown)}, not ${JSON.stringify(want)} in view`);
  }

  // The what-if panel, driven by its selects: kernels at factors, and the
  // tile the path ends on (at the tile factor only).
  const { whatIf } = data;
  const figures = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#what-if-figures td[data-figure]')]
    .map((td) => [td.dataset.figure, td.textContent])));
  const kernels = whatIf.kernels.slice(0, 2);
  for (const [kernel, factor] of [[kernels[0], 0.5], [kernels[kernels.length - 1], 2]]) {
    await page.select('#what-if-work', `kernel:${kernel.name}`);
    await page.select('#what-if-factor', String(factor));
    const run = kernel.runs[whatIf.factors.indexOf(factor)];
    const onPath = data.criticalPath.works.filter((w) => w.kernel && w.name === kernel.name).reduce((total, w) => total + w.cycles, 0);
    const shown = await figures();
    check(shown.run === String(run) && shown.gain === String(Math.abs(whatIf.run - run)) && shown['on-path'] === String(onPath),
          `the what-if panel shows ${JSON.stringify(shown)} for ${kernel.name} at ${factor}, not a run of ${run} with ${onPath} cycles on the path`);
  }
  // The path's cycles on a tile, from the report: each of its path steps'
  // cycles, a synchronisation step's less its wait for the last of its rendezvous.
  const lastArrival = new Map(rendezvousOf(report).map((r) => [r.key, at(r.arrivals[r.last].sample.start_cycle)]));
  const row = report.tiles.findIndex((t) => t.physical_tile === data.criticalPath.endTile);
  let onPath = 0;
  for (let k = 0; k < steps.length; k += 2) {
    if (steps[k] !== row) continue;
    const x = report.tiles[row].samples[steps[k + 1]];
    const arrival = x.step.metadata.some((m) => m.name === 'active' && m.value === 'true')
      ? lastArrival.get(`${x.step.phase}:${x.step.epoch}`) : undefined;
    const start = at(x.start_cycle);
    const wait = x.step.kind === 'Synchronization' && arrival !== undefined
      ? Math.max(0, Math.min(arrival, start + cyclesOf(x)) - start) : 0;
    onPath += cyclesOf(x) - wait;
  }
  await page.evaluate(() => document.getElementById('what-if-work').scrollIntoView({ block: 'center' }));
  await screenshot(page, screenshotFile.replace(/\.png$/, '-what-if.png'));
  await page.select('#what-if-work', `tile:${data.criticalPath.endTile}`);
  const tile = whatIf.tiles.find((t) => t.tile === data.criticalPath.endTile);
  const shown = { ...(await figures()), factor: await page.evaluate(() => document.getElementById('what-if-factor').value) };
  check(shown.run === String(tile.run) && shown['on-path'] === String(onPath) && shown.factor === String(whatIf.tileFactor),
        `the what-if panel shows ${JSON.stringify(shown)} for tile ${tile.tile}, not a run of ${tile.run} at ${whatIf.tileFactor} ` +
        `with ${onPath} cycles on the path`);
}

// The timeline page of a small profiled example, opened from its file: a
// known step's cycles on hover, a search and a row of the step table
// counting as many samples as the report has, the wheel zooming, a click on
// the glance opening a tile at a phase, and the URL fragment reopening the
// same view.
async function timelineCase(binary, workdir, screenshotFile) {
  kivo(binary, workdir, ['example', '--tiles', '6', '--layers', '2', '-o', 'p.cbor', '--host-result', 'h.bin',
                         '--granularity', 'step']);
  kivo(binary, workdir, ['profile', 'layout', 'p.cbor', '-g', 'step', '-o', 'l.cbor']);
  kivo(binary, workdir, ['profile', 'decode', 'l.cbor', 'h.bin', '--clock-hz', '1850000000', '-o', 'r.json']);
  const cyclesOf = (sample) => (sample.end_cycle - sample.start_cycle) >>> 0;
  {
    // The longest step of the second tile made longer than 16 bits count,
    // so that the page must widen the narrow columns it keeps cycles in.
    const file = path.join(workdir, 'r.json');
    const report = JSON.parse(fs.readFileSync(file, 'utf8'));
    const samples = report.tiles[1].samples;
    const longest = samples.reduce((best, s, i) => (cyclesOf(s) > cyclesOf(samples[best]) ? i : best), 0);
    samples[longest].end_cycle = (samples[longest].end_cycle + 70000) % 2 ** 32;
    // At the rendezvous that waits most, the tile that arrives next to last
    // made to arrive with the last one, so that two tie.
    const most = rendezvousOf(report).reduce((a, b) => (b.waited > a.waited ? b : a));
    let next = -1;
    most.rel.forEach((r, i) => { if (i !== most.last && (next < 0 || r > most.rel[next])) next = i; });
    most.arrivals[next].sample.start_cycle = most.arrivals[most.last].sample.start_cycle;
    fs.writeFileSync(file, JSON.stringify(report));
  }
  kivo(binary, workdir, ['profile', 'page', 'r.json', '-o', 'timeline.html', '--map-page', 'map.html']);
  const report = JSON.parse(fs.readFileSync(path.join(workdir, 'r.json'), 'utf8'));
  const pageURL = pathToFileURL(path.join(workdir, 'timeline.html')).href;

  // The page is one file: nothing but the page itself may load.
  const allowed = new Set([pageURL]);
  const { browser, page, trouble } = await openBrowser(workdir, (url) => allowed.has(url.split('#')[0]));
  try {
    await page.goto(pageURL);
    await waitFor(page, 'the page to be ready',
                  () => window.kivoTimeline !== undefined && document.body.dataset.ready === 'true');
    checkNoTrouble(trouble);
    const total = report.tiles.reduce((sum, tile) => sum + tile.samples.length, 0);
    check(await page.evaluate(() => window.kivoTimeline.samples()) === total, `the page does not hold all ${total} samples`);
    await screenshot(page, screenshotFile);

    // Hovering a step shows its name, the cycles the report holds for it
    // and its own metadata: the longest step of the second tile (made longer
    // above), and a step
    // of the last tile that differs from the same step on the first tile in
    // its metadata alone (the page keeps such steps as variants of one).
    const stepFields = (s) => JSON.stringify([s.step.phase, s.step.epoch, s.step.kind, s.step.operation, s.step.kernel]);
    const hovered = [];
    {
      const tile = report.tiles[1];
      let index = 0;
      tile.samples.forEach((sample, i) => { if (cyclesOf(sample) > cyclesOf(tile.samples[index])) index = i; });
      hovered.push([tile, index]);
      const last = report.tiles[report.tiles.length - 1];
      const onFirst = new Map(report.tiles[0].samples.map((s) => [stepFields(s), JSON.stringify(s.step.metadata)]));
      const variant = last.samples.findIndex((s) => onFirst.has(stepFields(s)) && onFirst.get(stepFields(s)) !== JSON.stringify(s.step.metadata));
      check(variant >= 0, 'the example has no step whose metadata differ between tiles');
      hovered.push([last, variant]);
    }
    for (const [tile, index] of hovered) {
      const sample = tile.samples[index];
      await page.evaluate((t, i) => window.kivoTimeline.zoomTo(t, i), tile.physical_tile, index);
      await settle(page);
      const point = await page.evaluate((t, i) => window.kivoTimeline.locate(t, i), tile.physical_tile, index);
      check(point, `sample ${index} of tile ${tile.physical_tile} is not in view after zooming to it`);
      await page.mouse.move(point.x, point.y);
      // The lower median of the step's samples across the card, worked out here.
      const workOf = (s) => (s.step.kernel ? `k=${s.step.kernel}` : `n=${s.step.operation.replace(/[0-9]+/g, '*')}`);
      const same = (s) => s.step.phase === sample.step.phase && s.step.epoch === sample.step.epoch &&
                          s.step.kind === sample.step.kind && workOf(s) === workOf(sample);
      const all = report.tiles.flatMap((t) => t.samples.filter(same).map(cyclesOf)).sort((a, b) => a - b);
      const median = all[Math.floor((all.length - 1) / 2)];
      const wanted = [sample.step.operation, `${cyclesOf(sample)} cycles`, `phase ${sample.step.phase}, epoch ${sample.step.epoch}`,
                      `kind ${sample.step.kind}`, ...sample.step.metadata.map((m) => `${m.name} = ${m.value}`),
                      `${(cyclesOf(sample) / median).toFixed(2)}x the step's median of ${median} cycles across tiles`];
      await waitFor(page, `the tooltip to show ${JSON.stringify(wanted)}`, (texts) => {
        const tip = document.getElementById('tooltip');
        return tip && !tip.hidden && texts.every((text) => tip.textContent.includes(text));
      }, wanted);
      if (tile === report.tiles[1]) await screenshot(page, screenshotFile.replace(/\.png$/, '-hover.png'));
      await page.mouse.move(0, 0);
    }

    // A search by kernel name marks as many samples as the report has of it,
    // on as many tiles.
    const kernel = report.tiles.flatMap((t) => t.samples).find((s) => s.step.kernel !== '').step.kernel;
    const query = kernel.toUpperCase();
    const matches = (s) => s.step.operation.toLowerCase().includes(kernel) || s.step.kernel.toLowerCase().includes(kernel);
    const expected = report.tiles.reduce((sum, t) => sum + t.samples.filter(matches).length, 0);
    const expectedTiles = report.tiles.filter((t) => t.samples.some(matches)).length;
    await page.click('#search', { count: 3 });
    await page.keyboard.type(query);
    const counted = (n, tiles) => `${n} sample${n === 1 ? '' : 's'} on ${tiles} tile${tiles === 1 ? '' : 's'}`;
    await waitFor(page, `the search to count ${expected} samples on ${expectedTiles} tiles`, (wanted) =>
      document.getElementById('search-count').textContent.startsWith(`${wanted}: step name or kernel holds`),
                  counted(expected, expectedTiles));
    await screenshot(page, screenshotFile.replace(/\.png$/, '-search.png'));

    // The kernel alone, by its whole name: only the samples that run it,
    // not the steps named after it.
    const runs = (s) => s.step.kernel === kernel;
    const kernelSamples = report.tiles.reduce((sum, t) => sum + t.samples.filter(runs).length, 0);
    const kernelTiles = report.tiles.filter((t) => t.samples.some(runs)).length;
    await page.click('#search', { count: 3 });
    await page.keyboard.type(`kernel:"${kernel}"`);
    await waitFor(page, `kernel:"${kernel}" to count ${kernelSamples} samples`, (wanted) =>
      document.getElementById('search-count').textContent === wanted,
                  `${counted(kernelSamples, kernelTiles)}: kernel is "${kernel}"`);
    check(kernelSamples < expected, `the example's steps named after ${kernel} are not fewer than those that mention it`);
    // A metadata value by its entry's name: the samples whose own metadata
    // hold it (steps alike but for their metadata are told apart).
    {
      const entry = report.tiles[report.tiles.length - 1].samples.flatMap((x) => x.step.metadata)
        .find((m) => m.name === 'row' || m.name === 'output_block_row') ?? report.tiles[0].samples[0].step.metadata[0];
      const has = (x) => x.step.metadata.some((m) => m.name === entry.name && m.value.toLowerCase() === entry.value.toLowerCase());
      const n = report.tiles.reduce((sum, t) => sum + t.samples.filter(has).length, 0);
      const tiles = report.tiles.filter((t) => t.samples.some(has)).length;
      await page.click('#search', { count: 3 });
      await page.keyboard.type(`meta:${entry.name}="${entry.value}"`);
      await waitFor(page, `meta:${entry.name}="${entry.value}" to count ${n} samples`, (wanted) =>
        document.getElementById('search-count').textContent === wanted,
                    `${counted(n, tiles)}: metadata ${entry.name.toLowerCase()} is "${entry.value.toLowerCase()}"`);
    }
    // A search that finds nothing says so; one action clears it.
    await page.click('#search', { count: 3 });
    await page.keyboard.type('kernel:"no such kernel"');
    await waitFor(page, 'a search of nothing to say so', () =>
      document.getElementById('search-count').textContent === 'no sample matches: kernel is "no such kernel"');
    await page.click('#clear-filters');
    await waitFor(page, 'the filters to clear', () =>
      window.kivoTimeline.state().query === '' && document.getElementById('search-count').textContent === '' &&
      document.getElementById('search').value === '');

    // A row of the step table, once the search is cleared, marks the samples
    // of its step (phase, epoch and kind) on every tile.
    await page.click('#search', { count: 3 });
    await page.keyboard.press('Backspace');
    await waitFor(page, 'the search to clear', () => window.kivoTimeline.state().query === '');
    await waitFor(page, 'the step table', () => document.querySelector('#steps tbody tr[data-step]') !== null);
    // A row is one kind of work in one step: its kernel, or for a step
    // without one its name with every number as "*".
    const key = await page.evaluate(() => document.querySelector('#steps tbody tr[data-step]').dataset.step);
    const [phase, epoch, kind] = key.split(':').map(Number);
    const work = key.split(':').slice(3).join(':');
    const kinds = ['Exchange', 'Compute', 'Synchronization', 'Idle'];
    const workOf = (s) => (s.step.kernel ? `k=${s.step.kernel}` : `n=${s.step.operation.replace(/[0-9]+/g, '*')}`);
    const ofStep = (s) => s.step.phase === phase && s.step.epoch === epoch && s.step.kind === kinds[kind] && workOf(s) === work;
    const stepSamples = report.tiles.reduce((sum, t) => sum + t.samples.filter(ofStep).length, 0);
    const stepTiles = report.tiles.filter((t) => t.samples.some(ofStep)).length;
    // Clicked in the page at once: the table may redraw as the search clears.
    await page.evaluate(() => document.querySelector('#steps tbody tr[data-step]').click());
    await waitFor(page, `the step row to mark ${stepSamples} samples on ${stepTiles} tiles`, (wanted) =>
      document.getElementById('search-count').textContent.startsWith(`${wanted}: step of phase`),
                  counted(stepSamples, stepTiles));
    // ... and takes the tracks to the step's slowest sample: its tile first,
    // its phase on view.
    let slowest = null;
    for (const t of report.tiles) {
      for (const s of t.samples.filter(ofStep)) {
        const c = cyclesOf(s);
        if (!slowest || c > slowest.cycles || (c === slowest.cycles && t.physical_tile < slowest.tile)) slowest = { tile: t.physical_tile, cycles: c };
      }
    }
    const shown = await page.evaluate(() => window.kivoTimeline.state());
    check(shown.tiles[0] === slowest.tile && shown.phase === phase,
          `the row showed tile ${shown.tiles[0]} at phase ${shown.phase}, not the slowest tile ${slowest.tile} at phase ${phase}`);
    // The next match is the next marked sample: one of the step's.
    await page.click('#next-match');
    await waitFor(page, 'the next match to show the next marked sample', (before) => {
      const s = window.kivoTimeline.state();
      return s.t0 !== before.t0 || s.tiles[0] !== before.tiles[0];
    }, shown);
    const next = await page.evaluate(() => window.kivoTimeline.state());
    check(next.phase === phase && report.tiles.some((t) => t.physical_tile === next.tiles[0] && t.samples.some(ofStep)),
          `the next match showed tile ${next.tiles[0]} at phase ${next.phase}, which has no sample of the marked step`);
    // The exports: the marked samples, one line each, and the whole table.
    const marked = (await page.evaluate(() => window.kivoTimeline.exportText('marked'))).trim().split('\r\n');
    check(marked.length === stepSamples + 1 && marked.slice(1).every((line) => line.split(',')[2] === String(phase)),
          `the marked samples' CSV has ${marked.length - 1} lines, not ${stepSamples} of phase ${phase}`);
    const steps = new Set(report.tiles.flatMap((t) => t.samples.map((s) => `${s.step.phase}:${s.step.epoch}:${s.step.kind}:${workOf(s)}`)));
    const table = (await page.evaluate(() => window.kivoTimeline.exportText('steps'))).trim().split('\r\n');
    check(table.length === steps.size + 1 && table[0].startsWith('phase,epoch,kind,step,'),
          `the table's CSV has ${table.length - 1} rows, not one for each of the ${steps.size} steps`);
    const figures = JSON.parse(await page.evaluate(() => window.kivoTimeline.exportText('figures')));
    check(figures.steps.length === steps.size, `the table's JSON has ${figures.steps.length} steps, not ${steps.size}`);

    // The wheel over the tracks narrows the visible range around the pointer.
    await page.evaluate(() => document.getElementById('whole-run').click());
    const before = await page.evaluate(() => window.kivoTimeline.state());
    const box = await page.evaluate(() => { const b = document.getElementById('tracks').getBoundingClientRect(); return { x: b.left, y: b.top, width: b.width }; });
    await page.mouse.move(box.x + box.width / 2, box.y + 40);
    // One notch of the wheel narrows it by half again, a key by as much.
    await page.mouse.wheel({ deltaY: -100 });
    await waitFor(page, 'a notch of the wheel to zoom in 1.5 times', (span) => {
      const s = window.kivoTimeline.state();
      return Math.abs((s.t1 - s.t0) * 1.5 - span) < span * 1e-6;
    }, before.t1 - before.t0);
    const notched = await page.evaluate(() => window.kivoTimeline.state());
    // Keys act once no field of the header has them: a click on the tracks' names.
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.keyboard.press('+');
    await page.keyboard.press('ArrowRight');
    await waitFor(page, 'the + key to zoom in and the right arrow to pan', (span, t0) => {
      const s = window.kivoTimeline.state();
      return Math.abs((s.t1 - s.t0) * 1.5 - span) < span * 1e-6 && s.t0 > t0;
    }, notched.t1 - notched.t0, notched.t0);

    // A click on the glance opens the clicked tile at the clicked phase, and
    // the link to the memory map follows the phase.
    const glance = await page.evaluate(() => { const b = document.getElementById('glance').getBoundingClientRect(); return { x: b.left, y: b.top, width: b.width, height: b.height }; });
    await page.mouse.click(glance.x + glance.width - 3, glance.y + 2);
    const opened = await page.evaluate(() => window.kivoTimeline.state());
    check(opened.phase !== before.phase || opened.tiles[0] !== before.tiles[0],
          `a click on the glance left the view at phase ${opened.phase}, tiles ${opened.tiles}`);
    // Both pages name tiles by their physical numbers, and the link says so.
    const href = await page.evaluate(() => document.getElementById('map-link').getAttribute('href'));
    check(href === `map.html#phase=${opened.phase}&tiles=${opened.tiles.join(',')}&numbering=physical`,
          `the map link is ${href} at phase ${opened.phase} with tiles ${opened.tiles}`);

    // The glance coloured by cycles on one scale: the key says so, the
    // fragment keeps it, and the scale runs from the fewest to the most
    // cycles of any tile in any phase.
    await page.select('#glance-colour', 'cycles');
    const cells = new Map();
    for (const t of report.tiles) {
      for (const s of t.samples) {
        const k = `${t.physical_tile}:${s.step.phase}`;
        cells.set(k, (cells.get(k) ?? 0) + cyclesOf(s));
      }
    }
    const nonzero = [...cells.values()].filter((v) => v > 0);
    const ends = `${Math.min(...nonzero)}||${Math.max(...nonzero)}`;
    await waitFor(page, `the key of the cycles scale from ${ends}`, (wanted) => {
      const key = document.getElementById('scale');
      return key.textContent.startsWith('cycles in the phase, one scale for all phases') &&
             [...key.querySelectorAll('.ends span')].map((e) => e.textContent).join('|') === wanted &&
             location.hash.includes('colour=cycles');
    }, ends);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-cycles.png'));

    // The wheel over the glance zooms its rows and phases; the marks still
    // count every sample; a double click shows the whole card again.
    const marksBefore = await page.evaluate(() => window.kivoTimeline.marked());
    await page.mouse.move(glance.x + 80, glance.y + 4);
    await page.mouse.wheel({ deltaY: -300 });
    await waitFor(page, 'the glance to zoom in', () => location.hash.includes('glance='));
    const zoomedMarks = await page.evaluate(() => window.kivoTimeline.marked());
    check(zoomedMarks.samples === marksBefore.samples, `zooming the glance changed the marked samples from ${marksBefore.samples} to ${zoomedMarks.samples}`);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-glance-zoomed.png'));

    // The step table sorted by its median, smallest first (two clicks).
    const sortedBy = async () => page.evaluate(() => [...document.querySelectorAll('#steps thead th')]
      .map((th) => `${th.textContent}${th.classList.contains('sorted') ? (th.classList.contains('up') ? '+' : '-') : ''}`).join('|'));
    const medianHeading = await page.evaluateHandle(() => [...document.querySelectorAll('#steps thead th')].find((th) => th.textContent === 'median'));
    await medianHeading.click();
    await medianHeading.click();
    const sorted = await sortedBy();
    check(sorted.includes('median+'), `two clicks on "median" sorted the table as ${sorted}`);
    const firstRows = await page.evaluate(() => [...document.querySelectorAll('#steps tbody tr[data-step]')].slice(0, 5).map((r) => r.dataset.step).join());

    // The fragment reopens the same view, the table's sort included.
    await page.reload();
    await waitFor(page, 'the page to be ready again', () => document.body.dataset.ready === 'true');
    const reopened = await page.evaluate(() => window.kivoTimeline.state());
    check((await sortedBy()) === sorted &&
          (await page.evaluate(() => [...document.querySelectorAll('#steps tbody tr[data-step]')].slice(0, 5).map((r) => r.dataset.step).join())) === firstRows,
          `the reopened table is sorted as ${await sortedBy()}, not ${sorted}`);
    check(reopened.phase === opened.phase && reopened.tiles.join() === opened.tiles.join() && reopened.step === key &&
          (await page.evaluate(() => document.getElementById('glance-colour').value)) === 'cycles' &&
          Math.abs(reopened.t0 - opened.t0) < 1e-3 && Math.abs(reopened.t1 - opened.t1) < 1e-3,
          `the fragment reopened ${JSON.stringify(reopened)}, not ${JSON.stringify(opened)}`);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-reopened.png'));

    // The kernels table: a kernel's median and slowest sample across every
    // phase, worked out here, and a click on its row shows that sample.
    {
      const runsIt = (s) => s.step.kernel === kernel;
      let slowestRun = null;
      const all = [];
      for (const t of report.tiles) {
        for (const s of t.samples.filter(runsIt)) {
          all.push(cyclesOf(s));
          if (!slowestRun || cyclesOf(s) > slowestRun.cycles) slowestRun = { tile: t.physical_tile, phase: s.step.phase, cycles: cyclesOf(s) };
        }
      }
      all.sort((a, b) => a - b);
      const median = all[Math.floor((all.length - 1) / 2)];
      const row = await page.evaluate((name) => {
        const tr = [...document.querySelectorAll('#kernels tbody tr')].find((r) => r.children[1]?.textContent === name);
        return tr ? [...tr.children].map((td) => td.textContent) : null;
      }, kernel);
      const tie = all.filter((c) => c === slowestRun.cycles).length;
      const slowestText = `${slowestRun.tile}, phase ${slowestRun.phase}: ${slowestRun.cycles}${tie > 1 ? ` (${tie} samples tie)` : ''}`;
      check(row && row[6] === String(median) && row[8] === slowestText,
            `the kernels table shows ${JSON.stringify(row)} for ${kernel}, not median ${median} and slowest ${JSON.stringify(slowestRun)}`);
      await page.evaluate((name) => [...document.querySelectorAll('#kernels tbody tr')]
        .find((r) => r.children[1]?.textContent === name).click(), kernel);
      await waitFor(page, `the kernel's row to show its slowest sample on tile ${slowestRun.tile}`, (want) => {
        const s = window.kivoTimeline.state();
        return s.tiles[0] === want.tile && s.phase === want.phase && s.query === `kernel:"${want.kernel}"`;
      }, { ...slowestRun, kernel });
      await screenshot(page, screenshotFile.replace(/\.png$/, '-kernel.png'));
    }

    // Where the card waits: the rendezvous whose tiles waited most, worked
    // out here from the synchronisation steps that take part (active).
    {
      // Each rendezvous's last tile, and how many arrived last together: the
      // first of them and how many tied.
      const meetings = rendezvousOf(report).map(({ key, arrivals, rel, last, waited }) => {
        const first = rel.indexOf(Math.min(...rel));
        const tied = rel.filter((r) => r === rel[last]).length;
        return { key, waited, tile: arrivals[last].tile, tiles: arrivals.length, firstTile: arrivals[first].tile,
                 firstWait: rel[last] - rel[first], lastTile: tied > 1 ? `${arrivals[last].tile}, ${tied} tied` : String(arrivals[last].tile) };
      });
      const most = meetings.reduce((a, b) => (b.waited > a.waited ? b : a));
      const rows = await page.evaluate(() => [...document.querySelectorAll('#waiting tbody tr[data-index]')]
        .map((tr) => [...tr.children].map((td) => td.textContent)));
      const top = rows[0];
      check(`${top[0]}:${top[1]}` === most.key && top[5] === String(most.waited) && top[6] === most.lastTile,
            `the waiting table's first row is ${JSON.stringify(top)}, not ${JSON.stringify(most)}`);
      const byKey = new Map(meetings.map((m) => [m.key, m]));
      const wrong = rows.find((r) => r[1] !== '-' && byKey.get(`${r[0]}:${r[1]}`)?.lastTile !== r[6]);
      // Every phase has a row: those no rendezvous opens too.
      const phases = new Set(report.tiles.flatMap((t) => t.samples.map((x) => x.step.phase)));
      const listed = await page.evaluate(() => document.getElementById('waiting-summary').textContent);
      const without = [...phases].filter((p) => !meetings.some((m) => m.key.startsWith(`${p}:`))).length;
      check(listed.includes(`also lists the ${without} phases that no rendezvous opens`),
            `the waiting table does not list the ${without} phases without a rendezvous: ${listed}`);
      check(!wrong, `the waiting table's row ${JSON.stringify(wrong)} does not name ${byKey.get(`${wrong?.[0]}:${wrong?.[1]}`)?.lastTile}`);
      // The report was made to have two tiles arrive last together at one.
      check(rows.some((r) => r[6].endsWith(', 2 tied')), 'the waiting table shows no rendezvous where two tiles tied for last');
      await page.evaluate(() => document.querySelector('#waiting tbody tr').click());
      await waitFor(page, `its row to show tile ${most.tile}`, (tile) => window.kivoTimeline.state().tiles[0] === tile, most.tile);
      // The tile that arrived first waits longest: its synchronisation step
      // says how long, and for which tile.
      const [phase, epoch] = most.key.split(':').map(Number);
      const first = report.tiles.find((t) => t.physical_tile === most.firstTile);
      const index = first.samples.findIndex((x) => x.step.kind === 'Synchronization' && x.step.phase === phase &&
                                                   x.step.epoch === epoch);
      await page.evaluate((t, i) => window.kivoTimeline.zoomTo(t, i), most.firstTile, index);
      await settle(page);
      const point = await page.evaluate((t, i) => window.kivoTimeline.locate(t, i), most.firstTile, index);
      check(point, `the synchronisation step of tile ${most.firstTile} is not in view`);
      await page.mouse.move(point.x, point.y);
      const said = `waited ${most.firstWait} cycles for the last of the ${most.tiles} tiles of its rendezvous, tile ${most.tile}`;
      await waitFor(page, `the tooltip to say "${said}"`, (text) => {
        const tip = document.getElementById('tooltip');
        return tip && !tip.hidden && tip.textContent.includes(text);
      }, said);
      await screenshot(page, screenshotFile.replace(/\.png$/, '-waiting.png'));
      await page.mouse.move(0, 0);
    }

    // What limits the run, checked against the report and the figures kivo
    // wrote into the page.
    await limitsOfTheRun(page, report, pageData(path.join(workdir, 'timeline.html')), screenshotFile);
    checkNoTrouble(trouble);

    // Back steps to the view before the last change, Forward to it again.
    const beforeWhole = await page.evaluate(() => window.kivoTimeline.state());
    await page.evaluate(() => document.getElementById('whole-run').click());
    const whole = await page.evaluate(() => window.kivoTimeline.state());
    await page.goBack();
    await waitFor(page, 'Back to return to the view before', (t0) => Math.abs(window.kivoTimeline.state().t0 - t0) < 1e-3, beforeWhole.t0);
    await page.goForward();
    await waitFor(page, 'Forward to show the whole run again', (t0) => Math.abs(window.kivoTimeline.state().t0 - t0) < 1e-3, whole.t0);

    // The link opens the memory map at the same phase with the same tiles.
    kivo(binary, workdir, ['memory', 'map', 'p.cbor', '-o', 'map.html', '--timeline-page', 'timeline.html']);
    const mapURL = pathToFileURL(path.join(workdir, 'map.html')).href;
    allowed.add(mapURL);
    const linkedTiles = await page.evaluate(() => window.kivoTimeline.state().tiles.map((t) => window.kivoTimeline.logical(t)));
    await page.evaluate(() => document.getElementById('map-link').click());
    await waitFor(page, 'the memory map to be ready', () => window.kivoMap !== undefined && document.body.dataset.ready === 'true');
    const mapState = await page.evaluate(() => window.kivoMap.state());
    check(mapState.phase === whole.phase && mapState.tiles.join() === linkedTiles.join(),
          `the map opened at phase ${mapState.phase} with tiles ${mapState.tiles}, not ${whole.phase} with ${linkedTiles}`);
    checkNoTrouble(trouble);
  } finally {
    await browser.close();
  }
}

// Writes the timeline page of a small profiled example into `workdir`, and
// returns its report, the page's file URL and a cycle's signed offset from
// the report's first sample (the counter may wrap).
function timelineOfExample(binary, workdir, change = () => {}) {
  kivo(binary, workdir, ['example', '--tiles', '6', '--layers', '2', '-o', 'p.cbor', '--host-result', 'h.bin',
                         '--granularity', 'step']);
  kivo(binary, workdir, ['profile', 'layout', 'p.cbor', '-g', 'step', '-o', 'l.cbor']);
  kivo(binary, workdir, ['profile', 'decode', 'l.cbor', 'h.bin', '--clock-hz', '1850000000', '-o', 'r.json']);
  {
    const file = path.join(workdir, 'r.json');
    const report = JSON.parse(fs.readFileSync(file, 'utf8'));
    change(report);
    fs.writeFileSync(file, JSON.stringify(report));
  }
  kivo(binary, workdir, ['profile', 'page', 'r.json', '-o', 'timeline.html', '--map-page', 'map.html']);
  const report = JSON.parse(fs.readFileSync(path.join(workdir, 'r.json'), 'utf8'));
  const origin = report.tiles[0].samples[0].start_cycle;
  const at = (c) => { const d = (c - origin) >>> 0; return d >= 2 ** 31 ? d - 2 ** 32 : d; };
  return { report, at, pageURL: pathToFileURL(path.join(workdir, 'timeline.html')).href };
}

// The timeline page as a person drives it: the marked samples walked on
// the chosen tiles only, in time order, with their count; a table's row
// bringing the tracks into sight; filters that combine, each its chip.
async function timelineDrivingCase(binary, workdir, screenshotFile) {
  // A metadata value that holds another: on the last tile, each entry
  // that has the first sample's first value gets a 1 before it (as layer
  // 19 holds layer 9).
  let entry = null;
  const { report, at, pageURL } = timelineOfExample(binary, workdir, (r) => {
    entry = r.tiles[0].samples.flatMap((x) => x.step.metadata).find((m) => /^[0-9]+$/.test(m.value));
    for (const x of r.tiles[r.tiles.length - 1].samples) {
      for (const m of x.step.metadata) if (m.name === entry.name && m.value === entry.value) m.value = `1${m.value}`;
    }
  });
  check(entry, 'the example has no metadata entry with a number for its value');
  const { browser, page, trouble } = await openBrowser(workdir, (url) => url.split('#')[0] === pageURL);
  // Opened afresh each time: a new fragment alone would keep the span on view.
  const open = async (fragment) => {
    await page.goto('about:blank');
    await page.goto(`${pageURL}${fragment}`);
    await waitFor(page, `the page at ${fragment} to be ready`,
                  () => window.kivoTimeline !== undefined && document.body.dataset.ready === 'true');
  };
  const shot = (what) => screenshot(page, screenshotFile.replace(/\.png$/, `-${what}.png`));
  try {
    // The kernel with most samples on the last tile, searched on two tiles
    // of which the first is not the card's first.
    const tiles = report.tiles.slice(-2).reverse();
    const counts = new Map();
    for (const x of tiles[0].samples) if (x.step.kernel) counts.set(x.step.kernel, (counts.get(x.step.kernel) ?? 0) + 1);
    const kernel = [...counts].reduce((a, b) => (b[1] > a[1] ? b : a))[0];
    for (const chosen of [tiles.slice(0, 1), tiles]) {
      const list = chosen.map((t) => t.physical_tile).join(',');
      await open(`#tiles=${list}&q=${encodeURIComponent(`kernel:"${kernel}"`)}`);
      // The kernel's samples on the chosen tiles, by start, then in the
      // order of the tiles.
      const wanted = chosen.flatMap((t, rank) => t.samples.map((x, index) => ({ tile: t.physical_tile, index, rank, x })))
        .filter(({ x }) => x.step.kernel === kernel)
        .sort((a, b) => at(a.x.start_cycle) - at(b.x.start_cycle) || a.rank - b.rank);
      const on = chosen.length === 1 ? 'the chosen tile' : 'the chosen tiles';
      const place = () => page.evaluate(() => document.getElementById('match-place').textContent);
      check(wanted.length > 1 && (await place()) === `${wanted.length} on ${on}`,
            `with tiles ${list} the counter says "${await place()}", not ${wanted.length} samples of ${kernel}`);
      // On one tile round the samples and once more to the first, by the
      // button and by the key; on two, the first few; back one by the other key.
      const presses = chosen.length === 1 ? wanted.length + 1 : Math.min(wanted.length, 8);
      for (let k = 0; k < presses; ++k) {
        if (k % 2 === 0) await page.click('#next-match'); else await page.keyboard.press('n');
        const { tile, index } = wanted[k % wanted.length];
        const shown = await page.evaluate(() => window.kivoTimeline.state());
        const said = await place();
        check(shown.tiles.join() === list && shown.current?.tile === tile && shown.current?.index === index &&
              said === `${(k % wanted.length) + 1} of ${wanted.length} on ${on}`,
              `press ${k + 1} of next showed tiles ${shown.tiles} at ${JSON.stringify(shown.current)} ("${said}"), `
              + `not sample ${index} of tile ${tile} with tiles ${list}`);
        if (k === 1 && chosen.length > 1) await shot('next');
      }
      await page.keyboard.press('p');
      const back = await page.evaluate(() => window.kivoTimeline.state().current);
      const before = wanted[(presses - 2 + wanted.length) % wanted.length];
      check(back.tile === before.tile && back.index === before.index,
            `p from sample ${(presses - 1) % wanted.length} of the walk showed ${JSON.stringify(back)}, not the one before it`);
    }

    // A row of the step table and of the kernels table, clicked below the
    // tracks, brings them into sight under the header.
    for (const table of ['steps', 'kernels']) {
      await page.evaluate((id) => {
        const row = document.querySelector(`#${id} tbody tr`);
        row.scrollIntoView({ block: 'end' });
        row.click();
      }, table);
      const seen = await page.evaluate(() => ({ box: document.getElementById('tracks').getBoundingClientRect().toJSON(),
                                                header: document.querySelector('header').getBoundingClientRect().bottom,
                                                height: window.innerHeight }));
      check(seen.box.top >= seen.header && seen.box.bottom <= seen.height,
            `a click on a row of #${table} left the tracks at ${seen.box.top}..${seen.box.bottom} of a window of ${seen.height} under a header to ${seen.header}`);
      if (table === 'steps') await shot('row-click');
    }

    // Filters, each worked out here from the report, all of them to hold.
    const counted = (n, tiles) => (n === 0 ? 'no sample matches' : `${n} sample${n === 1 ? '' : 's'} on ${tiles} tile${tiles === 1 ? '' : 's'}`);
    const count = (take) => {
      const n = report.tiles.reduce((sum, t) => sum + t.samples.filter((x) => take(t, x)).length, 0);
      return counted(n, report.tiles.filter((t) => t.samples.some((x) => take(t, x))).length);
    };
    const has = (x, holds) => x.step.metadata.some((m) => m.name.toLowerCase() === entry.name.toLowerCase() && holds(m.value));
    const last = tiles[0].physical_tile;
    const phase = tiles[0].samples.find((x) => x.step.kernel === kernel).step.phase;
    const filters = [
      [`kernel:"${kernel}" tile:${last}`, (t, x) => x.step.kernel === kernel && t.physical_tile === last,
       [`kernel is "${kernel}"`, `tiles ${last}`]],
      [`kernel:"${kernel}" phase:${phase} tile:0-${last}`, (t, x) => x.step.kernel === kernel && x.step.phase === phase,
       [`kernel is "${kernel}"`, `phases ${phase}`, `tiles 0-${last}`]],
      [`meta:${entry.name}=${entry.value}`, (t, x) => has(x, (v) => v === entry.value), [`metadata ${entry.name.toLowerCase()} is "${entry.value}"`]],
      [`meta:${entry.name}~${entry.value}`, (t, x) => has(x, (v) => v.includes(entry.value)), [`metadata ${entry.name.toLowerCase()} holds "${entry.value}"`]],
      [`meta:${entry.name}=${entry.value} tile:${last}`, () => false, [`metadata ${entry.name.toLowerCase()} is "${entry.value}"`, `tiles ${last}`]],
    ];
    const said = () => page.evaluate(() => ({ count: document.getElementById('search-count').textContent,
                                              chips: [...document.querySelectorAll('#filter-chips .chip')].map((c) => c.textContent) }));
    for (const [query, take, words] of filters) {
      await page.click('#search', { count: 3 });
      await page.keyboard.type(query);
      const wanted = { count: `${count(take)}: ${words.join(' and ')}`, chips: words.map((w) => `${w} \u00d7`) };
      await waitFor(page, `"${query}" to say ${JSON.stringify(wanted)}`, (w) => {
        const c = document.getElementById('search-count').textContent;
        const chips = [...document.querySelectorAll('#filter-chips .chip')].map((e) => e.textContent);
        return c === w.count && chips.join('|') === w.chips.join('|');
      }, wanted).catch(async (error) => { throw new Failure(`${error.message}\nit says ${JSON.stringify(await said())}`); });
      if (words.length === 3) {
        // The step table keeps the rows of the phase the filter takes.
        await waitFor(page, `the step table to keep phase ${phase}`, (p) => {
          const rows = [...document.querySelectorAll('#steps tbody tr[data-step]')];
          return rows.length > 0 && rows.every((tr) => tr.firstChild.textContent === String(p));
        }, phase);
        await shot('filters');
      }
    }
    // The chip of the tiles removes that filter alone.
    await page.click('#search', { count: 3 });
    await page.keyboard.type(`kernel:"${kernel}" tile:${last}`);
    await page.evaluate(() => document.querySelectorAll('#filter-chips .chip')[1].click());
    const left = `${count((t, x) => x.step.kernel === kernel)}: kernel is "${kernel}"`;
    await waitFor(page, `the chip to leave "${left}"`, (w, q) => document.getElementById('search-count').textContent === w &&
                  window.kivoTimeline.state().query === q, left, `kernel:"${kernel}"`);
    checkNoTrouble(trouble);
  } finally {
    await browser.close();
  }
}

// The timeline page's views: the glance keeps its size as the wheel zooms
// it, names the phases in view under its cells, and a double click shows
// the whole card again; the tracks' ruler names the chosen tile's own phase
// starts, and the card's apart; the kernels table names each kind of work
// by the name its steps share.
async function timelineViewsCase(binary, workdir, screenshotFile) {
  const { report, pageURL } = timelineOfExample(binary, workdir);
  const { browser, page, trouble } = await openBrowser(workdir, (url) => url.split('#')[0] === pageURL);
  const shot = (what) => screenshot(page, screenshotFile.replace(/\.png$/, `-${what}.png`));
  const boxes = () => page.evaluate(() => ({ glance: document.getElementById('glance').getBoundingClientRect().toJSON(),
                                             tracks: document.getElementById('tracks').getBoundingClientRect().top,
                                             ...window.kivoTimeline.glance() }));
  try {
    await page.goto(pageURL);
    await waitFor(page, 'the timeline to be ready', () => window.kivoTimeline !== undefined && document.body.dataset.ready === 'true');
    const phases = [...new Set(report.tiles.flatMap((t) => t.samples.map((x) => x.step.phase)))].sort((a, b) => a - b);

    // The kernels table names each kind of work as its steps share it: a
    // kernel as it is, steps without one by their name with "*" only for
    // the numbers that differ among them (gemm_f16 keeps its 16).
    {
      const works = new Map();
      for (const x of report.tiles.flatMap((t) => t.samples)) {
        const key = `${x.step.kind}|${x.step.kernel || x.step.operation.replace(/[0-9]+/g, '*')}`;
        if (!works.has(key)) works.set(key, new Set());
        works.get(key).add(x.step.kernel || x.step.operation);
      }
      const shared = (names) => {
        const split = names.map((n) => n.split(/([0-9]+)/));
        return split[0].map((piece, k) => (split.some((p) => p[k] !== piece) ? '*' : piece)).join('');
      };
      const wanted = [...works].map(([key, names]) => `${key.split('|')[0]}|${shared([...names])}`).sort();
      await page.evaluate(() => document.querySelector('#kernels .more button[data-more="all"]')?.click());
      const shown = (await page.evaluate(() => [...document.querySelectorAll('#kernels tbody tr[data-index]')]
        .map((tr) => `${tr.children[0].textContent}|${tr.children[1].textContent}`))).sort();
      check(wanted.some((w) => /[0-9]/.test(w.split('|')[1]) && !w.startsWith('Compute')),
            'the example has no step without a kernel whose shared name keeps a number');
      check(shown.join('\n') === wanted.join('\n'),
            `the kernels table names ${JSON.stringify(shown.filter((n) => !wanted.includes(n)).slice(0, 3))}, not ${JSON.stringify(wanted.filter((n) => !shown.includes(n)).slice(0, 3))}`);
      await page.evaluate(() => document.getElementById('kernels').scrollIntoView());
      await shot('kernel-names');
      await page.evaluate(() => window.scrollTo(0, 0));
    }

    const whole = await boxes();
    check(whole.range.join() === [0, report.tiles.length, 0, phases.length].join() && whole.phases[0]?.phase === phases[0],
          `the glance opens on ${JSON.stringify(whole.range)} naming ${JSON.stringify(whole.phases.slice(0, 3))}`);
    // Notch after notch about a cell in the middle of the glance: the
    // glance and what lies below it stay where they are.
    await page.mouse.move(whole.glance.x + whole.glance.width / 2, whole.glance.y + 10);
    let before = whole;
    for (let notch = 1; notch <= 4; ++notch) {
      await page.mouse.wheel({ deltaY: -100 });
      await waitFor(page, `notch ${notch} to zoom the glance`, (range) => window.kivoTimeline.glance().range.join() !== range,
                    before.range.join());
      const now = await boxes();
      check(['x', 'y', 'width', 'height'].every((k) => now.glance[k] === whole.glance[k]) && now.tracks === whole.tracks,
            `notch ${notch} moved the glance from ${JSON.stringify(whole.glance)} to ${JSON.stringify(now.glance)}, the tracks from ${whole.tracks} to ${now.tracks}`);
      // The phases in view are named, from the first, in order, none outside.
      const named = now.phases.map((l) => l.phase);
      check(named.length > 1 && named[0] === now.firstPhase && named.every((p, k) => k === 0 || p > named[k - 1]) &&
            named[named.length - 1] <= now.lastPhase,
            `zoomed to phases ${now.firstPhase}..${now.lastPhase}, the glance names ${named}`);
      before = now;
    }
    check(before.range[3] - before.range[2] < phases.length, `four notches left ${before.range[3] - before.range[2]} phases in view`);
    await shot('glance-zoomed');
    // A double click: the whole card, the same size.
    await page.mouse.click(whole.glance.x + whole.glance.width / 2, whole.glance.y + 10, { count: 2 });
    await waitFor(page, 'a double click to show the whole card', (range) => window.kivoTimeline.glance().range.join() === range &&
                  !location.hash.includes('glance='), whole.range.join());
    await page.mouse.move(0, 0);
    const again = await boxes();
    check(['width', 'height'].every((k) => again.glance[k] === whole.glance[k]),
          `the whole card came back at ${JSON.stringify(again.glance)}, not ${JSON.stringify(whole.glance)}`);

    // The ruler over one tile whose own start of a phase is not the card's:
    // its lines and names are the tile's own phase starts, the card's are
    // named apart.
    const origin = report.tiles[0].samples[0].start_cycle;
    const at = (c) => { const d = (c - origin) >>> 0; return d >= 2 ** 31 ? d - 2 ** 32 : d; };
    const cardBegin = new Map();
    for (const t of report.tiles) {
      for (const x of t.samples) cardBegin.set(x.step.phase, Math.min(cardBegin.get(x.step.phase) ?? Infinity, at(x.start_cycle)));
    }
    const startsOf = (t) => t.samples.map((x, index) => ({ phase: x.step.phase, index, late: at(x.start_cycle) - cardBegin.get(x.step.phase) }))
      .filter(({ index }) => index === 0 || t.samples[index - 1].step.phase !== t.samples[index].step.phase);
    // The tile that begins a phase latest after the card does.
    const late = report.tiles.map((t) => ({ t, starts: startsOf(t) }))
      .map((e) => ({ ...e, most: Math.max(...e.starts.map((s) => s.late)) })).reduce((a, b) => (b.most > a.most ? b : a));
    check(late.most > 0, 'every tile of the example begins every phase with the card');
    const tile = late.t.physical_tile;
    await page.evaluate((t) => { location.hash = `tiles=${t}`; }, tile);
    await waitFor(page, `tile ${tile} alone on the tracks`, (t) => window.kivoTimeline.state().tiles.join() === String(t), tile);
    await page.evaluate(() => document.getElementById('whole-run').click());
    const marks = await page.evaluate(() => window.kivoTimeline.ruler());
    const wanted = new Map(late.starts.map((s) => [s.index, s.phase]));
    const wrong = marks.tile.find((m) => wanted.get(m.index) !== m.phase);
    check(marks.tile.filter((m) => m.named).length > 1 && !wrong,
          `the ruler over tile ${tile} names ${JSON.stringify(marks.tile.slice(0, 5))}, not the tile's own phase starts (${JSON.stringify(wrong)})`);
    check(marks.card.filter((m) => m.named).length > 1 && marks.card.every((m) => cardBegin.has(m.phase)), `the card's phase starts on the ruler: ${JSON.stringify(marks.card.slice(0, 5))}`);
    const named = await page.evaluate(() => document.body.innerText.includes('"card phase N" marks where each phase begins on the card'));
    check(named, 'the tracks\' hint does not say what the card\'s phase starts are');
    // From the card's start of the phase the tile begins latest to the
    // tile's own: both marked, apart. The page's microseconds from the
    // report's cycles, by the sample zoomed to, centred.
    const worst = late.starts.reduce((a, b) => (b.late > a.late ? b : a));
    await page.evaluate((t, i) => window.kivoTimeline.zoomTo(t, i), tile, worst.index);
    const zoomed = await page.evaluate(() => window.kivoTimeline.state());
    const sample = late.t.samples[worst.index];
    const centre = at(sample.start_cycle) + ((sample.end_cycle - sample.start_cycle) >>> 0) / 2;
    const us = (c) => (zoomed.t0 + zoomed.t1) / 2 + (c - centre) / 1850;
    const [from, to] = [cardBegin.get(worst.phase), at(sample.start_cycle)];
    const margin = (to - from) * 0.3;
    await page.evaluate((t, t0, t1) => { location.hash = `tiles=${t}&t0=${t0}&t1=${t1}`; }, tile, us(from - margin), us(to + margin));
    await waitFor(page, 'the view from the card\'s start to the tile\'s', (t0) => Math.abs(window.kivoTimeline.state().t0 - t0) < 1e-3, us(from - margin));
    await page.evaluate(() => document.getElementById('tracks').scrollIntoView({ block: 'center' }));
    const apart = await page.evaluate((p) => {
      const { card, tile } = window.kivoTimeline.ruler();
      const [c, t] = [card.find((m) => m.phase === p), tile.find((m) => m.phase === p)];
      return c && t ? { card: c.x, tile: t.x } : null;
    }, worst.phase);
    check(apart && apart.tile - apart.card >= 3, `phase ${worst.phase}'s starts on the card and on tile ${tile} are not named apart: ${JSON.stringify(apart)}`);
    await settle(page);
    await shot('ruler');
    checkNoTrouble(trouble);
  } finally {
    await browser.close();
  }
}

// No list stops short for good: the step and rendezvous tables of the
// timeline page and the memory map's list of what is live on a tile each
// say how many rows they leave out, and show more of them, or all, on a click.
async function listsInFullCase(binary, workdir, screenshotFile) {
  const { report, pageURL } = timelineOfExample(binary, workdir);
  kivo(binary, workdir, ['memory', 'map', 'p.cbor', '-o', 'map.html']);
  const mapURL = pathToFileURL(path.join(workdir, 'map.html')).href;
  const { browser, page, trouble } = await openBrowser(workdir, (url) => [pageURL, mapURL].includes(url.split('#')[0]));
  const shot = (what) => screenshot(page, screenshotFile.replace(/\.png$/, `-${what}.png`));
  // The rows of table body `selector` that are not its line of more, and that line.
  const rowsOf = (selector) => page.evaluate((s) => {
    const body = document.querySelector(s);
    return { rows: [...body.children].filter((tr) => !tr.classList.contains('more')).length,
             more: body.querySelector('.more')?.textContent ?? null };
  }, selector);
  const press = (selector, more) => page.evaluate((s, m) => document.querySelector(`${s} .more button[data-more="${m}"]`).click(), selector, more);
  try {
    await page.goto(pageURL);
    await waitFor(page, 'the timeline to be ready', () => window.kivoTimeline !== undefined && document.body.dataset.ready === 'true');
    // Every step of the report, and every row of the rendezvous table as its CSV has them.
    const workOf = (x) => (x.step.kernel ? `k=${x.step.kernel}` : `n=${x.step.operation.replace(/[0-9]+/g, '*')}`);
    const steps = new Set(report.tiles.flatMap((t) => t.samples.map((x) => `${x.step.phase}:${x.step.epoch}:${x.step.kind}:${workOf(x)}`))).size;
    const meetings = (await page.evaluate(() => window.kivoTimeline.exportText('waiting'))).trim().split('\r\n').length - 1;
    for (const [selector, count, first, page_, noun] of [['#steps tbody', steps, 100, 100, 'steps'], ['#waiting tbody', meetings, 50, 50, 'rows']]) {
      check(count > first + page_, `the example has ${count} rows for ${selector}, too few to page`);
      const opened = await rowsOf(selector);
      const hint = noun === 'steps' ? ' (or sort, or search)' : '';
      const said = `${count - first} more ${noun} not shown${hint}: show ${page_} more show all ${count}`;
      check(opened.rows === first && opened.more === said,
            `${selector} opens with ${opened.rows} rows and "${opened.more}", not ${first} rows and "${said}"`);
      await press(selector, page_);
      const paged = await rowsOf(selector);
      check(paged.rows === first + page_ && paged.more !== null, `${selector} shows ${paged.rows} rows after a page more, not ${first + page_}`);
      await press(selector, 'all');
      const all = await rowsOf(selector);
      check(all.rows === count && all.more === null, `${selector} shows ${all.rows} rows ("${all.more}") after "show all", not ${count}`);
    }
    await page.evaluate(() => document.querySelector('#waiting').scrollIntoView());
    await shot('waiting');

    // The memory map at the card's peak: the list of what is live on the
    // first chosen tile, every region of it once opened in full.
    await page.goto(mapURL);
    await waitFor(page, 'the map to be ready', () => window.kivoMap !== undefined && document.body.dataset.ready === 'true');
    const live = await page.evaluate(() => {
      const { phase } = window.kivoMap.state();
      const tile = Number(document.getElementById('live-tile').value);
      return window.kivoMap.regions('').filter((r) => r.tile === tile && r.liveFrom <= phase && phase < r.liveUntil).length;
    });
    const listed = await rowsOf('#live-regions');
    check(live > 30 && listed.rows === 30 && listed.more === `${live - 30} more regions not shown: show all ${live}`,
          `the live list shows ${listed.rows} of ${live} regions and "${listed.more}"`);
    await press('#live-regions', 'all');
    const every = await rowsOf('#live-regions');
    check(every.rows === live && every.more === null, `the live list shows ${every.rows} of ${live} regions once opened in full`);
    await page.evaluate(() => document.getElementById('live-section').scrollIntoView());
    await shot('live');
    checkNoTrouble(trouble);
  } finally {
    await browser.close();
  }
}

// The curve of bytes in use per phase, the overview's colour scale, the
// phase in the URL fragment and the link to a timeline page, on the memory
// map page of a small example opened from its file at a phase of its own.
async function memoryMapCurveCase(binary, workdir, screenshotFile) {
  kivo(binary, workdir, ['example', '--tiles', '6', '--layers', '2', '-o', 'p.json']);
  kivo(binary, workdir, ['memory', 'map', 'p.json', '-o', 'map.html', '--timeline-page', 'timeline.html']);
  const mapURL = pathToFileURL(path.join(workdir, 'map.html')).href;
  const { browser, page, trouble } = await openBrowser(workdir, (url) => url === mapURL || url.startsWith(`${mapURL}#`));
  try {
    // Opened at phase 3 by its fragment, not at the card's peak.
    await page.goto(`${mapURL}#phase=3`);
    await waitFor(page, 'the page to be ready',
                  () => window.kivoMap !== undefined && document.body.dataset.ready === 'true');
    checkNoTrouble(trouble);
    const opened = await page.evaluate(() => ({ phase: window.kivoMap.state().phase,
                                                slider: document.getElementById('phase').value }));
    check(opened.phase === 3 && opened.slider === '3', `#phase=3 opened phase ${opened.phase}, slider at ${opened.slider}`);

    // The peaks, summed here from the page's own regions: the card's, and
    // the highest of the chosen tiles'.
    const figures = await page.evaluate(() => {
      const regions = window.kivoMap.regions('');
      const phases = Number(document.getElementById('phase').max) + 1;
      const tiles = window.kivoMap.state().tiles;
      const peakOf = (keep) => {
        let best = { bytes: 0, phase: 0 };
        for (let p = 0; p < phases; ++p) {
          const bytes = regions.filter((r) => keep(r) && r.liveFrom <= p && p < r.liveUntil).reduce((s, r) => s + r.size, 0);
          if (bytes > best.bytes) best = { bytes, phase: p };
        }
        return best;
      };
      const perTile = tiles.map((tile) => ({ tile, ...peakOf((r) => r.tile === tile) }));
      const highest = perTile.reduce((best, t) => (t.bytes > best.bytes ? t : best), perTile[0]);
      return { count: regions.length, card: peakOf(() => true), highest, curve: window.kivoMap.curve(),
               caption: document.getElementById('curve-caption').textContent };
    });
    // The page lists at most 1000 regions: the sums need them all.
    check(figures.count > 0 && figures.count < 1000, `the page lists ${figures.count} regions`);
    const { curve } = figures;
    check(curve.card.bytes === figures.card.bytes && curve.card.phase === figures.card.phase,
          `the curve's card peak is ${curve.card.bytes} bytes at phase ${curve.card.phase}, the regions give `
          + `${figures.card.bytes} at phase ${figures.card.phase}`);
    check(figures.caption.includes(`peak ${figures.card.bytes} bytes at phase ${figures.card.phase}`),
          `the caption "${figures.caption}" misses the card's peak`);
    const highest = curve.tiles.reduce((best, t) => (t.bytes > best.bytes ? t : best), curve.tiles[0]);
    check(highest && highest.bytes === figures.highest.bytes && highest.phase === figures.highest.phase,
          `the chosen tiles' highest peak is ${JSON.stringify(highest)}, the regions give ${JSON.stringify(figures.highest)}`);

    // At that tile's peak, the list of what is live on it sums to the peak,
    // largest first: the regions that make it.
    await page.evaluate((p) => window.kivoMap.setPhase(p), highest.phase);
    await waitFor(page, 'the list to follow the phase', (p) => document.getElementById('live-title').textContent.includes(`live at phase ${p},`), highest.phase);
    await page.select('#live-tile', String(highest.tile));
    const live = await page.evaluate((tile, phase) => {
      const regions = window.kivoMap.regions('').filter((r) => r.tile === tile && r.liveFrom <= phase && phase < r.liveUntil)
        .sort((a, b) => b.size - a.size || a.address - b.address).slice(0, 30);
      const rows = [...document.querySelectorAll('#live-regions tr')].filter((row) => Number.isFinite(Number(row.firstChild.textContent)));
      return {
        wanted: regions.map((r) => `${r.size} ${r.name} #phase=${r.liveFrom}&tiles=${r.physical}`),
        listed: rows.map((row) => `${row.children[0].textContent} ${row.children[2].textContent} ${row.querySelector('a')?.hash}`),
        title: document.getElementById('live-title').textContent,
      };
    }, highest.tile, highest.phase);
    // Each line also links to the step that made its region on the timeline.
    check(live.listed.join() === live.wanted.join() && live.title.includes(` ${highest.bytes} bytes live at phase ${highest.phase}`),
          `at tile ${highest.tile}'s peak the list shows ${live.listed} ("${live.title}"), not ${live.wanted} of ${highest.bytes} bytes`);
    await screenshot(page, screenshotFile.replace(/\.png$/, '-live.png'));

    // The fullest tile by `kivo place`: the page relates its figure to the
    // bytes used that place gives, worked out here from the program and the
    // placement: every address of the tile's allocations, the reserved
    // areas and the runtime, further reserved areas, static data and code.
    {
      const placed = kivo(binary, workdir, ['place', 'p.json', '-q', '-o', 'place.json']);
      const used = /fullest tiles +tile (\d+) \((\d+) bytes used\)/.exec(placed);
      check(used, `kivo place printed no fullest tile: ${placed}`);
      const [tile, bytes] = [Number(used[1]), Number(used[2])];
      const program = JSON.parse(fs.readFileSync(path.join(workdir, 'p.json'), 'utf8'));
      const placement = JSON.parse(fs.readFileSync(path.join(workdir, 'place.json'), 'utf8'));
      const inputs = program.tile_inputs.find((t) => t.tile === tile);
      const ownData = placement.tiles.find((t) => t.tile === tile);
      const span = (ranges) => {
        let sum = 0;
        let end = -Infinity;
        for (const [a, b] of [...ranges].sort((p, q) => p[0] - q[0])) {
          if (b > end) { sum += b - Math.max(a, end); end = b; }
        }
        return sum;
      };
      const allocations = program.graph.schedule.allocations.filter((a) => a.tile === tile).map((a) => [a.address, a.address + a.size]);
      const fixed = [[0x4c000, 0x4c018], [0x50000, 0x58000], [0x58000, inputs.runtime_end]];
      const others = [...inputs.additional_reserved, ...ownData.data.used, ...(ownData.executable?.elements ?? [])].map((r) => [r.start, r.end]);
      check(span([...allocations, ...fixed, ...others]) === bytes,
            `kivo place's ${bytes} bytes used on tile ${tile} are not the addresses worked out here`);
      const [taken, reserved] = [span(allocations), span(fixed)];
      await page.select('#live-tile', String(tile));
      const note = await page.evaluate(() => document.getElementById('live-place').textContent);
      check(note.includes(`allocations take ${taken} bytes of addresses`) && note.includes(`reserved areas ${reserved} more: ${taken + reserved} bytes`) &&
            note.includes('kivo place') && taken + reserved <= bytes,
            `for tile ${tile} (${bytes} bytes used by kivo place; ${taken} of allocations, ${reserved} reserved) the page says: ${note}`);
      await page.evaluate(() => document.getElementById('live-place').scrollIntoView({ block: 'center' }));
      await screenshot(page, screenshotFile.replace(/\.png$/, '-place.png'));
      await page.evaluate(() => window.scrollTo(0, 0));
    }
    await page.evaluate((p) => window.kivoMap.setPhase(p), opened.phase);
    await settle(page);
    const marker = await pixelAt(page, curve.card.point);
    check(near(marker, curve.colours.peak), `the card's peak is marked ${hex(marker)}, not ${curve.colours.peak}`);

    // The cursor follows the slider.
    const cursorColour = async () => {
      const { cursorX, panels } = await page.evaluate(() => window.kivoMap.curve());
      await settle(page);
      return { x: cursorX, rgb: await pixelAt(page, { x: cursorX, y: (panels[1].top + panels[1].bottom) / 2 }) };
    };
    const before = await cursorColour();
    check(near(before.rgb, curve.colours.cursor), `the cursor at phase 3 is ${hex(before.rgb)}`);
    await moveSlider(page, 7);
    const after = await cursorColour();
    const expectedX = await page.evaluate(() => Math.round(window.kivoMap.curve().xOf(7)));
    check(Math.abs(after.x - expectedX) <= 1 && after.x > before.x,
          `the cursor moved from x ${before.x} to ${after.x} for phase 7 at x ${expectedX}`);
    check(near(after.rgb, curve.colours.cursor), `the cursor at phase 7 is ${hex(after.rgb)}`);
    await settle(page);
    const left = await pixelAt(page, { x: before.x, y: (curve.panels[1].top + curve.panels[1].bottom) / 2 });
    check(!near(left, curve.colours.cursor), `the cursor is still drawn at phase 3's x: ${hex(left)}`);
    await screenshot(page, screenshotFile);

    // The cursor's label never covers the card's peak label: at the peak it
    // says so itself, and next to it it moves aside.
    for (const p of [figures.card.phase, Math.max(0, figures.card.phase - 1), figures.card.phase + 1, 3]) {
      await page.evaluate((phase) => window.kivoMap.setPhase(phase), p);
      const { labels } = await page.evaluate(() => window.kivoMap.curve());
      const texts = labels.map((l) => l.text).join(' | ');
      for (let a = 0; a < labels.length; ++a) {
        for (let b = a + 1; b < labels.length; ++b) {
          const [l, r] = [labels[a], labels[b]];
          check(Math.abs(l.baseline - r.baseline) >= 12 || l.right <= r.left || r.right <= l.left,
                `at phase ${p} the curve's labels cover each other: ${texts}`);
        }
      }
      const phase = await page.evaluate(() => window.kivoMap.state().phase);
      check(texts.includes(`phase ${phase}: `) && texts.includes(String(figures.card.bytes)),
            `at phase ${phase} the curve's labels miss the cursor or the card's peak: ${texts}`);
    }

    // Clicking the curve goes to the phase under the pointer.
    const target = figures.card.phase === 5 ? 6 : 5;
    const x = await page.evaluate((p) => window.kivoMap.curve().xOf(p), target);
    await page.mouse.click(x, curve.panels[0].top + 5);
    await waitFor(page, `the click to go to phase ${target}`, (p) => window.kivoMap.state().phase === p
                  && document.getElementById('phase').value === String(p)
                  && new URLSearchParams(window.location.hash.slice(1)).get('phase') === String(p), target);

    // The link to the timeline page keeps to the phase on view and carries
    // the chosen tiles, by the physical numbers both pages name them by.
    const link = await page.evaluate(() => {
      const a = document.getElementById('timeline-link');
      return { href: a.href, hidden: a.hidden, chosen: window.kivoMap.state().tiles.length,
               shown: document.getElementById('tiles-input').value };
    });
    const linked = /\/timeline\.html#phase=(\d+)&tiles=([\d,]+)$/.exec(link.href);
    check(!link.hidden && linked && Number(linked[1]) === target && linked[2] === link.shown &&
          linked[2].split(',').length === link.chosen, `the timeline link is ${JSON.stringify(link)}`);

    // The colour scale says what a colour stands for: its ends are the
    // emptiest and the fullest tiles' colours at the phase.
    const scale = await page.evaluate(() => ({ ...window.kivoMap.colourScale(),
                                               shown: document.getElementById('colour-scale').textContent }));
    check(scale.title.includes(`bytes in use at phase ${target}`) && scale.shown.includes(scale.title),
          `the colour scale reads "${scale.shown}"`);
    check(scale.shown.includes(`${scale.low} bytes`) && scale.shown.includes(`${scale.high} bytes`),
          `the colour scale's ends are not labelled ${scale.low} and ${scale.high} bytes: "${scale.shown}"`);
    const emptiest = scale.figures.reduce((best, t) => (t.bytes < best.bytes ? t : best));
    const fullest = scale.figures.reduce((best, t) => (t.bytes > best.bytes ? t : best));
    check(emptiest.bytes < fullest.bytes, `every tile holds ${fullest.bytes} bytes at phase ${target}`);
    for (const [tile, fraction] of [[emptiest.tile, 0], [fullest.tile, 1]]) {
      const [cell, bar] = await page.evaluate((t, f) => [window.kivoMap.cell(t), window.kivoMap.scalePoint(f)], tile, fraction);
      const cellRgb = await pixelAt(page, cell);
      const barRgb = await pixelAt(page, bar);
      check(cellRgb.every((v, k) => Math.abs(v - barRgb[k]) <= 12),
            `tile ${tile} is ${hex(cellRgb)}, the scale's ${fraction ? 'dark' : 'pale'} end ${hex(barRgb)}`);
    }
    await screenshot(page, screenshotFile.replace(/\.png$/, '-clicked.png'));
    checkNoTrouble(trouble);
  } finally {
    await browser.close();
  }
}

// Moves the phase slider as a person does, and waits for the view to follow.
// The URL fragment follows, so that a link reopens the view.
async function moveSlider(page, phase) {
  await page.evaluate((p) => {
    const input = document.getElementById('phase');
    input.value = String(p);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, phase);
  await waitFor(page, `the view to move to phase ${phase}`, (p) => window.kivoMap.state().phase === p, phase);
  await waitFor(page, `the URL fragment to record phase ${phase}`,
                (p) => new URLSearchParams(window.location.hash.slice(1)).get('phase') === String(p), phase);
}

// Lets the page draw what it was asked to before pixels are read.
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The colour of the screen at client point `point`, as [r, g, b], read from
// a one-pixel screenshot: a PNG whose one row, whatever its filter, holds the
// pixel's bytes as they are (every neighbour a filter could use is zero).
async function pixelAt(page, point) {
  const png = Buffer.from(await page.screenshot({
    clip: { x: Math.floor(point.x), y: Math.floor(point.y), width: 1, height: 1 } }));
  const chunks = [];
  let colourType;
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') colourType = data[9];
    if (type === 'IDAT') chunks.push(data);
    at += 12 + length;
  }
  check(colourType === 2 || colourType === 6, `screenshot PNG of colour type ${colourType}`);
  const row = zlib.inflateSync(Buffer.concat(chunks));
  return [row[1], row[2], row[3]];
}

function near(rgb, colour, tolerance = 12) {
  const want = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
  return rgb.every((v, i) => Math.abs(v - want[i]) <= tolerance);
}

function hex(rgb) {
  return `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

// The page of two runs of one program, the second with one kernel slowed:
// the table's first row is the step group whose total changed most, and
// hovering the step that changed most on the new run's track shows its
// cycles in both runs, all worked out here from the two reports.
async function compareCase(binary, workdir, screenshotFile) {
  const run = (hostResult, extra) => kivo(binary, workdir, [
    'example', '--tiles', '6', '--layers', '2', '-o', 'p.cbor', '--host-result', hostResult, '--granularity', 'step',
    ...extra]);
  run('h0.bin', []);
  run('h1.bin', ['--slower-kernel', 'softmax_f16', '--slowdown', '2.5']);
  kivo(binary, workdir, ['profile', 'layout', 'p.cbor', '-g', 'step', '-o', 'l.cbor']);
  kivo(binary, workdir, ['profile', 'decode', 'l.cbor', 'h0.bin', '--clock-hz', '1850000000', '-o', 'before.json']);
  kivo(binary, workdir, ['profile', 'decode', 'l.cbor', 'h1.bin', '--clock-hz', '1850000000', '-o', 'after.json']);
  kivo(binary, workdir, ['profile', 'compare', 'before.json', 'after.json', '-o', 'compare.html']);
  const [before, after] = ['before.json', 'after.json'].map((f) => JSON.parse(fs.readFileSync(path.join(workdir, f), 'utf8')));
  const cyclesOf = (sample) => (sample.end_cycle - sample.start_cycle) >>> 0;

  // The sample whose cycles changed most, and the step group whose total did.
  let most = { t: 0, i: 0, change: -1 };
  const totals = new Map();
  const groupOf = (s) => [s.step.phase, s.step.epoch, s.step.kind,
                          s.step.kernel || s.step.operation.replace(/[0-9]+/g, '*')].join('|');
  before.tiles.forEach((tile, t) => tile.samples.forEach((s, i) => {
    const change = Math.abs(cyclesOf(after.tiles[t].samples[i]) - cyclesOf(s));
    if (change > most.change) most = { t, i, change };
    const key = groupOf(s);
    totals.set(key, (totals.get(key) ?? 0) + cyclesOf(after.tiles[t].samples[i]) - cyclesOf(s));
  }));
  check(most.change > 0, 'the slowed run has no step that changed');
  const [largestGroup] = [...totals].reduce((a, b) => (Math.abs(b[1]) > Math.abs(a[1]) ? b : a));

  const pageURL = pathToFileURL(path.join(workdir, 'compare.html')).href;
  const { browser, page, trouble } = await openBrowser(workdir, (url) => url.split('#')[0] === pageURL);
  try {
    await page.goto(pageURL);
    await waitFor(page, 'the page to be ready', () => window.kivoCompare !== undefined && document.body.dataset.ready === 'true');
    checkNoTrouble(trouble);
    // The frame's title names both files, the new run first.
    const title = await page.title();
    check(title === 'after.json against before.json', `the page's title is "${title}"`);
    const firstRow = await page.$eval('#groups tbody tr', (tr) => [...tr.children].map((td) => td.textContent));
    const [phase, epoch, kind] = largestGroup.split('|');
    check(firstRow[0] === phase && firstRow[1] === epoch && firstRow[2] === kind,
          `the table's first row is ${firstRow.slice(0, 4)}, not the group ${largestGroup}`);
    check(firstRow[10] === `+${totals.get(largestGroup)}`, `the first row's change is ${firstRow[10]}, not ${totals.get(largestGroup)}`);

    const tile = before.tiles[most.t];
    const sampleBefore = tile.samples[most.i];
    const sampleAfter = after.tiles[most.t].samples[most.i];
    check(await page.evaluate((t, p) => window.kivoCompare.choose(t, p), tile.physical_tile, sampleBefore.step.phase),
          'the page does not have the changed tile and phase');
    await settle(page);
    const point = await page.evaluate((i) => window.kivoCompare.stepPoint(1, i), most.i);
    check(point, `step ${most.i} of tile ${tile.physical_tile} is not drawn on the new run's track`);
    await page.mouse.move(point.x, point.y);
    const [b, a] = [cyclesOf(sampleBefore), cyclesOf(sampleAfter)];
    const wanted = [sampleAfter.step.operation, `phase ${sampleAfter.step.phase}, epoch ${sampleAfter.step.epoch}`,
                    `base ${b} cycles, new ${a} cycles: ${a >= b ? '+' : ''}${a - b} cycles, x${(a / b).toFixed(3)}`];
    await waitFor(page, `the tooltip to show ${JSON.stringify(wanted)}`, (texts) => {
      const tip = document.getElementById('tooltip');
      return tip && !tip.hidden && texts.every((text) => tip.textContent.includes(text));
    }, wanted);
    await screenshot(page, screenshotFile);
    checkNoTrouble(trouble);
  } finally {
    await browser.close();
  }
}

const cases = { trace: traceCase, 'trace-nesting': traceNestingCase, 'memory-map': memoryMapCase,
                'memory-map-curve': memoryMapCurveCase, timeline: timelineCase, 'timeline-driving': timelineDrivingCase,
                'timeline-views': timelineViewsCase, 'lists-in-full': listsInFullCase, compare: compareCase };

async function main() {
  const [name, binary, workdirArgument] = process.argv.slice(2);
  if (!cases[name] || !binary || !workdirArgument) {
    process.stderr.write(`usage: node run.mjs ${Object.keys(cases).join('|')} KIVO WORKDIR\n`);
    process.exit(2);
  }
  check(fs.existsSync(chromiumPath), `no browser at ${chromiumPath} (scripts/setup.sh installs Debian's chromium)`);
  const workdir = path.resolve(workdirArgument);
  fs.rmSync(workdir, { recursive: true, force: true });
  fs.mkdirSync(workdir, { recursive: true });
  const screenshotFile = path.join(path.dirname(workdir), `${name}.png`);
  const started = Date.now();
  const timer = setTimeout(() => {
    process.stderr.write(`FAIL ${name}: gave up after ${timeoutMs} ms\n`);
    process.exit(1);
  }, timeoutMs);
  timer.unref();
  await cases[name](path.resolve(binary), workdir, screenshotFile);
  log(`PASS ${name} in ${Date.now() - started} ms`);
}

main().catch((error) => {
  process.stderr.write(`FAIL: ${error instanceof Failure ? error.message : error.stack}\n`);
  process.exit(1);
});
