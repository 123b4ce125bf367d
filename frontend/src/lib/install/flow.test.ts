import { afterEach, describe, expect, it, vi } from 'vitest';
import { EXIT_0, fakeInstallCore, serveBuilds } from '../../test/install-core';
import { createKvStore } from '../kv-store';
import { getProductByKey, installedVersion, recordInstalledVersion } from '../products';
import { downloadFileName, installProduct, type InstallerEnd, type InstallOptions } from './flow';
import { waitUntilInstalled } from './follow';
import { classifyFailure, pct, quarantineNote, type InstallStage } from './stages';

const velmo = () => getProductByKey('velmo');
const freshStore = () => createKvStore({ storage: () => undefined, platform: () => undefined });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function run(options: Partial<Omit<InstallOptions, 'onStage'>> = {}) {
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
      // the installer's end is listened for before it starts, and awaited
      'listen installer-ended',
      'run_installer',
      'unlisten installer-ended',
      // it ended well: the product must then read as installed before it is opened
      'is_installed',
      'open_product_url',
    ]);
    const calls = Object.fromEntries(core.channel.invoke.mock.calls);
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
    expect(core.channel.invoke).toHaveBeenCalledWith(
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
      {
        download_artifact: 'unlisten install-progress',
        verify_checksum: 'verify_checksum',
        run_installer: 'unlisten installer-ended',
      }[command],
    );
  });

  it('never rejects: no command channel, or a listener that cannot be set up', async () => {
    serveBuilds(['velmo']);
    expect((await run()).final).toMatchObject({ kind: 'failed', failure: 'network' });
    const core = fakeInstallCore();
    core.channel.event.listen.mockRejectedValue(new Error('event channel closed'));
    const { final } = await run();
    expect(final).toEqual({ kind: 'failed', failure: 'network', message: 'event channel closed' });
    expect(core.log).not.toContain('download_artifact');
  });
});

// After run_installer, the flow waits for the installer's end (the core's installer-ended event
// for its path); only an exit status of 0 followed by the product reading as installed is a
// success, and only a success opens the product and records the version installed.
describe("the installer's end", () => {
  // Looks at the installed state without waiting between looks.
  const follow = (product: { bundleId: string }) =>
    waitUntilInstalled(product, { wait: async () => {}, timeoutMs: 1_000 });
  const failedWith = (message: string) => ({
    kind: 'failed',
    failure: 'installer',
    message,
    signed: false,
  });

  // Nothing new is recorded: the version installed earlier (0.1.5) stays.
  it.each<{ what: string; end: InstallerEnd; installed: string; message: string }>([
    {
      what: 'exit 1, nothing registered',
      end: { exitCode: 1, signal: null },
      installed: 'not-installed',
      message: 'The Velmo installer ended with an error (exit code 1).',
    },
    {
      what: 'exit 1 over an earlier install (an update)',
      end: { exitCode: 1, signal: null },
      installed: 'installed',
      message: 'The Velmo installer ended with an error (exit code 1).',
    },
    {
      what: 'ended by a signal',
      end: { exitCode: null, signal: 9 },
      installed: 'installed',
      message: 'The Velmo installer was stopped before it finished (signal 9).',
    },
    {
      what: 'no status collected',
      end: { exitCode: null, signal: null },
      installed: 'installed',
      message: 'The Velmo installer ended, but how it ended is not known.',
    },
    {
      what: 'exit 0 with nothing registered',
      end: EXIT_0,
      installed: 'not-installed',
      message: 'The installer finished but Velmo is not installed.',
    },
  ])('$what: failed, nothing opened or recorded', async ({ end, installed, message }) => {
    serveBuilds(['velmo'], { signed: false });
    const store = freshStore();
    recordInstalledVersion('velmo', '0.1.5', store);
    const core = fakeInstallCore({ is_installed: () => installed }, { installerEnd: () => end });
    const { stages, final } = await run({ store, follow });
    expect(final).toEqual(failedWith(message));
    expect(stages.map((s) => s.kind)).not.toContain('launch');
    expect(core.log).not.toContain('open_product_url');
    expect(core.listening()).toBe(0);
    expect(installedVersion(velmo(), store)).toBe('0.1.5');
  });

  it("a success records the release's version as installed", async () => {
    serveBuilds(['velmo']);
    const store = freshStore();
    fakeInstallCore();
    expect((await run({ store, follow })).final).toEqual({ kind: 'done' });
    expect(installedVersion(velmo(), store)).toBe('0.2.0');
  });

  it('waits for its own installer: another path ends nothing, its own end does', async () => {
    serveBuilds(['velmo']);
    const core = fakeInstallCore({}, { installerEnd: () => 'running' });
    const stages: InstallStage[] = [];
    let final: InstallStage | undefined;
    void installProduct(velmo(), {
      onStage: (s) => stages.push(s),
      store: freshStore(),
      follow,
    }).then((f) => (final = f));
    await vi.waitFor(() => expect(core.log).toContain('run_installer'));
    core.endInstaller('/tmp/other-setup.sh', { exitCode: 1, signal: null });
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(final).toBeUndefined();
    expect(stages.at(-1)).toEqual({ kind: 'install' });
    core.endInstaller('/tmp/velmo-setup.sh', EXIT_0);
    await vi.waitFor(() => expect(final).toEqual({ kind: 'done' }));
  });

  it('an installer still running after the time limit fails the run', async () => {
    vi.useFakeTimers();
    serveBuilds(['velmo'], { signed: false });
    const core = fakeInstallCore({}, { installerEnd: () => 'running' });
    let final: InstallStage | undefined;
    void run({ follow }).then((r) => (final = r.final));
    await vi.advanceTimersByTimeAsync(599_999);
    expect(final).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(final).toEqual(failedWith('The Velmo installer did not finish within 10 minutes.'));
    expect(core.log).not.toContain('open_product_url');
    expect(core.listening()).toBe(0);
  });
});

// A downloads site that accepts the request and never answers: the dialog's discover stage ends
// after 20 s, and the request is given up.
describe('a manifest read that never answers', () => {
  it.each([
    ['read by the web view', false],
    ['read through the core (a saved proxy)', true],
  ])('%s: unavailable after 20 s', async (_what, proxied) => {
    vi.useFakeTimers();
    const signals: (AbortSignal | undefined)[] = [];
    vi.stubGlobal('fetch', (_url: string, init?: RequestInit) => {
      signals.push(init?.signal ?? undefined);
      return new Promise(() => {});
    });
    const store = freshStore();
    if (proxied) store.set('tessary:launcher:proxy', { scheme: 'http', host: 'proxy', port: 3128 });
    const core = fakeInstallCore({ fetch_text: () => new Promise(() => {}) });
    let final: InstallStage | undefined;
    void run({ store }).then((r) => (final = r.final));
    await vi.advanceTimersByTimeAsync(19_999);
    expect(final).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(final).toEqual({
      kind: 'failed',
      failure: 'unavailable',
      message: 'The downloads site did not answer within 20 seconds.',
    });
    expect(core.log).toEqual(proxied ? ['fetch_text'] : []);
    if (!proxied) expect(signals.map((s) => s?.aborted)).toEqual([true]);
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

// The core's rule for the saved name, as far as two runs could land in one file.
describe('the name a download is saved under', () => {
  it.each([
    ['dir/setup.sh', 'setup.sh'],
    ['C:\\dl\\setup.exe', 'setup.exe'],
    ['..', 'tessary-download'],
    ['../.bash_profile', '_bash_profile'],
    ['..setup', '__setup'],
    ['invoice\u202Efdp.sh', 'invoice_fdp.sh'],
    ['a\u200Bb\tc', 'a_b_c'],
  ])('%j is saved as %j', (filename, saved) => {
    expect(downloadFileName(filename)).toBe(saved);
  });
});
