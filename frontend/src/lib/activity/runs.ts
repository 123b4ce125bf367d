import type { InstallationStatus } from '../commands';
import { PRODUCTS, type ProductKey } from '../products';
import { isNotOurPort, notOurPortMessage } from '../bridge-client';
import type { AgentRun, RunSupervisionClient } from './clients';

export type BadgeVariant = 'success' | 'danger' | 'warning' | 'info' | 'neutral';
export type DotState = 'healthy' | 'degraded' | 'down' | 'unknown';

export interface StateDisplay {
  variant: BadgeVariant;
  label: string;
  dot: DotState;
  pulsing: boolean;
}

export interface RunStateDisplay extends StateDisplay {
  terminal: boolean;
}

const RUN_STATES: Record<string, RunStateDisplay> = {
  running: { variant: 'info', label: 'Running', dot: 'healthy', pulsing: true, terminal: false },
  paused: { variant: 'warning', label: 'Paused', dot: 'degraded', pulsing: false, terminal: false },
  reviewrequired: {
    variant: 'warning',
    label: 'Review required',
    dot: 'degraded',
    pulsing: false,
    terminal: true,
  },
  success: { variant: 'success', label: 'Success', dot: 'healthy', pulsing: false, terminal: true },
  maxiterations: {
    variant: 'warning',
    label: 'Max iterations',
    dot: 'down',
    pulsing: false,
    terminal: true,
  },
  timeout: { variant: 'warning', label: 'Timeout', dot: 'down', pulsing: false, terminal: true },
  verificationfailed: {
    variant: 'danger',
    label: 'Verification failed',
    dot: 'down',
    pulsing: false,
    terminal: true,
  },
  failed: { variant: 'danger', label: 'Failed', dot: 'down', pulsing: false, terminal: true },
  error: { variant: 'danger', label: 'Error', dot: 'down', pulsing: false, terminal: true },
  cancelled: {
    variant: 'neutral',
    label: 'Cancelled',
    dot: 'unknown',
    pulsing: false,
    terminal: true,
  },
};
RUN_STATES.canceled = RUN_STATES.cancelled;

export function normaliseRunState(state: string): string {
  return state
    .trim()
    .toLowerCase()
    .replace(/[\s_-]/g, '');
}

export function describeRunState(state: string): RunStateDisplay {
  return (
    RUN_STATES[normaliseRunState(state)] ?? {
      variant: 'neutral',
      label: state,
      dot: 'unknown',
      pulsing: false,
      terminal: true,
    }
  );
}

export type SegmentProgress = 'completed' | 'running' | 'review-required' | 'not-started';

export const SEGMENT_PROGRESS: Record<SegmentProgress, StateDisplay> = {
  completed: { variant: 'success', label: 'Completed', dot: 'healthy', pulsing: false },
  running: { variant: 'info', label: 'Running', dot: 'healthy', pulsing: true },
  'review-required': {
    variant: 'warning',
    label: 'Review required',
    dot: 'degraded',
    pulsing: false,
  },
  'not-started': { variant: 'neutral', label: 'Not started', dot: 'unknown', pulsing: false },
};

const TIME = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/;
const WITH_OFFSET =
  /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?([+-])(\d{2}):?(\d{2})$/;

// Shown with " UTC", so a time given at another offset is moved to UTC first; "Z", a zero offset
// and times without a zone are shown as written.
export function formatRunTime(value: string): string {
  const zoned = WITH_OFFSET.exec(value);
  if (zoned) {
    const [, year, month, day, hours, minutes, sign, offsetHours, offsetMinutes] = zoned;
    const offset = (Number(offsetHours) * 60 + Number(offsetMinutes)) * (sign === '+' ? 1 : -1);
    if (offset !== 0) {
      const utc = new Date(
        Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hours), Number(minutes)) -
          offset * 60_000,
      );
      if (!Number.isNaN(utc.getTime())) {
        const iso = utc.toISOString();
        return `${iso.slice(0, 10)} ${iso.slice(11, 16)} UTC`;
      }
    }
  }
  const match = TIME.exec(value);
  return match ? `${match[1]} ${match[2]} UTC` : value;
}

export const PRODUCT_SCHEME_ALLOWLIST = [
  'tessary',
  'tessary-ardel',
  'tessary-sibbe',
  'tessary-kesta',
  'tessary-velmo',
  'tessary-verent',
] as const;

export function productSchemeFor(productKey: string): string {
  const scheme = `tessary-${productKey}`;
  if (!(PRODUCT_SCHEME_ALLOWLIST as readonly string[]).includes(scheme)) {
    throw new Error(`Non-allowlisted product scheme: ${scheme}`);
  }
  return scheme;
}

export function runUrl(run: Pick<AgentRun, 'product' | 'runId'>): string {
  return `${productSchemeFor(run.product)}://runs/${encodeURIComponent(run.runId)}`;
}

export type ProductBridgeStatus = 'online' | 'offline' | 'no-bridge';

export interface RunsView {
  runs: AgentRun[];
  statusByProduct: Record<ProductKey, ProductBridgeStatus>;
  // Why an offline product's bridge was not asked, when the service on its port is another
  // account's: its card says so instead of showing that service's runs as the user's.
  refusals: Partial<Record<ProductKey, string>>;
  retentionLimit: number | null;
  loading: boolean;
}

export function initialRunsView(): RunsView {
  return {
    runs: [],
    statusByProduct: Object.fromEntries(
      PRODUCTS.map((row) => [row.key, row.bridgePort === undefined ? 'no-bridge' : 'offline']),
    ) as Record<ProductKey, ProductBridgeStatus>,
    refusals: {},
    retentionLimit: null,
    loading: true,
  };
}

// Keys, in table order, of the products whose bridge is not known to be down.
export function reachableProducts(health: Partial<Record<ProductKey, string>>): ProductKey[] {
  return PRODUCTS.filter(
    (row) => row.bridgePort !== undefined && health[row.key] !== 'unreachable',
  ).map((row) => row.key);
}

// Asks every reachable bridge at once; anything short of a good answer reads as offline.
export async function loadRuns(
  reachable: readonly ProductKey[],
  clientFor: (port: number) => RunSupervisionClient,
): Promise<RunsView> {
  const offline = { status: 'offline' as const, runs: [], limit: null };
  const answers = await Promise.all(
    PRODUCTS.map(async (row) => {
      const port = row.bridgePort;
      if (port === undefined) return { status: 'no-bridge' as const, runs: [], limit: null };
      if (!reachable.includes(row.key)) return offline;
      try {
        const answer = await clientFor(port).listRuns();
        if (answer.ok && answer.value) {
          return {
            status: 'online' as const,
            runs: answer.value.runs.map((run) => ({ ...run, product: row.key })),
            limit: answer.value.retentionLimit,
          };
        }
        if (isNotOurPort(answer, port)) return { ...offline, refusal: notOurPortMessage(port) };
      } catch {
        // Counts as offline like any other failure.
      }
      return offline;
    }),
  );
  const statusByProduct = {} as Record<ProductKey, ProductBridgeStatus>;
  const refusals: Partial<Record<ProductKey, string>> = {};
  PRODUCTS.forEach((row, i) => {
    const answer = answers[i];
    statusByProduct[row.key] = answer.status;
    if ('refusal' in answer) refusals[row.key] = answer.refusal;
  });
  const runs = answers.flatMap((answer) => answer.runs);
  // Array sort is stable: equal start times keep their merged order.
  runs.sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
  const limit = answers.find((answer) => answer.limit !== null)?.limit ?? null;
  return { runs, statusByProduct, refusals, retentionLimit: limit, loading: false };
}

export function offlineNote(
  statusByProduct: Record<ProductKey, ProductBridgeStatus>,
): string | null {
  const names = PRODUCTS.filter((row) => statusByProduct[row.key] === 'offline').map(
    (row) => row.name,
  );
  return names.length > 0 ? `Offline: ${names.join(', ')}` : null;
}

export function runsHeader(count: number, retentionLimit: number | null): string {
  const base = `${count} run${count === 1 ? '' : 's'} across your products`;
  return retentionLimit === null ? base : `${base} · last ${retentionLimit} per product`;
}

export function runStartedLine(run: AgentRun): string {
  let line = `Started ${formatRunTime(run.startedAt)} · ${run.stepCount} step${
    run.stepCount === 1 ? '' : 's'
  }`;
  if (run.completedAt !== undefined) line += ` · ended ${formatRunTime(run.completedAt)}`;
  return line;
}

export type HandoffState = 'not-installed' | 'update-available' | 'ready' | 'unknown';

export function handoffState(
  installation: InstallationStatus | undefined,
  updateKind: string | undefined,
): HandoffState {
  if (installation === 'not-installed' || updateKind === 'not-installed') return 'not-installed';
  if (updateKind === 'update-available') return 'update-available';
  if (installation === 'installed' && updateKind === 'up-to-date') return 'ready';
  return 'unknown';
}

export function handoffNote(name: string, state: HandoffState): string | null {
  if (state === 'not-installed') return `${name} isn't installed on this machine.`;
  if (state === 'update-available') return `${name} has an update — install it before handing off.`;
  return null;
}
