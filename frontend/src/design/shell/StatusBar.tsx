import type { ReactNode, Ref } from 'react';
import { Kbd } from '../Kbd';
import styles from './StatusBar.module.css';

export interface StatusBarProps {
  left?: ReactNode;
  right?: ReactNode;
}

/** The bottom strip: the bridge chip, then the left slot; the right slot at the right edge. */
export function StatusBar({ left, right }: StatusBarProps) {
  return (
    <footer className={styles.bar}>
      <span className={styles.chip}>
        <span className={styles.dot} aria-hidden="true" />
        Bridge online
      </span>
      {left}
      <span className={styles.spacer} />
      {right}
    </footer>
  );
}

export interface StatusChipProps {
  icon?: ReactNode;
  children: ReactNode;
  /** Tooltip. */
  title?: string;
}

export function StatusChip({ icon, children, title }: StatusChipProps) {
  return (
    <span className={styles.chip} title={title}>
      {icon}
      {children}
    </span>
  );
}

export interface PaletteHintProps {
  ref?: Ref<HTMLSpanElement>;
}

/** "Command palette" with its key cap. */
export function PaletteHint({ ref }: PaletteHintProps) {
  return (
    <span ref={ref} className={styles.chip}>
      Command palette <Kbd shortcut="mod+K" />
    </span>
  );
}
