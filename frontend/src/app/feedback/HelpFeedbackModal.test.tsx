import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { FeedbackOutcome, FeedbackSubmission } from '../../lib/feedback';
import { installFakeCore } from '../../test/fake-core';
import { HelpFeedbackModal } from './HelpFeedbackModal';

function setup(diagnostics = { appName: 'Tessary', route: '/settings' } as const) {
  const pending: Array<{
    submission: FeedbackSubmission;
    settle: (o: FeedbackOutcome | Error) => void;
  }> = [];
  const onSubmit = vi.fn(
    (submission: FeedbackSubmission) =>
      new Promise<FeedbackOutcome>((resolve, reject) =>
        pending.push({ submission, settle: (o) => (o instanceof Error ? reject(o) : resolve(o)) }),
      ),
  );
  const onOpenChange = vi.fn();
  const view = render(
    <HelpFeedbackModal
      open
      onOpenChange={onOpenChange}
      diagnostics={diagnostics}
      onSubmit={onSubmit}
    />,
  );
  const message = () => screen.getByPlaceholderText('Describe what happened\u2026');
  const send = () => screen.getByRole('button', { name: /Send feedback|Try again|Sending/ });
  return { pending, onSubmit, onOpenChange, view, message, send };
}

describe('HelpFeedbackModal', () => {
  it('needs ten characters once trimmed', () => {
    const { message, send } = setup();
    fireEvent.change(message(), { target: { value: '   123456789   ' } });
    expect(send()).toBeDisabled();
    fireEvent.change(message(), { target: { value: '  1234567890 ' } });
    expect(send()).toBeEnabled();
  });

  it('lists unknown for what it does not know, outside the desktop application', () => {
    setup();
    expect(screen.getByText('Attached automatically')).toBeInTheDocument();
    const values = [...document.querySelectorAll('dd')].map((d) => d.textContent);
    expect(values).toEqual(['Tessary', 'unknown', 'unknown', '/settings']);
  });

  it('sends the trimmed report with the two flags only, and shows an https issue link', async () => {
    const core = installFakeCore();
    const { pending, message, send } = setup();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'feature' } });
    fireEvent.change(message(), { target: { value: '  The grid stays empty.  ' } });
    fireEvent.change(screen.getByPlaceholderText('you@example.com'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Include recent logs' }));
    fireEvent.click(send());
    expect(send()).toHaveTextContent('Sending\u2026');
    expect(send()).toBeDisabled();
    expect(pending[0].submission).toEqual({
      category: 'feature',
      message: 'The grid stays empty.',
      diagnostics: { appName: 'Tessary', route: '/settings' },
      includeScreenshot: false,
      includeLogs: true,
    });
    await act(async () =>
      pending[0].settle({ ok: true, value: 'https://account.tessary.app/issues/7' }),
    );
    expect(screen.getByRole('dialog', { name: 'Thanks \u2014 we got it' })).toBeInTheDocument();
    expect(screen.getByText("We'll follow up if we need more detail.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole('link', { name: 'View your issue' }));
    expect(core.invoke).toHaveBeenCalledWith('open_external_url', {
      url: 'https://account.tessary.app/issues/7',
    });
  });

  it.each([
    ['refuses it', () => Promise.reject('URL host is not in the external allowlist'), true],
    [
      'finds no browser',
      () => Promise.reject('Failed to open browser: no handler for https'),
      true,
    ],
    ['opens it', () => Promise.resolve(null), false],
  ])(
    'when the launcher %s, the issue address shows to copy only if it did not open',
    async (_c, answer, shown) => {
      const core = installFakeCore();
      core.invoke.mockImplementation(answer);
      const { pending, message, send } = setup();
      fireEvent.change(message(), { target: { value: 'Something broke here.' } });
      fireEvent.click(send());
      const issueUrl = 'https://issues.tessary.app/orvane/launcher/issues/42';
      await act(async () => pending[0].settle({ ok: true, value: issueUrl }));
      expect(screen.queryByTestId('unopened-address')).toBeNull();
      await act(async () => {
        fireEvent.click(screen.getByRole('link', { name: 'View your issue' }));
      });
      if (shown) {
        expect(screen.getByRole('alert')).toHaveTextContent(
          'Tessary could not open this link. Copy the address into your browser:',
        );
        expect(screen.getByRole('textbox', { name: 'Address to copy' })).toHaveValue(issueUrl);
      } else {
        expect(screen.queryByTestId('unopened-address')).toBeNull();
      }
    },
  );

  it.each(['javascript:alert(1)', 'http://issues.example/7', 'not a url'])(
    'shows the success view without a link for %j',
    async (issueUrl) => {
      const { pending, message, send } = setup();
      fireEvent.change(message(), { target: { value: 'Something broke here.' } });
      fireEvent.click(send());
      await act(async () => pending[0].settle({ ok: true, value: issueUrl }));
      expect(
        screen.getByText('Your feedback was sent and turned into a tracked issue.'),
      ).toBeInTheDocument();
      expect(screen.queryByRole('link')).not.toBeInTheDocument();
    },
  );

  it.each([
    [
      { ok: false, error: 'Too many submissions. Please try again later.' },
      'Too many submissions. Please try again later.',
    ],
    [{ ok: false, error: '' }, 'Could not submit feedback. Please try again.'],
    [new Error('boom'), 'Could not submit feedback. Please try again.'],
  ] as const)('keeps the form after %j and offers to try again', async (outcome, text) => {
    const { pending, message, send } = setup();
    fireEvent.change(message(), { target: { value: 'Something broke here.' } });
    fireEvent.click(send());
    await act(async () => pending[0].settle(outcome as FeedbackOutcome | Error));
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(message()).toHaveValue('Something broke here.');
    expect(send()).toHaveTextContent('Try again');
  });

  it('starts afresh after a close', async () => {
    const { message, view, onOpenChange, onSubmit } = setup();
    fireEvent.change(message(), { target: { value: 'Something broke here.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    const props = { diagnostics: { appName: 'Tessary', route: '/' }, onSubmit, onOpenChange };
    view.rerender(<HelpFeedbackModal open={false} {...props} />);
    view.rerender(<HelpFeedbackModal open {...props} />);
    expect(message()).toHaveValue('');
  });

  it.each([
    ['a success', { ok: true, value: 'https://account.tessary.app/issues/8' }],
    ['a failure', { ok: false, error: 'Too many submissions. Please try again later.' }],
  ] as const)('drops %s that arrives after the dialog was cancelled', async (_case, outcome) => {
    const { pending, message, send, view, onOpenChange, onSubmit } = setup();
    fireEvent.change(message(), { target: { value: 'Something broke here.' } });
    fireEvent.click(send());
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    const props = { diagnostics: { appName: 'Tessary', route: '/' }, onSubmit, onOpenChange };
    view.rerender(<HelpFeedbackModal open={false} {...props} />);
    view.rerender(<HelpFeedbackModal open {...props} />);
    await act(async () => pending[0].settle(outcome));
    expect(screen.getByRole('dialog', { name: 'Help & feedback' })).toBeInTheDocument();
    expect(screen.queryByText("We'll follow up if we need more detail.")).not.toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(message()).toHaveValue('');
    expect(send()).toHaveTextContent('Send feedback');
  });

  it('sends with an e-mail address the browser would call malformed', () => {
    const { pending, message, send } = setup();
    fireEvent.change(message(), { target: { value: 'Something broke here.' } });
    fireEvent.change(screen.getByPlaceholderText('you@example.com'), {
      target: { value: 'ada at example' },
    });
    fireEvent.click(send());
    expect(pending).toHaveLength(1);
    expect(pending[0].submission.email).toBe('ada at example');
  });
});
