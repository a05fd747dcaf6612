// The timeline page's decoders against pages the C++ side writes: for each
// of a table of small reports, the page's pieces are put together as the
// browser does and decoded, and every column must equal what the report
// holds. Run by ctest with KIVO_TIMELINE_PAGE_CASES naming the program that
// writes the cases; by hand:
//   KIVO_TIMELINE_PAGE_CASES=build/default/src/kivo_report/kivo_timeline_page_cases \
//     node --test src/kivo_report/pages/
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { NumberStream } from './page_bytes.mjs';
import { PartAssembler, columnsOf } from './page_data.mjs';
import {
  SampleReader, decodeDescriptions, decodeGlance, decodeSamples, descriptionMetadata, descriptionsWith,
} from './timeline_decoding.mjs';

// Returns the JSON data and the parts of bytes of the page `html`, its
// pieces put together in the order they come.
function pageParts(html) {
  const json = html.match(/<script id="kivo-data" type="application\/json">(.*?)<\/script>/s);
  assert.ok(json, 'the page has its JSON data');
  const data = JSON.parse(json[1]);
  const assembler = new PartAssembler(data.parts);
  const pieces = html.matchAll(/<script class="kivo-piece" type="application\/octet-stream" data-part="([a-z0-9]+)">([^<]*)<\/script><script>kivoTake\(\);<\/script>/g);
  for (const [, part, text] of pieces) assembler.add(part, text);
  return { data, parts: assembler.whole() };
}

// Returns everything the page decodes from `data` and `parts`, as plain
// arrays in the form the C++ side writes what it expects.
function decodePage(data, parts) {
  const tileCount = data.tiles.length;
  const glance = decodeGlance(parts.glance, tileCount, data.phaseCount);
  const columnOfPhase = new Map([...glance.phases].map((phase, column) => [phase, column]));
  const labels = decodeDescriptions(parts.steps, data.format, data.descriptions, data.labels, columnOfPhase,
                                    data.texts.length);
  const tileFirst = new Uint32Array(tileCount + 1);
  data.counts.forEach((count, r) => { tileFirst[r + 1] = tileFirst[r] + count; });
  const { label, variant, cycles, start } = decodeSamples(parts.samples, tileFirst, labels);
  // The same columns however the pieces split the part: in two at each of
  // a spread of places.
  const bytes = parts.samples;
  for (let cut = 0; cut <= bytes.length; cut += Math.max(1, Math.floor(bytes.length / 37))) {
    const reader = new SampleReader(tileFirst, labels);
    const stream = new NumberStream(reader.take);
    stream.push(bytes.subarray(0, cut));
    stream.push(bytes.subarray(cut));
    assert.deepEqual(reader.finish(stream), { label, variant, cycles, start, longest: reader.longest }, `cut at ${cut}`);
  }
  // A part cut short is refused.
  if (bytes.length > 0) assert.throws(() => decodeSamples(bytes.subarray(0, bytes.length - 1), tileFirst, labels), /samples take/);

  const samples = [...cycles.keys()];
  const descriptions = [];
  for (let l = 0; l + 1 < labels.first.length; ++l) {
    for (let d = labels.first[l]; d < labels.first[l + 1]; ++d) {
      descriptions.push([glance.phases[labels.column[l]], labels.epoch[l], labels.kind[l], labels.operation[l],
                         labels.kernel[l], descriptionMetadata(parts.steps, data.format, labels.wholeAt, d)]);
    }
  }
  return {
    tiles: data.tiles,
    phases: [...glance.phases],
    phaseCycles: [...glance.phaseCycles],
    median: [...glance.median],
    slowestRow: [...glance.slowestRow],
    phaseBegin: [...glance.phaseBegin],
    phaseEnd: [...glance.phaseEnd],
    tileFirst: [...tileFirst],
    starts: samples.map((i) => start.at(i)),
    cycles: [...cycles],
    steps: samples.map((i) => labels.first[label.at(i)] + variant[i]),
    descriptions,
  };
}

// Returns the rows of table `table` of `data` (at `rows`), each read by
// the names of its columns that the data's format gives: one object a row.
function namedRows(data, table, rows) {
  const names = data.format.columns[table];
  const columns = columnsOf(data.format, table, names);
  return rows.map((row) => {
    assert.equal(row.length, names.length, `a row of ${table} has a value for each of its named columns: ${JSON.stringify(row)}`);
    return Object.fromEntries(names.map((name) => [name, row[columns[name]]]));
  });
}

// Checks the page's tables, each read by name, against the samples the
// page decodes: every sample in one row of the step table and of the
// kernels table, their cycles adding up to the samples'; each rendezvous
// of a phase the page has, its last arrival not before its first.
function checkTables(name, data, decoded) {
  const samples = decoded.cycles.length;
  const cycles = decoded.cycles.reduce((sum, c) => sum + c, 0);
  const phases = new Set(decoded.phases);
  for (const table of ['steps', 'kernels']) {
    const rows = namedRows(data, table, table === 'steps' ? data.stats : data.kernels);
    assert.equal(rows.reduce((sum, r) => sum + r.samples, 0), samples, `${name}: the ${table} table's samples`);
    assert.equal(rows.reduce((sum, r) => sum + r.total, 0), cycles, `${name}: the ${table} table's cycles`);
    for (const r of rows) assert.ok(r.min <= r.median && r.median <= r.p99 && r.tiles <= data.tiles.length, `${name}: ${JSON.stringify(r)}`);
  }
  for (const r of namedRows(data, 'steps', data.stats)) assert.ok(phases.has(r.phase), `${name}: the step table's phase ${r.phase}`);
  for (const r of namedRows(data, 'kernels', data.kernels)) assert.ok(phases.has(r.slowestPhase), `${name}: a kernel's slowest phase`);
  for (const r of namedRows(data, 'rendezvous', data.waiting.rendezvous)) {
    assert.ok(phases.has(r.phase) && r.lastArrival >= r.firstArrival && r.tied >= 1 && r.tied <= r.tiles, `${name}: ${JSON.stringify(r)}`);
  }
}

const writer = process.env.KIVO_TIMELINE_PAGE_CASES;
test('timeline pages decode to the reports they were written from', { skip: !writer && 'KIVO_TIMELINE_PAGE_CASES is not set' }, async (t) => {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-timeline-cases-'));
  try {
    const names = execFileSync(writer, [directory], { encoding: 'utf8' }).trim().split('\n');
    assert.ok(names.length >= 6, `the writer wrote its cases: ${names}`);
    for (const name of names) {
      await t.test(name, () => {
        const { data, parts } = pageParts(fs.readFileSync(path.join(directory, `${name}.html`), 'utf8'));
        const expected = JSON.parse(fs.readFileSync(path.join(directory, `${name}.json`), 'utf8'));
        const decoded = decodePage(data, parts);
        for (const key of Object.keys(expected)) assert.deepEqual(decoded[key], expected[key], `${name}: ${key}`);
        checkTables(name, data, decoded);
        // The descriptions with a metadata value, found in one pass over
        // every record: each value the report's last description has.
        const last = expected.descriptions[expected.descriptions.length - 1];
        for (const [, value] of last ? last[5] : []) {
          const wanted = expected.descriptions.map((d) => (d[5].some(([, v]) => v === value) ? 1 : 0));
          const found = descriptionsWith(parts.steps, data.format, data.descriptions, (_, v) => v === value);
          assert.deepEqual([...found], wanted, `${name}: descriptions with value ${value}`);
        }
        // The page of this case's run and the next: each run from its own parts.
        const compare = pageParts(fs.readFileSync(path.join(directory, `${name}.compare.html`), 'utf8'));
        const runs = JSON.parse(fs.readFileSync(path.join(directory, `${name}.compare.json`), 'utf8'));
        const groups = namedRows(compare.data, 'groups', compare.data.groups);
        runs.forEach((want, k) => {
          const run = compare.data.runs[k];
          const own = { glance: compare.parts[`glance${k}`], steps: compare.parts[`steps${k}`], samples: compare.parts[`samples${k}`] };
          const got = decodePage(run, own);
          for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], `${name}, compared run ${k}: ${key}`);
          // The groups table, read by name: each group's samples and cycles
          // in this run, summed here from the run's decoded samples by
          // phase, epoch, kind and work (the kernel, or the name with "*"
          // for every number).
          const sums = new Map();
          got.steps.forEach((d, i) => {
            const [phase, epoch, kind, operation, kernel] = got.descriptions[d];
            const work = run.texts[kernel] || run.texts[operation].replace(/[0-9]+/g, '*');
            const key = `${phase}|${epoch}|${kind}|${work}`;
            const sum = sums.get(key) ?? { samples: 0, total: 0 };
            sum.samples += 1;
            sum.total += got.cycles[i];
            sums.set(key, sum);
          });
          const [samples, total] = k === 0 ? ['samplesBefore', 'totalBefore'] : ['samplesAfter', 'totalAfter'];
          for (const g of groups) {
            const sum = sums.get(`${g.phase}|${g.epoch}|${g.kind}|${g.work}`) ?? { samples: 0, total: 0 };
            assert.deepEqual([g[samples], g[total]], [sum.samples, sum.total], `${name}, compared run ${k}: ${JSON.stringify(g)}`);
          }
        });
      });
    }
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
});
