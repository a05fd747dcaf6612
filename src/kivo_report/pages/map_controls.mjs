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

// Returns the logical tiles that `text` names in order, each once: numbers
// and ranges ("0-7,40"), those the card lacks left out, no more than
// MOST_TYPED_TILES.
function typedTiles(page, text) {
  const chosen = [];
  for (const part of text.split(',')) {
    const [a, b] = part.split('-').map((s) => Number(s.trim()));
    if (!Number.isInteger(a)) continue;
    for (let l = a; l <= (Number.isInteger(b) ? b : a) && chosen.length < MOST_TYPED_TILES; ++l) {
      if (page.byLogical.has(l)) chosen.push(l);
    }
  }
  return [...new Set(chosen)].sort((x, y) => x - y);
}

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
  tilesInput.addEventListener('change', () => { state.tiles = typedTiles(page, tilesInput.value); page.update(); });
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
  tilesInput.value = state.tiles.join(',');
  colourMode.value = state.colour;
  timelineLink.hidden = !timelinePage;
  if (timelinePage) {
    timelineLink.href = `${timelinePage}#phase=${state.phase}`;
    timelineLink.textContent = `timeline at phase ${state.phase}`;
  }
}
