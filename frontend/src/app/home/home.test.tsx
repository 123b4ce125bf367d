import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeSite, history, manifest, release } from '../../test/downloads';
import { axeViolations } from '../../test/axe';
import { installFakeCore } from '../../test/fake-core';
import { kvStore } from '../../lib/kv-store';
import type { Session } from '../../lib/session';
import { HomePage } from './HomePage';
import { HomeSignedIn } from './HomeSignedIn';
import { ProductGrid, type ProductCardState } from './ProductGrid';

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

const SESSION: Session = {
  access_token: 'token',
  expires_at: 4_000_000_000,
  user: { id: 'u', email: 'ada@example.test', email_verified: true, created_at: '2026-01-01' },
};

const KEYS = [
  'tessary:launcher:notifications',
  'tessary:launcher:manifest-cache',
  'launcher:whatsnew:cache',
  'tessary:launcher:announced-updates',
  'tessary:launcher:installed-version:velmo',
];
afterEach(() => {
  vi.unstubAllGlobals();
  for (const key of KEYS) kvStore.remove(key);
  window.localStorage.clear();
});

// A core where the given products are installed; every other command answers null.
function coreWith(installed: string[]) {
  const core = installFakeCore();
  core.invoke.mockImplementation(async (command, args) => {
    if (command === 'is_installed') {
      return installed.includes(String(args?.bundleId).replace('orvane.', ''))
        ? 'installed'
        : 'not-installed';
    }
    if (command === 'tessary_health_probe') return { reachable: false, latencyMs: 0 };
    return null;
  });
  return core;
}

function serveLatest(apps: string[], version = '0.2.0') {
  const site = fakeSite({
    '/stable/latest.json': { body: manifest(version, [release(version, apps)]) },
    '/stable/release-history.json': { body: history('stable', []) },
  });
  vi.stubGlobal('fetch', site.fetcher);
  return site;
}

const homeTree = () => (
  <MemoryRouter initialEntries={['/']}>
    <Routes>
      <Route path="/" element={<HomeSignedIn session={SESSION} />} />
      <Route path="/whats-new" element={<p>whats new page</p>} />
    </Routes>
  </MemoryRouter>
);

const renderHome = () => render(homeTree());

const notifications = (bridge: ReturnType<typeof installFakeCore>) =>
  bridge.invoke.mock.calls.filter(([c]) => c === 'notify_update_available').map(([, a]) => a);

describe('signed-in home', { timeout: 30_000 }, () => {
  it('with nothing installed: four "Not installed" cards, the coming-soon card, no Update all', async () => {
    coreWith([]);
    serveLatest(['velmo']);
    renderHome();
    expect(screen.getByText('Signed in as ada@example.test')).toBeInTheDocument();
    expect(
      within(screen.getByTestId('product-card-velmo')).getByText('Checking…'),
    ).toBeInTheDocument();
    await settle();
    for (const key of ['velmo', 'kesta', 'ardel', 'sibbe']) {
      const card = within(screen.getByTestId(`product-card-${key}`));
      expect(card.getByText('Not installed')).toBeInTheDocument();
      expect(card.getByText('Not installed — Open will offer to install')).toBeInTheDocument();
    }
    const verent = within(screen.getByTestId('product-card-verent'));
    expect(verent.getByText('Coming soon')).toBeInTheDocument();
    expect(verent.queryByRole('button')).toBeNull();
    expect(screen.queryByRole('button', { name: /Update all/ })).toBeNull();
  });

  it('Open on a product that is not installed opens the install dialog', async () => {
    coreWith([]);
    serveLatest([]);
    renderHome();
    await settle();
    await userEvent.click(screen.getByRole('button', { name: 'Open Kesta' }));
    await settle();
    expect(screen.getByRole('dialog', { name: 'Install Kesta' })).toBeInTheDocument();
  });

  it('has no accessibility rule violations, with the install dialog open too', async () => {
    coreWith(['velmo']);
    serveLatest(['velmo']);
    renderHome();
    await settle();
    expect(await axeViolations()).toEqual([]);
    await userEvent.click(screen.getByRole('button', { name: 'Open Kesta' }));
    await settle();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(await axeViolations()).toEqual([]);
  }, 30_000);

  it('Open on an installed product opens its scheme', async () => {
    const bridge = coreWith(['ardel']);
    serveLatest([]);
    renderHome();
    await settle();
    await userEvent.click(screen.getByRole('button', { name: 'Open Ardel' }));
    expect(bridge.invoke).toHaveBeenCalledWith('open_product_url', { url: 'tessary-ardel://' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('two installed products with updates: Update all (2), badges, one notification each', async () => {
    const bridge = coreWith(['velmo', 'sibbe']);
    serveLatest(['velmo', 'sibbe', 'kesta']);
    const view = renderHome();
    await settle();
    expect(screen.getByRole('button', { name: 'Update all (2)' })).toBeInTheDocument();
    for (const key of ['velmo', 'sibbe']) {
      const card = within(screen.getByTestId(`product-card-${key}`));
      expect(card.getByText('Update available')).toBeInTheDocument();
      expect(card.getByRole('button', { name: /^Update / })).toBeInTheDocument();
    }
    expect(
      within(screen.getByTestId('product-card-kesta')).queryByText('Update available'),
    ).toBeNull();
    expect(notifications(bridge)).toEqual([
      { product: 'Velmo', version: '0.2.0' },
      { product: 'Sibbe', version: '0.2.0' },
    ]);
    // Re-rendering the same view announces nothing again.
    view.rerender(homeTree());
    await settle();
    expect(notifications(bridge)).toHaveLength(2);
    await userEvent.click(screen.getByRole('button', { name: 'Update all (2)' }));
    await settle();
    // Both ran (this core saves no file, so both fail) and the summary names them by key.
    expect(screen.getByRole('dialog', { name: 'Update summary' })).toBeInTheDocument();
    expect(screen.getByText('Download interrupted — velmo')).toBeInTheDocument();
    expect(screen.getByText('Download interrupted — sibbe')).toBeInTheDocument();
  });

  it('with notifications off announces nothing; a new view after switching on does', async () => {
    kvStore.set('tessary:launcher:notifications', 'false');
    const bridge = coreWith(['velmo']);
    serveLatest(['velmo']);
    const first = renderHome();
    await settle();
    expect(screen.getByText('Update available')).toBeInTheDocument();
    expect(notifications(bridge)).toEqual([]);
    first.unmount();
    kvStore.set('tessary:launcher:notifications', 'true');
    renderHome();
    await settle();
    expect(notifications(bridge)).toEqual([{ product: 'Velmo', version: '0.2.0' }]);
  });

  // Each render is a new view: the home page shown again, or the window reloaded. An older store
  // that still holds a record of announced releases changes nothing.
  it('announces a pending update again in every new view, and stores nothing of it', async () => {
    kvStore.set('tessary:launcher:announced-updates', { velmo: '0.2.0' });
    const bridge = coreWith(['velmo']);
    serveLatest(['velmo']);
    for (let view = 0; view < 2; view += 1) {
      const shown = renderHome();
      await settle();
      shown.unmount();
    }
    expect(notifications(bridge)).toEqual([
      { product: 'Velmo', version: '0.2.0' },
      { product: 'Velmo', version: '0.2.0' },
    ]);
    expect(kvStore.getString('tessary:launcher:announced-updates')).toBe('{"velmo":"0.2.0"}');
  });

  it('a product updated to the latest version offers no update', async () => {
    kvStore.set('tessary:launcher:installed-version:velmo', '0.2.0');
    const bridge = coreWith(['velmo']);
    serveLatest(['velmo']);
    renderHome();
    await settle();
    expect(screen.getByTestId('product-card-velmo')).toHaveTextContent('Installed on this machine');
    expect(screen.queryByText('Update available')).toBeNull();
    expect(screen.queryByRole('button', { name: /Update all/ })).toBeNull();
    expect(notifications(bridge)).toEqual([]);
  });

  it("shows the What's new badge until the notes are read, and navigates there", async () => {
    coreWith(['velmo']);
    serveLatest(['velmo']);
    renderHome();
    await settle();
    expect(screen.getByRole('img', { name: 'Unread release notes' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /What's new/ }));
    expect(screen.getByText('whats new page')).toBeInTheDocument();
  });

  it('signs out from the header', async () => {
    const bridge = coreWith([]);
    serveLatest([]);
    renderHome();
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(bridge.invoke).toHaveBeenCalledWith('sign_out');
  });
});

describe('product grid', { timeout: 30_000 }, () => {
  const ready = (installation: 'installed' | 'not-installed' | 'unknown'): ProductCardState => ({
    status: 'ready',
    installation,
  });

  it.each([
    ['installed', 'healthy', 'Running', 'Installed on this machine'],
    ['installed', 'unreachable', 'Installed', 'Installed on this machine'],
    ['not-installed', 'healthy', 'Not installed', 'Not installed — Open will offer to install'],
    ['unknown', 'healthy', 'Checking…', 'Installation status unavailable'],
  ] as const)('%s and %s: chip %j, line %j', (installation, health, chip, line) => {
    installFakeCore();
    render(
      <MemoryRouter>
        <ProductGrid
          cardStates={{
            velmo: ready(installation),
            kesta: ready('unknown'),
            ardel: ready('unknown'),
            sibbe: ready('unknown'),
          }}
          healthByKey={{
            velmo: health,
            kesta: 'unreachable',
            ardel: 'unreachable',
            sibbe: 'unreachable',
          }}
        />
      </MemoryRouter>,
    );
    const card = within(screen.getByTestId('product-card-velmo'));
    expect(card.getByText(chip)).toBeInTheDocument();
    expect(card.getByText(line)).toBeInTheDocument();
  });
});

describe('home page by session', { timeout: 30_000 }, () => {
  function renderPage() {
    return render(
      <MemoryRouter>
        <HomePage />
      </MemoryRouter>,
    );
  }

  it('while the session is read: checking cards, nothing to update', () => {
    const core = installFakeCore();
    core.invoke.mockImplementation(() => new Promise(() => {}));
    renderPage();
    expect(screen.getByText('Checking your session…')).toBeInTheDocument();
    const card = within(screen.getByTestId('product-card-sibbe'));
    expect(card.getByText('Checking…')).toBeInTheDocument();
    expect(card.getByText('Installation status unavailable')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('without a command channel: the banner with Retry, cards unavailable, Open still enabled', async () => {
    renderPage();
    await settle();
    expect(screen.getByText('Session unavailable')).toBeInTheDocument();
    expect(
      within(screen.getByRole('alert')).getByRole('button', { name: 'Retry' }),
    ).toBeInTheDocument();
    expect(screen.getAllByText('Installation status unavailable')).toHaveLength(4);
    expect(screen.getByRole('button', { name: 'Open Velmo' })).toBeEnabled();
  });

  it('signed out: the sign-in screen; signed in: the products', async () => {
    const bridge = coreWith([]);
    serveLatest([]);
    renderPage();
    await settle();
    expect(screen.getByRole('button', { name: 'Sign in with Tessary' })).toBeInTheDocument();
    cleanup();
    bridge.invoke.mockImplementation(async (command) =>
      command === 'get_session' ? SESSION : 'not-installed',
    );
    renderPage();
    await settle();
    expect(screen.getByText('Signed in as ada@example.test')).toBeInTheDocument();
    expect(screen.getAllByText('Not installed')).toHaveLength(4);
  });
});
