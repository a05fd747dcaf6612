// Exports of what a page shows, made in the page and saved as a file
// without any network: tables as CSV, figures as JSON.

// Returns `value` as a CSV field: quoted when it holds a comma, a quote or
// a line break, its quotes doubled.
export function csvField(value) {
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

// Returns the CSV text of `rows` (arrays of fields) under `headings`, one
// line each, lines ended by CRLF.
export function csvText(headings, rows) {
  return [headings, ...rows].map((row) => row.map(csvField).join(',')).join('\r\n') + '\r\n';
}

// Offers `text` for saving as a file named `name` of type `type`.
export function saveText(text, name, type) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
