import { useState } from 'react';
import styles from './ProgressBar.module.css';

export interface ProgressBarProps {
  /** 0 to 100, clamped; leave out for an indeterminate bar. */
  value?: number;
  /** Shown above the bar and used as its accessible name. */
  label?: string;
  /** Shows the whole-number percentage beside the label. */
  showPercent?: boolean;
}

export function clampPercent(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

// A move of at least this many points glides; a closer one is drawn at once. A download's
// progress moves by a point several times a second: a transition on each move would keep the page
// drawing for the whole download.
export const GLIDE_POINTS = 3;

export function ProgressBar({ value, label, showPercent = false }: ProgressBarProps) {
  const determinate = value !== undefined;
  const percent = determinate ? clampPercent(value) : 0;
  const rounded = Math.round(percent);
  // The value drawn and whether the move to it glides, updated as the value changes.
  const [drawn, setDrawn] = useState({ percent, glide: false });
  if (drawn.percent !== percent) {
    setDrawn({ percent, glide: Math.abs(percent - drawn.percent) >= GLIDE_POINTS });
  }
  return (
    <div className={styles.wrap}>
      {(label || (showPercent && determinate)) && (
        <div className={styles.head}>
          {label && <span>{label}</span>}
          {showPercent && determinate && <span className={styles.percent}>{rounded}%</span>}
        </div>
      )}
      <div
        role="progressbar"
        aria-label={label ?? 'Progress'}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={determinate ? rounded : undefined}
        className={styles.track}
      >
        {/* Moved, not resized: a move needs no layout, only the bar's own pixels drawn again. */}
        <div
          className={
            determinate
              ? `${styles.fill} ${styles.determinate}${drawn.glide ? ` ${styles.glide}` : ''}`
              : `${styles.fill} ${styles.indeterminate}`
          }
          style={determinate ? { transform: `translateX(${percent - 100}%)` } : undefined}
        />
      </div>
    </div>
  );
}
