import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kvStore, PROXY_KEY } from '../../lib/kv-store';
import { installFakeCore, type FakeCore } from '../../test/fake-core';
import { fullDiskStore } from '../../test/full-disk';
import { EnterpriseTab } from './EnterpriseTab';

type Handler = (args?: Record<string, unknown>) => unknown;

function core(handlers: Record<string, Handler>): FakeCore {
  const fake = installFakeCore();
  fake.invoke.mockImplementation(async (command, args) => {
    const handler = handlers[command];
    if (command === 'fetch_text') throw new Error('network: unreachable');
    return handler ? handler(args) : null;
  });
  return fake;
}

beforeEach(() => {
  kvStore.remove(PROXY_KEY);
  // Manifests are read straight from the downloads site when no proxy is saved.
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('', { status: 503 })),
  );
});
afterEach(() => {
  kvStore.remove(PROXY_KEY);
  vi.unstubAllGlobals();
});

describe('proxy', () => {
  it('stores a trimmed host and port, and says "Saved." until the next save or clear', async () => {
    render(<EnterpriseTab />);
    fireEvent.change(screen.getByTestId('proxy-scheme'), { target: { value: 'https' } });
    fireEvent.change(screen.getByTestId('proxy-host'), { target: { value: '  gate.corp  ' } });
    fireEvent.change(screen.getByTestId('proxy-port'), { target: { value: ' 3128 ' } });
    fireEvent.click(screen.getByTestId('proxy-save'));
    expect(kvStore.getString(PROXY_KEY)).toBe('{"scheme":"https","host":"gate.corp","port":3128}');
    expect(await screen.findByTestId('proxy-saved')).toHaveTextContent('Saved.');
    fireEvent.change(screen.getByTestId('proxy-port'), { target: { value: '80.5' } });
    expect(screen.getByTestId('proxy-saved')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('proxy-save'));
    expect(screen.queryByTestId('proxy-saved')).toBeNull();
    expect(kvStore.getString(PROXY_KEY)).toBe('{"scheme":"https","host":"gate.corp","port":3128}');
    fireEvent.click(screen.getByTestId('proxy-clear'));
    expect(kvStore.getString(PROXY_KEY)).toBeNull();
    expect(screen.getByTestId('proxy-host')).toHaveValue('');
    expect(screen.getByTestId('proxy-port')).toHaveValue('');
    expect(screen.getByTestId('proxy-scheme')).toHaveValue('http');
  });

  it('starts from the saved proxy, and from empty fields for an invalid one', () => {
    kvStore.set(PROXY_KEY, { scheme: 'http', host: 'p.corp', port: 8080 });
    const first = render(<EnterpriseTab />);
    expect(screen.getByTestId('proxy-port')).toHaveValue('8080');
    first.unmount();
    kvStore.set(PROXY_KEY, { scheme: 'socks5', host: 'p.corp', port: 8080 });
    render(<EnterpriseTab />);
    expect(screen.getByTestId('proxy-host')).toHaveValue('');
  });
});

describe('air-gapped install', () => {
  it('verifies the chosen bundle against the digest typed, sent in lower case', async () => {
    const digest = 'AB'.repeat(32);
    const fake = core({
      'platform:dialog:open': () => '/media/usb/kesta-setup.exe',
      sideload_import: (args) => ({
        path: args?.bundlePath,
        sha256: 'ab'.repeat(32),
        sizeBytes: 2048,
      }),
    });
    render(<EnterpriseTab />);
    expect(screen.getByTestId('sideload-install')).toBeDisabled();
    fireEvent.click(screen.getByTestId('sideload-pick'));
    expect(await screen.findByTestId('sideload-path')).toHaveTextContent(
      '/media/usb/kesta-setup.exe',
    );
    fireEvent.change(screen.getByTestId('sideload-checksum'), { target: { value: ` ${digest} ` } });
    fireEvent.click(screen.getByTestId('sideload-install'));
    const dialog = screen.getByRole('dialog', { name: 'Install kesta-setup.exe?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Install' }));
    expect(await screen.findByTestId('sideload-result-ok')).toHaveTextContent(
      'Verified \u2014 SHA-256 matches (2048 bytes). Installing.',
    );
    expect(fake.invoke).toHaveBeenCalledWith('sideload_import', {
      bundlePath: '/media/usb/kesta-setup.exe',
      expectedSha256: 'ab'.repeat(32),
    });
  });

  const REJECTED = 'Integrity check failed \u2014 bundle rejected, not installed.';
  it.each([
    ['expected checksum must be 64 lowercase hex characters', 'sideload-result-rejected', REJECTED],
    [
      'integrity check failed \u2014 bundle rejected, not installed',
      'sideload-result-rejected',
      REJECTED,
    ],
    ['rate-limited: max 10 calls/sec for `sideload_import`', 'sideload-result-rejected', REJECTED],
    // A bundle that passed its check and could not start: the core's reason, never a rejection.
    [
      'failed to launch verified installer: Permission denied',
      'sideload-result-failed',
      'Verified, but the installer could not be started: Permission denied.',
    ],
  ])("answers the core's %j with %s, until another bundle is chosen", async (said, id, text) => {
    let picks = 0;
    core({
      'platform:dialog:open': () => `/b/${++picks}.exe`,
      sideload_import: () => {
        throw new Error(said);
      },
    });
    render(<EnterpriseTab />);
    fireEvent.click(screen.getByTestId('sideload-pick'));
    await screen.findByTestId('sideload-path');
    fireEvent.change(screen.getByTestId('sideload-checksum'), { target: { value: 'abc' } });
    fireEvent.click(screen.getByTestId('sideload-install'));
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(await screen.findByTestId(id)).toHaveTextContent(text);
    expect(screen.getAllByRole('alert').map((line) => line.textContent)).toEqual([text]);
    fireEvent.click(screen.getByTestId('sideload-pick'));
    await waitFor(() => expect(screen.getByTestId('sideload-path')).toHaveTextContent('/b/2.exe'));
    expect(screen.queryByTestId(id)).toBeNull();
  });

  it('keeps the pick, the digest and the install still while a bundle verifies', async () => {
    let answer: (value: unknown) => void = () => {};
    const fake = core({
      'platform:dialog:open': () => '/b/first.exe',
      sideload_import: () => new Promise((resolve) => (answer = resolve)),
    });
    render(<EnterpriseTab />);
    fireEvent.click(screen.getByTestId('sideload-pick'));
    await screen.findByTestId('sideload-path');
    fireEvent.change(screen.getByTestId('sideload-checksum'), {
      target: { value: 'e'.repeat(64) },
    });
    fireEvent.click(screen.getByTestId('sideload-install'));
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await waitFor(() =>
      expect(screen.getByTestId('sideload-install')).toHaveTextContent('Verifying'),
    );
    for (const id of ['sideload-pick', 'sideload-checksum', 'sideload-install']) {
      expect(screen.getByTestId(id)).toBeDisabled();
    }
    await act(async () => answer({ path: '/b/first.exe', sha256: 'e'.repeat(64), sizeBytes: 9 }));
    expect(screen.getByTestId('sideload-result-ok')).toBeInTheDocument();
    for (const id of ['sideload-pick', 'sideload-checksum', 'sideload-install']) {
      expect(screen.getByTestId(id)).toBeEnabled();
    }
    expect(
      fake.invoke.mock.calls.filter(([command]) => command === 'sideload_import'),
    ).toHaveLength(1);
  });
});

describe('diagnostics', () => {
  it('writes the payload where the user chose, without the proxy credentials', async () => {
    kvStore.set(PROXY_KEY, { scheme: 'http', host: 'bob:hunter2@gate.corp', port: 3128 });
    const fake = core({
      is_installed: (args) => (args?.bundleId === 'orvane.ardel' ? 'installed' : 'not-installed'),
      tessary_health_probe: () => ({ reachable: false, latencyMs: 0 }),
      'platform:dialog:save': () => '/tmp/out/tessary-diagnostics.json',
      export_diagnostics: (args) => args?.path,
    });
    render(<EnterpriseTab />);
    fireEvent.click(screen.getByTestId('diagnostics-export'));
    expect(screen.getByTestId('diagnostics-export')).toHaveTextContent('Building\u2026');
    expect(await screen.findByTestId('diagnostics-done')).toHaveTextContent(
      'Saved to /tmp/out/tessary-diagnostics.json',
    );
    expect(fake.invoke).toHaveBeenCalledWith('platform:dialog:save', {
      defaultPath: 'tessary-diagnostics.json',
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    const call = fake.invoke.mock.calls.find(([command]) => command === 'export_diagnostics')!;
    const json = String(call[1]?.payloadJson);
    expect(json).not.toMatch(/bob|hunter2/);
    const payload = JSON.parse(json);
    expect(payload.proxy).toEqual({ scheme: 'http', host: 'gate.corp', port: 3128 });
    expect(payload.products[2]).toMatchObject({
      key: 'ardel',
      installation: 'installed',
      update: 'unknown',
    });
  });

  it.each([
    ['a cancelled save dialog', () => null, 'Export diagnostics', null],
    [
      'a failing dialog service',
      () => {
        throw new Error('no portal');
      },
      'Export diagnostics',
      'Could not write the diagnostics bundle.',
    ],
  ])('%s writes nothing', async (_case, save, button, error) => {
    const fake = core({ 'platform:dialog:save': save });
    render(<EnterpriseTab />);
    fireEvent.click(screen.getByTestId('diagnostics-export'));
    await waitFor(() => expect(screen.getByTestId('diagnostics-export')).toHaveTextContent(button));
    await act(async () => {});
    if (error) expect(screen.getByTestId('diagnostics-error')).toHaveTextContent(error);
    else expect(screen.queryByTestId('diagnostics-error')).toBeNull();
    expect(fake.invoke.mock.calls.some(([command]) => command === 'export_diagnostics')).toBe(
      false,
    );
  });
});

// Last in this file: it opens the page's one store file, as the shell does at start.
describe('a proxy the store file cannot keep', () => {
  it('says it could not be saved, never "Saved.", and a later save that lasts says "Saved."', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const full = 'cannot write /data/stores/tessary-layout.json: No space left on device';
    const { disk, handlers } = fullDiskStore(full);
    core(handlers);
    await kvStore.hydrate();
    render(<EnterpriseTab />);
    fireEvent.change(screen.getByTestId('proxy-host'), { target: { value: 'gate.corp' } });
    fireEvent.change(screen.getByTestId('proxy-port'), { target: { value: '3128' } });
    fireEvent.click(screen.getByTestId('proxy-save'));
    expect(await screen.findByTestId('proxy-not-saved')).toHaveTextContent(
      `The proxy setting could not be saved: ${full}`,
    );
    expect(screen.queryByTestId('proxy-saved')).toBeNull();
    expect(warn).toHaveBeenCalled();

    disk.full = false;
    fireEvent.click(screen.getByTestId('proxy-save'));
    expect(await screen.findByTestId('proxy-saved')).toHaveTextContent('Saved.');
    expect(screen.queryByTestId('proxy-not-saved')).toBeNull();
  });
});
