import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createKvStore, type PlatformStore } from '../kv-store';
import {
  detectOs,
  FEEDBACK_FAILED,
  FEEDBACK_NOT_CONFIGURED,
  FEEDBACK_TIME_LIMIT_MS,
  FEEDBACK_TIMED_OUT,
  FEEDBACK_TOO_MANY,
  FEEDBACK_UNREACHABLE,
  INSTALL_ID_KEY,
  safeIssueUrl,
  submitFeedback,
  useInstallId,
  type FeedbackSubmission,
} from '.';

const submission: FeedbackSubmission = {
  category: 'bug',
  message: '  The grid is empty after sign-in.  ',
  email: '   ',
  diagnostics: { appName: 'Tessary', route: '/settings' },
  includeScreenshot: true,
  includeLogs: false,
};

const service = { url: 'https://auth.example.test/', publishableKey: 'pk_test_123' };

function answering(response: Response | Error) {
  return vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => {
    if (response instanceof Error) throw response;
    return response;
  });
}

describe('submitFeedback', () => {
  it('posts the report to the issue function with the public key', async () => {
    const fetcher = answering(Response.json({ issueUrl: 'https://issues.example.test/42' }));
    const outcome = await submitFeedback(
      {
        ...submission,
        email: ' ada@example.test ',
        diagnostics: { ...submission.diagnostics, appVersion: '0.2.0-beta.1', os: 'linux' },
      },
      { installId: 'id-1' },
      service,
      fetcher,
    );
    expect(outcome).toEqual({ ok: true, value: 'https://issues.example.test/42' });
    const [address, init] = fetcher.mock.calls[0];
    expect(address).toBe('https://auth.example.test/functions/v1/issue-forward');
    expect(init?.method).toBe('POST');
    expect(init?.headers).toEqual({
      'Content-Type': 'application/json',
      apikey: 'pk_test_123',
      Authorization: 'Bearer pk_test_123',
    });
    expect(init?.body).toBe(
      '{"category":"bug","message":"The grid is empty after sign-in.","email":"ada@example.test","app":"Tessary","appVersion":"0.2.0-beta.1","os":"linux","route":"/settings","installId":"id-1","diagnostics":{"includeScreenshot":true,"includeLogs":false}}',
    );
  });

  it('leaves out a blank e-mail, unknown version and OS, and key headers without a key', async () => {
    const fetcher = answering(Response.json({ issueUrl: 'https://x.test/1' }));
    await submitFeedback(
      submission,
      { installId: 'id-2' },
      { url: 'https://a.test', publishableKey: '' },
      fetcher,
    );
    const [address, init] = fetcher.mock.calls[0];
    expect(address).toBe('https://a.test/functions/v1/issue-forward');
    expect(init?.headers).toEqual({ 'Content-Type': 'application/json' });
    const body = JSON.parse(String(init?.body));
    expect(body).not.toHaveProperty('email');
    expect([body.appVersion, body.os]).toEqual(['unknown', 'unknown']);
  });

  it.each([
    ['a network failure', new TypeError('Failed to fetch'), FEEDBACK_UNREACHABLE],
    ['429', new Response('{}', { status: 429 }), FEEDBACK_TOO_MANY],
    ['500', new Response('{}', { status: 500 }), FEEDBACK_FAILED],
    ['a redirect status', new Response(null, { status: 302 }), FEEDBACK_FAILED],
    ['a body that is no JSON', new Response('<html>', { status: 200 }), FEEDBACK_FAILED],
    ['no issueUrl', Response.json({ ok: true }), FEEDBACK_FAILED],
    ['an empty issueUrl', Response.json({ issueUrl: '' }), FEEDBACK_FAILED],
    ['a JSON null', Response.json(null), FEEDBACK_FAILED],
  ])('%s fails with its text', async (_case, response, error) => {
    expect(
      await submitFeedback(submission, { installId: 'i' }, service, answering(response)),
    ).toEqual({
      ok: false,
      error,
    });
  });

  it('sends nothing when the build has no feedback service', async () => {
    const fetcher = answering(Response.json({}));
    expect(
      await submitFeedback(
        submission,
        { installId: 'i' },
        { url: '', publishableKey: 'k' },
        fetcher,
      ),
    ).toEqual({
      ok: false,
      error: FEEDBACK_NOT_CONFIGURED,
    });
    expect(fetcher).not.toHaveBeenCalled();
  });
});

describe('submitFeedback time limit', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // A service that takes the request and then says nothing more, before or after its head.
  const neverEnds = () =>
    new Response(new ReadableStream({ start() {} }), {
      status: 200,
      headers: { 'Content-Type': 'application/json' },
    });
  it.each([
    ['never answers', () => new Promise<Response>(() => {})],
    ['never ends its answer', async () => neverEnds()],
  ])('gives up on a service that %s after 30 s', async (_case, answer) => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fetcher = vi.fn((_input: RequestInfo | URL, init?: RequestInit) => {
      signal = init?.signal ?? undefined;
      return answer();
    });
    let outcome: unknown;
    void submitFeedback(submission, { installId: 'i' }, service, fetcher).then(
      (o) => (outcome = o),
    );
    await vi.advanceTimersByTimeAsync(FEEDBACK_TIME_LIMIT_MS - 1);
    expect(outcome).toBeUndefined();
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toEqual({ ok: false, error: FEEDBACK_TIMED_OUT });
    // The request itself is ended too, not left open behind the message.
    expect(signal?.aborted).toBe(true);
  });

  it('leaves no timer behind an answer in time', async () => {
    vi.useFakeTimers();
    const outcome = await submitFeedback(
      submission,
      { installId: 'i' },
      service,
      answering(Response.json({ issueUrl: 'https://x.test/1' })),
    );
    expect(outcome).toEqual({ ok: true, value: 'https://x.test/1' });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('issue link', () => {
  it.each([
    ['https://github.com/orvane/tessary/issues/7', 'https://github.com/orvane/tessary/issues/7'],
    ['HTTPS://Issues.Example.test/a b', 'https://issues.example.test/a%20b'],
    ['http://issues.example.test/7', null],
    ['javascript:alert(1)', null],
    ['data:text/html,hi', null],
    ['/issues/7', null],
    ['not a url', null],
  ])('%j links to %j', (text, link) => {
    expect(safeIssueUrl(text)).toBe(link);
  });
});

describe('feedback context', () => {
  it.each([
    [false, 'Mozilla/5.0 (Windows NT 10.0)', undefined],
    [true, 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', 'macos'],
    [true, 'Mozilla/5.0 (Windows NT 10.0; Win64)', 'windows'],
    [true, 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit', 'linux'],
  ])('platform %s, agent %j: %s', (platform, agent, os) => {
    expect(detectOs(platform, agent)).toBe(os);
  });
});

describe('useInstallId', () => {
  function fileStore(entries: Record<string, string>) {
    let release!: () => void;
    const opened = new Promise<void>((resolve) => (release = resolve));
    const platform: PlatformStore = {
      load: async () => {
        await opened;
        return entries;
      },
      set: vi.fn(async (_p: string, key: string, value: string) => void (entries[key] = value)),
      delete: async () => {},
      save: async () => {},
    };
    const store = createKvStore({ storage: () => window.localStorage, platform: () => platform });
    return { store, release };
  }

  it('keeps the id the store file holds when local storage lost it', async () => {
    window.localStorage.clear();
    const { store, release } = fileStore({ [INSTALL_ID_KEY]: 'kept-id' });
    // The shell started the hydrate first; the hook's own call returns at once.
    void store.hydrate();
    const { result } = renderHook(() => useInstallId(store, () => 'fresh-id'));
    expect(result.current).toBe('fresh-id');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getString(INSTALL_ID_KEY)).toBeNull();
    release();
    await waitFor(() => expect(result.current).toBe('kept-id'));
    expect(store.getString(INSTALL_ID_KEY)).toBe('kept-id');
    expect(window.localStorage.getItem(INSTALL_ID_KEY)).toBeNull();
  });

  it('stores a new version-4 id once when none is kept anywhere', async () => {
    window.localStorage.clear();
    const { store, release } = fileStore({});
    release();
    const { result, rerender } = renderHook(() => useInstallId(store));
    const first = result.current;
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await waitFor(() => expect(store.getString(INSTALL_ID_KEY)).toBe(first));
    rerender();
    expect(result.current).toBe(first);
  });

  it('answers the id already in local storage at once', () => {
    window.localStorage.setItem(INSTALL_ID_KEY, 'local-id');
    const store = createKvStore({ storage: () => window.localStorage, platform: () => undefined });
    const { result } = renderHook(() => useInstallId(store, () => 'fresh'));
    expect(result.current).toBe('local-id');
    window.localStorage.clear();
  });
});
