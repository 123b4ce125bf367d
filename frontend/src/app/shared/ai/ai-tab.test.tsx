import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deliverByFetch, installFakeCore } from '../../../test/fake-core';
import type { SentRequest } from '../../../lib/bridge-client';
import {
  authority,
  effectiveSettings,
  fakeBridgeFetch,
  settingEntry,
  supportBundle,
} from '../../../test/ai-settings';
import { AiTab } from './AiTab';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

function showTab(settings = effectiveSettings()) {
  installFakeCore();
  const bridge = fakeBridgeFetch({ settings });
  vi.stubGlobal('fetch', bridge.fetch);
  render(<AiTab />);
  return bridge;
}

// Whole screens with user events: slow on a busy machine, so each test may take its time.
describe('the AI tab', { timeout: 20_000 }, () => {
  it.each([
    [
      'no bridge answers',
      () => Promise.reject(new TypeError('Failed to fetch')),
      "Can't reach the Bridge",
    ],
    [
      'the bridge answers a success without settings',
      async () => Response.json({ success: true, data: null, error: null }),
      'The Bridge returned an unexpected response (a success without any settings)',
    ],
  ])('says the settings are unavailable when %s, and tries again', async (_case, answer, text) => {
    installFakeCore();
    const fetch = vi.fn(answer);
    vi.stubGlobal('fetch', fetch);
    render(<AiTab />);
    const alert = await screen.findByRole('alert');
    expect(within(alert).getByText('Nimbra settings are unavailable')).toBeInTheDocument();
    expect(within(alert).getByText(text)).toBeInTheDocument();
    expect(screen.queryByTestId('nimbra-settings-loading')).not.toBeInTheDocument();
    const calls = fetch.mock.calls.length;
    await userEvent.click(within(alert).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(fetch.mock.calls.length).toBeGreaterThan(calls));
  });

  it('sends a typed key once and keeps it nowhere', async () => {
    const user = userEvent.setup();
    const bridge = showTab();
    await user.click(await screen.findByRole('button', { name: /API/ }));
    const key = screen.getByLabelText('Credential');
    expect(key).toHaveAttribute('type', 'password');
    expect(key).toHaveAttribute('autocomplete', 'new-password');
    expect(key).toHaveAttribute('spellcheck', 'false');
    const save = screen.getByRole('button', { name: 'Configure & use' });
    expect(save).toBeDisabled();

    await user.click(key);
    await user.paste('sk-secret-123');
    await user.click(save);
    await screen.findByText('Provider updated.', undefined, { timeout: 5000 });

    const puts = bridge.sent.filter((call) => call.method === 'PUT');
    expect(puts.map((call) => JSON.parse(call.body!))).toEqual([
      { provider: 'openai', apiKey: 'sk-secret-123', expectedRevision: 'r1' },
    ]);
    const field = await screen.findByLabelText('Replace credential');
    expect(field).toHaveValue('');
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-secret');
    expect(document.body.textContent).not.toContain('sk-secret');
  });

  it('reloads and shows the bridge message after a change behind its back', async () => {
    const user = userEvent.setup();
    const bridge = showTab(
      effectiveSettings({
        settings: [
          settingEntry('provider.active', 'local'),
          settingEntry(
            'agent.maxAutonomy',
            'approved-writes',
            authority({ allowedValues: ['advisory', 'read-only', 'approved-writes'] }),
          ),
        ],
      }),
    );
    const group = await screen.findByRole('radiogroup', { name: 'Maximum Nimbra autonomy' });
    bridge.bumpRevision();
    await user.click(within(group).getByRole('radio', { name: /Advisory/ }));
    await screen.findByText('Settings changed elsewhere.');
    const gets = bridge.sent.filter((call) => call.url.endsWith('/api/ai/settings/effective'));
    expect(gets).toHaveLength(2);
  });

  it('disables every autonomy level without an allowed list', async () => {
    showTab(
      effectiveSettings({
        settings: [settingEntry('agent.maxAutonomy', 'read-only')],
      }),
    );
    const group = await screen.findByRole('radiogroup', { name: 'Maximum Nimbra autonomy' });
    const radios = within(group).getAllByRole('radio');
    expect(radios).toHaveLength(3);
    radios.forEach((radio) => expect(radio).toBeDisabled());
    expect(within(group).getByRole('radio', { name: /Read-only tools/ })).toHaveAttribute(
      'aria-checked',
      'true',
    );
  });

  it('disables lanes and pills outside the allowed providers', async () => {
    const user = userEvent.setup();
    showTab(
      effectiveSettings({
        settings: [
          settingEntry(
            'provider.active',
            'ollama',
            authority({ allowedValues: ['local', 'openai'] }),
          ),
        ],
      }),
    );
    const lanes = await screen.findByRole('list', { name: 'AI custody lanes' });
    const lane = (name: RegExp) => within(lanes).getByRole('button', { name });
    expect(lane(/On-device/)).toHaveAttribute('aria-pressed', 'true');
    expect(lane(/Network/)).toBeDisabled();
    expect(lane(/Cloud/)).toBeDisabled();
    await user.click(lane(/API/));
    const pills = screen.getByRole('group', { name: 'API provider options' });
    expect(within(pills).getByRole('button', { name: 'OpenAI' })).toBeEnabled();
    for (const name of ['Anthropic', 'OpenRouter', 'Gemini']) {
      expect(within(pills).getByRole('button', { name })).toBeDisabled();
    }
  });

  it('shows a placeholder for a stored operations value that is not offered', async () => {
    showTab(
      effectiveSettings({
        settings: [
          settingEntry(
            'agent.run.maxWallClockSeconds',
            3600,
            authority({ allowedRange: { minimum: 30, maximum: 1800 } }),
          ),
        ],
      }),
    );
    const select = await screen.findByLabelText('Wall-clock limit');
    expect(select).toHaveValue('');
    expect(within(select).getByRole('option', { selected: true })).toHaveTextContent(
      'Choose a value',
    );
    expect(within(select).queryByRole('option', { name: '60 min' })).toBeNull();
  });

  it('goes back on Escape unless a field or someone else handled it', async () => {
    const back = vi.spyOn(window.history, 'back').mockImplementation(() => {});
    const user = userEvent.setup();
    showTab();
    const model = await screen.findByLabelText('On-device model');
    await user.type(model, '{Escape}');
    expect(back).not.toHaveBeenCalled();

    const handled = (event: KeyboardEvent) => event.preventDefault();
    document.addEventListener('keydown', handled);
    act(() => {
      document.body.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
      );
    });
    document.removeEventListener('keydown', handled);
    expect(back).not.toHaveBeenCalled();

    act(() => {
      document.body.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
      );
    });
    expect(back).toHaveBeenCalledTimes(1);
  });

  // A stored key, so the removal strip can be open while another call runs.
  function configured(provider: string, extra: ReturnType<typeof settingEntry>[] = []) {
    return effectiveSettings({
      settings: [
        settingEntry('provider.active', provider),
        settingEntry(`provider.${provider}.credential`, 'present'),
        settingEntry(`provider.${provider}.model`, 'm-1'),
        ...extra,
      ],
      providers: [{ id: provider, active: true, configured: true }],
    });
  }

  it.each([
    [
      'an API provider',
      configured('openai'),
      [
        ['button', 'API'],
        ['button', 'Anthropic'],
        ['textbox', 'Model'],
      ],
    ],
    [
      'your infrastructure',
      configured('openai-compatible', [
        settingEntry('provider.openai-compatible.endpoint', 'https://gpu.internal/v1'),
      ]),
      [
        ['button', 'Cloud'],
        ['textbox', 'Endpoint'],
        ['combobox', 'Declared location'],
        ['button', 'Test capability'],
      ],
    ],
  ] as const)(
    'keeps every provider control still while a call runs, for %s',
    async (_case, settings, named) => {
      const user = userEvent.setup();
      installFakeCore();
      const bridge = fakeBridgeFetch({ settings });
      let answerTest: (response: Response) => void = () => {};
      vi.stubGlobal('fetch', (url: string, init?: RequestInit) =>
        url.endsWith('/test-connection')
          ? new Promise<Response>((resolve) => (answerTest = resolve))
          : bridge.fetch(url, init),
      );
      render(<AiTab />);
      const section = await screen.findByRole('region', { name: 'AI deployment' });
      await user.click(within(section).getByRole('button', { name: 'Remove credential' }));
      const removeKey = within(section).getByRole('button', { name: 'Remove key' });
      expect(removeKey).toBeEnabled();

      await user.click(within(section).getByRole('button', { name: 'Test connection' }));
      const controls = [...section.querySelectorAll('button, input, select')];
      // What the list holds: lanes, pills, fields, the location list and every button.
      for (const [role, name] of named) {
        expect(controls).toContain(
          within(section).getByRole(role, { name: new RegExp(`^${name}`) }),
        );
      }
      expect(controls).toContain(within(section).getByLabelText('Replace credential'));
      for (const control of controls) expect(control).toBeDisabled();
      await user.click(removeKey);
      expect(bridge.sent.filter((call) => call.method === 'DELETE')).toEqual([]);

      await act(async () => answerTest(Response.json({ success: true, data: null, error: null })));
      await within(section).findByText('Connection is ready.');
      expect(removeKey).toBeEnabled();
      expect(within(section).getByLabelText('Replace credential')).toBeEnabled();
    },
  );

  it.each([
    {
      saving: 'saved',
      answer: () => Promise.resolve('/home/u/tessary-nimbra-support.json'),
      shown: 'Redacted support bundle prepared. Saved to /home/u/tessary-nimbra-support.json',
      success: true,
    },
    { saving: 'cancelled', answer: () => Promise.resolve(null), shown: '', success: undefined },
    {
      saving: 'not written',
      answer: () => Promise.reject('cannot write /ro/x.json: Read-only file system'),
      shown:
        'The support bundle could not be saved: cannot write /ro/x.json: Read-only file system',
      success: false,
    },
  ])('reports an exported support bundle $saving only as the save ended', async (c) => {
    const user = userEvent.setup();
    const channel = installFakeCore();
    channel.invoke.mockImplementation(async (command, args) => {
      if (command === 'bridge_request') return deliverByFetch(args as unknown as SentRequest);
      return command === 'platform:download:save' ? c.answer() : null;
    });
    vi.stubGlobal('fetch', fakeBridgeFetch().fetch);
    render(<AiTab />);

    await user.click(await screen.findByRole('button', { name: 'Export redacted support bundle' }));

    const saves = await waitFor(() => {
      const calls = channel.invoke.mock.calls.filter(
        ([command]) => command === 'platform:download:save',
      );
      expect(calls).toHaveLength(1);
      return calls;
    });
    expect(saves[0][1]).toEqual({
      fileName: 'tessary-nimbra-support.json',
      contents: JSON.stringify(supportBundle, null, 2),
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    const line = document.querySelector('#nimbra-operations [role="status"]')!;
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Export redacted support bundle' })).toBeEnabled(),
    );
    expect(line.textContent).toBe(c.shown);
    if (c.success !== undefined) {
      expect(line.className).toMatch(c.success ? /answerOk/ : /answerError/);
    }
  });

  it.each([
    ['opens it', null, false],
    ['refuses it', 'refused: not an allowed address', true],
  ])(
    'when the launcher %s, the organization settings address is shown to copy: %s',
    async (_case, refusal, shown) => {
      const user = userEvent.setup();
      const channel = installFakeCore();
      channel.invoke.mockImplementation(async (command, args) => {
        if (command === 'bridge_request') return deliverByFetch(args as unknown as SentRequest);
        if (command === 'open_external_url' && refusal !== null) throw refusal;
        return null;
      });
      vi.stubGlobal('fetch', fakeBridgeFetch().fetch);
      render(<AiTab />);
      await user.click(await screen.findByRole('button', { name: 'Organization settings' }));
      await waitFor(() =>
        expect(channel.invoke).toHaveBeenCalledWith('open_external_url', {
          url: expect.stringMatching(/\/admin\/nimbra$/),
        }),
      );
      const address = screen.queryByTestId('unopened-address');
      if (shown) {
        await waitFor(() => expect(screen.getByTestId('unopened-address')).toBeInTheDocument());
        expect((screen.getByTestId('unopened-address') as HTMLInputElement).value).toMatch(
          /^https:\/\/.+\/admin\/nimbra$/,
        );
      } else {
        expect(address).toBeNull();
      }
    },
  );

  // Another account holds the AI port when the stop goes out: the core sends it nothing, and the
  // tab says so instead of counting stopped runs.
  it.each([
    ['our bridge', null, '2 background runs stopped.'],
    [
      "another account's service",
      { outcome: 'not-ours' },
      'The service on port 5000 does not belong to your account.',
    ],
  ])('reports Stop all runs as done only when %s took it', async (_case, delivery, shown) => {
    const user = userEvent.setup();
    const channel = installFakeCore();
    channel.invoke.mockImplementation(async (command, args) => {
      if (command !== 'bridge_request') return null;
      const request = args as unknown as SentRequest;
      if (request.url.endsWith('/api/ai/agent-runs/stop-all')) {
        return (
          delivery ?? {
            outcome: 'answered',
            status: 200,
            body: '{"success":true,"data":{"stoppedRuns":2}}',
          }
        );
      }
      return deliverByFetch(request);
    });
    vi.stubGlobal('fetch', fakeBridgeFetch().fetch);
    render(<AiTab />);
    await user.click(await screen.findByRole('button', { name: 'Stop all runs' }));
    await waitFor(() =>
      expect(document.querySelector('#nimbra-operations [role="status"]')?.textContent).toBe(shown),
    );
  });

  it('renders bridge texts as text', async () => {
    showTab(
      effectiveSettings({
        providers: [
          {
            id: 'local',
            active: true,
            configured: true,
            isLocal: true,
            model: '<img src=x onerror=alert(1)>',
          },
        ],
      }),
    );
    expect(
      await screen.findByText(/Active now · <img src=x onerror=alert\(1\)>/),
    ).toBeInTheDocument();
    expect(document.querySelector('img')).toBeNull();
  });
});
