import { bridgeEnvelope, bodyNotJson, type BridgeEnvelope } from './envelope';
import { isAllowedBridgeBase } from './connection';
import type { Shape } from './shape';

export type FetchImpl = (input: string, init?: RequestInit) => Promise<Response>;

// Called through globalThis each time: a fetch detached from its global throws "Illegal invocation".
export const pageFetch: FetchImpl = (input, init) => globalThis.fetch(input, init);

export interface BridgeRequest {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE';
  path: string;
  headers?: Record<string, string>;
  body?: unknown;
  shape?: Shape;
}

export interface BridgeTransport {
  resolveBridgeBase: () => Promise<string>;
  fetchImpl?: FetchImpl;
  timeoutMs?: number;
}

function timeoutSignal(timeoutMs: number | undefined): AbortSignal | undefined {
  if (timeoutMs === undefined || typeof AbortSignal.timeout !== 'function') return undefined;
  return AbortSignal.timeout(timeoutMs);
}

// One request to the bridge, folded into the normalised envelope; never rejects. Nothing of the
// request (headers, body) is logged: it can carry keys and the session token.
export async function sendBridgeRequest<T>(
  transport: BridgeTransport,
  request: BridgeRequest,
): Promise<BridgeEnvelope<T>> {
  const { networkErr, malformedErr, toApiResponse } = bridgeEnvelope;
  let response: Response;
  let bodyText: string;
  try {
    const base = await transport.resolveBridgeBase();
    if (!isAllowedBridgeBase(base)) return networkErr();
    const headers = new Headers();
    const init: RequestInit = { method: request.method, headers };
    if (request.body !== undefined) {
      headers.set('Content-Type', 'application/json');
      init.body = JSON.stringify(request.body);
    }
    for (const [name, value] of Object.entries(request.headers ?? {})) headers.set(name, value);
    const signal = timeoutSignal(transport.timeoutMs);
    if (signal) init.signal = signal;
    const fetchImpl = transport.fetchImpl ?? pageFetch;
    response = await fetchImpl(base.replace(/\/$/, '') + request.path, init);
    bodyText = await response.text();
  } catch {
    return networkErr();
  }
  let body: unknown;
  try {
    body = JSON.parse(bodyText);
  } catch {
    return malformedErr(bodyNotJson(response.status));
  }
  return toApiResponse<T>(body, request.shape);
}
