import { useCallback, useEffect, useRef, useState } from 'react';
import type { ProductEntry, ProductKey } from '../products';
import { checkInstallationStatus } from '../products';
import { openProductUrl } from '../commands';
import { paintPerFrame } from './frames';
import { startInstall } from './runs';
import { shownProgress, type InstallStage } from './stages';
import { planUpdateItems, runUpdates, type UpdateItem, type UpdateResult } from './update-runs';

// What an install dialog shows: the stage of the run it is attached to, tagged with that run's id,
// so a run the dialog has let go of can never paint into it (say, under another product's name).
export interface InstallSession {
  runId: number;
  productKey: ProductKey;
  stage: InstallStage;
}

export function useInstallSession(product: ProductEntry | null, onFinished: () => void) {
  const [session, setSession] = useState<InstallSession | null>(null);
  const finished = useRef(onFinished);
  useEffect(() => {
    finished.current = onFinished;
  });
  const detach = useRef<() => void>(() => {});
  // Runs whose end was reported: rejoining a run never reports it twice.
  const reported = useRef(new Set<number>());

  const attach = useCallback((target: ProductEntry) => {
    detach.current();
    const run = startInstall(target);
    setSession({ runId: run.id, productKey: target.key, stage: run.current() });
    const painter = paintPerFrame(
      (stage: InstallStage) =>
        setSession((shown) => (shown?.runId === run.id ? { ...shown, stage } : shown)),
      shownProgress,
    );
    const unsubscribe = run.subscribe(painter.push);
    const stop = () => {
      unsubscribe();
      painter.stop();
    };
    detach.current = stop;
    // Reported even after the dialog let the run go, so installed states are read again.
    void run.result.then((final) => {
      stop();
      if (final.kind !== 'done' || reported.current.has(run.id)) return;
      reported.current.add(run.id);
      finished.current();
    });
  }, []);

  const key = product?.key;
  useEffect(() => {
    if (!product) {
      detach.current();
      setSession(null);
      return;
    }
    attach(product);
    return () => detach.current();
    // The session follows the product's key: a new object for the same product is the same run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, attach]);

  const retry = useCallback(() => {
    if (product) attach(product);
  }, [product, attach]);

  const shown = session && session.productKey === key ? session : null;
  return { stage: shown?.stage ?? null, runId: shown?.runId ?? null, retry };
}

export type UpdatePhase =
  | { kind: 'idle' }
  | { kind: 'confirm-restart'; running: ProductEntry[] }
  | {
      kind: 'running';
      index: number;
      count: number;
      item: UpdateItem;
      stage: InstallStage;
    }
  | { kind: 'done'; results: UpdateResult[]; deferred: ProductKey[] };

let lastSession = 0;

export function useUpdateSession(
  queue: readonly ProductEntry[] | null,
  runningKeys: ReadonlySet<ProductKey>,
  onUpdated: () => void,
) {
  const [phase, setPhase] = useState<UpdatePhase>({ kind: 'idle' });
  const sessionId = useRef(0);
  const latest = useRef({ queue, runningKeys, onUpdated });
  useEffect(() => {
    latest.current = { queue, runningKeys, onUpdated };
  });

  const start = useCallback((confirmed: boolean) => {
    const { queue: current, runningKeys: open } = latest.current;
    if (!current) return;
    const id = (lastSession += 1);
    sessionId.current = id;
    const { items, deferred } = planUpdateItems(current, open, confirmed);
    const painter = paintPerFrame(
      (next: UpdatePhase) => {
        if (sessionId.current === id) setPhase(next);
      },
      (next) => {
        const progress = next.kind === 'running' ? shownProgress(next.stage) : undefined;
        return progress && next.kind === 'running' ? `${next.index} ${progress}` : undefined;
      },
    );
    const paint = painter.push;
    if (items.length === 0) {
      paint({ kind: 'done', results: [], deferred });
      latest.current.onUpdated();
      return;
    }
    paint({
      kind: 'running',
      index: 0,
      count: items.length,
      item: items[0],
      stage: { kind: 'discover' },
    });
    void runUpdates(items, {
      onItemStage: (index, item, stage) =>
        paint({ kind: 'running', index, count: items.length, item, stage }),
    }).then((results) => {
      paint({ kind: 'done', results, deferred });
      latest.current.onUpdated();
    });
  }, []);

  const queueKey = queue ? queue.map((p) => p.key).join(',') : '';
  useEffect(() => {
    if (queueKey === '') {
      sessionId.current = 0;
      setPhase({ kind: 'idle' });
      return;
    }
    const { queue: current, runningKeys: open } = latest.current;
    const running = (current ?? []).filter((p) => open.has(p.key));
    if (running.length > 0) {
      sessionId.current = 0;
      setPhase({ kind: 'confirm-restart', running });
    } else {
      start(false);
    }
  }, [queueKey, start]);

  return { phase, start };
}

// Open runs an installed product through its scheme; a product known not to be installed gets
// the install action instead. An unknown state tries the scheme anyway.
export async function openProduct(
  product: ProductEntry,
  { onInstall }: { onInstall: (product: ProductEntry) => void },
): Promise<void> {
  const status = await checkInstallationStatus(product.bundleId);
  if (status === 'not-installed') {
    onInstall(product);
    return;
  }
  await openProductUrl(`${product.scheme}://`);
}
