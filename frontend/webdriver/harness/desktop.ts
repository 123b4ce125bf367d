// The real launcher on a desktop of its own, driven through Debian's WebKitWebDriver.
//
// Run inside tests/support/run-isolated (the npm script does): it gives the process fresh HOME and XDG
// folders, a private D-Bus session bus and an Xvfb display. On top of that, startDesktop() brings
//   - gnome-keyring's Secret Service, unlocked with a throwaway password;
//   - the account server (tests/programs/account_server) over HTTPS on loopback, with a test CA
//     made now and trusted by the launcher through SSL_CERT_FILE;
//   - a fake browser as the desktop's https handler: it writes down the address it is given,
//     asks the server for it, writes down where it was sent and opens that with `gio open`;
//   - a fake mail program as the desktop's mailto handler, which writes down what it is given;
//   - the launcher as the desktop's tessary:// handler, so the callback is a real second start.
// openLauncher() (launcher.ts) starts WebKitWebDriver, which starts the launcher with --automation.
//
//   const desktop = await startDesktop();            // or startDesktop({ signedIn: true })
//   const launcher = await openLauncher(desktop);
//   await launcher.browser.$('button=Sign in with Tessary').click();
//   await launcher.close();                          // ends the launcher too
//   await desktop.stop();
import { randomUUID } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { ACCOUNT_APIKEY, ACCOUNT_EMAIL, AccountServer } from './account-server';
import { Keyring, type StoredRecord } from './keyring';
import { trustCa } from './network';
import {
  ACCOUNT_SERVER,
  APP_ID,
  INSTALL_DESKTOP_ENTRY,
  INSTALLER_TEMPLATE,
  LAUNCHER,
  MAKE_TEST_PKI,
  PRODUCT_DOMAIN,
  REGISTRY_TOOL,
} from './paths';
import { runOk } from './processes';

/** The store key that records that the welcome was dismissed. */
export const FIRST_VISIT_KEY = 'tessary:launcher:first-visit-seen';

export interface DesktopOptions {
  /** Starts with a stored sign-in record for ACCOUNT_EMAIL, as a launcher that signed in before. */
  signedIn?: boolean;
  /** Starts as a first visit, with the welcome over the window; otherwise it was seen before. */
  firstVisit?: boolean;
}

export class Desktop {
  /** The environment of everything started on this desktop (the launcher's, through the driver). */
  readonly env: NodeJS.ProcessEnv;
  /** The test certificates of make-test-pki, whose CA the desktop trusts. */
  readonly pki: string;

  constructor(
    readonly root: string,
    env: NodeJS.ProcessEnv,
    readonly server: AccountServer,
    readonly keyring: Keyring,
  ) {
    this.env = env;
    this.pki = join(root, 'pki');
  }

  /**
   * How the next file dialogs answer (the test build's scripted answers, read at every dialog):
   * a path for the open or the save dialog; a dialog without one is cancelled.
   */
  answerDialogs(answers: { open?: string; save?: string }): void {
    const lines = Object.entries(answers).map(([kind, path]) => `${kind} ${path}\n`);
    writeFileSync(this.env.TESSARY_TEST_DIALOG_ANSWERS!, lines.join(''));
  }

  private storeFile(): string {
    return join(this.env.XDG_DATA_HOME!, APP_ID, 'stores', STORE_FILE);
  }

  /** The page's key-value store file as the launcher last saved it; empty when there is none. */
  storeValues(): Record<string, string> {
    const file = this.storeFile();
    return existsSync(file)
      ? (JSON.parse(readFileSync(file, 'utf8')) as Record<string, string>)
      : {};
  }

  /** Adds values to the store file, as a launcher that ran before left them. */
  setStoreValues(values: Record<string, string>): void {
    const file = this.storeFile();
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, JSON.stringify({ ...this.storeValues(), ...values }, null, 2));
  }

  /** As a launcher whose guided tour of the home page was dismissed before. */
  dismissHomeTour(): void {
    this.setStoreValues({
      'launcher:coach:home': JSON.stringify({ status: 'dismissed', step: 0 }),
    });
  }

  /** Where the launcher keeps downloads: ${XDG_CACHE_HOME}/orvane.launcher/downloads. */
  get downloadsDir(): string {
    return join(this.env.XDG_CACHE_HOME!, APP_ID, 'downloads');
  }

  /** The launcher's XDG autostart entry in this desktop's config folder; null when there is none. */
  autostartEntry(): string | null {
    const file = join(this.env.XDG_CONFIG_HOME!, 'autostart', `${APP_ID}.desktop`);
    return existsSync(file) ? readFileSync(file, 'utf8') : null;
  }

  /**
   * Runs the downloads site's test installer for one product, which installs it the way the
   * install flow's installer does: a folder with an `uninstall` program, and its InstallPath in
   * the per-user registry. Returns the folder where the installer and uninstaller record runs.
   */
  installProduct(key: string, name: string, version: string): string {
    const record = join(this.root, `product-${key}`);
    mkdirSync(record, { recursive: true });
    const values: Record<string, string> = {
      RECORD: record,
      INSTALL_ROOT: join(this.root, 'products'),
      KEY: key,
      NAME: name,
      VERSION: version,
      REGISTRY: REGISTRY_TOOL,
      // Installs all the way.
      ENDING: '',
    };
    const script = join(record, 'installer.sh');
    writeFileSync(
      script,
      readFileSync(INSTALLER_TEMPLATE, 'utf8').replace(/@(\w+)@/g, (_all, word: string) => {
        const value = values[word];
        if (value === undefined) throw new Error(`the installer template names @${word}@`);
        return value;
      }),
    );
    runOk('/bin/sh', [script], this.env);
    return record;
  }

  /** Every address the fake browser was asked to open, oldest first. */
  browserOpened(): string[] {
    return this.lines('browser-opened');
  }

  /** Every address the fake mail program was asked to open, oldest first. */
  mailOpened(): string[] {
    return this.lines('mail-opened');
  }

  /** Where the account site sent the fake browser on, oldest first. */
  browserSentOn(): string[] {
    return this.lines('browser-sent-on');
  }

  private lines(name: string): string[] {
    const file = join(this.root, name);
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** Stores a record for ACCOUNT_EMAIL, valid for an hour, whose refresh token the server knows. */
  async seedSignedIn(): Promise<StoredRecord> {
    const refreshToken = randomUUID();
    await this.server.addRefreshToken(refreshToken);
    const record: StoredRecord = {
      access_token: `seeded-${randomUUID()}`,
      refresh_token: refreshToken,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      user_email: ACCOUNT_EMAIL,
      provider: 'relay',
      supabase_url: this.server.authUrl,
      supabase_publishable_key: ACCOUNT_APIKEY,
    };
    this.keyring.store(record);
    return record;
  }

  async stop(): Promise<void> {
    await this.server.stop();
    await this.keyring.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}

const STORE_FILE = 'tessary-layout.json';

// Makes `script` the desktop's program for addresses of `scheme`.
function registerHandler(
  env: NodeJS.ProcessEnv,
  id: string,
  name: string,
  script: string,
  scheme: string,
): void {
  const apps = join(env.XDG_DATA_HOME!, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, `${id}.desktop`),
    `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %u\nMimeType=x-scheme-handler/${scheme};\n`,
  );
  runOk('xdg-mime', ['default', `${id}.desktop`, `x-scheme-handler/${scheme}`], env);
}

const shellQuote = (text: string) => `'${text.replace(/'/g, `'\\''`)}'`;

function installBrowser(root: string, env: NodeJS.ProcessEnv, caFile: string): void {
  const script = join(env.HOME!, 'bin', 'browser');
  mkdirSync(dirname(script), { recursive: true });
  writeFileSync(
    script,
    [
      '#!/bin/sh',
      `printf '%s\\n' "$1" >> ${shellQuote(join(root, 'browser-opened'))}`,
      `location=$(curl -s --noproxy '*' --cacert ${shellQuote(caFile)} -o /dev/null -w '%{redirect_url}' "$1")`,
      `printf '%s\\n' "$location" >> ${shellQuote(join(root, 'browser-sent-on'))}`,
      'exec gio open "$location"',
      '',
    ].join('\n'),
  );
  chmodSync(script, 0o755);
  registerHandler(env, 'test-browser', 'Browser', script, 'https');
}

// The desktop's mail program: it writes down the address it is given.
function installMailer(root: string, env: NodeJS.ProcessEnv): void {
  const script = join(env.HOME!, 'bin', 'mailer');
  mkdirSync(dirname(script), { recursive: true });
  writeFileSync(
    script,
    `#!/bin/sh\nprintf '%s\\n' "$1" >> ${shellQuote(join(root, 'mail-opened'))}\n`,
  );
  chmodSync(script, 0o755);
  registerHandler(env, 'test-mailer', 'Mail', script, 'mailto');
}

/** Keyring, account server, fake browser and mail program, and the launcher as the tessary:// handler. */
export async function startDesktop(options: DesktopOptions = {}): Promise<Desktop> {
  if (!process.env.TESSARY_ISOLATED_SESSION) {
    throw new Error(
      'run the WebDriver suite inside tests/support/run-isolated (npm run webdriver does)',
    );
  }
  for (const [what, path] of [
    ['launcher (TESSARY_LAUNCHER)', LAUNCHER],
    ['account server (TESSARY_ACCOUNT_SERVER)', ACCOUNT_SERVER],
  ]) {
    if (!existsSync(path)) throw new Error(`the ${what} is not built: ${path}`);
  }
  const env: NodeJS.ProcessEnv = { ...process.env };
  // The core's HTTP client takes proxies from the environment; the fixtures are on loopback.
  for (const name of Object.keys(env)) if (/_proxy$/i.test(name)) delete env[name];

  // Folders of its own, so a desktop started after another finds no keyring or desktop entries
  // of the earlier one.
  const root = mkdtempSync(join(process.env.TESSARY_ISOLATED_SESSION, 'webdriver-'));
  for (const [name, folder] of [
    ['HOME', 'home'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_STATE_HOME', 'state'],
  ]) {
    env[name] = join(root, folder);
    mkdirSync(env[name]!);
  }
  const pki = join(root, 'pki');
  mkdirSync(pki);
  // The test build answers its file dialogs from this file (see Desktop.answerDialogs).
  env.TESSARY_TEST_DIALOG_ANSWERS = join(root, 'dialog-answers');
  runOk(MAKE_TEST_PKI, [pki, PRODUCT_DOMAIN], env);
  const caFile = join(pki, 'ca.pem');
  env.SSL_CERT_FILE = caFile;
  trustCa(caFile);

  const keyring = await Keyring.start(env);
  const server = await AccountServer.start(pki, env);
  env.TESSARY_ACCOUNT_URL = server.baseUrl;
  installBrowser(root, env, caFile);
  installMailer(root, env);
  runOk(INSTALL_DESKTOP_ENTRY, [LAUNCHER], env);

  const desktop = new Desktop(root, env, server, keyring);
  if (!options.firstVisit) {
    // As a launcher whose welcome was dismissed left its store.
    desktop.setStoreValues({ [FIRST_VISIT_KEY]: '1' });
  }
  if (options.signedIn) await desktop.seedSignedIn();
  return desktop;
}
