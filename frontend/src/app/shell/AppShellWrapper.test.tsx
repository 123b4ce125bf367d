import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { kvStore } from '../../lib/kv-store';
import { installBridge } from '../../test/bridge';
import { AppShellWrapper } from './AppShellWrapper';

function setPlatform(platform: string) {
  Object.defineProperty(navigator, 'platform', { value: platform, configurable: true });
}

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function renderShell(path = '/') {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AppShellWrapper>
        <input aria-label="Field" />
        <Where />
      </AppShellWrapper>
    </MemoryRouter>,
  );
}

const CONTROL_NAMES = ['Minimize', 'Maximize', 'Close'];

afterEach(() => {
  delete (navigator as { platform?: string }).platform;
  for (const key of ['tessary:launcher:proxy', 'tessary:launcher-activity-bar-expanded']) {
    kvStore.remove(key);
  }
  vi.restoreAllMocks();
});

describe('window controls', () => {
  it.each([
    ['Linux x86_64', true, true],
    ['Win32', true, true],
    ['', true, true],
    ['MacIntel', true, false],
    ['macintosh', true, false],
    ['iPhone', true, false],
    ['iPad', true, false],
    ['iPod touch', true, false],
    ['Linux x86_64', false, false],
  ])('platform %j with globals %s: drawn %s', (platform, withGlobals, drawn) => {
    setPlatform(platform);
    if (withGlobals) installBridge();

    renderShell();

    for (const name of CONTROL_NAMES) {
      const button = screen.queryByRole('button', { name });
      if (drawn) {
        expect(button).not.toBeNull();
        expect(button!.getAttribute('title')).toBe(name);
      } else {
        expect(button).toBeNull();
      }
    }
  });

  it.each([
    ['Minimize', 'minimize'],
    ['Maximize', 'toggleMaximize'],
    ['Close', 'close'],
  ] as const)('%s calls %s and nothing else', (name, operation) => {
    setPlatform('Linux x86_64');
    const bridge = installBridge();
    renderShell();

    fireEvent.click(screen.getByRole('button', { name }));

    for (const [key, spy] of Object.entries(bridge.window)) {
      expect(spy).toHaveBeenCalledTimes(key === operation ? 1 : 0);
    }
  });

  it('does nothing when the globals lack a window', () => {
    setPlatform('Linux x86_64');
    installBridge({ window: undefined });
    renderShell();

    for (const name of CONTROL_NAMES) {
      expect(() => fireEvent.click(screen.getByRole('button', { name }))).not.toThrow();
    }
  });
});

describe('title bar dragging', () => {
  it.each([
    ['the bar itself', () => screen.getByRole('banner'), 1],
    [
      'the brand mark image',
      () => screen.getByRole('link', { name: 'Tessary home' }).firstElementChild!,
      0,
    ],
    ['a window control', () => screen.getByRole('button', { name: 'Close' }), 0],
  ])('a press on %s starts dragging %i time(s)', (_case, target, drags) => {
    setPlatform('Linux x86_64');
    const bridge = installBridge();
    renderShell();

    fireEvent.mouseDown(target(), { button: 0 });

    expect(bridge.window.startDragging).toHaveBeenCalledTimes(drags);
  });

  it('ignores presses of other mouse buttons', () => {
    const bridge = installBridge();
    renderShell();

    fireEvent.mouseDown(screen.getByRole('banner'), { button: 2 });

    expect(bridge.window.startDragging).not.toHaveBeenCalled();
  });

  it('links the brand mark home', () => {
    renderShell();

    const home = screen.getByRole('link', { name: 'Tessary home' });
    expect(home.getAttribute('href')).toBe('/');
    expect(home.querySelector('img')!.getAttribute('src')).toBe('/brand-mark.png');
  });
});
