import type { HTMLAttributes } from 'react';
import styles from './Badge.module.css';

export type BadgeVariant = 'success' | 'danger' | 'warning' | 'info' | 'neutral';

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  /** Default "neutral". */
  variant?: BadgeVariant;
  /** Default "md". */
  size?: 'sm' | 'md';
}

// A small upper-case pill.
export function Badge({ variant = 'neutral', size = 'md', className, ...rest }: BadgeProps) {
  return (
    <span
      className={[styles.badge, styles[variant], styles[size], className].filter(Boolean).join(' ')}
      {...rest}
    />
  );
}
