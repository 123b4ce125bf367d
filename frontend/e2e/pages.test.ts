import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

// The lead's asset server serves the same bytes the launcher embeds, with the release
// content security policy on every HTML response. Run as `$TESSARY_ASSET_SERVER --port 0`.
const assetServer = process.env.TESSARY_ASSET_SERVER;
if (!assetServer) {
  console.warn(
    'e2e skipped: TESSARY_ASSET_SERVER is not set (path of the asset server program to run with --port 0)',
  );
}

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--password-store=basic',
];

const CONTRAST_KEY = 'tessary:shell:high-contrast';

function startServer(program: string): Promise<{ child: ChildProcess; origin: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`asset server exited early (code ${code})`)));
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => {
      if (/^http:\/\/127\.0\.0\.1:\d+\/$/.test(line)) resolve({ child, origin: line });
      else reject(new Error(`asset server announced ${JSON.stringify(line)}, not its address`));
    });
  });
}

interface Watched {
  page: Page;
  // Console lines and policy violations; a blocked boot script shows up in both.
  problems: string[];
}

async function watchedPage(context: BrowserContext): Promise<Watched> {
  const problems: string[] = [];
  await context.exposeBinding('__reportViolation', (_source, text: string) => {
    problems.push(`securitypolicyviolation: ${text}`);
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      const report = (window as unknown as { __reportViolation(text: string): void })
        .__reportViolation;
      report(`${event.effectiveDirective} blocked ${event.blockedURI} ${event.sample}`);
    });
  });
  const page = await context.newPage();
  page.on('console', (message) => {
    if (/content security policy|refused to/i.test(message.text())) {
      problems.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  return { page, problems };
}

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
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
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
