import { createHash } from 'node:crypto';
import { renderHook, waitFor, act } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createJourneyClient, createRunSupervisionClient } from '../activity';
import { useAISettings } from '../ai-settings';
import { errorOf, valueOf } from '../../test/results';
import { fetchSender } from '../../test/fake-core';
import { createAISettingsClient, type AISettingsClient } from '.';

// The client against the real stand-in bridge over loopback, the core's part played by Node's
// fetch (the core's own reading of answers, their 8 MiB limit included, is tested with the core).
// The bridge is started by the front-end test helper, loaded when TESSARY_STANDIN_BRIDGE names
// the built program.
interface RequestRecord {
  method: string;
  path: string;
  headers: [string, string][];
  body: string;
  redactions: { in: string; name: string; sha256: string }[];
}
interface StandinBridge {
  readonly ports: readonly { port: number }[];
  baseUrl(index?: number): string;
  requests(): Promise<RequestRecord[]>;
  setFault(fault: string, options?: { port?: number }): Promise<void>;
  stop(): Promise<void>;
}
interface StandinHelper {
  startStandinBridge(options: {
    ports: { port: number; product?: string }[];
    env: Record<string, string>;
  }): Promise<StandinBridge>;
}
const HELPER = '../../../test-support/standin-bridge';
const sha256Hex = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const TOKEN = 'session-access-token-7c1e';

describe.skipIf(!process.env.TESSARY_STANDIN_BRIDGE)(
  'the bridge client against the stand-in bridge',
  () => {
    let bridge: StandinBridge;
    let client: AISettingsClient;
    let seen = 0;

    beforeAll(async () => {
      const { startStandinBridge } = (await import(/* @vite-ignore */ HELPER)) as StandinHelper;
      bridge = await startStandinBridge({
        ports: [{ port: 0 }, { port: 0, product: 'kesta' }, { port: 0, product: 'ardel' }],
        env: { STANDIN_BRIDGE_ACCESS_TOKEN: TOKEN },
      });
      // The core that sends the requests is not here: they go out as the page hands them.
      client = createAISettingsClient({
        resolveBridgeBase: async () => bridge.baseUrl(0),
        sender: fetchSender(),
      });
    });
    afterAll(() => bridge?.stop());

    beforeEach(async () => {
      // Cleared port by port through another port: a closed one cannot take the request itself.
      for (const { port } of bridge.ports) await bridge.setFault('none', { port });
      seen = (await bridge.requests()).length;
    });

    // What reached the bridge since the test began.
    const sent = async () => (await bridge.requests()).slice(seen);

    it('reads the effective settings; null error and extra fields pass', async () => {
      const answer = await client.getEffective();
      expect(answer.ok).toBe(true);
      expect(errorOf(answer)).toBeUndefined();
      expect(valueOf(answer)?.revision).toMatch(/\S/);
      expect(valueOf(answer)?.settings.length).toBeGreaterThan(0);
    });

    it('sends a typed key once, in the form order, and never gets it back', async () => {
      const key = 'sk-live-4b1d9e0c77';
      const before = await client.getEffective();
      const revision = valueOf(before)!.revision;
      const saved = await client.configureProvider({
        provider: 'openai',
        apiKey: key,
        model: 'gpt-4o-mini',
        expectedRevision: revision,
      });
      expect(saved).toMatchObject({ ok: true });
      const after = await client.getEffective();
      expect(valueOf(after)!.revision).not.toBe(revision);
      const credential = valueOf(after)!.settings.find(
        (s) => s.key === 'provider.openai.credential',
      );
      expect(credential?.value).toBe('present');
      expect(JSON.stringify(after)).not.toContain(key);

      const log = await sent();
      const puts = log.filter((r) => r.method === 'PUT' && r.path === '/api/ai/config');
      expect(puts).toHaveLength(1);
      expect(puts[0].redactions).toEqual([{ in: 'body', name: 'apiKey', sha256: sha256Hex(key) }]);
      expect(Object.keys(JSON.parse(puts[0].body))).toEqual([
        'provider',
        'apiKey',
        'model',
        'expectedRevision',
      ]);
      expect(JSON.stringify(log)).not.toContain(key);
    });

    it('reloads on a change made behind its back and shows the bridge message', async () => {
      const { result } = renderHook(() => useAISettings(client));
      await waitFor(() => expect(result.current.settings).toBeDefined());
      const stale = result.current.settings!.revision;

      // Another window changes the settings first.
      expect((await client.setCapabilityOverride(true, stale)).ok).toBe(true);

      let answer: { success: boolean; message: string } | undefined;
      await act(async () => {
        answer = await result.current.setAutonomy('advisory');
      });
      expect(answer?.success).toBe(false);
      expect(answer?.message).not.toBe('The Bridge refused this settings change.');
      expect(result.current.settings!.revision).not.toBe(stale);
      const log = await sent();
      expect(log.map((r) => `${r.method} ${r.path}`)).toEqual([
        'GET /api/ai/settings/effective',
        'PUT /api/ai/config/agent-override',
        'PUT /api/ai/config/autonomy',
        'GET /api/ai/settings/effective',
      ]);
      await act(async () => {
        answer = await result.current.setCapabilityOverride(false);
      });
      expect(answer).toEqual({ success: true, message: 'Capability override updated.' });
    });

    it('sends the bearer token on the two admin calls only', async () => {
      const status = await client.getAdminStatus();
      expect(status.ok).toBe(true);
      const organizations = await client.listAdminOrganizations(TOKEN);
      expect(valueOf(organizations)?.length).toBeGreaterThan(0);
      const enrolled = await client.enrollAdmin(valueOf(organizations)![0].id, 'Lab box', TOKEN);
      expect(enrolled.ok).toBe(true);
      expect((await client.syncAdmin()).ok).toBe(true);
      expect((await client.disconnectAdmin()).ok).toBe(true);

      const log = await sent();
      const withBearer = log
        .filter((r) => r.headers.some(([name]) => name.toLowerCase() === 'authorization'))
        .map((r) => `${r.method} ${r.path}`);
      expect(withBearer).toEqual([
        'GET /api/ai/admin/organizations',
        'POST /api/ai/admin/enrollment/start',
      ]);
      expect(JSON.stringify(log)).not.toContain(TOKEN);
    });

    it('answers a wrong token with the bridge refusal', async () => {
      const answer = await client.listAdminOrganizations('not-the-token');
      expect(answer).toMatchObject({ ok: false, error: { code: 'UNAUTHORIZED' } });
    });

    it.each([
      ['html', 'The Bridge returned an unexpected response (HTTP 502 body is not JSON)'],
      [
        'non-envelope',
        'The Bridge returned an unexpected response (body is not a { success, data, error } envelope)',
      ],
      [
        'wrong-shape',
        'The Bridge returned an unexpected response (payload does not match the expected shape)',
      ],
      ['closed', "Can't reach the Bridge"],
      ['reset', "Can't reach the Bridge"],
    ] as const)('reads the fault %s', async (fault, message) => {
      await bridge.setFault(fault, { port: bridge.ports[0].port });
      const answer = await client.getEffective();
      expect(answer.ok).toBe(false);
      expect(errorOf(answer)?.message).toBe(message);
    });

    it('reads data null as a success without data', async () => {
      await bridge.setFault('data-null', { port: bridge.ports[0].port });
      expect(await client.getEffective()).toEqual({ ok: true, value: undefined });
    });

    it('lists runs per product, stops one, and gives up on a hanging bridge', async () => {
      const kesta = createRunSupervisionClient({
        resolveBridgeBase: async () => bridge.baseUrl(1),
        sender: fetchSender(),
      });
      const list = await kesta.listRuns();
      expect(list.ok).toBe(true);
      const running = valueOf(list)!.runs.find((run) => run.state === 'running')!;
      const stopped = await kesta.stopRun(running.runId);
      expect(valueOf(stopped)?.state).toBe('cancelled');
      const again = await kesta.listRuns();
      expect(valueOf(again)!.runs.find((run) => run.runId === running.runId)?.state).toBe(
        'cancelled',
      );

      await bridge.setFault('hang', { port: bridge.ports[2].port });
      const ardel = createRunSupervisionClient({
        resolveBridgeBase: async () => bridge.baseUrl(2),
        sender: fetchSender(),
        timeoutMs: 300,
      });
      expect(errorOf(await ardel.listRuns())?.code).toBe('NETWORK_ERROR');
    });

    it('reads the journey catalogue', async () => {
      const journeys = await createJourneyClient({
        resolveBridgeBase: async () => bridge.baseUrl(1),
        sender: fetchSender(),
      }).listJourneys();
      expect(journeys.ok).toBe(true);
      expect(valueOf(journeys)!.journeys.length).toBeGreaterThan(0);
    });
  },
);
