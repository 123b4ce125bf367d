// User roads walked on the real launcher, its real pages and its real core.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ACCOUNT_EMAIL } from './harness/account-server';
import { startDesktop, type Desktop } from './harness/desktop';
import { openLauncher, type LauncherSession } from './harness/launcher';
import {
  button as pageButton,
  consoleProblems,
  mainShows as pageMainShows,
  path as pagePath,
  runPaletteCommand,
  settle,
  watchedProblems,
  watchPage,
} from './harness/page';
import { waitFor } from './harness/processes';

describe('the launcher driven through WebDriver', () => {
  let desktop: Desktop;
  let launcher: LauncherSession | undefined;

  beforeAll(async () => {
    desktop = await startDesktop();
    launcher = await openLauncher(desktop);
  });

  afterAll(async () => {
    await launcher?.close();
    await desktop?.stop();
  });

  const browser = () => launcher!.browser;

  const path = () => pagePath(browser());
  const button = (text: string) => pageButton(browser(), text);
  const mainShows = (text: string, timeout?: number) => pageMainShows(browser(), text, timeout);
  const openPaletteAndRun = (label: string) => runPaletteCommand(browser(), label);

  it('renders the shell with no console error and no policy violation', async () => {
    await browser().execute(watchPage);
    await expect(browser().$('a[aria-label="Tessary home"]').isDisplayed()).resolves.toBe(true);
    await expect(browser().$('#main-content').isDisplayed()).resolves.toBe(true);
    await waitFor('the status bar', () =>
      browser().execute(() => document.body.textContent?.includes('Bridge online') ?? false),
    );
    // A second frame, so anything the first render queued has run.
    await settle(browser());
    expect(await browser().execute(watchedProblems)).toEqual([]);
    expect(consoleProblems(launcher!.consoleLines())).toEqual([]);
  });

  it('opens the palette with Ctrl+K and goes to the settings from it', async () => {
    await openPaletteAndRun('Settings');
    await waitFor('the settings page', async () => (await path()) === '/settings');
    await browser().$('a[aria-label="Tessary home"]').click();
    await waitFor('the home page', async () => (await path()) === '/');
  });

  it('signs in through the browser from the sign-in screen', async () => {
    const signIn = await button('Sign in with Tessary');
    await signIn.waitForClickable();
    await signIn.click();

    // The account site's start page, then the callback, which a second start handed over.
    await mainShows(ACCOUNT_EMAIL, 60_000);
    expect(desktop.browserOpened()).toEqual([
      `${desktop.server.baseUrl}/auth/relay/start?scheme=tessary&redirect=tessary%3A%2F%2Fauth%2Fcallback&next=%2Fdashboard`,
    ]);
    const sentOn = desktop.browserSentOn();
    expect(sentOn).toHaveLength(1);
    expect(sentOn[0]).toMatch(/^tessary:\/\/auth\/callback\?token=./);
    const redeems = (await desktop.server.requests()).filter(
      (r) => r.target === '/api/auth/relay/redeem',
    );
    expect(redeems).toHaveLength(1);
    expect(JSON.parse(redeems[0].body)).toEqual({
      token: sentOn[0].slice('tessary://auth/callback?token='.length),
    });
    // Without a reload: the page still holds what the test put into it.
    expect(await browser().execute(watchedProblems)).toEqual([]);

    const record = desktop.keyring.storedRecord();
    expect(record).toMatchObject({
      provider: 'relay',
      user_email: ACCOUNT_EMAIL,
      supabase_url: desktop.server.authUrl,
      supabase_publishable_key: 'pk-test',
    });
  });

  it('restores the session when started again', async () => {
    const before = desktop.keyring.storedRecord();
    expect(before).not.toBeNull();
    await launcher!.close();
    launcher = undefined;
    launcher = await openLauncher(desktop);
    await mainShows(ACCOUNT_EMAIL);
    expect(desktop.keyring.storedRecord()).toEqual(before);
  });

  it('signs out from the palette back to the sign-in screen', async () => {
    await openPaletteAndRun('Sign out');
    await (await button('Sign in with Tessary')).waitForDisplayed();
    await waitFor('the record to leave the keyring', () => desktop.keyring.storedRecord() === null);
    expect(consoleProblems(launcher!.consoleLines())).toEqual([]);
  });
});
