import { useCallback, useEffect, useRef, useState } from 'react';
import {
  restartBridge as restartBridgeCommand,
  tailBridgeLog as tailBridgeLogCommand,
  tessaryHealthProbe,
  type BridgeRestart,
  type HealthProbe,
  type InstallationStatus,
  type InvokeResult,
} from '../commands';
import {
  checkInstallationStatus,
  COMING_SOON_PRODUCTS,
  PRODUCTS,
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

export const DEV_BUILD_POLL_MS = 5000;

export interface DevBuildChecks {
  probe: (port: number) => Promise<InvokeResult<HealthProbe>>;
  installation: (bundleId: string) => Promise<InstallationStatus>;
}

const COMMAND_CHECKS: DevBuildChecks = {
  probe: tessaryHealthProbe,
  installation: checkInstallationStatus,
};

// The announced products are outside the shell's health poll, so this tab asks for them itself:
// one probe per announced product every five seconds while the tab is open.
export function useDevBuilds(checks: DevBuildChecks = COMMAND_CHECKS): DevBuildStatus[] {
  const [builds, setBuilds] = useState<DevBuildStatus[]>([]);
  useEffect(() => {
    let live = true;
    const poll = async () => {
      const next = await Promise.all(
        COMING_SOON_PRODUCTS.map(async (product) => {
          const [probe, installation] = await Promise.all([
            checks.probe(product.bridgePort).catch(() => null),
            checks.installation(product.bundleId).catch((): InstallationStatus => 'unknown'),
          ]);
          const reachable = probe !== null && probe.ok && probe.value?.reachable === true;
          return devBuildStatus(product, reachable, installation);
        }),
      );
      if (live) setBuilds(next);
    };
    void poll();
    const timer = setInterval(() => void poll(), DEV_BUILD_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [checks]);
  return builds;
}
