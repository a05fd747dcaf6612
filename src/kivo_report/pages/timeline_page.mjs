// The timeline page: decodes the embedded profile report and draws every tile
// against every phase, the chosen tiles' steps over time, and the per-step
// statistics across tiles.
import { NumberReader } from './page_bytes.mjs';
import { receivePieces, takePageJson } from './page_data.mjs';
import { colourKey, hideTip, niceStep, showTip, sizeCanvas } from './page_drawing.mjs';
import {
  RISE_BLOCK, decodeDescriptions, decodeGlance, decodeSampleCycles, decodeSampleLabels, decodeSampleStarts,
  descriptionMetadata,
} from './timeline_decoding.mjs';

// Milliseconds from the start of navigation to each stage of loading.
const loadTimes = { script: performance.now() };
const data = takePageJson();
const nextFrame = () => new Promise((resolve) => setTimeout(resolve, 0));
let timeline = null;
receivePieces(data.parts, (name, bytes) => {
  if (name === 'glance') timeline = openTimeline(bytes);
}, (parts) => timeline.takeSamples(parts));

// Draws the glance of the page's data from `glanceBytes`, and returns what
// takes the samples in once every part has come.
function openTimeline(glanceBytes) {
  const texts = data.texts;
  const lowerTexts = texts.map((text) => text.toLowerCase());
  const kinds = data.kinds;
  const tileCount = data.tiles.length;
  const physical = Uint32Array.from(data.tiles);
  const rowOf = new Map();
  for (let r = 0; r < tileCount; ++r) rowOf.set(physical[r], r);
  const tileFirst = new Uint32Array(tileCount + 1);
  for (let r = 0; r < tileCount; ++r) tileFirst[r + 1] = tileFirst[r] + data.counts[r];
  const sampleCount = data.samples;
  const clockHz = data.clockHz;
  const toMicroseconds = (cycles) => (cycles * 1e6) / clockHz;
  const toCycles = (microseconds) => (microseconds * clockHz) / 1e6;

  // ---- The glance: phases, each tile's cycles in each, their extents. ----
  const phaseCount = data.phaseCount;
  const { phases, phaseCycles, phaseBegin, phaseEnd, median, slowestRow } = decodeGlance(glanceBytes, tileCount, phaseCount);
  loadTimes.glanceDecoded = performance.now();
  const columnOfPhase = new Map();
  for (let c = 0; c < phaseCount; ++c) columnOfPhase.set(phases[c], c);
  const runEnd = phaseEnd.reduce((a, b) => Math.max(a, b), 1);

  const tileTotal = new Float64Array(tileCount);
  for (let r = 0; r < tileCount; ++r) {
    let total = 0;
    for (let c = 0; c < phaseCount; ++c) total += phaseCycles[r * phaseCount + c];
    tileTotal[r] = total;
  }
  loadTimes.medians = performance.now();
  // The colour scale: the ratio to the median on a log scale, its top set
  // by the slowest hundredth of the cells, so that the card's own stragglers
  // stand out in the darkest colour.
  const NICE_TOPS = [1.02, 1.05, 1.1, 1.25, 1.5, 2, 3, 4, 8];
  const scaleTop = (() => {
    // How many cells lie above each candidate top: the smallest top with at
    // most a hundredth of the cells above it.
    const above = new Float64Array(NICE_TOPS.length);
    let cells = 0;
    for (let r = 0; r < tileCount; ++r) {
      for (let c = 0; c < phaseCount; ++c) {
        const v = phaseCycles[r * phaseCount + c];
        if (!(v > 0) || !(median[c] > 0)) continue;
        ++cells;
        const ratio = v / median[c];
        for (let k = 0; k < NICE_TOPS.length && ratio > NICE_TOPS[k]; ++k) ++above[k];
      }
    }
    const k = NICE_TOPS.findIndex((_, j) => above[j] <= cells / 100);
    return NICE_TOPS[k < 0 ? NICE_TOPS.length - 1 : k];
  })();
  const scaleBottom = 1 / scaleTop;
  // Slow: white to orange to dark red; fast: white to blue.
  const SLOW = [[247, 247, 247], [253, 174, 97], [215, 48, 39], [103, 0, 13]];
  const FAST = [[247, 247, 247], [171, 217, 233], [69, 117, 180]];
  const EMPTY = [225, 225, 225];
  function ramp(stops, f) {
    const x = Math.max(0, Math.min(1, f)) * (stops.length - 1);
    const k = Math.min(stops.length - 2, Math.floor(x));
    const t = x - k;
    return stops[k].map((v, j) => Math.round(v + (stops[k + 1][j] - v) * t));
  }
  function ratioColour(ratio) {
    if (!(ratio > 0)) return EMPTY;
    const f = Math.log(ratio) / Math.log(scaleTop);
    return f >= 0 ? ramp(SLOW, f) : ramp(FAST, -f);
  }
  const rgb = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;
  const KIND_COLOURS = ['#4e79a7', '#f28e2b', '#9d9d9d', '#d4c9a8'];
  const MARK_COLOUR = '#8e3fd6';

  // ---- The view, kept in the URL fragment. --------------------------------
  const state = { phase: phaseCount ? phases[0] : 0, tiles: [], c0: 0, c1: runEnd, query: '', step: '' };
  {
    let slowest = 0;
    for (let r = 1; r < tileCount; ++r) if (tileTotal[r] > tileTotal[slowest]) slowest = r;
    state.tiles = tileCount ? [...new Set([physical[0], physical[slowest]])] : [];
  }
  const MOST_TRACKS = 64;
  const MIN_SPAN = 8;
  // Views [c0, c1) of cycles, kept between a few cycles and four whole runs.
  function setSpan(c0, c1) {
    if (!(c1 > c0)) return;
    const span = Math.max(MIN_SPAN, Math.min(runEnd * 4, c1 - c0));
    const centre = (c0 + c1) / 2;
    state.c0 = centre - span / 2;
    state.c1 = centre + span / 2;
  }
  const roundTime = (us) => String(Math.round(us * 10000) / 10000);
  function readFragment() {
    const params = new URLSearchParams(location.hash.slice(1));
    if (params.has('phase')) {
      const p = Number(params.get('phase'));
      if (Number.isInteger(p) && p >= 0) state.phase = p;
    }
    if (params.has('tiles')) {
      state.tiles = params.get('tiles').split(',').filter((s) => s !== '').map(Number)
        .filter((t) => rowOf.has(t)).slice(0, MOST_TRACKS);
      state.tiles = [...new Set(state.tiles)];
    }
    const t0 = Number(params.get('t0'));
    const t1 = Number(params.get('t1'));
    if (params.has('t0') && params.has('t1') && Number.isFinite(t0) && Number.isFinite(t1) && t1 > t0) {
      setSpan(toCycles(t0), toCycles(t1));
    }
    state.query = params.get('q') ?? state.query;
    state.step = params.get('step') ?? state.step;
  }
  function writeFragment() {
    const params = new URLSearchParams();
    params.set('phase', String(state.phase));
    params.set('tiles', state.tiles.join(','));
    params.set('t0', roundTime(toMicroseconds(state.c0)));
    params.set('t1', roundTime(toMicroseconds(state.c1)));
    if (state.query) params.set('q', state.query);
    if (state.step) params.set('step', state.step);
    const hash = '#' + params.toString();
    if (location.hash !== hash) history.replaceState(null, '', hash);
  }

  // ---- Elements. ----------------------------------------------------------
  const glance = document.getElementById('glance');
  const tracks = document.getElementById('tracks');
  const search = document.getElementById('search');
  const searchCount = document.getElementById('search-count');
  const tilesInput = document.getElementById('tiles-input');
  const phaseLabel = document.getElementById('phase-label');
  const mapLink = document.getElementById('map-link');
  const status = document.getElementById('status');
  const tileName = (r) => (data.logical[r] >= 0 ? `tile ${physical[r]} (logical ${data.logical[r]})` : `tile ${physical[r]}`);
  const pct = (ratio) => `${ratio >= 1 ? '+' : ''}${Math.round((ratio - 1) * 1000) / 10}%`;

  // The colour scale, said in words.
  {
    const box = document.getElementById('scale');
    const bar = document.createElement('canvas');
    box.append('cycles against the phase\'s median tile');
    box.append(bar);
    const context = sizeCanvas(bar, 180, 14);
    for (let x = 0; x < 180; ++x) {
      context.fillStyle = rgb(ratioColour(Math.exp(Math.log(scaleBottom) + (x / 179) * (Math.log(scaleTop) - Math.log(scaleBottom)))));
      context.fillRect(x, 0, 1, 14);
    }
    const ends = document.createElement('div');
    ends.className = 'ends';
    for (const text of [`${pct(scaleBottom)} or less`, 'median', `${pct(scaleTop)} or more`]) {
      const span = document.createElement('span');
      span.textContent = text;
      ends.append(span);
    }
    box.append(ends);
    const rows = [['no samples', rgb(EMPTY)], ['slowest tile of the phase', '#000'], ['search or step matches', MARK_COLOUR]];
    for (const [text, colour] of rows) box.append(colourKey(colour, text));
    const kindsBox = document.getElementById('kinds');
    kinds.forEach((name, k) => kindsBox.append(colourKey(KIND_COLOURS[k], name)));
    kindsBox.append(colourKey(MARK_COLOUR, 'marked by the search or the step table'));
  }

  // ---- The glance: one pixel cell stands for a block of tiles and phases. -
  const LABEL = 64;
  const MOST_GLANCE_ROWS = 480;
  let grid = { width: 1, height: 1, cellW: 1, cellH: 1, columns: 1, rows: 1 };
  // Per pixel cell: its first phase column and tile row, the highest ratio
  // in it and whether a phase's slowest tile lies in it.
  let columnStart = new Int32Array(2);
  let rowStart = new Int32Array(2);
  let cellWorst = new Float32Array(1);
  // The colour of each pixel cell as the four bytes of an image's pixel.
  let cellColour = new Uint32Array(1);
  let cellSlow = new Uint8Array(1);
  // The cells drawn at one pixel each, redrawn when the layout or the marks change.
  const cells = document.createElement('canvas');
  let cellsStale = true;
  // Marked tiles and phases, filled by the search once the samples are decoded.
  // The pixel cell of each phase column and tile row, and the pixel cells
  // that hold a marked sample (null: nothing marked).
  let xOfColumn = new Int32Array(1);
  let yOfRow = new Int32Array(1);
  let cellMarked = null;
  let viewWidth = document.documentElement.clientWidth;
  function layoutGlance() {
    viewWidth = document.documentElement.clientWidth;
    const available = Math.max(200, viewWidth - 280 - LABEL);
    const columns = Math.max(1, Math.min(phaseCount, available));
    const rows = Math.max(1, Math.min(tileCount, MOST_GLANCE_ROWS));
    grid = { columns, rows,
             cellW: phaseCount <= available ? Math.max(1, Math.min(16, Math.floor(available / Math.max(1, phaseCount)))) : 1,
             cellH: tileCount <= MOST_GLANCE_ROWS ? Math.max(1, Math.min(12, Math.floor(MOST_GLANCE_ROWS / Math.max(1, tileCount)))) : 1 };
    grid.width = columns * grid.cellW;
    grid.height = rows * grid.cellH;
    columnStart = new Int32Array(columns + 1);
    for (let x = 0; x <= columns; ++x) columnStart[x] = Math.floor((x * phaseCount) / columns);
    rowStart = new Int32Array(rows + 1);
    for (let y = 0; y <= rows; ++y) rowStart[y] = Math.floor((y * tileCount) / rows);
    cellWorst = new Float32Array(columns * rows);
    cellSlow = new Uint8Array(columns * rows);
    xOfColumn = new Int32Array(phaseCount);
    for (let x = 0; x < columns; ++x) xOfColumn.fill(x, columnStart[x], columnStart[x + 1]);
    yOfRow = new Int32Array(tileCount);
    for (let y = 0; y < rows; ++y) yOfRow.fill(y, rowStart[y], rowStart[y + 1]);
    const inverse = new Float64Array(phaseCount);
    for (let c = 0; c < phaseCount; ++c) inverse[c] = median[c] > 0 ? 1 / median[c] : 0;
    for (let y = 0; y < rows; ++y) {
      for (let r = rowStart[y]; r < rowStart[y + 1]; ++r) {
        const base = r * phaseCount;
        for (let x = 0; x < columns; ++x) {
          let worst = cellWorst[y * columns + x];
          for (let c = columnStart[x]; c < columnStart[x + 1]; ++c) {
            const ratio = phaseCycles[base + c] * inverse[c];
            if (ratio > worst) worst = ratio;
            if (slowestRow[c] === r) cellSlow[y * columns + x] = 1;
          }
          cellWorst[y * columns + x] = worst;
        }
      }
    }
    cellColour = new Uint32Array(columns * rows);
    const bytes = new Uint8Array(cellColour.buffer);
    for (let i = 0; i < columns * rows; ++i) {
      const worst = cellWorst[i];
      const colour = worst > 0 ? lutColour(worst) : EMPTY;
      bytes.set(colour, 4 * i);
      bytes[4 * i + 3] = 255;
    }
    cellsStale = true;
  }
  // The tile row and phase column of the cell with the highest ratio in pixel cell (x, y).
  function worstIn(x, y) {
    let best = { row: rowStart[y], column: columnStart[x], ratio: 0 };
    for (let r = rowStart[y]; r < rowStart[y + 1]; ++r) {
      for (let c = columnStart[x]; c < columnStart[x + 1]; ++c) {
        const m = median[c];
        const ratio = m > 0 ? phaseCycles[r * phaseCount + c] / m : 0;
        if (ratio > best.ratio) best = { row: r, column: c, ratio };
      }
    }
    return best;
  }
  // Colours of ratios, by the ratio's logarithm in 512 steps over the scale.
  const LUT_STEPS = 512;
  const lut = new Uint8Array(LUT_STEPS * 3);
  for (let k = 0; k < LUT_STEPS; ++k) {
    const colour = ratioColour(Math.exp(Math.log(scaleBottom) + ((k + 0.5) / LUT_STEPS) * (Math.log(scaleTop) - Math.log(scaleBottom))));
    lut.set(colour, 3 * k);
  }
  const logBottom = Math.log(scaleBottom);
  const logSpan = Math.log(scaleTop) - Math.log(scaleBottom);
  function lutColour(ratio) {
    const k = 3 * Math.max(0, Math.min(LUT_STEPS - 1, Math.floor(((Math.log(ratio) - logBottom) / logSpan) * LUT_STEPS)));
    return lut.subarray(k, k + 3);
  }
  let cellsImage = null;
  function drawCells() {
    const { columns, rows } = grid;
    if (cells.width !== columns || cells.height !== rows) {
      cells.width = columns;
      cells.height = rows;
    }
    const cellsContext = cells.getContext('2d');
    // One image, kept while the layout stays.
    if (!cellsImage || cellsImage.width !== columns || cellsImage.height !== rows) {
      cellsImage = cellsContext.createImageData(columns, rows);
    }
    const image = cellsImage;
    const marked = cellMarked;
    const words = new Uint32Array(image.data.buffer);
    words.set(cellColour);
    if (marked) {
      const mark = new Uint32Array(new Uint8Array([142, 63, 214, 255]).buffer)[0];
      for (let i = 0; i < marked.length; ++i) if (marked[i]) words[i] = mark;
    }
    cellsContext.putImageData(image, 0, 0);
    cellsStale = false;
  }
  function drawGlance() {
    if (cellsStale) drawCells();
    const context = sizeCanvas(glance, LABEL + grid.width, grid.height + 16);
    context.font = '11px system-ui, sans-serif';
    context.textBaseline = 'middle';
    context.imageSmoothingEnabled = false;
    context.drawImage(cells, LABEL, 0, grid.width, grid.height);
    // Each phase's slowest tile: a dot when the cells are large, a pixel when not.
    context.fillStyle = '#000';
    const w = Math.max(1, Math.floor(grid.cellW / 2));
    const h = Math.max(1, Math.floor(grid.cellH / 2));
    for (let y = 0; y < grid.rows; ++y) {
      for (let x = 0; x < grid.columns; ++x) {
        if (!cellSlow[y * grid.columns + x]) continue;
        context.fillRect(LABEL + x * grid.cellW + (grid.cellW - w) / 2, y * grid.cellH + (grid.cellH - h) / 2, w, h);
      }
    }
    // Row labels every so often, the chosen tiles and phase marked.
    context.fillStyle = '#555';
    const labelEvery = Math.max(1, Math.ceil(14 / grid.cellH));
    for (let y = 0; y < grid.rows; y += labelEvery) {
      context.fillText(`tile ${physical[rowStart[y]]}`, 2, y * grid.cellH + 6);
    }
    context.fillStyle = '#1565c0';
    for (const t of state.tiles) {
      const r = rowOf.get(t);
      const y = Math.floor((r * grid.rows) / tileCount);
      context.fillRect(LABEL - 6, y * grid.cellH, 5, Math.max(2, grid.cellH));
    }
    const column = columnOfPhase.get(state.phase);
    if (column !== undefined) {
      const x = Math.floor((column * grid.columns) / phaseCount);
      context.fillRect(LABEL + x * grid.cellW, grid.height + 2, Math.max(2, grid.cellW), 6);
      context.strokeStyle = '#1565c0';
      context.strokeRect(LABEL + x * grid.cellW - 0.5, -0.5, Math.max(2, grid.cellW) + 1, grid.height + 1);
    }
  }
  function glanceCell(event) {
    const box = glance.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left - LABEL) / grid.cellW);
    const y = Math.floor((event.clientY - box.top) / grid.cellH);
    if (x < 0 || y < 0 || x >= grid.columns || y >= grid.rows) return null;
    return worstIn(x, y);
  }
  glance.addEventListener('mousemove', (event) => {
    const cell = glanceCell(event);
    if (!cell) { hideTip(); return; }
    const { row, column } = cell;
    const cycles = phaseCycles[row * phaseCount + column];
    const m = median[column];
    const slow = slowestRow[column];
    showTip(`${tileName(row)}, phase ${phases[column]}\n${cycles} cycles` +
            (m > 0 ? ` (${pct(cycles / m)} against the median ${m})` : '') +
            (slow >= 0 ? `\nslowest: ${tileName(slow)}, ${phaseCycles[slow * phaseCount + column]} cycles` : '') +
            '\nclick to show this tile at this phase', event);
  });
  glance.addEventListener('mouseleave', () => { hideTip(); });
  glance.addEventListener('click', (event) => {
    const cell = glanceCell(event);
    if (cell) openCell(cell.row, cell.column);
  });
  // Shows tile row `row` at phase column `column`: the tile first among the
  // chosen ones, the view over the tile's own samples of the phase (over the
  // phase on the card until the samples are decoded).
  function openCell(row, column) {
    state.phase = phases[column];
    state.tiles = [physical[row], ...state.tiles.filter((t) => t !== physical[row])].slice(0, MOST_TRACKS);
    const own = phaseSpan(row, phases[column]);
    const [from, to] = own ?? [phaseBegin[column], phaseEnd[column]];
    const margin = Math.max(MIN_SPAN, (to - from) * 0.1);
    setSpan(from - margin, to + margin);
    update();
  }
  // The cycles from the first start to the last end of tile row `row`'s
  // samples of `phase`, or null. A tile's samples run in phase order.
  function phaseSpan(row, phase) {
    const column = columnOfPhase.get(phase);
    if (!ready || column === undefined) return null;
    let lo = tileFirst[row];
    let hi = tileFirst[row + 1];
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (labelColumn[labelOf(mid)] < column) lo = mid + 1; else hi = mid;
    }
    if (lo === tileFirst[row + 1] || labelColumn[labelOf(lo)] !== column) return null;
    let end = startOf(lo) + cycles[lo];
    let i = lo + 1;
    for (; i < tileFirst[row + 1] && labelColumn[labelOf(i)] === column; ++i) end = Math.max(end, startOf(i) + cycles[i]);
    return [startOf(lo), end];
  }

  // ---- Samples, filled in once decoded. ----------------------------------
  // A label is a run of descriptions alike in all but their metadata: one
  // operation of one step, on however many tiles. Each sample keeps its
  // label and which of the label's descriptions is its own; the search
  // decides once per label and walks the samples' labels in order, and only
  // a hover looks up a description.
  let label = null;     // label of each sample, a rising column
  let variant = null;   // the sample's description: labelFirst[label] + variant
  let start = null;     // start in cycles from the card's origin, a rising column
  let cycles = null;    // cycles of each sample
  let longest = null;   // longest sample of each tile
  let labelColumn = null; // phase column of each label
  let labelEpoch = null;
  let labelKind = null;
  let labelOperation = null;
  let labelKernel = null;
  let labelFirst = null;  // first description of each label, and the count at the end
  let stepBytes = null; // the description records, kept for their metadata
  let wholeAt = null;   // where every WHOLE_EVERY-th record begins
  // The glance cell column of each label's samples when the search or the
  // step table marks them, -1 when not (null: nothing marked).
  let labelMark = null;
  let markedSamples = 0;
  let markedTiles = 0;
  let ready = false;

  // The metadata of description `d` as [name, value] texts.
  const metadataOf = (d) => descriptionMetadata(stepBytes, data.format, wholeAt, d)
    .map(([name, value]) => [texts[name], texts[value]]);

  // Reads the descriptions and the samples from their parts, a frame apart
  // so that the page stays responsive.
  async function decodeSamples(parts) {
    stepBytes = parts.steps;
    const labels = decodeDescriptions(stepBytes, data.format, data.descriptions, data.labels, columnOfPhase, texts.length);
    ({ column: labelColumn, epoch: labelEpoch, kind: labelKind, operation: labelOperation, kernel: labelKernel,
       first: labelFirst, wholeAt } = labels);
    loadTimes.stepRecords = performance.now();
    await nextFrame();

    const read = new NumberReader(parts.samples);
    ({ label, variant } = decodeSampleLabels(read, tileFirst, labels));
    loadTimes.sampleSteps = performance.now();
    await nextFrame();
    cycles = decodeSampleCycles(read, sampleCount);
    loadTimes.sampleCycles = performance.now();
    await nextFrame();
    ({ start, longest } = decodeSampleStarts(read, tileFirst, cycles));
  }
  const labelOf = (i) => label.at(i);
  const startOf = (i) => start.at(i);
  const descriptionOf = (i) => labelFirst[labelOf(i)] + variant[i];

  // ---- Search and the marked step. ---------------------------------------
  function computeMarks() {
    cellMarked = null;
    cellsStale = true;
    labelMark = null;
    markedSamples = 0;
    markedTiles = 0;
    if (!ready || (!state.query && !state.step)) return;
    const wanted = state.step ? state.step.split(':').map(Number) : null;
    if (wanted) wanted[0] = columnOfPhase.get(wanted[0]) ?? -1;
    partTimes.labels = performance.now();
    labelMark = markLabels(state.query ? textMatches(state.query) : null, wanted);
    partTimes.labels = performance.now() - partTimes.labels;
    partTimes.samples = performance.now();
    const counted = markSamples(labelMark, grid.columns * grid.rows);
    partTimes.samples = performance.now() - partTimes.samples;
    cellMarked = counted.cells;
    markedSamples = counted.samples;
    markedTiles = counted.tiles;
  }
  // 1 for each text that holds `query`, whatever the case.
  function textMatches(query) {
    const lower = query.toLowerCase();
    const matches = new Uint8Array(texts.length);
    lowerTexts.forEach((text, k) => { if (text.includes(lower)) matches[k] = 1; });
    return matches;
  }
  // The arrays the marks are made in, kept from one search to the next.
  let labelMarks = null;
  let cellMarks = null;
  // The glance cell column of each label's samples where both the search
  // and the marked step take them, -1 where not: `matches` flags the texts
  // the search finds (null: no search), `wanted` is the marked step's phase
  // column, epoch and kind (null: none).
  function markLabels(matches, wanted) {
    const labels = labelColumn.length;
    const Marks = grid.columns < 32768 ? Int16Array : Int32Array;
    if (!(labelMarks instanceof Marks)) labelMarks = new Marks(labels);
    const out = labelMarks;
    for (let l = 0; l < labels; ++l) {
      const found = matches === null || matches[labelOperation[l]] === 1 || matches[labelKernel[l]] === 1;
      const inStep = wanted === null || (labelColumn[l] === wanted[0] && labelEpoch[l] === wanted[1] && labelKind[l] === wanted[2]);
      out[l] = found && inStep ? xOfColumn[labelColumn[l]] : -1;
    }
    return out;
  }
  // Counts the samples that `mark` marks (the glance cell column of each
  // label, -1 for none) and the tiles they lie on, and marks their pixel
  // cells of the glance: one pass over the samples' labels in order.
  function markSamples(mark, cellCount) {
    if (cellMarks === null || cellMarks.length !== cellCount) cellMarks = new Uint8Array(cellCount); else cellMarks.fill(0);
    const cells = cellMarks;
    const columns = grid.columns;
    const { base: lows, rise, spread } = label;
    let samples = 0;
    let tiles = 0;
    for (let r = 0; r < tileCount; ++r) {
      const base = yOfRow[r] * columns;
      const end = tileFirst[r + 1];
      let here = 0;
      // Block by block of the labels' rising column.
      for (let i = tileFirst[r]; i < end;) {
        const b = i >>> 4;
        const stop = Math.min(end, (b + 1) * RISE_BLOCK);
        if (spread[b] === 0) {
          const low = lows[b];
          for (; i < stop; ++i) {
            const x = mark[low + rise[i]];
            if (x >= 0) {
              ++here;
              cells[base + x] = 1;
            }
          }
        } else {
          const whole = label.whole.get(b);
          for (; i < stop; ++i) {
            const x = mark[whole[i & 15]];
            if (x >= 0) {
              ++here;
              cells[base + x] = 1;
            }
          }
        }
      }
      if (here > 0) {
        samples += here;
        ++tiles;
      }
    }
    return { cells, samples, tiles };
  }

  // ---- Tracks: the chosen tiles' steps over time. ------------------------
  const RULER = 30;
  const ROW = 24;
  const TRACK_LABEL = 150;
  let trackWidth = 800;
  const xOf = (c) => TRACK_LABEL + ((c - state.c0) / (state.c1 - state.c0)) * trackWidth;
  const cycleAt = (x) => state.c0 + ((x - TRACK_LABEL) / trackWidth) * (state.c1 - state.c0);
  // The first sample of row `r` that ends after cycle `c`, or the row's end.
  function firstVisible(r, c) {
    let lo = tileFirst[r];
    let hi = tileFirst[r + 1];
    const from = c - longest[r];
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (startOf(mid) < from) lo = mid + 1; else hi = mid;
    }
    while (lo < tileFirst[r + 1] && startOf(lo) + cycles[lo] < c) ++lo;
    return lo;
  }
  const formatTime = (us, unit) => {
    const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(unit) + 1e-9)));
    return `${us.toFixed(digits)} µs`;
  };
  let lastDraw = 0;
  function drawTracks() {
    const t0 = performance.now();
    trackWidth = Math.max(300, viewWidth - 24 - TRACK_LABEL - 10);
    const height = RULER + Math.max(1, state.tiles.length) * ROW + 4;
    const context = sizeCanvas(tracks, TRACK_LABEL + trackWidth + 10, height);
    context.font = '11px system-ui, sans-serif';
    context.textBaseline = 'middle';
    context.fillStyle = '#fafafa';
    context.fillRect(TRACK_LABEL, 0, trackWidth, height);
    // The chosen phase, shaded.
    const column = columnOfPhase.get(state.phase);
    context.save();
    context.beginPath();
    context.rect(TRACK_LABEL, 0, trackWidth, height);
    context.clip();
    if (column !== undefined) {
      // On the ruler the phase on the card, on each track the tile's own samples of it.
      context.fillStyle = '#e3eefa';
      const shade = (from, to, y, h) => {
        const x0 = Math.max(TRACK_LABEL, xOf(from));
        const x1 = Math.min(TRACK_LABEL + trackWidth, xOf(to));
        if (x1 > x0) context.fillRect(x0, y, Math.max(1, x1 - x0), h);
      };
      shade(phaseBegin[column], phaseEnd[column], RULER - 10, 10);
      state.tiles.forEach((t, k) => {
        const own = phaseSpan(rowOf.get(t), state.phase);
        if (own) shade(own[0], own[1], RULER + k * ROW, ROW);
      });
    }
    // Phase boundaries of the card, as many as stay apart.
    let lastX = -Infinity;
    let lastLabel = -Infinity;
    const firstColumn = (() => {
      let lo = 0;
      let hi = phaseCount;
      while (lo < hi) { const mid = (lo + hi) >>> 1; if (phaseBegin[mid] < state.c0) lo = mid + 1; else hi = mid; }
      return lo;
    })();
    context.fillStyle = '#c8c8c8';
    for (let c = firstColumn; c < phaseCount && phaseBegin[c] <= state.c1; ++c) {
      const x = xOf(phaseBegin[c]);
      if (x - lastX < 3) continue;
      lastX = x;
      context.fillRect(Math.floor(x), RULER - 8, 1, height - RULER + 8);
      if (x - lastLabel > 76) {
        context.fillStyle = '#888';
        context.fillText(`phase ${phases[c]}`, x + 3, RULER - 6);
        context.fillStyle = '#c8c8c8';
        lastLabel = x;
      }
    }
    // The time ruler.
    context.fillStyle = '#333';
    const spanUs = toMicroseconds(state.c1 - state.c0);
    const tick = niceStep(spanUs, trackWidth, 90);
    const firstUs = Math.ceil(toMicroseconds(state.c0) / tick) * tick;
    for (let us = firstUs; us <= toMicroseconds(state.c1); us += tick) {
      const x = xOf(toCycles(us));
      context.fillRect(Math.floor(x), 0, 1, 6);
      context.fillText(formatTime(us, tick), x + 3, 8);
    }
    // The steps, one rectangle each, steps narrower than a pixel sharing it.
    const anyMark = labelMark !== null;
    state.tiles.forEach((t, k) => {
      const r = rowOf.get(t);
      const y = RULER + k * ROW;
      if (!ready) return;
      const end = tileFirst[r + 1];
      let lastPixel = -1;
      for (let i = firstVisible(r, state.c0); i < end && startOf(i) <= state.c1; ++i) {
        const l = labelOf(i);
        const x0 = xOf(startOf(i));
        const x1 = xOf(startOf(i) + cycles[i]);
        const marked = anyMark && labelMark[l] >= 0;
        if (x1 - x0 < 1) {
          const pixel = Math.floor(x0);
          if (pixel === lastPixel && !marked) continue;
          lastPixel = pixel;
          context.fillStyle = marked ? MARK_COLOUR : KIND_COLOURS[labelKind[l]];
          context.globalAlpha = anyMark && !marked ? 0.3 : 1;
          context.fillRect(pixel, y + 2, 1, ROW - 6);
          continue;
        }
        context.globalAlpha = anyMark && !marked ? 0.3 : 1;
        context.fillStyle = marked ? MARK_COLOUR : KIND_COLOURS[labelKind[l]];
        const left = Math.max(TRACK_LABEL - 1, x0);
        const right = Math.min(TRACK_LABEL + trackWidth + 1, x1);
        context.fillRect(left, y + 2, Math.max(1, right - left - (x1 - x0 > 3 ? 1 : 0)), ROW - 6);
        if (right - left > 50) {
          context.globalAlpha = 1;
          context.fillStyle = '#fff';
          context.save();
          context.beginPath();
          context.rect(left, y, right - left - 2, ROW);
          context.clip();
          context.fillText(texts[labelOperation[l]], left + 3, y + ROW / 2 - 1);
          context.restore();
        }
      }
      context.globalAlpha = 1;
    });
    context.restore();
    // Track names.
    context.fillStyle = '#333';
    state.tiles.forEach((t, k) => {
      context.fillText(tileName(rowOf.get(t)), 2, RULER + k * ROW + ROW / 2 - 1);
    });
    if (!state.tiles.length) context.fillText('no tile chosen: click a cell above', 2, RULER + ROW / 2);
    lastDraw = performance.now() - t0;
  }
  // The sample of track `k` at client x, allowing two pixels for narrow steps.
  function sampleAt(k, x) {
    const r = rowOf.get(state.tiles[k]);
    if (r === undefined || !ready) return -1;
    const c = cycleAt(x);
    const slack = (2 / trackWidth) * (state.c1 - state.c0);
    let best = -1;
    let bestDistance = Infinity;
    for (let i = firstVisible(r, c - slack); i < tileFirst[r + 1] && startOf(i) <= c + slack; ++i) {
      const distance = c < startOf(i) ? startOf(i) - c : c > startOf(i) + cycles[i] ? c - startOf(i) - cycles[i] : 0;
      if (distance < bestDistance) { best = i; bestDistance = distance; }
      if (distance === 0) break;
    }
    return bestDistance <= slack ? best : -1;
  }
  function rowOfSample(i) {
    let lo = 0;
    let hi = tileCount;
    while (hi - lo > 1) { const mid = (lo + hi) >>> 1; if (tileFirst[mid] <= i) lo = mid; else hi = mid; }
    return lo;
  }
  function describeSample(i) {
    const l = labelOf(i);
    const r = rowOfSample(i);
    const lines = [texts[labelOperation[l]],
                   `${tileName(r)}, step ${i - tileFirst[r]}`,
                   `kind ${kinds[labelKind[l]]}${texts[labelKernel[l]] ? `, kernel ${texts[labelKernel[l]]}` : ''}`,
                   `phase ${phases[labelColumn[l]]}, epoch ${labelEpoch[l]}`,
                   `${cycles[i]} cycles (${toMicroseconds(cycles[i]).toFixed(3)} µs) from ${toMicroseconds(startOf(i)).toFixed(3)} µs`];
    for (const [name, value] of metadataOf(descriptionOf(i))) lines.push(`${name} = ${value}`);
    return lines.join('\n');
  }
  let drag = null;
  tracks.addEventListener('mousedown', (event) => {
    drag = { x: event.clientX, c0: state.c0, c1: state.c1 };
    tracks.classList.add('dragging');
  });
  window.addEventListener('mouseup', () => {
    if (!drag) return;
    drag = null;
    tracks.classList.remove('dragging');
    writeFragment();
  });
  tracks.addEventListener('mousemove', (event) => {
    if (drag) {
      hideTip();
      const shift = ((event.clientX - drag.x) / trackWidth) * (drag.c1 - drag.c0);
      state.c0 = drag.c0 - shift;
      state.c1 = drag.c1 - shift;
      drawTracks();
      return;
    }
    const box = tracks.getBoundingClientRect();
    const x = event.clientX - box.left;
    const k = Math.floor((event.clientY - box.top - RULER) / ROW);
    const i = x >= TRACK_LABEL && k >= 0 && k < state.tiles.length ? sampleAt(k, x) : -1;
    if (i < 0) { hideTip(); return; }
    showTip(describeSample(i), event);
  });
  tracks.addEventListener('mouseleave', () => { hideTip(); });
  tracks.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = tracks.getBoundingClientRect();
    const x = Math.max(TRACK_LABEL, Math.min(TRACK_LABEL + trackWidth, event.clientX - box.left));
    const c = cycleAt(x);
    const factor = Math.pow(1.0015, Math.max(-400, Math.min(400, event.deltaY)));
    const span = Math.max(MIN_SPAN, Math.min(runEnd * 4, (state.c1 - state.c0) * factor));
    const c0 = c - ((x - TRACK_LABEL) / trackWidth) * span;
    state.c0 = c0;
    state.c1 = c0 + span;
    drawTracks();
    scheduleFragment();
  }, { passive: false });
  tracks.addEventListener('dblclick', () => { setSpan(0, runEnd); update(); });
  let fragmentTimer = 0;
  function scheduleFragment() {
    clearTimeout(fragmentTimer);
    fragmentTimer = setTimeout(writeFragment, 150);
  }

  // ---- The step table. ---------------------------------------------------
  const STAT_COLUMNS = [
    ['phase', 0], ['epoch', 1], ['kind', 2], ['step', 3], ['tiles', 5], ['min', 7], ['median', 8], ['p99', 9],
    ['total', 10], ['slowest tiles (physical)', 11]];
  const stats = data.stats;
  let sortColumn = 10;
  let sortUp = false;
  const MOST_ROWS = 100;
  const tableHead = document.querySelector('#steps thead');
  const tableBody = document.querySelector('#steps tbody');
  {
    const row = document.createElement('tr');
    for (const [name, field] of STAT_COLUMNS) {
      const th = document.createElement('th');
      th.textContent = name;
      th.dataset.field = String(field);
      if (field === 3 || field === 11) th.className = 'name';
      th.addEventListener('click', () => {
        if (field === 11) return;
        if (sortColumn === field) sortUp = !sortUp; else { sortColumn = field; sortUp = field <= 3; }
        drawTable();
      });
      row.append(th);
    }
    tableHead.append(row);
  }
  const statKey = (s) => `${s[0]}:${s[1]}:${s[2]}`;
  function drawTable() {
    for (const th of tableHead.querySelectorAll('th')) {
      th.classList.toggle('sorted', Number(th.dataset.field) === sortColumn);
      th.classList.toggle('up', sortUp);
    }
    const query = state.query.toLowerCase();
    let rows = query ? stats.filter((s) => s[3].toLowerCase().includes(query)) : stats.slice();
    const key = (s) => (sortColumn === 2 ? kinds[s[2]] : s[sortColumn]);
    rows.sort((a, b) => {
      const p = key(a);
      const q = key(b);
      const order = p < q ? -1 : p > q ? 1 : a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
      return sortUp ? order : -order;
    });
    const shown = rows.length;
    rows = rows.slice(0, MOST_ROWS);
    const body = document.createDocumentFragment();
    for (const s of rows) {
      const tr = document.createElement('tr');
      const k = statKey(s);
      tr.dataset.step = k;
      if (k === state.step) tr.className = 'marked';
      const slowest = [];
      for (let j = 0; j + 1 < s[11].length; j += 2) slowest.push(`${s[11][j]} (${s[11][j + 1]})`);
      const name = s[4] > 0 ? `${s[3]} (+${s[4]} more)` : s[3];
      const cells = [s[0], s[1], kinds[s[2]], name, s[5], s[7], s[8], s[9], s[10], slowest.join(', ')];
      cells.forEach((value, j) => {
        const td = document.createElement('td');
        td.textContent = String(value);
        if (j === 3 || j === 9) { td.className = 'name'; td.title = String(value); }
        tr.append(td);
      });
      body.append(tr);
    }
    tableBody.replaceChildren(body);
    if (shown > MOST_ROWS) {
      const tr = document.createElement('tr');
      const td = document.createElement('td');
      td.colSpan = STAT_COLUMNS.length;
      td.className = 'name';
      td.textContent = `${shown - MOST_ROWS} more steps: sort or search to see them`;
      tr.append(td);
      tableBody.append(tr);
    }
  }
  tableBody.addEventListener('click', (event) => {
    const tr = event.target.closest('tr');
    if (!tr || !tr.dataset.step) return;
    const k = tr.dataset.step;
    state.step = state.step === k ? '' : k;
    if (state.step) state.phase = Number(k.split(':')[0]);
    update({ marks: true, table: true });
  });

  // ---- Controls. ---------------------------------------------------------
  // The table follows the search once typing pauses; the marks at once.
  let tableTimer = 0;
  search.addEventListener('input', () => {
    state.query = search.value;
    update({ marks: true });
    clearTimeout(tableTimer);
    tableTimer = setTimeout(drawTable, 250);
  });
  tilesInput.addEventListener('change', () => {
    const chosen = [];
    for (const part of tilesInput.value.split(',')) {
      const [a, b] = part.split('-').map((s) => Number(s.trim()));
      if (!Number.isInteger(a)) continue;
      for (let t = a; t <= (Number.isInteger(b) ? b : a) && chosen.length < MOST_TRACKS; ++t) if (rowOf.has(t)) chosen.push(t);
    }
    state.tiles = [...new Set(chosen)];
    update();
  });
  document.getElementById('whole-run').addEventListener('click', () => { setSpan(0, runEnd); update(); });
  window.addEventListener('resize', () => { layoutGlance(); update({ marks: true }); });
  window.addEventListener('hashchange', () => { readFragment(); update({ marks: true, table: true }); });

  function syncControls() {
    if (search.value !== state.query) search.value = state.query;
    if (document.activeElement !== tilesInput) tilesInput.value = state.tiles.join(',');
    const column = columnOfPhase.get(state.phase);
    phaseLabel.textContent = column === undefined ? `phase ${state.phase} (no samples)`
      : `phase ${state.phase}: median tile ${median[column]} cycles` +
        (slowestRow[column] >= 0 ? `, slowest ${tileName(slowestRow[column])}` : '');
    if (data.mapPage) {
      mapLink.hidden = false;
      mapLink.href = `${data.mapPage}#phase=${state.phase}`;
      mapLink.textContent = `memory map at phase ${state.phase}`;
    }
    if (!ready) return;
    searchCount.textContent = state.query || state.step
      ? `${markedSamples} sample${markedSamples === 1 ? '' : 's'} on ${markedTiles} tile${markedTiles === 1 ? '' : 's'}` : '';
  }
  // How long the parts of the last update took, in milliseconds.
  const partTimes = {};
  function timed(name, run) {
    const t0 = performance.now();
    run();
    partTimes[name] = performance.now() - t0;
  }
  function update(what = {}) {
    for (const name of Object.keys(partTimes)) delete partTimes[name];
    if (what.marks) timed('marks', computeMarks);
    timed('controls', syncControls);
    timed('glance', drawGlance);
    timed('tracks', drawTracks);
    if (what.table) timed('table', drawTable);
    writeFragment();
  }

  // ---- For scripts and tests. --------------------------------------------
  window.kivoTimeline = {
    state: () => ({ phase: state.phase, tiles: [...state.tiles], t0: toMicroseconds(state.c0), t1: toMicroseconds(state.c1),
                    query: state.query, step: state.step }),
    ready: () => ready,
    samples: () => sampleCount,
    marked: () => ({ samples: markedSamples, tiles: markedTiles }),
    lastDrawMs: () => lastDraw,
    loadTimes: () => ({ ...loadTimes }),
    partTimes: () => ({ ...partTimes }),
    // Where sample `index` of physical tile `tile` lies on the screen, its
    // tile added to the tracks when missing; null when out of view.
    locate(tile, index) {
      const r = rowOf.get(tile);
      if (r === undefined || !ready || index < 0 || index >= data.counts[r]) return null;
      if (!state.tiles.includes(tile)) { state.tiles = [...state.tiles, tile].slice(-MOST_TRACKS); update(); }
      const i = tileFirst[r] + index;
      const x0 = Math.max(TRACK_LABEL, xOf(startOf(i)));
      const x1 = Math.min(TRACK_LABEL + trackWidth, xOf(startOf(i) + cycles[i]));
      if (x1 < x0) return null;
      const box = tracks.getBoundingClientRect();
      return { x: box.left + (x0 + x1) / 2, y: box.top + RULER + state.tiles.indexOf(tile) * ROW + ROW / 2 - 1 };
    },
    // Shows sample `index` of physical tile `tile` across most of the view.
    zoomTo(tile, index) {
      const r = rowOf.get(tile);
      if (r === undefined || !ready) return;
      const i = tileFirst[r] + index;
      const margin = Math.max(cycles[i], MIN_SPAN);
      setSpan(startOf(i) - margin, startOf(i) + cycles[i] + margin);
      update();
    },
    openCell: (tile, phase) => openCell(rowOf.get(tile), columnOfPhase.get(phase)),
  };

  // First the glance, then the samples.
  loadTimes.setUp = performance.now();
  layoutGlance();
  loadTimes.layout = performance.now();
  readFragment();
  syncControls();
  drawGlance();
  drawTracks();
  loadTimes.glance = performance.now();
  status.textContent = `${sampleCount} samples of ${tileCount} tiles: decoding`;
  // Once every part is in, the samples.
  const takeSamples = (parts) => requestAnimationFrame(() => setTimeout(async () => {
    await decodeSamples(parts);
    loadTimes.decoded = performance.now();
    // Twice over the labels and their samples, so that the first search
    // runs compiled code.
    for (const query of ['e', 'a', 'o', 'i']) markSamples(markLabels(textMatches(query), null), grid.columns * grid.rows);
    ready = true;
    update({ marks: true, table: true });
    loadTimes.ready = performance.now();
    status.textContent = `${sampleCount} samples of ${tileCount} tiles, ${data.descriptions} distinct steps`;
    document.body.dataset.ready = 'true';
  }, 0));
  return { takeSamples };
}
