import { describe, expect, it, vi } from 'vitest';
import type { InvokeResult } from '../commands';
import {
  buildDiagnosticsPayload,
  exportDiagnostics,
  stripUserinfo,
  type DiagnosticsDeps,
} from './diagnostics';

describe('diagnostics', () => {
  it.each([
    ['proxy.corp', 'proxy.corp'],
    ['alice:s3cret@proxy.corp', 'proxy.corp'],
    ['alice@example.com:pw@proxy.corp', 'proxy.corp'],
    ['@proxy.corp', 'proxy.corp'],
  ])('proxy host %j is written as %j', (host, written) => {
    expect(stripUserinfo(host)).toBe(written);
  });

  it('builds the payload in its key order from the products table', () => {
    const payload = buildDiagnosticsPayload({
      now: new Date(Date.UTC(2026, 11, 14, 17, 5, 3, 7)),
      online: false,
      proxy: { scheme: 'https', host: 'bob:pw@gate.corp', port: 3128 },
      installations: { kesta: 'installed', ardel: 'not-installed' },
      updates: { kesta: { kind: 'update-available', latest: '0.2.0' } },
      health: { kesta: 'healthy', velmo: 'unreachable' },
    });
    expect(JSON.stringify(payload)).toBe(
      JSON.stringify({
        generatedAt: '2026-12-14T17:05:03.007Z',
        launcher: { version: '0.1.0' },
        online: false,
        proxy: { scheme: 'https', host: 'gate.corp', port: 3128 },
        products: [
          {
            key: 'velmo',
            name: 'Velmo',
            version: '0.1.0',
            installation: 'unknown',
            update: 'unknown',
            bridgePort: 5103,
            reachable: false,
          },
          {
            key: 'kesta',
            name: 'Kesta',
            version: '0.1.0',
            installation: 'installed',
            update: 'update-available',
            bridgePort: 5100,
            reachable: true,
          },
          {
            key: 'ardel',
            name: 'Ardel',
            version: '0.1.0',
            installation: 'not-installed',
            update: 'unknown',
            bridgePort: 5101,
            reachable: true,
          },
          {
            key: 'sibbe',
            name: 'Sibbe',
            version: '0.1.0',
            installation: 'unknown',
            update: 'unknown',
            bridgePort: 5102,
            reachable: true,
          },
        ],
      }),
    );
  });

  function diagnosticsDeps(save: () => Promise<InvokeResult<string | null>>) {
    const steps: string[] = [];
    const deps: DiagnosticsDeps = {
      checkAllProducts: vi.fn(async () => {
        steps.push('installed');
        return { 'orvane.sibbe': 'installed' as const };
      }),
      loadLatestVersions: vi.fn(async () => {
        steps.push('latest');
        return { sibbe: '0.1.0' };
      }),
      buildUpdateMap: () => ({ sibbe: { kind: 'up-to-date' } }),
      readProxy: () => {
        steps.push('proxy');
        return null;
      },
      saveDialog: vi.fn(async () => {
        steps.push('dialog');
        return save();
      }),
      exportBundle: vi.fn(async (_json: string, path: string) => {
        steps.push('write');
        return { ok: true as const, value: path };
      }),
      now: () => new Date(0),
    };
    return { deps, steps };
  }

  const context = () => ({ online: true, health: {} });

  it('gathers, then asks where, then writes the payload indented by two spaces', async () => {
    const { deps, steps } = diagnosticsDeps(async () => ({ ok: true, value: '/tmp/out/d.json' }));
    expect(await exportDiagnostics(deps, context)).toEqual({
      phase: 'done',
      path: '/tmp/out/d.json',
    });
    expect(steps).toEqual(['installed', 'latest', 'proxy', 'dialog', 'write']);
    expect(deps.saveDialog).toHaveBeenCalledWith('tessary-diagnostics.json', [
      { name: 'JSON', extensions: ['json'] },
    ]);
    const [json] = vi.mocked(deps.exportBundle).mock.calls[0];
    expect(json).toContain('\n  "generatedAt": "1970-01-01T00:00:00.000Z",\n');
    expect(JSON.parse(json).products[3]).toMatchObject({
      installation: 'installed',
      update: 'up-to-date',
    });
  });

  it.each([
    [
      'a cancelled dialog returns to idle',
      async (): Promise<InvokeResult<string | null>> => ({ ok: true, value: null }),
      { phase: 'idle' },
    ],
    [
      'a dialog that fails is an error',
      async (): Promise<InvokeResult<string | null>> => ({
        ok: false,
        error: { code: 'server', message: 'no portal' },
      }),
      { phase: 'error' },
    ],
  ] as const)('%s and writes nothing', async (_case, save, state) => {
    const { deps } = diagnosticsDeps(save);
    expect(await exportDiagnostics(deps, context)).toEqual(state);
    expect(deps.exportBundle).not.toHaveBeenCalled();
  });

  it('a failed write is an error', async () => {
    const { deps } = diagnosticsDeps(async () => ({ ok: true, value: '/nope/d.json' }));
    deps.exportBundle = async () => ({
      ok: false,
      error: { code: 'server', message: 'failed to write diagnostics: x' },
    });
    expect(await exportDiagnostics(deps, context)).toEqual({ phase: 'error' });
  });
});
