import type { MouseEvent } from 'react';
import { currentWindow } from '../../lib/commands';
import { BrandMark } from './BrandMark';
import { WindowControls } from './WindowControls';
import styles from './TitleBar.module.css';

// The window has no native frame, so the bar itself moves it; presses on its controls do not.
function startDrag(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0) return;
  if ((event.target as Element).closest('a, button')) return;
  currentWindow()
    ?.startDragging()
    .catch(() => {});
}

export function TitleBar() {
  return (
    <header className={styles.bar} onMouseDown={startDrag}>
      <BrandMark />
      <div className={styles.middle} />
      <WindowControls />
    </header>
  );
}
