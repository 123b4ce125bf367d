import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ProductHealthProvider } from '../../lib/products';
import { installFakeCore } from '../../test/fake-core';
import { ActivityPage } from './ActivityPage';

afterEach(() => vi.unstubAllGlobals());

// A bridge's answer as the core delivers it.
const reply = (data: unknown) => ({
  outcome: 'answered',
  status: 200,
  body: JSON.stringify({ success: true, data, error: null }),
});

function run(runId: string, product: string, state: string, startedAt: string) {
  return { runId, product, state, startedAt, completedAt: null, stepCount: 2 };
}

const JOURNEYS = {
  journeys: [
    {
      id: 'j1',
      journeyId: 'ardel-to-sibbe',
      title: 'Failure to cohort',
      version: 1,
      summary: 'Turn a failure into a synthetic cohort.',
      segments: [
        { product: 'ardel', playbookId: 'p1', playbookTitle: 'Find the failure' },
        { product: 'sibbe', playbookId: 'p2', playbookTitle: 'Build the cohort' },
      ],
      handoffs: [
        {
          fromProduct: 'ardel',
          toProduct: 'sibbe',
          artifactKind: 'failure report',
          deeplinkTemplate: 'tessary-sibbe://import/{id}',
        },
      ],
    },
  ],
};

// The page with the bridges of `reachablePorts` answering through the core; those of
// `strangerPorts` are held by another account, which the core finds and sends nothing to.
function showPage(reachablePorts: number[], strangerPorts: number[] = []) {
  const core = installFakeCore();
  const bridge = vi.fn((url: string, method: string) => {
    const { port, pathname } = new URL(url);
    if (strangerPorts.includes(Number(port))) return { outcome: 'not-ours' };
    if (!reachablePorts.includes(Number(port))) return { outcome: 'unreachable' };
    if (pathname === '/api/ai/journeys') return reply(JOURNEYS);
    if (pathname.endsWith('/stop') && method === 'POST') {
      return reply(run('ard-1', 'ardel', 'cancelled', '2024-05-01T10:00:00Z'));
    }
    if (pathname === '/api/ai/agent-runs') {
      return reply(
        port === '5101'
          ? {
              runs: [
                run('ard-1', 'ardel', 'running', '2024-05-01T10:00:00Z'),
                run('ard-0', 'ardel', 'Review_Required', '2024-04-30T08:00:00+02:00'),
              ],
              retentionLimit: 20,
            }
          : { runs: [run('sib-1', 'sibbe', 'queued', '2024-05-01T11:00:00Z')], retentionLimit: 5 },
      );
    }
    return { outcome: 'unreachable' };
  });
  core.invoke.mockImplementation(async (command, args) => {
    if (command === 'tessary_health_probe') {
      const port = Number(args?.port);
      return { reachable: [...reachablePorts, ...strangerPorts].includes(port), latencyMs: 1 };
    }
    if (command === 'bridge_request') return bridge(String(args?.url), String(args?.method));
    if (command === 'is_installed') return 'installed';
    if (command === 'open_product_url') return null;
    throw new Error(`not offered here: ${command}`);
  });
  render(
    <ProductHealthProvider>
      <ActivityPage />
    </ProductHealthProvider>,
  );
  return { core, bridge };
}

// The whole page with the shell's poll and user events: slow on a busy machine.
describe('the activity page', { timeout: 20_000 }, () => {
  it('with no bridge running says so and names every product offline', async () => {
    showPage([]);
    expect(await screen.findByText('No agent runs to supervise')).toBeInTheDocument();
    expect(screen.getByTestId('runs-offline')).toHaveTextContent(
      'Offline: Velmo, Kesta, Ardel, Sibbe',
    );
    expect(await screen.findByText('Journeys unavailable')).toBeInTheDocument();
  });

  it('merges runs of two bridges newest first, stops a running one and opens runs', async () => {
    const user = userEvent.setup();
    const { core, bridge } = showPage([5101, 5102]);
    await screen.findByText('3 runs across your products · last 20 per product', undefined, {
      timeout: 5000,
    });
    const cards = screen.getAllByTestId(/^run-/);
    expect(cards.map((card) => card.dataset.testid)).toEqual([
      'run-sib-1',
      'run-ard-1',
      'run-ard-0',
    ]);
    expect(screen.getByTestId('runs-offline')).toHaveTextContent('Offline: Velmo, Kesta');

    const review = screen.getByTestId('run-ard-0');
    expect(within(review).getByText('Review required')).toBeInTheDocument();
    expect(within(review).getByText(/Started 2024-04-30 06:00 UTC/)).toBeInTheDocument();
    expect(within(review).queryByRole('button', { name: 'Stop' })).toBeNull();
    expect(
      within(screen.getByTestId('run-sib-1')).queryByRole('button', { name: 'Stop' }),
    ).toBeNull();

    await user.click(within(screen.getByTestId('run-ard-1')).getByRole('button', { name: 'Stop' }));
    await waitFor(() =>
      expect(bridge).toHaveBeenCalledWith(
        'http://localhost:5101/api/ai/agent-runs/ard-1/stop',
        'POST',
      ),
    );

    await user.click(within(review).getByRole('button', { name: 'Open in Ardel' }));
    expect(core.invoke).toHaveBeenCalledWith('open_product_url', {
      url: 'tessary-ardel://runs/ard-0',
    });
  });

  it('shows a journey with its handoff and opens the next segment in its product', async () => {
    const user = userEvent.setup();
    const { core } = showPage([5101, 5102]);
    const journey = await screen.findByTestId('journey-j1');
    expect(journey).toHaveTextContent(
      'Hands off a failure report — you open it in Sibbe; nothing crosses automatically.',
    );
    // Ardel's run is still going, so the journey has begun and Sibbe's segment waits.
    expect(journey).not.toHaveTextContent('No runs yet');
    expect(within(journey).getAllByText('Running')).toHaveLength(1);
    expect(within(journey).getByText('Not started')).toBeInTheDocument();
    await user.click(within(journey).getByRole('button', { name: 'Open in Ardel' }));
    expect(core.invoke).toHaveBeenCalledWith('open_product_url', { url: 'tessary-ardel://' });
  });

  it("lists none of a stranger's runs and says on its card whose port it is", async () => {
    showPage([5102], [5101]);
    await screen.findByText('1 run across your products · last 5 per product', undefined, {
      timeout: 5000,
    });
    expect(screen.queryByTestId('run-ard-1')).toBeNull();
    expect(screen.getByTestId('runs-offline')).toHaveTextContent('Offline: Velmo, Kesta, Ardel');
    expect(screen.getByTestId('activity-bridge-refusal-ardel')).toHaveTextContent(
      'The service on port 5101 does not belong to your account.',
    );
    expect(screen.queryByTestId('activity-bridge-refusal-sibbe')).toBeNull();
  });
});
