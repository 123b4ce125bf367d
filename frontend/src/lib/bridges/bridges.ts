import { useCallback, useEffect, useRef, useState } from 'react';
import {
  restartBridge as restartBridgeCommand,
  tailBridgeLog as tailBridgeLogCommand,
  tessaryHealthProbe,
  type BridgeRestart,
  type InstallationStatus,
  type InvokeResult,
} from '../commands';
import {
  checkInstallationStatus,
  COMING_SOON_PRODUCTS,
  portAnswers,
  PRODUCTS,
  type HealthProbeCall,
  type ProductKey,
} from '../products';

export type RowHealth = 'pending' | 'healthy' | 'unreachable';
export type DotState = 'healthy' | 'degraded' | 'down' | 'unknown';

export interface HealthDisplay {
  dot: DotState;
  pulsing: boolean;
  label: string;
}

export const ROW_HEALTH_DISPLAY: Record<RowHealth, HealthDisplay> = {
  healthy: { dot: 'healthy', pulsing: true, label: 'Running' },
  unreachable: { dot: 'down', pulsing: false, label: 'Not running' },
  pending: { dot: 'unknown', pulsing: false, label: 'Checking…' },
};

export const BRIDGE_ROWS = PRODUCTS.filter((row) => row.bridgePort !== undefined);

export type DevBuildSignal = 'bridge' | 'installed' | 'unknown' | 'none';

export interface DevBuildStatus {
  key: string;
  name: string;
  bridgePort: number;
  bridgeReachable: boolean;
  installation: InstallationStatus;
  discovered: boolean;
  signal: DevBuildSignal;
}

export const DEV_BUILD_DISPLAY: Record<DevBuildSignal, HealthDisplay> = {
  bridge: { dot: 'healthy', pulsing: true, label: 'Development build running' },
  installed: { dot: 'healthy', pulsing: false, label: 'Development build installed' },
  unknown: { dot: 'unknown', pulsing: false, label: 'Could not check' },
  none: { dot: 'down', pulsing: false, label: 'No development build found' },
};

export function devBuildStatus(
  product: { key: string; name: string; bridgePort: number },
  bridgeReachable: boolean,
  installation: InstallationStatus,
): DevBuildStatus {
  const signal: DevBuildSignal = bridgeReachable
    ? 'bridge'
    : installation === 'installed'
      ? 'installed'
      : installation === 'unknown'
        ? 'unknown'
        : 'none';
  return {
    key: product.key,
    name: product.name,
    bridgePort: product.bridgePort,
    bridgeReachable,
    installation,
    discovered: signal === 'bridge' || signal === 'installed',
    signal,
  };
}

export function restartTitle(name: string): string {
  return `Restart ${name}'s Bridge?`;
}

export function restartDescription(name: string, port: number): string {
  return `${name}'s Bridge is running. Restarting it briefly interrupts the live engine on :${port}.`;
}

export type Severity = 'error' | 'warning' | 'info' | 'debug';

export interface ParsedLogLine {
  timestamp: string | null;
  severity: Severity;
  body: string;
  raw: string;
}

const STAMP =
  /^\s*(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?|\d{2}:\d{2}:\d{2}(?:\.\d+)?)\s+/;
const SEVERITIES: [Severity, RegExp][] = [
  ['error', /\b(error|fail|fatal|exception|err|fatl|crit)\b/],
  ['warning', /\b(warn|warning|wrn)\b/],
  ['debug', /\b(debug|trace|dbg|trce|verbose)\b/],
];

export function parseLogLine(line: string): ParsedLogLine {
  const stamp = STAMP.exec(line);
  const lower = line.toLowerCase();
  const severity = SEVERITIES.find(([, pattern]) => pattern.test(lower))?.[0] ?? 'info';
  return {
    timestamp: stamp ? stamp[1] : null,
    severity,
    body: stamp ? line.slice(stamp[0].length) : line,
    raw: line,
  };
}

// Within this many pixels of the end the viewer counts as following the tail.
export const PIN_SLACK_PX = 4;

export function isAtTail(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < PIN_SLACK_PX;
}

export interface BridgeRestarts {
  restarting: ProductKey | null;
  messages: Partial<Record<ProductKey, string>>;
  restart: (key: ProductKey) => Promise<void>;
}

// One restarting mark for the tab: a later restart moves it, the first answer clears it.
export function useBridgeRestarts(
  restartBridge: (port: number) => Promise<InvokeResult<BridgeRestart>> = restartBridgeCommand,
): BridgeRestarts {
  const [restarting, setRestarting] = useState<ProductKey | null>(null);
  const [messages, setMessages] = useState<Partial<Record<ProductKey, string>>>({});
  const restart = useCallback(
    async (key: ProductKey) => {
      const port = BRIDGE_ROWS.find((row) => row.key === key)?.bridgePort;
      if (port === undefined) return;
      setRestarting(key);
      const answer = await restartBridge(port);
      setRestarting(null);
      const message = answer.ok ? answer.value.message : answer.error.message;
      setMessages((current) => ({ ...current, [key]: message }));
    },
    [restartBridge],
  );
  return { restarting, messages, restart };
}

export interface BridgeLogViewer {
  openKey: ProductKey | null;
  lines: string[];
  loading: boolean;
  // A failed read keeps its reason in view instead of an empty log.
  error: string | null;
  toggle: (key: ProductKey) => void;
}

export function useBridgeLogViewer(
  tailBridgeLog: (port: number) => Promise<InvokeResult<string[]>> = tailBridgeLogCommand,
): BridgeLogViewer {
  const [openKey, setOpenKey] = useState<ProductKey | null>(null);
  const [lines, setLines] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const request = useRef(0);

  const toggle = useCallback(
    (key: ProductKey) => {
      const ticket = ++request.current;
      setLines([]);
      setError(null);
      if (openKey === key) {
        setOpenKey(null);
        setLoading(false);
        return;
      }
      const port = BRIDGE_ROWS.find((row) => row.key === key)?.bridgePort;
      if (port === undefined) return;
      setOpenKey(key);
      setLoading(true);
      void tailBridgeLog(port).then((answer) => {
        // An answer for a viewer that was closed or moved meanwhile is dropped.
        if (ticket !== request.current) return;
        setLoading(false);
        if (answer.ok) setLines(Array.isArray(answer.value) ? answer.value : []);
        else setError(answer.error.message);
      });
    },
    [openKey, tailBridgeLog],
  );

  return { openKey, lines, loading, error, toggle };
}

// The tab's polls: one pass at mount and one every five seconds while the tab is shown.
const BRIDGES_POLL_MS = 5000;

// Each pass's answer replaces the last; answers that come after the tab has gone are dropped.
function usePolled<T>(pass: () => Promise<T>, initial: T): T {
  const [value, setValue] = useState(initial);
  useEffect(() => {
    let live = true;
    const run = () =>
      void pass().then((next) => {
        if (live) setValue(next);
      });
    run();
    const timer = setInterval(run, BRIDGES_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [pass]);
  return value;
}

export type RowHealthMap = Record<ProductKey, RowHealth>;

const PENDING_ROWS = Object.fromEntries(
  BRIDGE_ROWS.map((row) => [row.key, 'pending']),
) as RowHealthMap;

// One pass over the rows: each row's own port, all at once. The shared service port does not
// count here, since a restart acts on the product's own bridge.
async function probeBridgeRows(probe: HealthProbeCall): Promise<RowHealthMap> {
  const answered = await Promise.all(BRIDGE_ROWS.map((row) => portAnswers(probe, row.bridgePort!)));
  return Object.fromEntries(
    BRIDGE_ROWS.map((row, i) => [row.key, answered[i] ? 'healthy' : 'unreachable']),
  ) as RowHealthMap;
}

// Every row reads "pending" until the tab's own first pass is back.
export function useBridgeRowHealth(probe: HealthProbeCall = tessaryHealthProbe): RowHealthMap {
  const pass = useCallback(() => probeBridgeRows(probe), [probe]);
  return usePolled(pass, PENDING_ROWS);
}

export interface DevBuildChecks {
  probe: HealthProbeCall;
  installation: (bundleId: string) => Promise<InstallationStatus>;
}

const NO_DEV_BUILDS: DevBuildStatus[] = [];

const COMMAND_CHECKS: DevBuildChecks = {
  probe: tessaryHealthProbe,
  installation: checkInstallationStatus,
};

// The announced products are outside the product table, so the tab asks for them beside its rows:
// one probe and one installed-state check per announced product each pass.
export function useDevBuilds(checks: DevBuildChecks = COMMAND_CHECKS): DevBuildStatus[] {
  const pass = useCallback(
    () =>
      Promise.all(
        COMING_SOON_PRODUCTS.map(async (product) => {
          const [reachable, installation] = await Promise.all([
            portAnswers(checks.probe, product.bridgePort),
            checks.installation(product.bundleId).catch((): InstallationStatus => 'unknown'),
          ]);
          return devBuildStatus(product, reachable, installation);
        }),
      ),
    [checks],
  );
  return usePolled(pass, NO_DEV_BUILDS);
}
