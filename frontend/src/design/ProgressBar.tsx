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

export function ProgressBar({ value, label, showPercent = false }: ProgressBarProps) {
  const determinate = value !== undefined;
  const percent = determinate ? clampPercent(value) : 0;
  const rounded = Math.round(percent);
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
        <div
          className={determinate ? styles.fill : `${styles.fill} ${styles.indeterminate}`}
          style={determinate ? { width: `${percent}%` } : undefined}
        />
      </div>
    </div>
  );
}
