import type { BrowserContext, Page, Route } from 'playwright-core';

export interface FakeChannelOptions {
  /** What get_session answers; null is signed out. */
  session: { access_token: string; expires_at: number; user: Record<string, unknown> } | null;
  /**
   * Whether bridge_request, the core's sending of the requests that carry a secret, is played by
   * the page's own fetch (which the test's bridge routes answer); unset answers nothing, so no
   * secret goes to the bridge.
   */
  sendsSecrets?: boolean;
}

// A stand-in for the launcher's page globals, installed before the page's own scripts run. It
// records every command and lets a test deliver events.
export async function installFakeChannel(context: BrowserContext, options: FakeChannelOptions) {
  await context.addInitScript((opts: FakeChannelOptions) => {
    const calls: [string, unknown][] = [];
    // Commands whose answers wait until the test releases them.
    const held = new Map<string, (() => void)[] | null>();
    const handlers = new Map<string, ((event: unknown) => void)[]>();
    const state = { session: opts.session };
    const answer = (command: string, args?: unknown): unknown => {
      switch (command) {
        case 'get_session':
          return state.session;
        case 'tessary_health_probe':
          return { reachable: false, latencyMs: 0 };
        case 'platform:store:load':
          return { entries: {} };
        case 'bridge_request': {
          if (!opts.sendsSecrets) return null;
          const { url, method, headers, body } = args as {
            url: string;
            method: string;
            headers: Record<string, string>;
            body?: string;
          };
          return fetch(url, { method, headers, body })
            .then(async (r) => ({ outcome: 'answered', status: r.status, body: await r.text() }))
            .catch(() => ({ outcome: 'unreachable' }));
        }
        default:
          return null;
      }
    };
    const ok = () => Promise.resolve();
    Object.assign(window, {
      __fake: {
        calls,
        state,
        hold(command: string) {
          held.set(command, []);
        },
        release(command: string) {
          const waiting = held.get(command) ?? [];
          held.delete(command);
          waiting.forEach((answerNow) => answerNow());
        },
        emit(name: string, payload: unknown) {
          for (const handler of handlers.get(name) ?? []) handler({ event: name, payload });
        },
      },
      __TESSARY__: {
        invoke(command: string, args?: unknown) {
          calls.push([command, args]);
          const waiting = held.get(command);
          if (!waiting) return Promise.resolve(answer(command, args));
          return new Promise((resolve) => waiting.push(() => resolve(answer(command, args))));
        },
        event: {
          listen(name: string, handler: (event: unknown) => void) {
            handlers.set(name, [...(handlers.get(name) ?? []), handler]);
            return Promise.resolve(() => {
              handlers.set(
                name,
                (handlers.get(name) ?? []).filter((h) => h !== handler),
              );
            });
          },
        },
        window: { minimize: ok, toggleMaximize: ok, close: ok, startDragging: ok },
        os: {
          platform: 'linux',
          arch: 'x86_64',
          family: 'unix',
          type: 'Linux',
          version: '6.1',
          locale: 'en-US',
          exeExtension: '',
        },
        app: {
          getVersion: () => Promise.resolve('0.2.0-beta.1'),
          getName: () => Promise.resolve('Tessary'),
          getIdentifier: () => Promise.resolve('orvane.launcher'),
        },
      },
    });
  }, options);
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
  __fake: {
    calls: [string, unknown][];
    state: FakeChannelOptions;
    hold(command: string): void;
    release(command: string): void;
    emit(name: string, payload: unknown): void;
  };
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
