import styles from './StatusDot.module.css';

export type StatusDotState = 'healthy' | 'degraded' | 'down' | 'unknown';

const LABELS: Record<StatusDotState, string> = {
  healthy: 'Healthy',
  degraded: 'Degraded',
  down: 'Down',
  unknown: 'Unknown',
};

export interface StatusDotProps {
  state: StatusDotState;
  pulsing?: boolean;
  className?: string;
}

export function StatusDot({ state, pulsing = false, className }: StatusDotProps) {
  return (
    <span
      role="img"
      aria-label={LABELS[state]}
      data-state={state}
      data-pulsing={pulsing || undefined}
      className={[styles.dot, styles[state], pulsing ? styles.pulsing : '', className ?? '']
        .filter(Boolean)
        .join(' ')}
    />
  );
}
