import type { ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { aiBridgeAnswers, answerBridges, type BridgeCall } from './fake-channel';
import { assetServer, launchChromium, pastFirstRun, startServer } from './harness';

// The activity page and its AI settings in Chromium under the release policy, with the page
// channel faked and the bridges answered in Node, where the core would send the page's requests.
const axeSource = readFileSync(
  createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8',
);

// Stands in for the launcher's page globals: probes find only Ardel's bridge.
function fakeChannel() {
  const calls: [string, unknown][] = [];
  (window as unknown as { __calls: typeof calls }).__calls = calls;
  (window as unknown as { __TESSARY__: unknown }).__TESSARY__ = {
    invoke: async (command: string, args?: { port?: number; url?: string }) => {
      calls.push([command, args]);
      if (command === 'tessary_health_probe')
        return { reachable: args?.port === 5101, latencyMs: 1 };
      if (command === 'is_installed') return 'installed';
      if (command === 'get_session') return null;
      if (command.startsWith('platform:store:load')) return { entries: {} };
      if (command === 'get_bridge_connection') throw 'unknown command `get_bridge_connection`';
      if (command === 'bridge_request')
        return (window as unknown as { __answerBridge(call: unknown): unknown }).__answerBridge(
          args,
        );
      return null;
    },
    event: { listen: async () => () => {} },
    window: {},
    os: {
      platform: 'linux',
      arch: 'x86_64',
      family: 'unix',
      type: 'Linux',
      version: '6',
      locale: 'en',
      exeExtension: '',
    },
    app: {
      getVersion: async () => '0.2.0-beta.1',
      getName: async () => 'Tessary',
      getIdentifier: async () => 'orvane.launcher',
    },
  };
}

const SETTINGS = {
  contractVersion: 1,
  revision: 'r7',
  resolvedAt: '2026-05-04T09:00:00Z',
  settings: [
    'provider.active',
    'provider.local.model',
    'provider.openai.model',
    'provider.openai.credential',
    'agent.maxAutonomy',
  ].map((key) => ({
    key,
    valueType: 'string',
    value: key === 'provider.active' ? 'local' : key === 'agent.maxAutonomy' ? 'read-only' : null,
    effectiveScope: 'device',
    provenance: { kind: 'default', sourceReference: 'built-in' },
    authority: {
      writable: true,
      writer: 'device',
      persistence: 'bridge',
      allowedValues: key === 'agent.maxAutonomy' ? ['advisory', 'read-only'] : undefined,
    },
    redaction: { class: 'public', masked: false, revealAllowed: false },
    enforcement: { state: 'enforced', owner: 'bridge' },
  })),
  providers: [{ id: 'local', active: true, configured: true, isLocal: true }],
  actions: [],
  policy: { present: false, invalid: false },
};

// The AI bridge on 5000 and Ardel's on 5101; the calls the page made, as they come.
function answerAllBridges(page: Page): Promise<BridgeCall[]> {
  const ai = aiBridgeAnswers({ settings: SETTINGS });
  return answerBridges(page, (call) => {
    const { port, pathname } = new URL(call.url);
    if (port !== '5101') return ai(call);
    if (pathname === '/api/ai/journeys') return { journeys: [] };
    if (pathname.endsWith('/stop')) return null;
    return {
      runs: [
        {
          runId: 'ard-1',
          product: 'ardel',
          state: 'running',
          startedAt: '2026-05-04T08:40:00Z',
          stepCount: 4,
        },
        {
          runId: 'ard-0',
          product: 'ardel',
          state: 'failed',
          startedAt: '2026-05-01T17:20:00+02:00',
          completedAt: '2026-05-01T17:21:05+02:00',
          stepCount: 2,
        },
      ],
      retentionLimit: 20,
    };
  });
}

describe.skipIf(!assetServer)('the activity page in Chromium', () => {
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
    server?.kill();
  });

  afterEach(async () => {
    await context?.close();
    context = undefined;
  });

  async function openActivity() {
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(pastFirstRun);
    await context.addInitScript(fakeChannel);
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    const bridgeCalls = await answerAllBridges(page);
    await page.goto(new URL('/activity', origin).href);
    await page.getByText('2 runs across your products · last 20 per product').waitFor();
    await page.getByTestId('nimbra-settings-surface').getByText('Approval & autonomy').waitFor();
    return { page, errors, bridgeCalls };
  }

  it('shows runs and the AI settings with no accessibility violations', async () => {
    const { page, errors } = await openActivity();
    await expect(page.getByText('Offline: Velmo, Kesta, Sibbe').count()).resolves.toBe(1);
    await expect(
      page.getByText('Started 2026-05-01 15:20 UTC · 2 steps · ended 2026-05-01 15:21 UTC').count(),
    ).resolves.toBe(1);
    await expect(page.getByRole('button', { name: 'Stop', exact: true }).count()).resolves.toBe(1);

    await page.evaluate(axeSource);
    const violations = await page.evaluate(async () => {
      const axe = (
        window as unknown as {
          axe: {
            run(): Promise<{
              violations: { id: string; impact: string; nodes: { target: string[] }[] }[];
            }>;
          };
        }
      ).axe;
      const result = await axe.run();
      return result.violations.map(
        (v) => `${v.impact} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`,
      );
    });
    expect(violations).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('opens a run in its product and asks its bridge to stop it', async () => {
    const { page, bridgeCalls } = await openActivity();
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await expect
      .poll(() =>
        bridgeCalls
          .filter(({ url }) => url === 'http://localhost:5101/api/ai/agent-runs/ard-1/stop')
          .map(({ method }) => method),
      )
      .toEqual(['POST']);
    await page.getByRole('button', { name: 'Open in Ardel' }).first().click();
    const opened = await page.evaluate(() =>
      (window as unknown as { __calls: [string, { url?: string }][] }).__calls
        .filter(([command]) => command === 'open_product_url')
        .map(([, args]) => args.url),
    );
    expect(opened).toEqual(['tessary-ardel://runs/ard-1']);
  });

  it('keeps the key field out of autofill and leaves Escape to a focused field', async () => {
    const { page } = await openActivity();
    await page.getByRole('button', { name: /^API/ }).click();
    const key = page.getByLabel('Credential');
    await expect(key.getAttribute('type')).resolves.toBe('password');
    await expect(key.getAttribute('autocomplete')).resolves.toBe('new-password');
    const before = await page.evaluate(() => history.length);
    await page.getByLabel('Model', { exact: true }).focus();
    await page.keyboard.press('Escape');
    await expect(page.evaluate(() => location.pathname)).resolves.toBe('/activity');
    expect(await page.evaluate(() => history.length)).toBe(before);
  });
});
