import type { BrowserContext, Page, Route } from 'playwright-core';
import {
  installPageGlobals,
  type PageGlobalsControl,
  type PageGlobalsOptions,
} from '../src/test/fake-core';

export interface FakeChannelOptions {
  /** What get_session answers; null is signed out. */
  session: NonNullable<PageGlobalsOptions['session']> | null;
  /**
   * Whether bridge_request, the core's sending of the requests that carry a secret, is played by
   * the page's own fetch (which the test's bridge routes answer); unset answers nothing, so no
   * secret goes to the bridge.
   */
  sendsSecrets?: boolean;
}

// The tests' page globals (src/test/fake-core.ts), installed before the page's own scripts run.
// They record every command and let a test deliver events; no product answers the health probe.
export async function installFakeChannel(context: BrowserContext, options: FakeChannelOptions) {
  await context.addInitScript(installPageGlobals, {
    ...options,
    answers: { tessary_health_probe: { reachable: false, latencyMs: 0 } },
  });
}

// A bridge's envelope around a success.
export function bridgeAnswer(route: Route, data: unknown) {
  return route.fulfill({
    status: 200,
    contentType: 'application/json',
    headers: { 'Access-Control-Allow-Origin': '*' },
    body: JSON.stringify({ success: true, data, error: null }),
  });
}

export interface FakeAiBridge {
  /** What the effective settings read answers. */
  settings: unknown;
  /** The organization status; by default a standalone installation. */
  adminStatus?: unknown;
  organizations?: unknown[];
}

// The AI routes of the bridge on the launcher's default address, answered by the browser's own
// request routing; every change is accepted and answered without data.
export async function routeAiBridge(target: Page | BrowserContext, bridge: FakeAiBridge) {
  const answers: Record<string, unknown> = {
    '/api/ai/settings/effective': bridge.settings,
    '/api/ai/admin/status': bridge.adminStatus ?? {
      featureEnabled: false,
      managementMode: 'standalone',
      enrolled: false,
    },
    '/api/ai/admin/organizations': bridge.organizations ?? [],
  };
  await target.route('http://localhost:5000/**', (route) => {
    const { pathname } = new URL(route.request().url());
    return bridgeAnswer(
      route,
      route.request().method() === 'GET' ? (answers[pathname] ?? null) : null,
    );
  });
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
