import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kvStore } from '../../lib/kv-store';
import { setHighContrast } from '../../lib/shell';
import { setCadence, setChannel } from '../../lib/updates';
import { installFakeCore, type FakeCore } from '../../test/fake-core';
import { fullDiskStore } from '../../test/full-disk';
import { GeneralTab } from './GeneralTab';

// The setters the tab writes its settings through, watched by spies that call through.
vi.mock('../../lib/updates', async (importOriginal) => {
  const updates = await importOriginal<typeof import('../../lib/updates')>();
  return {
    ...updates,
    setCadence: vi.fn(updates.setCadence),
    setChannel: vi.fn(updates.setChannel),
  };
});
vi.mock('../../lib/shell', async (importOriginal) => {
  const shell = await importOriginal<typeof import('../../lib/shell')>();
  return { ...shell, setHighContrast: vi.fn(shell.setHighContrast) };
});

const KEYS = [
  'launcher:update:cadence',
  'launcher:update:channel:ardel',
  'launcher:update:channel:kesta',
  'tessary:launcher:notifications',
  'tessary:launcher:manifest-cache',
  'tessary:shell:high-contrast',
];

function manifest(version: string, ...apps: string[]) {
  return {
    schemaVersion: 2,
    generatedAt: '2026-12-01T00:00:00Z',
    latest: version,
    releases: [
      {
        version,
        channel: 'beta',
        publishedAt: '2026-12-01T00:00:00Z',
        artifacts: apps.map((app) => ({
          app,
          platform: 'linux',
          arch: 'x64',
          filename: `${app}.run`,
          url: `https://downloads.tessary.app/${app}.run`,
          sha256: 'a'.repeat(64),
          size: 10,
          signed: true,
        })),
      },
    ],
  };
}

type Handler = (args?: Record<string, unknown>) => unknown;

function core(handlers: Record<string, Handler> = {}): FakeCore {
  const fake = installFakeCore();
  fake.invoke.mockImplementation(async (command, args) => {
    const handler = handlers[command];
    if (handler) return handler(args);
    if (command === 'is_installed') return 'not-installed';
    if (command === 'tessary_health_probe') return { reachable: false, latencyMs: 0 };
    if (command === 'platform:autostart:is_enabled') return false;
    return null;
  });
  return fake;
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

  it.each([
    ['the cadence list', 'update-cadence', 'manual', setCadence, ['manual', kvStore]],
    ['a channel list', 'channel-ardel', 'beta', setChannel, ['ardel', 'beta', kvStore]],
    ['the high contrast switch', 'High contrast', true, setHighContrast, [true, kvStore]],
  ] as const)('%s writes through its setter', (_what, control, chosen, setter, call) => {
    vi.mocked(setter).mockClear();
    core();
    render(<GeneralTab />);
    if (typeof chosen === 'boolean') fireEvent.click(screen.getByRole('switch', { name: control }));
    else fireEvent.change(screen.getByTestId(control), { target: { value: chosen } });
    expect(vi.mocked(setter).mock.calls).toEqual([call]);
  });

  it('lists no installed products when none is installed', async () => {
    const fake = core();
    render(<GeneralTab />);
    await waitFor(() =>
      expect(fake.invoke.mock.calls.filter(([c]) => c === 'is_installed')).toHaveLength(4),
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

// Last in this file: it opens the page's one store file, as the shell does at start.
describe('a General-tab setting the store file cannot keep', () => {
  // Each failed write warns, and so do the clean-up writes once the core is gone.
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const full = 'cannot write /data/stores/tessary-layout.json: No space left on device';
  const select = (testId: string, value: string) => () =>
    fireEvent.change(screen.getByTestId(testId), { target: { value } });
  const flip = (name: string) => () => fireEvent.click(screen.getByRole('switch', { name }));
  const value = (testId: string) => (screen.getByTestId(testId) as HTMLSelectElement).value;
  const checked = (name: string) =>
    screen.getByRole('switch', { name }).getAttribute('aria-checked');
  // What the setting is, how it is changed, what it shows after the change, how it is changed back.
  const cases: [string, string, () => void, () => string | null, () => void, string][] = [
    [
      'the update cadence',
      'cadence',
      select('update-cadence', 'daily'),
      () => value('update-cadence'),
      select('update-cadence', 'launch'),
      'The update cadence could not be saved',
    ],
    [
      'a product update channel',
      'channel-ardel',
      select('channel-ardel', 'beta'),
      () => value('channel-ardel'),
      select('channel-ardel', 'stable'),
      'The Ardel update channel could not be saved',
    ],
    [
      'update notifications',
      'notifications',
      flip('Update notifications'),
      () => checked('Update notifications'),
      flip('Update notifications'),
      'The update notifications setting could not be saved',
    ],
    [
      'high contrast',
      'high-contrast',
      flip('High contrast'),
      () => checked('High contrast'),
      flip('High contrast'),
      'The high contrast setting could not be saved',
    ],
  ];
  const chosen = ['daily', 'beta', 'false', 'true'];
  it.each(cases.map((c, i) => [...c, chosen[i]] as const))(
    '%s: says so beside it, keeps what was chosen, and a later change that lasts clears it',
    async (_what, id, change, shown, changeBack, text, expected) => {
      warn.mockClear();
      const { disk, handlers } = fullDiskStore(full);
      core(handlers);
      await kvStore.hydrate();
      const view = render(<GeneralTab />);
      const messages = () =>
        [...view.container.querySelectorAll('[data-testid^="setting-not-saved-"]')].map((m) =>
          m.getAttribute('data-testid'),
        );
      change();
      const message = await screen.findByTestId(`setting-not-saved-${id}`);
      expect(message).toHaveTextContent(`${text}: ${full}`);
      expect(message).toHaveAttribute('role', 'alert');
      expect(messages()).toEqual([`setting-not-saved-${id}`]);
      // What was chosen is shown, and holds for this session.
      expect(shown()).toBe(expected);
      expect(warn).toHaveBeenCalled();

      disk.full = false;
      changeBack();
      await waitFor(() => expect(messages()).toEqual([]));
    },
  );

  it('checks the channels as shown: a choice not kept counts, a value the store got since does not', async () => {
    const { handlers } = fullDiskStore(full);
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith('/beta/latest.json')
        ? Response.json(manifest('0.2.0', 'ardel', 'kesta'))
        : new Response('', { status: 404 }),
    );
    core({ ...handlers, is_installed: () => 'installed' });
    await kvStore.hydrate();
    render(<GeneralTab />);
    select('channel-kesta', 'beta')();
    expect(await screen.findByTestId('setting-not-saved-channel-kesta')).toBeInTheDocument();
    // The store's Ardel channel changes after the tab read it, as when the store file opens late;
    // the tab still shows Stable.
    kvStore.set('launcher:update:channel:ardel', 'beta');
    expect(value('channel-ardel')).toBe('stable');

    fireEvent.click(screen.getByTestId('check-updates-button'));
    const result = await screen.findByTestId('update-check-result');
    expect(result).toHaveTextContent('Kesta \u2014 0.2.0 available');
    expect(result).not.toHaveTextContent('Ardel');
  });

  it('takes an unkept setting along with the next write that lasts, and its message goes', async () => {
    const { disk, handlers } = fullDiskStore(full);
    core(handlers);
    await kvStore.hydrate();
    render(<GeneralTab />);
    flip('Update notifications')();
    expect(await screen.findByTestId('setting-not-saved-notifications')).toBeInTheDocument();
    disk.full = false;
    select('update-cadence', 'daily')();
    await waitFor(() => expect(screen.queryByTestId('setting-not-saved-notifications')).toBeNull());
    expect(screen.queryByTestId('setting-not-saved-cadence')).toBeNull();
    expect(kvStore.waiting('tessary:launcher:notifications')).toBe(false);
  });

  it('speaks only for the latest change of a setting', async () => {
    const saves: ((fail: boolean) => void)[] = [];
    core({
      'platform:store:load': () => ({ entries: {} }),
      'platform:store:save': () =>
        new Promise((resolve, reject) =>
          saves.push((fail) => (fail ? reject('No space left on device') : resolve(null))),
        ),
    });
    await kvStore.hydrate();
    render(<GeneralTab />);
    select('update-cadence', 'daily')();
    select('update-cadence', 'manual')();
    await waitFor(() => expect(saves).toHaveLength(2));
    // The newer write lasts, then the older one's failure arrives: nothing is said.
    await act(async () => saves[1](false));
    await act(async () => saves[0](true));
    expect(screen.queryByTestId('setting-not-saved-cadence')).toBeNull();
    expect(screen.getByTestId('update-cadence')).toHaveValue('manual');
  });
});
