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
import { Marks, describeQuery, parseQuery, textMatches } from './timeline_search.mjs';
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
  previousMatch: document.getElementById('previous-match'),
  nextMatch: document.getElementById('next-match'),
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
  for (const query of ['e', 'a', 'o', 'i']) page.marks.markSamples(page.marks.markLabels(textMatches(model.lowerTexts, query), 'any', null), cells);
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

// Shows sample `i` across most of the tracks: its tile first among the
// chosen ones, its phase on view; it becomes the sample that next and
// previous go on from.
function showSample(page, i, what = {}) {
  const { model, samples, state } = page;
  const row = samples.rowOfSample(i);
  const tile = model.physical[row];
  state.tiles = [tile, ...state.tiles.filter((t) => t !== tile)].slice(0, MOST_TRACKS);
  state.phase = model.phases[samples.labels.column[samples.labelOf(i)]];
  const margin = Math.max(samples.cycles[i], MIN_SPAN);
  setSpan(state, model.runEnd, samples.startOf(i) - margin, samples.startOf(i) + samples.cycles[i] + margin);
  page.current = i;
  update(page, what);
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

// Shows the next marked sample after the current one, or the one before
// when `step` is -1.
function showMatch(page, step) {
  if (!page.ready) return;
  const i = page.marks.nextMatch(page.current ?? -1, step);
  if (i >= 0) showSample(page, i);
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
  controls.previousMatch.hidden = controls.nextMatch.hidden = !page.ready || marks.samples === 0;
  if (!page.ready) return;
  controls.searchCount.textContent = filtersInWords(page);
  controls.searchCount.classList.toggle('none', (state.query || state.step) && marks.samples === 0);
}

// Returns the active filters (the search, the marked step) and what they
// mark, in words; '' for none.
function filtersInWords(page) {
  const { state, marks } = page;
  if (!state.query && !state.step) return '';
  const filters = [];
  if (state.query) filters.push(describeQuery(parseQuery(state.query)));
  if (state.step) {
    const { phase, epoch, kind, work } = parseStepKey(state.step);
    const of = work.startsWith('k=') ? `, kernel ${work.slice(2)}` : work.startsWith('n=') ? `, "${work.slice(2)}"` : '';
    filters.push(`step of phase ${phase}, epoch ${epoch}, ${page.model.kinds[kind] ?? 'kind ' + kind}${of}`);
  }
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
    controls.tilesNote.textContent = more > 0 ? `(and ${more} more, not drawn)` : '';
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
                    t1: model.toMicroseconds(state.c1), query: state.query, step: state.step }),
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
