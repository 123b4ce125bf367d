import type { MouseEvent, ReactNode } from 'react';
import styles from './TitleBar.module.css';

export interface TitleBarProps {
  /** The app icon, a link home. */
  icon: ReactNode;
  /** The breadcrumb (with its separator). */
  breadcrumb?: ReactNode;
  /** The window controls, when the window has them. */
  controls?: ReactNode;
  /** A primary-button press on the bar outside its links and buttons. */
  onDragStart?: () => void;
}

// The window has no native frame, so the bar itself moves it; presses on its controls do not.
export function TitleBar({ icon, breadcrumb, controls, onDragStart }: TitleBarProps) {
  const pressed = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest('a, button')) return;
    onDragStart?.();
  };
  return (
    <header className={styles.bar} onMouseDown={pressed}>
      {icon}
      {breadcrumb}
      <div className={styles.middle} />
      {controls}
    </header>
  );
}
