// The timeline page's view: the phase on view, the chosen tiles, the span
// of cycles the tracks show, the search and the marked step; and the URL
// fragment that keeps it (#phase=12&tiles=5,7&t0=..&t1=..&q=..&step=..),
// times in microseconds. Pure: no document, so that node imports it.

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
    c0: 0,
    c1: runEnd,
    query: '',
    step: '',
  };
}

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

// Sets what the fragment `hash` gives of the view in `state`; leaves the
// rest. Tiles the report lacks and numbers that make no sense are dropped.
export function readFragment(state, model, hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  if (params.has('phase')) {
    const p = Number(params.get('phase'));
    if (Number.isInteger(p) && p >= 0) state.phase = p;
  }
  if (params.has('tiles')) {
    const tiles = params.get('tiles').split(',').filter((s) => s !== '').map(Number)
      .filter((t) => model.rowOf.has(t)).slice(0, MOST_TRACKS);
    state.tiles = [...new Set(tiles)];
  }
  const t0 = Number(params.get('t0'));
  const t1 = Number(params.get('t1'));
  if (params.has('t0') && params.has('t1') && Number.isFinite(t0) && Number.isFinite(t1) && t1 > t0) {
    setSpan(state, model.runEnd, model.toCycles(t0), model.toCycles(t1));
  }
  state.query = params.get('q') ?? state.query;
  state.step = params.get('step') ?? state.step;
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
  return '#' + params.toString();
}

// Returns the physical tiles a list such as "0-3,64" names that the
// report has, in order, each once, at most MOST_TRACKS.
export function parseTiles(text, model) {
  const chosen = [];
  for (const part of text.split(',')) {
    const [a, b] = part.split('-').map((s) => Number(s.trim()));
    if (!Number.isInteger(a)) continue;
    for (let t = a; t <= (Number.isInteger(b) ? b : a) && chosen.length < MOST_TRACKS; ++t) {
      if (model.rowOf.has(t)) chosen.push(t);
    }
  }
  return [...new Set(chosen)];
}
