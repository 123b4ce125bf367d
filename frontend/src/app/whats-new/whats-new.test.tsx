import { act, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { axeViolations } from '../../test/axe';
import { installFakeCore } from '../../test/fake-core';
import { fakeSite, history, manifest, release } from '../../test/downloads';
import { kvStore } from '../../lib/kv-store';
import { WhatsNewPage } from './WhatsNewPage';

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

afterEach(() => {
  vi.unstubAllGlobals();
  kvStore.remove('launcher:whatsnew:cache');
  window.localStorage.clear();
});

function coreWith(installed: string[]) {
  const core = installFakeCore();
  core.invoke.mockImplementation(async (_command, args) =>
    installed.includes(String(args?.bundleId).replace('orvane.', ''))
      ? 'installed'
      : 'not-installed',
  );
}

describe("What's new", { timeout: 30_000 }, () => {
  it('shows installed products with their notes, the offered update and the timeline; marks read', async () => {
    coreWith(['velmo', 'kesta']);
    vi.stubGlobal(
      'fetch',
      fakeSite({
        '/stable/latest.json': {
          body: manifest('0.2.0', [
            release('0.2.0', ['velmo'], {
              publishedAt: '2026-02-01',
              notes: '## Faster\n- **Sync** twice as fast\n<img src=x onerror=alert(1)>',
            }),
          ]),
        },
        '/stable/release-history.json': {
          body: history('stable', [
            release('0.1.0', ['velmo', 'kesta'], {
              publishedAt: '2026-01-01',
              notes: 'First release',
            }),
          ]),
        },
      }).fetcher,
    );
    render(<WhatsNewPage />);
    expect(screen.getByRole('heading', { name: "What's new" })).toBeInTheDocument();
    expect(screen.getByText('Release notes across your Tessary apps')).toBeInTheDocument();
    await settle();

    const velmo = within(screen.getByTestId('whatsnew-app-velmo'));
    expect(velmo.getByText('v0.1.0 installed')).toBeInTheDocument();
    expect(velmo.getByText('First release')).toBeInTheDocument();
    const offered = within(screen.getByTestId('whatsnew-offered-velmo'));
    expect(offered.getByText('Update available — v0.2.0')).toBeInTheDocument();
    expect(offered.getByText('Sync').tagName).toBe('STRONG');
    expect(offered.getByText('<img src=x onerror=alert(1)>')).toBeInTheDocument();
    expect(document.querySelector('img')).toBeNull();
    // Kesta's latest is 0.1.0, its installed version: no update block.
    expect(screen.queryByTestId('whatsnew-offered-kesta')).toBeNull();

    const rows = [...screen.getByTestId('whats-new-timeline').children];
    expect(rows.map((row) => row.querySelector('p')?.textContent)).toEqual([
      'Velmo v0.2.02026-02-01',
      'Velmo v0.1.02026-01-01',
      'Kesta v0.1.02026-01-01',
    ]);
    expect(await axeViolations()).toEqual([]);
    expect(kvStore.getString('launcher:whatsnew:read:velmo:0.2.0')).toBe('1');
    expect(kvStore.getString('launcher:whatsnew:read:kesta:0.1.0')).toBe('1');
  }, 30_000);

  it('with nothing installed says so', async () => {
    coreWith([]);
    vi.stubGlobal('fetch', fakeSite({}).fetcher);
    render(<WhatsNewPage />);
    await settle();
    expect(
      screen.getByText(
        'No installed Tessary apps yet. Install a product to see its release notes here.',
      ),
    ).toBeInTheDocument();
  });

  it('with every site down and no cache shows the empty texts', async () => {
    coreWith(['ardel']);
    vi.stubGlobal('fetch', fakeSite({}).fetcher);
    render(<WhatsNewPage />);
    await settle();
    expect(screen.getByText('No release notes for this version.')).toBeInTheDocument();
    expect(screen.getByText('No release notes yet.')).toBeInTheDocument();
  });

  it('a corrupted cache counts as none instead of breaking the page', async () => {
    coreWith(['ardel']);
    kvStore.set('launcher:whatsnew:cache', { ardel: { latest: 5, history: 'x' } });
    vi.stubGlobal('fetch', fakeSite({}).fetcher);
    render(<WhatsNewPage />);
    await settle();
    expect(screen.getByText('No release notes yet.')).toBeInTheDocument();
  });
});
