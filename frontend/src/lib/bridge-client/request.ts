import { bridgeRequest, type BridgeDelivery, type InvokeResult } from '../commands';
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
  // Carries the session's token or a typed key. Any account can listen on a loopback port, and
  // the web view sends down whichever connection it keeps, so the core sends it instead, over a
  // connection of its own whose far end it has found to be this account's.
  secret?: boolean;
}

// A request as the core's bridge_request takes it: the body as the JSON text the page made.
export interface SecretRequest {
  url: string;
  method: BridgeRequest['method'];
  headers: Record<string, string>;
  body?: string;
}

export type SecretSender = (request: SecretRequest) => Promise<InvokeResult<BridgeDelivery>>;

const coreSender: SecretSender = ({ url, method, headers, body }) =>
  bridgeRequest(url, method, headers, body);

export interface BridgeTransport {
  resolveBridgeBase: () => Promise<string>;
  fetchImpl?: FetchImpl;
  // The whole request, answer read included, ends as a network error after this long.
  timeoutMs?: number;
  // Sends the requests that carry a secret; by default the core.
  secretSender?: SecretSender;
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

// The port a base names, for the texts that speak of it.
function portOf(base: string): number {
  const url = new URL(base);
  if (url.port !== '') return Number(url.port);
  return url.protocol === 'https:' ? 443 : 80;
}

// The core's delivery as the page's own reading of an answer would have ended.
function fromDelivery<T>(
  sent: InvokeResult<BridgeDelivery>,
  port: number,
  shape: Shape | undefined,
): BridgeEnvelope<T> {
  const { networkErr, malformedErr } = bridgeEnvelope;
  if (!sent.ok) return networkFailure(`Nothing was sent: ${sent.error.message}`);
  const delivery = sent.value;
  switch (delivery?.outcome) {
    case 'answered':
      return readBody<T>(delivery.status, delivery.body, shape);
    case 'too-large':
      return malformedErr(tooLargeDetail(delivery.status));
    case 'not-ours':
      return networkFailure(notOurPortMessage(port));
    case 'unreachable':
      return networkErr();
    case 'timed-out':
      return networkFailure(timedOutMessage(SECRET_REQUEST_TIMEOUT_MS));
    case 'redirected':
      return malformedErr('a redirect, which is not followed');
    default:
      return networkFailure(uncheckedPortMessage(port));
  }
}

// How long the core lets a request that carries a secret take, answer read included.
export const SECRET_REQUEST_TIMEOUT_MS = 15_000;

function tooLargeDetail(status: number): string {
  return `HTTP ${status} body is larger than ${MAX_BRIDGE_ANSWER_BYTES / 1024 / 1024} MiB`;
}

function readBody<T>(status: number, text: string, shape: Shape | undefined): BridgeEnvelope<T> {
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return bridgeEnvelope.malformedErr(bodyNotJson(status));
  }
  return bridgeEnvelope.toApiResponse<T>(body, shape);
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
  let base: string;
  try {
    base = await transport.resolveBridgeBase();
  } catch {
    return bridgeEnvelope.networkErr();
  }
  if (!isAllowedBridgeBase(base)) return bridgeEnvelope.networkErr();
  const headers = new Headers();
  if (request.body !== undefined) headers.set('Content-Type', 'application/json');
  for (const [name, value] of Object.entries(request.headers ?? {})) headers.set(name, value);
  const url = base.replace(/\/$/, '') + request.path;
  const body = request.body === undefined ? undefined : JSON.stringify(request.body);
  if (request.secret) {
    const send = transport.secretSender ?? coreSender;
    const sent = await send({
      url,
      method: request.method,
      headers: Object.fromEntries(headers),
      body,
    }).catch((error: unknown): InvokeResult<BridgeDelivery> => ({
      ok: false,
      error: { code: 'server', message: String(error) },
    }));
    return fromDelivery<T>(sent, portOf(base), request.shape);
  }
  return fetchDirectly<T>(transport, request, url, { method: request.method, headers, body });
}

async function fetchDirectly<T>(
  transport: BridgeTransport,
  request: BridgeRequest,
  url: string,
  init: RequestInit,
): Promise<BridgeEnvelope<T>> {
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
    const fetchImpl = transport.fetchImpl ?? pageFetch;
    response = await fetchImpl(url, { ...init, signal: controller.signal });
    bodyText = await readCapped(response, MAX_BRIDGE_ANSWER_BYTES);
  } catch {
    return timedOut && transport.timeoutMs !== undefined
      ? networkFailure(timedOutMessage(transport.timeoutMs))
      : bridgeEnvelope.networkErr();
  } finally {
    clearTimeout(timer);
  }
  if (bodyText === undefined) return bridgeEnvelope.malformedErr(tooLargeDetail(response.status));
  return readBody<T>(response.status, bodyText, request.shape);
}
