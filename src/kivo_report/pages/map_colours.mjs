// The memory map page's colours: each category's, the runtime and reserved
// areas', and the overview's scale from pale to dark as a tile fills up.

const CATEGORY_COLOURS = { home: '#2f6fd0', home_alias: '#31a354', exchange_staging: '#e6861a' };
const EXTRA_COLOURS = ['#8e44ad', '#c0392b', '#16a085', '#7f8c8d'];

// Returns the colour of category number `c` of the page's `categories`:
// the known ones' own, the others' in turn from a few more.
export const categoryColour = (categories, c) => CATEGORY_COLOURS[categories[c]] || EXTRA_COLOURS[c % EXTRA_COLOURS.length];

// The colour of the runtime and reserved areas of every tile.
export const FIXED_COLOUR = '#9a9a9a';

const SCALE_STOPS = [[255, 255, 217], [199, 233, 180], [65, 182, 196], [34, 94, 168], [8, 29, 88]];

// Returns the scale's colour as [r, g, b] at `fraction` of the way from its
// low end to its high end (the low end for no number).
function scaleRgb(fraction) {
  const f = Math.max(0, Math.min(1, Number.isFinite(fraction) ? fraction : 0));
  const x = f * (SCALE_STOPS.length - 1);
  const k = Math.min(SCALE_STOPS.length - 2, Math.floor(x));
  const u = x - k;
  return SCALE_STOPS[k].map((v, j) => Math.round(v + (SCALE_STOPS[k + 1][j] - v) * u));
}

// Returns the scale's colour at `fraction` of the way along it as CSS.
export function useColour(fraction) {
  const c = scaleRgb(fraction);
  return `rgb(${c[0]},${c[1]},${c[2]})`;
}
