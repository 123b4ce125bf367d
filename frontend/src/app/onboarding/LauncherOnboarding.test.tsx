import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kvStore } from '../../lib/kv-store';
import {
  CoachAnchorProvider,
  EXIT_MS,
  FIRST_VISIT_KEY,
  installWelcomeKeyGuard,
  LAUNCHER_JOURNEY_PERSIST_KEY,
  useCoachAnchorRef,
} from '../../lib/onboarding';
import { LauncherOnboarding } from './LauncherOnboarding';

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

function Home({ ready }: { ready: boolean }) {
  return (
    <>
      <div data-coach="grid" data-grid-ready={ready ? 'true' : undefined} data-testid="grid" />
      <button ref={useCoachAnchorRef('open')}>Open</button>
    </>
  );
}

function renderOnboarding(ready = true) {
  const shortcut = vi.fn();
  const onKey = (event: KeyboardEvent) => {
    if (event.ctrlKey && event.key === 'k') shortcut();
  };
  window.addEventListener('keydown', onKey);
  const view = render(
    <MemoryRouter initialEntries={['/settings']}>
      <CoachAnchorProvider>
        <Home ready={ready} />
        <LauncherOnboarding />
        <Where />
      </CoachAnchorProvider>
    </MemoryRouter>,
  );
  return { shortcut, view, stop: () => window.removeEventListener('keydown', onKey) };
}

beforeEach(() => {
  installWelcomeKeyGuard(window);
  kvStore.remove(FIRST_VISIT_KEY);
  kvStore.remove(LAUNCHER_JOURNEY_PERSIST_KEY);
});
afterEach(() => {
  kvStore.remove(FIRST_VISIT_KEY);
  kvStore.remove(LAUNCHER_JOURNEY_PERSIST_KEY);
});

describe('first-run welcome', () => {
  it('shows on a fresh profile and keeps shell shortcuts away while open', async () => {
    const { shortcut, stop } = renderOnboarding();
    const welcome = await screen.findByRole('dialog', { name: 'Welcome to Tessary' });
    expect(welcome).toHaveTextContent('Your first run');
    expect(screen.getByRole('button', { name: 'See your products' })).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: 'k', ctrlKey: true });
    expect(shortcut).not.toHaveBeenCalled();
    expect(screen.queryByTestId('coach-mark')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'See your products' }));
    expect(kvStore.getString(FIRST_VISIT_KEY)).toBe('1');
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/);
    fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true });
    expect(shortcut).toHaveBeenCalledTimes(1);
    stop();
  });

  it('closed by Escape, lets the tour start without that Escape skipping it', async () => {
    const { stop } = renderOnboarding();
    await screen.findByRole('dialog', { name: 'Welcome to Tessary' });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() =>
      expect(screen.queryByRole('dialog', { name: 'Welcome to Tessary' })).toBeNull(),
    );
    expect(kvStore.getString(FIRST_VISIT_KEY)).toBe('1');
    expect(screen.getByTestId('where')).toHaveTextContent('/settings');
    expect(
      await screen.findByRole('dialog', { name: 'Your products live here' }),
    ).toBeInTheDocument();
    expect(kvStore.getString(LAUNCHER_JOURNEY_PERSIST_KEY)).toBeNull();
    stop();
  });

  it('does not show once dismissed; the tour then runs with the grid and walks to its end', async () => {
    kvStore.set(FIRST_VISIT_KEY, '1');
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { stop } = renderOnboarding();
      const mark = await screen.findByTestId('coach-mark');
      expect(screen.queryByRole('dialog', { name: 'Welcome to Tessary' })).toBeNull();
      expect(mark).toHaveTextContent('1/4');
      await waitFor(() => expect(screen.getByTestId('grid')).toHaveAttribute('data-coach-target'));
      fireEvent.click(await screen.findByRole('button', { name: 'Next' }));
      expect(screen.getByTestId('coach-mark')).toHaveTextContent('2/4');
      expect(screen.getByTestId('grid')).not.toHaveAttribute('data-coach-target');
      await waitFor(() =>
        expect(screen.getByRole('button', { name: 'Open' })).toHaveAttribute('data-coach-target'),
      );
      // Steps whose anchor is not on the page stay invisible.
      fireEvent.click(await screen.findByRole('button', { name: 'Next' }));
      expect(screen.getByTestId('coach-mark').style.visibility).toBe('hidden');
      fireEvent.click(screen.getByText('Next'));
      expect(screen.getByTestId('coach-mark')).toHaveTextContent('4/4');
      fireEvent.click(screen.getByText('Done'));
      expect(kvStore.getJSON(LAUNCHER_JOURNEY_PERSIST_KEY)).toEqual({
        status: 'completed',
        step: 4,
      });
      act(() => void vi.advanceTimersByTime(EXIT_MS));
      expect(screen.queryByTestId('coach-mark')).toBeNull();
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it('waits for the signed-in grid before the tour', async () => {
    kvStore.set(FIRST_VISIT_KEY, '1');
    const { view, stop } = renderOnboarding(false);
    await act(async () => {});
    expect(screen.queryByTestId('coach-mark')).toBeNull();
    view.unmount();
    stop();
  });
});
