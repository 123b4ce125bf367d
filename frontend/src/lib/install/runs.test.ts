import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeInstallCore, serveBuilds } from '../../test/install-core';
import { getProductByKey, PRODUCTS, type ProductKey } from '../products';
import { setChannel } from '../updates';
import { requestInstall, runningInstall, startInstall } from './runs';
import type { InstallStage } from './stages';
import { planUpdateItems, runUpdates, summarise, type UpdateItem } from './update-runs';

const product = (key: ProductKey) => getProductByKey(key);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('one run per product', () => {
  it('a second request while the first runs joins it: its stage so far and its result', async () => {
    serveBuilds(['velmo']);
    const download = deferred<string>();
    const core = fakeInstallCore({ download_artifact: () => download.promise });
    const first: InstallStage[] = [];
    const second: InstallStage[] = [];
    const a = requestInstall(product('velmo'), { onStage: (s) => first.push(s) });
    await settle();
    const b = requestInstall(product('velmo'), { onStage: (s) => second.push(s) });
    expect(second).toEqual([{ kind: 'download', downloaded: 0, total: 1000 }]);
    core.progress(500, 1000);
    download.resolve('/tmp/velmo-setup.sh');
    expect(await a).toEqual({ kind: 'done' });
    expect(await b).toEqual({ kind: 'done' });
    expect(core.log.filter((c) => c === 'download_artifact')).toHaveLength(1);
    expect(second.map((s) => s.kind)).toEqual([
      'download',
      'download',
      'verify',
      'install',
      'launch',
      'done',
    ]);
    expect(runningInstall('velmo')).toBeUndefined();
  });

  it('starts afresh once the previous run has ended, with a new id', async () => {
    const install = vi.fn(async () => ({ kind: 'done' }) as InstallStage);
    const first = startInstall(product('kesta'), {}, install);
    expect(startInstall(product('kesta'), {}, install)).toBe(first);
    await first.result;
    const next = startInstall(product('kesta'), {}, install);
    expect(next.id).not.toBe(first.id);
    await next.result;
    expect(install).toHaveBeenCalledTimes(2);
  });

  it('a rejecting installer still ends its run with a failed stage', async () => {
    const run = startInstall(product('ardel'), {}, async () => {
      throw new Error('boom');
    });
    expect(await run.result).toMatchObject({ kind: 'failed', failure: 'network' });
    expect(runningInstall('ardel')).toBeUndefined();
  });

  it('never lets two runs into one file name overlap, until its installer has ended', async () => {
    serveBuilds(['velmo', 'kesta'], { filename: 'dir/setup.sh' });
    const downloads: ReturnType<typeof deferred<string>>[] = [];
    const core = fakeInstallCore({
      download_artifact: () => {
        const d = deferred<string>();
        downloads.push(d);
        return d.promise;
      },
    });
    const velmo = requestInstall(product('velmo'), { onStage: () => {} });
    const kesta = requestInstall(product('kesta'), { onStage: () => {} });
    await settle();
    expect(downloads).toHaveLength(1);
    downloads[0].resolve('/tmp/setup.sh');
    await velmo;
    await settle();
    expect(downloads).toHaveLength(2);
    downloads[1].resolve('/tmp/setup.sh');
    await kesta;
    expect(
      core.log.filter((c) => c !== 'listen install-progress' && c !== 'unlisten install-progress'),
    ).toEqual([
      'download_artifact',
      'verify_checksum',
      'listen installer-ended',
      'run_installer',
      'unlisten installer-ended',
      'is_installed',
      // the file is free once its installer has ended: its end names one installer
      'download_artifact',
      'open_product_url',
      'verify_checksum',
      'listen installer-ended',
      'run_installer',
      'unlisten installer-ended',
      'is_installed',
      'open_product_url',
    ]);
  });

  // An update on the beta channel asked for while the stable build installs: joining that run
  // would report its outcome for a build the update never installed.
  it('a request for another channel waits for the running run, then runs its own', async () => {
    const gates: ReturnType<typeof deferred<InstallStage>>[] = [];
    const channels: (string | undefined)[] = [];
    const install = vi.fn((_p: unknown, { channel }: { channel?: string }) => {
      channels.push(channel);
      const gate = deferred<InstallStage>();
      gates.push(gate);
      return gate.promise;
    });
    const stable = startInstall(product('sibbe'), {}, install);
    const beta = startInstall(product('sibbe'), { channel: 'beta' }, install);
    expect(beta).not.toBe(stable);
    expect(beta.channel).toBe('beta');
    // A third request for the beta build joins the waiting one.
    expect(startInstall(product('sibbe'), { channel: 'beta' }, install)).toBe(beta);
    await settle();
    expect(channels).toEqual(['stable']);
    expect(beta.current()).toEqual({ kind: 'discover' });

    gates[0].resolve({ kind: 'done' });
    expect(await stable.result).toEqual({ kind: 'done' });
    await settle();
    expect(channels).toEqual(['stable', 'beta']);
    const failed: InstallStage = { kind: 'failed', failure: 'installer', message: 'exit 1' };
    gates[1].resolve(failed);
    // Its own end, not the stable run's.
    expect(await beta.result).toEqual(failed);
    expect(runningInstall('sibbe')).toBeUndefined();
  });

  it('an update on another channel than a running install reports its own outcome', async () => {
    // The beta channel offers no build: the update's own run cannot succeed.
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      asked.push(url);
      return { ok: false, status: 404, text: async () => '' };
    });
    const gate = deferred<InstallStage>();
    startInstall(product('ardel'), {}, () => gate.promise);
    setChannel('ardel', 'beta');
    try {
      const results = runUpdates(planUpdateItems([product('ardel')], new Set(), false).items, {
        onItemStage: () => {},
      });
      gate.resolve({ kind: 'done' });
      expect(await results).toEqual([expect.objectContaining({ key: 'ardel', outcome: 'failed' })]);
      expect(asked).toEqual(['https://downloads.tessary.app/beta/latest.json']);
    } finally {
      setChannel('ardel', 'stable');
    }
  });
});

describe('update runs', () => {
  const [velmo, kesta, ardel] = PRODUCTS;

  it('plans running products only with confirmation, reopening only those', () => {
    window.localStorage.clear();
    const running = new Set<ProductKey>(['kesta']);
    expect(planUpdateItems([velmo, kesta], running, false)).toEqual({
      items: [{ product: velmo, channel: 'stable', launchOnDone: false }],
      deferred: ['kesta'],
    });
    expect(planUpdateItems([velmo, kesta], running, true).items).toEqual([
      { product: velmo, channel: 'stable', launchOnDone: false },
      { product: kesta, channel: 'stable', launchOnDone: true },
    ]);
  });

  it('runs strictly in sequence; a failure does not stop the next; the summary names keys', async () => {
    const events: string[] = [];
    const gates = new Map<ProductKey, ReturnType<typeof deferred<InstallStage>>>();
    const install = vi.fn((p: (typeof PRODUCTS)[number], { onStage }) => {
      events.push(`start ${p.key}`);
      onStage({ kind: 'discover' });
      const gate = deferred<InstallStage>();
      gates.set(p.key, gate);
      return gate.promise.then((s) => {
        events.push(`end ${p.key}`);
        return s;
      });
    });
    const items: UpdateItem[] = [velmo, kesta, ardel].map((p) => ({
      product: p,
      channel: 'stable',
      launchOnDone: false,
    }));
    const seen: string[] = [];
    const results = runUpdates(items, {
      install,
      onItemStage: (index, item, stage) => seen.push(`${index} ${item.product.key} ${stage.kind}`),
    });
    await settle();
    expect(events).toEqual(['start velmo']);
    gates.get('velmo')!.resolve({ kind: 'done' });
    await settle();
    gates.get('kesta')!.resolve({ kind: 'failed', failure: 'checksum-mismatch', message: 'bad' });
    await settle();
    gates.get('ardel')!.resolve({ kind: 'done' });
    const answered = await results;
    expect(events).toEqual([
      'start velmo',
      'end velmo',
      'start kesta',
      'end kesta',
      'start ardel',
      'end ardel',
    ]);
    expect(seen).toEqual(['0 velmo discover', '1 kesta discover', '2 ardel discover']);
    expect(answered.map((r) => [r.key, r.outcome])).toEqual([
      ['velmo', 'updated'],
      ['kesta', 'failed'],
      ['ardel', 'updated'],
    ]);
    expect(summarise(answered)).toMatchObject({ updated: ['velmo', 'ardel'] });
  });
});
