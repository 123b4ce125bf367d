// gnome-keyring's Secret Service on the run's bus, unlocked with a throwaway password, and the
// launcher's sign-in record in it as any program could read it.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { gdbusCall, nameHasOwner, ownerPid } from './dbus';
import { APP_ID, KEYRING_PROMPT } from './paths';
import { run, runOk, waitFor } from './processes';

const SECRETS = 'org.freedesktop.secrets';
const RECORD_ATTRIBUTES = ['service', APP_ID, 'user', 'oauth_tokens'];

/** The sign-in record the launcher keeps in the keyring. */
export interface StoredRecord {
  access_token: string;
  refresh_token: string;
  expires_at: number;
  user_email: string | null;
  provider: string | null;
  supabase_url: string | null;
  supabase_publishable_key: string | null;
}

export class Keyring {
  private constructor(
    private readonly env: NodeJS.ProcessEnv,
    // The daemon's id comes from the bus: it forked away from its starter.
    private pid: number | undefined,
    // The login keyring's password.
    private readonly password: string,
  ) {}

  static async start(env: NodeJS.ProcessEnv): Promise<Keyring> {
    if (nameHasOwner(env, SECRETS)) {
      throw new Error('a Secret Service already runs on this bus');
    }
    // It reads the login keyring's password on its standard input and creates that keyring,
    // unlocked, under the session's XDG data folder.
    const password = randomBytes(24).toString('hex');
    runOk(
      'gnome-keyring-daemon',
      ['--unlock', '--components=secrets', '--daemonize'],
      env,
      password,
    );
    await waitFor('the keyring on the bus', () => nameHasOwner(env, SECRETS));
    return new Keyring(env, ownerPid(env, SECRETS), password);
  }

  /** The launcher's record, read by secret-tool as any program could; null when none. */
  storedRecord(): StoredRecord | null {
    const found = run('secret-tool', ['lookup', ...RECORD_ATTRIBUTES], this.env);
    if (found.status !== 0 || found.stdout === '') return null;
    return JSON.parse(found.stdout) as StoredRecord;
  }

  /** Stores `record` where the launcher keeps its own. */
  store(record: StoredRecord): void {
    runOk(
      'secret-tool',
      ['store', '--label=Tessary sign-in', ...RECORD_ATTRIBUTES],
      this.env,
      JSON.stringify(record),
    );
  }

  /**
   * Starts the keyring again without its password, as after an automatic login: the login
   * keyring keeps its records, locked, and whoever reaches one gets the keyring's unlock prompt
   * (answerPrompt). storedRecord() would wait on that prompt too: see holds().
   * Start no launcher before: a running one keeps its connection to the keyring it knew.
   */
  async lock(): Promise<void> {
    await this.stop();
    runOk('gnome-keyring-daemon', ['--components=secrets', '--daemonize'], this.env, '');
    await waitFor('the keyring on the bus', () => nameHasOwner(this.env, SECRETS));
    this.pid = ownerPid(this.env, SECRETS);
  }

  /**
   * Waits up to a minute for the keyring's unlock prompt, then answers it as the user would:
   * with the keyring's password, or by dismissing it; 'wait' only waits until it shows.
   */
  async answerPrompt(answer: 'wait' | 'unlock' | 'dismiss'): Promise<void> {
    const args = answer === 'unlock' ? [answer, this.password] : [answer];
    const code = await new Promise<number | null>((done, fail) => {
      const child = spawn(KEYRING_PROMPT, args, {
        env: this.env,
        stdio: ['ignore', 'ignore', 'inherit'],
      });
      child.once('error', fail);
      child.once('exit', (status) => done(status));
    });
    if (code !== 0) throw new Error(`keyring-prompt ${answer} failed (${code})`);
  }

  /** How many of the launcher's records the keyring holds, locked or not, without unlocking it. */
  holds(): number {
    const found = runOk(
      'gdbus',
      gdbusCall(
        SECRETS,
        '/org/freedesktop/secrets',
        'org.freedesktop.Secret.Service.SearchItems',
        `{'service': '${APP_ID}', 'user': 'oauth_tokens'}`,
      ),
      this.env,
    );
    return (found.match(/objectpath /g) ?? []).length;
  }

  async stop(): Promise<void> {
    if (this.pid === undefined) return;
    try {
      process.kill(this.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    await waitFor('the keyring to leave the bus', () => !nameHasOwner(this.env, SECRETS));
  }
}
