import { describe, expect, it } from 'vitest';
import { installBridge } from '../../test/bridge';
import {
  appVersion,
  deleteStoreValue,
  disableAutostart,
  enableAutostart,
  isAutostartEnabled,
  loadStore,
  openFileDialog,
  osInfo,
  saveFileDialog,
  saveStore,
  setStoreValue,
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
    const bridge = installBridge();
    bridge.invoke.mockResolvedValueOnce({ entries: {} });

    await call();

    expect(bridge.invoke.mock.calls).toEqual([
      args === undefined ? [operation] : [operation, args],
    ]);
  });

  it('answers the chosen path, or null when the dialog is dismissed', async () => {
    const bridge = installBridge();
    bridge.invoke.mockResolvedValueOnce('/home/a/bundle.zip').mockResolvedValueOnce(null);

    await expect(openFileDialog()).resolves.toBe('/home/a/bundle.zip');
    await expect(saveFileDialog('d.json', filters)).resolves.toBeNull();
  });

  it('unwraps the entries of a loaded store', async () => {
    const bridge = installBridge();
    bridge.invoke.mockResolvedValueOnce({ entries: { order: ['kesta'] } });

    await expect(loadStore('tessary-layout.json')).resolves.toEqual({ order: ['kesta'] });
  });

  it('rejects with the launcher text when an operation is refused', async () => {
    const bridge = installBridge();
    bridge.invoke.mockRejectedValueOnce('store path `../x` is not allowed');

    await expect(saveStore('../x')).rejects.toThrow('store path `../x` is not allowed');
  });
});

describe('autostart', () => {
  it.each([
    ['a refusal', true],
    ['a missing channel', false],
  ])('swallows %s', async (_case, withChannel) => {
    if (withChannel) installBridge().invoke.mockRejectedValue('denied');

    await expect(isAutostartEnabled()).resolves.toBe(false);
    await expect(enableAutostart()).resolves.toBeUndefined();
    await expect(disableAutostart()).resolves.toBeUndefined();
  });

  it('reports an enabled entry', async () => {
    installBridge().invoke.mockResolvedValueOnce(true);

    await expect(isAutostartEnabled()).resolves.toBe(true);
  });
});

describe('app and OS facts', () => {
  it('reads them from the globals', async () => {
    installBridge();

    expect(osInfo()).toEqual({ platform: 'linux', arch: 'x86_64' });
    await expect(appVersion()).resolves.toBe('0.2.0-beta.1');
  });

  it('has none outside the launcher', async () => {
    expect(osInfo()).toBeNull();
    await expect(appVersion()).rejects.toThrow('unavailable');
  });
});
