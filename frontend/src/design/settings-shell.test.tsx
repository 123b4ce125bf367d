import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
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

describe('SettingsShell from the keyboard', () => {
  const FIVE: SettingsTab[] = ['One', 'Two', 'Three', 'Four', 'Five'].map((label) => ({
    id: label.toLowerCase(),
    label,
    icon: null,
    content: () => <button type="button">{`${label} content`}</button>,
  }));

  it.each([
    ['one', 'ArrowRight', 'Two'],
    ['three', 'ArrowRight', 'Four'],
    ['five', 'ArrowRight', 'One'],
    ['three', 'ArrowLeft', 'Two'],
    ['one', 'ArrowLeft', 'Five'],
    ['three', 'Home', 'One'],
    ['three', 'End', 'Five'],
  ])('from %s, %s focuses and shows %s', (initial, key, label) => {
    render(<Harness initial={initial} tabs={FIVE} />);
    fireEvent.keyDown(screen.getByRole('tab', { selected: true }), { key });
    const tab = screen.getByRole('tab', { name: label });
    expect(tab).toHaveFocus();
    expect(tab).toHaveAttribute('aria-selected', 'true');
    expect(tab).toHaveAttribute('tabindex', '0');
    expect(screen.getByRole('tabpanel')).toHaveTextContent(`${label} content`);
    // One stop in the tab order: the active tab.
    expect(screen.getAllByRole('tab').filter((t) => t.getAttribute('tabindex') === '0')).toEqual([
      tab,
    ]);
  });

  it.each([
    ['Tab', {}],
    ['ArrowDown', {}],
    ['ArrowRight', { altKey: true }],
    ['ArrowRight', { ctrlKey: true }],
  ])('leaves %s %j alone', (key, modifiers) => {
    render(<Harness initial="two" tabs={FIVE} />);
    const two = screen.getByRole('tab', { name: 'Two' });
    two.focus();
    expect(fireEvent.keyDown(two, { key, ...modifiers })).toBe(true);
    expect(two).toHaveAttribute('aria-selected', 'true');
    expect(two).toHaveFocus();
  });

  it('walks every tab with the arrow key and back to the first', async () => {
    const user = userEvent.setup();
    render(<Harness tabs={FIVE} />);
    await user.tab();
    expect(screen.getByRole('tab', { name: 'One' })).toHaveFocus();
    for (const label of ['Two', 'Three', 'Four', 'Five', 'One']) {
      await user.keyboard('{ArrowRight}');
      expect(screen.getByRole('tab', { name: label })).toHaveFocus();
      expect(screen.getByRole('tabpanel')).toHaveTextContent(`${label} content`);
    }
    // Tab leaves the strip for the panel's content.
    await user.tab();
    expect(screen.getByRole('tabpanel')).toContainElement(document.activeElement as HTMLElement);
  });
});
