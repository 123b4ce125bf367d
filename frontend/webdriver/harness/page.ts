// What the WebDriver roads ask of the launcher's page, by the texts and names a user meets.
import { Key } from 'webdriverio';
import { runOk, waitFor } from './processes';

type Browser = WebdriverIO.Browser;

/** The page's path ("/settings"). */
export async function path(browser: Browser): Promise<string> {
  return new URL(await browser.getUrl()).pathname;
}

/** Opens the palette, narrows it to the entry and runs it with Enter (the first match). */
export async function runPaletteCommand(browser: Browser, label: string): Promise<void> {
  await browser.keys([Key.Ctrl, 'k']);
  const selector = 'input[placeholder="Open a product or run a command…"]';
  const input = await browser.$(selector);
  await input.waitForDisplayed();
  await input.setValue(label);
  await browser.keys(Key.Enter);
  await gone(browser, selector);
}

/** Opens the settings (Ctrl+,) unless they are shown, at the tab of this name. */
export async function openSettingsTab(browser: Browser, label: string): Promise<void> {
  if ((await path(browser)) !== '/settings') {
    await browser.keys([Key.Ctrl, ',']);
    await waitFor('the settings page', async () => (await path(browser)) === '/settings');
  }
  const tab = await browser.$(`//*[@role="tab" and normalize-space(.)="${label}"]`);
  await tab.waitForClickable();
  await tab.click();
  await waitFor(
    `the ${label} tab`,
    async () => (await tab.getAttribute('aria-selected')) === 'true',
  );
}

/** A button by its whole text, so markup inside it does not matter. */
export function button(browser: Browser, text: string) {
  return browser.$(`//button[normalize-space(.)="${text}"]`);
}

/** Waits until the page's main region shows `text`. */
export async function mainShows(browser: Browser, text: string, timeout = 30_000): Promise<void> {
  await waitFor(
    `the page to show "${text}"`,
    () =>
      browser.execute(
        (t: string) => document.getElementById('main-content')?.textContent?.includes(t) ?? false,
        text,
      ),
    timeout,
  );
}

/** Waits until the open dialog shows `text`; answers the dialog's whole text. */
export function dialogShows(browser: Browser, text: string, timeout = 60_000): Promise<string> {
  return waitFor(
    `the dialog to show "${text}"`,
    () =>
      browser.execute((t: string) => {
        const shown = document.querySelector('[role="dialog"]')?.textContent ?? '';
        return shown.includes(t) ? shown : false;
      }, text),
    timeout,
  );
}

/**
 * Waits until nothing matching `selector` is shown. Asked inside the page: a handle to an element
 * being removed can go stale between finding it and asking it.
 */
export async function gone(browser: Browser, selector: string, timeout = 30_000): Promise<void> {
  await waitFor(
    `${selector} to go`,
    () =>
      browser.execute((s: string) => {
        const found = document.querySelector(s);
        return found === null || found.getClientRects().length === 0;
      }, selector),
    timeout,
  );
}

/** The text of one product's card on the home page; empty when it is not shown. */
export function cardText(browser: Browser, key: string): Promise<string> {
  return browser.execute(
    (k: string) => document.querySelector(`[data-testid="product-card-${k}"]`)?.textContent ?? '',
    key,
  );
}

export async function cardShows(browser: Browser, key: string, text: string): Promise<void> {
  await waitFor(`the ${key} card to show "${text}"`, async () =>
    (await cardText(browser, key)).includes(text),
  );
}

/** Two animation frames, so whatever the last render queued has run. */
export async function settle(browser: Browser): Promise<void> {
  await browser.executeAsync((done: () => void) =>
    requestAnimationFrame(() => requestAnimationFrame(() => done())),
  );
}

// Installed into the page from the test, for what happens after it: policy violations (WebKit
// logs some of them, such as inline scripts, nowhere else), console errors, uncaught errors and
// rejections. What happened before it shows in the console lines.
export function watchPage() {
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

export function watchedProblems(): string[] {
  return (window as unknown as { __tessaryWatch: { problems: string[] } }).__tessaryWatch.problems;
}

// WebKit's console lines: "CONSOLE [<source>] <level> <text>"; errors and policy refusals count.
export function consoleProblems(lines: string[]): string[] {
  return lines.filter((line) =>
    /^CONSOLE (\w+ )?ERROR\b|content security policy|refused to/i.test(line),
  );
}

// Grabs a part of the X screen as a PNG: path, x, y, width, height. Debian's Python with GTK's
// introspection data (gir1.2-gtk-3.0), as the test packages install them.
const CAPTURE_SCREEN = `
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
path, x, y, width, height = sys.argv[1], *map(int, sys.argv[2:])
shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
if shot is None:
    sys.exit('nothing to capture on ' + str(Gdk.Display.get_default().get_name()))
shot.savev(path, 'png', [], [])
`;

/**
 * Saves a PNG of the launcher's window as the screen shows it, after the page's last render. It
 * is read from the X display rather than asked of WebDriver: with compositing off (the launcher's
 * default without a GPU) WebDriver's own screenshot never answers while the page does not repaint.
 */
export async function screenshot(browser: Browser, file: string): Promise<void> {
  await settle(browser);
  const { x, y, width, height } = await browser.getWindowRect();
  const area = [x, y, width, height].map(String);
  runOk('/usr/bin/python3', ['-c', CAPTURE_SCREEN, file, ...area], process.env);
}

/** Sets the window's size (its frame included) and waits until the page has followed. */
export async function resizeWindow(browser: Browser, width: number, height: number): Promise<void> {
  await browser.setWindowRect(null, null, width, height);
  await waitFor(`the window at ${width}×${height}`, () =>
    browser.execute(
      (w: number, h: number) => window.outerWidth === w && window.outerHeight === h,
      width,
      height,
    ),
  );
}
