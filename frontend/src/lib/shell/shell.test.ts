import { afterEach, describe, expect, it, vi } from 'vitest';
import { createKvStore, type KvStore } from '../kv-store';
import { fullDiskKvStore } from '../../test/full-disk';
import {
  ACTIVITY_BAR_EXPANDED_KEY,
  applyPersistedHighContrast,
  buildBreadcrumbs,
  egressMode,
  getHighContrast,
  HIGH_CONTRAST_KEY,
  isEditableTarget,
  isItemActive,
  isPaletteShortcut,
  isSettingsShortcut,
  readActivityBarExpanded,
  setHighContrast,
} from '.';

const freshStore = () =>
  createKvStore({ storage: () => window.localStorage, platform: () => undefined });

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  document.documentElement.removeAttribute('data-contrast');
});

describe('breadcrumb', () => {
  it.each([
    ['/', []],
    ['/whats-new', [{ label: 'Whats New', to: '/whats-new' }]],
    ['/sign-in', [{ label: 'Sign In', to: '/sign-in' }]],
    ['/_not-found', [{ label: '_not Found', to: '/_not-found' }]],
    [
      '/settings/ai--setup-',
      [
        { label: 'Settings', to: '/settings' },
        { label: 'Ai Setup', to: '/settings/ai--setup-' },
      ],
    ],
    ['//activity//', [{ label: 'Activity', to: '/activity' }]],
  ])('%s gives %j', (route, crumbs) => {
    expect(buildBreadcrumbs(route)).toEqual(crumbs);
  });
});

describe('activity bar', () => {
  it.each([
    ['/', '/', true],
    ['/activity', '/', false],
    ['/activity', '/activity', true],
    ['/activity/runs/7', '/activity', true],
    ['/activity-log', '/activity', false],
    ['/settings', '/activity', false],
    ['/settings', '/', false],
  ])('on %s the item of %s is active: %s', (route, itemRoute, active) => {
    expect(isItemActive(route, itemRoute)).toBe(active);
  });

  it.each([
    [null, false],
    ['true', true],
    ['TRUE', false],
    ['false', false],
    ['1', false],
  ])('a stored expanded key of %j expands the bar: %s', (stored, expanded) => {
    const store = freshStore();
    if (stored !== null) store.set(ACTIVITY_BAR_EXPANDED_KEY, stored);
    expect(readActivityBarExpanded(store)).toBe(expanded);
  });
});

describe('egress mode', () => {
  const proxy = { scheme: 'http', host: 'proxy.local', port: 3128 } as const;
  it.each([
    [false, proxy, 'zero-egress'],
    [false, null, 'zero-egress'],
    [true, proxy, 'proxied'],
    [true, null, 'direct'],
  ] as const)('online %s with proxy %j is %s', (online, stored, mode) => {
    expect(egressMode(online, stored)).toBe(mode);
  });
});

describe('high contrast', () => {
  it.each([
    ['true', true, 'high'],
    ['TRUE', false, null],
    ['false', false, null],
    [null, false, null],
  ])('a stored %j reads %s and sets the attribute to %j', (stored, on, attribute) => {
    const store = freshStore();
    if (stored !== null) store.set(HIGH_CONTRAST_KEY, stored);
    document.documentElement.setAttribute('data-contrast', 'high');

    expect(getHighContrast(store)).toBe(on);
    applyPersistedHighContrast(store);
    expect(document.documentElement.getAttribute('data-contrast')).toBe(attribute);
  });

  const FULL_DISK = 'cannot write /data/stores/tessary-layout.json: No space left on device';
  const stores = {
    'a store that keeps it': async () => freshStore(),
    'a full disk': () => fullDiskKvStore(FULL_DISK),
  };
  it.each([
    [true, 'a store that keeps it', 'high', 'true', { saved: true }],
    [false, 'a store that keeps it', null, 'false', { saved: true }],
    [true, 'a full disk', 'high', 'true', { saved: false, reason: FULL_DISK }],
    [false, 'a full disk', null, 'false', { saved: false, reason: FULL_DISK }],
  ] as const)(
    'switching to %s on %s sets the attribute to %j before it stores %j, and answers %j',
    async (on, where, attribute, stored, answer) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const store: KvStore = await stores[where]();
      const set = store.set;
      const seenWhenStoring: (string | null)[] = [];
      store.set = (key, value) => {
        seenWhenStoring.push(document.documentElement.getAttribute('data-contrast'));
        return set(key, value);
      };
      if (on) document.documentElement.removeAttribute('data-contrast');
      else document.documentElement.setAttribute('data-contrast', 'high');

      expect(await setHighContrast(on, store)).toEqual(answer);
      expect(seenWhenStoring).toEqual([attribute]);
      expect(document.documentElement.getAttribute('data-contrast')).toBe(attribute);
      expect(store.getString(HIGH_CONTRAST_KEY)).toBe(stored);
      expect(getHighContrast(store)).toBe(on);
    },
  );
});

describe('shortcut keys', () => {
  const key = (init: Partial<KeyboardEvent> & { key: string }) => ({
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...init,
  });

  it.each([
    [key({ key: 'k', ctrlKey: true }), true],
    [key({ key: 'K', ctrlKey: true, shiftKey: true }), true],
    [key({ key: 'k', metaKey: true, altKey: true }), true],
    [key({ key: 'k' }), false],
    [key({ key: 'j', ctrlKey: true }), false],
  ])('palette: %j → %s', (event, matches) => {
    expect(isPaletteShortcut(event)).toBe(matches);
  });

  it.each([
    [key({ key: ',', ctrlKey: true }), true],
    [key({ key: ',', metaKey: true }), true],
    [key({ key: ',', ctrlKey: true, altKey: true }), false],
    [key({ key: ',', ctrlKey: true, shiftKey: true }), false],
    [key({ key: ',' }), false],
  ])('settings: %j → %s', (event, matches) => {
    expect(isSettingsShortcut(event)).toBe(matches);
  });

  it.each([
    ['<input>', true],
    ['<input type="search">', true],
    ['<input type="checkbox">', false],
    ['<textarea></textarea>', true],
    ['<select></select>', true],
    ['<div contenteditable="true"></div>', true],
    ['<button></button>', false],
    ['<div></div>', false],
  ])('%s is editable: %s', (html, editable) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    document.body.append(host);
    const element = host.firstElementChild as HTMLElement;
    // jsdom does not derive isContentEditable from the attribute.
    if (element.getAttribute('contenteditable') === 'true') {
      Object.defineProperty(element, 'isContentEditable', { value: true });
    }
    expect(isEditableTarget(element)).toBe(editable);
    host.remove();
  });
});
