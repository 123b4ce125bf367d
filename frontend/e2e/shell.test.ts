import type { ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { authority, effectiveSettings, settingEntry } from '../src/test/ai-settings';
import {
  aiBridgeAnswers,
  answerBridges,
  changeSession,
  fakeCalls,
  holdCommand,
  installFakeChannel,
  releaseCommand,
  type FakeAiBridge,
} from './fake-channel';
import { assetServer, launchChromium, startServer, watchedPage, type Profile } from './harness';

const AXE_SOURCE = readFileSync(
  createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8',
);

const SESSION = {
  access_token: 'at-1',
  expires_at: 2_000_000_000,
  user: { id: 'u1', email: 'ada@example.test', email_verified: true, created_at: '2026-01-01' },
};

interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: string[] }[];
}

// Serious and critical findings of axe-core on the page as it stands. DevTools evaluation is not
// subject to the page's content security policy, so axe runs under the release policy.
async function seriousViolations(page: Page): Promise<string[]> {
  await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(): Promise<{ violations: AxeViolation[] }> } })
      .axe;
    return (await axe.run()).violations;
  });
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map((n) => n.target).join(', ')}`);
}

// A bridge whose AI settings show every kind of field: an endpoint, a stored key, the read-only
// hosted lane, and an organization this signed-in device may join.
const AI_BRIDGE: FakeAiBridge = {
  settings: effectiveSettings({
    settings: [
      settingEntry('provider.active', 'openai-compatible'),
      settingEntry('provider.openai-compatible.endpoint', 'https://gpu.internal/v1'),
      settingEntry('provider.openai-compatible.model', 'llama-3.1-70b'),
      settingEntry('provider.openai-compatible.credential', 'present'),
      settingEntry(
        'agent.maxAutonomy',
        'read-only',
        authority({ allowedValues: ['advisory', 'read-only', 'approved-writes'] }),
      ),
      ...Object.entries({
        environment: 'staging',
        activationState: 'pending-review',
        provider: 'tessary-hosted',
        model: 'automatic',
        workspaceId: '',
        workspaceAdminAuthorized: false,
      }).map(([name, value]) => settingEntry(`hostedInference.${name}`, value)),
    ],
    providers: [{ id: 'openai-compatible', active: true, configured: true }],
  }),
  adminStatus: { featureEnabled: true, managementMode: 'standalone', enrolled: false },
  organizations: [{ id: 'org-1', name: 'Northwind', slug: 'northwind', role: 'admin' }],
};

const palette = (page: Page) => page.getByRole('dialog', { name: 'Command palette' });

async function focusInside(page: Page, selector: string): Promise<boolean> {
  return page.evaluate(
    (sel) => document.querySelector(sel)?.contains(document.activeElement) ?? false,
    selector,
  );
}

describe.skipIf(!assetServer)('the shell in Chromium', () => {
  let server: ChildProcess | undefined;
  let origin: string;
  let browser: Browser;
  let context: BrowserContext | undefined;

  beforeAll(async () => {
    const started = await startServer(assetServer!);
    server = started.child;
    origin = started.origin;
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

  async function open(
    path: string,
    options: {
      session?: typeof SESSION | null;
      channel?: boolean;
      aiBridge?: FakeAiBridge;
      viewport?: { width: number; height: number };
      profile?: Profile;
    } = {},
  ) {
    context = await browser.newContext({
      viewport: options.viewport ?? { width: 1280, height: 800 },
    });
    if (options.channel !== false) {
      await installFakeChannel(context, { session: options.session ?? null });
    }
    if (options.aiBridge) await answerBridges(context, aiBridgeAnswers(options.aiBridge));
    const watched = await watchedPage(context, options.profile);
    await watched.page.goto(new URL(path, origin).href);
    await watched.page.getByRole('heading', { level: 1 }).first().waitFor();
    return watched;
  }

  it.each<[string, typeof SESSION | null, string]>([
    ['/', null, 'the sign-in screen'],
    ['/', SESSION, 'the signed-in view'],
    ['/sign-in', null, 'the sign-in route'],
    ['/settings', SESSION, 'settings'],
    ['/activity', SESSION, 'activity'],
    ['/whats-new', SESSION, "what's new"],
    ['/404', SESSION, 'not found'],
  ])('%s with %j (%s) has no serious accessibility finding', async (path, session) => {
    const { page, problems } = await open(path, { session });
    expect(await seriousViolations(page)).toEqual([]);
    expect(problems).toEqual([]);
  });

  it('the unavailable-session view outside the launcher has no serious finding', async () => {
    const { page } = await open('/', { channel: false });
    await page.getByText('Session unavailable').waitFor();
    expect(await seriousViolations(page)).toEqual([]);
  });

  it('the command palette and its legend have no serious finding', async () => {
    const { page } = await open('/', { session: SESSION });
    await page.keyboard.press('Control+k');
    await palette(page).waitFor();
    expect(await seriousViolations(page)).toEqual([]);
    await page.keyboard.type('?');
    await page.getByRole('heading', { name: 'Prefix legend' }).waitFor();
    expect(await seriousViolations(page)).toEqual([]);
  });

  it('high contrast leaves no serious finding', async () => {
    const { page } = await open('/', { session: null });
    await page.evaluate(() => localStorage.setItem('tessary:shell:high-contrast', 'true'));
    await page.reload();
    await page.getByRole('button', { name: 'Sign in with Tessary' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.contrast)).toBe('high');
    expect(await seriousViolations(page)).toEqual([]);
  });

  it('signs in from the sign-in screen and shows the account without a reload', async () => {
    const { page } = await open('/', { session: null });
    const button = page.getByRole('button', { name: 'Sign in with Tessary' });
    // The browser takes a moment to open: the second press lands while the first still runs.
    await holdCommand(page, 'start_relay');
    await button.dblclick();
    await page.getByRole('button', { name: 'Opening browser…' }).waitFor();
    await releaseCommand(page, 'start_relay');
    await button.waitFor();
    const relays = (await fakeCalls(page)).filter(([command]) => command === 'start_relay');
    expect(relays).toEqual([['start_relay', { redirectAfter: '/dashboard' }]]);

    const marker = await page.evaluate(
      () => ((window as unknown as { marker: number }).marker = 7),
    );
    await changeSession(page, SESSION);
    await page.getByText('Signed in as ada@example.test').waitFor();
    expect(await page.evaluate(() => (window as unknown as { marker: number }).marker)).toBe(
      marker,
    );

    await page.keyboard.press('Control+k');
    await page.keyboard.type('sign out');
    await page.keyboard.press('Enter');
    await expect
      .poll(async () => (await fakeCalls(page)).some(([c]) => c === 'sign_out'))
      .toBe(true);
    await changeSession(page, null);
    await page.getByRole('button', { name: 'Sign in with Tessary' }).waitFor();
  });

  it('traps the focus in the palette and gives it back on Escape', async () => {
    const { page } = await open('/', { session: null });
    const signIn = page.getByRole('button', { name: 'Sign in with Tessary' });
    await signIn.focus();
    await page.keyboard.press('Control+k');
    await palette(page).waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe(
      'combobox',
    );

    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
      expect(await focusInside(page, '[role="dialog"]')).toBe(true);
    }
    await page.keyboard.press('Escape');
    await palette(page).waitFor({ state: 'detached' });
    expect(await signIn.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it('Ctrl+K then "Settings" navigates to the settings page', async () => {
    const { page } = await open('/', { session: SESSION });
    await page.keyboard.press('Control+k');
    await palette(page)
      .getByRole('option', { name: /^Settings/ })
      .click();
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/settings');
  });

  it('reaches every settings tab from the keyboard, one tab stop on the active tab', async () => {
    const { page, problems } = await open('/settings?tab=general', { session: SESSION });
    const focused = () =>
      page.evaluate(() => {
        const element = document.activeElement as HTMLElement | null;
        return {
          role: element?.getAttribute('role') ?? null,
          name: element?.textContent ?? '',
          selected: element?.getAttribute('aria-selected') ?? null,
          outline: element ? getComputedStyle(element).outlineStyle : 'none',
        };
      });
    // From the top of the page the strip is one stop, on the active tab.
    for (let presses = 0; presses < 40 && (await focused()).role !== 'tab'; presses += 1) {
      await page.keyboard.press('Tab');
    }
    expect(await focused()).toMatchObject({ role: 'tab', name: 'General', selected: 'true' });

    const checked = new Set<string>();
    for (const [key, label] of [
      ['ArrowRight', 'AI'],
      ['ArrowRight', 'Bridges'],
      ['End', 'Enterprise'],
      ['ArrowRight', 'Account'],
      ['ArrowLeft', 'Enterprise'],
      ['Home', 'Account'],
      ['ArrowRight', 'General'],
    ]) {
      await page.keyboard.press(key);
      const id = label.toLowerCase();
      await expect.poll(() => new URL(page.url()).search).toBe(`?tab=${id}`);
      await page.getByTestId(`settings-${id}-tab`).waitFor();
      // The focus ring shows where the keys put the focus.
      expect(await focused()).toEqual({
        role: 'tab',
        name: label,
        selected: 'true',
        outline: 'solid',
      });
      // Each panel once: axe over a whole page is the slow part of this walk.
      if (!checked.has(label)) expect(await seriousViolations(page)).toEqual([]);
      checked.add(label);
    }

    // Tab leaves the strip for the panel; Shift+Tab comes back to the active tab.
    await page.keyboard.press('Tab');
    expect(await focusInside(page, '[role="tabpanel"]')).toBe(true);
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toMatchObject({ role: 'tab', name: 'General' });
    expect(problems).toEqual([]);
  });

  describe('the AI settings tab with its sections', () => {
    it.each([
      [1280, 800],
      [700, 600],
    ])(
      'keeps its fields compact, inside a %i×%i window, with no serious finding',
      async (width, height) => {
        const { page, problems } = await open('/settings?tab=ai', {
          session: SESSION,
          aiBridge: AI_BRIDGE,
          viewport: { width, height },
        });
        await page.getByRole('textbox', { name: 'Endpoint' }).waitFor();
        await page.getByRole('textbox', { name: 'Device name' }).waitFor();

        const fields = await page
          .getByTestId('nimbra-settings-surface')
          .locator('input:not([type="checkbox"]), select')
          .evaluateAll((controls) =>
            controls.map((control) => {
              const box = control.getBoundingClientRect();
              return { id: control.id, height: box.height, inside: box.right <= window.innerWidth };
            }),
          );
        // Provider, hosted lane, operations and organization fields.
        expect(fields).toHaveLength(14);
        for (const field of fields) expect(field).toMatchObject({ height: 32, inside: true });

        // The keyboard's focus on a field shows the ring.
        await page.getByRole('textbox', { name: 'Endpoint' }).focus();
        await page.keyboard.press('Tab');
        const model = page.getByRole('textbox', { name: 'Model', exact: true });
        expect(await model.evaluate((el) => el === document.activeElement)).toBe(true);
        expect(await model.evaluate((el) => getComputedStyle(el).outlineStyle)).toBe('solid');

        expect(await seriousViolations(page)).toEqual([]);
        expect(problems).toEqual([]);
      },
    );
  });

  describe('activity bar below 768 px', () => {
    async function openExpanded(width: number) {
      const watched = await open('/', { session: SESSION, viewport: { width, height: 800 } });
      await watched.page.evaluate(() =>
        localStorage.setItem('tessary:launcher-activity-bar-expanded', 'true'),
      );
      await watched.page.reload();
      await watched.page.getByText('Signed in as ada@example.test').waitFor();
      return watched;
    }
    const overlay = (page: Page) => page.getByRole('dialog', { name: 'Activity bar' });
    const inlineBar = (page: Page) =>
      page.locator('nav[aria-label="Activity bar"]:not([role="dialog"] nav)');

    it('opens as an overlay when the window narrows, keeps the focus, and closes on Escape', async () => {
      const { page } = await openExpanded(1280);
      expect(await inlineBar(page).isVisible()).toBe(true);
      expect(await inlineBar(page).boundingBox()).toMatchObject({ width: 200 });

      await page.setViewportSize({ width: 700, height: 800 });
      await overlay(page).waitFor();
      expect(await inlineBar(page).count()).toBe(0);
      expect(await seriousViolations(page)).toEqual([]);
      for (let i = 0; i < 4; i += 1) {
        await page.keyboard.press('Tab');
        expect(await focusInside(page, '[role="dialog"]')).toBe(true);
      }

      await page.keyboard.press('Escape');
      await overlay(page).waitFor({ state: 'detached' });
      expect(await inlineBar(page).count()).toBe(0);

      await page.setViewportSize({ width: 1000, height: 800 });
      await inlineBar(page).waitFor();
    });

    it('closes by the backdrop and navigates from an item', async () => {
      const { page } = await openExpanded(1280);
      await page.setViewportSize({ width: 700, height: 800 });
      await overlay(page).getByRole('button', { name: 'Activity' }).click();
      await overlay(page).waitFor({ state: 'detached' });
      await page.getByRole('heading', { level: 1, name: 'Activity' }).waitFor();

      await page.setViewportSize({ width: 1280, height: 800 });
      await inlineBar(page).waitFor();
      await page.setViewportSize({ width: 700, height: 800 });
      await overlay(page).waitFor();
      await page.mouse.click(650, 400);
      await overlay(page).waitFor({ state: 'detached' });
    });

    it('stays collapsed and out of the way when the bar was not expanded', async () => {
      const { page } = await open('/', {
        session: SESSION,
        viewport: { width: 1280, height: 800 },
      });
      expect(await inlineBar(page).boundingBox()).toMatchObject({ width: 56 });
      await page.setViewportSize({ width: 700, height: 800 });
      await inlineBar(page).waitFor({ state: 'detached' });
      expect(await overlay(page).count()).toBe(0);
    });
  });

  describe('coach tour', () => {
    // Every step's card and its two buttons lie inside the window, 8 px from its edges.
    it.each([
      [1280, 800],
      [1280, 600],
      [700, 600],
    ])('keeps each card inside a %i×%i window', async (width, height) => {
      const { page } = await open('/', {
        session: SESSION,
        viewport: { width, height },
        profile: 'past-welcome-only',
      });
      const card = page.getByTestId('coach-mark');
      for (let step = 1; step <= 4; step += 1) {
        await card.getByText(`${step}/4`).waitFor();
        await card.waitFor({ state: 'visible' });
        const next = card.getByRole('button', { name: step === 4 ? 'Done' : 'Next' });
        const skip = card.getByRole('button', { name: 'Skip tour' });
        const boxes = await Promise.all([card, next, skip].map((part) => part.boundingBox()));
        for (const box of boxes) {
          expect(box).not.toBeNull();
          expect(box!.x).toBeGreaterThanOrEqual(8);
          expect(box!.y).toBeGreaterThanOrEqual(8);
          expect(box!.x + box!.width).toBeLessThanOrEqual(width - 8);
          expect(box!.y + box!.height).toBeLessThanOrEqual(height - 8);
        }
        await next.click();
      }
      await card.waitFor({ state: 'detached' });
      expect(await page.evaluate(() => localStorage.getItem('launcher:coach:home'))).toBe(
        JSON.stringify({ status: 'completed', step: 4 }),
      );
    });
  });
});
