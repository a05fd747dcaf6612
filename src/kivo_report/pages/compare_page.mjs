// The page of two runs: takes both runs in as the page loads, draws how
// every tile's cycles in every phase changed as soon as both glances have
// come, then decodes both runs' samples and opens the tracks and the table.
// This module wires the views together; each lives in a module of its own.

import { NumberStream } from './page_bytes.mjs';
import { receivePieces, takePageJson } from './page_data.mjs';
import { SampleReader, decodeDescriptions } from './timeline_decoding.mjs';
import { TimelineSamples } from './timeline_samples.mjs';
import { cellCycles, changeInWords, changeRatio, compareModel } from './compare_model.mjs';
import { CompareGlance } from './compare_glance.mjs';
import { CompareTable } from './compare_table.mjs';
import { CompareTracks } from './compare_tracks.mjs';

// Milliseconds from the start of navigation to each stage of loading.
const loadTimes = { script: performance.now() };

// Returns the tile row and phase column whose cycles changed most, either
// way (in phase column `only` when given), or the first cell with samples
// when none changed.
function largestChange(model, only = -1) {
  let best = { r: 0, c: Math.max(0, only), size: -1 };
  for (let r = 0; r < model.tiles.length; ++r) {
    for (let c = only < 0 ? 0 : only; c < (only < 0 ? model.phases.length : only + 1); ++c) {
      const before = cellCycles(model, 0, r, c);
      const after = cellCycles(model, 1, r, c);
      if (changeRatio(before, after) === null) continue;
      const size = Math.abs(after - before);
      if (size > best.size) best = { r, c, size };
    }
  }
  return best;
}

// Returns the view the fragment asks for, as a tile row and phase column of
// `model`: "#phase=P" the tile that changed most in phase P, "#phase=P&tile=T"
// tile T; the cell that changed most when it asks for none the runs have.
function viewOf(model, hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const phase = Number(params.get('phase'));
  const tile = Number(params.get('tile'));
  if (params.has('phase') && model.columnOf.has(phase)) {
    const c = model.columnOf.get(phase);
    return params.has('tile') && model.rowOf.has(tile) ? { r: model.rowOf.get(tile), c } : largestChange(model, c);
  }
  return largestChange(model);
}

// Says the runs' figures in the page's summary line.
function writeSummary(data) {
  const [before, after] = data.names;
  const run = `run ${data.run[0]} -> ${data.run[1]} cycles (${changeInWords(data.run[0], data.run[1])})`;
  const waited = `waiting at rendezvous ${data.waited[0]} -> ${data.waited[1]} cycles (${changeInWords(data.waited[0], data.waited[1])})`;
  const matched = data.sameProgram ? 'the same program, matched step by step'
    : `two programs, matched by phase, epoch and kind of work: ${data.onlyBefore} step groups of the base run only, ` +
      `${data.onlyAfter} of the new run only`;
  document.getElementById('summary').textContent = `base ${before}, new ${after}: ${matched}. ${run}; ${waited}.`;
}

// Returns the page once both glances have come: the model, the view's state
// (the tile and phase on the tracks) and the glance, drawn.
function openPage(data, glances) {
  const model = compareModel(data, glances);
  const page = {
    model,
    samples: [null, null],
    state: { tile: -1, column: -1 },
    viewWidth: () => document.documentElement.clientWidth,
  };
  if (model.tiles.length && model.phases.length) {
    const { r, c } = viewOf(model, location.hash);
    page.state = { tile: model.tiles[r], column: c };
  }
  page.choose = (r, c) => {
    page.state = { tile: model.tiles[r], column: c };
    show(page);
  };
  page.choosePhase = (phase) => {
    if (!model.columnOf.has(phase)) return;
    page.state.column = model.columnOf.get(phase);
    show(page);
  };
  loadTimes.model = performance.now();
  writeSummary(data);
  page.glance = new CompareGlance(page);
  page.glance.draw();
  loadTimes.glance = performance.now();
  return page;
}

// Shows the chosen tile and phase on the glance and the tracks, and keeps
// them in the fragment.
function show(page) {
  const { state, model } = page;
  page.glance.draw();
  if (page.tracks) {
    page.tracks.choose();
    page.tracks.draw();
  }
  if (state.column < 0) return;
  const hash = `#phase=${model.phases[state.column]}&tile=${state.tile}`;
  if (location.hash !== hash) history.replaceState(null, '', hash);
}

// Loads the page's data: both glances, then each run's step descriptions
// and, piece by piece, its samples.
function load() {
  const data = takePageJson();
  const glances = [null, null];
  const reading = [null, null];
  let page = null;
  const stream = (k) => (bytes) => reading[k].stream.push(bytes);
  const onPart = (name, bytes) => {
    const k = Number(name.at(-1));
    if (name.startsWith('glance')) {
      glances[k] = bytes;
      if (glances[0] && glances[1]) page = openPage(data, glances);
    } else if (name.startsWith('steps')) {
      const run = page.model.runs[k];
      const labels = decodeDescriptions(bytes, run.data.format, run.data.descriptions, run.data.labels,
                                        run.columnOfPhase, run.texts.length);
      const reader = new SampleReader(run.tileFirst, labels);
      reading[k] = { stepBytes: bytes, labels, reader, stream: new NumberStream(reader.take) };
      loadTimes[name] = performance.now();
    }
  };
  const onAll = () => {
    for (let k = 0; k < 2; ++k) {
      const { stepBytes, labels, reader, stream: numbers } = reading[k];
      page.samples[k] = new TimelineSamples(page.model.runs[k], stepBytes, labels, reader.finish(numbers));
    }
    loadTimes.samples = performance.now();
    page.tracks = new CompareTracks(page);
    page.table = new CompareTable(page);
    page.table.draw();
    show(page);
    loadTimes.ready = performance.now();
    window.kivoCompare = {
      loadTimes: () => ({ ...loadTimes }),
      state: () => ({ tile: page.state.tile, phase: page.model.phases[page.state.column] }),
      stepPoint: (k, step) => page.tracks.stepPoint(k, step),
      choose: (tile, phase) => {
        if (!page.model.rowOf.has(tile) || !page.model.columnOf.has(phase)) return false;
        page.choose(page.model.rowOf.get(tile), page.model.columnOf.get(phase));
        return true;
      },
    };
    document.getElementById('status').textContent =
      `${page.model.runs[0].sampleCount} and ${page.model.runs[1].sampleCount} samples of ${page.model.tiles.length} tiles`;
    document.body.dataset.ready = 'true';
  };
  receivePieces(data.parts, onPart, onAll, { samples0: stream(0), samples1: stream(1) });
}

load();
