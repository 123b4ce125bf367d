import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getProductByKey, ProductHealthProvider } from '../../../lib/products';
import { installFakeCore } from '../../../test/fake-core';
import { BridgesTab } from './BridgesTab';

type Answer = (args?: Record<string, unknown>) => unknown;

function showTab(answers: Record<string, Answer>, reachablePorts: number[] = []) {
  const core = installFakeCore();
  core.invoke.mockImplementation(async (command, args) => {
    if (command === 'tessary_health_probe') {
      return { reachable: reachablePorts.includes(Number(args?.port)), latencyMs: 1 };
    }
    const answer = answers[command];
    if (command === 'is_installed' && !answer) return 'not-installed';
    if (!answer) throw new Error(`unexpected ${command}`);
    return answer(args);
  });
  render(
    <ProductHealthProvider>
      <BridgesTab />
    </ProductHealthProvider>,
  );
  return core;
}

// The whole tab with the shell's poll and user events: slow on a busy machine.
describe('the bridges tab', { timeout: 20_000 }, () => {
  it('restarts a row that is not running without asking, and shows the answer', async () => {
    const user = userEvent.setup();
    const bridge = showTab({
      restart_bridge: () => ({
        spawned: true,
        healthy: true,
        message: 'Bridge on :5101 restarted and healthy.',
      }),
    });
    const row = screen.getByTestId('bridge-row-ardel');
    expect(row).toHaveAttribute('data-health', 'pending');
    expect(within(row).getByText('Checking…')).toBeInTheDocument();
    await waitFor(() => expect(row).toHaveAttribute('data-health', 'unreachable'));
    await user.click(screen.getByTestId('bridge-restart-ardel'));
    expect(await screen.findByTestId('bridge-message-ardel')).toHaveTextContent(
      'Bridge on :5101 restarted and healthy.',
    );
    expect(bridge.invoke).toHaveBeenCalledWith('restart_bridge', { port: 5101 });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('asks before restarting a running bridge; Cancel leaves it alone', async () => {
    const user = userEvent.setup();
    const bridge = showTab(
      { restart_bridge: () => ({ spawned: true, healthy: true, message: 'ok' }) },
      [5100],
    );
    const row = screen.getByTestId('bridge-row-kesta');
    await waitFor(() => expect(row).toHaveAttribute('data-health', 'healthy'));
    await user.click(screen.getByTestId('bridge-restart-kesta'));
    const dialog = await screen.findByRole('dialog', { name: "Restart Kesta's Bridge?" });
    expect(dialog).toHaveTextContent(
      "Kesta's Bridge is running. Restarting it briefly interrupts the live engine on :5100.",
    );
    await user.click(screen.getByTestId('restart-cancel'));
    expect(bridge.invoke).not.toHaveBeenCalledWith('restart_bridge', expect.anything());
    await user.click(screen.getByTestId('bridge-restart-kesta'));
    await user.click(await screen.findByTestId('restart-confirm'));
    await screen.findByTestId('bridge-message-kesta');
    expect(bridge.invoke).toHaveBeenCalledWith('restart_bridge', { port: 5100 });
  });

  it('shows log lines as text with their severity, and a failed read as its error', async () => {
    const user = userEvent.setup();
    let fail = false;
    showTab({
      tail_bridge_log: () => {
        if (fail) throw 'Cannot read Bridge log: stream did not contain valid UTF-8';
        return ['2024-05-01T10:00:00.123Z ERROR boom', '<b>not bold</b>'];
      },
    });
    await user.click(screen.getByTestId('bridge-logs-sibbe'));
    const scroll = await screen.findByTestId('log-scroll');
    await within(scroll).findByText('ERROR boom');
    expect(screen.getByTestId('log-count')).toHaveTextContent('Sibbe Bridge log · 2');
    expect(within(scroll).getByText('<b>not bold</b>')).toBeInTheDocument();
    expect(scroll.querySelector('b')).toBeNull();
    expect(screen.getByTestId('bridge-logs-sibbe')).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByTestId('pin-to-tail')).toHaveAttribute('aria-pressed', 'true');

    await user.click(screen.getByTestId('bridge-logs-sibbe'));
    expect(screen.queryByTestId('log-scroll')).toBeNull();

    fail = true;
    await user.click(screen.getByTestId('bridge-logs-velmo'));
    expect(await screen.findByTestId('log-error')).toHaveTextContent(
      'Cannot read Bridge log: stream did not contain valid UTF-8',
    );
    expect(screen.queryByTestId('log-empty')).toBeNull();
  });

  // The shell's poll counts the shared port 5050 for every product; the rows never do.
  it.each([
    [[5050], []],
    [[5050, 5100], ['kesta']],
    [
      [5101, 5103],
      ['velmo', 'ardel'],
    ],
  ])(
    'with ports %j answering, the rows running are %j, and only those ask before a restart',
    async (ports, running) => {
      const user = userEvent.setup();
      const bridge = showTab(
        { restart_bridge: () => ({ spawned: true, healthy: true, message: 'restarted' }) },
        ports,
      );
      const rows = ['velmo', 'kesta', 'ardel', 'sibbe'];
      for (const key of rows) {
        expect(screen.getByTestId(`bridge-row-${key}`)).toHaveTextContent('Checking…');
      }
      for (const key of rows) {
        const row = screen.getByTestId(`bridge-row-${key}`);
        const healthy = running.includes(key);
        await waitFor(() =>
          expect(row).toHaveAttribute('data-health', healthy ? 'healthy' : 'unreachable'),
        );
        expect(row).toHaveTextContent(healthy ? 'Running' : 'Not running');

        await user.click(screen.getByTestId(`bridge-restart-${key}`));
        if (healthy) {
          const { name } = getProductByKey(key);
          await screen.findByRole('dialog', { name: `Restart ${name}'s Bridge?` });
          await user.click(screen.getByTestId('restart-cancel'));
        } else {
          expect(screen.queryByRole('dialog')).toBeNull();
          await screen.findByTestId(`bridge-message-${key}`);
        }
      }
      const restarted = bridge.invoke.mock.calls
        .filter(([command]) => command === 'restart_bridge')
        .map(([, args]) => Number(args?.port));
      expect(restarted).toEqual(
        rows.filter((key) => !running.includes(key)).map((key) => getProductByKey(key).bridgePort),
      );
    },
  );

  it('lists the announced product once its first check is in', async () => {
    showTab({});
    const row = await screen.findByTestId('dev-build-row-verent');
    expect(row).toHaveAttribute('data-signal', 'none');
    expect(row).toHaveAttribute('data-discovered', 'false');
    expect(row).toHaveTextContent('No development build found');
  });
});

// The tab probes its rows' own ports and the announced product's port each pass, beside the
// shell's poll of the shared port and the product ports: ten probes each five seconds, inside the
// core's ten a second even when both fall into the same second.
describe('the development build row beside the shell poll', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [[], 'not-installed', 'none', 'No development build found'],
    [[], 'installed', 'installed', 'Development build installed'],
    [[], 'broken answer', 'unknown', 'Could not check'],
    [[5104], 'not-installed', 'bridge', 'Development build running'],
    [[5104], 'installed', 'bridge', 'Development build running'],
  ])('reachable %j, %s: %s', async (reachable, installation, signal, label) => {
    const bridge = showTab({ is_installed: () => installation }, reachable);
    const probedPorts = () =>
      bridge.invoke.mock.calls
        .filter(([command]) => command === 'tessary_health_probe')
        .map(([, args]) => Number(args?.port))
        .sort();
    for (let poll = 0; poll < 3; poll += 1) {
      // The first poll starts at mount, each later one five seconds on.
      if (poll > 0) bridge.invoke.mockClear();
      await act(() => vi.advanceTimersByTimeAsync(poll === 0 ? 0 : 5000));
      expect(probedPorts()).toEqual([5050, 5100, 5100, 5101, 5101, 5102, 5102, 5103, 5103, 5104]);
      const row = screen.getByTestId('dev-build-row-verent');
      expect(row).toHaveAttribute('data-signal', signal);
      expect(row).toHaveAttribute(
        'data-discovered',
        String(signal === 'bridge' || signal === 'installed'),
      );
      expect(row).toHaveTextContent(`Verent:5104${label}`);
    }
  });
});
