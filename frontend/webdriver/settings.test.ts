// The settings roads on the real launcher: start at login, uninstall, the enterprise proxy across
// a restart, air-gapped install and the diagnostics export.
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Key } from 'webdriverio';
import { startDesktop, type Desktop } from './harness/desktop';
import { Tinyproxy } from './harness/desktop-services';
import { launcherWithNoexec, openLauncher, type LauncherSession } from './harness/launcher';
import { cardShows, consoleProblems, gone, openSettingsTab, path } from './harness/page';
import { APP_ID, LAUNCHER } from './harness/paths';
import { runOk, waitFor } from './harness/processes';

const sha256 = (text: string) => createHash('sha256').update(text).digest('hex');

// A bundle that records that it ran; the digest the user types decides whether it may.
function makeBundle(desktop: Desktop, name: string) {
  const ran = join(desktop.root, `${name}-ran`);
  const path = join(desktop.root, `${name}.run`);
  const body = `#!/bin/sh\necho ran >> '${ran}'\n`;
  writeFileSync(path, body);
  return { path, ran, body };
}

async function verifyAndInstall(
  browser: WebdriverIO.Browser,
  desktop: Desktop,
  bundle: string,
  digest: string,
) {
  const byTestId = (id: string) => browser.$(`[data-testid="${id}"]`);
  await openSettingsTab(browser, 'Enterprise');
  desktop.answerDialogs({ open: bundle });
  await (await byTestId('sideload-pick')).click();
  await waitFor(
    'the chosen bundle',
    async () => (await (await byTestId('sideload-path')).getText().catch(() => '')) === bundle,
  );
  await (await byTestId('sideload-checksum')).setValue(digest);
  await (await byTestId('sideload-install')).click();
  await (await byTestId('sideload-confirm')).click();
}

// Credentials typed into the proxy host: used to reach the proxy, never written down.
const PROXY_USERINFO = 'corp-user:s3cret-Pa55';

describe('the settings on the real launcher', () => {
  let desktop: Desktop;
  let launcher: LauncherSession | undefined;
  let proxy: Tinyproxy | undefined;
  let velmoRecord: string;

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    velmoRecord = desktop.installProduct('velmo', 'Velmo', '1.0.0');
    proxy = await Tinyproxy.start(desktop);
    launcher = await openLauncher(desktop);
  });

  afterAll(async () => {
    await launcher?.close();
    await proxy?.stop();
    await desktop?.stop();
  });

  const browser = () => launcher!.browser;
  const byTestId = (id: string) => browser().$(`[data-testid="${id}"]`);
  const textOf = async (id: string) => (await byTestId(id)).getText();

  const openTab = (label: string) => openSettingsTab(browser(), label);

  async function goHome() {
    await browser().$('a[aria-label="Tessary home"]').click();
    await waitFor('the home page', async () => (await path(launcher!.browser)) === '/');
  }

  it('reaches every tab from the keyboard alone', async () => {
    await browser().keys([Key.Ctrl, ',']);
    await waitFor('the settings page', async () => (await path(browser())) === '/settings');
    await (await byTestId('settings-account-tab')).waitForExist();
    const focused = () =>
      browser().execute(() => {
        const element = document.activeElement;
        return {
          role: element?.getAttribute('role') ?? null,
          name: element?.textContent ?? '',
          selected: element?.getAttribute('aria-selected') ?? null,
        };
      });
    // The strip is one stop in the tab order, on the active tab.
    for (let presses = 0; presses < 40 && (await focused()).role !== 'tab'; presses += 1) {
      await browser().keys(Key.Tab);
    }
    expect(await focused()).toEqual({ role: 'tab', name: 'Account', selected: 'true' });

    for (const [key, label] of [
      [Key.ArrowRight, 'General'],
      [Key.ArrowRight, 'AI'],
      [Key.ArrowRight, 'Bridges'],
      [Key.ArrowRight, 'Enterprise'],
      [Key.ArrowRight, 'Account'],
      [Key.End, 'Enterprise'],
      [Key.Home, 'Account'],
      [Key.ArrowLeft, 'Enterprise'],
    ]) {
      await browser().keys(key);
      const id = label.toLowerCase();
      await (await byTestId(`settings-${id}-tab`)).waitForExist();
      expect(await focused()).toEqual({ role: 'tab', name: label, selected: 'true' });
      expect(new URL(await browser().getUrl()).search).toBe(`?tab=${id}`);
    }
  });

  it('writes and removes the autostart entry with "Launch Tessary on login"', async () => {
    await openTab('General');
    const toggle = await browser().$(
      '//button[@role="switch"][../div/span[normalize-space(.)="Launch Tessary on login"]]',
    );
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    expect(desktop.autostartEntry()).toBeNull();

    await toggle.click();
    const entry = await waitFor('the autostart entry', () => desktop.autostartEntry() ?? false);
    expect(entry).toContain('[Desktop Entry]\nType=Application\n');
    expect(entry).toContain(`\nExec="${realpathSync(LAUNCHER)}"\n`);
    expect(await toggle.getAttribute('aria-checked')).toBe('true');

    await toggle.click();
    await waitFor('the autostart entry to go', () => desktop.autostartEntry() === null);
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
  });

  it('uninstalls an installed product, whose card then says "Not installed"', async () => {
    await goHome();
    await cardShows(browser(), 'velmo', 'Installed');
    const installPath = join(
      desktop.env.XDG_CONFIG_HOME!,
      'orvane/registry/HKEY_CURRENT_USER/Software/Orvane/Velmo/InstallPath',
    );
    expect(existsSync(installPath)).toBe(true);
    await openTab('General');
    await (await byTestId('uninstall-velmo')).click();
    await (await byTestId('uninstall-confirm')).click();
    await gone(browser(), '[data-testid="uninstall-dialog"]');
    const uninstalled = join(velmoRecord, 'uninstalled');
    await waitFor('the uninstaller to run', () => existsSync(uninstalled));
    expect(readFileSync(uninstalled, 'utf8')).toBe('velmo\n');
    // Its last step removes the install path; the home page reads the installed states when it
    // opens, so it is opened once the uninstaller is done.
    await waitFor('the uninstaller to finish', () => !existsSync(installPath));

    await goHome();
    await cardShows(browser(), 'velmo', 'Not installed');
  });

  it('keeps the proxy across a restart and reads the next manifest through it', async () => {
    await openTab('Enterprise');
    const host = `${PROXY_USERINFO}@127.0.0.1`;
    await (await byTestId('proxy-host')).setValue(host);
    await (await byTestId('proxy-port')).setValue(String(proxy!.config.port));
    await (await byTestId('proxy-save')).click();
    // Said once the store file has it.
    await (await byTestId('proxy-saved')).waitForDisplayed();
    expect(await textOf('proxy-saved')).toBe('Saved.');

    // Ended as a logout ends it, started again as a new session would.
    await launcher!.close();
    launcher = undefined;
    launcher = await openLauncher(desktop);
    expect(JSON.parse(desktop.storeValues()['tessary:launcher:proxy'])).toEqual({
      scheme: 'http',
      host,
      port: proxy!.config.port,
    });
    await openTab('Enterprise');
    expect(await (await byTestId('proxy-host')).getValue()).toBe(host);
    expect(await (await byTestId('proxy-port')).getValue()).toBe(String(proxy!.config.port));

    // No downloads site answers, so nothing was read and nothing is cached: the check says so.
    await openTab('General');
    await (await byTestId('check-updates-button')).click();
    await waitFor(
      'the check to end',
      async () => (await textOf('update-check-result').catch(() => '')) !== '',
    );
    expect(await textOf('update-check-result')).toBe(
      "Couldn't check for updates right now. Try again later.",
    );
    expect(proxy!.requests()).toContain('CONNECT downloads.tessary.localhost:443');
  });

  it('exports diagnostics that match the tab and leave out the proxy credentials', async () => {
    await openTab('Enterprise');
    const folder = mkdtempSync(join(desktop.root, 'export-'));
    const file = join(folder, 'support.json');
    desktop.answerDialogs({ save: file });
    // The core admits ten calls of a command a second, and the General tab and the check just
    // made eight: a refused installation check would be written down as "unknown".
    await new Promise((done) => setTimeout(done, 1_100));
    await (await byTestId('diagnostics-export')).click();
    await waitFor('the export', async () =>
      (await textOf('diagnostics-done').catch(() => '')).startsWith('Saved to '),
    );
    expect(await textOf('diagnostics-done')).toBe(`Saved to ${file}`);

    const text = readFileSync(file, 'utf8');
    for (const secret of PROXY_USERINFO.split(':')) expect(text).not.toContain(secret);
    expect(text).not.toContain('@');
    // The launcher's export wraps the page's payload.
    const payload = (
      JSON.parse(text) as {
        diagnostics: { proxy: unknown; products: { key: string; installation: string }[] };
      }
    ).diagnostics;
    expect(payload.proxy).toEqual({ scheme: 'http', host: '127.0.0.1', port: proxy!.config.port });
    expect(payload.products.map((p) => [p.key, p.installation])).toEqual([
      ['velmo', 'not-installed'],
      ['kesta', 'not-installed'],
      ['ardel', 'not-installed'],
      ['sibbe', 'not-installed'],
    ]);
  });

  describe('air-gapped install', () => {
    it('runs a bundle whose SHA-256 matches', async () => {
      const bundle = makeBundle(desktop, 'good');
      await verifyAndInstall(browser(), desktop, bundle.path, sha256(bundle.body));
      await (await byTestId('sideload-result-ok')).waitForDisplayed();
      expect(await textOf('sideload-result-ok')).toBe(
        `Verified \u2014 SHA-256 matches (${Buffer.byteLength(bundle.body)} bytes). Installing.`,
      );
      await waitFor('the bundle to run', () => existsSync(bundle.ran));
      expect(readFileSync(bundle.ran, 'utf8')).toBe('ran\n');
    });

    it('refuses a bundle whose SHA-256 differs and runs nothing', async () => {
      const bundle = makeBundle(desktop, 'tampered');
      await verifyAndInstall(
        browser(),
        desktop,
        bundle.path,
        sha256(`${bundle.body}# as published\n`),
      );
      await (await byTestId('sideload-result-rejected')).waitForDisplayed();
      expect(await textOf('sideload-result-rejected')).toBe(
        'Integrity check failed \u2014 bundle rejected, not installed.',
      );
      // The answer came after the decision: a bundle that was to run would have started by now.
      expect(existsSync(bundle.ran)).toBe(false);
      expect(consoleProblems(launcher!.consoleLines())).toEqual([]);
    });

    it('takes no other bundle while one verifies, and answers about the one shown', async () => {
      // A bundle this large keeps its check busy for seconds; it holds no data, only its size.
      const large = join(desktop.root, 'large.run');
      writeFileSync(large, '#!/bin/sh\n');
      truncateSync(large, 8 * 1024 ** 3);
      const other = makeBundle(desktop, 'other');
      await verifyAndInstall(browser(), desktop, large, sha256('another bundle'));
      await waitFor(
        'the check to start',
        async () => (await textOf('sideload-install')) === 'Verifying\u2026',
      );
      desktop.answerDialogs({ open: other.path });
      await (await byTestId('sideload-pick')).click();
      expect(await (await byTestId('sideload-pick')).isEnabled()).toBe(false);
      expect(await (await byTestId('sideload-checksum')).isEnabled()).toBe(false);
      expect(await (await byTestId('sideload-install')).isEnabled()).toBe(false);
      expect(await textOf('sideload-path')).toBe(large);

      await (await byTestId('sideload-result-rejected')).waitForDisplayed({ timeout: 150_000 });
      expect(await textOf('sideload-path')).toBe(large);
      expect(await (await byTestId('sideload-pick')).isEnabled()).toBe(true);
      rmSync(large);
    }, 180_000);
  });
});

describe('air-gapped install on a machine whose download folder allows no programs', () => {
  let desktop: Desktop;
  let launcher: LauncherSession | undefined;

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    // The launcher and all it starts see a fresh no-exec tmpfs on its download folder, where a
    // checked bundle is copied to run.
    mkdirSync(desktop.downloadsDir, { recursive: true, mode: 0o700 });
    launcher = await openLauncher(desktop, {
      binary: launcherWithNoexec(desktop, desktop.downloadsDir, '0700'),
    });
  });

  afterAll(async () => {
    await launcher?.close();
    await desktop?.stop();
  });

  it('says why a bundle that passed its check could not start, and runs nothing', async () => {
    const browser = launcher!.browser;
    const bundle = makeBundle(desktop, 'verified');
    await verifyAndInstall(browser, desktop, bundle.path, sha256(bundle.body));
    const failed = await browser.$('[data-testid="sideload-result-failed"]');
    await failed.waitForDisplayed();
    expect(await failed.getText()).toBe(
      'Verified, but the installer could not be started: Permission denied.',
    );
    expect(await browser.$$('[data-testid="sideload-result-rejected"]').length).toBe(0);
    expect(existsSync(bundle.ran)).toBe(false);
    // The bundle itself is left where it was, as it was.
    expect(readFileSync(bundle.path, 'utf8')).toBe(bundle.body);
    expect(consoleProblems(launcher!.consoleLines())).toEqual([]);
  });
});

describe('settings saved while the data disk is full', () => {
  const PROXY_KEY = 'tessary:launcher:proxy';
  const NOTIFICATIONS_KEY = 'tessary:launcher:notifications';
  const saved = { scheme: 'http', host: 'proxy.corp.localhost', port: 3128 };
  let desktop: Desktop;
  let launcher: LauncherSession | undefined;
  let dataDir = '';
  let mounted = false;

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    // The launcher's data folder is a small file system of its own, in this run's mount
    // namespace, holding what an earlier start left there.
    dataDir = join(desktop.env.XDG_DATA_HOME!, APP_ID);
    const earlier = desktop.storeValues();
    mkdirSync(dataDir, { recursive: true });
    runOk('mount', ['-t', 'tmpfs', '-o', 'size=16m,mode=0700', 'tmpfs', dataDir], desktop.env);
    mounted = true;
    desktop.setStoreValues(earlier);
    launcher = await openLauncher(desktop);
  });

  afterAll(async () => {
    await launcher?.close();
    if (mounted) runOk('umount', [dataDir], desktop.env);
    await desktop?.stop();
  });

  const browser = () => launcher!.browser;
  const byTestId = (id: string) => browser().$(`[data-testid="${id}"]`);
  const notificationsSwitch = () =>
    browser().$('//button[@role="switch"][../div/span[normalize-space(.)="Update notifications"]]');

  it('says it could not be saved, and the next setting written once there is room takes it along', async () => {
    await openSettingsTab(browser(), 'Enterprise');
    // Everything the launcher had to write at start is written; now the disk fills up.
    const filler = join(dataDir, 'filler');
    spawnSync('/bin/sh', ['-c', 'exec cat /dev/zero > "$1"', 'fill', filler]);
    expect(() => writeFileSync(join(dataDir, 'probe'), 'x')).toThrow(/ENOSPC/);

    await (await byTestId('proxy-host')).setValue(saved.host);
    await (await byTestId('proxy-port')).setValue(String(saved.port));
    await (await byTestId('proxy-save')).click();
    const notSaved = await byTestId('proxy-not-saved');
    await notSaved.waitForDisplayed();
    expect(await notSaved.getText()).toMatch(
      /^The proxy setting could not be saved: cannot write \S*tessary-layout\.json: No space left on device$/,
    );
    expect(await (await byTestId('proxy-saved')).isExisting()).toBe(false);
    expect(desktop.storeValues()[PROXY_KEY]).toBeUndefined();

    // A General-tab setting says the same beside it, and shows what was chosen.
    await openSettingsTab(browser(), 'General');
    await (await notificationsSwitch()).click();
    const notKept = await byTestId('setting-not-saved-notifications');
    await notKept.waitForDisplayed();
    expect(await notKept.getText()).toMatch(
      /^The update notifications setting could not be saved: cannot write \S*tessary-layout\.json: No space left on device$/,
    );
    expect(await notKept.getAttribute('role')).toBe('alert');
    expect(await (await notificationsSwitch()).getAttribute('aria-checked')).toBe('false');
    expect(desktop.storeValues()[NOTIFICATIONS_KEY]).toBeUndefined();
    expect(await browser().$('main').getText()).not.toMatch(/\bSaved\b/);

    // Room again: choosing a cadence writes the store file, and the proxy and the notifications
    // setting go with it; the message goes too.
    rmSync(filler);
    await (await byTestId('update-cadence')).selectByAttribute('value', 'daily');
    await waitFor('the proxy in the store file', () => desktop.storeValues()[PROXY_KEY]);
    expect(JSON.parse(desktop.storeValues()[PROXY_KEY])).toEqual(saved);
    expect(desktop.storeValues()['launcher:update:cadence']).toBe('daily');
    expect(desktop.storeValues()[NOTIFICATIONS_KEY]).toBe('false');
    await gone(browser(), '[data-testid^="setting-not-saved-"]');

    // And a restart brings it back.
    await launcher!.close();
    launcher = undefined;
    launcher = await openLauncher(desktop);
    await openSettingsTab(browser(), 'Enterprise');
    expect(await (await byTestId('proxy-host')).getValue()).toBe(saved.host);
    expect(await (await byTestId('proxy-port')).getValue()).toBe(String(saved.port));
    await openSettingsTab(browser(), 'General');
    expect(await (await notificationsSwitch()).getAttribute('aria-checked')).toBe('false');
  });
});
