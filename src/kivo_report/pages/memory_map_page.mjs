// The memory map page: takes in the embedded memory profile, decodes its
// regions' columns as their pieces come, and puts the page
// together from its views (the curve of bytes per phase, the overview of
// every tile, the detail view of the chosen tiles over tile memory, the
// search and the header's controls), which share one `page` object: the
// data, the columns, the bytes in use, the view state and update().

import { receivePieces, takePageJson } from './page_data.mjs';
import { ColumnReader, describeRegion, namedTiles, tileIndexes } from './map_columns.mjs';
import { NumberStream } from './page_bytes.mjs';
import { Usage, shownPhaseCount } from './map_usage.mjs';
import { categoryColour } from './map_colours.mjs';
import { clampPhase, copyState, openingState, readFragment, writeFragment } from './map_state.mjs';
import { createSearch, findRegions, showResults } from './map_search.mjs';
import { cellPoint, colourScale, createOverview, drawOverview, scalePoint } from './map_overview.mjs';
import { createCurve, curveProbe, drawCurve } from './map_curve.mjs';
import { createDetail, drawDetail, locate } from './map_detail.mjs';
import { createControls, syncControls } from './map_controls.mjs';
import { createTensorList, drawTensorList, drawTensorListNow } from './map_tensors.mjs';

const data = takePageJson();
// The tiles, each row read by its columns' names once.
data.tiles = namedTiles(data);
// The regions' columns are read as their pieces come, the part never held whole.
const reader = new ColumnReader(data);
const stream = new NumberStream(reader.take);
receivePieces(data.parts, () => {}, () => openMap(reader.finish(stream)), { columns: (bytes) => stream.push(bytes) });

// Shows the page over the decoded `columns`, at the view of the URL
// fragment, and marks it ready.
function openMap(columns) {
  const phaseCount = shownPhaseCount(data);
  // What every view reads: the state is one object for the page's life,
  // changed in place, and update() redraws every view for it.
  const page = {
    data, columns, phaseCount, usage: new Usage(columns, phaseCount), byLogical: tileIndexes(data.tiles),
    memoryBase: data.memoryBase, memoryEnd: data.memoryBase + data.memorySize, state: null, search: null, update: null,
  };
  page.state = openingState(page);
  page.search = createSearch(page);
  const curve = createCurve(page);
  const overview = createOverview(page);
  const detail = createDetail(page);
  const controls = createControls(page);
  const tensors = createTensorList(page);
  page.update = () => {
    syncControls(controls);
    drawOverview(overview);
    drawDetail(detail);
    drawTensorList(tensors);
    drawCurve(curve);
    writeFragment(page);
  };
  window.addEventListener('resize', () => { drawDetail(detail); drawCurve(curve); });
  window.addEventListener('hashchange', () => { readFragment(page); page.update(); });
  window.kivoMap = mapHook(page, { curve, overview, detail });

  readFragment(page);
  page.update();
  drawTensorListNow(tensors);
  showResults(page.search);
  document.body.dataset.ready = 'true';
}

// Returns the hook for scripts and tests (window.kivoMap): the regions a
// query finds, where an address of a tile lies, a category's colour, the
// phase set, the curve and the colour scale as drawn, where a tile's cell
// and a point of the scale lie, and a copy of the view state.
function mapHook(page, { curve, overview, detail }) {
  return {
    regions: (query) => findRegions(page, query || '', 1000).map((i) => describeRegion(page.data, page.columns, i)),
    locate: (tile, at) => locate(detail, tile, at),
    categoryColor: (name) => {
      const c = page.data.categories.indexOf(name);
      return c < 0 ? null : categoryColour(page.data.categories, c);
    },
    setPhase(p) { page.state.phase = clampPhase(page.phaseCount, p); page.update(); },
    curve: () => curveProbe(curve),
    colourScale() {
      const scale = colourScale(page);
      return { low: scale.low, high: scale.high, title: scale.title,
               figures: page.data.tiles.map((t, k) => ({ tile: t.logical, bytes: scale.figure(k) })) };
    },
    cell: (tile) => cellPoint(overview, tile),
    scalePoint: (fraction) => scalePoint(overview, fraction),
    state: () => copyState(page.state),
  };
}
