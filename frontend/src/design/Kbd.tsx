import { formatShortcutForPlatform, isApplePlatform } from './shortcut';
import styles from './Kbd.module.css';

export interface KbdProps {
  /** Written once for every platform, e.g. "mod+K" or "ESC". */
  shortcut: string;
}

/** A key cap showing the shortcut as this platform writes it. */
export function Kbd({ shortcut }: KbdProps) {
  return <kbd className={styles.kbd}>{formatShortcutForPlatform(shortcut, isApplePlatform())}</kbd>;
}
