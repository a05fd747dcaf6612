// The timeline page's view: the phase on view, the chosen tiles, the span
// of cycles the tracks show, the search, the marked step and the table's
// sort; and the URL fragment that keeps it
// (#phase=12&tiles=5,7&t0=..&t1=..&q=..&step=..&sort=..&colour=cycles&glance=r0-r1,c0-c1), times in
// microseconds. Pure: no document, so that node imports it.

// The most tiles the tracks show.
export const MOST_TRACKS = 64;
// The fewest cycles the tracks span.
export const MIN_SPAN = 8;

// Returns the view a page opens on: the first phase, the first tile and the
// one with the most cycles, the whole run.
export function initialState(model) {
  const { phaseCount, phases, tileCount, tileTotal, physical, runEnd } = model;
  let slowest = 0;
  for (let r = 1; r < tileCount; ++r) if (tileTotal[r] > tileTotal[slowest]) slowest = r;
  return {
    phase: phaseCount ? phases[0] : 0,
    tiles: tileCount ? [...new Set([physical[0], physical[slowest]])] : [],
    // How many tiles the last list asked for past the MOST_TRACKS drawn
    // (`more`), while the chosen tiles are that list's (`list`).
    tilesMore: null,
    c0: 0,
    c1: runEnd,
    query: '',
    step: '',
    // The table's sort: a column's field and "up" or "down".
    sort: DEFAULT_SORT,
    // What colours the glance: "ratio" to each phase's median, or "cycles".
    colour: 'ratio',
    // The glance's rows and phase columns in view, [r0, r1, c0, c1), or
    // null for the whole card.
    glance: null,
  };
}

// The table's sort until one is chosen: most cycles in all first.
export const DEFAULT_SORT = '10-down';

// Sets the span of `state` to [c0, c1) of cycles, kept between MIN_SPAN
// and four whole runs of `runEnd` cycles about its centre.
export function setSpan(state, runEnd, c0, c1) {
  if (!(c1 > c0)) return;
  const span = Math.max(MIN_SPAN, Math.min(runEnd * 4, c1 - c0));
  const centre = (c0 + c1) / 2;
  state.c0 = centre - span / 2;
  state.c1 = centre + span / 2;
}

// Returns a time in microseconds rounded for the fragment.
const roundTime = (us) => String(Math.round(us * 10000) / 10000);

// Sets the view of `state` from the fragment `hash`. A fragment gives the
// whole view: what it leaves out takes its first value, but for the tiles
// and the span, which stay; a phase without a span shows that phase on the
// card. Tiles the report lacks and numbers that make no sense are dropped.
export function readFragment(state, model, hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  if (params.has('phase')) {
    const p = Number(params.get('phase'));
    if (Number.isInteger(p) && p >= 0) state.phase = p;
  }
  if (params.has('tiles')) {
    const { tiles, more } = parseTiles(params.get('tiles'), model);
    state.tiles = tiles;
    state.tilesMore = more > 0 ? { list: tiles.join(','), more } : null;
  }
  const t0 = Number(params.get('t0'));
  const t1 = Number(params.get('t1'));
  if (params.has('t0') && params.has('t1') && Number.isFinite(t0) && Number.isFinite(t1) && t1 > t0) {
    setSpan(state, model.runEnd, model.toCycles(t0), model.toCycles(t1));
  } else if (params.has('phase') && model.columnOfPhase.has(state.phase)) {
    const column = model.columnOfPhase.get(state.phase);
    const [from, to] = [model.phaseBegin[column], model.phaseEnd[column]];
    const margin = Math.max(MIN_SPAN, (to - from) * 0.1);
    setSpan(state, model.runEnd, from - margin, to + margin);
  }
  state.query = params.get('q') ?? '';
  state.step = params.get('step') ?? '';
  state.colour = params.get('colour') === 'cycles' ? 'cycles' : 'ratio';
  const glance = /^(\d+)-(\d+),(\d+)-(\d+)$/.exec(params.get('glance') ?? '');
  state.glance = glance ? glance.slice(1).map(Number) : null;
  state.sort = /^[0-9]+-(up|down)$/.test(params.get('sort') ?? '') ? params.get('sort') : DEFAULT_SORT;
}

// Returns the fragment that keeps the view of `state`, with its '#'.
export function fragmentOf(state, model) {
  const params = new URLSearchParams();
  params.set('phase', String(state.phase));
  params.set('tiles', state.tiles.join(','));
  params.set('t0', roundTime(model.toMicroseconds(state.c0)));
  params.set('t1', roundTime(model.toMicroseconds(state.c1)));
  if (state.query) params.set('q', state.query);
  if (state.step) params.set('step', state.step);
  if (state.sort !== DEFAULT_SORT) params.set('sort', state.sort);
  if (state.colour !== 'ratio') params.set('colour', state.colour);
  if (state.glance) params.set('glance', `${state.glance[0]}-${state.glance[1]},${state.glance[2]}-${state.glance[3]}`);
  return '#' + params.toString();
}

// Returns the work of a step with `kernel` and operation `name`: its
// kernel ("k=gemm_f16_acc"), or for a step without one its name with every
// number as "*" ("n=sync before softmax_f*"), as the step table groups them.
export function workKey(kernel, name) {
  return kernel ? `k=${kernel}` : `n=${name.replace(/[0-9]+/g, '*')}`;
}

// Returns the marked step that `key` ("phase:epoch:kind:work") names:
// numbers for the first three, the work as workKey gives it, or '' for
// every kind of work (keys written before rows had one).
export function parseStepKey(key) {
  const parts = key.split(':');
  const [phase, epoch, kind] = parts.slice(0, 3).map(Number);
  return { phase, epoch, kind, work: parts.slice(3).join(':') };
}

// Returns the physical tiles a list such as "0-3,64" names that the
// report has, in order, each once, at most MOST_TRACKS; and how many more
// it names past those.
export function parseTiles(text, model) {
  const chosen = new Set();
  let more = 0;
  for (const part of text.split(',')) {
    // An empty part names no tile (Number('') would be tile 0).
    if (part.trim() === '') continue;
    const [a, b] = part.split('-').map((s) => (s.trim() === '' ? NaN : Number(s.trim())));
    if (!Number.isInteger(a)) continue;
    const last = Number.isInteger(b) ? b : a;
    for (let t = a; t <= last; ++t) {
      if (!model.rowOf.has(t) || chosen.has(t)) continue;
      if (chosen.size < MOST_TRACKS) chosen.add(t); else ++more;
    }
  }
  return { tiles: [...chosen], more };
}
