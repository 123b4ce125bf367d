import { execFileSync } from 'node:child_process';
import { beforeAll, describe, expect, it } from 'vitest';
import { CALLS, EVENTS, type ArgSpec, type CallArgs } from './calls';

// The launcher's side of the contract, as its call_tables program prints it (scripts/test names
// it in TESSARY_CALL_TABLES).
interface LauncherRow {
  name: string;
  args: { key: string; kind: string; optional: boolean }[];
}
interface LauncherTables {
  commands: LauncherRow[];
  pageOperations: LauncherRow[];
  events: string[];
}
type PageCalls = Record<string, Record<string, ArgSpec>>;

// Key → kind, with a trailing '?' when it may be left out, as the page's table writes it.
function argsOf(row: LauncherRow): Record<string, string> {
  return Object.fromEntries(row.args.map((a) => [a.key, a.optional ? `${a.kind}?` : a.kind]));
}

// Where the page's tables and the launcher's disagree, one line each; none when they agree.
function disagreements(
  calls: PageCalls,
  events: readonly string[],
  launcher: LauncherTables,
): string[] {
  const out: string[] = [];
  const rows = new Map(
    [...launcher.commands, ...launcher.pageOperations].map((row) => [row.name, row]),
  );
  const pageOps = new Set(launcher.pageOperations.map((row) => row.name));
  for (const [name, args] of Object.entries(calls)) {
    const row = rows.get(name);
    if (!row) {
      out.push(`${name}: the launcher has no such call`);
      continue;
    }
    const theirs = argsOf(row);
    for (const key of new Set([...Object.keys(args), ...Object.keys(theirs)])) {
      if (args[key] !== theirs[key])
        out.push(`${name}.${key}: the page says ${args[key]}, the launcher ${theirs[key]}`);
    }
    if (pageOps.has(name) !== name.startsWith('platform:'))
      out.push(`${name}: in the launcher's other table`);
  }
  for (const name of events)
    if (!launcher.events.includes(name)) out.push(`event ${name}: the launcher sends none`);
  for (const name of launcher.events)
    if (!events.includes(name)) out.push(`event ${name}: the page does not know it`);
  return out;
}

describe('the contract check', () => {
  const launcher: LauncherTables = {
    commands: [
      {
        name: 'tail_bridge_log',
        args: [
          { key: 'port', kind: 'u16', optional: false },
          { key: 'lines', kind: 'count', optional: true },
        ],
      },
    ],
    pageOperations: [
      { name: 'platform:store:load', args: [{ key: 'path', kind: 'text', optional: false }] },
    ],
    events: ['install-progress'],
  };
  const page: PageCalls = {
    tail_bridge_log: { port: 'u16', lines: 'count?' },
    'platform:store:load': { path: 'text' },
  };

  it.each<[string, PageCalls, string[], string]>([
    [
      'a kind',
      { ...page, tail_bridge_log: { port: 'text', lines: 'count?' } },
      ['install-progress'],
      'tail_bridge_log.port: the page says text, the launcher u16',
    ],
    [
      'whether it may be left out',
      { ...page, tail_bridge_log: { port: 'u16', lines: 'count' } },
      ['install-progress'],
      'tail_bridge_log.lines: the page says count, the launcher count?',
    ],
    [
      'a key',
      { ...page, 'platform:store:load': { file: 'text' } },
      ['install-progress'],
      'platform:store:load.file: the page says text, the launcher undefined',
    ],
    [
      'a call',
      { ...page, tail_bridge_logs: {} },
      ['install-progress'],
      'tail_bridge_logs: the launcher has no such call',
    ],
    [
      'an event the launcher does not send',
      page,
      ['install-progress', 'install-ended'],
      'event install-ended: the launcher sends none',
    ],
    [
      'an event the page does not know',
      page,
      [],
      'event install-progress: the page does not know it',
    ],
  ])('fails on %s', (_, calls, events, expected) => {
    expect(disagreements(calls, events, launcher)).toContain(expected);
  });

  it('passes tables that agree', () => {
    expect(disagreements(page, ['install-progress'], launcher)).toEqual([]);
  });
});

// tsc checks the tests too: a call's arguments are typed from their kinds.
it('types each argument by its kind', () => {
  // @ts-expect-error the launcher wants a port, a number
  const text: CallArgs<'restart_bridge'> = { port: '7000' };
  // @ts-expect-error a required argument left out
  const missing: CallArgs<'run_installer'> = { path: '/tmp/setup.run' };
  const optional: CallArgs<'tail_bridge_log'> = { port: 7000, lines: null };
  expect([text, missing, optional]).toHaveLength(3);
});

const program = process.env.TESSARY_CALL_TABLES || undefined;
const inCi = process.env.CI === 'true';
const title = program
  ? "the page's contract against the launcher's"
  : "the page's contract against the launcher's (skipped: TESSARY_CALL_TABLES does not name the built call_tables program)";

// A plain `npx vitest` without the program skips these cases; CI never does.
describe.skipIf(!program && !inCi)(title, () => {
  let tables: LauncherTables;
  beforeAll(() => {
    if (!program)
      throw new Error('TESSARY_CALL_TABLES is not set: the path of the built call_tables program');
    tables = JSON.parse(execFileSync(program, { encoding: 'utf8' })) as LauncherTables;
  });

  it('reads the launcher tables', () => {
    expect(tables.commands.length).toBeGreaterThan(0);
    expect(tables.pageOperations.length).toBeGreaterThan(0);
    expect(tables.events.length).toBeGreaterThan(0);
  });

  it('agrees with them: every call, key, kind and event', () => {
    expect(disagreements(CALLS, EVENTS, tables)).toEqual([]);
  });
});
