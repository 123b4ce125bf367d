import { describe, expect, it } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import {
  appVersion,
  deleteStoreValue,
  disableAutostart,
  enableAutostart,
  isAutostartEnabled,
  loadStore,
  openFileDialog,
  osInfo,
  saveDownload,
  saveFileDialog,
  saveStore,
  setStoreValue,
  windowOperation,
} from './platform';

const filters = [{ name: 'JSON', extensions: ['json'] }];

describe('platform operations', () => {
  it.each([
    [
      'openFileDialog',
      () => openFileDialog(),
      'platform:dialog:open',
      { multiple: false, directory: false },
    ],
    [
      'saveFileDialog',
      () => saveFileDialog('diagnostics.json', filters),
      'platform:dialog:save',
      { defaultPath: 'diagnostics.json', filters },
    ],
    [
      'saveDownload',
      () => saveDownload('support.json', '{}', filters),
      'platform:download:save',
      { fileName: 'support.json', contents: '{}', filters },
    ],
    [
      'loadStore',
      () => loadStore('tessary-layout.json'),
      'platform:store:load',
      { path: 'tessary-layout.json' },
    ],
    [
      'setStoreValue',
      () => setStoreValue('tessary-layout.json', 'order', ['velmo']),
      'platform:store:set',
      { path: 'tessary-layout.json', key: 'order', value: ['velmo'] },
    ],
    [
      'deleteStoreValue',
      () => deleteStoreValue('tessary-layout.json', 'order'),
      'platform:store:delete',
      { path: 'tessary-layout.json', key: 'order' },
    ],
    [
      'saveStore',
      () => saveStore('tessary-layout.json'),
      'platform:store:save',
      { path: 'tessary-layout.json' },
    ],
    ['isAutostartEnabled', () => isAutostartEnabled(), 'platform:autostart:is_enabled', undefined],
    ['enableAutostart', () => enableAutostart(), 'platform:autostart:enable', undefined],
    ['disableAutostart', () => disableAutostart(), 'platform:autostart:disable', undefined],
  ])('%s asks for %s', async (_name, call, operation, args) => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce({ entries: {} });

    await call();

    expect(core.invoke.mock.calls).toEqual([args === undefined ? [operation] : [operation, args]]);
  });

  it('answers the chosen path, or null when the dialog is dismissed', async () => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce('/home/a/bundle.zip').mockResolvedValueOnce(null);

    await expect(openFileDialog()).resolves.toEqual({ ok: true, value: '/home/a/bundle.zip' });
    await expect(saveFileDialog('d.json', filters)).resolves.toEqual({ ok: true, value: null });
  });

  it.each([
    ['its entries', { entries: { order: ['kesta'] } }, { ok: true, value: { order: ['kesta'] } }],
    [
      'a failure for an answer without entries',
      { entries: ['x'] },
      { ok: false, error: { code: 'server', message: 'store answer carries no entries' } },
    ],
  ])('a loaded store answers %s', async (_case, answer, expected) => {
    installFakeCore().invoke.mockResolvedValueOnce(answer);

    await expect(loadStore('tessary-layout.json')).resolves.toEqual(expected);
  });

  it('answers the launcher text as a failure when an operation is refused', async () => {
    const core = installFakeCore();
    core.invoke.mockRejectedValueOnce('store path `../x` is not allowed');

    await expect(saveStore('../x')).resolves.toEqual({
      ok: false,
      error: { code: 'server', message: 'store path `../x` is not allowed' },
    });
  });
});

describe('autostart', () => {
  it('reports a refusal instead of hiding it', async () => {
    installFakeCore().invoke.mockRejectedValue('denied');

    const denied = { ok: false, error: { code: 'server', message: 'denied' } };
    await expect(isAutostartEnabled()).resolves.toEqual(denied);
    await expect(enableAutostart()).resolves.toEqual(denied);
    await expect(disableAutostart()).resolves.toEqual(denied);
  });

  it('reports a missing channel as network', async () => {
    await expect(isAutostartEnabled()).resolves.toMatchObject({
      ok: false,
      error: { code: 'network' },
    });
  });

  it.each([
    [true, true],
    [false, false],
    ['yes', false],
  ])('reads an answer of %j as enabled %s', async (answer, enabled) => {
    installFakeCore().invoke.mockResolvedValueOnce(answer);

    await expect(isAutostartEnabled()).resolves.toEqual({ ok: true, value: enabled });
  });
});

describe('window operations', () => {
  it.each(['minimize', 'toggleMaximize', 'close', 'startDragging'] as const)(
    '%s calls that operation of the current window',
    async (operation) => {
      const core = installFakeCore();

      await expect(windowOperation(operation)).resolves.toEqual({ ok: true, value: null });
      expect(core.window[operation]).toHaveBeenCalledTimes(1);
    },
  );

  it.each([
    ['no globals', () => {}, 'network'],
    ['globals without a window', () => installFakeCore({ window: undefined }), 'network'],
    [
      'a refusal',
      () => installFakeCore().window.close.mockRejectedValueOnce(new Error('gone')),
      'server',
    ],
  ])('answers a failure with %s', async (_case, setup, code) => {
    setup();

    await expect(windowOperation('close')).resolves.toMatchObject({ ok: false, error: { code } });
  });
});

describe('app and OS facts', () => {
  it('reads them from the globals', async () => {
    installFakeCore();

    expect(osInfo()).toEqual({ platform: 'linux', arch: 'x86_64' });
    await expect(appVersion()).resolves.toEqual({ ok: true, value: '0.2.0-beta.1' });
  });

  it('has none outside the launcher', async () => {
    expect(osInfo()).toBeNull();
    await expect(appVersion()).resolves.toMatchObject({ ok: false, error: { code: 'network' } });
  });
});
