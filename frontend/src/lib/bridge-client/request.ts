import { bridgePortOwner, type InvokeResult, type PortOwner } from '../commands';
import {
  bridgeEnvelope,
  bodyNotJson,
  NETWORK_ERROR,
  toResult,
  type BridgeEnvelope,
  type BridgeResult,
} from './envelope';
import { isAllowedBridgeBase } from './connection';
import type { Shape } from './shape';

export type FetchImpl = (input: string, init?: RequestInit) => Promise<Response>;

// Called through globalThis each time: a fetch detached from its global throws "Illegal invocation".
export const pageFetch: FetchImpl = (input, init) => globalThis.fetch(input, init);

// The most of an answer the page reads: a bridge's answers are kilobytes, and a body without end
// must not take the page's memory with it.
export const MAX_BRIDGE_ANSWER_BYTES = 8 * 1024 * 1024;

export interface BridgeRequest {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE';
  path: string;
  headers?: Record<string, string>;
  body?: unknown;
  shape?: Shape;
  // Carries the session's token or a typed key: it goes to a bridge on loopback in the clear only
  // once the core has found that port held by this account, since any account can listen there.
  secret?: boolean;
}

export type PortOwnerLookup = (port: number) => Promise<InvokeResult<PortOwner>>;

export interface BridgeTransport {
  resolveBridgeBase: () => Promise<string>;
  fetchImpl?: FetchImpl;
  // The whole request, answer read included, ends as a network error after this long.
  timeoutMs?: number;
  // Who holds a loopback port; by default the core's answer.
  portOwner?: PortOwnerLookup;
}

function networkFailure<T>(message: string): BridgeEnvelope<T> {
  return { success: false, error: { code: NETWORK_ERROR, message } };
}

export function timedOutMessage(timeoutMs: number): string {
  const span = timeoutMs % 1000 === 0 ? `${timeoutMs / 1000} seconds` : `${timeoutMs} ms`;
  return `The Bridge did not answer within ${span}.`;
}

export function notOurPortMessage(port: number): string {
  return `The service on port ${port} does not belong to your account.`;
}

export function uncheckedPortMessage(port: number): string {
  return `Nothing was sent: who runs the service on port ${port} could not be checked.`;
}

// The port of a base reached in the clear (the allow list admits only loopback there); none for
// a TLS base, whose certificate speaks for it.
function clearTextPort(base: string): number | undefined {
  const url = new URL(base);
  if (url.protocol !== 'http:') return undefined;
  return url.port === '' ? 80 : Number(url.port);
}

// Undefined when the secret may go; otherwise the answer that stands in for the request.
async function refuseUnlessOurs<T>(
  port: number,
  lookup: PortOwnerLookup,
): Promise<BridgeEnvelope<T> | undefined> {
  const owner = await lookup(port).catch(() => undefined);
  if (owner?.ok && owner.value === 'self') return undefined;
  if (owner?.ok && owner.value === 'none') return bridgeEnvelope.networkErr();
  if (owner?.ok && owner.value === 'other') return networkFailure(notOurPortMessage(port));
  return networkFailure(uncheckedPortMessage(port));
}

// The body as text, or undefined once it passes `limit` bytes: reading stops there and the rest
// of the answer is dropped.
async function readCapped(response: Response, limit: number): Promise<string | undefined> {
  const declared = Number(response.headers.get('Content-Length') ?? '0');
  const body = response.body;
  if (declared > limit) {
    void body?.cancel().catch(() => undefined);
    return undefined;
  }
  if (!body) return '';
  const reader = body.getReader();
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      void reader.cancel().catch(() => undefined);
      return undefined;
    }
    pieces.push(value);
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.byteLength;
  }
  return new TextDecoder().decode(whole);
}

// One request to the bridge, folded into a result; never rejects. Nothing of the request
// (headers, body) is logged: it can carry keys and the session token.
export async function sendBridgeRequest<T>(
  transport: BridgeTransport,
  request: BridgeRequest,
): Promise<BridgeResult<T>> {
  return toResult(await exchange<T>(transport, request));
}

async function exchange<T>(
  transport: BridgeTransport,
  request: BridgeRequest,
): Promise<BridgeEnvelope<T>> {
  const { networkErr, malformedErr, toApiResponse } = bridgeEnvelope;
  const controller = new AbortController();
  let timedOut = false;
  const timer =
    transport.timeoutMs === undefined
      ? undefined
      : setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, transport.timeoutMs);
  let response: Response;
  let bodyText: string | undefined;
  try {
    const base = await transport.resolveBridgeBase();
    if (!isAllowedBridgeBase(base)) return networkErr();
    const port = clearTextPort(base);
    if (request.secret && port !== undefined) {
      const refused = await refuseUnlessOurs<T>(port, transport.portOwner ?? bridgePortOwner);
      if (refused) return refused;
    }
    const headers = new Headers();
    const init: RequestInit = { method: request.method, headers, signal: controller.signal };
    if (request.body !== undefined) {
      headers.set('Content-Type', 'application/json');
      init.body = JSON.stringify(request.body);
    }
    for (const [name, value] of Object.entries(request.headers ?? {})) headers.set(name, value);
    const fetchImpl = transport.fetchImpl ?? pageFetch;
    response = await fetchImpl(base.replace(/\/$/, '') + request.path, init);
    bodyText = await readCapped(response, MAX_BRIDGE_ANSWER_BYTES);
  } catch {
    return timedOut && transport.timeoutMs !== undefined
      ? networkFailure(timedOutMessage(transport.timeoutMs))
      : networkErr();
  } finally {
    clearTimeout(timer);
  }
  if (bodyText === undefined) {
    return malformedErr(
      `HTTP ${response.status} body is larger than ${MAX_BRIDGE_ANSWER_BYTES / 1024 / 1024} MiB`,
    );
  }
  let body: unknown;
  try {
    body = JSON.parse(bodyText);
  } catch {
    return malformedErr(bodyNotJson(response.status));
  }
  return toApiResponse<T>(body, request.shape);
}
