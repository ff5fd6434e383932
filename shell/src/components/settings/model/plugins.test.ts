import { describe, expect, it } from 'vitest';
import { fill } from '../../../i18n';
import type { TileDescriptor } from '../../../state/types';
import {
  autoScrollStep,
  dropPosition,
  insertionIndex,
  listItems,
  pluginListRows,
  readableKey,
  schemaFields,
  zipQuestion,
  type PluginListEntry,
  type ZipInspection,
} from './plugins';

describe('schema labels', () => {
  it.each([
    ['refresh_interval', 'Refresh interval'],
    ['showSeconds', 'Show seconds'],
    ['api__base-url', 'Api base url'],
    ['  city ', 'City'],
    ['area51Code', 'Area51 code'],
    ['x', 'X'],
  ])('%j reads %j', (key, label) => {
    expect(readableKey(key)).toBe(label);
  });

  it('takes the title when the property has one', () => {
    const [field] = schemaFields({ properties: { max_items: { type: 'integer', title: 'Items at most' } } }, {});
    expect(field.label).toBe('Items at most');
  });
});

describe('schema kinds', () => {
  const schema = {
    type: 'object',
    properties: {
      units: { enum: ['metric', 'imperial'], default: 'imperial', type: 'string' },
      mode: { enum: ['a', 'b'] },
      on: { type: 'boolean', default: true },
      interval: { type: 'integer', default: 'soon' },
      ratio: { type: 'number', default: 0.5 },
      city: { type: 'string', default: 'Berlin' },
      feeds: { type: 'array', items: { type: 'string' }, default: ['news', 7, 'sport'] },
      counts: { type: 'array', items: { type: 'number' } },
      advanced: { type: 'object' },
      untyped: {},
    },
  };

  it('gives each property its field, with the default where nothing is stored', () => {
    expect(schemaFields(schema, undefined).map((f) => [f.key, f.kind, 'value' in f ? f.value : undefined])).toEqual([
      ['units', 'choice', 'imperial'],
      ['mode', 'choice', 'a'],
      ['on', 'switch', true],
      ['interval', 'number', 0],
      ['ratio', 'number', 0.5],
      ['city', 'text', 'Berlin'],
      ['feeds', 'list', ['news', 'sport']],
      ['counts', 'other', undefined],
      ['advanced', 'other', undefined],
      ['untyped', 'other', undefined],
    ]);
  });

  it('prefers stored values, false, 0 and empty texts included', () => {
    const fields = schemaFields(schema, { on: false, ratio: 0, city: '', units: 'metric' });
    const value = (key: string) => fields.find((f) => f.key === key) as { value: unknown };
    expect([value('on').value, value('ratio').value, value('city').value, value('units').value]).toEqual([false, 0, '', 'metric']);
  });

  it('has no fields without properties', () => {
    expect(schemaFields(null, {})).toEqual([]);
    expect(schemaFields({ type: 'object' }, {})).toEqual([]);
  });

  it('writes a list field as trimmed items without empty ones', () => {
    expect(listItems(' news, ,sport ,, weather ')).toEqual(['news', 'sport', 'weather']);
    expect(listItems('')).toEqual([]);
  });
});

describe('where a dragged row lands', () => {
  // Four rows of 20 px with their middles at 10, 30, 50 and 70.
  const middles = [10, 30, 50, 70];
  it.each([
    ['released where it started', 1, 30, 1],
    ['nudged down, short of the next middle', 1, 45, 1],
    ['past one middle downwards', 1, 51, 2],
    ['two places down', 0, 55, 2],
    ['to the end', 1, 90, 3],
    ['one place up', 2, 29, 1],
    ['to the top', 3, -5, 0],
  ])('%s', (_case, from, draggedMiddle, to) => {
    expect(dropPosition(insertionIndex(middles, draggedMiddle), from)).toBe(to);
  });
});

describe('scrolling while dragging', () => {
  // A scrolling area from 100 to 500: bands of 48 px at either edge.
  it.each([
    ['outside the bands', 300, 0],
    ['just inside the top band', 145, -1],
    ['halfway into the top band', 124, -7],
    ['at the top edge', 100, -14],
    ['above the area', 40, -14],
    ['halfway into the bottom band', 476, 7],
    ['below the area', 560, 14],
  ])('%s', (_case, y, step) => {
    expect(autoScrollStep(y, 100, 500)).toBe(step);
  });
});

const entry = (id: string, extra: Partial<PluginListEntry> = {}): PluginListEntry => ({
  id,
  name: id.toUpperCase(),
  description: null,
  iconDataUrl: null,
  settingsSchema: null,
  tiles: [],
  status: 'running',
  error: null,
  origin: 'user',
  version: '1.0.0',
  update: null,
  modified: false,
  blocked: null,
  ...extra,
});
const tile = (pluginId: string, tileId: string): TileDescriptor => ({
  id: `plugin:${pluginId}:${tileId}`,
  pluginId,
  iconDataUrl: null,
  tile: { id: tileId, name: tileId },
  meta: { name: `${pluginId} ${tileId}` },
});

describe('installed list rows', () => {
  it('lists tiles in bar order, then plugins without a tile on the bar', () => {
    const tiles = [tile('clock', 'time'), tile('clock', 'date'), tile('cpu', 'load')];
    const installed = [
      entry('broken', { status: 'failed', error: 'exited with status 1' }),
      entry('clock', { origin: 'community', update: '2.0.0' }),
      entry('cpu'),
      entry('quiet', { name: null, status: 'stopped', error: '' }),
    ];
    const rows = pluginListRows(tiles, ['plugin:cpu:load', 'plugin:clock:date'], ['plugin:clock:date'], installed);
    expect(rows.map((r) => [r.kind, r.key, r.name])).toEqual([
      ['tile', 'plugin:cpu:load', 'cpu load'],
      ['tile', 'plugin:clock:date', 'clock date'],
      ['tile', 'plugin:clock:time', 'clock time'],
      ['plugin', 'plugin:broken', 'BROKEN'],
      ['plugin', 'plugin:quiet', 'quiet'],
    ]);
    const [cpu, date, time, broken, quiet] = rows;
    expect(cpu.kind === 'tile' && [cpu.position, cpu.tileCount, cpu.hidden]).toEqual([0, 1, false]);
    expect(date.kind === 'tile' && [date.position, date.tileCount, date.hidden]).toEqual([1, 2, true]);
    expect(time.kind === 'tile' && time.hidden).toBe(false);
    expect(date.provenance).toMatchObject({ origin: 'community', update: '2.0.0' });
    expect(broken.kind === 'plugin' && [broken.state, broken.error]).toEqual(['failed', 'exited with status 1']);
    expect(quiet.kind === 'plugin' && [quiet.state, quiet.error]).toEqual(['off', null]);
  });

  it('gives a tile of a plugin missing from the list the facts of a local plugin', () => {
    const [row] = pluginListRows([tile('new', 'main')], [], [], []);
    expect(row.provenance).toEqual({ origin: 'user', version: null, update: null, modified: false, blocked: null });
  });
});

describe('the ZIP question', () => {
  const words: Record<string, string> = {
    'settings.plugins.zipConfirm': 'Install {name} {version}?',
    'settings.plugins.zipReplace': 'Replace {name} {previous} with {version}?',
    'settings.plugins.zipReplaceCommunity': 'Replace community {name} {previous} with {version}?',
    'settings.plugins.zipInstall': 'Install plugin',
    'settings.plugins.zipReplaceAction': 'Replace plugin',
  };
  const t = (key: string) => words[key] ?? key;
  const base: ZipInspection = {
    id: 'notes',
    name: 'Notes',
    version: '2.0.0',
    archiveSha256: 'ab',
    previousDigest: null,
    previousVersion: null,
    community: false,
  };
  it.each<[string, Partial<ZipInspection>, string, string]>([
    ['a fresh install', {}, 'Install Notes 2.0.0?', 'Install plugin'],
    ['a store plugin replaced', { previousDigest: 'cd', previousVersion: '1.4.0', community: true }, 'Replace community Notes 1.4.0 with 2.0.0?', 'Replace plugin'],
    ['a local plugin replaced', { previousDigest: 'cd', previousVersion: '1.4.0' }, 'Replace Notes 1.4.0 with 2.0.0?', 'Replace plugin'],
    ['a copy of unknown version replaced', { previousDigest: 'cd' }, 'Replace Notes ? with 2.0.0?', 'Replace plugin'],
  ])('%s', (_case, extra, question, action) => {
    expect(zipQuestion({ ...base, ...extra }, t, fill)).toEqual({ question, action });
  });
});
