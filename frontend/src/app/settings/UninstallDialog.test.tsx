import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { getProductByKey } from '../../lib/products';
import { installFakeCore } from '../../test/fake-core';
import { UninstallDialog } from './UninstallDialog';

function setup() {
  const core = installFakeCore();
  const answers: Array<(outcome: { error?: string }) => void> = [];
  core.invoke.mockImplementation(
    (_command) =>
      new Promise((resolve, reject) =>
        answers.push(({ error }) => (error === undefined ? resolve(null) : reject(error))),
      ),
  );
  const onClose = vi.fn();
  const onUninstalled = vi.fn();
  render(
    <UninstallDialog
      product={getProductByKey('kesta')}
      onClose={onClose}
      onUninstalled={onUninstalled}
    />,
  );
  return { core, answers, onClose, onUninstalled };
}

describe('UninstallDialog', () => {
  it('names the product and its version', () => {
    setup();
    expect(
      screen.getByRole('dialog', { name: 'Uninstall Kesta 0.1.0' }),
    ).toHaveAccessibleDescription(
      'This removes Kesta from this machine. You can reinstall it any time from the launcher.',
    );
    expect(screen.getByTestId('uninstall-dialog')).toHaveAttribute('data-product', 'kesta');
  });

  it('cannot be dismissed while the uninstaller starts, and stays open on a failure', async () => {
    const { core, answers, onClose, onUninstalled } = setup();
    fireEvent.click(screen.getByTestId('uninstall-confirm'));
    expect(core.invoke).toHaveBeenCalledWith('run_uninstaller', { bundleId: 'orvane.kesta' });
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () =>
      answers[0]({ error: 'permission: could not find the uninstaller for orvane.kesta' }),
    );
    expect(screen.getByTestId('uninstall-error')).toHaveTextContent(
      /^could not find the uninstaller for orvane\.kesta$/,
    );
    expect(onUninstalled).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('uninstall-confirm'));
    expect(screen.queryByTestId('uninstall-error')).not.toBeInTheDocument();
    await act(async () =>
      answers[1]({ error: 'rate-limited: max 10 calls/sec for `run_uninstaller`' }),
    );
    expect(screen.getByTestId('uninstall-error')).toHaveTextContent(
      'rate-limited: max 10 calls/sec for `run_uninstaller`',
    );
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('refreshes and closes once the uninstaller started', async () => {
    const { answers, onClose, onUninstalled } = setup();
    fireEvent.click(screen.getByTestId('uninstall-confirm'));
    await act(async () => answers[0]({}));
    expect(onUninstalled).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
