// The memory map page's list of what is live on one chosen tile at the
// phase on view, largest first: which tensors make a tile's peak, without
// hovering each region in turn, and the phase whose step made each (a link
// to that step on the timeline page). A click on a line marks its tensor
// on every tile.

import { addressesTaken, describeRegion, fixedAreas, hex, isLive, tileName } from './map_columns.mjs';
import { moreRow } from './page_drawing.mjs';

// The regions listed at first, and how many more a click lists.
const LISTED = 30;
// The columns of a line of the list.
const LIST_COLUMNS = 8;

// Returns the regions of tile `t` (an index of the page's tiles) live at
// `phase`, largest first, those of equal size by address.
export function liveBySize(columns, t, phase) {
  const live = [];
  for (let i = columns.first[t]; i < columns.first[t + 1]; ++i) if (isLive(columns, i, phase)) live.push(i);
  return live.sort((a, b) => columns.size[b] - columns.size[a] || columns.address[a] - columns.address[b]);
}

// Returns the list of `page`, its tile chosen by the select beside its title.
export function createTensorList(page) {
  // `listed`: how many regions the list shows, until its tile or phase changes.
  const list = { page, tile: document.getElementById('live-tile'), body: document.getElementById('live-regions'),
                 title: document.getElementById('live-title'), place: document.getElementById('live-place'), pending: false,
                 listed: LISTED, of: '' };
  list.tile.addEventListener('change', () => drawTensorListNow(list));
  list.body.addEventListener('click', (event) => {
    const row = event.target.closest('tr[data-tensor]');
    if (!row || event.target.closest('a')) return;
    const tensor = Number(row.dataset.tensor);
    page.state.tensor = page.state.tensor === tensor ? null : tensor;
    page.update();
  });
  return list;
}

// Draws the list once the page has drawn its pictures: a move of the phase
// slider redraws the canvases at once, the list a frame later and once.
export function drawTensorList(list) {
  if (list.pending) return;
  list.pending = true;
  requestAnimationFrame(() => {
    list.pending = false;
    drawTensorListNow(list);
  });
}

// Draws the list for the tile chosen in its select (the first chosen tile
// when that one is no longer chosen) at the phase on view.
export function drawTensorListNow(list) {
  const { page } = list;
  const { state, data, columns } = page;
  const chosen = state.tiles.filter((l) => page.byLogical.has(l));
  const wanted = Number(list.tile.value);
  list.tile.replaceChildren(...chosen.map((l) => {
    const option = document.createElement('option');
    option.value = String(l);
    option.textContent = tileName(data, page.byLogical.get(l));
    return option;
  }));
  list.body.replaceChildren();
  list.place.textContent = '';
  if (chosen.length === 0 || state.all) {
    list.title.textContent = state.all ? 'Choose a phase to list what is live on a tile.' : 'Choose a tile to list what is live on it.';
    return;
  }
  const logical = chosen.includes(wanted) ? wanted : chosen[0];
  list.tile.value = String(logical);
  const live = liveBySize(columns, page.byLogical.get(logical), state.phase);
  const total = live.reduce((sum, i) => sum + columns.size[i], 0);
  list.title.textContent = `${live.length} regions, ${total} bytes live at phase ${state.phase}, largest first:`;
  list.place.textContent = placeNote(page, page.byLogical.get(logical));
  const of = `${logical}@${state.phase}`;
  if (list.of !== of) list.listed = LISTED;
  list.of = of;
  for (const i of live.slice(0, list.listed)) list.body.append(regionRow(page, i, total));
  if (live.length > list.listed) {
    list.body.append(moreRow(LIST_COLUMNS, { shown: list.listed, count: live.length, page: LISTED, noun: 'regions' }, (listed) => {
      list.listed = listed;
      drawTensorListNow(list);
    }));
  }
}

// Returns what relates the tile's figures here to the bytes used per tile
// that `kivo place` gives: its allocations' addresses over the whole run,
// and the runtime and reserved areas.
function placeNote(page, t) {
  const taken = addressesTaken(page.columns, t);
  const fixed = fixedAreas(page.data, t).reduce((sum, [start, end]) => sum + end - start, 0);
  return `Over the whole run this tile's allocations take ${taken} bytes of addresses (each address once, whatever ` +
         `is live in it when), and the runtime and reserved areas ${fixed} more: ${taken + fixed} bytes. ` +
         '`kivo place` counts these as bytes used too, with the tile\'s placed static data, its code where it is placed ' +
         'tile by tile, and any further reserved areas, which this page does not draw: its figure is this one and those.';
}

// Returns a table cell holding `text`.
function cell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

// Returns the line of region `i`: its bytes and share of the tile's live
// bytes, its name, tensor, category and addresses.
function regionRow(page, i, total) {
  const r = describeRegion(page.data, page.columns, i);
  const row = document.createElement('tr');
  if (r.tensor !== null) row.dataset.tensor = String(r.tensor);
  if (r.tensor !== null && r.tensor === page.state.tensor) row.className = 'marked';
  row.append(cell(String(r.size)), cell(`${((100 * r.size) / Math.max(1, total)).toFixed(1)}%`), cell(r.name),
             cell(r.tensor === null ? '' : String(r.tensor)), cell(r.category),
             cell(`${hex(r.address)}..${hex(r.address + r.size)}`), cell(`${r.liveFrom}..${r.liveUntil}`),
             madeIn(page, r));
  return row;
}

// Returns the cell of the step that made region `r`: the tile's step of
// the phase its life begins in, a link to it on the timeline page when the
// page has one.
function madeIn(page, r) {
  const td = cell('');
  const timeline = typeof page.data.timelinePage === 'string' ? page.data.timelinePage.split('#')[0] : '';
  if (!timeline) {
    td.textContent = `phase ${r.liveFrom}`;
    return td;
  }
  const link = document.createElement('a');
  link.href = `${timeline}#phase=${r.liveFrom}&tiles=${r.physical}`;
  link.textContent = `phase ${r.liveFrom} on the timeline`;
  td.append(link);
  return td;
}
