import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

// The lead's asset server serves the same bytes the launcher embeds, with the release
// content security policy on every HTML response. Run as `$TESSARY_ASSET_SERVER --port 0`.
export const assetServer = process.env.TESSARY_ASSET_SERVER;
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
  // Chromium's omnibox popup is a page of its own, made for every new context: two thirds of a
  // context's CPU, for browser chrome a headless run never shows.
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup',
];

// Debian's Chromium, never a downloaded browser.
export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

export function startServer(program: string): Promise<{ child: ChildProcess; origin: string }> {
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

export interface Watched {
  page: Page;
  // Console lines and policy violations; a blocked boot script shows up in both.
  problems: string[];
}

export const FIRST_VISIT_KEY = 'tessary:launcher:first-visit-seen';

// A profile past the first-run welcome and the home tour, as most users' are.
export function pastFirstRun() {
  localStorage.setItem('tessary:launcher:first-visit-seen', '1');
  localStorage.setItem('launcher:coach:home', JSON.stringify({ status: 'dismissed', step: 0 }));
}

// A profile past the first-run welcome whose home tour has not run yet.
export function pastWelcomeOnly() {
  localStorage.setItem('tessary:launcher:first-visit-seen', '1');
}

export type Profile = 'past-first-run' | 'past-welcome-only' | 'first-visit';

export async function watchedPage(
  context: BrowserContext,
  profile: Profile = 'past-first-run',
): Promise<Watched> {
  const problems: string[] = [];
  // Pages are looked at past the first-run welcome and tour unless a test wants one of them.
  if (profile === 'past-first-run') await context.addInitScript(pastFirstRun);
  if (profile === 'past-welcome-only') await context.addInitScript(pastWelcomeOnly);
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
