// The memory map page: decodes the embedded memory profile and draws an
// overview of every tile and a detail view of chosen tiles over tile memory.
import { NumberReader, unzigzag } from './page_bytes.mjs';
import { receivePieces, takePageJson } from './page_data.mjs';

{
  const data = takePageJson();

  const tileCount = data.tiles.length;
  const first = new Uint32Array(tileCount + 1);
  for (let t = 0; t < tileCount; ++t) first[t + 1] = first[t] + data.tiles[t][2];
  const total = first[tileCount];
  const phaseCount = Math.max(1, data.phaseCount);
  const MEMORY_BASE = data.memoryBase;
  const MEMORY_END = data.memoryBase + data.memorySize;

  // ---- Decoding: one column per field over every region, tile after tile.
  // Each column in the narrowest array that holds its largest number.
  const MOST = 4294967295;
  const arrayFor = (most) => (most < 65536 ? Uint16Array : most <= MOST ? Uint32Array : Float64Array);
  const most = data.most || {};
  const address = new Uint32Array(total);
  const size = new (arrayFor(most.size))(total);
  const category = new Uint8Array(total);
  const nameId = new (arrayFor(data.names.length))(total);
  // Tensor numbers plus one, 0 for none.
  const tensorPlusOne = new (arrayFor(most.tensor))(total);
  // Phases past the format's most shown phase are shown as that.
  const liveFrom = new (arrayFor(most.live))(total);
  const liveUntil = new (arrayFor(most.live))(total);
  // Reads the columns from the bytes of the page's one part.
  function decodeColumns(bytes) {
    const read = new NumberReader(bytes);
    // Addresses are signed differences within each tile, the sign in the
    // lowest bit; a tile's first region counts from zero.
    for (let t = 0; t < tileCount; ++t) {
      let at = 0;
      for (let i = first[t]; i < first[t + 1]; ++i) address[i] = at += unzigzag(read.next());
    }
    read.fill(size);
    read.fill(category);
    read.fill(nameId);
    read.fill(tensorPlusOne);
    const shownPhases = data.format.mostShownPhase;
    read.fill(liveFrom, (v) => Math.min(v, shownPhases));
    // Lifetime ends are stored as signed lengths after the start.
    read.fill(liveUntil, (v, i) => Math.max(0, Math.min(liveFrom[i] + unzigzag(v), shownPhases)));
  }
  receivePieces(data.parts, () => {}, (parts) => {
    decodeColumns(parts.columns);
    start();
  });

  // Everything else, once the columns are in.
  function start() {
    // A name may stand for many: a mark in it is the region's tensor number.
    const names = data.names;
    const TENSOR_MARK = data.format.tensorMark;
    const nameOf = (i) => {
      const name = names[nameId[i]];
      return name.includes(TENSOR_MARK) ? name.replace(TENSOR_MARK, String(tensorPlusOne[i] - 1)) : name;
    };
    const categories = data.categories;
    const byLogical = new Map();
    data.tiles.forEach((t, index) => byLogical.set(t[0], index));

    // ---- Bytes in use per tile and phase. ---------------------------------
    // Bytes in use at each phase of regions first..end-1, from their lifetime
    // starts and ends: one pass over the regions and one over the phases.
    function usageCurve(from, to, out) {
      const curve = out || new Float64Array(phaseCount + 1);
      for (let i = from; i < to; ++i) {
        const start = Math.min(liveFrom[i], phaseCount);
        const end = Math.min(liveUntil[i], phaseCount);
        if (end <= start) continue;
        curve[start] += size[i];
        curve[end] -= size[i];
      }
      for (let p = 1; p <= phaseCount; ++p) curve[p] += curve[p - 1];
      return curve;
    }
    // The card's curve, and a table of every tile at every phase when it fits
    // in memory; otherwise a tile's figure is summed when asked for.
    const card = usageCurve(0, total);
    const dense = tileCount * (phaseCount + 1) <= (1 << 24);
    let usage = null;
    if (dense) {
      let most = 0;
      for (let t = 0; t < tileCount; ++t) {
        let sum = 0;
        for (let i = first[t]; i < first[t + 1]; ++i) sum += size[i];
        most = Math.max(most, sum);
      }
      // Four bytes a figure unless a tile could hold more than they count.
      usage = most <= MOST ? new Uint32Array(tileCount * (phaseCount + 1)) : new Float64Array(tileCount * (phaseCount + 1));
      const row = new Float64Array(phaseCount + 1);
      for (let t = 0; t < tileCount; ++t) {
        row.fill(0);
        usageCurve(first[t], first[t + 1], row);
        usage.set(row, t * (phaseCount + 1));
      }
    }
    function bytesAt(t, p) {
      if (dense) return usage[t * (phaseCount + 1) + p];
      let bytes = 0;
      for (let i = first[t]; i < first[t + 1]; ++i) if (liveFrom[i] <= p && p < liveUntil[i]) bytes += size[i];
      return bytes;
    }
    // A tile's bytes at every phase.
    const tileCurve = (t) => (dense ? usage.subarray(t * (phaseCount + 1), (t + 1) * (phaseCount + 1))
                                    : usageCurve(first[t], first[t + 1]));
    // Each tile's most bytes at any phase: from its row of the table, or by a
    // sweep over its lifetime starts and ends in phase order.
    function sweepPeak(t) {
      const order = (key) => {
        const indexes = new Uint32Array(first[t + 1] - first[t]);
        for (let k = 0; k < indexes.length; ++k) indexes[k] = first[t] + k;
        return indexes.sort((a, b) => key[a] - key[b]);
      };
      const starts = order(liveFrom);
      const ends = order(liveUntil);
      let most = 0;
      let bytes = 0;
      let s = 0;
      let e = 0;
      while (s < starts.length) {
        const p = liveFrom[starts[s]];
        if (p >= phaseCount) break;
        // What ends at p is gone at p; what starts at p is there.
        while (e < ends.length && liveUntil[ends[e]] <= p) {
          if (liveFrom[ends[e]] < liveUntil[ends[e]]) bytes -= size[ends[e]];
          ++e;
        }
        while (s < starts.length && liveFrom[starts[s]] === p) {
          if (liveFrom[starts[s]] < liveUntil[starts[s]]) bytes += size[starts[s]];
          ++s;
        }
        most = Math.max(most, bytes);
      }
      return most;
    }
    const peak = new Float64Array(tileCount);
    for (let t = 0; t < tileCount; ++t) {
      if (!dense) { peak[t] = sweepPeak(t); continue; }
      const curve = tileCurve(t);
      for (let p = 0; p < phaseCount; ++p) if (curve[p] > peak[t]) peak[t] = curve[p];
    }
    const cardAt = (p) => card[p];
    const isLive = (i, p) => liveFrom[i] <= p && p < liveUntil[i];

    // ---- Colours. ----------------------------------------------------------
    const CATEGORY_COLOURS = { home: '#2f6fd0', home_alias: '#31a354', exchange_staging: '#e6861a' };
    const EXTRA_COLOURS = ['#8e44ad', '#c0392b', '#16a085', '#7f8c8d'];
    const categoryColour = (c) => CATEGORY_COLOURS[categories[c]] || EXTRA_COLOURS[c % EXTRA_COLOURS.length];
    const FIXED_COLOUR = '#9a9a9a';
    // Overview cells from pale to dark as a tile fills up: the scale's colour
    // at `fraction` of the way from its low end to its high end.
    const SCALE_STOPS = [[255, 255, 217], [199, 233, 180], [65, 182, 196], [34, 94, 168], [8, 29, 88]];
    function scaleRgb(fraction) {
      const f = Math.max(0, Math.min(1, Number.isFinite(fraction) ? fraction : 0));
      const x = f * (SCALE_STOPS.length - 1);
      const k = Math.min(SCALE_STOPS.length - 2, Math.floor(x));
      const u = x - k;
      return SCALE_STOPS[k].map((v, j) => Math.round(v + (SCALE_STOPS[k + 1][j] - v) * u));
    }
    const useColour = (fraction) => {
      const c = scaleRgb(fraction);
      return `rgb(${c[0]},${c[1]},${c[2]})`;
    };
    const hex = (n) => '0x' + n.toString(16);

    // ---- View state, kept in the URL fragment. -----------------------------
    // Overview colours: bytes at the phase from the emptiest to the fullest
    // tile, bytes at the phase as a share of tile memory, or peak bytes from
    // the lowest to the highest peak.
    const COLOUR_MODES = ['phase', 'memory', 'peak'];
    const state = { phase: 0, all: false, tiles: [], from: MEMORY_BASE, to: MEMORY_END, query: '', tensor: null, colour: 'phase' };
    // The page opens at the phase where the card holds the most.
    let peakPhase = 0;
    for (let p = 1; p < phaseCount; ++p) if (card[p] > card[peakPhase]) peakPhase = p;
    state.phase = peakPhase;
    state.tiles = Array.from(peak.keys()).sort((a, b) => peak[b] - peak[a] || a - b).slice(0, 8).map((t) => data.tiles[t][0]).sort((a, b) => a - b);

    function readFragment() {
      const params = new URLSearchParams(location.hash.slice(1));
      if (params.has('phase')) state.phase = clampPhase(Number(params.get('phase')));
      if (params.has('all')) state.all = params.get('all') === '1';
      if (params.has('tiles')) state.tiles = params.get('tiles').split(',').map(Number).filter((t) => byLogical.has(t));
      if (params.has('from')) state.from = parseInt(params.get('from'), 16) || MEMORY_BASE;
      if (params.has('to')) state.to = parseInt(params.get('to'), 16) || MEMORY_END;
      if (!(state.to > state.from)) { state.from = MEMORY_BASE; state.to = MEMORY_END; }
      if (params.has('q')) state.query = params.get('q');
      if (params.has('tensor')) state.tensor = Number(params.get('tensor'));
      if (params.has('colour')) state.colour = COLOUR_MODES.includes(params.get('colour')) ? params.get('colour') : 'phase';
    }
    function writeFragment() {
      const params = new URLSearchParams();
      params.set('tiles', state.tiles.join(','));
      params.set('phase', String(state.phase));
      if (state.all) params.set('all', '1');
      params.set('from', state.from.toString(16));
      params.set('to', state.to.toString(16));
      if (state.query) params.set('q', state.query);
      if (state.tensor !== null) params.set('tensor', String(state.tensor));
      if (state.colour !== 'phase') params.set('colour', state.colour);
      history.replaceState(null, '', '#' + params.toString());
    }
    const clampPhase = (p) => Math.max(0, Math.min(phaseCount - 1, Math.floor(Number.isFinite(p) ? p : 0)));

    // ---- Elements. ---------------------------------------------------------
    const overview = document.getElementById('overview');
    const detail = document.getElementById('detail');
    const tooltip = document.getElementById('tooltip');
    const slider = document.getElementById('phase');
    const phaseLabel = document.getElementById('phase-label');
    const allPhases = document.getElementById('all-phases');
    const search = document.getElementById('search');
    const results = document.getElementById('search-results');
    const tilesInput = document.getElementById('tiles-input');
    const colourMode = document.getElementById('colour-mode');
    const legend = document.getElementById('legend');
    slider.max = String(phaseCount - 1);

    for (let c = 0; c < categories.length; ++c) {
      const item = document.createElement('span');
      item.innerHTML = `<i style="background:${categoryColour(c)}"></i>`;
      item.append(categories[c]);
      legend.append(item);
    }
    const fixedItem = document.createElement('span');
    fixedItem.innerHTML = `<i style="background:${FIXED_COLOUR}"></i>`;
    fixedItem.append('runtime and reserved areas');
    legend.append(fixedItem);

    // ---- Overview: the card's tiles where they sit, 64 to a row. ----------
    const CELL = 12;
    const GRID_COLUMNS = 64;
    let gridRows = 1;
    for (const t of data.tiles) gridRows = Math.max(gridRows, Math.floor(t[1] / GRID_COLUMNS) + 1);
    function sizeCanvas(canvas, width, height) {
      const ratio = window.devicePixelRatio || 1;
      canvas.style.width = width + 'px';
      canvas.style.height = height + 'px';
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      const context = canvas.getContext('2d');
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      return context;
    }
    const tensorTiles = () => {
      const set = new Set();
      if (state.tensor === null) return set;
      for (let t = 0; t < tileCount; ++t) {
        for (let i = first[t]; i < first[t + 1]; ++i) if (tensorPlusOne[i] === state.tensor + 1) { set.add(t); break; }
      }
      return set;
    };
    // What an overview cell's colour stands for: the figure of each tile, and
    // the figures at the scale's pale and dark ends.
    function colourScale() {
      const atPhase = state.colour !== 'peak' && !state.all;
      const figure = atPhase ? (t) => bytesAt(t, state.phase) : (t) => peak[t];
      const what = atPhase ? `bytes in use at phase ${state.phase}` : 'peak bytes over all phases';
      if (state.colour === 'memory') {
        return { figure, low: 0, high: data.memorySize, title: `${what}, as a share of tile memory`,
                 lowLabel: '0 bytes', highLabel: `${data.memorySize} bytes, all of tile memory` };
      }
      let low = Infinity;
      let high = 0;
      for (let t = 0; t < tileCount; ++t) {
        const bytes = figure(t);
        low = Math.min(low, bytes);
        high = Math.max(high, bytes);
      }
      // Every tile alike: they all take the dark end.
      if (!(high > low)) { low = 0; high = Math.max(high, 1); }
      return { figure, low, high, title: `${what}, from the emptiest to the fullest tile`,
               lowLabel: `${low} bytes`, highLabel: `${high} bytes` };
    }
    const scaleTitle = document.getElementById('colour-scale-title');
    const scaleBar = document.getElementById('colour-scale-bar');
    const scaleLow = document.getElementById('colour-scale-low');
    const scaleHigh = document.getElementById('colour-scale-high');
    const SCALE_WIDTH = 240;
    const SCALE_HEIGHT = 12;
    {
      const context = sizeCanvas(scaleBar, SCALE_WIDTH, SCALE_HEIGHT);
      for (let x = 0; x < SCALE_WIDTH; ++x) {
        context.fillStyle = useColour(x / (SCALE_WIDTH - 1));
        context.fillRect(x, 0, 1, SCALE_HEIGHT);
      }
    }
    function drawOverview() {
      const context = sizeCanvas(overview, GRID_COLUMNS * CELL, gridRows * CELL);
      context.fillStyle = '#eee';
      context.fillRect(0, 0, GRID_COLUMNS * CELL, gridRows * CELL);
      const marked = tensorTiles();
      const chosen = new Set(state.tiles.map((l) => byLogical.get(l)));
      const scale = colourScale();
      scaleTitle.textContent = `Colour: ${scale.title}`;
      scaleLow.textContent = scale.lowLabel;
      scaleHigh.textContent = scale.highLabel;
      for (let t = 0; t < tileCount; ++t) {
        const physical = data.tiles[t][1];
        const x = (physical % GRID_COLUMNS) * CELL;
        const y = Math.floor(physical / GRID_COLUMNS) * CELL;
        context.fillStyle = useColour((scale.figure(t) - scale.low) / (scale.high - scale.low));
        context.fillRect(x + 1, y + 1, CELL - 2, CELL - 2);
        if (chosen.has(t) || marked.has(t)) {
          context.strokeStyle = marked.has(t) ? '#d62728' : '#ff00c8';
          context.lineWidth = 2;
          context.strokeRect(x + 1, y + 1, CELL - 2, CELL - 2);
        }
      }
    }

    // ---- Curve: bytes in use per phase, the card's and the chosen tiles'. --
    const curveCanvas = document.getElementById('curve');
    const curveCaption = document.getElementById('curve-caption');
    const CURVE_LEFT = 96;
    const CURVE_RIGHT = 16;
    const CURVE_HEIGHT = 216;
    // The card's panel above, the chosen tiles' below.
    const PANELS = [{ top: 22, height: 72 }, { top: 126, height: 72 }];
    const CURVE_TILES = 12;
    const TILE_COLOURS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd', '#8c564b', '#e377c2',
                          '#17becf', '#bcbd22', '#7f7f7f', '#393b79', '#637939', '#8c6d31'];
    const CARD_FILL = '#c6dbef';
    const CARD_LINE = '#3182bd';
    const PEAK_COLOUR = '#d62728';
    const CURSOR_COLOUR = '#111111';
    let curveWidth = 800;
    let curveBackground = null;
    // The labels on the curve as last drawn.
    let curveLabels = [];
    const curveSpan = () => curveWidth - CURVE_LEFT - CURVE_RIGHT;
    const curveX = (p) => CURVE_LEFT + (phaseCount <= 1 ? 0.5 : p / (phaseCount - 1)) * curveSpan();
    const phaseAtX = (x) => clampPhase(Math.round(((x - CURVE_LEFT) / curveSpan()) * (phaseCount - 1)));
    const curveY = (panel, bytes, top) => panel.top + panel.height - (top > 0 ? (bytes / top) * panel.height : 0);
    // The highest point of `curve` over the phases, the first phase on ties.
    function curvePeak(curve) {
      let best = 0;
      for (let p = 1; p < phaseCount; ++p) if (curve[p] > curve[best]) best = p;
      return { bytes: curve[best], phase: best };
    }
    function curveTiles() {
      return state.tiles.slice(0, CURVE_TILES).map((logical) => {
        const t = byLogical.get(logical);
        const curve = tileCurve(t);
        return { tile: logical, curve, ...curvePeak(curve) };
      });
    }
    // Traces `curve` in `panel` against `top`: every phase, or when phases
    // outnumber pixels, the most of the phases under each pixel, so that no
    // peak is lost.
    function traceCurve(context, curve, panel, top) {
      context.beginPath();
      const pixels = Math.max(1, Math.floor(curveSpan()));
      if (phaseCount <= pixels) {
        for (let p = 0; p < phaseCount; ++p) {
          const x = curveX(p);
          const y = curveY(panel, curve[p], top);
          if (p === 0) context.moveTo(x, y); else context.lineTo(x, y);
        }
        if (phaseCount === 1) context.lineTo(curveX(0) + 1, curveY(panel, curve[0], top));
        return;
      }
      for (let px = 0; px <= pixels; ++px) {
        const from = Math.floor((px / (pixels + 1)) * phaseCount);
        const to = Math.max(from + 1, Math.floor(((px + 1) / (pixels + 1)) * phaseCount));
        let most = 0;
        for (let p = from; p < to; ++p) most = Math.max(most, curve[p]);
        const x = CURVE_LEFT + (px / pixels) * curveSpan();
        const y = curveY(panel, most, top);
        if (px === 0) context.moveTo(x, y); else context.lineTo(x, y);
      }
    }
    // A label on the curve: its text, where its left end and baseline lie,
    // its width, and its colour.
    function placeLabel(context, text, x, y, colour) {
      context.font = '11px sans-serif';
      const width = context.measureText(text).width;
      return { text, x: Math.min(Math.max(CURVE_LEFT, x), curveWidth - CURVE_RIGHT - width), y, width, colour };
    }
    function drawLabel(context, label) {
      context.font = '11px sans-serif';
      context.textBaseline = 'bottom';
      context.fillStyle = label.colour;
      context.fillText(label.text, label.x, label.y);
    }
    // Whether two labels would cover each other (labels are 11 px high).
    const overlap = (a, b) => a.x < b.x + b.width + 4 && b.x < a.x + a.width + 4 && Math.abs(a.y - b.y) < 12;
    // Marks a peak with a dot and gives its label, centred above it.
    function markPeak(context, panel, found, top, text) {
      const x = curveX(found.phase);
      const y = curveY(panel, found.bytes, top);
      context.fillStyle = PEAK_COLOUR;
      context.beginPath();
      context.arc(x, y, 4, 0, 2 * Math.PI);
      context.fill();
      const label = placeLabel(context, text, x, Math.max(11, y - 5), PEAK_COLOUR);
      return { ...label, x: Math.min(Math.max(CURVE_LEFT, x - label.width / 2), curveWidth - CURVE_RIGHT - label.width) };
    }
    // The curves without the cursor, drawn once for each set of chosen tiles.
    function curveImage() {
      const ratio = window.devicePixelRatio || 1;
      const key = `${state.tiles.join(',')}|${curveWidth}|${ratio}`;
      if (curveBackground && curveBackground.key === key) return curveBackground;
      const canvas = document.createElement('canvas');
      const context = sizeCanvas(canvas, curveWidth, CURVE_HEIGHT);
      context.fillStyle = '#fff';
      context.fillRect(0, 0, curveWidth, CURVE_HEIGHT);
      const cardPeak = curvePeak(card);
      const tiles = curveTiles();
      const tilesTop = tiles.reduce((most, t) => Math.max(most, t.bytes), 0);
      const tops = [cardPeak.bytes, tilesTop];
      context.font = '11px sans-serif';
      context.textBaseline = 'middle';
      PANELS.forEach((panel, k) => {
        context.fillStyle = '#f6f6f6';
        context.fillRect(CURVE_LEFT, panel.top, curveSpan(), panel.height);
        context.fillStyle = '#333';
        context.fillText(k === 0 ? 'card' : 'chosen tiles', 4, panel.top + 8);
        context.fillText(`${tops[k]} B`, 4, panel.top + 22);
        context.fillText('0 B', 4, panel.top + panel.height - 4);
      });
      // Phase ticks under the lower panel.
      const bottom = PANELS[1].top + PANELS[1].height;
      let step = 1;
      while ((phaseCount - 1) / step > 12) step *= phaseCount / step > 40 ? 5 : 2;
      context.fillStyle = '#333';
      context.textBaseline = 'top';
      for (let p = 0; p < phaseCount; p += step) {
        const x = curveX(p);
        context.fillRect(x, bottom, 1, 4);
        context.fillText(String(p), x + 2, bottom + 3);
      }
      // The card: an area under its line.
      const cardPanel = PANELS[0];
      traceCurve(context, card, cardPanel, cardPeak.bytes);
      context.strokeStyle = CARD_LINE;
      context.lineWidth = 1.5;
      context.stroke();
      context.lineTo(curveX(phaseCount - 1), cardPanel.top + cardPanel.height);
      context.lineTo(curveX(0), cardPanel.top + cardPanel.height);
      context.closePath();
      context.fillStyle = CARD_FILL;
      context.fill();
      traceCurve(context, card, cardPanel, cardPeak.bytes);
      context.stroke();
      // The card's peak label is drawn with the cursor, which may have to
      // make room for it.
      const cardLabel = markPeak(context, cardPanel, cardPeak, cardPeak.bytes,
                                 `card peak ${cardPeak.bytes} bytes at phase ${cardPeak.phase}`);
      // The chosen tiles: a line each, the highest peak marked.
      tiles.forEach((t, k) => {
        traceCurve(context, t.curve, PANELS[1], tilesTop);
        context.strokeStyle = TILE_COLOURS[k % TILE_COLOURS.length];
        context.lineWidth = 1.5;
        context.stroke();
      });
      const highest = tiles.reduce((best, t) => (best === null || t.bytes > best.bytes ? t : best), null);
      if (highest) {
        drawLabel(context, markPeak(context, PANELS[1], highest, tilesTop,
                                    `tile ${highest.tile} peak ${highest.bytes} bytes at phase ${highest.phase}`));
      }
      const more = state.tiles.length - tiles.length;
      curveCaption.textContent = `Card: peak ${cardPeak.bytes} bytes at phase ${cardPeak.phase}. ` +
        (highest ? `Chosen tiles: ${tiles.map((t) => t.tile).join(', ')}${more > 0 ? ` (and ${more} more, not drawn)` : ''}; ` +
                   `the highest, tile ${highest.tile}, peaks at ${highest.bytes} bytes at phase ${highest.phase}.`
                 : 'No tile chosen.');
      curveBackground = { key, canvas, cardPeak, cardLabel, tiles: tiles.map(({ tile, bytes, phase }) => ({ tile, bytes, phase })),
                          tops, colours: tiles.map((t, k) => TILE_COLOURS[k % TILE_COLOURS.length]) };
      return curveBackground;
    }
    function drawCurve() {
      const width = Math.max(600, curveCanvas.parentElement.clientWidth - 4);
      if (width !== curveWidth || !curveCanvas.width) {
        curveWidth = width;
        sizeCanvas(curveCanvas, curveWidth, CURVE_HEIGHT);
      }
      const image = curveImage();
      const context = curveCanvas.getContext('2d');
      context.drawImage(image.canvas, 0, 0, curveWidth, CURVE_HEIGHT);
      curveLabels = [];
      if (state.all) {
        curveLabels.push(image.cardLabel);
      } else {
        // The cursor: the slider's phase across both panels.
        const x = Math.round(curveX(state.phase));
        context.fillStyle = CURSOR_COLOUR;
        context.fillRect(x - 1, PANELS[0].top - 4, 2, PANELS[1].top + PANELS[1].height - PANELS[0].top + 4);
        // Its label goes right of the cursor, or left of it where the card's
        // peak label would be in the way, or else just beyond that label; at
        // the peak itself the cursor's label says it is the peak, in place of
        // the peak's own label.
        const atPeak = state.phase === image.cardPeak.phase;
        const text = `phase ${state.phase}: ${card[state.phase]} bytes on the card${atPeak ? ', its peak' : ''}`;
        const right = placeLabel(context, text, x + 4, PANELS[0].top - 6, CURSOR_COLOUR);
        const peak = image.cardLabel;
        const at = (left) => ({ ...right, x: left });
        const fits = (label) => label.x >= CURVE_LEFT && label.x + label.width <= curveWidth - CURVE_RIGHT &&
                                !overlap(label, peak);
        const cursorLabel = atPeak ? right
                            : [right, at(x - 4 - right.width), at(peak.x + peak.width + 8),
                               at(peak.x - 8 - right.width)].find(fits) ?? right;
        curveLabels.push(cursorLabel);
        if (!atPeak && !overlap(cursorLabel, peak)) curveLabels.push(peak);
      }
      for (const label of curveLabels) drawLabel(context, label);
    }
    // Clicking or dragging on the curve goes to the phase under the pointer.
    let curveDragging = false;
    const phaseFromPointer = (event) => phaseAtX(event.clientX - curveCanvas.getBoundingClientRect().left);
    curveCanvas.addEventListener('pointerdown', (event) => {
      curveDragging = true;
      curveCanvas.setPointerCapture(event.pointerId);
      state.all = false;
      state.phase = phaseFromPointer(event);
      update();
    });
    curveCanvas.addEventListener('pointermove', (event) => {
      if (curveDragging) {
        const phase = phaseFromPointer(event);
        if (phase !== state.phase) { state.phase = phase; update(); }
        return;
      }
      const phase = phaseFromPointer(event);
      const lines = [`phase ${phase}`, `card: ${card[phase]} bytes`];
      for (const t of curveImage().tiles) lines.push(`tile ${t.tile}: ${bytesAt(byLogical.get(t.tile), phase)} bytes`);
      tooltip.textContent = lines.join('\n');
      tooltip.hidden = false;
      tooltip.style.left = event.clientX + 14 + 'px';
      tooltip.style.top = event.clientY + 14 + 'px';
    });
    const endCurveDrag = () => { curveDragging = false; };
    curveCanvas.addEventListener('pointerup', endCurveDrag);
    curveCanvas.addEventListener('pointercancel', endCurveDrag);
    curveCanvas.addEventListener('mouseleave', () => { tooltip.hidden = true; });

    // ---- Detail: one row per chosen tile over [from, to). -----------------
    const LABEL = 190;
    const AXIS = 24;
    const ROW = 28;
    let detailWidth = 800;
    const xOf = (a) => LABEL + ((a - state.from) / (state.to - state.from)) * (detailWidth - LABEL - 8);
    const addressAt = (x) => state.from + ((x - LABEL) / (detailWidth - LABEL - 8)) * (state.to - state.from);
    function fixedAreas(t) {
      const runtimeEnd = data.tiles[t][3];
      const areas = [[0x4c000, 0x4c018], [0x50000, 0x58000]];
      if (runtimeEnd > 0x58000) areas.push([0x58000, runtimeEnd]);
      return areas;
    }
    function tickStep() {
      const span = state.to - state.from;
      let step = 1;
      while (span / step > 10) step *= 2;
      return step;
    }
    function drawDetail() {
      detailWidth = Math.max(600, detail.parentElement.clientWidth - 4);
      const height = AXIS + state.tiles.length * ROW + 4;
      const context = sizeCanvas(detail, detailWidth, height);
      context.clearRect(0, 0, detailWidth, height);
      context.font = '11px sans-serif';
      context.fillStyle = '#333';
      context.textBaseline = 'middle';
      const step = tickStep();
      for (let a = Math.ceil(state.from / step) * step; a <= state.to; a += step) {
        const x = xOf(a);
        context.fillRect(x, AXIS - 6, 1, 6);
        if (x + 2 + context.measureText(hex(a)).width <= detailWidth) context.fillText(hex(a), x + 2, AXIS / 2 - 2);
      }
      const matches = searchMatches();
      state.tiles.forEach((logical, row) => {
        const t = byLogical.get(logical);
        const y = AXIS + row * ROW;
        context.fillStyle = row % 2 ? '#fafafa' : '#f2f2f2';
        context.fillRect(LABEL, y, detailWidth - LABEL - 8, ROW - 4);
        context.fillStyle = '#333';
        const bytes = state.all ? peak[t] : bytesAt(t, state.phase);
        context.fillText(`tile ${logical} (physical ${data.tiles[t][1]})`, 4, y + 7);
        context.fillText(`${bytes} bytes ${state.all ? 'at peak' : 'in use'}`, 4, y + 19);
        context.fillStyle = FIXED_COLOUR;
        for (const [start, end] of fixedAreas(t)) fillSpan(context, start, end, y);
        context.globalAlpha = state.all ? 0.35 : 1;
        for (let i = first[t]; i < first[t + 1]; ++i) {
          if (!state.all && !isLive(i, state.phase)) continue;
          if (address[i] + size[i] <= state.from || address[i] >= state.to) continue;
          context.fillStyle = categoryColour(category[i]);
          fillSpan(context, address[i], address[i] + size[i], y);
        }
        context.globalAlpha = 1;
        for (let i = first[t]; i < first[t + 1]; ++i) {
          const marked = (state.tensor !== null && tensorPlusOne[i] === state.tensor + 1) || matches.has(i);
          if (!marked || (!state.all && !isLive(i, state.phase))) continue;
          const [x0, x1] = span(address[i], address[i] + size[i]);
          context.strokeStyle = '#d62728';
          context.lineWidth = 2;
          context.strokeRect(x0, y + 1, x1 - x0, ROW - 6);
        }
      });
    }
    function span(start, end) {
      const x0 = Math.max(LABEL, xOf(start));
      const x1 = Math.min(detailWidth - 8, xOf(end));
      // Every region keeps at least a pixel, however far out the view is.
      return [x0, Math.max(x1, x0 + 1)];
    }
    function fillSpan(context, start, end, y) {
      if (end <= state.from || start >= state.to) return;
      const [x0, x1] = span(start, end);
      context.fillRect(x0, y, x1 - x0, ROW - 4);
    }

    // ---- Search by name or tensor. -----------------------------------------
    let cachedQuery = null;
    let cachedMatches = new Set();
    function searchMatches() {
      if (cachedQuery === state.query) return cachedMatches;
      cachedQuery = state.query;
      cachedMatches = new Set(state.query.trim() ? findRegions(state.query, Infinity) : []);
      return cachedMatches;
    }
    function findRegions(query, limit) {
      const found = [];
      const text = query.trim().toLowerCase();
      if (!text) {
        for (let i = 0; i < total && found.length < limit; ++i) found.push(i);
        return found;
      }
      const tensorMatch = /^(?:tensor\s*)?(\d+)$/.exec(text);
      // 1: every region with the name matches; 2: it depends on the tensor.
      const wanted = new Uint8Array(names.length);
      names.forEach((n, id) => {
        if (n.includes(TENSOR_MARK)) wanted[id] = 2;
        else if (n.toLowerCase().includes(text)) wanted[id] = 1;
      });
      for (let i = 0; i < total && found.length < limit; ++i) {
        const w = wanted[nameId[i]];
        if (w === 1 || (w === 2 && nameOf(i).toLowerCase().includes(text)) ||
            (tensorMatch && tensorPlusOne[i] === Number(tensorMatch[1]) + 1)) found.push(i);
      }
      return found;
    }
    const tileOf = (i) => {
      let low = 0;
      let high = tileCount - 1;
      while (low < high) {
        const mid = (low + high + 1) >> 1;
        if (first[mid] <= i) low = mid; else high = mid - 1;
      }
      return low;
    };
    function describe(i) {
      const t = tileOf(i);
      return {
        tile: data.tiles[t][0], physical: data.tiles[t][1], address: address[i], size: size[i],
        category: categories[category[i]], name: nameOf(i),
        tensor: tensorPlusOne[i] === 0 ? null : tensorPlusOne[i] - 1, liveFrom: liveFrom[i], liveUntil: liveUntil[i],
      };
    }
    function showResults() {
      results.replaceChildren();
      if (!state.query.trim()) return;
      const hits = findRegions(state.query, 101);
      for (const i of hits.slice(0, 100)) {
        const r = describe(i);
        const item = document.createElement('li');
        item.textContent = `tile ${r.tile}: ${r.name} at ${hex(r.address)}, ${r.size} bytes, phases ${r.liveFrom}..${r.liveUntil}`;
        item.addEventListener('click', () => focusRegion(i));
        results.append(item);
      }
      if (hits.length > 100) {
        const more = document.createElement('li');
        more.className = 'more';
        more.textContent = 'more than 100 regions match; refine the search';
        results.append(more);
      }
    }
    function focusRegion(i) {
      const r = describe(i);
      if (!state.tiles.includes(r.tile)) state.tiles = [...state.tiles, r.tile].sort((a, b) => a - b);
      const margin = Math.max(r.size * 4, 256);
      state.from = Math.max(MEMORY_BASE, r.address - margin);
      state.to = Math.min(MEMORY_END, r.address + r.size + margin);
      if (!state.all && !isLive(i, state.phase)) state.phase = clampPhase(r.liveFrom);
      update();
    }

    // ---- Hover, click, zoom and pan on the detail view. --------------------
    function regionAt(clientX, clientY) {
      const box = detail.getBoundingClientRect();
      const x = clientX - box.left;
      const y = clientY - box.top;
      const row = Math.floor((y - AXIS) / ROW);
      if (x < LABEL || row < 0 || row >= state.tiles.length || (y - AXIS) % ROW > ROW - 4) return null;
      const t = byLogical.get(state.tiles[row]);
      const a = addressAt(x);
      // Within a pixel: a region narrower than a pixel is still found.
      const slack = (state.to - state.from) / (detailWidth - LABEL - 8);
      let best = null;
      for (let i = first[t]; i < first[t + 1]; ++i) {
        if (!state.all && !isLive(i, state.phase)) continue;
        if (address[i] - slack <= a && a < address[i] + size[i] + slack && (best === null || size[i] < size[best])) best = i;
      }
      return best;
    }
    detail.addEventListener('mousemove', (event) => {
      if (dragging) return;
      const i = regionAt(event.clientX, event.clientY);
      if (i === null) { tooltip.hidden = true; return; }
      const r = describe(i);
      tooltip.textContent = `${r.name}\ntensor ${r.tensor === null ? 'none' : r.tensor} · ${r.category}\n` +
        `${hex(r.address)}..${hex(r.address + r.size)} (${r.size} bytes) on tile ${r.tile}\nphases ${r.liveFrom}..${r.liveUntil}`;
      tooltip.hidden = false;
      tooltip.style.left = event.clientX + 14 + 'px';
      tooltip.style.top = event.clientY + 14 + 'px';
    });
    detail.addEventListener('mouseleave', () => { tooltip.hidden = true; });
    let dragging = null;
    detail.addEventListener('mousedown', (event) => { dragging = { x: event.clientX, from: state.from, to: state.to, moved: false }; });
    window.addEventListener('mousemove', (event) => {
      if (!dragging) return;
      const dx = event.clientX - dragging.x;
      if (Math.abs(dx) > 3) dragging.moved = true;
      if (!dragging.moved) return;
      const perPixel = (dragging.to - dragging.from) / (detailWidth - LABEL - 8);
      let from = dragging.from - dx * perPixel;
      from = Math.max(MEMORY_BASE, Math.min(MEMORY_END - (dragging.to - dragging.from), from));
      state.from = Math.round(from);
      state.to = Math.round(from + (dragging.to - dragging.from));
      update();
    });
    window.addEventListener('mouseup', (event) => {
      if (dragging && !dragging.moved) {
        const i = regionAt(event.clientX, event.clientY);
        if (i !== null) {
          const tensor = tensorPlusOne[i] === 0 ? null : tensorPlusOne[i] - 1;
          state.tensor = state.tensor === tensor ? null : tensor;
          update();
        }
      }
      dragging = null;
    });
    detail.addEventListener('wheel', (event) => {
      event.preventDefault();
      const box = detail.getBoundingClientRect();
      const centre = Math.max(state.from, Math.min(state.to, addressAt(event.clientX - box.left)));
      const factor = event.deltaY > 0 ? 1.25 : 0.8;
      const width = Math.max(16, Math.min(MEMORY_END - MEMORY_BASE, (state.to - state.from) * factor));
      let from = centre - (centre - state.from) * (width / (state.to - state.from));
      from = Math.max(MEMORY_BASE, Math.min(MEMORY_END - width, from));
      state.from = Math.round(from);
      state.to = Math.round(from + width);
      update();
    }, { passive: false });
    detail.addEventListener('dblclick', () => { state.from = MEMORY_BASE; state.to = MEMORY_END; update(); });
    overview.addEventListener('click', (event) => {
      const box = overview.getBoundingClientRect();
      const physical = Math.floor((event.clientY - box.top) / CELL) * GRID_COLUMNS + Math.floor((event.clientX - box.left) / CELL);
      const t = data.tiles.findIndex((tile) => tile[1] === physical);
      if (t < 0) return;
      const logical = data.tiles[t][0];
      state.tiles = state.tiles.includes(logical) ? state.tiles.filter((l) => l !== logical) : [...state.tiles, logical].sort((a, b) => a - b);
      update();
    });
    overview.addEventListener('mousemove', (event) => {
      const box = overview.getBoundingClientRect();
      const physical = Math.floor((event.clientY - box.top) / CELL) * GRID_COLUMNS + Math.floor((event.clientX - box.left) / CELL);
      const t = data.tiles.findIndex((tile) => tile[1] === physical);
      if (t < 0) { tooltip.hidden = true; return; }
      tooltip.textContent = `tile ${data.tiles[t][0]} (physical ${physical})\n${bytesAt(t, state.phase)} bytes in use at phase ${state.phase}\n${peak[t]} bytes at peak`;
      tooltip.hidden = false;
      tooltip.style.left = event.clientX + 14 + 'px';
      tooltip.style.top = event.clientY + 14 + 'px';
    });
    overview.addEventListener('mouseleave', () => { tooltip.hidden = true; });

    // ---- Controls. ---------------------------------------------------------
    slider.addEventListener('input', () => { state.phase = clampPhase(Number(slider.value)); update(); });
    allPhases.addEventListener('change', () => { state.all = allPhases.checked; update(); });
    search.addEventListener('input', () => { state.query = search.value; update(); showResults(); });
    colourMode.addEventListener('change', () => { state.colour = colourMode.value; update(); });
    tilesInput.addEventListener('change', () => {
      const chosen = [];
      for (const part of tilesInput.value.split(',')) {
        const [a, b] = part.split('-').map((s) => Number(s.trim()));
        if (!Number.isInteger(a)) continue;
        for (let l = a; l <= (Number.isInteger(b) ? b : a) && chosen.length < 256; ++l) if (byLogical.has(l)) chosen.push(l);
      }
      state.tiles = [...new Set(chosen)].sort((x, y) => x - y);
      update();
    });
    document.getElementById('reset-zoom').addEventListener('click', () => { state.from = MEMORY_BASE; state.to = MEMORY_END; update(); });
    window.addEventListener('resize', () => { drawDetail(); drawCurve(); });
    window.addEventListener('hashchange', () => { readFragment(); update(); });

    // The timeline page, when the page was given one, opened at the same phase.
    const timelineLink = document.getElementById('timeline-link');
    const timelinePage = typeof data.timelinePage === 'string' ? data.timelinePage.split('#')[0] : '';

    function syncControls() {
      slider.value = String(state.phase);
      slider.disabled = state.all;
      allPhases.checked = state.all;
      const used = cardAt(state.phase);
      phaseLabel.textContent = state.all ? 'all phases' : `phase ${state.phase} of ${phaseCount}: ${used} bytes in use on the card`;
      if (search.value !== state.query) search.value = state.query;
      tilesInput.value = state.tiles.join(',');
      colourMode.value = state.colour;
      timelineLink.hidden = !timelinePage;
      if (timelinePage) {
        timelineLink.href = `${timelinePage}#phase=${state.phase}`;
        timelineLink.textContent = `timeline at phase ${state.phase}`;
      }
    }
    function update() {
      syncControls();
      drawOverview();
      drawDetail();
      drawCurve();
      writeFragment();
    }

    // ---- For scripts and tests. --------------------------------------------
    window.kivoMap = {
      regions: (query) => findRegions(query || '', 1000).map(describe),
      locate(tile, at) {
        if (!byLogical.has(tile)) return null;
        if (!state.tiles.includes(tile)) { state.tiles = [...state.tiles, tile].sort((a, b) => a - b); update(); }
        if (at < state.from || at >= state.to) return null;
        const row = state.tiles.indexOf(tile);
        const box = detail.getBoundingClientRect();
        return { x: box.left + xOf(at), y: box.top + AXIS + row * ROW + (ROW - 4) / 2 };
      },
      categoryColor: (name) => {
        const c = categories.indexOf(name);
        return c < 0 ? null : categoryColour(c);
      },
      setPhase(p) { state.phase = clampPhase(p); update(); },
      // The curve as drawn: its peaks, and where a phase and the cursor lie on
      // the screen (the cursor's x is null when all phases are shown).
      curve() {
        const image = curveImage();
        const box = curveCanvas.getBoundingClientRect();
        const panels = PANELS.map((panel) => ({ top: box.top + panel.top, bottom: box.top + panel.top + panel.height }));
        return {
          card: { ...image.cardPeak, point: { x: box.left + curveX(image.cardPeak.phase), y: box.top + curveY(PANELS[0], image.cardPeak.bytes, image.tops[0]) } },
          tiles: image.tiles,
          panels,
          xOf: (p) => box.left + curveX(p),
          cursorX: state.all ? null : box.left + Math.round(curveX(state.phase)),
          labels: curveLabels.map((l) => ({ text: l.text, left: box.left + l.x, right: box.left + l.x + l.width,
                                            baseline: box.top + l.y })),
          colours: { peak: PEAK_COLOUR, cursor: CURSOR_COLOUR, cardFill: CARD_FILL, tiles: image.colours },
        };
      },
      // The overview's colour scale, where a tile's cell lies, and where a
      // fraction of the way along the scale's bar lies.
      colourScale() {
        const scale = colourScale();
        return { low: scale.low, high: scale.high, title: scale.title, figures: data.tiles.map((t, k) => ({ tile: t[0], bytes: scale.figure(k) })) };
      },
      cell(tile) {
        if (!byLogical.has(tile)) return null;
        const physical = data.tiles[byLogical.get(tile)][1];
        const box = overview.getBoundingClientRect();
        return { x: box.left + (physical % GRID_COLUMNS) * CELL + CELL / 2, y: box.top + Math.floor(physical / GRID_COLUMNS) * CELL + CELL / 2 };
      },
      scalePoint(fraction) {
        const box = scaleBar.getBoundingClientRect();
        const x = Math.min(SCALE_WIDTH - 1, Math.max(0, fraction * (SCALE_WIDTH - 1))) + 0.5;
      return { x: box.left + scaleBar.clientLeft + x, y: box.top + scaleBar.clientTop + SCALE_HEIGHT / 2 };
      },
      state: () => ({ phase: state.phase, all: state.all, tiles: [...state.tiles], from: state.from, to: state.to, query: state.query, tensor: state.tensor, colour: state.colour }),
    };

    readFragment();
    update();
    showResults();
    document.body.dataset.ready = 'true';
  }
}
