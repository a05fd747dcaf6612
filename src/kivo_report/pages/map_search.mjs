// Search by name or tensor number: which regions a query finds, the list
// of the first hundred hits under the overview, and a hit's region brought
// into view when it is clicked.

import { describeRegion, hex, isLive, regionName, tileName } from './map_columns.mjs';
import { chooseTile, clampPhase } from './map_state.mjs';

// The most hits listed.
const LISTED = 100;

// Returns the indexes of the first `limit` regions that `query` finds: those
// whose name holds it (in any case; a number only as a whole number), or
// whose tensor it names ("12" or "tensor 12"); every region for an empty
// query.
export function findRegions(page, query, limit) {
  const { data, columns } = page;
  const { total, nameId, tensorPlusOne } = columns;
  const found = [];
  const text = query.trim().toLowerCase();
  if (!text) {
    for (let i = 0; i < total && found.length < limit; ++i) found.push(i);
    return found;
  }
  const tensorMatch = /^(?:tensor\s*)?(\d+)$/.exec(text);
  // A number finds whole numbers only: "1057" is not in "tensor 10572".
  const whole = tensorMatch ? new RegExp(`(^|\\D)${text.replace(/\s+/g, '\\s*')}(\\D|$)`) : null;
  const holds = whole ? (name) => whole.test(name) : (name) => name.includes(text);
  // 1: every region with the name matches; 2: it depends on the tensor.
  const mark = data.format.tensorMark;
  const wanted = new Uint8Array(data.names.length);
  data.names.forEach((n, id) => {
    if (n.includes(mark)) wanted[id] = 2;
    else if (holds(n.toLowerCase())) wanted[id] = 1;
  });
  for (let i = 0; i < total && found.length < limit; ++i) {
    const w = wanted[nameId[i]];
    if (w === 1 || (w === 2 && holds(regionName(data, columns, i).toLowerCase())) ||
        (tensorMatch && tensorPlusOne[i] === Number(tensorMatch[1]) + 1)) found.push(i);
  }
  return found;
}

// Returns the search of `page`: its list of hits and the hits of the last
// query asked for.
export function createSearch(page) {
  // `listed`: how many hits the list shows, until the query changes.
  return { page, list: document.getElementById('search-results'), query: null, matches: new Set(), listed: LISTED, of: '' };
}

// Returns the set of every region the view's query finds (none for an
// empty query), worked out again only when the query changed.
export function searchMatches(search) {
  const query = search.page.state.query;
  if (search.query === query) return search.matches;
  search.query = query;
  search.matches = new Set(query.trim() ? findRegions(search.page, query, Infinity) : []);
  return search.matches;
}

// Lists the first hundred hits of the view's query (or as many as were
// asked for), and when there are more, how many, with buttons that list a
// hundred more or all of them.
export function showResults(search) {
  const { page, list } = search;
  list.replaceChildren();
  if (!page.state.query.trim()) return;
  if (search.of !== page.state.query) search.listed = LISTED;
  search.of = page.state.query;
  const hits = findRegions(page, page.state.query, search.listed + 1);
  for (const i of hits.slice(0, search.listed)) {
    const r = describeRegion(page.data, page.columns, i);
    const item = document.createElement('li');
    item.textContent = `${tileName(page.data, page.byLogical.get(r.tile))}: ${r.name} at ${hex(r.address)}, ${r.size} bytes, phases ${r.liveFrom}..${r.liveUntil}`;
    item.addEventListener('click', () => focusRegion(page, i));
    list.append(item);
  }
  if (hits.length > search.listed) {
    const count = searchMatches(search).size;
    const more = document.createElement('li');
    more.className = 'more';
    more.append(`${count - search.listed} more of the ${count} regions that match not listed: `);
    const button = (text, listed) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.addEventListener('click', () => { search.listed = listed; showResults(search); });
      return b;
    };
    if (count - search.listed > LISTED) more.append(button(`list ${LISTED} more`, search.listed + LISTED), ' ');
    more.append(button(`list all ${count}`, count));
    list.append(more);
  }
}

// Brings region `i` into view: its tile chosen, the addresses round it
// (a margin of four times its size, at least 256 bytes) and, unless all
// phases are shown, a phase at which it is live.
function focusRegion(page, i) {
  const { state } = page;
  const r = describeRegion(page.data, page.columns, i);
  chooseTile(state, r.tile);
  const margin = Math.max(r.size * 4, 256);
  state.from = Math.max(page.memoryBase, r.address - margin);
  state.to = Math.min(page.memoryEnd, r.address + r.size + margin);
  if (!state.all && !isLive(page.columns, i, state.phase)) state.phase = clampPhase(page.phaseCount, r.liveFrom);
  page.update();
}
