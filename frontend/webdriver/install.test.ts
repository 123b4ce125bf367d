// Installing, opening and updating products from the home page of the real launcher, against the
// tests' downloads site on port 443 of downloads.<product domain>.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from './harness/desktop';
import { Notifications, Tinyproxy } from './harness/desktop-services';
import {
  DownloadsSite,
  installerName,
  installerPath,
  LATEST,
  PAGE_ORIGIN,
  type DownloadsSiteOptions,
} from './harness/downloads-site';
import {
  launcherPid,
  launcherWithNoexec,
  openLauncher,
  type LauncherSession,
  type LaunchOptions,
} from './harness/launcher';
import {
  button,
  cardShows,
  cardText,
  consoleProblems,
  dialogShows,
  mainShows,
  path,
  settle,
  watchedProblems,
  watchPage,
} from './harness/page';
import { waitFor } from './harness/processes';

const PRODUCT_KEYS = ['velmo', 'kesta', 'ardel', 'sibbe'];

// One signed-in desktop with the downloads site and a notification daemon, and the launcher on it.
function signedInLauncher({
  site: siteOptions,
  launch,
  before,
}: {
  site?: DownloadsSiteOptions;
  launch?: (desktop: Desktop) => LaunchOptions;
  before?: (desktop: Desktop) => Promise<void>;
} = {}) {
  const world = {} as {
    desktop: Desktop;
    site: DownloadsSite;
    notifications: Notifications;
    launcher?: LauncherSession;
    browser: WebdriverIO.Browser;
  };
  beforeAll(async () => {
    world.desktop = await startDesktop({ signedIn: true });
    world.site = await DownloadsSite.start(world.desktop, siteOptions);
    world.desktop.dismissHomeTour();
    world.notifications = await Notifications.start(world.desktop);
    await before?.(world.desktop);
    world.launcher = await openLauncher(world.desktop, launch?.(world.desktop));
    world.browser = world.launcher.browser;
    await world.browser.execute(watchPage);
  });
  afterAll(async () => {
    await world.launcher?.close();
    await world.site?.stop();
    await world.notifications?.stop();
    await world.desktop?.stop();
  });
  return world;
}

// Records, from now on, every install-progress event the page receives (a listener of the
// test's own beside the dialog's) and every value its progress bar takes (a poll from the test
// would miss most of them).
function watchProgress() {
  type Progress = { downloaded: number; total: number };
  const w = window as unknown as {
    __TESSARY__: {
      event: {
        listen(name: string, handler: (e: { payload: Progress }) => void): Promise<unknown>;
      };
    };
    __tessaryProgress?: { events: Progress[]; painted: string[] };
  };
  const seen = { events: [] as Progress[], painted: [] as string[] };
  w.__tessaryProgress = seen;
  void w.__TESSARY__.event.listen('install-progress', ({ payload }) => seen.events.push(payload));
  const take = () => {
    const bar = document.querySelector('[role="dialog"] [role="progressbar"]');
    const value = bar?.getAttribute('aria-valuenow');
    if (value != null && seen.painted[seen.painted.length - 1] !== value) seen.painted.push(value);
  };
  new MutationObserver(take).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['aria-valuenow'],
  });
}

function progressSeen() {
  type Progress = { downloaded: number; total: number };
  return (window as unknown as { __tessaryProgress: { events: Progress[]; painted: string[] } })
    .__tessaryProgress;
}

async function openProduct(browser: WebdriverIO.Browser, name: string) {
  const open = await browser.$(`button[aria-label="Open ${name}"]`);
  await open.waitForClickable();
  await open.click();
}

async function closeDialog(browser: WebdriverIO.Browser, text: string) {
  await (await button(browser, text)).click();
  await waitFor(
    'the dialog to close',
    async () => (await browser.$$('[role="dialog"]').length) === 0,
  );
}

async function noProblems(world: { browser: WebdriverIO.Browser; launcher?: LauncherSession }) {
  expect(await world.browser.execute(watchedProblems)).toEqual([]);
  expect(consoleProblems(world.launcher!.consoleLines())).toEqual([]);
}

// Until the page is shown again (a reload here) it checks for updates no more: the cadence is
// "launch", one check per view.
async function reload(world: { browser: WebdriverIO.Browser }) {
  await world.browser.refresh();
  await world.browser.execute(watchPage);
  await mainShows(world.browser, 'Signed in as');
}

// The What's new page and back: the home page is shown anew.
async function homeAgain(browser: WebdriverIO.Browser) {
  await browser.$(`//button[starts-with(normalize-space(.), "What's new")]`).click();
  await waitFor("the What's new page", async () => (await path(browser)) === '/whats-new');
  await browser.$('a[aria-label="Tessary home"]').click();
  await mainShows(browser, 'Signed in as');
}

async function noUpdateOffered(browser: WebdriverIO.Browser, key: string) {
  await cardShows(browser, key, 'Installed on this machine');
  // The check of this view has answered: another product's state comes from the same read.
  await settle(browser);
  expect(await cardText(browser, key)).not.toContain('Update available');
  expect(
    await (await browser.$('//button[starts-with(normalize-space(.), "Update all")]')).isExisting(),
  ).toBe(false);
}

// Velmo 0.1.0 is the stable channel's latest when the road starts; 0.2.0 and 0.3.0 are published
// on the way.
describe('installing, opening and updating a product from the home page', () => {
  const world = signedInLauncher({ site: { publish: [{ channel: 'stable', version: '0.1.0' }] } });
  const firstInstaller = installerPath('velmo', 'stable', '0.1.0');

  it('shows the four products as not installed', async () => {
    await mainShows(world.browser, 'Your Tessary products');
    for (const key of PRODUCT_KEYS) await cardShows(world.browser, key, 'Not installed');
    // The manifest was read by the page itself, under its own origin.
    const reads = await waitFor('the manifest read', async () => {
      const found = (await world.site.requests()).filter((r) => r.target === '/stable/latest.json');
      return found.length > 0 && found;
    });
    expect(reads.every((r) => r.origin === PAGE_ORIGIN)).toBe(true);
  });

  it('installs Velmo from Open with live progress, then opens it', async () => {
    const { browser, site, notifications } = world;
    // Small pieces, so the download spans several frames even of a web process slowed by a loaded
    // machine (the bar paints at most once a frame).
    await site.slow(firstInstaller, 128, 120);
    await browser.execute(watchProgress);
    await openProduct(browser, 'Velmo');

    await dialogShows(browser, 'Velmo is installed and opening now.');
    // The events arrived, and the bar followed them up.
    const { events, painted } = await browser.execute(progressSeen);
    const size = statSync(join(site.siteDir, firstInstaller)).size;
    expect(events.length).toBeGreaterThanOrEqual(3);
    expect(events.at(-1)).toEqual({ downloaded: size, total: size });
    const values = painted.map(Number);
    expect(values.length).toBeGreaterThanOrEqual(3);
    expect(values).toEqual([...values].sort((a, b) => a - b));
    expect(site.record('installed')).toEqual(['velmo 0.1.0']);
    // The installer ran from the download folder.
    expect(readdirSync(world.desktop.downloadsDir)).toContain(installerName('velmo', '0.1.0'));
    await waitFor('Velmo to be opened', () => site.record('opened').includes('tessary-velmo://'));

    await closeDialog(browser, 'Done');
    await cardShows(browser, 'velmo', 'Installed');
    expect(await cardText(browser, 'velmo')).not.toContain('Not installed');
    // What it installed is the latest: nothing to offer, nothing to announce.
    await noUpdateOffered(browser, 'velmo');
    expect(notifications.shown()).toEqual([]);

    // Open on an installed product opens it, with no dialog.
    const opened = site.record('opened').length;
    await openProduct(browser, 'Velmo');
    await waitFor('Velmo to be opened again', () => site.record('opened').length === opened + 1);
    expect(await browser.$$('[role="dialog"]').length).toBe(0);
    await site.reset();
    await noProblems(world);
  });

  it('tells of the update once per view, in the window and on the desktop, and applies it', async () => {
    const { browser, site, notifications } = world;
    await site.publish('stable', '0.2.0');
    await reload(world);
    await cardShows(browser, 'velmo', 'Update available');
    const updateAll = await button(browser, 'Update all (1)');
    await updateAll.waitForDisplayed();

    const announced = {
      summary: 'Velmo update available',
      body: 'Version 0.2.0 is ready to install.',
    };
    expect(await notifications.waitForCount(1)).toEqual([announced]);
    // Later renders of the same view announce nothing more.
    await new Promise((done) => setTimeout(done, 2_000));
    expect(notifications.shown()).toHaveLength(1);
    // A new view (here a reload) announces the pending update again.
    await reload(world);
    await cardShows(world.browser, 'velmo', 'Update available');
    expect(await notifications.waitForCount(2)).toEqual([announced, announced]);

    await (await button(world.browser, 'Update all (1)')).click();
    const summary = await dialogShows(world.browser, 'Update summary');
    expect(summary).toContain('Updated velmo');
    expect(site.record('installed')).toEqual(['velmo 0.1.0', 'velmo 0.2.0']);
    // Velmo was not running: it is not opened after its update.
    await closeDialog(world.browser, 'Done');
    // The update has ended: 0.2.0 is what is installed, and nothing is announced for it.
    await noUpdateOffered(world.browser, 'velmo');
    await reload(world);
    await noUpdateOffered(world.browser, 'velmo');
    await new Promise((done) => setTimeout(done, 2_000));
    expect(notifications.shown()).toHaveLength(2);
    await noProblems(world);
  });

  it("shows What's new for the version installed and clears the unread badge", async () => {
    const { browser } = world;
    const badge = () => browser.$('[aria-label="Unread release notes"]');
    await (await badge()).waitForDisplayed();
    // Its name carries the badge's text after its own.
    await browser.$(`//button[starts-with(normalize-space(.), "What's new")]`).click();
    await waitFor("the What's new page", async () => (await path(browser)) === '/whats-new');
    await mainShows(browser, 'v0.2.0 installed');
    await mainShows(browser, 'Faster starts');
    await mainShows(browser, 'Fixed a crash on sign-out');
    expect(
      await browser.execute(
        () => document.querySelector('[data-testid="whatsnew-offered-velmo"]') !== null,
      ),
    ).toBe(false);

    await browser.$('a[aria-label="Tessary home"]').click();
    await cardShows(browser, 'velmo', 'Installed');
    await mainShows(browser, 'Signed in as');
    await noUpdateOffered(browser, 'velmo');
    await new Promise((done) => setTimeout(done, 1_000));
    expect(await (await badge()).isExisting()).toBe(false);
    await noProblems(world);
  });

  it('announces nothing once updated, across views and a restart; a newer release in each view', async () => {
    const { browser, site, notifications, desktop } = world;
    await homeAgain(browser);
    await homeAgain(browser);
    await noUpdateOffered(browser, 'velmo');
    await new Promise((done) => setTimeout(done, 2_000));
    expect(notifications.shown()).toHaveLength(2);

    // What the launcher installed is still known after a restart.
    await world.launcher!.close();
    world.launcher = await openLauncher(desktop);
    world.browser = world.launcher.browser;
    await world.browser.execute(watchPage);
    await mainShows(world.browser, 'Signed in as');
    await noUpdateOffered(world.browser, 'velmo');
    expect(notifications.shown()).toHaveLength(2);

    await site.publish('stable', '0.3.0');
    const announced = {
      summary: 'Velmo update available',
      body: 'Version 0.3.0 is ready to install.',
    };
    for (const count of [3, 4]) {
      await reload(world);
      await cardShows(world.browser, 'velmo', 'Update available');
      expect((await notifications.waitForCount(count)).slice(2)).toEqual(
        Array(count - 2).fill(announced),
      );
    }
    await new Promise((done) => setTimeout(done, 2_000));
    expect(notifications.shown()).toHaveLength(4);
    await noProblems(world);
  });
});

// Installers that run and end badly: the dialog says so at once, with Retry; nothing is opened,
// nothing is taken as installed. Velmo 0.1.0's installers are published failing first.
describe('installers that do not end well', () => {
  const world = signedInLauncher({
    site: { publish: [{ channel: 'stable', version: '0.1.0', installer: 'fails' }] },
  });

  async function failureShown(browser: WebdriverIO.Browser, message: string) {
    const text = await dialogShows(browser, message);
    expect(text).toContain('Installation failed');
    expect(text).not.toContain('is installed and opening now');
    await (await button(browser, 'Retry')).waitForDisplayed();
  }

  it('an installer that exits 1: its exit code, Retry, and the product still not installed', async () => {
    const { browser, site } = world;
    await cardShows(browser, 'velmo', 'Not installed');
    await openProduct(browser, 'Velmo');
    await failureShown(browser, 'The Velmo installer ended with an error (exit code 1).');
    expect(site.record('installed')).toEqual(['velmo 0.1.0']);
    expect(site.record('opened')).toEqual([]);
    await closeDialog(browser, 'Close');
    await cardShows(browser, 'velmo', 'Not installed');
    await noProblems(world);
  });

  it('one that exits 0 without installing: not installed, and Retry', async () => {
    const { browser, site } = world;
    await site.publish('stable', '0.1.0', 'registers-nothing');
    await openProduct(browser, 'Velmo');
    await failureShown(browser, 'The installer finished but Velmo is not installed.');
    expect(site.record('installed')).toEqual(['velmo 0.1.0', 'velmo 0.1.0']);
    expect(site.record('opened')).toEqual([]);

    // Retry reads the manifest again: the build now installs.
    await site.publish('stable', '0.1.0');
    await (await button(browser, 'Retry')).click();
    await dialogShows(browser, 'Velmo is installed and opening now.');
    await closeDialog(browser, 'Done');
    await cardShows(browser, 'velmo', 'Installed');
    await noProblems(world);
  });

  it('an update whose installer exits 1: a failure in the summary, the old version kept', async () => {
    const { browser, site } = world;
    await site.publish('stable', '0.2.0', 'fails');
    await reload(world);
    await cardShows(browser, 'velmo', 'Update available');
    await (await browser.$('button[aria-label="Update Velmo"]')).click();
    const summary = await dialogShows(browser, 'Update summary');
    expect(summary).toContain('Installation failed — velmo');
    expect(summary).not.toContain('Updated');
    expect(site.record('installed').at(-1)).toBe('velmo 0.2.0');
    await closeDialog(browser, 'Done');
    // Still registered from before, still offered the update, still 0.1.0.
    await cardShows(browser, 'velmo', 'Installed on this machine');
    await cardShows(browser, 'velmo', 'Update available');
    await browser.$(`//button[starts-with(normalize-space(.), "What's new")]`).click();
    await mainShows(browser, 'v0.1.0 installed');
    await browser.$('a[aria-label="Tessary home"]').click();
    await mainShows(browser, 'Signed in as');
    await noProblems(world);
  });

  it('a downloads site that never answers: the dialog gives up after 20 s and says so', async () => {
    const { browser, site } = world;
    await site.hang('stable');
    await openProduct(browser, 'Kesta');
    const text = await dialogShows(browser, 'The downloads site did not answer within 20 seconds.');
    expect(text).toContain('No download available yet');
    expect(site.record('installed')).not.toContain('kesta 0.2.0');
    await site.reset();
    await closeDialog(browser, 'Close');
    await cardShows(browser, 'kesta', 'Not installed');
  });
});

describe('an installer whose digest does not match', () => {
  const world = signedInLauncher({ site: { faults: { stable: 'wrong-digest' } } });

  it('fails the integrity check and leaves no downloaded file', async () => {
    const { browser, site, desktop } = world;
    await cardShows(browser, 'kesta', 'Not installed');
    await openProduct(browser, 'Kesta');
    await dialogShows(browser, 'Integrity check failed');
    await (await button(browser, 'Retry')).waitForDisplayed();

    // It was downloaded whole, then removed; the installer never ran.
    const target = installerPath('kesta');
    expect((await site.requests()).some((r) => r.method === 'GET' && r.target === target)).toBe(
      true,
    );
    const left = existsSync(desktop.downloadsDir) ? readdirSync(desktop.downloadsDir) : [];
    expect(left).not.toContain(installerName('kesta', LATEST.stable));
    expect(site.record('installed')).toEqual([]);
    await closeDialog(browser, 'Close');
    await cardShows(browser, 'kesta', 'Not installed');
  });
});

describe('a saved proxy', () => {
  let proxy: Tinyproxy;
  const world = signedInLauncher({
    async before(desktop) {
      proxy = await Tinyproxy.start(desktop);
      // Velmo is installed from the stable channel and checked on the beta one, whose release
      // is newer.
      desktop.setStoreValues({
        'tessary:launcher:proxy': JSON.stringify(proxy.config),
        'launcher:update:channel:velmo': 'beta',
      });
    },
  });
  afterAll(async () => {
    await proxy?.stop();
  });

  it('carries the manifest reads and the download, and the version arrives', async () => {
    const { browser, site } = world;
    await cardShows(browser, 'velmo', 'Not installed');
    await openProduct(browser, 'Velmo');
    await dialogShows(browser, 'Velmo is installed and opening now.');
    await closeDialog(browser, 'Done');
    await cardShows(browser, 'velmo', 'Update available');

    const host = `${new URL(site.origin).hostname}:443`;
    expect(proxy.requests().filter((r) => r === `CONNECT ${host}`).length).toBeGreaterThanOrEqual(
      2,
    );
    // Read by the core (fetch_text sends no Origin), never by the page directly.
    const reads = (await site.requests()).filter((r) => r.target.endsWith('.json'));
    expect(reads.length).toBeGreaterThan(0);
    expect(reads.filter((r) => r.origin !== '')).toEqual([]);
    await noProblems(world);
  });
});

describe('a machine whose /tmp allows no programs', () => {
  // The launcher and all it starts see a fresh no-exec tmpfs on /tmp; the folders and sockets
  // already in /tmp (this run's session folders, the display's and the bus's sockets) are bound
  // back in place.
  const world = signedInLauncher({
    launch(desktop) {
      return { binary: launcherWithNoexec(desktop, '/tmp', '1777') };
    },
  });

  it('still runs the installer, from the download folder', async () => {
    const { browser, site, desktop } = world;
    const pid = await waitFor('the launcher on the bus', () => launcherPid(desktop.env));
    const tmp = readFileSync(`/proc/${pid}/mountinfo`, 'utf8')
      .split('\n')
      .filter((line) => line.split(' ')[4] === '/tmp')
      .at(-1);
    expect(tmp?.split(' ')[5].split(',')).toContain('noexec');

    await openProduct(browser, 'Velmo');
    await dialogShows(browser, 'Velmo is installed and opening now.');
    expect(site.record('installed')).toEqual([`velmo ${LATEST.stable}`]);
    expect(readdirSync(desktop.downloadsDir)).toContain(installerName('velmo', LATEST.stable));
    await closeDialog(browser, 'Done');
    await cardShows(browser, 'velmo', 'Installed');
  });
});
