import { useEffect, useRef } from 'react';

type KeyLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

// Ctrl+K or Cmd+K, either case, whatever else is held.
export function isPaletteShortcut(event: KeyLike): boolean {
  return (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k';
}

// Ctrl+, or Cmd+, without Alt and without Shift.
export function isSettingsShortcut(event: KeyLike): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key === ',';
}

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) {
    return ![
      'button',
      'checkbox',
      'radio',
      'range',
      'reset',
      'submit',
      'color',
      'file',
      'image',
    ].includes(target.type);
  }
  return false;
}

function useWindowKeydown(handler: (event: KeyboardEvent) => void) {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => latest.current(event);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, []);
}

// Works while typing in a field too: the palette is how a user leaves one.
export function usePaletteShortcut(toggle: () => void): void {
  useWindowKeydown((event) => {
    if (!isPaletteShortcut(event)) return;
    event.preventDefault();
    toggle();
  });
}

// Not from an editable field, where Ctrl+, may mean something to the field.
export function useSettingsShortcut(open: () => void): void {
  useWindowKeydown((event) => {
    if (!isSettingsShortcut(event) || isEditableTarget(event.target)) return;
    event.preventDefault();
    open();
  });
}
