// User roads walked on the real launcher, its real pages and its real core.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  ACCOUNT_EMAIL,
  openLauncher,
  startDesktop,
  waitFor,
  type Desktop,
  type LauncherSession,
} from './harness';

// Installed into the page from the test, for what happens after it: policy violations (WebKit
// logs some of them, such as inline scripts, nowhere else), console errors, uncaught errors and
// rejections. What happened before it shows in the console lines.
function watchPage() {
  type Watch = { problems: string[] };
  const w = window as unknown as { __tessaryWatch?: Watch };
  if (w.__tessaryWatch) return;
  const watch: Watch = { problems: [] };
  w.__tessaryWatch = watch;
  document.addEventListener('securitypolicyviolation', (e) =>
    watch.problems.push(`policy: ${e.violatedDirective} blocked ${e.blockedURI}`),
  );
  const error = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    watch.problems.push(`console.error: ${args.map(String).join(' ')}`);
    error(...args);
  };
  addEventListener('error', (e) => watch.problems.push(`error: ${e.message}`));
  addEventListener('unhandledrejection', (e) =>
    watch.problems.push(`unhandled rejection: ${String(e.reason)}`),
  );
}

function watchedProblems(): string[] {
  return (window as unknown as { __tessaryWatch: { problems: string[] } }).__tessaryWatch.problems;
}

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

  const path = () => launcher!.path();
  const button = (text: string) => launcher!.button(text);
  const mainShows = (text: string, timeout?: number) => launcher!.mainShows(text, timeout);
  const openPaletteAndRun = (label: string) => launcher!.runPaletteCommand(label);

  it('renders the shell with no console error and no policy violation', async () => {
    await browser().execute(watchPage);
    await expect(browser().$('a[aria-label="Tessary home"]').isDisplayed()).resolves.toBe(true);
    await expect(browser().$('#main-content').isDisplayed()).resolves.toBe(true);
    await waitFor('the status bar', () =>
      browser().execute(() => document.body.textContent?.includes('Bridge online') ?? false),
    );
    // A second frame, so anything the first render queued has run.
    await browser().executeAsync((done: () => void) =>
      requestAnimationFrame(() => requestAnimationFrame(() => done())),
    );
    expect(await browser().execute(watchedProblems)).toEqual([]);
    expect(launcher!.consoleProblems()).toEqual([]);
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

    const record = desktop.storedRecord();
    expect(record).toMatchObject({
      provider: 'relay',
      user_email: ACCOUNT_EMAIL,
      supabase_url: desktop.server.authUrl,
      supabase_publishable_key: 'pk-test',
    });
  });

  it('restores the session when started again', async () => {
    const before = desktop.storedRecord();
    expect(before).not.toBeNull();
    await launcher!.close();
    launcher = undefined;
    launcher = await openLauncher(desktop);
    await mainShows(ACCOUNT_EMAIL);
    expect(desktop.storedRecord()).toEqual(before);
  });

  it('signs out from the palette back to the sign-in screen', async () => {
    await openPaletteAndRun('Sign out');
    await (await button('Sign in with Tessary')).waitForDisplayed();
    await waitFor('the record to leave the keyring', () => desktop.storedRecord() === null);
    expect(launcher!.consoleProblems()).toEqual([]);
  });
});
