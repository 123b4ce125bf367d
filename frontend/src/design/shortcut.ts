// Key-cap text for a shortcut written once for every platform, e.g. "mod+K".

const APPLE_SYMBOLS = /^[⌘⌥⇧⌃]+/;

const NAMES: Record<string, [apple: string, other: string]> = {
  mod: ['⌘', 'Ctrl'],
  cmd: ['⌘', 'Ctrl'],
  command: ['⌘', 'Ctrl'],
  '⌘': ['⌘', 'Ctrl'],
  ctrl: ['⌃', 'Ctrl'],
  control: ['⌃', 'Ctrl'],
  '⌃': ['⌃', 'Ctrl'],
  alt: ['⌥', 'Alt'],
  option: ['⌥', 'Alt'],
  '⌥': ['⌥', 'Alt'],
  shift: ['⇧', 'Shift'],
  '⇧': ['⇧', 'Shift'],
};

function splitParts(shortcut: string): string[] {
  const parts: string[] = [];
  for (const piece of shortcut.split(/[\s+]+/)) {
    if (piece === '') continue;
    const symbols = APPLE_SYMBOLS.exec(piece)?.[0] ?? '';
    parts.push(...Array.from(symbols));
    const rest = piece.slice(symbols.length);
    if (rest !== '') parts.push(rest);
  }
  return parts;
}

export function formatShortcutForPlatform(shortcut: string, apple: boolean): string {
  return splitParts(shortcut)
    .map((part) => {
      const named = NAMES[part.toLowerCase()];
      if (named) return apple ? named[0] : named[1];
      return part.length === 1 ? part.toUpperCase() : part;
    })
    .join(' ');
}

export function isApplePlatform(platform: string = navigator.platform): boolean {
  return /mac|iphone|ipad|ipod/i.test(platform);
}
