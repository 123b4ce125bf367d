// The command palette's query rules, apart from its drawing.

export type PaletteKind = 'commands' | 'symbols';
export type PaletteFilter = 'all' | PaletteKind | 'help';

export interface PaletteEntry {
  id: string;
  label: string;
  hint: string;
  kind: PaletteKind;
  run: () => void;
  /** Written once for every platform, e.g. "mod+,". */
  shortcut?: string;
}

export interface ParsedQuery {
  filter: PaletteFilter;
  search: string;
}

const PREFIXES: Record<string, PaletteFilter> = { '>': 'commands', '@': 'symbols', '?': 'help' };

export const FILTER_CHIPS: Partial<Record<PaletteFilter, string>> = {
  commands: 'Commands',
  symbols: 'Symbols',
  help: 'Help',
};

export function parseQuery(query: string): ParsedQuery {
  const filter = PREFIXES[query.charAt(0)];
  return filter ? { filter, search: query.slice(1) } : { filter: 'all', search: query };
}

export function hasFilterPrefix(query: string): boolean {
  return parseQuery(query).filter !== 'all';
}

export function filterEntries(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const { filter, search } = parseQuery(query);
  if (filter === 'help') return [];
  const needle = search.toLowerCase();
  return entries.filter(
    (entry) =>
      (filter === 'all' || entry.kind === filter) &&
      (needle === '' ||
        entry.label.toLowerCase().includes(needle) ||
        entry.hint.toLowerCase().includes(needle)),
  );
}

export function emptyText(query: string): string {
  return parseQuery(query).filter === 'symbols' ? 'No symbols match.' : 'No commands match.';
}

// Arrow keys wrap around at both ends.
export function moveSelection(index: number, delta: number, length: number): number {
  if (length === 0) return 0;
  return (((index + delta) % length) + length) % length;
}

// A list that shrank below the selection moves it to its last entry (the first when empty).
export function clampSelection(index: number, length: number): number {
  return Math.max(0, Math.min(index, length - 1));
}

// The selection once the list has changed from `shown` to `next`. A list that shrank below it
// moves it to its last entry; otherwise it stays on the entry it showed while that is still
// listed, so a list that shrinks and grows again keeps the entry the user saw selected.
export function followSelection(
  shown: readonly PaletteEntry[],
  index: number,
  next: readonly PaletteEntry[],
): number {
  const clamped = clampSelection(index, next.length);
  if (clamped !== index) return clamped;
  const kept = next.findIndex((entry) => entry.id === shown[index]?.id);
  return kept === -1 ? index : kept;
}
