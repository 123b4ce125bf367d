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

// The most of an answer the core reads for the page: a bridge's answers are kilobytes, and a body
// without end must not take the launcher's memory with it.
export const MAX_BRIDGE_ANSWER_BYTES = 8 * 1024 * 1024;

export interface BridgeRequest {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE';
  path: string;
  headers?: Record<string, string>;
  body?: unknown;
  shape?: Shape;
}

// A request as the core's bridge_request takes it: the body as the JSON text the page made.
export interface SentRequest {
  url: string;
  method: BridgeRequest['method'];
  headers: Record<string, string>;
  body?: string;
  timeoutMs?: number;
}

// Sends one request to a bridge. Any account of the machine can listen on a loopback port, and the
// web view sends down whichever connection it keeps: a stop could reach a stranger and read as
// done, a stranger's runs could pass for the user's, a key could leave. So every request goes
// through the core, over a connection of its own whose far end it has found to be this account's.
export type BridgeSender = (request: SentRequest) => Promise<InvokeResult<BridgeDelivery>>;

const coreSender: BridgeSender = ({ url, method, headers, body, timeoutMs }) =>
  bridgeRequest(url, method, headers, body, timeoutMs);

export interface BridgeTransport {
  resolveBridgeBase: () => Promise<string>;
  // The whole request, answer read included, ends as a network error after this long; without
  // it the request waits for the bridge.
  timeoutMs?: number;
  // By default the core.
  sender?: BridgeSender;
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

// Whether a bridge call was refused because the service on `port` is another account's.
export function isNotOurPort(result: BridgeResult<unknown>, port: number): boolean {
  return !result.ok && result.error?.message === notOurPortMessage(port);
}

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

// The core's delivery as the envelope the page's callers read.
function fromDelivery<T>(
  sent: InvokeResult<BridgeDelivery>,
  port: number,
  request: SentRequest,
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
      return request.timeoutMs === undefined
        ? networkErr()
        : networkFailure(timedOutMessage(request.timeoutMs));
    case 'redirected':
      return malformedErr('a redirect, which is not followed');
    default:
      return networkFailure(uncheckedPortMessage(port));
  }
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
  // A body is JSON; a header the caller gives wins over that, in whatever case it is written.
  const headers: Record<string, string> = {};
  if (request.body !== undefined) headers['Content-Type'] = 'application/json';
  for (const [name, value] of Object.entries(request.headers ?? {})) {
    for (const named of Object.keys(headers))
      if (named.toLowerCase() === name.toLowerCase()) delete headers[named];
    headers[name] = value;
  }
  const sent: SentRequest = {
    url: base.replace(/\/$/, '') + request.path,
    method: request.method,
    headers,
  };
  if (request.body !== undefined) sent.body = JSON.stringify(request.body);
  if (transport.timeoutMs !== undefined) sent.timeoutMs = transport.timeoutMs;
  const send = transport.sender ?? coreSender;
  const delivered = await send(sent).catch((error: unknown): InvokeResult<BridgeDelivery> => ({
    ok: false,
    error: { code: 'server', message: String(error) },
  }));
  return fromDelivery<T>(delivered, portOf(base), sent, request.shape);
}
