import type { Result } from '../lib/result';

// Read one side of a result inside an assertion, without narrowing it first.
export const valueOf = <T, E>(result: Result<T, E>): T | undefined =>
  result.ok ? result.value : undefined;

export const errorOf = <T, E>(result: Result<T, E>): E | undefined =>
  result.ok ? undefined : result.error;
