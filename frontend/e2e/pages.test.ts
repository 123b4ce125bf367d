import type { ChildProcess } from 'node:child_process';
import type { Browser, BrowserContext } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { assetServer, launchChromium, FIRST_VISIT_KEY, startServer, watchedPage } from './harness';

const CONTRAST_KEY = 'tessary:shell:high-contrast';

describe.skipIf(!assetServer)('embedded pages', () => {
  let server: ChildProcess | undefined;
  let origin: string;
  let browser: Browser;
  let context: BrowserContext | undefined;

  beforeAll(async () => {
    const started = await startServer(assetServer!);
    server = started.child;
    origin = started.origin;
    // Playwright gives each launch a fresh temporary profile directory.
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    server?.removeAllListeners('exit');
    server?.kill();
  });

  afterEach(async () => {
    await context?.close();
    context = undefined;
  });

  // Outside the launcher home cannot read the session and shows its "Tessary" header.
  it.each([
    ['/', 'Tessary'],
    ['/settings?tab=general#x', 'Settings'],
    ['/whats-new/', "What's new"],
    ['/activity.html', 'Activity'],
    ['/no-such-page', 'Tessary'],
    ['/404.html', 'Page not found'],
  ])('%s shows %j under the release policy', async (path, heading) => {
    context = await browser.newContext();
    const { page, problems } = await watchedPage(context);

    const response = await page.goto(new URL(path, origin).href);

    expect(response?.headers()['content-security-policy']).toMatch(/script-src/);
    const title = page.getByRole('heading', { level: 1 });
    await title.waitFor();
    expect(await title.textContent()).toBe(heading);
    // A round trip to the page flushes any violation reports still on their way.
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(problems).toEqual([]);
  });

  it.each([
    ['true', 'high'],
    ['false', null],
  ])(
    'the boot script applies a stored high-contrast %s before the app runs',
    async (stored, expected) => {
      context = await browser.newContext();
      const { page, problems } = await watchedPage(context);
      await page.goto(origin);
      await page.evaluate(
        ([key, value]) => localStorage.setItem(key, value),
        [CONTRAST_KEY, stored],
      );

      // Without the app bundle only the inline boot script can have set the attribute.
      await page.route('**/*.js', (route) => route.abort());
      await page.reload({ waitUntil: 'domcontentloaded' });
      expect(
        await page.evaluate(() => document.documentElement.getAttribute('data-contrast')),
      ).toBe(expected);
      await expect(page.getByRole('heading').count()).resolves.toBe(0);

      await page.unroute('**/*.js');
      await page.reload();
      await page.getByRole('heading', { level: 1 }).waitFor();
      expect(
        await page.evaluate(() => document.documentElement.getAttribute('data-contrast')),
      ).toBe(expected);
      expect(problems).toEqual([]);
    },
  );

  it('welcomes a fresh profile once', async () => {
    context = await browser.newContext();
    const { page, problems } = await watchedPage(context, 'first-visit');
    await page.goto(new URL('/settings', origin).href);
    const welcome = page.getByRole('dialog', { name: 'Welcome to Tessary' });
    await welcome.waitFor();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await welcome.waitFor({ state: 'detached' });
    await page.reload();
    await page.getByRole('heading', { level: 1 }).waitFor();
    expect(await page.getByRole('dialog', { name: 'Welcome to Tessary' }).count()).toBe(0);
    expect(await page.evaluate((key) => localStorage.getItem(key), FIRST_VISIT_KEY)).toBe('1');
    expect(problems).toEqual([]);
  });

  it('serves /404.html and /_not-found.html byte for byte alike', async () => {
    const [notFound, fallback] = await Promise.all(
      ['/404.html', '/_not-found.html'].map(async (path) => {
        const response = await fetch(new URL(path, origin));
        expect(response.status).toBe(200);
        return Buffer.from(await response.arrayBuffer());
      }),
    );

    expect(notFound.toString('utf8')).toContain('<div id="root">');
    expect(notFound.equals(fallback)).toBe(true);
  });
});
