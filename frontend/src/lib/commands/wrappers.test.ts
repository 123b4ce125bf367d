import { describe, expect, it } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import {
  bridgeRequest,
  downloadArtifact,
  exportDiagnosticsBundle,
  fetchText,
  getSession,
  isInstalled,
  notifyUpdateAvailable,
  openExternalUrl,
  openProductUrl,
  restartBridge,
  runInstaller,
  runUninstaller,
  sideloadImport,
  signOut,
  startRelay,
  tailBridgeLog,
  tessaryHealthProbe,
  verifyChecksum,
} from './wrappers';

const proxy = { scheme: 'http', host: 'proxy.local', port: 3128 } as const;
const sha = 'ab'.repeat(32);

describe('command wrappers', () => {
  it.each([
    ['getSession', () => getSession(), 'get_session', undefined],
    ['signOut', () => signOut(), 'sign_out', undefined],
    ['startRelay', () => startRelay('/settings'), 'start_relay', { redirectAfter: '/settings' }],
    ['startRelay without a target', () => startRelay(), 'start_relay', { redirectAfter: null }],
    [
      'downloadArtifact',
      () => downloadArtifact('https://cdn.example/v.tar', 1024, 'v.tar', proxy),
      'download_artifact',
      { url: 'https://cdn.example/v.tar', expectedSize: 1024, filename: 'v.tar', proxy },
    ],
    [
      'exportDiagnosticsBundle',
      () => exportDiagnosticsBundle('{"a":1}', '/tmp/diag.json'),
      'export_diagnostics',
      { payloadJson: '{"a":1}', path: '/tmp/diag.json' },
    ],
    [
      'fetchText',
      () => fetchText('https://example.test/notes.md', null),
      'fetch_text',
      { url: 'https://example.test/notes.md', proxy: null },
    ],
    ['isInstalled', () => isInstalled('velmo'), 'is_installed', { bundleId: 'velmo' }],
    [
      'notifyUpdateAvailable',
      () => notifyUpdateAvailable('Kesta', '2.1.0'),
      'notify_update_available',
      { product: 'Kesta', version: '2.1.0' },
    ],
    [
      'openProductUrl',
      () => openProductUrl('https://ardel.example/'),
      'open_product_url',
      { url: 'https://ardel.example/' },
    ],
    ['tessaryHealthProbe', () => tessaryHealthProbe(5000), 'tessary_health_probe', { port: 5000 }],
    ['restartBridge', () => restartBridge(5100), 'restart_bridge', { port: 5100 }],
    [
      'bridgeRequest',
      () =>
        bridgeRequest(
          'http://localhost:5000/api/ai/config',
          'PUT',
          { authorization: 'x' },
          '{}',
          4000,
        ),
      'bridge_request',
      {
        url: 'http://localhost:5000/api/ai/config',
        method: 'PUT',
        headers: { authorization: 'x' },
        body: '{}',
        timeoutMs: 4000,
      },
    ],
    [
      'runInstaller',
      () => runInstaller('/tmp/sibbe.deb', sha),
      'run_installer',
      { path: '/tmp/sibbe.deb', expectedSha256: sha },
    ],
    ['runUninstaller', () => runUninstaller('sibbe'), 'run_uninstaller', { bundleId: 'sibbe' }],
    [
      'sideloadImport',
      () => sideloadImport('/tmp/b.zip', sha),
      'sideload_import',
      { bundlePath: '/tmp/b.zip', expectedSha256: sha },
    ],
    ['tailBridgeLog', () => tailBridgeLog(5100), 'tail_bridge_log', { port: 5100 }],
    [
      'tailBridgeLog with lines',
      () => tailBridgeLog(5100, 50),
      'tail_bridge_log',
      { port: 5100, lines: 50 },
    ],
    [
      'verifyChecksum',
      () => verifyChecksum('/tmp/v.tar', sha),
      'verify_checksum',
      { path: '/tmp/v.tar', expectedSha256: sha },
    ],
  ])('%s sends its command once with the exact arguments', async (_name, call, command, args) => {
    const core = installFakeCore();
    const value = { answered: command };
    core.invoke.mockResolvedValueOnce(value);

    const result = await call();

    expect(result).toEqual({ ok: true, value });
    expect(result.ok && result.value).toBe(value);
    expect(core.invoke).toHaveBeenCalledTimes(1);
    const sent = core.invoke.mock.calls[0] as unknown[];
    if (args === undefined) {
      expect(sent).toEqual([command]);
    } else {
      expect(sent).toEqual([command, args]);
      expect(Object.keys(sent[1] as object)).toEqual(Object.keys(args));
    }
  });

  it('passes a failure through as the channel mapped it', async () => {
    const core = installFakeCore();
    core.invoke.mockRejectedValueOnce('rate limit: slow down');

    await expect(isInstalled('velmo')).resolves.toEqual({
      ok: false,
      error: { code: 'rate_limited', message: 'rate limit: slow down' },
    });
  });
});

describe('openExternalUrl', () => {
  const url = 'https://velmo.example/docs';

  it('sends the url and answers no value', async () => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce(null);

    await expect(openExternalUrl(url)).resolves.toEqual({ ok: true, value: undefined });
    expect(core.invoke.mock.calls).toEqual([['open_external_url', { url }]]);
  });

  it.each([
    ['a string rejection', 'scheme not allowed', 'scheme not allowed'],
    ['an Error rejection', new Error('no handler'), 'no handler'],
    ['a rate-limit text, which stays a server error', 'rate limit reached', 'rate limit reached'],
    ['a non-text rejection', 7, '7'],
  ])('maps %s to server', async (_case, reason, message) => {
    const core = installFakeCore();
    core.invoke.mockRejectedValueOnce(reason);

    await expect(openExternalUrl(url)).resolves.toEqual({
      ok: false,
      error: { code: 'server', message },
    });
  });

  it('answers network when the channel is missing', async () => {
    await expect(openExternalUrl(url)).resolves.toEqual({
      ok: false,
      error: {
        code: 'network',
        message: 'The bridge to the desktop core is unavailable in this runtime.',
      },
    });
  });
});
