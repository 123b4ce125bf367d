import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { StatusDot } from './StatusDot';

describe('StatusDot', () => {
  it.each([
    ['healthy', 'Healthy'],
    ['degraded', 'Degraded'],
    ['down', 'Down'],
    ['unknown', 'Unknown'],
  ] as const)('%s reads as %s', (state, label) => {
    render(<StatusDot state={state} pulsing={state === 'healthy'} />);
    const dot = screen.getByRole('img', { name: label });
    expect(dot).toHaveAttribute('data-state', state);
    expect(dot.hasAttribute('data-pulsing')).toBe(state === 'healthy');
  });
});
