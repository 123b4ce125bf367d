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
// openLauncher() starts WebKitWebDriver, which starts the launcher with --automation.
//
//   const desktop = await startDesktop();            // or startDesktop({ signedIn: true })
//   const launcher = await openLauncher(desktop);
//   await launcher.browser.$('button=Sign in with Tessary').click();
//   await launcher.close();                          // ends the launcher too
//   await desktop.stop();
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import {
  appendFileSync,
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD = process.env.TESSARY_BUILD ?? join(REPO, 'build-test');

// The launcher under test: TESSARY_LAUNCHER, else the test build's.
export const LAUNCHER = process.env.TESSARY_LAUNCHER ?? join(BUILD, 'tessary-launcher');
const ACCOUNT_SERVER = process.env.TESSARY_ACCOUNT_SERVER ?? join(BUILD, 'tests', 'account_server');
// The stand-in bridge program, for suites that talk to local bridges.
export const STANDIN_BRIDGE =
  process.env.TESSARY_STANDIN_BRIDGE ?? join(BUILD, 'tessary-standin-bridge');
// The test build's product domain: libcurl sends every *.localhost name to loopback.
export const PRODUCT_DOMAIN = process.env.TESSARY_PRODUCT_DOMAIN ?? 'tessary.localhost';
const REGISTRY_TOOL = process.env.TESSARY_REGISTRY_TOOL ?? join(BUILD, 'tessary-registry');
// The build's site settings, as its page was built with them.
export const FRONTEND_SETTINGS = join(BUILD, 'generated', 'frontend-settings.json');
const MAKE_TEST_PKI = join(REPO, 'tests', 'support', 'make-test-pki');
// The installer the downloads site serves, as a product's installer leaves a product behind.
const INSTALLER_TEMPLATE = join(REPO, 'tests', 'data', 'downloads', 'installer.sh.in');
const INSTALL_DESKTOP_ENTRY = join(REPO, 'scripts', 'install-desktop-entry');
const KEYRING_PROMPT = join(REPO, 'tests', 'support', 'keyring-prompt');

// The launcher's application id: its bus name while it runs, and the keyring's service.
const APP_ID = 'orvane.launcher';
export const ACCOUNT_EMAIL = 'ada@example.com';
const ACCOUNT_APIKEY = 'pk-test';

const POLL_MS = 50;

// Polls `check` until it answers a value other than undefined/false, or fails after `timeoutMs`.
export async function waitFor<T>(
  what: string,
  check: () => T | undefined | false | Promise<T | undefined | false>,
  timeoutMs = 30_000,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, POLL_MS));
  }
}

interface Run {
  status: number | null;
  stdout: string;
  stderr: string;
}

function run(program: string, args: string[], env: NodeJS.ProcessEnv, input?: string): Run {
  const result = spawnSync(program, args, { env, input, encoding: 'utf8', timeout: 60_000 });
  if (result.error) throw result.error;
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

export function runOk(
  program: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  input?: string,
): string {
  const result = run(program, args, env, input);
  if (result.status !== 0) {
    throw new Error(`${program} ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  }
  return result.stdout;
}

function busCall(env: NodeJS.ProcessEnv, method: string, name: string): string {
  return runOk(
    'gdbus',
    [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      `org.freedesktop.DBus.${method}`,
      name,
    ],
    env,
  );
}

export function nameHasOwner(env: NodeJS.ProcessEnv, name: string): boolean {
  return busCall(env, 'NameHasOwner', name).includes('true');
}

function ownerPid(env: NodeJS.ProcessEnv, name: string): number | undefined {
  const result = run(
    'gdbus',
    [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      'org.freedesktop.DBus.GetConnectionUnixProcessID',
      name,
    ],
    env,
  );
  const pid = /\(uint32 (\d+),\)/.exec(result.stdout);
  return result.status === 0 && pid ? Number(pid[1]) : undefined;
}

export function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

export function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    child.once('exit', () => done());
    child.kill('SIGTERM');
  });
}

/**
 * Makes `name` resolve to `address` for every program of this run (WebKit, Node, gio...), in the
 * private copy of /etc/hosts that tests/support/run-isolated --private-network gives the run.
 */
export function addHost(name: string, address = '127.0.0.1'): void {
  appendFileSync(privateFile('TESSARY_HOSTS_FILE'), `${address} ${name}\n`);
}

/**
 * Adds a CA to the run's private copy of the system's CA bundle, which the web view's TLS
 * (GnuTLS) reads as the system trust: the release build trusts it as it would any system CA.
 */
export function trustCa(caFile: string): void {
  appendFileSync(privateFile('TESSARY_TRUST_FILE'), `\n${readFileSync(caFile, 'utf8')}`);
}

function privateFile(variable: string): string {
  const file = process.env[variable];
  if (!file || process.env.TESSARY_PRIVATE_NETWORK !== '1') {
    throw new Error(
      `${variable} is not set: run inside tests/support/run-isolated --private-network`,
    );
  }
  return file;
}

/** One request the account server read: method, target and what it carried. */
export interface AccountRequest {
  method: string;
  target: string;
  apikey: string;
  contentType: string;
  body: string;
  authorization: string;
}

export interface AccountServerOptions {
  apikey?: string;
  /** Where it listens: 127.0.0.1 on a port the system picks unless told. */
  address?: string;
  port?: number;
}

function unescapeField(field: string): string {
  return field.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_all, code: string) => {
    if (code === 't') return '\t';
    if (code === 'n') return '\n';
    if (code === 'r') return '\r';
    if (code.startsWith('x')) return String.fromCharCode(parseInt(code.slice(1), 16));
    return code;
  });
}

/**
 * A test server program as a child: it writes one line first, then takes commands ("WORD ARG" a
 * line), each answered with a line "ACK ..." or "ERR ..."; its other lines are kept in order. It
 * ends at the end of its input, so it never outlives the test.
 */
export class ServerChild {
  private readonly kept: string[] = [];
  private acked = 0;
  private sent = 0;

  private constructor(
    private readonly child: ChildProcess,
    readonly firstLine: string,
    lines: AsyncIterator<string>,
  ) {
    void (async () => {
      for (;;) {
        const next = await lines.next();
        if (next.done) return;
        if (next.value.startsWith('ACK ') || next.value.startsWith('ERR ')) this.acked += 1;
        else this.kept.push(next.value);
      }
    })();
  }

  static async start(
    program: string,
    args: string[],
    env: NodeJS.ProcessEnv,
    name: string,
  ): Promise<ServerChild> {
    const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]();
    const first = await Promise.race([
      lines.next(),
      new Promise<never>((_, reject) => child.once('error', reject)),
    ]);
    if (first.done) throw new Error(`${name} ended before it started`);
    return new ServerChild(child, first.value, lines);
  }

  async command(word: string, arg = '-'): Promise<void> {
    this.child.stdin!.write(`${word} ${arg}\n`);
    const want = ++this.sent;
    await waitFor(`the answer to ${word}`, () => this.acked >= want);
  }

  /** The lines other than answers that start with `prefix`, without it, oldest first. */
  linesFrom(prefix: string): string[] {
    return this.kept.filter((line) => line.startsWith(prefix)).map((l) => l.slice(prefix.length));
  }

  stop(): Promise<void> {
    const ended = stopChild(this.child);
    this.child.stdin!.end();
    return ended;
  }
}

/** The account site and its authentication service, over HTTPS on loopback. */
export class AccountServer {
  readonly baseUrl: string;

  private constructor(private readonly server: ServerChild) {
    const port = /^PORT (\d+)$/.exec(server.firstLine);
    if (!port) throw new Error(`account server: ${server.firstLine}`);
    this.baseUrl = `https://account.${PRODUCT_DOMAIN}:${port[1]}`;
  }

  static async start(
    pki: string,
    env: NodeJS.ProcessEnv,
    options: AccountServerOptions = {},
  ): Promise<AccountServer> {
    const listen = [
      ...(options.address ? ['--address', options.address] : []),
      ...(options.port ? ['--port', String(options.port)] : []),
    ];
    const server = await ServerChild.start(
      ACCOUNT_SERVER,
      [
        '--pki',
        pki,
        '--domain',
        PRODUCT_DOMAIN,
        '--email',
        ACCOUNT_EMAIL,
        '--apikey',
        options.apikey ?? ACCOUNT_APIKEY,
        ...listen,
      ],
      env,
      'the account server',
    );
    try {
      return new AccountServer(server);
    } catch (error) {
      await server.stop();
      throw error;
    }
  }

  get authUrl(): string {
    return `${this.baseUrl}/auth-service`;
  }

  /** A live refresh token, as a signed-in session holds it. */
  addRefreshToken(token: string): Promise<void> {
    return this.server.command('SESSION', token);
  }

  /** Holds the next feedback filing (not its preflight) until openGate(gate). */
  holdFeedback(gate: string): Promise<void> {
    return this.server.command('HOLD', gate);
  }

  /** Lets every request held at the gate go on, and every later one pass. */
  openGate(gate: string): Promise<void> {
    return this.server.command('OPEN', gate);
  }

  /** The answer of the next feedback request (else an issue address on the server's own host). */
  answerFeedback(status: number, body: unknown): Promise<void> {
    const encoded = Buffer.from(JSON.stringify(body)).toString('base64url');
    return this.server.command('ISSUE', `${status} ${encoded}`);
  }

  /** Every request read so far, oldest first. */
  async requests(): Promise<AccountRequest[]> {
    await this.server.command('SYNC');
    return this.server.linesFrom('REQ ').map((line) => {
      const [method, target, apikey, contentType, body, authorization] = line
        .split('\t')
        .map(unescapeField);
      return { method, target, apikey, contentType, body, authorization };
    });
  }

  stop(): Promise<void> {
    return this.server.stop();
  }
}

/** The store key that records that the welcome was dismissed. */
export const FIRST_VISIT_KEY = 'tessary:launcher:first-visit-seen';

export interface DesktopOptions {
  /** Starts with a stored sign-in record for ACCOUNT_EMAIL, as a launcher that signed in before. */
  signedIn?: boolean;
  /** Starts as a first visit, with the welcome over the window; otherwise it was seen before. */
  firstVisit?: boolean;
}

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

export class Desktop {
  /** The environment of everything started on this desktop (the launcher's, through the driver). */
  readonly env: NodeJS.ProcessEnv;
  /** The test certificates of make-test-pki, whose CA the desktop trusts. */
  readonly pki: string;

  constructor(
    readonly root: string,
    env: NodeJS.ProcessEnv,
    readonly server: AccountServer,
    private keyring: Keyring,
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

  /** The launcher's record in the keyring, read by secret-tool as any program could; null when none. */
  storedRecord(): StoredRecord | null {
    const found = run(
      'secret-tool',
      ['lookup', 'service', APP_ID, 'user', 'oauth_tokens'],
      this.env,
    );
    if (found.status !== 0 || found.stdout === '') return null;
    return JSON.parse(found.stdout) as StoredRecord;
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
    runOk(
      'secret-tool',
      ['store', '--label=Tessary sign-in', 'service', APP_ID, 'user', 'oauth_tokens'],
      this.env,
      JSON.stringify(record),
    );
    return record;
  }

  /**
   * Starts the keyring again without its password, as after an automatic login: the login
   * keyring keeps its records, locked, and whoever reaches one gets the keyring's unlock prompt
   * (answerKeyringPrompt). storedRecord() would wait on that prompt too: see keyringHolds().
   * Start no launcher before: a running one keeps its connection to the keyring it knew.
   */
  async lockKeyring(): Promise<void> {
    await stopKeyring(this.env, this.keyring.pid);
    runOk('gnome-keyring-daemon', ['--components=secrets', '--daemonize'], this.env, '');
    await waitFor('the keyring on the bus', () => nameHasOwner(this.env, SECRETS));
    this.keyring = { ...this.keyring, pid: ownerPid(this.env, SECRETS) };
  }

  /**
   * Waits up to a minute for the keyring's unlock prompt, then answers it as the user would:
   * with the keyring's password, or by dismissing it; 'wait' only waits until it shows.
   */
  async answerKeyringPrompt(answer: 'wait' | 'unlock' | 'dismiss'): Promise<void> {
    const args = answer === 'unlock' ? [answer, this.keyring.password] : [answer];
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
  keyringHolds(): number {
    const found = runOk(
      'gdbus',
      [
        'call',
        '--session',
        '--dest',
        SECRETS,
        '--object-path',
        '/org/freedesktop/secrets',
        '--method',
        'org.freedesktop.Secret.Service.SearchItems',
        `{'service': '${APP_ID}', 'user': 'oauth_tokens'}`,
      ],
      this.env,
    );
    return (found.match(/objectpath /g) ?? []).length;
  }

  async stop(): Promise<void> {
    await this.server.stop();
    await stopKeyring(this.env, this.keyring.pid);
    rmSync(this.root, { recursive: true, force: true });
  }
}

const SECRETS = 'org.freedesktop.secrets';
const STORE_FILE = 'tessary-layout.json';

/** The keyring daemon (its id comes from the bus: it forked away from its starter) and the login keyring's password. */
interface Keyring {
  pid: number | undefined;
  password: string;
}

async function startKeyring(env: NodeJS.ProcessEnv): Promise<Keyring> {
  if (nameHasOwner(env, SECRETS)) {
    throw new Error('a Secret Service already runs on this bus');
  }
  // It reads the login keyring's password on its standard input and creates that keyring,
  // unlocked, under the session's XDG data folder.
  const password = randomBytes(24).toString('hex');
  runOk('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], env, password);
  await waitFor('the keyring on the bus', () => nameHasOwner(env, SECRETS));
  return { pid: ownerPid(env, SECRETS), password };
}

async function stopKeyring(env: NodeJS.ProcessEnv, pid: number | undefined): Promise<void> {
  if (pid === undefined) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    // already gone
  }
  await waitFor('the keyring to leave the bus', () => !nameHasOwner(env, SECRETS));
}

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

  const keyring = await startKeyring(env);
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

/** The feedback service the page was built to call, and its public key. */
export interface FeedbackService {
  url: string;
  publishableKey: string;
  server: AccountServer;
}

/**
 * The build's feedback service, played by an account server on that service's host and port
 * (WebKit's resolver sends every *.localhost name to loopback; inside the private network the
 * standard https port is free).
 */
export async function startFeedbackService(desktop: Desktop): Promise<FeedbackService> {
  const settings = JSON.parse(readFileSync(FRONTEND_SETTINGS, 'utf8')) as {
    feedbackUrl: string;
    feedbackPublishableKey: string;
  };
  const url = new URL(settings.feedbackUrl);
  if (!url.hostname.endsWith('.localhost') || url.pathname !== '/auth-service') {
    throw new Error(`this build's feedback service is not one a test can play: ${url.href}`);
  }
  const server = await AccountServer.start(desktop.pki, desktop.env, {
    apikey: settings.feedbackPublishableKey,
    port: Number(url.port || 443),
  });
  return { url: settings.feedbackUrl, publishableKey: settings.feedbackPublishableKey, server };
}

/** The launcher started by WebKitWebDriver and one WebDriver session on its window. */
export class LauncherSession {
  private readonly output: string[];

  constructor(
    readonly browser: WebdriverIO.Browser,
    private readonly driver: ChildProcess,
    private readonly desktop: Desktop,
    output: string[],
  ) {
    this.output = output;
  }

  /**
   * The page's console messages, which a launcher driven by WebDriver writes to its standard
   * output (WebKit's lines start with "CONSOLE"), from its start on.
   */
  consoleLines(): string[] {
    return this.output.filter((line) => line.startsWith('CONSOLE '));
  }

  /** The launcher's own lines on its standard error ("tessary: ..."), from its start on. */
  launcherLines(): string[] {
    return this.output.filter((line) => line.startsWith('tessary: '));
  }

  /** Ends the session, the launcher and the driver; waits until the launcher has left the bus. */
  async close(): Promise<void> {
    try {
      await this.browser.deleteSession();
    } catch {
      // The launcher or the driver may already be gone.
    }
    await endLauncher(this.desktop.env);
    await stopChild(this.driver);
  }
}

/** The running launcher's process id, from its name on the bus; undefined when none runs. */
export function launcherPid(env: NodeJS.ProcessEnv): number | undefined {
  return ownerPid(env, APP_ID);
}

// A launcher still running (closing its window only hides it) would take the next start as a
// second start: it is ended by its id on the bus, then waited for until it has left the bus.
async function endLauncher(env: NodeJS.ProcessEnv): Promise<void> {
  const pid = ownerPid(env, APP_ID);
  if (pid !== undefined) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // gone meanwhile
    }
  }
  await waitFor('the launcher to end', () => !nameHasOwner(env, APP_ID));
}

export interface LaunchOptions {
  /** A program that ends by running the launcher with the arguments it was given. */
  binary?: string;
}

/** Starts WebKitWebDriver, which starts the launcher with --automation, and waits for its page. */
export async function openLauncher(
  desktop: Desktop,
  { binary = LAUNCHER }: LaunchOptions = {},
): Promise<LauncherSession> {
  await waitFor('no launcher running', () => !nameHasOwner(desktop.env, APP_ID));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: desktop.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output: string[] = [];
  for (const stream of [driver.stdout!, driver.stderr!]) {
    createInterface({ input: stream }).on('line', (line) => output.push(line));
  }
  try {
    await waitFor('WebKitWebDriver to listen', async () => {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${output.join('\n')}`);
      try {
        return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
      } catch {
        return false;
      }
    });
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      capabilities: {
        // Classic WebDriver: WebKitWebDriver's BiDi is not what these tests speak.
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      } as WebdriverIO.Capabilities,
    });
    const session = new LauncherSession(browser, driver, desktop, output);
    await waitFor('the launcher to show its page', () =>
      browser.execute(
        () =>
          document.readyState === 'complete' && document.getElementById('main-content') !== null,
      ),
    );
    return session;
  } catch (error) {
    await endLauncher(desktop.env);
    await stopChild(driver);
    throw error;
  }
}
