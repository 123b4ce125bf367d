import { Button, Kbd, Modal, ModalFooter } from '../../design';
import { LAUNCHER_WELCOME } from '../../lib/onboarding';
import styles from './onboarding.module.css';

export interface WelcomeModalProps {
  open: boolean;
  onPrimary: () => void;
  onDismiss: () => void;
}

export function WelcomeModal({ open, onPrimary, onDismiss }: WelcomeModalProps) {
  const welcome = LAUNCHER_WELCOME;
  return (
    <Modal
      open={open}
      onOpenChange={(next) => !next && onDismiss()}
      size="lg"
      label={welcome.title}
    >
      <div className={styles.welcome} data-testid="welcome-modal">
        <span className={styles.eyebrow}>{welcome.eyebrow}</span>
        <h2 className={styles.title} aria-hidden="true">
          {welcome.title}
        </h2>
        <p className={styles.text}>{welcome.description}</p>
        <div className={styles.box}>
          <span className={styles.boxHead}>Your first run</span>
          <ol className={styles.steps}>
            {welcome.steps.map((step) => (
              <li key={step}>{step}</li>
            ))}
          </ol>
        </div>
        <p className={styles.note}>{welcome.note}</p>
        <div className={styles.box}>
          <span className={styles.boxHead}>Keyboard shortcuts</span>
          <ul className={styles.shortcuts}>
            {welcome.shortcuts.map((shortcut) => (
              <li key={shortcut.label}>
                <span>{shortcut.label}</span>
                <Kbd shortcut={shortcut.keys} />
              </li>
            ))}
          </ul>
        </div>
        <ModalFooter>
          <Button onClick={onDismiss}>{welcome.secondary}</Button>
          {/* Focused as the dialog opens: the way on is one key press away. */}
          <Button variant="primary" autoFocus onClick={onPrimary}>
            {welcome.primary}
          </Button>
        </ModalFooter>
      </div>
    </Modal>
  );
}
