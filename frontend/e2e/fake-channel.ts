import type { BrowserContext, Page } from 'playwright-core';

export interface FakeChannelOptions {
  /** What get_session answers; null is signed out. */
  session: { access_token: string; expires_at: number; user: Record<string, unknown> } | null;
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
    const answer = (command: string): unknown => {
      switch (command) {
        case 'get_session':
          return state.session;
        case 'tessary_health_probe':
          return { reachable: false, latencyMs: 0 };
        case 'platform:store:load':
          return { entries: {} };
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
          if (!waiting) return Promise.resolve(answer(command));
          return new Promise((resolve) => waiting.push(() => resolve(answer(command))));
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
