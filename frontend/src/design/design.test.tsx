import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import {
  Badge,
  bridgeBannerText,
  BridgeErrorBanner,
  Button,
  Field,
  Modal,
  ModalFooter,
  PasswordInput,
  ProgressBar,
  Select,
  Stepper,
  TextArea,
  TextInput,
  Toggle,
} from '.';

function ModalFromButton({ onEscapeSeen }: { onEscapeSeen: (handled: boolean) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <Modal open={open} onOpenChange={setOpen} title="Install Velmo?" description="Checks first.">
        <input aria-label="First field" />
        <ModalFooter>
          <Button onClick={() => setOpen(false)}>Cancel</Button>
        </ModalFooter>
      </Modal>
      <EscapeWatcher onEscapeSeen={onEscapeSeen} />
    </>
  );
}

function EscapeWatcher({ onEscapeSeen }: { onEscapeSeen: (handled: boolean) => void }) {
  // Stands for a later handler that acts on an unhandled Escape (the AI surface goes back).
  useEffect(() => {
    const listener = (event: KeyboardEvent) =>
      event.key === 'Escape' && onEscapeSeen(event.defaultPrevented);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, [onEscapeSeen]);
  return null;
}

describe('Modal', () => {
  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
  ])('closes by %s and gives the focus back to its opener', async (_case, close) => {
    const seen = vi.fn();
    render(<ModalFromButton onEscapeSeen={seen} />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);

    const dialog = screen.getByRole('dialog', { name: 'Install Velmo?' });
    expect(dialog).toHaveAccessibleDescription('Checks first.');
    await waitFor(() => expect(dialog).toContainElement(document.activeElement as HTMLElement));

    close();

    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(opener).toHaveFocus());
    // An Escape that closed the dialog arrives marked handled.
    expect(seen.mock.calls).toEqual(_case === 'Escape' ? [[true]] : []);
  });

  it('takes its accessible name from a label when it has no title', () => {
    render(
      <Modal open onOpenChange={() => {}} label="Release notes">
        text
      </Modal>,
    );
    expect(screen.getByRole('dialog', { name: 'Release notes' })).toBeInTheDocument();
  });
});

describe('Button', () => {
  it('uses its text as tooltip and disables itself while loading', () => {
    const click = vi.fn();
    const { rerender } = render(<Button onClick={click}>Install</Button>);
    const button = screen.getByRole('button', { name: 'Install' });
    expect(button).toHaveAttribute('title', 'Install');
    expect(button).toHaveAttribute('type', 'button');

    rerender(
      <Button onClick={click} loading>
        Install
      </Button>,
    );
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    fireEvent.click(button);
    expect(click).not.toHaveBeenCalled();
  });
});

describe('ProgressBar', () => {
  it.each([
    [42.4, '42'],
    [-5, '0'],
    [180, '100'],
    [Number.NaN, '0'],
    [undefined, null],
  ])('value %s reads %s', (value, now) => {
    render(<ProgressBar value={value} label="Downloading" showPercent />);
    const bar = screen.getByRole('progressbar', { name: 'Downloading' });
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    if (now !== null) expect(screen.getByText(`${now}%`)).toBeInTheDocument();
  });

  it('moves its fill, gliding only over a long way', () => {
    const { rerender } = render(<ProgressBar value={0} label="Downloading" />);
    const fill = () => screen.getByRole('progressbar').firstElementChild as HTMLElement;
    expect(fill().style.transform).toBe('translateX(-100%)');
    // [value, transform, glides]: a download's steady steps are drawn at once.
    const moves: [number, string, boolean][] = [
      [1, 'translateX(-99%)', false],
      [2.5, 'translateX(-97.5%)', false],
      [40, 'translateX(-60%)', true],
      [41, 'translateX(-59%)', false],
      [41, 'translateX(-59%)', false],
      [100, 'translateX(0%)', true],
    ];
    for (const [value, transform, glides] of moves) {
      rerender(<ProgressBar value={value} label="Downloading" />);
      expect(fill().style.transform, `${value}`).toBe(transform);
      expect(fill().className.includes('glide'), `${value}`).toBe(glides);
    }
  });
});

describe('Stepper', () => {
  it('ticks and opens done steps, marks the current one and disables later ones', () => {
    const select = vi.fn();
    const steps = ['Download', 'Verify', 'Install'].map((label) => ({ id: label, label }));
    render(<Stepper steps={steps} current={1} onSelect={select} />);
    const [done, current, later] = screen.getAllByRole('button');

    expect(done).toHaveAccessibleName('Download (done)');
    expect(done).toBeEnabled();
    expect(current).toHaveAttribute('aria-current', 'step');
    expect(current).toBeDisabled();
    expect(later).toBeDisabled();
    fireEvent.click(done);
    expect(select).toHaveBeenCalledWith(0);
  });
});

describe('Toggle', () => {
  it('is a named switch that reports the new state', () => {
    const change = vi.fn();
    render(
      <Toggle checked={false} onChange={change} label="High contrast" description="Lifts text." />,
    );
    const toggle = screen.getByRole('switch', { name: 'High contrast' });
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    expect(toggle).toHaveAccessibleDescription('Lifts text.');
    fireEvent.click(toggle);
    expect(change).toHaveBeenCalledWith(true);
  });
});

describe('BridgeErrorBanner', () => {
  it.each([
    ['Session unavailable', undefined, 'Session unavailable'],
    [undefined, 5101, "Can't reach the Bridge on http://localhost:5101."],
    [undefined, undefined, "Can't reach the Bridge."],
  ])('message %j with port %j reads %j', (message, port, text) => {
    expect(bridgeBannerText(message, port)).toBe(text);
  });

  it('is an alert with the report link and, given a retry action, a Retry button', () => {
    const retry = vi.fn();
    const { rerender } = render(<BridgeErrorBanner message="Down" supportAddress="help@x.test" />);
    expect(screen.getByRole('alert')).toHaveTextContent('Down');
    expect(screen.getByRole('link', { name: 'Report a problem' })).toHaveAttribute(
      'href',
      'mailto:help@x.test',
    );
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();

    rerender(<BridgeErrorBanner message="Down" supportAddress="help@x.test" onRetry={retry} />);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(retry).toHaveBeenCalledTimes(1);
  });
});

describe('Badge', () => {
  it('keeps its text for assistive technology', () => {
    render(<Badge variant="warning">Update available</Badge>);
    expect(screen.getByText('Update available')).toBeInTheDocument();
  });
});

describe('Field', () => {
  it.each([
    ['a text input', <TextInput key="c" />, 'textbox'],
    ['a text area', <TextArea key="c" />, 'textbox'],
    ['a select', <Select key="c" />, 'combobox'],
  ] as const)('names %s by its label and hint', (_case, control, role) => {
    render(
      <Field label="Email" hint="(optional)">
        {control}
      </Field>,
    );
    expect(screen.getByRole(role, { name: 'Email (optional)' })).toBeInTheDocument();
  });

  it('names a control by its label alone when there is no hint', () => {
    render(
      <Field label="Port">
        <TextInput />
      </Field>,
    );
    expect(screen.getByRole('textbox', { name: 'Port' })).toBeInTheDocument();
  });

  it('leaves an action beside the label out of the control and its name', () => {
    const reveal = vi.fn();
    render(
      <Field
        label="Endpoint"
        htmlFor="endpoint"
        action={
          <button type="button" onClick={reveal}>
            Reveal
          </button>
        }
      >
        <TextInput id="endpoint" />
      </Field>,
    );
    const endpoint = screen.getByRole('textbox', { name: 'Endpoint' });
    fireEvent.click(screen.getByRole('button', { name: 'Reveal' }));
    expect(reveal).toHaveBeenCalledTimes(1);
    expect(endpoint).not.toHaveFocus();
  });

  it('keeps a secret masked and away from autofill, spell checking and correction', () => {
    render(
      <Field label="Credential">
        <PasswordInput />
      </Field>,
    );
    const secret = screen.getByLabelText('Credential');
    expect(
      Object.fromEntries(
        ['type', 'autocomplete', 'spellcheck', 'autocapitalize', 'autocorrect'].map((name) => [
          name,
          secret.getAttribute(name),
        ]),
      ),
    ).toEqual({
      type: 'password',
      autocomplete: 'new-password',
      spellcheck: 'false',
      autocapitalize: 'off',
      autocorrect: 'off',
    });
  });
});
