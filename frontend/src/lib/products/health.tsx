import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { tessaryHealthProbe, type HealthProbe, type InvokeResult } from '../commands';
import { PRODUCTS, SERVICE_HEALTH_PORT } from './catalog';
import type { HealthMap } from './status';

export const HEALTH_POLL_INTERVAL_MS = 5000;

export type HealthProbeCall = (port: number) => Promise<InvokeResult<HealthProbe>>;

// Before the first answer every product with a bridge counts as unreachable.
export function initialHealth(): HealthMap {
  return Object.fromEntries(
    PRODUCTS.map((row) => [row.key, row.bridgePort === undefined ? 'healthy' : 'unreachable']),
  ) as HealthMap;
}

// Whether something accepted a connection on the port: a refused, failed or thrown call is no
// answer.
export async function portAnswers(probe: HealthProbeCall, port: number): Promise<boolean> {
  try {
    const result = await probe(port);
    return result.ok && result.value?.reachable === true;
  } catch {
    return false;
  }
}

// One poll: the shared service port first, then every product's own port at once. A product is
// healthy when its own port or the shared one answers; a failed probe of any kind is no answer.
export async function pollProductHealth(
  probe: HealthProbeCall = tessaryHealthProbe,
): Promise<HealthMap> {
  const shared = await portAnswers(probe, SERVICE_HEALTH_PORT);
  const own = await Promise.all(
    PRODUCTS.map((row) =>
      row.bridgePort === undefined ? true : portAnswers(probe, row.bridgePort),
    ),
  );
  return Object.fromEntries(
    PRODUCTS.map((row, i) => [
      row.key,
      row.bridgePort === undefined || own[i] || shared ? 'healthy' : 'unreachable',
    ]),
  ) as HealthMap;
}

const INITIAL_HEALTH = initialHealth();
const HealthContext = createContext<HealthMap | null>(null);

export interface ProductHealthProviderProps {
  children?: ReactNode;
  /** The probe command; tests pass their own. */
  probe?: HealthProbeCall;
}

// The page's one health poll: every view reads it, so two mounted views never double the probes.
// A poll starts at mount and every five seconds after; a tick that finds the previous poll still
// waiting is skipped, so the page never has more than one poll's five probes on the way and the
// core's limit of ten calls a second per command is never reached by these polls.
export function ProductHealthProvider({
  children,
  probe = tessaryHealthProbe,
}: ProductHealthProviderProps) {
  const [health, setHealth] = useState(INITIAL_HEALTH);
  useEffect(() => {
    let mounted = true;
    let polling = false;
    const poll = () => {
      if (polling) return;
      polling = true;
      pollProductHealth(probe)
        .then((next) => {
          if (mounted) setHealth(next);
        })
        .catch(() => {})
        .finally(() => {
          polling = false;
        });
    };
    poll();
    const timer = window.setInterval(poll, HEALTH_POLL_INTERVAL_MS);
    return () => {
      mounted = false;
      window.clearInterval(timer);
    };
  }, [probe]);
  return <HealthContext.Provider value={health}>{children}</HealthContext.Provider>;
}

// Each product's health from the shell's poll. Outside a ProductHealthProvider (a screen rendered
// on its own in a test) every product with a bridge reads as unreachable.
export function useProductHealth(): HealthMap {
  return useContext(HealthContext) ?? INITIAL_HEALTH;
}

// Whether the shell's poll has answered yet: before that every product reads as unreachable only
// because nothing has been asked.
export function useProductHealthPolled(): boolean {
  const health = useContext(HealthContext);
  return health !== null && health !== INITIAL_HEALTH;
}
