import { execFileSync } from 'node:child_process';
import { beforeAll, describe, expect, it } from 'vitest';
import { CALLS } from './calls';

// The launcher's own tables, as its call_tables program prints them (scripts/test names it in
// TESSARY_CALL_TABLES). A plain `npx vitest` without it skips these cases; CI never does.
interface LauncherRow {
  name: string;
  args: { key: string; kind: string; optional: boolean }[];
}
interface LauncherTables {
  commands: LauncherRow[];
  pageOperations: LauncherRow[];
}

const program = process.env.TESSARY_CALL_TABLES || undefined;
const inCi = process.env.CI === 'true';
const title = program
  ? "the page's call table against the launcher's"
  : "the page's call table against the launcher's (skipped: TESSARY_CALL_TABLES does not name the built call_tables program)";

function launcherTables(): LauncherTables {
  if (!program)
    throw new Error('TESSARY_CALL_TABLES is not set: the path of the built call_tables program');
  return JSON.parse(execFileSync(program, { encoding: 'utf8' })) as LauncherTables;
}

// Key → 'required' | 'optional', as the page's table writes it.
function argsOf(row: LauncherRow): Record<string, string> {
  return Object.fromEntries(row.args.map((a) => [a.key, a.optional ? 'optional' : 'required']));
}

describe.skipIf(!program && !inCi)(title, () => {
  let tables: LauncherTables;
  let rows: Map<string, LauncherRow>;
  beforeAll(() => {
    tables = launcherTables();
    rows = new Map([...tables.commands, ...tables.pageOperations].map((row) => [row.name, row]));
  });

  it('reads both of the launcher tables', () => {
    expect(tables.commands.length).toBeGreaterThan(0);
    expect(tables.pageOperations.length).toBeGreaterThan(0);
  });

  it.each(Object.entries(CALLS))('%s: the launcher has it, with the same keys', (name, args) => {
    const row = rows.get(name);
    expect(row, `the launcher has no call named ${name}`).toBeDefined();
    expect(argsOf(row!)).toEqual(args);
  });

  it('sends each platform operation to the page-operation table and each command to the command table', () => {
    const pageOps = new Set(tables.pageOperations.map((row) => row.name));
    for (const name of Object.keys(CALLS)) {
      expect(pageOps.has(name), name).toBe(name.startsWith('platform:'));
    }
  });
});
