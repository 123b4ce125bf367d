import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeInstallCore, serveBuilds } from '../../test/install-core';
import { createKvStore } from '../kv-store';
import { getProductByKey } from '../products';
import { installProduct } from './flow';
import { classifyFailure, pct, quarantineNote, type InstallStage } from './stages';

const velmo = () => getProductByKey('velmo');
const freshStore = () => createKvStore({ storage: () => undefined, platform: () => undefined });

afterEach(() => vi.unstubAllGlobals());

async function run(
  options: { launchOnDone?: boolean; store?: ReturnType<typeof freshStore> } = {},
) {
  const stages: InstallStage[] = [];
  const final = await installProduct(velmo(), {
    onStage: (s) => stages.push(s),
    store: freshStore(),
    ...options,
  });
  return { stages, final };
}

describe('installProduct', () => {
  it('walks discover to done, listening before the download and stopping after it', async () => {
    serveBuilds(['velmo']);
    const core = fakeInstallCore({
      download_artifact: (args) => {
        core.progress(400, 1000);
        core.progress(1000, 0);
        return `/tmp/${String(args.filename)}`;
      },
    });
    const { stages, final } = await run();
    expect(final).toEqual({ kind: 'done' });
    expect(stages.map((s) => s.kind)).toEqual([
      'discover',
      'download',
      'download',
      'download',
      'verify',
      'install',
      'launch',
      'done',
    ]);
    expect(stages.slice(1, 4)).toEqual([
      { kind: 'download', downloaded: 0, total: 1000 },
      { kind: 'download', downloaded: 400, total: 1000 },
      // a total of 0 falls back to the build's size
      { kind: 'download', downloaded: 1000, total: 1000 },
    ]);
    expect(core.log).toEqual([
      'listen install-progress',
      'download_artifact',
      'unlisten install-progress',
      'verify_checksum',
      'run_installer',
      // the installer is followed until its product reads as installed, then opened
      'is_installed',
      'open_product_url',
    ]);
    const calls = Object.fromEntries(core.bridge.invoke.mock.calls);
    expect(calls.download_artifact).toEqual({
      url: 'https://downloads.tessary.app/files/velmo-setup.sh',
      expectedSize: 1000,
      filename: 'velmo-setup.sh',
      proxy: null,
    });
    expect(calls.verify_checksum).toEqual({
      path: '/tmp/velmo-setup.sh',
      expectedSha256: 'a'.repeat(64),
    });
    expect(calls.run_installer).toEqual({
      path: '/tmp/velmo-setup.sh',
      expectedSha256: 'a'.repeat(64),
    });
    expect(calls.open_product_url).toEqual({ url: 'tessary-velmo://' });
  });

  it('passes the saved proxy to the download and reads the manifest through the core', async () => {
    const store = freshStore();
    store.set('tessary:launcher:proxy', { scheme: 'http', host: 'proxy.lan', port: 3128 });
    const site = serveBuilds(['velmo']);
    const core = fakeInstallCore({
      fetch_text: async (args) => await (await site.fetcher(String(args.url))).text(),
    });
    const { final } = await run({ store });
    expect(final.kind).toBe('done');
    expect(site.asked).toEqual(['https://downloads.tessary.app/stable/latest.json']);
    expect(core.log[0]).toBe('fetch_text');
    expect(core.bridge.invoke).toHaveBeenCalledWith(
      'download_artifact',
      expect.objectContaining({ proxy: { scheme: 'http', host: 'proxy.lan', port: 3128 } }),
    );
  });

  it('without launchOnDone ends at done without opening the product', async () => {
    serveBuilds(['velmo']);
    const core = fakeInstallCore();
    const { stages } = await run({ launchOnDone: false });
    expect(stages.map((s) => s.kind)).not.toContain('launch');
    expect(core.log).not.toContain('open_product_url');
  });

  it('reaches done when opening the product fails', async () => {
    serveBuilds(['velmo']);
    fakeInstallCore({
      open_product_url: () => {
        throw 'Failed to open product URL: no handler';
      },
    });
    expect((await run()).final).toEqual({ kind: 'done' });
  });

  it.each([
    ['no build for this machine', ['kesta'], {}],
    ['a build for another platform only', ['velmo'], { platform: 'windows' }],
  ])('%s: unavailable, without signed, nothing downloaded', async (_n, apps, overrides) => {
    serveBuilds(apps, overrides);
    const core = fakeInstallCore();
    const { final } = await run();
    expect(final).toEqual({
      kind: 'failed',
      failure: 'unavailable',
      message: 'No download is available for your platform on this channel yet.',
    });
    expect(core.log).toEqual([]);
  });

  it('an unreachable manifest is unavailable too', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    fakeInstallCore();
    expect((await run()).final).toMatchObject({ kind: 'failed', failure: 'unavailable' });
  });

  it.each([
    [
      'download_artifact',
      'rate-limited: max 10 calls/sec for `download_artifact`',
      { failure: 'network', message: 'rate-limited: max 10 calls/sec for `download_artifact`' },
    ],
    [
      'download_artifact',
      'disk-full: not enough free disk space to finish the download',
      { failure: 'disk-full', message: 'not enough free disk space to finish the download' },
    ],
    [
      'verify_checksum',
      'checksum-mismatch: this download failed its integrity check and was not installed',
      {
        failure: 'checksum-mismatch',
        message: 'this download failed its integrity check and was not installed',
      },
    ],
    [
      'run_installer',
      'av-quarantine: the downloaded installer is no longer on disk',
      { failure: 'av-quarantine', message: 'the downloaded installer is no longer on disk' },
    ],
  ])('%s failing with %j ends the run, listener removed', async (command, text, expected) => {
    serveBuilds(['velmo'], { signed: false });
    const core = fakeInstallCore({
      [command]: () => {
        throw text;
      },
    });
    const { final } = await run();
    expect(final).toEqual({ kind: 'failed', signed: false, ...expected });
    expect(core.log).toContain('unlisten install-progress');
    expect(core.listening()).toBe(0);
    expect(core.log.at(-1)).toBe(
      command === 'download_artifact' ? 'unlisten install-progress' : command,
    );
  });

  it('never rejects: no command channel, or a listener that cannot be set up', async () => {
    serveBuilds(['velmo']);
    expect((await run()).final).toMatchObject({ kind: 'failed', failure: 'network' });
    const core = fakeInstallCore();
    core.bridge.event.listen.mockRejectedValue(new Error('event channel closed'));
    const { final } = await run();
    expect(final).toEqual({ kind: 'failed', failure: 'network', message: 'event channel closed' });
    expect(core.log).not.toContain('download_artifact');
  });
});

describe('failure texts', () => {
  it.each([
    [
      'checksum-mismatch: this download failed its integrity check and was not installed',
      'checksum-mismatch',
      'this download failed its integrity check and was not installed',
    ],
    ['permission:', 'permission', 'permission:'],
    ['  disk-full  : full', 'disk-full', 'full'],
    ['could not reach anything', 'network', 'could not reach anything'],
    ['teapot: short and stout', 'network', 'teapot: short and stout'],
    ['unavailable: later', 'unavailable', 'later'],
    ['Network: capitalised', 'network', 'Network: capitalised'],
  ])('%j is %s with %j', (text, failure, message) => {
    expect(classifyFailure(text)).toEqual({ failure, message });
  });

  it.each([
    [0, 0, undefined],
    [10, -1, undefined],
    [50, 200, 25],
    [300, 200, 100],
  ])('pct(%i, %i) is %j', (downloaded, total, expected) => {
    expect(pct(downloaded, total)).toBe(expected);
  });

  it('explains a quarantine by whether the build is signed', () => {
    expect(quarantineNote(false)).toBe(
      "This build isn't code-signed yet, so antivirus may quarantine it. Add an exception and retry.",
    );
    expect(quarantineNote(true)).toBe(
      'The signed installer was quarantined. Add an antivirus exception for it and retry.',
    );
  });
});
