import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { SettingsShell, type SettingsTab } from './SettingsShell';

function Counter({ name }: { name: string }) {
  const [n, setN] = useState(0);
  return (
    <button type="button" onClick={() => setN(n + 1)}>
      {name} {n}
    </button>
  );
}

const TABS: SettingsTab[] = [
  { id: 'one', label: 'One', icon: null, content: () => <Counter name="one" /> },
  { id: 'two', label: 'Two', icon: null, content: () => <Counter name="two" /> },
];

function Harness({ initial = 'one', tabs = TABS }: { initial?: string; tabs?: SettingsTab[] }) {
  const [active, setActive] = useState(initial);
  return (
    <SettingsShell tabs={tabs} activeTab={active} onTabChange={setActive} header={<h1>Head</h1>} />
  );
}

describe('SettingsShell', () => {
  it('shows only the active tab, wired to its trigger, and starts a revisited tab afresh', () => {
    render(<Harness />);
    expect(screen.getByRole('tablist', { name: 'Settings sections' })).toBeInTheDocument();
    const one = screen.getByRole('tab', { name: 'One' });
    expect(one).toHaveAttribute('aria-selected', 'true');
    expect(one).toHaveAttribute('id', 'settings-tab-trigger-one');
    const panel = screen.getByRole('tabpanel');
    expect(panel).toHaveAttribute('id', 'settings-tab-panel-one');
    expect(panel).toHaveAccessibleName('One');
    fireEvent.click(screen.getByText('one 0'));
    expect(screen.getByText('one 1')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Two' }));
    expect(screen.queryByText(/^one/)).not.toBeInTheDocument();
    expect(screen.getByText('two 0')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'One' }));
    expect(screen.getByText('one 0')).toBeInTheDocument();
  });

  it('falls back to the first tab for an unknown id', () => {
    render(<Harness initial="nope" />);
    expect(screen.getByRole('tab', { name: 'One' })).toHaveAttribute('aria-selected', 'true');
  });

  it('draws no strip for a single tab', () => {
    const onTabChange = vi.fn();
    render(
      <SettingsShell
        tabs={TABS.slice(0, 1)}
        activeTab="one"
        onTabChange={onTabChange}
        header={<h1>Head</h1>}
      />,
    );
    expect(screen.queryByRole('tablist')).not.toBeInTheDocument();
    expect(screen.getByText('one 0')).toBeInTheDocument();
  });
});
