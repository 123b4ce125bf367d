import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { BrowserRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { installBridge } from '../../test/bridge';
import type { InvokeResult, ProxyConfig, SideloadedBundle } from '../commands';
import type { StoreWrite } from '../kv-store';
import type { ProductKey } from '../products';
import type { LatestVersions, LatestVersionsSource } from '../updates';
import {
  buildDiagnosticsPayload,
  CHECK_FAILED_TEXT,
  exportDiagnostics,
  proxyFromFields,
  resolveSettingsTab,
  runManualCheck,
  sideloadDialogDescription,
  sideloadDialogTitle,
  sideloadVerifiedText,
  stripUserinfo,
  summarizeManualCheck,
  uninstallFailureText,
  UP_TO_DATE_TEXT,
  useLaunchAtLogin,
  useSettingsTab,
  useProxyForm,
  useSideload,
  type DiagnosticsDeps,
  type ProxySetting,
  type UpdateStatusLike,
} from '.';

describe('settings tab in the address', () => {
  it.each([
    [null, 'account'],
    ['', 'account'],
    ['billing', 'account'],
    ['General', 'account'],
    ['general', 'general'],
    ['ai', 'ai'],
    ['bridges', 'bridges'],
    ['enterprise', 'enterprise'],
  ])('tab=%j selects %s', (value, expected) => {
    expect(resolveSettingsTab(value)).toBe(expected);
  });

  it('replaces the address instead of adding a history entry', () => {
    window.history.replaceState(null, '', '/settings');
    const before = window.history.length;
    const { result } = renderHook(() => useSettingsTab(), {
      wrapper: ({ children }: { children: ReactNode }) => <BrowserRouter>{children}</BrowserRouter>,
    });
    expect(result.current[0]).toBe('account');
    act(() => result.current[1]('general'));
    expect(window.location.pathname + window.location.search).toBe('/settings?tab=general');
    expect(window.history.length).toBe(before);
    expect(result.current[0]).toBe('general');
  });
});

describe('proxy form', () => {
  it.each([
    [' proxy.corp ', ' 3128 ', { scheme: 'http', host: 'proxy.corp', port: 3128 }],
    ['p', '1', { scheme: 'http', host: 'p', port: 1 }],
    ['p', '65535', { scheme: 'http', host: 'p', port: 65535 }],
    // The standard conversion reads these forms as numbers too.
    ['p', '0x50', { scheme: 'http', host: 'p', port: 80 }],
    ['p', '8e3', { scheme: 'http', host: 'p', port: 8000 }],
    ['p', '\t80\n', { scheme: 'http', host: 'p', port: 80 }],
    ['p', '0', null],
    ['p', '65536', null],
    ['p', '80.5', null],
    ['p', '', null],
    ['p', '   ', null],
    ['p', '-1', null],
    ['p', '80a', null],
    ['p', 'Infinity', null],
    ['   ', '8080', null],
  ])('host %j port %j saves %j', (host, port, expected) => {
    expect(proxyFromFields({ scheme: 'http', host, port })).toEqual(expected);
  });
});

describe('proxy form saving', () => {
  // A stored setting whose writes settle when the test says.
  function setting(stored: ProxyConfig | null = null) {
    const writes: { config: ProxyConfig | null; settle: (outcome: StoreWrite) => void }[] = [];
    const store: ProxySetting = {
      read: () => stored,
      write: (config) => new Promise((settle) => writes.push({ config, settle })),
    };
    return { store, writes };
  }
  const FULL = 'cannot write /data/stores/tessary-layout.json: No space left on device';

  it.each([
    ['lasts', { saved: true }, { phase: 'saved' }],
    ['does not last', { saved: false, reason: FULL }, { phase: 'not-saved', reason: FULL }],
  ] as const)('a save that %s says so once the store has answered', async (_c, outcome, state) => {
    const { store, writes } = setting();
    const { result } = renderHook(() => useProxyForm(store));
    act(() => result.current.edit({ host: ' gate.corp ', port: '3128' }));
    act(() => result.current.save());
    expect(writes.map((w) => w.config)).toEqual([
      { scheme: 'http', host: 'gate.corp', port: 3128 },
    ]);
    expect(result.current.state).toEqual({ phase: 'saving' });
    await act(async () => writes[0].settle(outcome));
    expect(result.current.state).toEqual(state);
  });

  it('a clear that does not last says so; one that does says nothing', async () => {
    const { store, writes } = setting({ scheme: 'https', host: 'p', port: 8080 });
    const { result } = renderHook(() => useProxyForm(store));
    expect(result.current.fields).toEqual({ scheme: 'https', host: 'p', port: '8080' });
    act(() => result.current.clear());
    expect(result.current.fields).toEqual({ scheme: 'http', host: '', port: '' });
    await act(async () => writes[0].settle({ saved: false, reason: FULL }));
    expect(result.current.state).toEqual({ phase: 'not-saved', reason: FULL });
    act(() => result.current.clear());
    await act(async () => writes[1].settle({ saved: true }));
    expect(result.current.state).toEqual({ phase: 'idle' });
    expect(writes.map((w) => w.config)).toEqual([null, null]);
  });

  it('only the latest write speaks, and a refused entry silences an earlier one', async () => {
    const { store, writes } = setting();
    const { result } = renderHook(() => useProxyForm(store));
    act(() => result.current.edit({ host: 'a', port: '1' }));
    act(() => result.current.save());
    act(() => result.current.save());
    await act(async () => writes[1].settle({ saved: true }));
    await act(async () => writes[0].settle({ saved: false, reason: FULL }));
    expect(result.current.state).toEqual({ phase: 'saved' });
    act(() => result.current.save());
    act(() => result.current.edit({ port: '0' }));
    act(() => result.current.save());
    await act(async () => writes[2].settle({ saved: false, reason: FULL }));
    expect(result.current.state).toEqual({ phase: 'idle' });
    expect(writes).toHaveLength(3);
  });
});

describe('uninstall failure text', () => {
  it.each([
    [
      'permission: orvane.kesta does not appear to be installed on this machine',
      'orvane.kesta does not appear to be installed on this machine',
    ],
    [
      'av-quarantine: the downloaded installer is gone: really',
      'the downloaded installer is gone: really',
    ],
    [' network : down', 'down'],
    ['disk-full:', 'disk-full:'],
    [
      'rate-limited: max 10 calls/sec for `run_uninstaller`',
      'rate-limited: max 10 calls/sec for `run_uninstaller`',
    ],
    [
      'The bridge to the desktop core is unavailable in this runtime.',
      'The bridge to the desktop core is unavailable in this runtime.',
    ],
    ['Permission: caps are not a failure word', 'Permission: caps are not a failure word'],
  ])('%j shows %j', (text, shown) => {
    expect(uninstallFailureText(text)).toBe(shown);
  });
});

describe('launch at login', () => {
  it.each([
    ['accepted', true, true],
    ['refused', false, false],
  ])('a change the platform %s leaves the switch %s', async (_what, accepts, final) => {
    const bridge = installBridge();
    let release!: () => void;
    bridge.invoke.mockImplementation(async (command) => {
      if (command === 'platform:autostart:is_enabled') return false;
      await new Promise<void>((resolve) => (release = resolve));
      if (!accepts) throw new Error('no autostart folder');
      return null;
    });
    const { result } = renderHook(() => useLaunchAtLogin());
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalledTimes(1));
    act(() => result.current[1](true));
    expect(result.current[0]).toBe(true);
    expect(bridge.invoke).toHaveBeenLastCalledWith('platform:autostart:enable');
    await act(async () => release());
    expect(result.current[0]).toBe(final);
  });

  it('starts off without a command channel and flips back on a change', async () => {
    const { result } = renderHook(() => useLaunchAtLogin());
    expect(result.current[0]).toBe(false);
    await act(async () => result.current[1](true));
    expect(result.current[0]).toBe(false);
  });
});

const none = { kind: 'unknown' } as UpdateStatusLike;

function checkDeps(versions: LatestVersions, source: LatestVersionsSource) {
  return {
    checkAllProducts: vi.fn(async (ids: readonly string[]) =>
      Object.fromEntries(
        ids.map((id) => [id, id === 'orvane.ardel' ? 'installed' : 'not-installed']),
      ),
    ) as never,
    loadLatestVersionsWithSource: vi.fn(async () => ({ versions, source })),
    buildUpdateMap: vi.fn(
      (latest: LatestVersions, installed: Partial<Record<ProductKey, string>>) => {
        const map = { velmo: none, kesta: none, ardel: none, sibbe: none } as Record<
          ProductKey,
          UpdateStatusLike
        >;
        for (const key of Object.keys(map) as ProductKey[]) {
          if (installed[key] === 'installed' && latest[key] && latest[key] !== '0.1.0') {
            map[key] = { kind: 'update-available', latest: latest[key] };
          } else if (installed[key] === 'installed' && latest[key])
            map[key] = { kind: 'up-to-date' };
        }
        return map;
      },
    ),
  };
}

describe('manual update check', () => {
  it.each([
    ['nothing read and nothing cached', {}, 'none', CHECK_FAILED_TEXT],
    ['a manifest read, nothing newer', { ardel: '0.1.0' }, 'manifest', UP_TO_DATE_TEXT],
    ['a manifest read that names no product', {}, 'manifest', UP_TO_DATE_TEXT],
    ['only the cache read', { ardel: '0.1.0' }, 'cache', UP_TO_DATE_TEXT],
  ] as const)('%s says so', async (_case, versions, source, text) => {
    const deps = checkDeps(versions, source);
    const result = await runManualCheck({ ardel: 'beta' }, deps);
    expect(summarizeManualCheck(result)).toEqual({ kind: 'message', text });
  });

  it('lists offered updates in table order with the channels as shown', async () => {
    const deps = checkDeps({ ardel: '0.3.0' }, 'cache');
    const result = await runManualCheck({ ardel: 'beta', velmo: 'stable' }, deps);
    expect(deps.loadLatestVersionsWithSource).toHaveBeenCalledWith({
      ardel: 'beta',
      velmo: 'stable',
    });
    expect(deps.buildUpdateMap.mock.calls[0][1]).toEqual({
      velmo: 'not-installed',
      kesta: 'not-installed',
      ardel: 'installed',
      sibbe: 'not-installed',
    });
    expect(summarizeManualCheck(result)).toEqual({
      kind: 'updates',
      offered: [{ key: 'ardel', name: 'Ardel', latest: '0.3.0' }],
    });
  });
});

type ImportAnswer = InvokeResult<SideloadedBundle>;

function sideloadHarness(picks: Array<string | null | Error>) {
  const imports: Array<{ path: string; sha: string; answer: (a: ImportAnswer) => void }> = [];
  const openFile = vi.fn(async (): Promise<InvokeResult<string | null>> => {
    const next = picks.shift();
    if (next instanceof Error)
      return { ok: false, error: { code: 'server', message: next.message } };
    return { ok: true, value: next ?? null };
  });
  const importBundle = vi.fn(
    (path: string, sha: string) =>
      new Promise<ImportAnswer>((resolve) => imports.push({ path, sha, answer: resolve })),
  );
  const deps = { openFile, importBundle };
  const view = renderHook(() => useSideload(deps));
  return { view, imports, openFile };
}

const good = (path: string): ImportAnswer => ({
  ok: true,
  value: { path, sha256: 'ab'.repeat(32), sizeBytes: 1234 },
});

describe('air-gapped install', () => {
  it('enables the install only with a bundle and a digest, and sends the digest trimmed in lower case', async () => {
    const { view, imports } = sideloadHarness(['/media/usb/kesta-setup.exe']);
    expect(view.result.current.canStart).toBe(false);
    await act(() => view.result.current.choose());
    expect(view.result.current.path).toBe('/media/usb/kesta-setup.exe');
    expect(view.result.current.canStart).toBe(false);
    act(() => view.result.current.setChecksum('   '));
    expect(view.result.current.canStart).toBe(false);
    act(() => view.result.current.setChecksum(`  ${'AB'.repeat(32)} `));
    expect(view.result.current.canStart).toBe(true);
    act(() => void view.result.current.start());
    expect(view.result.current.state).toEqual({ phase: 'verifying' });
    expect(view.result.current.canStart).toBe(false);
    expect(imports[0]).toMatchObject({ path: '/media/usb/kesta-setup.exe', sha: 'ab'.repeat(32) });
    await act(async () => imports[0].answer(good('/media/usb/kesta-setup.exe')));
    expect(view.result.current.state).toEqual({
      phase: 'installed',
      sha256: 'ab'.repeat(32),
      sizeBytes: 1234,
    });
  });

  it.each([
    ['a cancelled picker', null],
    ['a picker that fails', new Error('portal crashed')],
  ])('%s changes nothing and leaves the picker usable', async (_case, second) => {
    const { view, imports } = sideloadHarness(['/b/one.msi', second]);
    await act(() => view.result.current.choose());
    act(() => view.result.current.setChecksum('c'.repeat(64)));
    act(() => void view.result.current.start());
    await act(async () =>
      imports[0].answer({ ok: false, error: { code: 'server', message: 'x' } }),
    );
    expect(view.result.current.state).toEqual({ phase: 'rejected' });
    await act(() => view.result.current.choose());
    expect(view.result.current.picking).toBe(false);
    expect(view.result.current.path).toBe('/b/one.msi');
    expect(view.result.current.state).toEqual({ phase: 'rejected' });
  });

  it('clears a rejection when a new bundle is chosen', async () => {
    const { view, imports } = sideloadHarness(['/b/old.exe', '/b/new.exe']);
    await act(() => view.result.current.choose());
    act(() => view.result.current.setChecksum('d'.repeat(64)));
    act(() => void view.result.current.start());
    await act(async () =>
      imports[0].answer({ ok: false, error: { code: 'server', message: 'x' } }),
    );
    expect(view.result.current.state).toEqual({ phase: 'rejected' });
    await act(() => view.result.current.choose());
    expect(view.result.current.path).toBe('/b/new.exe');
    expect(view.result.current.state).toEqual({ phase: 'idle' });
  });

  it('starts neither a pick nor a second import while one verifies, and shows its answer', async () => {
    const { view, imports, openFile } = sideloadHarness(['/b/new.exe']);
    act(() => view.result.current.setChecksum('d'.repeat(64)));
    await act(() => view.result.current.choose());
    openFile.mockClear();
    act(() => void view.result.current.start());
    act(() => void view.result.current.start());
    await act(() => view.result.current.choose());
    expect(imports).toHaveLength(1);
    expect(openFile).not.toHaveBeenCalled();
    expect(view.result.current.state).toEqual({ phase: 'verifying' });
    await act(async () => imports[0].answer(good('/b/new.exe')));
    expect(view.result.current.path).toBe('/b/new.exe');
    expect(view.result.current.state).toMatchObject({ phase: 'installed' });
    // Once it has answered, the next may start.
    act(() => void view.result.current.start());
    expect(imports).toHaveLength(2);
  });

  it.each([
    ['/media/usb/kesta-setup.exe', 'Install kesta-setup.exe?'],
    ['C:\\Bundles\\ardel.msi', 'Install ardel.msi?'],
    ['/media/usb/', 'Install this bundle?'],
  ])('names %j in the dialog title as %j', (path, title) => {
    expect(sideloadDialogTitle(path)).toBe(title);
  });

  it('words the dialog and the result lines exactly', () => {
    expect(sideloadDialogDescription('/x/y.exe')).toBe(
      'Tessary verifies /x/y.exe against the SHA-256 you entered and runs it as an installer only on a match. A bundle that fails verification is never installed.',
    );
    expect(sideloadVerifiedText(42)).toBe(
      'Verified \u2014 SHA-256 matches (42 bytes). Installing.',
    );
  });
});

describe('diagnostics', () => {
  it.each([
    ['proxy.corp', 'proxy.corp'],
    ['alice:s3cret@proxy.corp', 'proxy.corp'],
    ['alice@example.com:pw@proxy.corp', 'proxy.corp'],
    ['@proxy.corp', 'proxy.corp'],
  ])('proxy host %j is written as %j', (host, written) => {
    expect(stripUserinfo(host)).toBe(written);
  });

  it('builds the payload in its key order from the products table', () => {
    const payload = buildDiagnosticsPayload({
      now: new Date(Date.UTC(2026, 11, 14, 17, 5, 3, 7)),
      online: false,
      proxy: { scheme: 'https', host: 'bob:pw@gate.corp', port: 3128 },
      installations: { kesta: 'installed', ardel: 'not-installed' },
      updates: { kesta: { kind: 'update-available', latest: '0.2.0' } },
      health: { kesta: 'healthy', velmo: 'unreachable' },
    });
    expect(JSON.stringify(payload)).toBe(
      JSON.stringify({
        generatedAt: '2026-12-14T17:05:03.007Z',
        launcher: { version: '0.1.0' },
        online: false,
        proxy: { scheme: 'https', host: 'gate.corp', port: 3128 },
        products: [
          {
            key: 'velmo',
            name: 'Velmo',
            version: '0.1.0',
            installation: 'unknown',
            update: 'unknown',
            bridgePort: 5103,
            reachable: false,
          },
          {
            key: 'kesta',
            name: 'Kesta',
            version: '0.1.0',
            installation: 'installed',
            update: 'update-available',
            bridgePort: 5100,
            reachable: true,
          },
          {
            key: 'ardel',
            name: 'Ardel',
            version: '0.1.0',
            installation: 'not-installed',
            update: 'unknown',
            bridgePort: 5101,
            reachable: true,
          },
          {
            key: 'sibbe',
            name: 'Sibbe',
            version: '0.1.0',
            installation: 'unknown',
            update: 'unknown',
            bridgePort: 5102,
            reachable: true,
          },
        ],
      }),
    );
  });

  function diagnosticsDeps(save: () => Promise<InvokeResult<string | null>>) {
    const steps: string[] = [];
    const deps: DiagnosticsDeps = {
      checkAllProducts: vi.fn(async () => {
        steps.push('installed');
        return { 'orvane.sibbe': 'installed' as const };
      }),
      loadLatestVersions: vi.fn(async () => {
        steps.push('latest');
        return { sibbe: '0.1.0' };
      }),
      buildUpdateMap: () => ({ sibbe: { kind: 'up-to-date' } }),
      readProxy: () => {
        steps.push('proxy');
        return null;
      },
      saveDialog: vi.fn(async () => {
        steps.push('dialog');
        return save();
      }),
      exportBundle: vi.fn(async (_json: string, path: string) => {
        steps.push('write');
        return { ok: true as const, value: path };
      }),
      now: () => new Date(0),
    };
    return { deps, steps };
  }

  const context = () => ({ online: true, health: {} });

  it('gathers, then asks where, then writes the payload indented by two spaces', async () => {
    const { deps, steps } = diagnosticsDeps(async () => ({ ok: true, value: '/tmp/out/d.json' }));
    expect(await exportDiagnostics(deps, context)).toEqual({
      phase: 'done',
      path: '/tmp/out/d.json',
    });
    expect(steps).toEqual(['installed', 'latest', 'proxy', 'dialog', 'write']);
    expect(deps.saveDialog).toHaveBeenCalledWith('tessary-diagnostics.json', [
      { name: 'JSON', extensions: ['json'] },
    ]);
    const [json] = vi.mocked(deps.exportBundle).mock.calls[0];
    expect(json).toContain('\n  "generatedAt": "1970-01-01T00:00:00.000Z",\n');
    expect(JSON.parse(json).products[3]).toMatchObject({
      installation: 'installed',
      update: 'up-to-date',
    });
  });

  it.each([
    [
      'a cancelled dialog returns to idle',
      async (): Promise<InvokeResult<string | null>> => ({ ok: true, value: null }),
      { phase: 'idle' },
    ],
    [
      'a dialog that fails is an error',
      async (): Promise<InvokeResult<string | null>> => ({
        ok: false,
        error: { code: 'server', message: 'no portal' },
      }),
      { phase: 'error' },
    ],
  ] as const)('%s and writes nothing', async (_case, save, state) => {
    const { deps } = diagnosticsDeps(save);
    expect(await exportDiagnostics(deps, context)).toEqual(state);
    expect(deps.exportBundle).not.toHaveBeenCalled();
  });

  it('a failed write is an error', async () => {
    const { deps } = diagnosticsDeps(async () => ({ ok: true, value: '/nope/d.json' }));
    deps.exportBundle = async () => ({
      ok: false,
      error: { code: 'server', message: 'failed to write diagnostics: x' },
    });
    expect(await exportDiagnostics(deps, context)).toEqual({ phase: 'error' });
  });
});
