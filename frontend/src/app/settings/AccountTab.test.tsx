import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { AccountTab } from './AccountTab';

function session(email: string) {
  return {
    access_token: 'secret-token',
    expires_at: 4102444800,
    user: { id: 'u', email, email_verified: true, created_at: '2026-01-01T00:00:00Z' },
  };
}

describe('AccountTab', () => {
  it('shows the signed-in e-mail and signs out through the core', async () => {
    const core = installFakeCore();
    core.invoke.mockImplementation(async (command) =>
      command === 'get_session' ? session('ada@example.com') : null,
    );
    render(<AccountTab />);
    expect(await screen.findByTestId('account-email')).toHaveTextContent('ada@example.com');
    expect(screen.getByText('Signed in as')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('sign-out-button'));
    expect(core.invoke).toHaveBeenCalledWith('sign_out');
    expect(document.body).not.toHaveTextContent('secret-token');
  });

  it.each([
    ['signed out', async () => null],
    ['an empty e-mail', async () => session('')],
    ['a failed read', async () => Promise.reject('keychain locked')],
  ])('with %s says "You\'re not signed in."', async (_case, answer) => {
    const core = installFakeCore();
    core.invoke.mockImplementation(answer);
    render(<AccountTab />);
    expect(await screen.findByTestId('account-signed-out')).toHaveTextContent(
      "You're not signed in.",
    );
    expect(screen.queryByTestId('sign-out-button')).not.toBeInTheDocument();
  });
});
