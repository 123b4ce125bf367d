import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kvStore } from '../../lib/kv-store';
import { FIRST_VISIT_KEY } from '../../lib/onboarding';
import { installFakeCore } from '../../test/fake-core';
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

beforeEach(() => {
  // The page's one store opens against whichever stand-in channel a test installed; its later
  // background writes to a channel already removed only warn.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  // The shell past its first-run welcome, whose key guard would hold the keys typed here.
  kvStore.set(FIRST_VISIT_KEY, '1');
});

afterEach(async () => {
  delete (navigator as { platform?: string }).platform;
  for (const key of [
    'tessary:launcher:proxy',
    'tessary:launcher-activity-bar-expanded',
    FIRST_VISIT_KEY,
  ]) {
    kvStore.remove(key);
  }
  await new Promise((resolve) => setTimeout(resolve, 0));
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
    if (withGlobals) installFakeCore();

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
    const core = installFakeCore();
    renderShell();

    fireEvent.click(screen.getByRole('button', { name }));

    for (const [key, spy] of Object.entries(core.window)) {
      expect(spy).toHaveBeenCalledTimes(key === operation ? 1 : 0);
    }
  });

  it('does nothing when the globals lack a window', () => {
    setPlatform('Linux x86_64');
    installFakeCore({ window: undefined });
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
    const core = installFakeCore();
    renderShell();

    fireEvent.mouseDown(target(), { button: 0 });

    expect(core.window.startDragging).toHaveBeenCalledTimes(drags);
  });

  it('ignores presses of other mouse buttons', () => {
    const core = installFakeCore();
    renderShell();

    fireEvent.mouseDown(screen.getByRole('banner'), { button: 2 });

    expect(core.window.startDragging).not.toHaveBeenCalled();
  });

  it('links the brand mark home', () => {
    renderShell();

    const home = screen.getByRole('link', { name: 'Tessary home' });
    expect(home.getAttribute('href')).toBe('/');
    expect(home.querySelector('img')!.getAttribute('src')).toBe('/brand-mark.png');
  });
});

const press = (init: KeyboardEventInit, target: Element | Window = window) =>
  fireEvent.keyDown(target, init);
const palette = () => screen.queryByRole('dialog', { name: 'Command palette' });
const paletteInput = () => screen.getByRole('combobox', { name: 'Search commands' });
const optionLabels = () =>
  screen.queryAllByRole('option').map((option) => option.firstElementChild!.textContent);

describe('keyboard shortcuts', () => {
  it('Ctrl+K opens and closes the palette, also from a text field', async () => {
    renderShell();
    const field = screen.getByRole('textbox', { name: 'Field' });

    const opened = press({ key: 'k', ctrlKey: true }, field);
    expect(opened).toBe(false); // default suppressed
    expect(palette()).not.toBeNull();
    await waitFor(() => expect(paletteInput()).toHaveFocus());

    press({ key: 'K', metaKey: true, shiftKey: true }, paletteInput());
    expect(palette()).toBeNull();
  });

  it.each([
    ['the page', () => document.body, { key: ',', ctrlKey: true }, '/settings'],
    ['the page with Cmd', () => document.body, { key: ',', metaKey: true }, '/settings'],
    ['the page with Shift', () => document.body, { key: ',', ctrlKey: true, shiftKey: true }, '/'],
    ['the page with Alt', () => document.body, { key: ',', ctrlKey: true, altKey: true }, '/'],
    [
      'a text field',
      () => screen.getByRole('textbox', { name: 'Field' }),
      { key: ',', ctrlKey: true },
      '/',
    ],
  ])('Ctrl+, from %s leads to %s', (_case, target, init, path) => {
    renderShell('/');
    press(init, target());
    expect(screen.getByTestId('where').textContent).toBe(path);
  });
});

describe('command palette', () => {
  async function openPalette() {
    press({ key: 'k', ctrlKey: true });
    await waitFor(() => expect(paletteInput()).toHaveFocus());
  }

  it('lists the launcher entries in order with the first selected', async () => {
    renderShell();
    await openPalette();

    expect(optionLabels()).toEqual([
      'Open Velmo',
      'Open Kesta',
      'Open Ardel',
      'Open Sibbe',
      'Home',
      "What's new",
      'Settings',
      'Help',
      'Sign out',
    ]);
    expect(screen.getAllByRole('option')[0]).toHaveAttribute('aria-selected', 'true');
    expect(paletteInput()).toHaveAttribute('placeholder', 'Open a product or run a command…');
    expect(palette()).toHaveAccessibleDescription(
      'Type a command to run, or use arrow keys to browse.',
    );
  });

  it.each([
    ['open', ['Open Velmo', 'Open Kesta', 'Open Ardel', 'Open Sibbe'], null],
    ['launcher', ['Home', "What's new", 'Settings', 'Help'], null],
    ['>sign', ['Sign out'], 'Commands'],
    ['@', [], 'Symbols'],
    ['zzz', [], null],
  ])('typing %j lists %j', async (query, labels, chip) => {
    renderShell();
    await openPalette();

    fireEvent.change(paletteInput(), { target: { value: query } });

    expect(optionLabels()).toEqual(labels);
    if (chip) expect(within(palette()!).getByText(chip)).toBeInTheDocument();
    if (labels.length === 0) {
      expect(
        within(palette()!).getByText(query === '@' ? 'No symbols match.' : 'No commands match.'),
      ).toBeInTheDocument();
    }
  });

  it('shows the legend for "?", and Escape then clears the query and stays open', async () => {
    renderShell();
    await openPalette();
    fireEvent.change(paletteInput(), { target: { value: '?' } });
    expect(within(palette()!).getByRole('heading', { name: 'Prefix legend' })).toBeInTheDocument();
    expect(within(palette()!).getByText('Show all keyboard shortcuts.')).toBeInTheDocument();
    const laterHandler = vi.fn((event: KeyboardEvent) => event.defaultPrevented);
    window.addEventListener('keydown', laterHandler);

    press({ key: 'Escape' }, paletteInput());
    expect(palette()).not.toBeNull();
    expect(paletteInput()).toHaveValue('');

    press({ key: 'Escape' }, paletteInput());
    expect(palette()).toBeNull();
    window.removeEventListener('keydown', laterHandler);
    // Both presses reached the outer handler already marked handled.
    expect(laterHandler.mock.results.map((r) => r.value)).toEqual([true, true]);
  });

  it('moves the selection with the arrows, wrapping at both ends', async () => {
    renderShell();
    await openPalette();
    const selected = () =>
      screen.getAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true');

    press({ key: 'ArrowUp' }, paletteInput());
    expect(selected()).toBe(8);
    press({ key: 'ArrowDown' }, paletteInput());
    expect(selected()).toBe(0);
    press({ key: 'ArrowDown' }, paletteInput());
    expect(selected()).toBe(1);
    fireEvent.change(paletteInput(), { target: { value: 'sign' } });
    expect(selected()).toBe(0);
  });

  it('keeps the entry it shows selected while the list shrinks and grows', async () => {
    renderShell();
    await openPalette();
    const selected = () => {
      const option = screen.getAllByRole('option').find((o) => o.ariaSelected === 'true')!;
      expect(paletteInput()).toHaveAttribute('aria-activedescendant', option.id);
      return option.firstElementChild!.textContent;
    };
    press({ key: 'ArrowUp' }, paletteInput());
    expect(selected()).toBe('Sign out');
    for (const [query, label] of [
      ['open', 'Open Sibbe'],
      ['', 'Open Sibbe'],
      ['launcher', 'Help'],
      ['', 'Help'],
    ]) {
      fireEvent.change(paletteInput(), { target: { value: query } });
      expect(selected()).toBe(label);
    }
    press({ key: 'ArrowDown' }, paletteInput());
    expect(selected()).toBe('Sign out');
  });

  it.each([
    [
      'Settings',
      'navigates',
      () => expect(screen.getByTestId('where').textContent).toBe('/settings'),
    ],
    [
      "What's new",
      'navigates',
      () => expect(screen.getByTestId('where').textContent).toBe('/whats-new'),
    ],
  ])('Enter on %s %s after closing', async (label) => {
    renderShell('/activity');
    await openPalette();
    fireEvent.change(paletteInput(), { target: { value: label } });
    press({ key: 'Enter' }, paletteInput());
    expect(palette()).toBeNull();
    await waitFor(() =>
      expect(screen.getByTestId('where').textContent).toBe(
        label === 'Settings' ? '/settings' : '/whats-new',
      ),
    );
  });

  it.each([
    ['Open Ardel', ['open_product_url', { url: 'tessary-ardel://' }]],
    ['Sign out', ['sign_out']],
  ])('a click on %s calls the launcher and ignores the answer', async (label, call) => {
    const core = installFakeCore();
    core.invoke.mockImplementation(async (command) => {
      if (command === 'platform:store:load') return { entries: {} };
      if (command === 'tessary_health_probe') return { reachable: false, latencyMs: 0 };
      throw 'refused';
    });
    renderShell();
    await openPalette();

    fireEvent.click(screen.getByRole('option', { name: new RegExp(label) }));

    expect(palette()).toBeNull();
    await waitFor(() => expect(core.invoke).toHaveBeenCalledWith(...call));
  });

  it('gives the focus back to where it was when closed', async () => {
    renderShell();
    const field = screen.getByRole('textbox', { name: 'Field' });
    field.focus();
    press({ key: 'k', ctrlKey: true }, field);
    await waitFor(() => expect(paletteInput()).toHaveFocus());
    press({ key: 'Escape' }, paletteInput());
    await waitFor(() => expect(field).toHaveFocus());
  });
});

describe('breadcrumb and activity bar', () => {
  it.each([
    ['/', [], 'Products'],
    ['/whats-new', ['Whats New'], null],
    ['/whats-new.html', ['Whats New'], null],
    ['/activity/', ['Activity'], 'Activity'],
    ['/settings?tab=general', ['Settings'], null],
    ['/sign-in', ['Sign In'], null],
    ['/nope', [], 'Products'],
  ])('%s: crumbs %j, active item %s', (path, crumbs, active) => {
    renderShell(path);

    const nav = screen.queryByRole('navigation', { name: 'Breadcrumb' });
    if (crumbs.length === 0) expect(nav).toBeNull();
    else {
      expect(
        within(nav!)
          .getAllByRole('listitem')
          .map((li) => li.textContent),
      ).toEqual(crumbs);
      expect(within(nav!).getByText(crumbs[crumbs.length - 1])).toHaveAttribute(
        'aria-current',
        'page',
      );
    }
    const bar = screen.getByRole('navigation', { name: 'Activity bar' });
    const pressed = within(bar)
      .getAllByRole('button')
      .filter((b) => b.getAttribute('aria-pressed') === 'true')
      .map((b) => b.getAttribute('aria-label') ?? b.textContent);
    expect(pressed).toEqual(active ? [active] : []);
  });

  it.each([
    [null, false],
    ['TRUE', false],
    ['true', true],
  ])('a stored expanded key %j shows the labelled bar: %s', (stored, expanded) => {
    if (stored !== null) kvStore.set('tessary:launcher-activity-bar-expanded', stored);
    renderShell();
    const bar = within(screen.getByRole('navigation', { name: 'Activity bar' }));

    expect(bar.queryByText('Tessary') !== null).toBe(expanded);
    expect(bar.getByRole('button', { name: 'Activity' })).toBeInTheDocument();
  });

  it('navigates from an item', () => {
    renderShell('/settings');
    fireEvent.click(screen.getByRole('button', { name: 'Activity' }));
    expect(screen.getByTestId('where').textContent).toBe('/activity');
  });
});

describe('status bar', () => {
  const status = () => within(screen.getByRole('contentinfo'));

  it.each([
    [
      true,
      '{"scheme":"http","host":"proxy.local","port":3128}',
      'Proxied',
      'Egress via the configured proxy',
    ],
    [
      true,
      '{"scheme":"socks5","host":"proxy.local","port":3128}',
      'Direct',
      'Direct network egress',
    ],
    [true, null, 'Direct', 'Direct network egress'],
    [
      false,
      '{"scheme":"http","host":"proxy.local","port":3128}',
      'Zero-egress',
      'Air-gapped: no network egress',
    ],
  ])('online %s with stored proxy %s shows %s', (online, stored, text, tooltip) => {
    if (stored !== null) kvStore.set('tessary:launcher:proxy', stored);
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(online);
    renderShell();

    expect(status().getByText(text)).toHaveAttribute('title', tooltip);
  });

  it('follows the online and offline events', () => {
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    renderShell();
    expect(status().getByText('Direct')).toBeInTheDocument();

    onLine.mockReturnValue(false);
    fireEvent(window, new Event('offline'));
    expect(status().getByText('Zero-egress')).toBeInTheDocument();
  });

  it('shows the bridge chip, the running count, the palette hint and the version', async () => {
    setPlatform('Linux x86_64');
    const core = installFakeCore();
    core.invoke.mockImplementation(async (command, args) => {
      if (command === 'platform:store:load') return { entries: {} };
      return { reachable: args?.port === 5100 || args?.port === 5102, latencyMs: 1 };
    });
    renderShell();

    expect(status().getByText('Bridge online')).toBeInTheDocument();
    expect(status().getByText('0 running')).toBeInTheDocument();
    expect(await status().findByText('2 running')).toBeInTheDocument();
    expect(status().getByText('Command palette')).toContainHTML('<kbd');
    expect(status().getByText('Ctrl K')).toBeInTheDocument();
    expect(status().getByText('Tessary v0.1.0')).toBeInTheDocument();
  });
});
