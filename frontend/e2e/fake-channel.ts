import type { BrowserContext, Page } from 'playwright-core';
import {
  installPageGlobals,
  type PageGlobalsControl,
  type PageGlobalsOptions,
} from '../src/test/fake-core';

export interface FakeChannelOptions {
  /** What get_session answers; null is signed out. */
  session: NonNullable<PageGlobalsOptions['session']> | null;
}

// The tests' page globals (src/test/fake-core.ts), installed before the page's own scripts run.
// They record every command and let a test deliver events; no product answers the health probe.
export async function installFakeChannel(context: BrowserContext, options: FakeChannelOptions) {
  await context.addInitScript(installPageGlobals, {
    ...options,
    answers: { tessary_health_probe: { reachable: false, latencyMs: 0 } },
  });
}

// A request the page handed the core's bridge_request.
export interface BridgeCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
  timeoutMs?: number;
}

// What a test's bridges answer a call: the data of a success envelope, or undefined when nothing
// listens at its address.
export type BridgeAnswers = (call: BridgeCall) => unknown;

// The page's bridge requests answered in Node, where the core would send them (the page itself
// reaches no local port: its content policy admits none). Answers the calls, as they come.
export async function answerBridges(
  target: Page | BrowserContext,
  answers: BridgeAnswers,
): Promise<BridgeCall[]> {
  const calls: BridgeCall[] = [];
  await target.exposeFunction('__answerBridge', (call: BridgeCall) => {
    calls.push(call);
    const data = answers(call);
    if (data === undefined) return { outcome: 'unreachable' };
    return {
      outcome: 'answered',
      status: 200,
      body: JSON.stringify({ success: true, data, error: null }),
    };
  });
  return calls;
}

export interface FakeAiBridge {
  /** What the effective settings read answers. */
  settings: unknown;
  /** The organization status; by default a standalone installation. */
  adminStatus?: unknown;
  organizations?: unknown[];
}

// The AI routes of the bridge on the launcher's default address; every change is accepted and
// answered without data. Other addresses answer nothing.
export function aiBridgeAnswers(bridge: FakeAiBridge): BridgeAnswers {
  const reads: Record<string, unknown> = {
    '/api/ai/settings/effective': bridge.settings,
    '/api/ai/admin/status': bridge.adminStatus ?? {
      featureEnabled: false,
      managementMode: 'standalone',
      enrolled: false,
    },
    '/api/ai/admin/organizations': bridge.organizations ?? [],
  };
  return ({ url, method }) => {
    const { origin, pathname } = new URL(url);
    if (origin !== 'http://localhost:5000') return undefined;
    return method === 'GET' ? (reads[pathname] ?? null) : null;
  };
}

interface FakeWindow {
  __fake: PageGlobalsControl;
}

export function fakeCalls(page: Page): Promise<[string, unknown][]> {
  return page.evaluate(() => (window as unknown as FakeWindow).__fake.calls);
}

// The core signs in or out and tells the page, as the deep-link callback does.
export function changeSession(page: Page, session: FakeChannelOptions['session']) {
  return page.evaluate((next) => {
    const fake = (window as unknown as FakeWindow).__fake;
    fake.state.session = next;
    fake.emit('cloud-auth-changed', next ? 'Connected' : 'Disconnected');
  }, session);
}

export function holdCommand(page: Page, command: string) {
  return page.evaluate((name) => (window as unknown as FakeWindow).__fake.hold(name), command);
}

export function releaseCommand(page: Page, command: string) {
  return page.evaluate((name) => (window as unknown as FakeWindow).__fake.release(name), command);
}
