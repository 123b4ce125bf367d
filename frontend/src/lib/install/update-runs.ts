import type { ProductEntry, ProductKey } from '../products';
import { getChannel, type UpdateChannel } from '../updates';
import type { InstallOptions } from './flow';
import { requestInstall } from './runs';
import type { InstallStage } from './stages';

export interface UpdateItem {
  product: ProductEntry;
  channel: UpdateChannel;
  launchOnDone: boolean;
}

export interface UpdateResult {
  key: ProductKey;
  outcome: 'updated' | 'failed';
  stage: InstallStage;
}

export function planUpdateItems(
  queue: readonly ProductEntry[],
  runningKeys: ReadonlySet<ProductKey>,
  restartConfirmed: boolean,
): { items: UpdateItem[]; deferred: ProductKey[] } {
  const items: UpdateItem[] = [];
  const deferred: ProductKey[] = [];
  for (const product of queue) {
    const wasRunning = runningKeys.has(product.key);
    if (wasRunning && !restartConfirmed) {
      deferred.push(product.key);
      continue;
    }
    // Only a product that was open is opened again afterwards.
    items.push({ product, channel: getChannel(product.key), launchOnDone: wasRunning });
  }
  return { items, deferred };
}

type Install = (
  product: ProductEntry,
  options: Pick<InstallOptions, 'onStage' | 'channel' | 'launchOnDone'>,
) => Promise<InstallStage>;

// Strictly one after the other: the next update starts only when the previous has ended, and a
// failure does not stop the rest.
export async function runUpdates(
  items: readonly UpdateItem[],
  {
    onItemStage,
    install = requestInstall,
  }: {
    onItemStage: (index: number, item: UpdateItem, stage: InstallStage) => void;
    install?: Install;
  },
): Promise<UpdateResult[]> {
  const results: UpdateResult[] = [];
  for (const [index, item] of items.entries()) {
    const stage = await install(item.product, {
      channel: item.channel,
      launchOnDone: item.launchOnDone,
      onStage: (next) => onItemStage(index, item, next),
    });
    results.push({
      key: item.product.key,
      outcome: stage.kind === 'done' ? 'updated' : 'failed',
      stage,
    });
  }
  return results;
}

// "Updated velmo, kesta": the summary names products by key.
export function summarise(results: readonly UpdateResult[]) {
  return {
    updated: results.filter((r) => r.outcome === 'updated').map((r) => r.key),
    failed: results.filter((r) => r.outcome === 'failed'),
  };
}
