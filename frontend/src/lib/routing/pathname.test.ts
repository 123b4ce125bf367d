import { describe, expect, it } from 'vitest';
import { normalisePathname } from './pathname';

describe('normalisePathname', () => {
  it.each([
    ['/', '/'],
    ['/index.html', '/'],
    ['/settings', '/settings'],
    ['/settings.html', '/settings'],
    ['/settings/', '/settings'],
    ['/whats-new/', '/whats-new'],
    ['/404.html', '/404'],
    ['/_not-found.html', '/_not-found'],
    ['/sub/index.html', '/sub/index'],
    ['/index', '/index'],
    ['/a/b/', '/a/b'],
    ['/settings//', '/settings/'],
    ['//', '/'],
    ['/page.html.html', '/page.html'],
    ['/html', '/html'],
    ['/.html', '/'],
  ])('%s → %s', (input, expected) => {
    expect(normalisePathname(input)).toBe(expected);
  });
});
