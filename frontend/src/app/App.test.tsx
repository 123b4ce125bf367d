import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kvStore } from '../lib/kv-store';
import { FIRST_VISIT_KEY } from '../lib/onboarding';
import { App } from './App';

// The routes are looked at past the first-run welcome.
beforeEach(() => kvStore.set(FIRST_VISIT_KEY, '1'));
afterEach(() => kvStore.remove(FIRST_VISIT_KEY));

function renderAt(url: string) {
  window.history.replaceState(null, '', url);
  return render(<App />);
}

// Home now renders its product grid first, which takes role queries longer on a busy machine.
const heading = () => screen.findByRole('heading', { level: 1 }, { timeout: 5000 });

describe('App routes', () => {
  // Outside the launcher the session cannot be read, so home shows its "Session unavailable" view.
  it.each([
    ['/', 'Tessary'],
    ['/index.html', 'Tessary'],
    ['/index', 'Tessary'],
    ['/sign-in', 'Tessary'],
    ['/sign-in.html', 'Tessary'],
    ['/settings?tab=general#x', 'Settings'],
    ['/settings/', 'Settings'],
    ['/activity.html', 'Activity'],
    ['/whats-new/', "What's new"],
    ['/404', 'Page not found'],
    ['/404.html', 'Page not found'],
    ['/_not-found', 'Page not found'],
    ['/_not-found.html', 'Page not found'],
    ['/no-such-page', 'Tessary'],
    ['/settings/extra', 'Tessary'],
    ['/activity//', 'Tessary'],
  ])('%s shows %s', async (url, title) => {
    renderAt(url);

    expect((await heading()).textContent).toBe(title);
    expect(screen.getByRole('main').id).toBe('main-content');
  });

  // Loading the app's modules afresh takes its time on a busy machine.
  it(
    'holds the settings route with its placeholder until the screen is there',
    { timeout: 30_000 },
    async () => {
      // A fresh module graph, so the settings screen's code has not been loaded yet.
      vi.resetModules();
      const { App: FreshApp } = await import('./App');
      window.history.replaceState(null, '', '/settings?tab=bridges');
      render(<FreshApp />);

      const placeholder = screen.getByTestId('settings-page-loading');
      expect(placeholder).toBeEmptyDOMElement();
      expect(screen.getByRole('main')).toContainElement(placeholder);
      expect((await heading()).textContent).toBe('Settings');
      expect(screen.queryByTestId('settings-page-loading')).toBeNull();
    },
  );

  it('keeps the address as written', async () => {
    renderAt('/activity.html?x=1#top');
    await heading();

    expect(window.location.pathname + window.location.search + window.location.hash).toBe(
      '/activity.html?x=1#top',
    );
  });

  it('leads from the not-found screen back home inside the same shell', async () => {
    renderAt('/404');
    await heading();
    const titleBar = screen.getByRole('banner');

    const main = within(screen.getByRole('main'));
    expect(main.getByText('404')).toBeTruthy();
    expect(main.getByText('This page doesn\u2019t exist or has moved.')).toBeTruthy();
    const back = main.getByRole('link', { name: 'Back to Home' });
    expect(back.getAttribute('href')).toBe('/');

    fireEvent.click(back);

    expect(await screen.findByText('Session unavailable')).toBeTruthy();
    expect(window.location.pathname).toBe('/');
    expect(screen.getByRole('banner')).toBe(titleBar);
  });
});
