import { isInstalled, type InstallationStatus } from '../commands';
import { kvStore, type KvStore } from '../kv-store';
import { PRODUCTS, type ProductKey } from './catalog';
import { forgetInstalledVersion } from './installed-version';

export type { InstallationStatus };

export type ProductHealth = 'healthy' | 'unreachable';
export type HealthMap = Record<ProductKey, ProductHealth>;
export type RuntimeStatus = 'running' | 'installed' | 'not-installed' | 'checking';

const STATUSES: readonly string[] = ['installed', 'not-installed', 'unknown'];

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// The core admits 10 calls of a command in any second; several views reading all products at
// once can pass that. A refusal for that reason is asked again once the second has passed,
// rather than showing a product's state as unknown.
const RATE_LIMITED = 'rate-limited:';
export const RATE_LIMIT_RETRIES = 3;
const RATE_LIMIT_PAUSE_MS = 1_100;

// A product that reads as not installed has no installed version any more.
export async function checkInstallationStatus(
  bundleId: string,
  { wait = sleep, store = kvStore }: { wait?: (ms: number) => Promise<void>; store?: KvStore } = {},
): Promise<InstallationStatus> {
  for (let attempt = 0; ; attempt += 1) {
    const result = await isInstalled(bundleId);
    if (result.ok && typeof result.value === 'string' && STATUSES.includes(result.value)) {
      const row = PRODUCTS.find((p) => p.bundleId === bundleId);
      if (row && result.value === 'not-installed') forgetInstalledVersion(row.key, store);
      return result.value;
    }
    if (result.ok || !result.error.message.startsWith(RATE_LIMITED)) return 'unknown';
    if (attempt === RATE_LIMIT_RETRIES) return 'unknown';
    await wait(RATE_LIMIT_PAUSE_MS);
  }
}

export async function checkAllProducts(
  bundleIds: readonly string[],
): Promise<Record<string, InstallationStatus>> {
  const statuses = await Promise.all(bundleIds.map((id) => checkInstallationStatus(id)));
  return Object.fromEntries(bundleIds.map((id, i) => [id, statuses[i]]));
}

export function countRunningProducts(health: HealthMap): number {
  return PRODUCTS.filter((row) => row.bridgePort !== undefined && health[row.key] !== 'unreachable')
    .length;
}

export function resolveRuntimeStatus(
  installation: InstallationStatus | undefined,
  health: ProductHealth | undefined,
  hasBridge: boolean,
): RuntimeStatus {
  if (installation === 'installed') {
    return hasBridge && health === 'healthy' ? 'running' : 'installed';
  }
  if (installation === 'not-installed') return 'not-installed';
  return 'checking';
}

export function runningProductKeys(
  installationOf: (key: ProductKey) => InstallationStatus | undefined,
  health: HealthMap,
): Set<ProductKey> {
  const running = new Set<ProductKey>();
  for (const row of PRODUCTS) {
    const status = resolveRuntimeStatus(
      installationOf(row.key),
      health[row.key],
      row.bridgePort !== undefined,
    );
    if (status === 'running') running.add(row.key);
  }
  return running;
}
