// The memory map page's view state: the phase (or all phases), the chosen
// tiles, the address range on view, the search, the marked tensor and what
// the overview's colours stand for; and its record in the URL fragment, so
// that a link reopens the same view. The views read it from `page.state`
// and change it through the functions here or in place.

import { curvePeak } from './map_usage.mjs';

// Overview colours: bytes at the phase from the emptiest to the fullest
// tile, bytes at the phase as a share of tile memory, or peak bytes from
// the lowest to the highest peak.
export const COLOUR_MODES = ['phase', 'memory', 'peak'];

// How many tiles the page opens with: those that hold the most at their peak.
const OPENING_TILES = 8;

// Returns the phase the page shows nearest `p`: a whole phase in
// 0..phaseCount-1, 0 for no number.
export const clampPhase = (phaseCount, p) => Math.max(0, Math.min(phaseCount - 1, Math.floor(Number.isFinite(p) ? p : 0)));

// Returns the view the page opens at: the phase where the card holds the
// most, the tiles with the highest peaks in logical order, the whole memory.
export function openingState(page) {
  const { data, usage } = page;
  const peak = usage.peak;
  const tiles = Array.from(peak.keys()).sort((a, b) => peak[b] - peak[a] || a - b).slice(0, OPENING_TILES)
    .map((t) => data.tiles[t].logical).sort((a, b) => a - b);
  return { phase: curvePeak(usage.card, page.phaseCount).phase, all: false, tiles, from: page.memoryBase,
           to: page.memoryEnd, query: '', tensor: null, colour: 'phase' };
}

// Returns a copy of the view state, for scripts and tests.
export const copyState = (state) => ({ ...state, tiles: [...state.tiles] });

// Adds logical tile `tile` to the chosen tiles, kept in order, unless it is
// there; returns whether it was added.
export function chooseTile(state, tile) {
  if (state.tiles.includes(tile)) return false;
  state.tiles = [...state.tiles, tile].sort((a, b) => a - b);
  return true;
}

// Shows the whole of tile memory.
export function showWholeMemory(page) {
  page.state.from = page.memoryBase;
  page.state.to = page.memoryEnd;
}

// The fragment names tiles by their physical numbers, as both pages show
// them, and says so (numbering=physical); a fragment without it was written
// before and names them by their logical numbers.
const NUMBERING = 'numbering';

// Sets the view from the parameters of fragment `text` (without its '#'):
// those it lacks are left as they are, those out of range taken back in.
export function applyFragment(page, text) {
  const state = page.state;
  const params = new URLSearchParams(text);
  if (params.has('phase')) state.phase = clampPhase(page.phaseCount, Number(params.get('phase')));
  if (params.has('all')) state.all = params.get('all') === '1';
  if (params.has('tiles')) {
    const numbers = params.get('tiles').split(',').filter((s) => s.trim() !== '').map(Number);
    const logicalOf = params.get(NUMBERING) === 'physical'
      ? new Map(page.data.tiles.map(({ logical, physical }) => [physical, logical])) : null;
    const tiles = logicalOf === null ? numbers : numbers.map((t) => logicalOf.get(t));
    state.tiles = [...new Set(tiles.filter((t) => page.byLogical.has(t)))];
  }
  if (params.has('from')) state.from = parseInt(params.get('from'), 16) || page.memoryBase;
  if (params.has('to')) state.to = parseInt(params.get('to'), 16) || page.memoryEnd;
  if (!(state.to > state.from)) showWholeMemory(page);
  if (params.has('q')) state.query = params.get('q');
  if (params.has('tensor')) state.tensor = Number(params.get('tensor'));
  if (params.has('colour')) state.colour = COLOUR_MODES.includes(params.get('colour')) ? params.get('colour') : 'phase';
}

// Returns the fragment (without its '#') that reopens the view of `page`.
export function fragmentOf(page) {
  const { state } = page;
  const params = new URLSearchParams();
  params.set('tiles', state.tiles.map((l) => page.data.tiles[page.byLogical.get(l)].physical).join(','));
  params.set(NUMBERING, 'physical');
  params.set('phase', String(state.phase));
  if (state.all) params.set('all', '1');
  params.set('from', state.from.toString(16));
  params.set('to', state.to.toString(16));
  if (state.query) params.set('q', state.query);
  if (state.tensor !== null) params.set('tensor', String(state.tensor));
  if (state.colour !== 'phase') params.set('colour', state.colour);
  return params.toString();
}

// Sets the view from the page's URL fragment.
export function readFragment(page) {
  applyFragment(page, location.hash.slice(1));
}

// Records the view in the page's URL fragment, in place of the one there.
export function writeFragment(page) {
  history.replaceState(null, '', '#' + fragmentOf(page));
}
