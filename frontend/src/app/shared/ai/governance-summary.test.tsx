import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { EffectiveAiSettings } from '../../../lib/bridge-client';
import { effectiveSettings } from '../../../test/ai-settings';
import { GovernanceSummary } from './GovernanceSummary';

const show = (policy: Record<string, unknown>) =>
  render(
    <GovernanceSummary
      settings={effectiveSettings({ policy }) as unknown as EffectiveAiSettings}
      accountHost="account.tessary.localhost"
    />,
  );

describe('the governance summary', () => {
  it('puts the invalid-policy alert after the effective state line, as the last word', () => {
    show({ present: true, invalid: true, managementMode: 'managed', error: 'bad signature' });
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent(
      'Organization policy is invalid and Nimbra has failed closed. bad signature',
    );
    const footer = screen.getByText(/^Effective state/);
    expect(footer.compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(alert.parentElement!.lastElementChild).toBe(alert);
  });

  it('shows no alert for a valid policy', () => {
    show({ present: true, invalid: false, managementMode: 'managed' });
    expect(screen.getByText(/^Effective state/)).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
