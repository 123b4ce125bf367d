import { afterEach, describe, expect, it } from 'vitest';
import {
  sha256Hex,
  standinBridgeBinary,
  startStandinBridge,
  type StandinBridge,
} from './standin-bridge';

// The helper against the real program: scripts/test builds it and names it in TESSARY_STANDIN_BRIDGE.
describe.skipIf(!standinBridgeBinary())('startStandinBridge', () => {
  let bridge: StandinBridge | undefined;
  afterEach(async () => {
    await bridge?.stop();
    bridge = undefined;
  });

  it('serves the envelope, logs what was sent without the key, and switches faults', async () => {
    bridge = await startStandinBridge({ ports: [{ port: 0 }, { port: 0, product: 'kesta' }] });
    const base = bridge.baseUrl(0);

    const effective = await fetch(`${base}/api/ai/settings/effective`);
    const envelope = await effective.json();
    expect(Object.keys(envelope)).toEqual(['success', 'data', 'error']);
    expect(envelope.success).toBe(true);
    expect(envelope.error).toBeNull();
    expect(envelope.data.revision).toMatch(/^r\d+$/);

    const key = 'sk-test-5f2c9a0d';
    const saved = await fetch(`${base}/api/ai/config`, {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        provider: 'openai',
        apiKey: key,
        expectedRevision: envelope.data.revision,
      }),
    });
    expect((await saved.json()).success).toBe(true);

    const sent = await bridge.requests();
    expect(sent.map((r) => `${r.method} ${r.path}`)).toEqual([
      'GET /api/ai/settings/effective',
      'PUT /api/ai/config',
    ]);
    expect(sent[1].redactions).toEqual([{ in: 'body', name: 'apiKey', sha256: sha256Hex(key) }]);
    expect(JSON.stringify(sent)).not.toContain(key);

    const product = bridge.ports[1].port;
    await bridge.setFault('html', { port: product });
    const broken = await fetch(`${bridge.baseUrl(1)}/api/ai/agent-runs`);
    expect(broken.status).toBe(502);
    expect(broken.headers.get('content-type')).toContain('text/html');
    await bridge.setFault('none');
    const runs = await (await fetch(`${bridge.baseUrl(1)}/api/ai/agent-runs`)).json();
    expect(runs.data.runs[0].product).toBe('kesta');
  });
});
