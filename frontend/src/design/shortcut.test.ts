import { describe, expect, it } from 'vitest';
import { formatShortcutForPlatform, isApplePlatform } from './shortcut';

describe('formatShortcutForPlatform', () => {
  it.each([
    ['mod+K', false, 'Ctrl K'],
    ['mod+K', true, '⌘ K'],
    ['Cmd+Shift+p', false, 'Ctrl Shift P'],
    ['command shift p', true, '⌘ ⇧ P'],
    ['ctrl+alt+x', true, '⌃ ⌥ X'],
    ['Control+Option+x', false, 'Ctrl Alt X'],
    ['⌘⇧P', false, 'Ctrl Shift P'],
    ['⌘K', true, '⌘ K'],
    ['⌃⌥ delete', false, 'Ctrl Alt delete'],
    ['mod+/', false, 'Ctrl /'],
    ['ESC', false, 'ESC'],
    ['mod + ,', true, '⌘ ,'],
  ])('%j on Apple %s shows %j', (shortcut, apple, shown) => {
    expect(formatShortcutForPlatform(shortcut, apple)).toBe(shown);
  });
});

describe('isApplePlatform', () => {
  it.each([
    ['MacIntel', true],
    ['macintosh', true],
    ['iPhone', true],
    ['iPad', true],
    ['iPod touch', true],
    ['Linux x86_64', false],
    ['Win32', false],
    ['', false],
  ])('%j: %s', (platform, apple) => {
    expect(isApplePlatform(platform)).toBe(apple);
  });
});
