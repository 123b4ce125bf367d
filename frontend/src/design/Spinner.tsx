import { LoaderCircle } from 'lucide-react';
import styles from './Spinner.module.css';

export interface SpinnerProps {
  /** Pixels; default 14. */
  size?: number;
}

// Decorative: the control that spins says in words what it is waiting for.
export function Spinner({ size = 14 }: SpinnerProps) {
  return <LoaderCircle className={styles.spinner} size={size} aria-hidden="true" />;
}
