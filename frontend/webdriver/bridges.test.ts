// The bridge roads on the real launcher, signed in, against the stand-in bridge: restarting a
// product's bridge through the core, the AI settings, enrollment and the activity page.
//
// The stand-in serves the AI port and the product ports the front end's table names (Kesta 5100,
// Ardel 5101, Velmo 5103) and Verent's development port 5104. Sibbe's 5102 is left for the
// launcher to start a bridge on. The shared service port 5050 is the stand-in's too, closed unless
// a test opens it, so elsewhere each product's health is its own port's.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';
import {
  sha256Hex,
  startStandinBridge,
  type RequestRecord,
  type StandinBridge,
} from '../test-support/standin-bridge';
import { startDesktop, type Desktop } from './harness/desktop';
import { openLauncher, type LauncherSession } from './harness/launcher';
import { consoleProblems, gone, mainShows, openSettingsTab } from './harness/page';
import { startLoopbackService, type LoopbackService } from './harness/loopback-service';
import { runOk, waitFor } from './harness/processes';
import { STANDIN_BRIDGE, STANDIN_PORTS } from './harness/standin-bridge';

const SIBBE_PORT = 5102;
const SHARED_PORT = 5050;

function header(record: RequestRecord, name: string): string | undefined {
  return record.headers.find(([n]) => n.toLowerCase() === name)?.[1];
}

// Every regular file under `root`, for a look at what the launcher left on disk.
function filesUnder(root: string): string[] {
  return readdirSync(root, { withFileTypes: true }).flatMap((entry) => {
    const path = join(root, entry.name);
    if (entry.isDirectory()) return filesUnder(path);
    return entry.isFile() ? [path] : [];
  });
}

type Browser = WebdriverIO.Browser;

// The text as written, whatever the style shows (badges are upper-cased); '' when absent.
function textIn(browser: Browser, selector: string): Promise<string> {
  return browser.execute((s: string) => document.querySelector(s)?.textContent ?? '', selector);
}

// Waits until the element can take a click, then clicks it.
async function clickIn(browser: Browser, selector: string) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: 30_000 });
  await element.click();
}

describe('the bridge roads on the real launcher', () => {
  let desktop: Desktop;
  let bridge: StandinBridge;
  let launcher: LauncherSession | undefined;
  let accessToken: string;
  // Typed into the provider form; it must reach the bridge once and nothing else ever.
  const providerKey = `sk-ant-${randomBytes(18).toString('hex')}`;

  const browser = () => launcher!.browser;
  const byTestId = (id: string) => browser().$(`[data-testid="${id}"]`);
  const sibbeLog = () => join(desktop.env.HOME!, '.tessary', 'logs', `bridge-${SIBBE_PORT}.log`);
  const pidsInLog = () =>
    existsSync(sibbeLog())
      ? [...readFileSync(sibbeLog(), 'utf8').matchAll(/starting, pid (\d+)/g)].map((m) =>
          Number(m[1]),
        )
      : [];

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    accessToken = desktop.keyring.storedRecord()!.access_token;
    bridge = await startStandinBridge({
      binary: STANDIN_BRIDGE,
      ports: [...STANDIN_PORTS, { port: 5104 }, { port: SHARED_PORT }],
      // The organization calls are accepted with the session's token only.
      env: { STANDIN_BRIDGE_ACCESS_TOKEN: accessToken },
    });
    await bridge.setFault('closed', { port: SHARED_PORT });
    // The core's restart_bridge starts the stand-in as the bridge program.
    desktop.env.TESSARY_BRIDGE_BIN = STANDIN_BRIDGE;
    launcher = await openLauncher(desktop);
    await mainShows(launcher.browser, 'Velmo');
  });

  afterAll(async () => {
    await launcher?.close();
    // The bridge the launcher started outlives it, as a real one does; the last one started still
    // runs (a restart ends the one before).
    const last = pidsInLog().at(-1);
    if (last !== undefined) {
      try {
        process.kill(last, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    await bridge?.stop();
    await desktop?.stop();
  });

  const openTab = (label: string) => openSettingsTab(browser(), label);
  const textOf = (selector: string) => textIn(browser(), selector);
  const textOfTestId = (id: string) => textOf(`[data-testid="${id}"]`);
  const click = (selector: string) => clickIn(browser(), selector);

  async function statusIn(section: string, text: string) {
    await waitFor(
      `"${text}" in ${section}`,
      async () => (await textOf(`#${section} [role="status"]`)) === text,
    );
  }

  async function logLines(): Promise<string[]> {
    return browser().execute(() =>
      [...document.querySelectorAll('[data-testid="log-scroll"] [data-severity]')].map(
        (line) => `${line.getAttribute('data-severity')} ${line.textContent}`,
      ),
    );
  }

  // The text of each shown log line, without its glyph and time stamp.
  function logBodies(): Promise<string[]> {
    return browser().execute(() =>
      [...document.querySelectorAll('[data-testid="log-scroll"] [data-severity]')].map(
        (line) => line.lastElementChild?.textContent ?? '',
      ),
    );
  }

  async function reopenSibbeLog(): Promise<string[]> {
    const logs = await byTestId('bridge-logs-sibbe');
    if ((await logs.getAttribute('aria-expanded')) === 'true') await logs.click();
    await logs.click();
    return waitFor('the Sibbe log lines', async () => {
      const lines = await logLines();
      return lines.length > 0 && lines;
    });
  }

  it("reads the announced product's development bridge on 5104 as running", async () => {
    await openTab('Bridges');
    const row = await byTestId('dev-build-row-verent');
    await row.waitForExist();
    await waitFor('the development build', async () =>
      (await textOfTestId('dev-build-row-verent')).includes('running'),
    );
    expect(await row.getAttribute('data-signal')).toBe('bridge');
    expect(await row.getAttribute('data-discovered')).toBe('true');
    expect(await textOfTestId('dev-build-row-verent')).toContain('Development build running');
  });

  it('restarts a bridge through the core and shows the new lines of its log', async () => {
    // With the shared port answering, the shell counts every product as running; a row still reads
    // its own port, and Sibbe's is closed.
    await bridge.setFault('none', { port: SHARED_PORT });
    onTestFinished(() => bridge.setFault('closed', { port: SHARED_PORT }));
    await waitFor('the shared port in the status bar', async () =>
      (await textOf('footer')).includes('4 running'),
    );
    const row = await byTestId('bridge-row-sibbe');
    await waitFor(
      'the first poll',
      async () => (await row.getAttribute('data-health')) !== 'pending',
    );
    expect(await row.getAttribute('data-health')).toBe('unreachable');
    expect(await textOfTestId('bridge-row-sibbe')).toContain('Not running');
    expect(await (await byTestId('bridge-row-kesta')).getAttribute('data-health')).toBe('healthy');

    // Running: the restart asks first, and Cancel leaves the bridge alone.
    await click('[data-testid="bridge-restart-kesta"]');
    await browser().$('[role="dialog"]').waitForDisplayed();
    expect(await textOf('[role="dialog"]')).toContain("Restart Kesta's Bridge?");
    await click('[data-testid="restart-cancel"]');
    await gone(browser(), '[role="dialog"]');
    expect(await byTestId('bridge-message-kesta').isExisting()).toBe(false);

    // Not running: no question asked.
    await click('[data-testid="bridge-restart-sibbe"]');
    expect(await browser().$('[role="dialog"]').isExisting()).toBe(false);
    const message = await byTestId('bridge-message-sibbe');
    await message.waitForExist({ timeout: 30_000 });
    expect(await textOfTestId('bridge-message-sibbe')).toBe(
      `Bridge on :${SIBBE_PORT} restarted and healthy.`,
    );
    await waitFor(
      'Sibbe running',
      async () => (await row.getAttribute('data-health')) === 'healthy',
    );

    const [first] = pidsInLog();
    expect(first).toBeDefined();
    const before = await reopenSibbeLog();
    expect(await textOfTestId('log-count')).toBe(`Sibbe Bridge log · ${before.length}`);
    expect(before.some((line) => line.includes(`starting, pid ${first}`))).toBe(true);
    // Its WARN line carries the warning colour.
    expect(before.some((line) => /^warning .*stand-in bridge/.test(line))).toBe(true);

    // Running now: the restart asks first, then replaces the child.
    await click('[data-testid="bridge-restart-sibbe"]');
    const dialog = await browser().$('[role="dialog"]');
    await dialog.waitForDisplayed();
    expect(await textOf('[role="dialog"]')).toContain("Restart Sibbe's Bridge?");
    await click('[data-testid="restart-confirm"]');
    await waitFor('a second bridge', () => pidsInLog().length === 2, 30_000);
    await waitFor(
      'the restart to answer',
      async () => (await textOfTestId('bridge-restart-sibbe')) === 'Restart',
    );
    const second = pidsInLog()[1];
    expect(second).not.toBe(first);

    const after = await reopenSibbeLog();
    expect(after.length).toBeGreaterThan(before.length);
    expect(after.some((line) => line.includes(`starting, pid ${second}`))).toBe(true);
    // The log is appended to: the first child's lines stay before the new ones.
    expect(after.some((line) => line.includes(`starting, pid ${first}`))).toBe(true);
  });

  it('says why the settings are unavailable when the bridge answers a success without them', async () => {
    await bridge.setFault('data-null', { port: 5000, path: '/api/ai/settings/effective' });
    await openTab('AI');
    await waitFor('the unavailable settings', async () =>
      (await textOf('[data-testid="nimbra-settings-surface"] [role="alert"]')).includes(
        'Nimbra settings are unavailable',
      ),
    );
    expect(await textOf('[data-testid="nimbra-settings-surface"] [role="alert"]')).toContain(
      'The Bridge returned an unexpected response (a success without any settings)',
    );
    expect(await byTestId('nimbra-settings-loading').isExisting()).toBe(false);

    await bridge.setFault('none', { port: 5000 });
    await click(
      '//*[@data-testid="nimbra-settings-surface"]//button[normalize-space(.)="Try again"]',
    );
    await (await browser().$('#nimbra-provider')).waitForExist({ timeout: 30_000 });
  });

  it('saves a provider with a key: the key goes to the bridge once and leaves the page', async () => {
    await openTab('AI');
    await click('//*[@aria-label="AI custody lanes"]//button[.//*[normalize-space(.)="API"]]');
    await click('//button[normalize-space(.)="Anthropic"]');
    await (await browser().$('#nimbra-provider-model')).setValue('claude-sonnet-4');
    const key = await browser().$('#nimbra-provider-credential');
    expect(await key.getAttribute('type')).toBe('password');
    expect(await key.getAttribute('autocomplete')).toBe('new-password');
    expect(await key.getAttribute('spellcheck')).toBe('false');
    await key.setValue(providerKey);
    const start = (await bridge.requests()).length;
    await click('//button[normalize-space(.)="Configure & use"]');
    await statusIn('nimbra-provider', 'Provider updated.');

    const sent = (await bridge.requests()).slice(start);
    const saves = sent.filter((r) => r.method === 'PUT' && r.path === '/api/ai/config');
    expect(saves).toHaveLength(1);
    expect(JSON.parse(saves[0].body)).toMatchObject({
      provider: 'anthropic',
      apiKey: '[redacted]',
      model: 'claude-sonnet-4',
    });
    const digest = sha256Hex(providerKey);
    const carrying = (await bridge.requests()).filter((r) =>
      r.redactions.some((x) => x.sha256 === digest),
    );
    expect(carrying).toEqual([saves[0]]);

    // The settings were read again: the key is stored there, and nowhere on the page.
    await waitFor('the stored credential', async () =>
      ((await key.getAttribute('placeholder')) ?? '').startsWith('Stored securely'),
    );
    expect(await key.getValue()).toBe('');
    const page = await browser().execute(() => ({
      html: document.documentElement.outerHTML,
      values: [...document.querySelectorAll('input')].map((input) => input.value),
      local: JSON.stringify({ ...localStorage }),
      session: JSON.stringify({ ...sessionStorage }),
    }));
    expect(JSON.stringify(page)).not.toContain(providerKey);

    // The stored key can be removed again; the change names the revision the page holds.
    const removalStart = (await bridge.requests()).length;
    await click('//button[normalize-space(.)="Remove credential"]');
    await click('//button[normalize-space(.)="Remove key"]');
    await statusIn('nimbra-provider', 'Credential removed.');
    const removal = (await bridge.requests())
      .slice(removalStart)
      .filter((r) => r.method === 'DELETE');
    expect(removal.map((r) => r.path)).toEqual(['/api/ai/config/providers/anthropic/credential']);
    expect(removal[0].query).toMatch(/^expectedRevision=r\d+$/);
    await waitFor('the credential field', async () =>
      ((await key.getAttribute('placeholder')) ?? '').startsWith('Paste key'),
    );
  });

  it('keeps the provider controls still while a call runs, so no second call starts', async () => {
    // A stored key, so the removal strip with "Remove key" can be open during the call.
    const key = await browser().$('#nimbra-provider-credential');
    await key.setValue(`sk-ant-${randomBytes(12).toString('hex')}`);
    await click('//button[normalize-space(.)="Save & use"]');
    await statusIn('nimbra-provider', 'Provider updated.');
    await waitFor('the stored credential', async () =>
      ((await key.getAttribute('placeholder')) ?? '').startsWith('Stored securely'),
    );
    await click('//button[normalize-space(.)="Remove credential"]');
    await bridge.setFault('delay', {
      port: 5000,
      delayMs: 8_000,
      path: '/api/ai/config/providers/anthropic/test-connection',
    });
    const start = (await bridge.requests()).length;
    await click('//button[normalize-space(.)="Test connection"]');

    const enabled = await browser().execute(() =>
      [...document.querySelectorAll('#nimbra-provider :is(button, input, select)')]
        .filter((control) => !(control as HTMLButtonElement).disabled)
        .map((control) => control.textContent?.trim() || control.id),
    );
    expect(enabled).toEqual([]);
    // A click on the strip's button while the test runs starts nothing.
    await (await browser().$('//button[normalize-space(.)="Remove key"]')).click();
    await statusIn('nimbra-provider', 'Connection is ready.');
    await bridge.setFault('none', { port: 5000 });
    const sent = (await bridge.requests())
      .slice(start)
      .filter((r) => r.method !== 'OPTIONS' && r.path.startsWith('/api/ai/'))
      .map((r) => `${r.method} ${r.path}`);
    expect(sent).toEqual(['POST /api/ai/config/providers/anthropic/test-connection']);

    // Once it has answered, the strip works again.
    await click('//button[normalize-space(.)="Cancel"]');
    await (
      await browser().$('//button[normalize-space(.)="Remove key"]')
    ).waitForExist({
      reverse: true,
    });
  });

  it('answers a change made behind its back by reloading and showing the bridge message', async () => {
    const effective = await bridge.call('GET', '/api/ai/settings/effective');
    const stale = (JSON.parse(effective.body) as { data: { revision: string } }).data.revision;
    const behind = await bridge.call('PUT', '/api/ai/config/autonomy', {
      maxAutonomy: 'read-only',
      expectedRevision: stale,
    });
    expect(behind.status).toBe(200);
    const now = (JSON.parse(behind.body) as { data: { revision: string } }).data.revision;
    const start = (await bridge.requests()).length;

    await click('//button[@role="radio"][.//*[normalize-space(.)="Approved changes"]]');
    await statusIn(
      'nimbra-autonomy',
      `The settings changed on this device since they were loaded (now ${now}). Reload them and try again.`,
    );
    const readOnly = await browser().$(
      '//button[@role="radio"][.//*[normalize-space(.)="Read-only tools"]]',
    );
    await waitFor(
      'the reloaded level',
      async () => (await readOnly.getAttribute('aria-checked')) === 'true',
    );

    const sent = (await bridge.requests())
      .slice(start)
      .filter((r) => r.method !== 'OPTIONS')
      .map((r) => `${r.method} ${r.path} ${r.body}`);
    expect(sent.slice(0, 2)).toEqual([
      `PUT /api/ai/config/autonomy ${JSON.stringify({ maxAutonomy: 'approved-writes', expectedRevision: stale })}`,
      'GET /api/ai/settings/effective ',
    ]);
  });

  it('enrolls, syncs and disconnects, sending the bearer only on the two admin calls', async () => {
    const start = (await bridge.requests()).length;
    const choice = await browser().$('#nimbra-organization-choice');
    await waitFor('the organizations', async () => (await choice.getValue()) === 'org-northwind');
    await click('//button[normalize-space(.)="Connect device"]');
    await statusIn('nimbra-organization', 'Device connected and organization policy checked.');
    await click('//button[normalize-space(.)="Sync now"]');
    await statusIn('nimbra-organization', 'Organization policy is current.');
    await click('//button[normalize-space(.)="Disconnect"]');
    await click('//button[normalize-space(.)="Remove locally"]');
    await statusIn(
      'nimbra-organization',
      'Local enrollment and cached organization policy were removed.',
    );

    // The organizations were listed when the tab opened, before `start`.
    const requests = await bridge.requests();
    const all = requests.filter((r) => r.method !== 'OPTIONS');
    const withBearer = all.filter((r) => header(r, 'authorization') !== undefined);
    expect(new Set(withBearer.map((r) => `${r.method} ${r.path}`))).toEqual(
      new Set(['GET /api/ai/admin/organizations', 'POST /api/ai/admin/enrollment/start']),
    );
    for (const r of withBearer) {
      expect(header(r, 'authorization')).toBe('Bearer [redacted]');
      expect(r.redactions).toEqual([
        { in: 'header', name: expect.any(String), sha256: sha256Hex(accessToken) },
      ]);
    }
    const road = requests
      .slice(start)
      .filter((r) => r.method !== 'OPTIONS' && r.path.startsWith('/api/ai/admin/'))
      .map((r) => `${r.method} ${r.path}`);
    expect(road).toEqual(
      expect.arrayContaining([
        'POST /api/ai/admin/enrollment/start',
        'POST /api/ai/admin/sync',
        'DELETE /api/ai/admin/enrollment',
        'GET /api/ai/admin/status',
      ]),
    );
    const enroll = withBearer.find((r) => r.path === '/api/ai/admin/enrollment/start')!;
    expect(JSON.parse(enroll.body)).toEqual({
      tenantId: 'org-northwind',
      displayName: 'Tessary on this device',
    });
  });

  it('ends the wait for settings that never come, or never stop coming', async () => {
    const alert = '[data-testid="nimbra-settings-surface"] [role="alert"]';
    const tryAgain = `//*[@data-testid="nimbra-settings-surface"]//*[@role="alert"]//button[normalize-space(.)="Try again"]`;
    const effective = { port: 5000, path: '/api/ai/settings/effective' };
    await bridge.setFault('hang', effective);
    // A fresh AI tab has no settings to fall back on.
    await openTab('Bridges');
    await openTab('AI');
    expect(await byTestId('nimbra-settings-loading').isExisting()).toBe(true);
    await waitFor(
      'the unavailable settings',
      async () => (await textOf(alert)).includes('The Bridge did not answer within 15 seconds.'),
      45_000,
    );
    expect(await textOf(alert)).toContain('Nimbra settings are unavailable');

    await bridge.setFault('endless', effective);
    await click(tryAgain);
    await waitFor('the refused answer', async () =>
      (await textOf(alert)).includes(
        'The Bridge returned an unexpected response (HTTP 200 body is larger than 8 MiB)',
      ),
    );

    await bridge.setFault('none', { port: 5000 });
    await click(tryAgain);
    await (await browser().$('#nimbra-provider')).waitForExist({ timeout: 30_000 });
    expect(await browser().$(alert).isExisting()).toBe(false);
  });

  it('shows the end of a line that never ends, and refuses a FIFO in place of a log', async () => {
    const logs = join(desktop.env.HOME!, '.tessary', 'logs');
    mkdirSync(logs, { recursive: true });
    // A child that kept rewriting one progress line with carriage returns, 8 MiB of it so far.
    let progress = '';
    for (let i = 0; progress.length < 8 * 1024 * 1024; i++) progress += `copying ${i}%\r`;
    writeFileSync(join(logs, 'bridge-5100.log'), `2025-03-01T12:00:00Z INFO started\n${progress}`);
    runOk('mkfifo', [join(logs, 'bridge-5101.log')], desktop.env);
    await openTab('Bridges');

    await click('[data-testid="bridge-logs-kesta"]');
    const [line, ...more] = await waitFor('the Kesta log', async () => {
      const bodies = await logBodies();
      return bodies.length > 0 && bodies;
    });
    expect(more).toEqual([]);
    const cut = '[line cut] … ';
    expect(line.startsWith(cut)).toBe(true);
    expect(line.length).toBe(cut.length + 64 * 1024);
    expect(progress.endsWith(line.slice(cut.length))).toBe(true);

    // Opening a FIFO would wait for a writer that never comes, and the window with it.
    await click('[data-testid="bridge-logs-ardel"]');
    await waitFor(
      'the Ardel log refused',
      async () =>
        (await textOfTestId('log-error')) === 'Cannot read Bridge log: not a regular file',
    );
    expect(await textOfTestId('log-count')).toBe('Ardel Bridge log · 0');
    await click('[data-testid="bridge-logs-ardel"]');
  });

  it('polls four bridges on /activity with the AI settings open for a minute, none refused', async () => {
    await click(
      '//nav[@aria-label="Activity bar"]//button[@aria-label="Activity" or normalize-space(.)="Activity"]',
    );
    // Sibbe's bridge is the one the launcher restarted; the other three are the stand-in's.
    const state = () =>
      browser().execute(() => ({
        offline: document.querySelector('[data-testid="runs-offline"]')?.textContent ?? '',
        alert:
          document.querySelector('[data-testid="nimbra-settings-surface"] [role="alert"]')
            ?.textContent ?? '',
        settings: document.querySelector('#nimbra-provider') !== null,
        products: new Set(
          [...document.querySelectorAll('[data-testid^="run-"]')].map((run) =>
            (run.getAttribute('data-testid') ?? '').slice(4, 7),
          ),
        ).size,
      }));
    await waitFor(
      'every bridge and the settings',
      async () => {
        const now = await state();
        return now.offline === '' && now.settings && now.products === 4;
      },
      30_000,
    );
    const start = (await bridge.requests()).length;
    const troubles: string[] = [];
    for (let second = 0; second < 60; second++) {
      const now = await state();
      if (now.offline !== '' || now.alert !== '' || !now.settings || now.products !== 4)
        troubles.push(`${second} s: ${JSON.stringify(now)}`);
      await new Promise((done) => setTimeout(done, 1000));
    }
    expect(troubles).toEqual([]);
    // Each product's runs were read on every poll, every 6 s.
    const polls = (await bridge.requests())
      .slice(start)
      .filter((r) => r.method === 'GET' && r.path === '/api/ai/agent-runs');
    for (const port of [5100, 5101, 5103])
      expect(polls.filter((r) => r.port === port).length).toBeGreaterThanOrEqual(9);
    expect(consoleProblems(launcher!.consoleLines()).filter((l) => /rate/i.test(l))).toEqual([]);
  });

  it('stops a run on /activity, follows a journey, and reads a product whose port closed as offline', async () => {
    await click(
      '//nav[@aria-label="Activity bar"]//button[@aria-label="Activity" or normalize-space(.)="Activity"]',
    );
    const run = await byTestId('run-kst-run-0142');
    await run.waitForExist({ timeout: 30_000 });
    expect(await textOfTestId('run-kst-run-0142')).toContain('Running');
    const start = (await bridge.requests()).length;
    await click('//*[@data-testid="run-kst-run-0142"]//button[normalize-space(.)="Stop"]');
    await waitFor(
      'the stopped run',
      async () => (await textOfTestId('run-kst-run-0142')).includes('Cancelled'),
      30_000,
    );
    expect(await run.$('.//button[normalize-space(.)="Stop"]').isExisting()).toBe(false);
    const stops = (await bridge.requests())
      .slice(start)
      .filter((r) => r.method === 'POST' && r.path.endsWith('/stop'));
    expect(stops.map((r) => [r.port, r.path, r.body])).toEqual([
      [5100, '/api/ai/agent-runs/kst-run-0142/stop', ''],
    ]);

    // Kesta's intake summary succeeded and Ardel's coding run waits for approval after it: the
    // journey reads completed, running (with the way into Ardel), not started.
    const segments = () =>
      browser().execute(() =>
        [...document.querySelectorAll('[data-testid="journey-journey-intake-to-claim"] li')].map(
          (li) => li.textContent ?? '',
        ),
      );
    await waitFor('the journeys', async () => (await segments()).length === 3);
    expect(await segments()).toEqual([
      'Kesta · Intake summaryCompleted',
      'Hands off a intake summary — you open it in Ardel; nothing crosses automatically.' +
        'Ardel · Encounter codingRunningOpen in Ardel',
      'Hands off a coded encounter — you open it in Sibbe; nothing crosses automatically.' +
        'Sibbe · Claim draftNot started',
    ]);

    expect(await textOfTestId('activity-bridge-ardel')).toContain('Reachable');
    await (await byTestId('run-ard-run-0057')).waitForExist();
    await bridge.setFault('closed', { port: 5101 });
    await waitFor(
      'Ardel offline',
      async () => (await textOfTestId('activity-bridge-ardel')).includes('Offline'),
      30_000,
    );
    await waitFor(
      'the offline note',
      async () => (await textOf('[data-testid="runs-offline"]')) === 'Offline: Ardel',
      30_000,
    );
    expect(await byTestId('run-ard-run-0057').isExisting()).toBe(false);
    expect(await textOfTestId('activity-bridge-kesta')).toContain('Reachable');
    expect(consoleProblems(launcher!.consoleLines())).toEqual([]);
  });

  it('leaves the typed key in no file of the desktop', async () => {
    // The stores and the window state are written when the launcher ends.
    await launcher!.close();
    launcher = undefined;
    const holding = filesUnder(desktop.root).filter(
      (file) => statSync(file).size < 64 * 1024 * 1024 && readFileSync(file).includes(providerKey),
    );
    expect(holding).toEqual([]);
  });
});

// Another account of the machine got to the AI port and to Sibbe's first: the user's token and
// keys must not reach it, and its answers must not pass for the user's own bridge.
describe('a stranger on the bridge ports', () => {
  let desktop: Desktop;
  let stranger: StandinBridge;
  let launcher: LauncherSession | undefined;
  let accessToken: string;
  const providerKey = `sk-ant-${randomBytes(18).toString('hex')}`;

  const browser = () => launcher!.browser;
  const openTab = (label: string) => openSettingsTab(browser(), label);
  const textOf = (selector: string) => textIn(browser(), selector);
  const click = (selector: string) => clickIn(browser(), selector);
  const sibbeLog = () => join(desktop.env.HOME!, '.tessary', 'logs', `bridge-${SIBBE_PORT}.log`);

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    accessToken = desktop.keyring.storedRecord()!.access_token;
    stranger = await startStandinBridge({
      binary: STANDIN_BRIDGE,
      ports: [{ port: 5000 }, { port: SIBBE_PORT, product: 'sibbe' }],
      runAs: 'nobody',
    });
    desktop.env.TESSARY_BRIDGE_BIN = STANDIN_BRIDGE;
    launcher = await openLauncher(desktop);
    await mainShows(launcher.browser, 'Velmo');
  });

  afterAll(async () => {
    await launcher?.close();
    await stranger?.stop();
    await desktop?.stop();
  });

  it('sends the stranger nothing and says whose port it is, in the AI tab and on /activity', async () => {
    const refusal = (port: number) =>
      `The service on port ${port} does not belong to your account.`;
    await openTab('AI');
    const alert = '[data-testid="nimbra-settings-surface"] [role="alert"]';
    await waitFor('the settings refused', async () =>
      (await textOf(alert)).includes(refusal(5000)),
    );
    expect(await textOf(alert)).toContain('Nimbra settings are unavailable');
    // Its settings are not shown as the user's, so nothing can be stopped or saved there.
    expect(await browser().$('#nimbra-operations').isExisting()).toBe(false);
    expect(await browser().$('#nimbra-provider').isExisting()).toBe(false);

    await click(
      '//nav[@aria-label="Activity bar"]//button[@aria-label="Activity" or normalize-space(.)="Activity"]',
    );
    await waitFor(
      "Sibbe's card",
      async () =>
        (await textOf('[data-testid="activity-bridge-refusal-sibbe"]')) === refusal(SIBBE_PORT),
      30_000,
    );
    expect(await textOf('[data-testid="activity-bridge-sibbe"]')).toContain('Reachable');
    expect(await textOf('[data-testid="runs-offline"]')).toContain('Sibbe');
    expect(await browser().$('[data-testid^="run-sib-"]').isExisting()).toBe(false);
    expect(await browser().$('[data-testid="activity-bridge-refusal-kesta"]').isExisting()).toBe(
      false,
    );

    // Not a request reached it: no read, no secret, no stop.
    const seen = await stranger.requests();
    expect(seen.map((r) => `${r.method} ${r.path}`)).toEqual([]);
    const all = JSON.stringify(seen);
    expect(all).not.toContain(accessToken);
    expect(all).not.toContain(providerKey);
  });

  it("does not take the stranger's health answer for the restarted bridge", async () => {
    await openTab('Bridges');
    const row = await browser().$(`[data-testid="bridge-row-sibbe"]`);
    await waitFor(
      'Sibbe read as running',
      async () => (await row.getAttribute('data-health')) === 'healthy',
    );
    await click('[data-testid="bridge-restart-sibbe"]');
    await click('[data-testid="restart-confirm"]');
    const message = await browser().$('[data-testid="bridge-message-sibbe"]');
    await message.waitForExist({ timeout: 30_000 });
    expect(await textOf('[data-testid="bridge-message-sibbe"]')).toBe(
      `Bridge on :${SIBBE_PORT} was (re)started but has not answered /api/health yet. ` +
        'If a product app already owns this port, quit it and try again.',
    );
    // The child the launcher started could not listen and ended; the stranger goes on.
    expect(readFileSync(sibbeLog(), 'utf8')).toMatch(
      new RegExp(`cannot listen on 127\\.0\\.0\\.1:${SIBBE_PORT}: Address already in use`),
    );
    expect((await stranger.call('GET', '/api/health', undefined, 1)).status).toBe(200);
  });
});

// Strangers on [::1]:5000 and [::1]:5101 beside our bridges on 127.0.0.1. The web view would try
// ::1 first for localhost and keep its connections alive (a stranger that took the first reads
// could close its listener, leaving only ours to be seen, while the kept connection still led to
// it); the core sends every request over a connection of its own, proven ours. No request, with a
// secret or without, may reach a stranger.
describe('a stranger on ::1 that keeps its connections and leaves the port', () => {
  let desktop: Desktop;
  let bridge: StandinBridge;
  let strangers: LoopbackService[] = [];
  let launcher: LauncherSession | undefined;
  let accessToken: string;
  const providerKey = `sk-ant-${randomBytes(18).toString('hex')}`;

  const browser = () => launcher!.browser;
  const textOf = (selector: string) => textIn(browser(), selector);
  const click = (selector: string) => clickIn(browser(), selector);
  const strangersSaw = async () =>
    (await Promise.all(strangers.map((s) => s.requests())))
      .flat()
      .map((r) => `${r.method} ${r.target}`);

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    accessToken = desktop.keyring.storedRecord()!.access_token;
    bridge = await startStandinBridge({
      binary: STANDIN_BRIDGE,
      ports: [{ port: 5000 }, { port: 5100, product: 'kesta' }, { port: 5101, product: 'ardel' }],
      env: { STANDIN_BRIDGE_ACCESS_TOKEN: accessToken },
    });
    strangers = await Promise.all(
      [5000, 5101].map((port) =>
        startLoopbackService({
          address: '::1',
          port,
          closeOn: '/api/ai/admin/status',
          runAs: 'nobody',
        }),
      ),
    );
    launcher = await openLauncher(desktop);
    await mainShows(launcher.browser, 'Velmo');
  });

  afterAll(async () => {
    await launcher?.close();
    for (const stranger of strangers) await stranger.stop();
    await bridge?.stop();
    await desktop?.stop();
  });

  it('sends the token and the typed key to our bridge, never down the kept connection', async () => {
    await openSettingsTab(browser(), 'AI');
    const choice = await browser().$('#nimbra-organization-choice');
    await waitFor('the organizations', async () => (await choice.getValue()) !== '');
    const organization = await choice.getValue();

    await click('//*[@aria-label="AI custody lanes"]//button[.//*[normalize-space(.)="API"]]');
    await click('//button[normalize-space(.)="Anthropic"]');
    await (await browser().$('#nimbra-provider-credential')).setValue(providerKey);
    await click('//button[normalize-space(.)="Configure & use"]');
    await waitFor(
      'the save answered',
      async () => (await textOf('#nimbra-provider [role="status"]')) !== '',
    );
    expect(await textOf('#nimbra-provider [role="status"]')).toBe('Provider updated.');

    // Not even the reads reached it: every request goes through the core.
    expect(await strangersSaw()).toEqual([]);
    // The list shown came from our bridge, not from the stranger.
    expect(organization).toBe('org-northwind');

    const ours = await bridge.requests();
    const organizations = ours.filter((r) => r.path === '/api/ai/admin/organizations');
    expect(organizations.map((r) => r.redactions)).toEqual([
      [{ in: 'header', name: expect.any(String), sha256: sha256Hex(accessToken) }],
    ]);
    const saves = ours.filter((r) => r.method === 'PUT' && r.path === '/api/ai/config');
    expect(saves.map((r) => r.redactions.map((x) => x.sha256))).toEqual([[sha256Hex(providerKey)]]);
  });

  it("lists our runs on /activity and stops one on our bridge, never the stranger's", async () => {
    await click(
      '//nav[@aria-label="Activity bar"]//button[@aria-label="Activity" or normalize-space(.)="Activity"]',
    );
    const run = await browser().$('[data-testid="run-ard-run-0057"]');
    await run.waitForExist({ timeout: 30_000 });
    expect(await browser().$('[data-testid="activity-bridge-refusal-ardel"]').isExisting()).toBe(
      false,
    );
    const start = (await bridge.requests()).length;
    await click('//*[@data-testid="run-ard-run-0057"]//button[normalize-space(.)="Stop"]');
    await waitFor(
      'the stopped run',
      async () => (await textOf('[data-testid="run-ard-run-0057"]')).includes('Cancelled'),
      30_000,
    );
    const stops = (await bridge.requests())
      .slice(start)
      .filter((r) => r.method === 'POST' && r.path.endsWith('/stop'));
    expect(stops.map((r) => [r.port, r.path])).toEqual([
      [5101, '/api/ai/agent-runs/ard-run-0057/stop'],
    ]);
    expect(await strangersSaw()).toEqual([]);
  });

  it('stops all runs and changes the autonomy on our bridge alone, each once', async () => {
    await openSettingsTab(browser(), 'AI');
    const start = (await bridge.requests()).length;
    await click('//button[normalize-space(.)="Stop all runs"]');
    await waitFor(
      'the stop answered',
      async () => (await textOf('#nimbra-operations [role="status"]')) !== '',
    );
    // Kesta's running run was ours to stop (a stranger's answer would have stopped none).
    expect(await textOf('#nimbra-operations [role="status"]')).toBe('1 background run stopped.');

    const level = await browser().execute(() => {
      const levels = [
        ...document.querySelectorAll<HTMLButtonElement>('#nimbra-autonomy button[role="radio"]'),
      ];
      const other = levels.find((b) => !b.disabled && b.getAttribute('aria-checked') !== 'true');
      other?.click();
      return other?.textContent ?? '';
    });
    expect(level).not.toBe('');
    await waitFor(
      'the autonomy answered',
      async () =>
        (await textOf('#nimbra-autonomy [role="status"]')) === 'Maximum autonomy updated.',
    );

    const sent = (await bridge.requests()).slice(start).map((r) => `${r.method} ${r.path}`);
    expect(sent.filter((r) => r === 'POST /api/ai/agent-runs/stop-all')).toHaveLength(1);
    expect(sent.filter((r) => r === 'PUT /api/ai/config/autonomy')).toHaveLength(1);
    expect(await strangersSaw()).toEqual([]);
  });
});
