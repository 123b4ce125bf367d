import { CloseIcon, MaximizeIcon, MinimizeIcon } from '../icons';
import { currentWindow, isApplePlatform, tessary } from '../../lib/commands';
import styles from './WindowControls.module.css';

export function WindowControls() {
  // Outside the launcher there is no window to steer; on Apple systems the OS draws its own.
  if (!tessary() || isApplePlatform(navigator.platform)) return null;

  const minimize = () =>
    void currentWindow()
      ?.minimize()
      .catch(() => {});
  const toggleMaximize = () =>
    void currentWindow()
      ?.toggleMaximize()
      .catch(() => {});
  const close = () =>
    void currentWindow()
      ?.close()
      .catch(() => {});

  return (
    <div className={styles.controls}>
      <button
        type="button"
        className={styles.button}
        title="Minimize"
        aria-label="Minimize"
        onClick={minimize}
      >
        <MinimizeIcon />
      </button>
      <button
        type="button"
        className={styles.button}
        title="Maximize"
        aria-label="Maximize"
        onClick={toggleMaximize}
      >
        <MaximizeIcon />
      </button>
      <button
        type="button"
        className={`${styles.button} ${styles.close}`}
        title="Close"
        aria-label="Close"
        onClick={close}
      >
        <CloseIcon />
      </button>
    </div>
  );
}
