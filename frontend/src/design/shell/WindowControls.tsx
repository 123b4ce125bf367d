import { CloseIcon, MaximizeIcon, MinimizeIcon } from '../icons';
import styles from './WindowControls.module.css';

export interface WindowControlsProps {
  onMinimize: () => void;
  onToggleMaximize: () => void;
  onClose: () => void;
}

/** The frameless window's minimize, maximize and close buttons. */
export function WindowControls({ onMinimize, onToggleMaximize, onClose }: WindowControlsProps) {
  return (
    <div className={styles.controls}>
      <button
        type="button"
        className={styles.button}
        title="Minimize"
        aria-label="Minimize"
        onClick={onMinimize}
      >
        <MinimizeIcon />
      </button>
      <button
        type="button"
        className={styles.button}
        title="Maximize"
        aria-label="Maximize"
        onClick={onToggleMaximize}
      >
        <MaximizeIcon />
      </button>
      <button
        type="button"
        className={`${styles.button} ${styles.close}`}
        title="Close"
        aria-label="Close"
        onClick={onClose}
      >
        <CloseIcon />
      </button>
    </div>
  );
}
