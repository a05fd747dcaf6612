// The timeline page: takes its data in as the page loads, draws every tile
// against every phase as soon as the glance has come, then decodes the
// samples and opens the tracks, the search and the step table. This module
// wires the views together; each lives in a module of its own.

import { NumberStream } from './page_bytes.mjs';
import { receivePieces, takePageJson } from './page_data.mjs';
import { SampleReader, decodeDescriptions } from './timeline_decoding.mjs';
import { saveText } from './page_export.mjs';
import { Glance } from './timeline_glance.mjs';
import { RatioScale, scaleTopOf, timelineModel } from './timeline_model.mjs';
import { TimelineSamples } from './timeline_samples.mjs';
import { Marks, describeQuery, parseFilters, stepThrough, textMatches, withoutFilter } from './timeline_search.mjs';
import {
  MIN_SPAN, MOST_TRACKS, fragmentOf, initialState, parseStepKey, parseTiles, readFragment, setSpan,
} from './timeline_state.mjs';
import { KernelTable } from './timeline_kernels.mjs';
import { WaitingTable } from './timeline_waiting.mjs';
import { CriticalPathView } from './timeline_path.mjs';
import { HeldByTables } from './timeline_held.mjs';
import { WhatIfPanel } from './timeline_what_if.mjs';
import { StepTable } from './timeline_table.mjs';
import { Tracks } from './timeline_tracks.mjs';

// Milliseconds from the start of navigation to each stage of loading.
const loadTimes = { script: performance.now() };

// The page's controls in its header.
const controls = {
  search: document.getElementById('search'),
  searchCount: document.getElementById('search-count'),
  clearFilters: document.getElementById('clear-filters'),
  chips: document.getElementById('filter-chips'),
  previousMatch: document.getElementById('previous-match'),
  nextMatch: document.getElementById('next-match'),
  matchPlace: document.getElementById('match-place'),
  tilesInput: document.getElementById('tiles-input'),
  tilesNote: document.getElementById('tiles-note'),
  phaseLabel: document.getElementById('phase-label'),
  mapLink: document.getElementById('map-link'),
  compareLink: document.getElementById('compare-link'),
  status: document.getElementById('status'),
  glanceColour: document.getElementById('glance-colour'),
};

// Returns the page, its glance drawn from the bytes of the glance: what
// every view shares (the model, the scale, the view's state, the samples
// once decoded, the marks) and the views themselves.
function openPage(data, glanceBytes) {
  const model = timelineModel(data, glanceBytes);
  loadTimes.glanceDecoded = performance.now();
  const page = {
    model,
    scale: new RatioScale(scaleTopOf(model)),
    state: initialState(model),
    samples: null,
    ready: false,
    // How long the parts of the last update took, in milliseconds.
    partTimes: {},
    viewWidth: () => document.documentElement.clientWidth,
    update: (what) => update(page, what),
    writeFragment: (goesOn) => writeFragment(page, goesOn),
    // When the view was last written to the fragment, and whether by a
    // change that goes on.
    lastWrite: null,
    lastGoesOn: false,
    // The sample last shown by a match or a table row (null: none).
    current: null,
    showSample: (i, what) => showSample(page, i, what),
    showTile: (tile, phase) => showTile(page, tile, phase),
  };
  loadTimes.medians = performance.now();
  page.marks = new Marks(page);
  page.glance = new Glance(page);
  page.tracks = new Tracks(page);
  page.table = new StepTable(page);
  page.kernels = new KernelTable(page);
  page.waiting = new WaitingTable(page);
  page.criticalPath = new CriticalPathView(page);
  page.heldBy = new HeldByTables(page);
  page.whatIf = new WhatIfPanel(page);
  listenToControls(page);
  loadTimes.setUp = performance.now();
  readFragment(page.state, model, location.hash);
  page.glance.layout();
  loadTimes.layout = performance.now();
  syncControls(page);
  page.glance.draw();
  page.tracks.draw();
  loadTimes.glance = performance.now();
  controls.status.textContent = `${model.sampleCount} samples of ${model.tileCount} tiles: decoding`;
  return page;
}

// Decodes the samples from the page's parts, then makes the page ready.
function takeSamples(page) {
  const { model, reading } = page;
  page.samples = new TimelineSamples(model, reading.stepBytes, reading.labels, reading.reader.finish(reading.stream));
  page.reading = null;
  loadTimes.decoded = performance.now();
  // Twice over the labels and their samples, so that the first search
  // runs compiled code.
  const cells = page.glance.cellCount;
  for (const query of ['e', 'a', 'o', 'i']) {
    page.marks.markSamples(page.marks.markLabels([{ field: 'any', matches: textMatches(model.lowerTexts, query) }], [], null), cells);
  }
  page.ready = true;
  update(page, { marks: true, table: true });
  loadTimes.ready = performance.now();
  controls.status.textContent = `${model.sampleCount} samples of ${model.tileCount} tiles, ${model.data.descriptions} distinct steps`;
  document.body.dataset.ready = 'true';
}

// Reads the step descriptions from their part, and sets up the reader of
// the samples, whose pieces come next.
function takeDescriptions(page, stepBytes) {
  const { model } = page;
  const labels = decodeDescriptions(stepBytes, model.data.format, model.data.descriptions, model.data.labels,
                                    model.columnOfPhase, model.texts.length);
  const reader = new SampleReader(model.tileFirst, labels);
  page.reading = { stepBytes, labels, reader, stream: new NumberStream(reader.take) };
  loadTimes.stepRecords = performance.now();
}

// Shows sample `i` across most of the tracks, its phase on view, and brings
// the tracks into sight; its tile comes first among the chosen ones, unless
// `what.keepTiles` (for a sample of a chosen tile) leaves them as they are.
// It becomes the sample that next and previous go on from.
function showSample(page, i, what = {}) {
  const { model, samples, state } = page;
  const row = samples.rowOfSample(i);
  const tile = model.physical[row];
  if (!what.keepTiles || !state.tiles.includes(tile)) {
    state.tiles = [tile, ...state.tiles.filter((t) => t !== tile)].slice(0, MOST_TRACKS);
  }
  state.phase = model.phases[samples.labels.column[samples.labelOf(i)]];
  const margin = Math.max(samples.cycles[i], MIN_SPAN);
  setSpan(state, model.runEnd, samples.startOf(i) - margin, samples.startOf(i) + samples.cycles[i] + margin);
  page.current = i;
  update(page, what);
  revealTracks(page);
}

// Scrolls the tracks into sight when any of them lies under the header or
// below the window.
function revealTracks(page) {
  const box = page.tracks.canvas.getBoundingClientRect();
  const top = document.querySelector('header').getBoundingClientRect().bottom;
  if (box.top < top || box.bottom > window.innerHeight) page.tracks.canvas.scrollIntoView({ block: 'center' });
}

// Shows physical tile `tile` first among the chosen ones, at `phase` when
// given (the view over the tile's own samples of it), and brings the
// tracks into view.
function showTile(page, tile, phase) {
  const { model, state } = page;
  const row = model.rowOf.get(tile);
  if (row === undefined) return;
  const column = phase === undefined ? undefined : model.columnOfPhase.get(phase);
  if (column !== undefined) {
    page.glance.openCell(row, column);
  } else {
    state.tiles = [tile, ...state.tiles.filter((t) => t !== tile)].slice(0, MOST_TRACKS);
    update(page);
  }
  page.tracks.canvas.scrollIntoView({ block: 'center' });
}

// Shows the next marked sample of the chosen tiles after the current one in
// time, or the one before when `step` is -1; the tiles stay as they are.
function showMatch(page, step) {
  if (!page.ready) return;
  const order = page.marks.onTiles(page.state.tiles);
  const k = stepThrough(order, (i) => page.samples.startOf(i), page.current, page.state.c0, step);
  if (k >= 0) showSample(page, order[k], { keepTiles: true });
}

// Returns where the current sample lies among the marked samples of the
// chosen tiles, in words: "k of N", or how many there are.
function matchPlace(page) {
  const order = page.marks.onTiles(page.state.tiles);
  const on = page.state.tiles.length === 1 ? 'the chosen tile' : 'the chosen tiles';
  if (order.length === 0) return `none on ${on}`;
  const k = page.current === null ? -1 : order.indexOf(page.current);
  return k >= 0 ? `${k + 1} of ${order.length} on ${on}` : `${order.length} on ${on}`;
}

// Keeps the view in the fragment. A change of view makes a new entry of
// the history, so that Back and Forward step through views; a change that
// goes on (typing, the wheel, keys) replaces its own entry while it lasts,
// and the page's first write replaces the entry it was opened at.
const BURST_MS = 1000;
function writeFragment(page, goesOn = false) {
  const hash = fragmentOf(page.state, page.model);
  const now = performance.now();
  if (location.hash !== hash) {
    const first = page.lastWrite === null;
    const sameBurst = goesOn && page.lastGoesOn && now - page.lastWrite < BURST_MS;
    if (first || sameBurst) history.replaceState(null, '', hash); else history.pushState(null, '', hash);
  }
  page.lastWrite = now;
  page.lastGoesOn = goesOn;
}

// Redraws what `what` says changed ({marks, table}) and what always
// follows the view, and keeps the view in the fragment (`goesOn` for a
// change that goes on, see writeFragment).
function update(page, what = {}) {
  const times = page.partTimes;
  for (const name of Object.keys(times)) delete times[name];
  const timed = (name, run) => {
    const t0 = performance.now();
    run();
    times[name] = performance.now() - t0;
  };
  if (what.marks) timed('marks', () => page.marks.compute(times));
  timed('controls', () => syncControls(page));
  timed('glance', () => page.glance.draw());
  timed('tracks', () => page.tracks.draw());
  if (what.table) {
    timed('table', () => page.table.draw());
    page.kernels.draw();
    page.waiting.draw();
    page.whatIf.draw();
  }
  writeFragment(page, what.goesOn);
}

// Sets the controls from the view: the search, the tiles, the phase's
// figures, the link to the memory map and the count of marked samples.
function syncControls(page) {
  const { state, model, marks } = page;
  if (controls.search.value !== state.query) controls.search.value = state.query;
  controls.glanceColour.value = state.colour;
  if (document.activeElement !== controls.tilesInput) controls.tilesInput.value = state.tiles.join(',');
  const cut = state.tilesMore?.list === state.tiles.join(',') ? state.tilesMore.more : 0;
  controls.tilesNote.textContent = cut > 0 ? `(and ${cut} more, not drawn: at most ${MOST_TRACKS})` : '';
  const column = model.columnOfPhase.get(state.phase);
  controls.phaseLabel.textContent = column === undefined ? `phase ${state.phase} (no samples)`
    : `phase ${state.phase}: median tile ${model.median[column]} cycles` +
      (model.slowestRow[column] >= 0 ? `, slowest ${model.tileName(model.slowestRow[column])}` : '');
  if (model.data.mapPage) {
    controls.mapLink.hidden = false;
    controls.mapLink.href = `${model.data.mapPage}${mapFragment(page)}`;
    controls.mapLink.textContent = `memory map at phase ${state.phase}`;
  }
  if (model.data.comparePage) {
    controls.compareLink.hidden = false;
    controls.compareLink.href = `${model.data.comparePage}#phase=${state.phase}` +
      (state.tiles.length ? `&tile=${state.tiles[0]}` : '');
    controls.compareLink.textContent = `another run at phase ${state.phase}`;
  }
  controls.clearFilters.hidden = !state.query && !state.step;
  drawChips(page);
  controls.previousMatch.hidden = controls.nextMatch.hidden = controls.matchPlace.hidden = !page.ready || marks.samples === 0;
  if (!page.ready) return;
  if (marks.samples > 0) {
    controls.matchPlace.textContent = matchPlace(page);
    controls.previousMatch.disabled = controls.nextMatch.disabled = marks.onTiles(state.tiles).length === 0;
  }
  controls.searchCount.textContent = filtersInWords(page);
  controls.searchCount.classList.toggle('none', (state.query || state.step) && marks.samples === 0);
}

// Shows each active filter as a chip that removes it when clicked: those of
// the search, and the marked step.
function drawChips(page) {
  const { state } = page;
  const chips = parseFilters(state.query).map((query, k) => [String(k), describeQuery(query)]);
  if (state.step) chips.push(['step', stepInWords(page)]);
  controls.chips.replaceChildren(...chips.map(([key, words]) => {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'chip';
    chip.dataset.filter = key;
    chip.title = 'remove this filter';
    chip.textContent = `${words} \u00d7`;
    return chip;
  }));
}

// Returns the marked step in words.
function stepInWords(page) {
  const { phase, epoch, kind, work } = parseStepKey(page.state.step);
  const of = work.startsWith('k=') ? `, kernel ${work.slice(2)}` : work.startsWith('n=') ? `, "${work.slice(2)}"` : '';
  return `step of phase ${phase}, epoch ${epoch}, ${page.model.kinds[kind] ?? 'kind ' + kind}${of}`;
}

// Returns the active filters (the search, the marked step) and what they
// mark, in words; '' for none.
function filtersInWords(page) {
  const { state, marks } = page;
  if (!state.query && !state.step) return '';
  const filters = [];
  filters.push(...parseFilters(state.query).map(describeQuery));
  if (state.step) filters.push(stepInWords(page));
  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
  if (marks.samples === 0) return `no sample matches: ${filters.join(' and ')}`;
  return `${plural(marks.samples, 'sample')} on ${plural(marks.tiles, 'tile')}: ${filters.join(' and ')}`;
}

// Returns the fragment of the memory map at the phase on view with the
// chosen tiles, by their physical numbers as both pages name them (and the
// fragment says: the map reads a fragment without it as logical numbers).
function mapFragment(page) {
  const { state } = page;
  return `#phase=${state.phase}` + (state.tiles.length ? `&tiles=${state.tiles.join(',')}&numbering=physical` : '');
}

// Follows the search (the table once typing pauses, the marks at once),
// the tiles, the whole-run button, the window's size and the fragment.
function listenToControls(page) {
  let tableTimer = 0;
  const exports = {
    'export-steps-csv': () => saveText(page.table.csv(), 'steps.csv', 'text/csv'),
    'export-steps-json': () => saveText(page.table.json(), 'steps.json', 'application/json'),
    'export-marked-csv': () => saveText(page.marks.csv(), 'marked-samples.csv', 'text/csv'),
    'export-kernels-csv': () => saveText(page.kernels.csv(), 'kernels.csv', 'text/csv'),
    'export-waiting-csv': () => saveText(page.waiting.csv(), 'waiting.csv', 'text/csv'),
  };
  for (const [id, run] of Object.entries(exports)) document.getElementById(id).addEventListener('click', run);
  controls.glanceColour.addEventListener('change', () => {
    page.state.colour = controls.glanceColour.value;
    update(page, { marks: true });
  });
  controls.previousMatch.addEventListener('click', () => showMatch(page, -1));
  controls.nextMatch.addEventListener('click', () => showMatch(page, 1));
  // A chip's click removes its filter alone.
  controls.chips.addEventListener('click', (event) => {
    const chip = event.target.closest('[data-filter]');
    if (!chip) return;
    if (chip.dataset.filter === 'step') page.state.step = '';
    else page.state.query = withoutFilter(page.state.query, Number(chip.dataset.filter));
    update(page, { marks: true, table: true });
  });
  controls.clearFilters.addEventListener('click', () => {
    page.state.query = '';
    page.state.step = '';
    update(page, { marks: true, table: true });
  });
  // A new search starts afresh: the step the table marked no longer holds.
  controls.search.addEventListener('input', () => {
    page.state.query = controls.search.value;
    page.state.step = '';
    update(page, { marks: true, goesOn: true });
    clearTimeout(tableTimer);
    tableTimer = setTimeout(() => page.table.draw(), 250);
  });
  controls.tilesInput.addEventListener('change', () => {
    const { tiles, more } = parseTiles(controls.tilesInput.value, page.model);
    page.state.tiles = tiles;
    page.state.tilesMore = { list: tiles.join(','), more };
    update(page);
  });
  // Keys pan and zoom the tracks, and Enter on a row of the table takes it,
  // unless a field of the header has them.
  window.addEventListener('keydown', (event) => {
    const tag = event.target.tagName;
    if (event.ctrlKey || event.metaKey || event.altKey || tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') return;
    const { dataset } = event.target;
    if (event.key === 'Enter' && dataset && ['step', 'index', 'tile', 'choice'].some((name) => dataset[name] !== undefined)) {
      event.target.click();
    } else if (event.key === 'n' || event.key === 'p') {
      showMatch(page, event.key === 'n' ? 1 : -1);
    } else if (page.tracks.key(event)) {
      event.preventDefault();
    }
  });
  document.getElementById('whole-run').addEventListener('click', () => {
    setSpan(page.state, page.model.runEnd, 0, page.model.runEnd);
    update(page);
  });
  window.addEventListener('resize', () => { page.glance.layout(); update(page, { marks: true }); });
  window.addEventListener('hashchange', () => {
    readFragment(page.state, page.model, location.hash);
    page.glance.layout();
    update(page, { marks: true, table: true });
  });
}

// Returns the hook that tests and benchmarks drive the page by.
function scriptingHook(page) {
  const { state, model } = page;
  return {
    state: () => ({ phase: state.phase, tiles: [...state.tiles], t0: model.toMicroseconds(state.c0),
                    t1: model.toMicroseconds(state.c1), query: state.query, step: state.step,
                    // The sample the view was last taken to, as its tile and place in the tile's list.
                    current: page.current === null ? null : (() => {
                      const r = page.samples.rowOfSample(page.current);
                      return { tile: model.physical[r], index: page.current - model.tileFirst[r] };
                    })() }),
    ready: () => page.ready,
    samples: () => model.sampleCount,
    marked: () => ({ samples: page.marks.samples, tiles: page.marks.tiles }),
    lastDrawMs: () => page.tracks.lastDraw,
    loadTimes: () => ({ ...loadTimes }),
    partTimes: () => ({ ...page.partTimes }),
    // Where sample `index` of physical tile `tile` lies on the screen, its
    // tile added to the tracks when missing; null when out of view.
    locate(tile, index) {
      const r = model.rowOf.get(tile);
      if (r === undefined || !page.ready || index < 0 || index >= model.data.counts[r]) return null;
      if (!state.tiles.includes(tile)) { state.tiles = [...state.tiles, tile].slice(-MOST_TRACKS); update(page); }
      return page.tracks.locate(state.tiles.indexOf(tile), model.tileFirst[r] + index);
    },
    // Shows sample `index` of physical tile `tile` across most of the view.
    zoomTo(tile, index) {
      const r = model.rowOf.get(tile);
      if (r === undefined || !page.ready) return;
      const i = model.tileFirst[r] + index;
      const { samples } = page;
      const margin = Math.max(samples.cycles[i], MIN_SPAN);
      setSpan(state, model.runEnd, samples.startOf(i) - margin, samples.startOf(i) + samples.cycles[i] + margin);
      update(page);
    },
    // What the export buttons save: the table as CSV or JSON, the marked samples as CSV.
    exportText: (what) => ({ steps: () => page.table.csv(), figures: () => page.table.json(),
                             marked: () => page.marks.csv(), kernels: () => page.kernels.csv(),
                             waiting: () => page.waiting.csv() })[what](),
    // The logical number of physical tile `tile`, -1 for none.
    logical: (tile) => model.data.logical[model.rowOf.get(tile)] ?? -1,
    openCell: (tile, phase) => page.glance.openCell(model.rowOf.get(tile), model.columnOfPhase.get(phase)),
    // The phase starts marked on the tracks' ruler: the card's, and the
    // first chosen tile's with the place of its sample in the tile's list.
    ruler: () => ({ card: page.tracks.rulerMarks.card.map((m) => ({ ...m })), tile: page.tracks.rulerMarks.tile.map((m) => ({ ...m })) }),
    // The glance's rows and phases in view ([r0, r1, c0, c1) of rows and
    // phase columns), the phases named under it and where, and its tiles'
    // labels by pixel row.
    glance: () => ({ range: [...page.glance.range], phases: page.glance.phaseLabels.map((l) => ({ ...l })),
                     firstPhase: model.phases[page.glance.range[2]], lastPhase: model.phases[page.glance.range[3] - 1] }),
    // The critical path's cycles on every tile's samples together, each
    // less its wait at a rendezvous; null before the samples are read.
    pathCycles() {
      if (!page.path || !page.samples) return null;
      let sum = 0;
      for (let r = 0; r < model.tileCount; ++r) sum += page.path.cyclesOn(r, page.samples.cycles, (i) => page.tracks.rendezvous().waitOf(i));
      return sum;
    },
    // Whether sample `index` of physical tile `tile` is on the critical path.
    onPath: (tile, index) => page.path?.has(model.rowOf.get(tile), model.tileFirst[model.rowOf.get(tile)] + index) ?? false,
  };
}

// The glance comes first and is drawn at once; the descriptions next; the
// samples are read as they come, and the page is ready once every part is in.
const data = takePageJson();
let page = null;
receivePieces(data.parts, (name, bytes) => {
  if (name === 'glance') {
    page = openPage(data, bytes);
    window.kivoTimeline = scriptingHook(page);
  } else if (name === 'steps') {
    takeDescriptions(page, bytes);
  }
}, () => requestAnimationFrame(() => setTimeout(() => takeSamples(page), 0)),
// The samples are read as their pieces come, the part never held whole.
{ samples: (bytes) => page.reading.stream.push(bytes) });
