// The one answer shape of the page's own calls, whether they cross the launcher's channel or go to
// a bridge over HTTP: callers read `ok` and never catch.
export type Result<T, E> = { ok: true; value: T } | { ok: false; error: E };

export function ok<T>(value: T): { ok: true; value: T } {
  return { ok: true, value };
}

export function err<E>(error: E): { ok: false; error: E } {
  return { ok: false, error };
}
