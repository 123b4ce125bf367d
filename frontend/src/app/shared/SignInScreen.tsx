import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../design';
import { buildSettings } from '../../lib/config';
import { useSignIn } from '../../lib/session';
import styles from './SignInScreen.module.css';

// Written into the page when it is built, never asked of the core.
function accountHost(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

const ACCOUNT_HOST = accountHost(buildSettings.accountUrl);

export function SignInScreen() {
  const { busy, error, start } = useSignIn();
  return (
    <div className={styles.screen}>
      <Card className={styles.card}>
        <CardHeader>
          <CardTitle level={1}>Tessary</CardTitle>
          <CardDescription>
            Sign in once. The launcher unlocks Velmo, Kesta, Ardel, and Sibbe — no per-app
            re-authentication.
          </CardDescription>
        </CardHeader>
        <CardContent className={styles.body}>
          <Button variant="primary" size="lg" loading={busy} onClick={start}>
            {busy ? 'Opening browser…' : 'Sign in with Tessary'}
          </Button>
          {error !== null && (
            <p role="alert" className={styles.error}>
              {error}
            </p>
          )}
          <p className={styles.footnote}>
            We'll open your default browser to <code>{ACCOUNT_HOST}</code> and finish the handshake
            here once you're signed in.
          </p>
        </CardContent>
      </Card>
    </div>
  );
}
