import { describe, expect, it } from 'vitest';
import {
  clampSelection,
  emptyText,
  filterEntries,
  followSelection,
  moveSelection,
  parseQuery,
} from './palette';

const entry = (label: string, hint: string) => ({
  id: label,
  label,
  hint,
  kind: 'commands' as const,
  run: () => {},
});

const ENTRIES = [
  entry('Open Velmo', 'Product'),
  entry('Open Kesta', 'Product'),
  entry('Open Ardel', 'Product'),
  entry('Open Sibbe', 'Product'),
  entry('Home', 'Launcher'),
  entry("What's new", 'Launcher'),
  entry('Settings', 'Launcher'),
  entry('Help', 'Launcher'),
  entry('Sign out', 'Account'),
];

describe('palette query', () => {
  it.each([
    ['', 'all', ''],
    ['open', 'all', 'open'],
    ['>set', 'commands', 'set'],
    ['@', 'symbols', ''],
    ['?x', 'help', 'x'],
    [' >', 'all', ' >'],
  ])('%j filters %s and searches %j', (query, filter, search) => {
    expect(parseQuery(query)).toEqual({ filter, search });
  });

  it.each([
    ['', ENTRIES.map((e) => e.label)],
    ['open', ['Open Velmo', 'Open Kesta', 'Open Ardel', 'Open Sibbe']],
    ['launcher', ['Home', "What's new", 'Settings', 'Help']],
    ['SIGN', ['Sign out']],
    ['>sett', ['Settings']],
    ['>', ENTRIES.map((e) => e.label)],
    ['@', []],
    ['@home', []],
    ['?', []],
    ['zzz', []],
  ])('%j lists %j', (query, labels) => {
    expect(filterEntries(ENTRIES, query).map((e) => e.label)).toEqual(labels);
  });

  it.each([
    ['zzz', 'No commands match.'],
    ['>zzz', 'No commands match.'],
    ['@', 'No symbols match.'],
  ])('an empty list for %j says %j', (query, text) => {
    expect(emptyText(query)).toBe(text);
  });
});

describe('palette selection', () => {
  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, -1, 3, 0],
    [0, 1, 0, 0],
  ])('from %i by %i in %i entries goes to %i', (index, delta, length, expected) => {
    expect(moveSelection(index, delta, length)).toBe(expected);
  });

  it.each([
    [5, 3, 2],
    [1, 3, 1],
    [4, 0, 0],
  ])('selection %i in a list of %i becomes %i', (index, length, expected) => {
    expect(clampSelection(index, length)).toBe(expected);
  });
});

describe('the selection as the list changes', () => {
  const listed = (query: string) => filterEntries(ENTRIES, query);
  it.each([
    ['shrinks below it: the last entry', '', 'Sign out', 'open', 'Open Sibbe'],
    ['shrinks below it, though it is still listed', '', 'Settings', 'launcher', 'Help'],
    ['grows back: the entry it showed', 'open', 'Open Sibbe', '', 'Open Sibbe'],
    ['grows back around it', 'launcher', 'Help', '', 'Help'],
    ['keeps a listed entry that moved up', '', 'Open Sibbe', 's', 'Open Sibbe'],
    ['keeps its place when the entry went', '', 'Open Velmo', 's', 'Open Kesta'],
    ['empty list: the first', '', 'Help', 'zzz', undefined],
    ['out of an empty list: the first', 'zzz', undefined, '', 'Open Velmo'],
  ])('%s (%j at %j, then %j)', (_case, before, selected, after, expected) => {
    const shown = listed(before);
    const index = Math.max(
      0,
      shown.findIndex((entry) => entry.label === selected),
    );
    const next = listed(after);
    expect(next[followSelection(shown, index, next)]?.label).toBe(expected);
  });
});
