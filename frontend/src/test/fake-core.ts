import { vi } from 'vitest';
import type { BridgeDelivery, InvokeResult, TessaryEvent, TessaryGlobals } from '../lib/commands';
import type { BridgeSender, SentRequest } from '../lib/bridge-client';

export type FetchImpl = (input: string, init?: RequestInit) => Promise<Response>;

// The core's bridge_request played by a fetch: what the page hands the core goes out as it is,
// the time limit included, and the answer comes back as the core delivers it.
export async function deliverByFetch(
  { url, method, headers, body, timeoutMs }: SentRequest,
  fetchImpl: FetchImpl = (input, init) => globalThis.fetch(input, init),
): Promise<BridgeDelivery> {
  const controller = new AbortController();
  let timedOut = false;
  const timer =
    timeoutMs === undefined
      ? undefined
      : setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, timeoutMs);
  try {
    const response = await fetchImpl(url, { method, headers, body, signal: controller.signal });
    return { outcome: 'answered', status: response.status, body: await response.text() };
  } catch {
    return timedOut ? { outcome: 'timed-out' } : { outcome: 'unreachable' };
  } finally {
    clearTimeout(timer);
  }
}

// A bridge client's sender that plays the core with a fetch.
export function fetchSender(fetchImpl?: FetchImpl): BridgeSender {
  return async (request): Promise<InvokeResult<BridgeDelivery>> => ({
    ok: true,
    value: await deliverByFetch(request, fetchImpl),
  });
}

export interface PageGlobalsOptions {
  /** What get_session answers; null (the default) is signed out. */
  session?: { access_token: string; expires_at: number; user: Record<string, unknown> } | null;
  /** Answers of further commands, by name; any other command answers null. */
  answers?: Record<string, unknown>;
}

/** What a test holds of the installed globals besides them: `window.__fake`. */
export interface PageGlobalsControl {
  /** Every command called, with its arguments, in order. */
  calls: [string, unknown][];
  state: { session: PageGlobalsOptions['session'] };
  /** The command's answers wait until release(command). */
  hold(command: string): void;
  release(command: string): void;
  /** Delivers an event to every listener of `name`. */
  emit(name: string, payload: unknown): void;
}

// The launcher's page globals (`window.__TESSARY__`) played for the tests, with their control at
// `window.__fake`: the one fake for Vitest (installFakeCore below wraps it in spies) and the
// Chromium tests (e2e/fake-channel.ts installs it before the page's scripts run). Playwright sends
// this function's source into the page, so its body uses nothing from outside it.
export function installPageGlobals(options: PageGlobalsOptions = {}): {
  globals: TessaryGlobals;
  control: PageGlobalsControl;
} {
  const calls: [string, unknown][] = [];
  const held = new Map<string, (() => void)[]>();
  const handlers = new Map<string, ((event: TessaryEvent) => void)[]>();
  const state = { session: options.session ?? null };
  const answer = (command: string, args?: Record<string, unknown>): unknown => {
    switch (command) {
      case 'get_session':
        return state.session;
      // An empty store file for the key-value store the shell opens.
      case 'platform:store:load':
        return { entries: {} };
      // A Chromium test answers the bridges in Node (e2e/fake-channel.ts); else nothing is sent.
      case 'bridge_request': {
        const answerBridge = (window as { __answerBridge?: (request: unknown) => unknown })
          .__answerBridge;
        return answerBridge ? answerBridge(args) : null;
      }
      default:
        return options.answers?.[command] ?? null;
    }
  };
  const done = () => Promise.resolve();
  const control: PageGlobalsControl = {
    calls,
    state,
    hold(command) {
      held.set(command, []);
    },
    release(command) {
      const waiting = held.get(command) ?? [];
      held.delete(command);
      waiting.forEach((answerNow) => answerNow());
    },
    emit(name, payload) {
      for (const handler of handlers.get(name) ?? []) handler({ event: name, payload });
    },
  };
  const globals: TessaryGlobals = {
    invoke(command, args) {
      calls.push([command, args]);
      const waiting = held.get(command);
      if (!waiting) return Promise.resolve(answer(command, args));
      return new Promise((resolve) => waiting.push(() => resolve(answer(command, args))));
    },
    event: {
      listen(name, handler) {
        handlers.set(name, [...(handlers.get(name) ?? []), handler]);
        return Promise.resolve(() => {
          handlers.set(
            name,
            (handlers.get(name) ?? []).filter((h) => h !== handler),
          );
        });
      },
    },
    window: { minimize: done, toggleMaximize: done, close: done, startDragging: done },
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
  };
  Object.assign(window, { __fake: control, __TESSARY__: globals });
  return { globals, control };
}

// The page globals with every function a spy that calls through to the fake; bridge requests go
// out through the page's fetch, which the tests stub.
function makeFakeCore() {
  const { globals } = installPageGlobals();
  return {
    invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(
      (command, args) =>
        command === 'bridge_request'
          ? deliverByFetch(args as unknown as SentRequest)
          : globals.invoke(command, args),
    ),
    event: {
      listen: vi.fn<(name: string, handler: (event: TessaryEvent) => void) => Promise<() => void>>(
        globals.event.listen,
      ),
    },
    window: {
      minimize: vi.fn(globals.window.minimize),
      toggleMaximize: vi.fn(globals.window.toggleMaximize),
      close: vi.fn(globals.window.close),
      startDragging: vi.fn(globals.window.startDragging),
    },
    os: globals.os,
    app: {
      getVersion: vi.fn(globals.app.getVersion),
      getName: vi.fn(globals.app.getName),
      getIdentifier: vi.fn(globals.app.getIdentifier),
    },
  };
}

export type FakeCore = ReturnType<typeof makeFakeCore>;

// Installs a stand-in for the launcher's page globals and answers its spies.
// An override replaces a member in the installed object only.
export function installFakeCore(
  overrides: Partial<Record<keyof TessaryGlobals, unknown>> = {},
): FakeCore {
  const core = makeFakeCore();
  window.__TESSARY__ = { ...core, ...overrides } as unknown as TessaryGlobals;
  return core;
}

export function removeFakeCore() {
  delete window.__TESSARY__;
  delete (window as { __fake?: PageGlobalsControl }).__fake;
}
