// The memory map page: decodes the embedded memory profile and draws an
// overview of every tile and a detail view of chosen tiles over tile memory.
(() => {
  'use strict';
  const source = document.getElementById('kivo-data');
  const data = JSON.parse(source.textContent);
  // The embedded text is no longer needed once parsed: let it go.
  source.remove();

  // ---- Decoding: columns of LEB128 numbers in one base64 blob. -----------
  let raw = (() => {
    const text = data.columns;
    const value = new Uint8Array(128);
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    for (let k = 0; k < 64; ++k) value[alphabet.charCodeAt(k)] = k;
    let length = (text.length >> 2) * 3;
    if (text.endsWith('==')) length -= 2; else if (text.endsWith('=')) length -= 1;
    const out = new Uint8Array(length);
    for (let i = 0, o = 0; i < text.length; i += 4) {
      const group = (value[text.charCodeAt(i)] << 18) | (value[text.charCodeAt(i + 1)] << 12) |
                    (value[text.charCodeAt(i + 2)] << 6) | value[text.charCodeAt(i + 3)];
      if (o < length) out[o++] = group >> 16;
      if (o < length) out[o++] = (group >> 8) & 255;
      if (o < length) out[o++] = group & 255;
    }
    return out;
  })();
  delete data.columns;
  const total = data.tiles.reduce((sum, t) => sum + t[2], 0);
  let cursor = 0;
  function next() {
    let value = 0;
    let scale = 1;
    let b;
    do {
      b = raw[cursor++];
      value += (b & 0x7f) * scale;
      scale *= 128;
    } while (b & 0x80);
    return value;
  }
  const unzigzag = (z) => (z % 2 === 0 ? z / 2 : -(z + 1) / 2);
  function column(Type, each) {
    const out = new Type(total);
    for (let i = 0; i < total; ++i) out[i] = each ? each(next(), i) : next();
    return out;
  }
  // The addresses are signed differences within each tile, the sign in the
  // lowest bit; a tile's first region counts from zero.
  const tileCount = data.tiles.length;
  const first = new Uint32Array(tileCount + 1);
  for (let t = 0; t < tileCount; ++t) first[t + 1] = first[t] + data.tiles[t][2];
  const address = new Uint32Array(total);
  for (let t = 0; t < tileCount; ++t) {
    let previous = 0;
    for (let i = first[t]; i < first[t + 1]; ++i) {
      previous += unzigzag(next());
      address[i] = previous;
    }
  }
  const size = column(Uint32Array);
  const category = column(Uint8Array);
  const nameId = column(Uint32Array);
  const tensorPlusOne = column(Float64Array);
  // Phases past 2^32 - 1 are shown as that.
  const MOST = 4294967295;
  const liveFrom = column(Uint32Array, (v) => Math.min(v, MOST));
  // Lifetime ends are stored as signed lengths after the start.
  const liveUntil = column(Uint32Array, (v, i) => Math.max(0, Math.min(liveFrom[i] + unzigzag(v), MOST)));
  raw = null;
  // A name may stand for many: a mark in it is the region's tensor number.
  const names = data.names;
  const TENSOR_MARK = '\u0001';
  const nameOf = (i) => {
    const name = names[nameId[i]];
    return name.includes(TENSOR_MARK) ? name.replace(TENSOR_MARK, String(tensorPlusOne[i] - 1)) : name;
  };
  const categories = data.categories;
  const phaseCount = Math.max(1, data.phaseCount);
  const MEMORY_BASE = data.memoryBase;
  const MEMORY_END = data.memoryBase + data.memorySize;
  const byLogical = new Map();
  data.tiles.forEach((t, index) => byLogical.set(t[0], index));

  // ---- Bytes in use per tile and phase. ---------------------------------
  // A table of every tile at every phase, built from lifetime differences,
  // when it fits in memory; otherwise each figure is summed when asked for.
  const dense = tileCount * (phaseCount + 1) <= (1 << 24);
  const usage = dense ? new Float64Array(tileCount * (phaseCount + 1)) : null;
  if (dense) {
    for (let t = 0; t < tileCount; ++t) {
      const row = t * (phaseCount + 1);
      for (let i = first[t]; i < first[t + 1]; ++i) {
        const from = Math.min(liveFrom[i], phaseCount);
        const until = Math.min(liveUntil[i], phaseCount);
        if (until <= from) continue;
        usage[row + from] += size[i];
        usage[row + until] -= size[i];
      }
      for (let p = 1; p <= phaseCount; ++p) usage[row + p] += usage[row + p - 1];
    }
  }
  function bytesAt(t, p) {
    if (dense) return usage[t * (phaseCount + 1) + p];
    let bytes = 0;
    for (let i = first[t]; i < first[t + 1]; ++i) if (liveFrom[i] <= p && p < liveUntil[i]) bytes += size[i];
    return bytes;
  }
  const peak = new Float64Array(tileCount);
  for (let t = 0; t < tileCount; ++t) {
    if (dense) {
      for (let p = 0; p < phaseCount; ++p) peak[t] = Math.max(peak[t], usage[t * (phaseCount + 1) + p]);
      continue;
    }
    // A sweep over the tile's lifetime ends and starts.
    const events = [];
    for (let i = first[t]; i < first[t + 1]; ++i) {
      if (liveUntil[i] > liveFrom[i]) events.push([liveFrom[i], size[i]], [liveUntil[i], -size[i]]);
    }
    events.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    let bytes = 0;
    for (const [, change] of events) { bytes += change; peak[t] = Math.max(peak[t], bytes); }
  }
  // The overview's colours run up to the fullest tile's peak.
  const fullest = peak.reduce((most, bytes) => Math.max(most, bytes), 1);
  const cardCache = new Map();
  function cardAt(p) {
    if (!cardCache.has(p)) {
      let bytes = 0;
      for (let t = 0; t < tileCount; ++t) bytes += bytesAt(t, p);
      cardCache.set(p, bytes);
    }
    return cardCache.get(p);
  }
  const isLive = (i, p) => liveFrom[i] <= p && p < liveUntil[i];

  // ---- Colours. ----------------------------------------------------------
  const CATEGORY_COLOURS = { home: '#2f6fd0', home_alias: '#31a354', exchange_staging: '#e6861a' };
  const EXTRA_COLOURS = ['#8e44ad', '#c0392b', '#16a085', '#7f8c8d'];
  const categoryColour = (c) => CATEGORY_COLOURS[categories[c]] || EXTRA_COLOURS[c % EXTRA_COLOURS.length];
  const FIXED_COLOUR = '#9a9a9a';
  // Overview cells from pale to dark as a tile fills up.
  function useColour(fraction) {
    const f = Math.max(0, Math.min(1, fraction));
    const stops = [[247, 251, 255], [107, 174, 214], [8, 81, 156], [8, 29, 88]];
    const x = f * (stops.length - 1);
    const k = Math.min(stops.length - 2, Math.floor(x));
    const u = x - k;
    const c = stops[k].map((v, j) => Math.round(v + (stops[k + 1][j] - v) * u));
    return `rgb(${c[0]},${c[1]},${c[2]})`;
  }
  const hex = (n) => '0x' + n.toString(16);

  // ---- View state, kept in the URL fragment. -----------------------------
  const state = { phase: 0, all: false, tiles: [], from: MEMORY_BASE, to: MEMORY_END, query: '', tensor: null, colour: 'phase' };
  // The page opens at the phase where the card holds the most.
  let peakPhase = 0;
  if (dense) for (let p = 1; p < phaseCount; ++p) if (cardAt(p) > cardAt(peakPhase)) peakPhase = p;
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
    if (params.has('colour')) state.colour = params.get('colour') === 'peak' ? 'peak' : 'phase';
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
  function drawOverview() {
    const context = sizeCanvas(overview, GRID_COLUMNS * CELL, gridRows * CELL);
    context.fillStyle = '#eee';
    context.fillRect(0, 0, GRID_COLUMNS * CELL, gridRows * CELL);
    const marked = tensorTiles();
    const chosen = new Set(state.tiles.map((l) => byLogical.get(l)));
    for (let t = 0; t < tileCount; ++t) {
      const physical = data.tiles[t][1];
      const x = (physical % GRID_COLUMNS) * CELL;
      const y = Math.floor(physical / GRID_COLUMNS) * CELL;
      const bytes = state.colour === 'peak' || state.all ? peak[t] : bytesAt(t, state.phase);
      context.fillStyle = useColour(bytes / fullest);
      context.fillRect(x + 1, y + 1, CELL - 2, CELL - 2);
      if (chosen.has(t) || marked.has(t)) {
        context.strokeStyle = marked.has(t) ? '#d62728' : '#ffd400';
        context.lineWidth = 2;
        context.strokeRect(x + 1, y + 1, CELL - 2, CELL - 2);
      }
    }
  }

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
  window.addEventListener('resize', () => drawDetail());
  window.addEventListener('hashchange', () => { readFragment(); syncControls(); drawOverview(); drawDetail(); });

  function syncControls() {
    slider.value = String(state.phase);
    slider.disabled = state.all;
    allPhases.checked = state.all;
    const used = cardAt(state.phase);
    phaseLabel.textContent = state.all ? 'all phases' : `phase ${state.phase} of ${phaseCount}: ${used} bytes in use on the card`;
    if (search.value !== state.query) search.value = state.query;
    tilesInput.value = state.tiles.join(',');
    colourMode.value = state.colour;
  }
  function update() {
    syncControls();
    drawOverview();
    drawDetail();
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
    state: () => ({ phase: state.phase, all: state.all, tiles: [...state.tiles], from: state.from, to: state.to, query: state.query, tensor: state.tensor }),
  };

  readFragment();
  update();
  showResults();
  document.body.dataset.ready = 'true';
})();
