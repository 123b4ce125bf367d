import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from './App';

function renderAt(url: string) {
  window.history.replaceState(null, '', url);
  return render(<App />);
}

describe('App routes', () => {
  it.each([
    ['/', 'Products'],
    ['/index.html', 'Products'],
    ['/sign-in', 'Sign in'],
    ['/sign-in.html', 'Sign in'],
    ['/settings?tab=general#x', 'Settings'],
    ['/settings/', 'Settings'],
    ['/activity.html', 'Activity'],
    ['/whats-new/', "What's new"],
    ['/404', 'Page not found'],
    ['/404.html', 'Page not found'],
    ['/_not-found', 'Page not found'],
    ['/_not-found.html', 'Page not found'],
    ['/no-such-page', 'Page not found'],
    ['/settings/extra', 'Page not found'],
  ])('%s shows %s', (url, heading) => {
    renderAt(url);

    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
    expect(screen.getByRole('main').id).toBe('main-content');
  });

  it('keeps the address as written', () => {
    renderAt('/activity.html?x=1#top');

    expect(window.location.pathname + window.location.search + window.location.hash).toBe(
      '/activity.html?x=1#top',
    );
  });

  it('leads from the not-found screen back home inside the same shell', () => {
    renderAt('/missing');
    const titleBar = screen.getByRole('banner');

    expect(screen.getByText('404')).toBeTruthy();
    expect(screen.getByText('This page doesn\u2019t exist or has moved.')).toBeTruthy();
    const back = screen.getByRole('link', { name: 'Back to Home' });
    expect(back.getAttribute('href')).toBe('/');

    fireEvent.click(back);

    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Products');
    expect(window.location.pathname).toBe('/');
    expect(screen.getByRole('banner')).toBe(titleBar);
  });
});
