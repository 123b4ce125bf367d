import { describe, expect, it } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { checkInstallationStatus, RATE_LIMIT_RETRIES } from '../products';
import { waitUntilInstalled } from './follow';

const velmo = { bundleId: 'orvane.velmo' };

describe('following an installer', () => {
  it.each([
    { answers: ['installed'], found: true, looks: 1 },
    { answers: ['not-installed', 'unknown', 'installed'], found: true, looks: 3 },
    // 1 s at 250 ms: four looks, then it gives up
    { answers: ['not-installed'], found: false, looks: 4 },
  ])('$answers: $found after $looks look(s)', async ({ answers, found, looks }) => {
    const seen: string[] = [];
    const waits: number[] = [];
    const result = await waitUntilInstalled(velmo, {
      check: (id) => {
        seen.push(id);
        return Promise.resolve(answers[Math.min(seen.length - 1, answers.length - 1)]);
      },
      wait: (ms) => {
        waits.push(ms);
        return Promise.resolve();
      },
      intervalMs: 250,
      timeoutMs: 1_000,
    });
    expect(result).toBe(found);
    expect(seen).toEqual(Array(looks).fill('orvane.velmo'));
    expect(waits).toEqual(Array(looks - 1).fill(250));
  });
});

describe('reading an installation state under the rate limit', () => {
  const limited = 'rate-limited: max 10 calls/sec for `is_installed`';

  it.each([
    { refusals: [limited], answer: 'installed', calls: 2 },
    { refusals: Array(RATE_LIMIT_RETRIES + 1).fill(limited), answer: 'unknown', calls: 4 },
    // another refusal is not asked again
    { refusals: ['Refused: unknown bundle'], answer: 'unknown', calls: 1 },
  ])('$refusals.0 ×$refusals.length: $answer', async ({ refusals, answer, calls }) => {
    const core = installFakeCore();
    let call = 0;
    core.invoke.mockImplementation(async () => {
      const refusal = refusals[call++];
      if (refusal) throw refusal;
      return 'installed';
    });
    const waits: number[] = [];
    const status = await checkInstallationStatus('orvane.velmo', {
      wait: (ms) => {
        waits.push(ms);
        return Promise.resolve();
      },
    });
    expect(status).toBe(answer);
    expect(call).toBe(calls);
    expect(waits.every((ms) => ms >= 1_000)).toBe(true);
  });
});
