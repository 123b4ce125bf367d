import type { ProductEntry, ProductKey } from '../products';
import type { UpdateChannel } from '../updates';
import { installProduct, type InstallOptions } from './flow';
import type { InstallStage } from './stages';

export type StageListener = (stage: InstallStage) => void;

// One install of one product, shared by every screen that asks for it while it runs.
export interface InstallRun {
  readonly id: number;
  readonly productKey: ProductKey;
  // The channel whose build it installs.
  readonly channel: UpdateChannel;
  current(): InstallStage;
  // Stages reported from now on; the answer stops them.
  subscribe(listener: StageListener): () => void;
  readonly result: Promise<InstallStage>;
}

export interface RunOptions {
  channel?: UpdateChannel;
  launchOnDone?: boolean;
}

type Installer = (
  product: Pick<ProductEntry, 'key' | 'name' | 'scheme' | 'bundleId'>,
  options: InstallOptions,
) => Promise<InstallStage>;

const running = new Map<ProductKey, InstallRun>();
let lastId = 0;

export function runningInstall(key: ProductKey): InstallRun | undefined {
  return running.get(key);
}

// A second request for a product whose run is still going joins that run (its stage so far, its
// result) instead of starting another download into the same file, when that run installs the
// same channel's build. A request for another channel's build waits for that run to end and then
// runs its own: the other run's end says nothing of this build.
export function startInstall(
  product: Pick<ProductEntry, 'key' | 'name' | 'scheme' | 'bundleId'>,
  options: RunOptions = {},
  install: Installer = installProduct,
): InstallRun {
  const channel = options.channel ?? 'stable';
  const existing = running.get(product.key);
  if (existing?.channel === channel) return existing;

  const listeners = new Set<StageListener>();
  let stage: InstallStage = { kind: 'discover' };
  let settle!: (final: InstallStage) => void;
  const run: InstallRun = {
    id: (lastId += 1),
    productKey: product.key,
    channel,
    current: () => stage,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    result: new Promise<InstallStage>((resolve) => (settle = resolve)),
  };
  running.set(product.key, run);
  const finish = (final: InstallStage) => {
    if (running.get(product.key) === run) running.delete(product.key);
    settle(final);
  };
  const go = () =>
    install(product, {
      ...options,
      channel,
      onStage(next) {
        stage = next;
        for (const listener of [...listeners]) listener(next);
      },
    });
  (existing ? existing.result.then(go) : go()).then(finish, (cause: unknown) =>
    finish({ kind: 'failed', failure: 'network', message: String(cause) }),
  );
  return run;
}

// installProduct's contract (every stage to onStage, a final stage, never a rejection), through
// the shared registry.
export async function requestInstall(
  product: Pick<ProductEntry, 'key' | 'name' | 'scheme' | 'bundleId'>,
  { onStage, channel, launchOnDone }: Pick<InstallOptions, 'onStage' | 'channel' | 'launchOnDone'>,
): Promise<InstallStage> {
  const run = startInstall(product, { channel, launchOnDone });
  onStage(run.current());
  const stop = run.subscribe(onStage);
  try {
    return await run.result;
  } finally {
    stop();
  }
}
