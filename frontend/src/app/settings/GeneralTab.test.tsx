import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kvStore } from '../../lib/kv-store';
import { installBridge, type BridgeStub } from '../../test/bridge';
import { GeneralTab } from './GeneralTab';

const KEYS = [
  'launcher:update:cadence',
  'launcher:update:channel:ardel',
  'tessary:launcher:notifications',
  'tessary:launcher:manifest-cache',
  'tessary:shell:high-contrast',
];

function manifest(version: string, app: string) {
  return {
    schemaVersion: 2,
    generatedAt: '2026-12-01T00:00:00Z',
    latest: version,
    releases: [
      {
        version,
        channel: 'beta',
        publishedAt: '2026-12-01T00:00:00Z',
        artifacts: [
          {
            app,
            platform: 'linux',
            arch: 'x64',
            filename: `${app}.run`,
            url: `https://downloads.tessary.app/${app}.run`,
            sha256: 'a'.repeat(64),
            size: 10,
            signed: true,
          },
        ],
      },
    ],
  };
}

type Handler = (args?: Record<string, unknown>) => unknown;

function core(handlers: Record<string, Handler> = {}): BridgeStub {
  const bridge = installBridge();
  bridge.invoke.mockImplementation(async (command, args) => {
    const handler = handlers[command];
    if (handler) return handler(args);
    if (command === 'is_installed') return 'not-installed';
    if (command === 'tessary_health_probe') return { reachable: false, latencyMs: 0 };
    if (command === 'platform:autostart:is_enabled') return false;
    return null;
  });
  return bridge;
}

const fetchMock = vi.fn(async (_url: string) => new Response('', { status: 503 }));

beforeEach(() => {
  KEYS.forEach((key) => kvStore.remove(key));
  fetchMock.mockClear();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  KEYS.forEach((key) => kvStore.remove(key));
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute('data-contrast');
});

describe('GeneralTab', () => {
  it('moves launch at login at once and back when the platform refuses', async () => {
    let release!: () => void;
    core({
      'platform:autostart:enable': () =>
        new Promise((_resolve, reject) => (release = () => reject('no autostart folder'))),
    });
    render(<GeneralTab />);
    const toggle = screen.getByRole('switch', { name: 'Launch Tessary on login' });
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    await act(async () => release());
    expect(toggle).toHaveAttribute('aria-checked', 'false');
  });

  it('stores notifications, cadence and high contrast as they change', () => {
    core();
    render(<GeneralTab />);
    fireEvent.click(screen.getByRole('switch', { name: 'Update notifications' }));
    expect(kvStore.getString('tessary:launcher:notifications')).toBe('false');
    fireEvent.change(screen.getByTestId('update-cadence'), { target: { value: 'manual' } });
    expect(kvStore.getString('launcher:update:cadence')).toBe('manual');
    expect(screen.getByTestId('update-cadence')).toHaveValue('manual');
    fireEvent.click(screen.getByRole('switch', { name: 'High contrast' }));
    expect(document.documentElement).toHaveAttribute('data-contrast', 'high');
    expect(kvStore.getString('tessary:shell:high-contrast')).toBe('true');
  });

  it('lists no installed products when none is installed', async () => {
    const bridge = core();
    render(<GeneralTab />);
    await waitFor(() =>
      expect(bridge.invoke.mock.calls.filter(([c]) => c === 'is_installed')).toHaveLength(4),
    );
    expect(screen.queryByTestId('installed-products')).toBeNull();
    expect(screen.queryByText('Installed products')).toBeNull();
  });

  it('offers uninstall for an installed product', async () => {
    core({
      is_installed: (args) => (args?.bundleId === 'orvane.sibbe' ? 'installed' : 'not-installed'),
    });
    render(<GeneralTab />);
    const list = await screen.findByTestId('installed-products');
    expect(list).toHaveTextContent('Sibbe \u2014 0.1.0');
    fireEvent.click(within(list).getByTestId('uninstall-sibbe'));
    expect(screen.getByRole('dialog', { name: 'Uninstall Sibbe 0.1.0' })).toBeInTheDocument();
  });

  it('says it could not check when no manifest was read and nothing is cached', async () => {
    core({ is_installed: () => 'installed' });
    render(<GeneralTab />);
    fireEvent.click(screen.getByTestId('check-updates-button'));
    expect(screen.getByTestId('check-updates-button')).toHaveTextContent('Checking\u2026');
    expect(await screen.findByTestId('update-check-result')).toHaveTextContent(
      "Couldn't check for updates right now. Try again later.",
    );
  });

  it('says everything is up to date when the cache was read', async () => {
    kvStore.set('tessary:launcher:manifest-cache', { ardel: '0.1.0' });
    core({ is_installed: () => 'installed' });
    render(<GeneralTab />);
    fireEvent.click(screen.getByTestId('check-updates-button'));
    expect(await screen.findByTestId('update-check-result')).toHaveTextContent(
      "Everything's up to date.",
    );
  });

  it('checks the channel chosen here and opens the update dialog for an offered update', async () => {
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith('/beta/latest.json')
        ? Response.json(manifest('0.2.0', 'ardel'))
        : new Response('', { status: 404 }),
    );
    core({
      is_installed: (args) => (args?.bundleId === 'orvane.ardel' ? 'installed' : 'not-installed'),
    });
    render(<GeneralTab />);
    fireEvent.change(screen.getByTestId('channel-ardel'), { target: { value: 'beta' } });
    expect(kvStore.getString('launcher:update:channel:ardel')).toBe('beta');
    fireEvent.click(screen.getByTestId('check-updates-button'));
    const result = await screen.findByTestId('update-check-result');
    expect(result).toHaveTextContent('Ardel \u2014 0.2.0 available');
    fireEvent.click(within(result).getByTestId('get-update-ardel'));
    expect(
      await screen.findByRole('dialog', { name: /Update Ardel to 0\.2\.0/ }),
    ).toBeInTheDocument();
  });
});
