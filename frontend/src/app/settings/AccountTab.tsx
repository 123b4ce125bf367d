import { CircleUser, LogOut } from 'lucide-react';
import { Button, SettingsSection } from '../../design';
import { signOut, useSession } from '../../lib/session';
import styles from './settings.module.css';

export function AccountTab() {
  const view = useSession();
  const email = view.status === 'signed-in' ? view.session.user.email : '';
  return (
    <div data-testid="settings-account-tab" className={styles.tab}>
      <SettingsSection title="Account" icon={<CircleUser size={16} />}>
        {email !== '' ? (
          <div className={styles.row}>
            <div className={styles.stack}>
              <span className={styles.caption}>Signed in as</span>
              <span data-testid="account-email">{email}</span>
            </div>
            {/* The sign-in event makes the session view read again; nothing else to do here. */}
            <Button
              data-testid="sign-out-button"
              icon={<LogOut size={14} aria-hidden="true" />}
              onClick={() => void signOut()}
            >
              Sign out
            </Button>
          </div>
        ) : (
          <p data-testid="account-signed-out" className={styles.text}>
            You're not signed in.
          </p>
        )}
      </SettingsSection>
    </div>
  );
}
