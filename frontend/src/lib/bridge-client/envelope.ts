import { err, ok, type Result } from '../result';
import { isObject, type Shape } from './shape';

export interface BridgeError {
  code: string;
  message: string;
}

// The normalised answer of every bridge call: `data` is absent when the bridge sent none or null.
export interface BridgeEnvelope<T = unknown> {
  success: boolean;
  data?: T;
  error?: BridgeError;
}

// What the page's code sees of a bridge call: the envelope stops at the client's edge. A success
// may carry no data, and a refusal may give no reason: callers supply their own text then.
export type BridgeResult<T> = Result<T | undefined, BridgeError | undefined>;

export function toResult<T>(envelope: BridgeEnvelope<T>): BridgeResult<T> {
  return envelope.success ? ok(envelope.data) : err(envelope.error);
}

// The bridge's own words for a call that did not bring what was asked, if it gave any.
export function refusalText(result: BridgeResult<unknown>): string | undefined {
  return result.ok ? undefined : result.error?.message;
}

export const NETWORK_ERROR = 'NETWORK_ERROR';
export const MALFORMED_RESPONSE = 'MALFORMED_RESPONSE';
export const UNKNOWN_ERROR = 'UNKNOWN_ERROR';
export const SETTINGS_REVISION_CONFLICT = 'SETTINGS_REVISION_CONFLICT';

export const NETWORK_ERROR_MESSAGE = "Can't reach the Bridge";
export const NOT_AN_ENVELOPE = 'body is not a { success, data, error } envelope';
export const WRONG_PAYLOAD = 'payload does not match the expected shape';

// What a caller sees of an answer it cannot use; `detail` says what was wrong with it.
export function unexpectedResponseText(detail: string): string {
  return `The Bridge returned an unexpected response (${detail})`;
}

export function bodyNotJson(status: number): string {
  return `HTTP ${status} body is not JSON`;
}

export interface EnvelopeReader {
  networkErr<T = never>(): BridgeEnvelope<T>;
  malformedErr<T = never>(detail: string): BridgeEnvelope<T>;
  toApiResponse<T = unknown>(body: unknown, shape?: Shape): BridgeEnvelope<T>;
}

// `null` for `error` or `code` reads as absent: bridges serialise empty optionals that way.
function readError(value: unknown): BridgeError | undefined | false {
  if (value === undefined || value === null) return undefined;
  if (!isObject(value) || typeof value.message !== 'string') return false;
  const code = value.code;
  if (code === undefined || code === null) return { code: UNKNOWN_ERROR, message: value.message };
  if (typeof code !== 'string') return false;
  return { code, message: value.message };
}

export function createBridgeEnvelope(): EnvelopeReader {
  const malformedErr = <T = never>(detail: string): BridgeEnvelope<T> => ({
    success: false,
    error: { code: MALFORMED_RESPONSE, message: unexpectedResponseText(detail) },
  });
  return {
    networkErr: () => ({
      success: false,
      error: { code: NETWORK_ERROR, message: NETWORK_ERROR_MESSAGE },
    }),
    malformedErr,
    toApiResponse<T = unknown>(body: unknown, shape?: Shape): BridgeEnvelope<T> {
      if (!isObject(body) || typeof body.success !== 'boolean')
        return malformedErr(NOT_AN_ENVELOPE);
      const error = readError(body.error);
      if (error === false) return malformedErr(NOT_AN_ENVELOPE);
      const data = body.data ?? undefined;
      if (shape && body.success && data !== undefined && !shape(data)) {
        return malformedErr(WRONG_PAYLOAD);
      }
      const answer: BridgeEnvelope<T> = { success: body.success };
      if (data !== undefined) answer.data = data as T;
      if (error) answer.error = error;
      return answer;
    },
  };
}

export const bridgeEnvelope = createBridgeEnvelope();
