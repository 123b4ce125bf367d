import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { createKvStore } from '../kv-store';
import {
  checkAllProducts,
  checkInstallationStatus,
  countRunningProducts,
  getProductByKey,
  installedVersion,
  PRODUCTS,
  recordInstalledVersion,
  resolveRuntimeStatus,
  runningProductKeys,
  useInstalledProducts,
  type HealthMap,
} from '.';

const ALL_UNREACHABLE: HealthMap = {
  velmo: 'unreachable',
  kesta: 'unreachable',
  ardel: 'unreachable',
  sibbe: 'unreachable',
};

describe('product table', () => {
  it('keeps its order, ports and derived names', () => {
    expect(PRODUCTS.map((p) => [p.key, p.bundleId, p.scheme, p.bridgePort])).toEqual([
      ['velmo', 'orvane.velmo', 'tessary-velmo', 5103],
      ['kesta', 'orvane.kesta', 'tessary-kesta', 5100],
      ['ardel', 'orvane.ardel', 'tessary-ardel', 5101],
      ['sibbe', 'orvane.sibbe', 'tessary-sibbe', 5102],
    ]);
  });

  it.each(['verent', 'Velmo', '', 'constructor'])('refuses the key %j', (key) => {
    expect(() => getProductByKey(key)).toThrow(`Unknown product key: ${key}`);
  });
});

describe('installed state', () => {
  it.each([
    [{ value: 'installed' }, 'installed'],
    [{ value: 'not-installed' }, 'not-installed'],
    [{ value: 'maybe' }, 'unknown'],
    [{ value: 42 }, 'unknown'],
    [{ error: 'registry: broken' }, 'unknown'],
  ])('core answer %j reads as %s', async (answer, expected) => {
    const core = installFakeCore();
    core.invoke.mockImplementation(async () => {
      if ('error' in answer) throw answer.error;
      return answer.value;
    });
    expect(await checkInstallationStatus('orvane.velmo')).toBe(expected);
    expect(core.invoke).toHaveBeenCalledWith('is_installed', { bundleId: 'orvane.velmo' });
  });

  // The version the launcher installed stays only while the product reads as installed.
  it.each([
    ['installed', '0.2.0'],
    ['not-installed', '0.1.0'],
    ['maybe', '0.2.0'],
  ])('answer %s: the installed version reads %s', async (answer, version) => {
    const store = createKvStore({ storage: () => undefined, platform: () => undefined });
    recordInstalledVersion('velmo', '0.2.0', store);
    installFakeCore().invoke.mockImplementation(async () => answer);
    await checkInstallationStatus('orvane.velmo', { store });
    expect(installedVersion(getProductByKey('velmo'), store)).toBe(version);
  });

  it('is unknown without a channel, for every id at once', async () => {
    expect(await checkAllProducts(['orvane.velmo', 'orvane.kesta'])).toEqual({
      'orvane.velmo': 'unknown',
      'orvane.kesta': 'unknown',
    });
  });
});

describe('installed products', () => {
  // The core's answers to is_installed, held until the test gives them.
  function heldAnswers() {
    const core = installFakeCore();
    const answers: { bundleId: string; give: (status: string) => void }[] = [];
    core.invoke.mockImplementation(
      (command, args) =>
        new Promise((resolve, reject) => {
          if (command !== 'is_installed') return;
          const bundleId = String(args?.bundleId);
          answers.push({ bundleId, give: (s) => (s === 'fails' ? reject(s) : resolve(s)) });
        }),
    );
    return answers;
  }
  const answerAll = async (
    answers: ReturnType<typeof heldAnswers>,
    statusOf: (bundleId: string) => string,
  ) => {
    await act(async () => answers.forEach((a) => a.give(statusOf(a.bundleId))));
  };

  it('is null until the check answers, then every product with its state in table order', async () => {
    const answers = heldAnswers();
    const { result } = renderHook(() => useInstalledProducts());
    expect(result.current.statuses).toBeNull();
    expect(result.current.installed).toEqual([]);
    await act(async () => {});
    const of: Record<string, string> = {
      'orvane.velmo': 'not-installed',
      'orvane.kesta': 'installed',
      'orvane.ardel': 'fails',
      'orvane.sibbe': 'installed',
    };
    await answerAll(answers, (id) => of[id]);
    expect(result.current.statuses).toEqual({
      velmo: 'not-installed',
      kesta: 'installed',
      ardel: 'unknown',
      sibbe: 'installed',
    });
    expect(result.current.installed).toEqual(['kesta', 'sibbe']);
  });

  // Two reloads whose answers arrive in the other order: the one asked last is what shows.
  it('applies only the newest answer', async () => {
    const answers = heldAnswers();
    const { result } = renderHook(() => useInstalledProducts());
    await act(async () => {});
    act(() => result.current.reload());
    await act(async () => {});
    // Four answers for the mount's load, four for the reload.
    expect(answers).toHaveLength(8);
    await answerAll(answers.slice(4) as typeof answers, () => 'installed');
    expect(result.current.statuses?.velmo).toBe('installed');
    await answerAll(answers.slice(0, 4) as typeof answers, () => 'not-installed');
    expect(result.current.statuses?.velmo).toBe('installed');
    expect(result.current.installed).toEqual(['velmo', 'kesta', 'ardel', 'sibbe']);
  });
});

describe('runtime status', () => {
  it.each([
    ['installed', 'healthy', true, 'running'],
    ['installed', 'unreachable', true, 'installed'],
    ['installed', 'healthy', false, 'installed'],
    ['not-installed', 'healthy', true, 'not-installed'],
    ['unknown', 'healthy', true, 'checking'],
    [undefined, 'healthy', true, 'checking'],
  ] as const)('%s / %s / bridge %s is %s', (installation, health, hasBridge, expected) => {
    expect(resolveRuntimeStatus(installation, health, hasBridge)).toBe(expected);
  });

  it('counts and lists running products', () => {
    expect(countRunningProducts(ALL_UNREACHABLE)).toBe(0);
    const health: HealthMap = { ...ALL_UNREACHABLE, ardel: 'healthy', kesta: 'healthy' };
    expect(countRunningProducts(health)).toBe(2);
    const installed = (key: string) => (key === 'ardel' ? 'installed' : 'not-installed');
    expect([...runningProductKeys(installed, health)]).toEqual(['ardel']);
  });
});
