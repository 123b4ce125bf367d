import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { HomePage } from './HomePage';

const SESSION = {
  access_token: 'at',
  expires_at: 2_000_000_000,
  user: { id: 'u', email: 'ada@example.test', email_verified: true, created_at: '2026-01-01' },
};

function renderHome() {
  return render(
    <MemoryRouter>
      <HomePage />
    </MemoryRouter>,
  );
}

describe('home page', () => {
  it('shows the checking header while the session is read', () => {
    installFakeCore().invoke.mockReturnValue(new Promise(() => {}));
    renderHome();
    expect(screen.getByRole('heading', { level: 1, name: 'Tessary' })).toBeInTheDocument();
    expect(screen.getByText('Checking your session…')).toBeInTheDocument();
  });

  it('outside the launcher says the session is unavailable, with the reason', async () => {
    renderHome();
    expect(await screen.findByText('Session unavailable')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'The bridge to the desktop core is unavailable in this runtime.',
    );
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
  });

  it('turns from the sign-in screen to the signed-in view on the sign-in event, without a reload', async () => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce(null);
    renderHome();

    const signIn = await screen.findByRole('button', { name: 'Sign in with Tessary' });
    expect(screen.getByRole('heading', { level: 1, name: 'Tessary' })).toBeInTheDocument();
    expect(screen.getByText('account.tessary.app')).toBeInTheDocument();
    core.invoke.mockResolvedValueOnce(null);
    fireEvent.click(signIn);
    expect(screen.getByRole('button', { name: 'Opening browser…' })).toBeDisabled();
    expect(await screen.findByRole('button', { name: 'Sign in with Tessary' })).toBeEnabled();

    core.invoke.mockResolvedValueOnce(SESSION);
    const [, handler] = core.event.listen.mock.calls[0];
    await act(async () => handler({ event: 'cloud-auth-changed', payload: 'Connected' }));

    expect(screen.getByText('Signed in as ada@example.test')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Sign in with Tessary' })).toBeNull();
    // The signed-in view then reads every product's installed state.
    const commands = core.invoke.mock.calls.map(([command]) => command);
    expect(commands.filter((command) => command !== 'is_installed')).toEqual([
      'get_session',
      'start_relay',
      'get_session',
    ]);
    expect(commands.slice(3)).toEqual(Array(4).fill('is_installed'));
  });
});
