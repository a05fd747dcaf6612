// The controls in the memory map page's header: the phase slider and its
// label, "all phases", the search box, the tiles box, what the overview's
// colours stand for, "whole memory", the legend of the categories' colours
// and the link to the timeline page. Each control sets the view state and
// updates the page; syncControls shows the state in them.

import { colourKey } from './page_drawing.mjs';
import { FIXED_COLOUR, categoryColour } from './map_colours.mjs';
import { clampPhase, showWholeMemory } from './map_state.mjs';
import { showResults } from './map_search.mjs';

// The most tiles the tiles box chooses.
const MOST_TYPED_TILES = 256;

// Returns the tiles that `text` names by their physical numbers, as
// logical numbers in order, each once: numbers and ranges ("0-7,40"), those
// the card lacks left out, no more than MOST_TYPED_TILES; and how many more
// it names past those.
function typedTiles(page, text) {
  const logicalOf = new Map(page.data.tiles.map(({ logical, physical }) => [physical, logical]));
  const chosen = new Set();
  let more = 0;
  for (const part of text.split(',')) {
    // An empty part names no tile (Number('') would be tile 0).
    if (part.trim() === '') continue;
    const [a, b] = part.split('-').map((s) => (s.trim() === '' ? NaN : Number(s.trim())));
    if (!Number.isInteger(a)) continue;
    for (let p = a; p <= (Number.isInteger(b) ? b : a); ++p) {
      if (!logicalOf.has(p) || chosen.has(logicalOf.get(p))) continue;
      if (chosen.size < MOST_TYPED_TILES) chosen.add(logicalOf.get(p)); else ++more;
    }
  }
  return { tiles: [...chosen].sort((x, y) => x - y), more };
}

// Returns the physical numbers of the logical tiles `tiles`.
const physicalOf = (page, tiles) => tiles.map((l) => page.data.tiles[page.byLogical.get(l)].physical);

// Returns the header's controls of `page`, the legend filled in and each
// control set to change the view (the search box lists its hits too).
export function createControls(page) {
  const byId = (id) => document.getElementById(id);
  const controls = {
    page, slider: byId('phase'), phaseLabel: byId('phase-label'), allPhases: byId('all-phases'), search: byId('search'),
    tilesInput: byId('tiles-input'), colourMode: byId('colour-mode'), timelineLink: byId('timeline-link'),
    // The timeline page, when the page was given one, opened at the same phase.
    timelinePage: typeof page.data.timelinePage === 'string' ? page.data.timelinePage.split('#')[0] : '',
  };
  controls.slider.max = String(page.phaseCount - 1);
  const legend = byId('legend');
  page.data.categories.forEach((name, c) => legend.append(colourKey(categoryColour(page.data.categories, c), name)));
  legend.append(colourKey(FIXED_COLOUR, 'runtime and reserved areas'));

  const { state } = page;
  const { slider, allPhases, search, colourMode, tilesInput } = controls;
  slider.addEventListener('input', () => { state.phase = clampPhase(page.phaseCount, Number(slider.value)); page.update(); });
  allPhases.addEventListener('change', () => { state.all = allPhases.checked; page.update(); });
  search.addEventListener('input', () => { state.query = search.value; page.update(); showResults(page.search); });
  colourMode.addEventListener('change', () => { state.colour = colourMode.value; page.update(); });
  tilesInput.addEventListener('change', () => {
    const { tiles, more } = typedTiles(page, tilesInput.value);
    state.tiles = tiles;
    byId('tiles-note').textContent = more > 0 ? `(and ${more} more, not chosen: at most ${MOST_TYPED_TILES})` : '';
    page.update();
  });
  byId('reset-zoom').addEventListener('click', () => { showWholeMemory(page); page.update(); });
  return controls;
}

// Shows the view state in the controls.
export function syncControls(controls) {
  const { page, slider, allPhases, search, tilesInput, colourMode, timelineLink, timelinePage } = controls;
  const { state } = page;
  slider.value = String(state.phase);
  slider.disabled = state.all;
  allPhases.checked = state.all;
  controls.phaseLabel.textContent = state.all ? 'all phases'
    : `phase ${state.phase} of ${page.phaseCount}: ${page.usage.card[state.phase]} bytes in use on the card`;
  if (search.value !== state.query) search.value = state.query;
  if (document.activeElement !== tilesInput) tilesInput.value = physicalOf(page, state.tiles).join(',');
  colourMode.value = state.colour;
  timelineLink.hidden = !timelinePage;
  if (timelinePage) {
    // The timeline names tiles by their physical numbers, and says how many
    // it leaves out past those it draws.
    const tiles = physicalOf(page, state.tiles);
    timelineLink.href = `${timelinePage}#phase=${state.phase}${tiles.length ? `&tiles=${tiles.join(',')}` : ''}`;
    timelineLink.textContent = `timeline at phase ${state.phase}`;
  }
}
