// The first visit's welcome and the help and feedback dialog on the real launcher, with the
// build's feedback service played by the account server.
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFeedbackService, type FeedbackService } from './harness/account-server';
import { FIRST_VISIT_KEY, startDesktop, type Desktop } from './harness/desktop';
import { openLauncher, type LauncherSession } from './harness/launcher';
import { button, consoleProblems, gone, path, runPaletteCommand, settle } from './harness/page';
import { FRONTEND_SETTINGS } from './harness/paths';
import { waitFor } from './harness/processes';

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
    await gone(browser(), '[data-testid="welcome-modal"]');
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
    await gone(browser(), '[role="dialog"]');
  });

  const filings = async () =>
    (await feedback!.server.requests()).filter(
      (r) => r.method === 'POST' && r.target === FEEDBACK_PATH,
    );

  // Opens the dialog, types a report and sends it; answers once the service has read it.
  async function sendReport(message: string, email = ''): Promise<void> {
    const before = (await filings()).length;
    await runPaletteCommand(browser(), 'Help');
    const dialog = await browser().$('[role="dialog"]');
    await dialog.waitForDisplayed();
    await (await dialog.$('textarea')).setValue(message);
    if (email !== '') await (await dialog.$('input[type="email"]')).setValue(email);
    await (await button(browser(), 'Send feedback')).click();
    await waitFor('the report at the service', async () => (await filings()).length > before);
  }

  const dialogText = () =>
    browser().execute(() => document.querySelector('[role="dialog"]')?.textContent ?? '');

  it('drops the late answer of a cancelled send, and sends an e-mail the browser would refuse', async () => {
    await feedback!.server.holdFeedback('late');
    await sendReport('A late answer must not thank a new form.', 'ada at example');
    expect(await (await button(browser(), 'Sending\u2026')).isDisplayed()).toBe(true);
    expect(JSON.parse((await filings()).at(-1)!.body)).toMatchObject({
      message: 'A late answer must not thank a new form.',
      email: 'ada at example',
    });
    await (await button(browser(), 'Cancel')).click();
    await gone(browser(), '[role="dialog"]');

    await runPaletteCommand(browser(), 'Help');
    await (await browser().$('[role="dialog"]')).waitForDisplayed();
    // The page counts the filings whose answer has arrived in full.
    await browser().execute(() => {
      const w = window as unknown as { answered: number };
      w.answered = 0;
      new PerformanceObserver((list) => {
        w.answered += list.getEntries().filter((e) => e.name.endsWith('/issue-forward')).length;
      }).observe({ type: 'resource' });
    });
    await feedback!.server.openGate('late');
    await waitFor('the late answer in the page', () =>
      browser().execute(() => (window as unknown as { answered: number }).answered > 0),
    );
    await settle(browser());
    const shown = await dialogText();
    expect(shown).toContain('Help & feedback');
    expect(shown).not.toContain('Thanks');
    expect(await (await browser().$('[role="dialog"] textarea')).getValue()).toBe('');
    expect(await (await button(browser(), 'Send feedback')).isDisplayed()).toBe(true);
    await (await button(browser(), 'Cancel')).click();
    await gone(browser(), '[role="dialog"]');
  });

  it('gives up on a service that never answers after 30 s, and the next try gets through', async () => {
    await feedback!.server.holdFeedback('never');
    await sendReport('The service keeps this one for ever.');
    await waitFor(
      'the time limit',
      async () =>
        (await dialogText()).includes(
          "The feedback service didn't answer in time. Please try again later.",
        ),
      45_000,
    );
    const alert = await browser().$('[role="dialog"] [role="alert"]');
    expect(await alert.getText()).toBe(
      "The feedback service didn't answer in time. Please try again later.",
    );
    const before = (await filings()).length;
    await (await button(browser(), 'Try again')).click();
    await waitFor('the thanks', async () =>
      (await dialogText()).includes('Thanks \u2014 we got it'),
    );
    expect(await filings()).toHaveLength(before + 1);
    await (await button(browser(), 'Done')).click();
    await gone(browser(), '[role="dialog"]');
    await feedback!.server.openGate('never');
  }, 90_000);

  // Sends one report; the service answers with `issueUrl`. Leaves the dialog on its thanks.
  async function fileIssue(issueUrl: string) {
    await feedback!.server.answerFeedback(200, { issueUrl });
    await runPaletteCommand(launcher!.browser, 'Help');
    const dialog = await browser().$('[role="dialog"]');
    await dialog.waitForDisplayed();
    await (await dialog.$('textarea')).setValue('The issue link should open.');
    await (await button(launcher!.browser, 'Send feedback')).click();
    const link = await dialog.$('//a[contains(normalize-space(.), "View your issue")]');
    await link.waitForDisplayed();
    return { dialog, link };
  }

  async function closeThanks() {
    await (await button(launcher!.browser, 'Done')).click();
    await gone(browser(), '[role="dialog"]');
  }

  it("opens an issue on the feedback service's own host in the browser", async () => {
    const issueUrl = `https://${new URL(feedback!.url).hostname}/issues/7`;
    const { dialog, link } = await fileIssue(issueUrl);
    await link.click();
    await waitFor('the browser to get the issue', () => desktop.browserOpened().includes(issueUrl));
    expect(await (await dialog.$('[data-testid="unopened-address"]')).isExisting()).toBe(false);
    await closeThanks();
  });

  it('shows an issue address the launcher will not open as text to copy', async () => {
    const issueUrl = 'https://issues.example.org/orvane/launcher/issues/8';
    const { dialog, link } = await fileIssue(issueUrl);
    await link.click();
    const address = await dialog.$('[data-testid="unopened-address"]');
    await address.waitForDisplayed();
    expect(await address.getValue()).toBe(issueUrl);
    expect(await (await dialog.$('[role="alert"]')).getText()).toContain(
      'Tessary could not open this link. Copy the address into your browser:',
    );
    expect(desktop.browserOpened()).not.toContain(issueUrl);
    await closeThanks();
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

  it('hands the bridge banner\'s "Report a problem" to the mail program, and nothing else', async () => {
    const support = (
      JSON.parse(readFileSync(FRONTEND_SETTINGS, 'utf8')) as { supportEmail: string }
    ).supportEmail;
    const shown = await path(launcher!.browser);
    // The home page shows the banner when the session cannot be read: here the core refuses the
    // read after ten in a second, and a sign-out makes the page read it again.
    await browser().execute(async () => {
      const core = (window as unknown as { __TESSARY__: { invoke(c: string): Promise<unknown> } })
        .__TESSARY__;
      for (let i = 0; i < 12; i += 1) await core.invoke('get_session').catch(() => null);
      await core.invoke('sign_out');
    });
    const report = await browser().$('//a[normalize-space(.)="Report a problem"]');
    await report.waitForDisplayed();
    // A page script's own move to a mail address is not a link the user followed.
    await browser().execute(() => {
      window.location.href = 'mailto:someone@example.org';
    });
    await report.click();
    await waitFor('the mail program', () => desktop.mailOpened().length > 0);
    expect(desktop.mailOpened()).toEqual([`mailto:${support}`]);
    // The page stayed where it was.
    expect(await path(launcher!.browser)).toBe(shown);
  });
});
