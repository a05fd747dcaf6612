// Drawing helpers the pages share: canvases sized for the screen's pixel
// ratio, the tooltip that follows the pointer, colour keys, round steps
// for axes and their labels in microseconds, and the heading and last rows
// of the pages' tables.

// Returns the 2D context of `canvas` sized to `width` x `height` CSS pixels
// at the screen's pixel ratio, cleared and in its first state. A canvas of
// the same size keeps its storage instead of taking new.
export function sizeCanvas(canvas, width, height) {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  const context = canvas.getContext('2d');
  if (canvas.width !== w || canvas.height !== h || typeof context.reset !== 'function') {
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    canvas.width = w;
    canvas.height = h;
  } else {
    context.reset();
  }
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return context;
}

// Shows `text` in the page's tooltip element beside the pointer of
// `event`, kept inside the window.
export function showTip(text, event) {
  const tooltip = document.getElementById('tooltip');
  tooltip.textContent = text;
  tooltip.hidden = false;
  const x = Math.min(event.clientX + 14, window.innerWidth - tooltip.offsetWidth - 4);
  const y = event.clientY + 14 + tooltip.offsetHeight > window.innerHeight
    ? event.clientY - tooltip.offsetHeight - 8 : event.clientY + 14;
  tooltip.style.left = Math.max(0, x) + 'px';
  tooltip.style.top = Math.max(0, y) + 'px';
}

// Hides the page's tooltip.
export function hideTip() {
  document.getElementById('tooltip').hidden = true;
}

// Returns a key of a colour: a swatch of `colour` followed by `text`.
export function colourKey(colour, text) {
  const item = document.createElement('span');
  const swatch = document.createElement('i');
  swatch.style.background = colour;
  item.append(swatch, text);
  return item;
}

// Returns the step between ticks of an axis over `span` units drawn across
// `pixels`: 1, 2 or 5 times a power of ten, with at least `least` pixels
// between ticks.
export function niceStep(span, pixels, least) {
  const raw = (span / Math.max(1, pixels)) * least;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
  return 10 * power;
}

// Returns `us` microseconds written to the digits a tick of `unit` needs.
export function formatTime(us, unit) {
  const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(unit) + 1e-9)));
  return `${us.toFixed(digits)} µs`;
}

// Returns the heading row of a table: a cell for each [name, field] of
// `columns`, those of `wide` fields left-aligned ('name'), each calling
// `onClick(field)` when clicked.
export function headingRow(columns, wide, onClick) {
  const row = document.createElement('tr');
  for (const [name, field] of columns) {
    const th = document.createElement('th');
    th.textContent = name;
    th.dataset.field = String(field);
    if (wide.includes(field)) th.className = 'name';
    th.addEventListener('click', () => onClick(field));
    row.append(th);
  }
  return row;
}

// Returns the number of rows a table shows after a click on one of the
// buttons of its more row: `more` beyond the `shown` ones, or all.
export const moreShown = (shown, more) => (more === 'all' ? Infinity : shown + more);

// Returns the last row of a table that shows only the first `shown` of its
// `count` rows: one cell across `span` columns saying how many `noun` it
// leaves out (`hint` says where else to find them), with buttons that show
// `page` more of them (when that is not all) and all of them; a click calls
// `show` with the number of rows to show (see moreShown).
export function moreRow(span, { shown, count, page, noun = 'rows', hint = '' }, show) {
  const tr = document.createElement('tr');
  tr.className = 'more';
  const td = document.createElement('td');
  td.colSpan = span;
  td.className = 'name';
  const left = count - shown;
  td.append(`${left} more ${noun} not shown${hint ? ` (${hint})` : ''}: `);
  const button = (text, more) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.dataset.more = String(more);
    b.addEventListener('click', (event) => {
      event.stopPropagation();
      show(moreShown(shown, more));
    });
    return b;
  };
  if (left > page) td.append(button(`show ${page} more`, page), ' ');
  td.append(button(`show all ${count}`, 'all'));
  tr.append(td);
  return tr;
}

// Returns a heading row of a table that does not sort: a cell for each of
// `names`, those at the indices of `wide` left-aligned ('name').
export function plainHeadingRow(names, wide = []) {
  const row = document.createElement('tr');
  names.forEach((name, j) => {
    const th = document.createElement('th');
    th.textContent = name;
    if (wide.includes(j)) th.className = 'name';
    row.append(th);
  });
  return row;
}

// Returns a row of a table holding the texts `cells`, those at the indices
// of `wide` left-aligned ('name') with their whole text as a title.
export function textRow(cells, wide = []) {
  const row = document.createElement('tr');
  cells.forEach((text, j) => {
    const td = document.createElement('td');
    td.textContent = String(text);
    if (wide.includes(j)) { td.className = 'name'; td.title = String(text); }
    row.append(td);
  });
  return row;
}
