// The first visit's welcome and the help and feedback dialog on the real launcher, with the
// build's feedback service played by the account server.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  FIRST_VISIT_KEY,
  openLauncher,
  startDesktop,
  startFeedbackService,
  waitFor,
  type Desktop,
  type FeedbackService,
  type LauncherSession,
} from './harness';
import { button, consoleProblems, runPaletteCommand } from './page';

const FEEDBACK_PATH = '/auth-service/functions/v1/issue-forward';

describe('help, feedback and the first visit on the real launcher', () => {
  let desktop: Desktop;
  let feedback: FeedbackService | undefined;
  let launcher: LauncherSession | undefined;
  const installId = randomUUID();

  beforeAll(async () => {
    desktop = await startDesktop({ firstVisit: true });
    // The id this installation was given on an earlier start.
    desktop.setStoreValues({ 'tessary:install-id': installId });
    feedback = await startFeedbackService(desktop);
    launcher = await openLauncher(desktop);
  });

  afterAll(async () => {
    await launcher?.close();
    await feedback?.server.stop();
    await desktop?.stop();
  });

  const browser = () => launcher!.browser;
  const welcome = () => browser().$('[data-testid="welcome-modal"]');

  it('welcomes a fresh profile until the welcome is dismissed', async () => {
    await (await welcome()).waitForDisplayed({ timeout: 30_000 });
    expect(await (await welcome()).getText()).toContain('Welcome to Tessary');
    await (await button(launcher!.browser, 'Skip for now')).click();
    await (await welcome()).waitForDisplayed({ reverse: true });
  });

  it('sends feedback to the service with the exact report', async () => {
    await runPaletteCommand(launcher!.browser, 'Help');
    const dialog = await browser().$('[role="dialog"]');
    await dialog.waitForDisplayed();
    await (await dialog.$('select')).selectByVisibleText('Feature');
    const message = 'The proxy field could say which schemes work.';
    await (await dialog.$('textarea')).setValue(message);
    await (await dialog.$('input[type="email"]')).setValue('ada@example.com');
    await (
      await dialog.$(
        '//button[@role="switch"][../div/span[normalize-space(.)="Include recent logs"]]',
      )
    ).click();
    // What the dialog says it attaches.
    const route = await (await dialog.$('//dt[.="Route"]/following-sibling::dd[1]')).getText();
    await (await button(launcher!.browser, 'Send feedback')).click();

    const link = await dialog.$('//a[contains(normalize-space(.), "View your issue")]');
    await link.waitForDisplayed();
    expect(await dialog.getText()).toContain('Thanks \u2014 we got it');
    // The service answers its own base address; the link is that address as parsed.
    expect(await link.getAttribute('href')).toBe('https://account.tessary.localhost/issues/1');

    const posts = (await feedback!.server.requests()).filter(
      (r) => r.method === 'POST' && r.target === FEEDBACK_PATH,
    );
    expect(posts).toHaveLength(1);
    expect(posts[0]).toMatchObject({
      apikey: feedback!.publishableKey,
      authorization: `Bearer ${feedback!.publishableKey}`,
      contentType: 'application/json',
    });
    expect(posts[0].body).toBe(
      JSON.stringify({
        category: 'feature',
        message,
        email: 'ada@example.com',
        app: 'Tessary',
        appVersion: '0.2.0-beta.1',
        os: 'linux',
        route,
        installId,
        diagnostics: { includeScreenshot: false, includeLogs: true },
      }),
    );
    expect(consoleProblems(launcher!.consoleLines())).toEqual([]);
    await (await button(launcher!.browser, 'Done')).click();
    await dialog.waitForDisplayed({ reverse: true });
  });

  it('does not welcome again after a restart', async () => {
    await launcher!.close();
    launcher = undefined;
    expect(desktop.storeValues()[FIRST_VISIT_KEY]).toBe('1');
    launcher = await openLauncher(desktop);
    await waitFor('the status bar', () =>
      browser().execute(() => document.body.textContent?.includes('Bridge online') ?? false),
    );
    // The welcome is decided once the store file is read; on the first start it showed well
    // within this while.
    const until = Date.now() + 3_000;
    while (Date.now() < until) {
      expect(await (await welcome()).isExisting()).toBe(false);
      await new Promise((done) => setTimeout(done, 100));
    }
  });
});
