import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { EffectiveAiSettings } from '../bridge-client';
import {
  activeProviderId,
  allowedProviders,
  autonomyView,
  buildConfigureBody,
  computeLine,
  CUSTODY_LANES,
  deviceCard,
  EMPTY_TYPED_FIELDS,
  governanceView,
  hostedInferenceView,
  isLaneDisabled,
  isSaveDisabled,
  laneOf,
  offeredChoices,
  OPERATIONS_FIELDS,
  operationsFromSettings,
  organizationBody,
  providerForLaneClick,
  providerForm,
  providerStatusLine,
  saveLabel,
  selectValue,
  useOrganizationControls,
} from '.';
import {
  asClient,
  authority,
  effectiveSettings,
  fakeAISettingsClient,
  settingEntry,
} from '../../test/ai-settings';

function settingsWith(entries: unknown[], overrides: Record<string, unknown> = {}) {
  return effectiveSettings({ settings: entries, ...overrides }) as unknown as EffectiveAiSettings;
}

const notWritable = (lockReason?: string) => ({
  authority: { writable: false, writer: 'organization', persistence: 'policy', lockReason },
});

describe('the provider choice', () => {
  it.each([
    ['ollama', 'local', 'on-device'],
    ['openrouter', 'openrouter', 'api'],
    ['azure', 'azure', 'cloud'],
  ])('provider.active %s selects %s in lane %s', (stored, provider, lane) => {
    const settings = settingsWith([settingEntry('provider.active', stored)]);
    expect(activeProviderId(settings)).toBe(provider);
    expect(laneOf(activeProviderId(settings)).id).toBe(lane);
  });

  it('defaults to local without settings', () => {
    expect(activeProviderId(undefined)).toBe('local');
  });

  it('limits lanes and pills to the allowed providers', () => {
    const settings = settingsWith([
      settingEntry('provider.active', 'local', authority({ allowedValues: ['local', 'openai'] })),
    ]);
    const allowed = allowedProviders(settings);
    expect(CUSTODY_LANES.map((lane) => [lane.id, isLaneDisabled(lane, allowed)])).toEqual([
      ['on-device', false],
      ['network', true],
      ['cloud', true],
      ['api', false],
    ]);
    expect(allowed).toEqual(['local', 'openai']);
  });

  it.each([
    ['no list', authority({})],
    ['an empty list', authority({ allowedValues: [] })],
  ])('allows every provider with %s', (_name, extra) => {
    const settings = settingsWith([settingEntry('provider.active', 'local', extra)]);
    expect(allowedProviders(settings)).toHaveLength(7);
  });

  it.each([
    ['api', 'openai', 'openai'],
    ['api', 'gemini', 'gemini'],
    ['cloud', 'gemini', 'azure'],
    ['api', 'local', 'openai'],
  ])('clicking lane %s with %s selected selects %s', (laneId, selected, expected) => {
    const lane = CUSTODY_LANES.find((candidate) => candidate.id === laneId)!;
    expect(providerForLaneClick(lane, selected)).toBe(expected);
  });

  it.each([
    [
      { id: 'openai', active: true, model: 'gpt-4o', locus: 'cloud' },
      'Active now · gpt-4o · cloud',
    ],
    [
      { id: 'x', active: false, endpointSummary: 'https://gpu…:8443' },
      'Configure selection · https://gpu…:8443',
    ],
    [undefined, 'Configure selection'],
  ])('status line of %j', (state, line) => {
    expect(providerStatusLine(state as never)).toBe(line);
  });
});

describe('the provider form', () => {
  const typed = (fields: Partial<typeof EMPTY_TYPED_FIELDS>) => ({
    ...EMPTY_TYPED_FIELDS,
    ...fields,
  });

  it.each([
    ['local', [], {}, {}, false, 'Use on-device'],
    ['openai', [], {}, {}, true, 'Configure & use'],
    ['openai', [], { apiKey: ' sk ' }, {}, false, 'Configure & use'],
    [
      'openai',
      [settingEntry('provider.openai.credential', 'present')],
      {},
      { configured: true },
      false,
      'Save & use',
    ],
    ['openai-compatible', [], { model: 'm' }, {}, true, 'Configure & use'],
    ['openai-compatible', [], { model: 'm', endpoint: 'https://e' }, {}, false, 'Configure & use'],
    [
      'openai-compatible',
      [],
      { model: 'm' },
      { endpointSummary: 'https://e…' },
      false,
      'Configure & use',
    ],
    [
      'openai-compatible',
      [],
      { endpoint: 'https://e' },
      { model: 'llama' },
      false,
      'Configure & use',
    ],
    ['azure', [], { endpoint: 'https://e', apiKey: 'k' }, {}, true, 'Configure & use'],
    [
      'azure',
      [],
      { endpoint: 'https://e', apiKey: 'k', deployment: 'd' },
      {},
      false,
      'Configure & use',
    ],
    [
      'openai',
      [settingEntry('provider.openai.model', 'gpt', notWritable())],
      { apiKey: 'k' },
      {},
      true,
      'Configure & use',
    ],
  ])(
    '%s with entries %j typed %j state %j: disabled %s, label %s',
    (id, entries, fields, state, disabled, label) => {
      const settings = settingsWith([settingEntry('provider.active', 'local'), ...entries], {
        providers: [{ id, active: false, ...state }],
      });
      const form = providerForm(settings, id);
      expect(isSaveDisabled(form, typed(fields))).toBe(disabled);
      expect(saveLabel(form)).toBe(label);
    },
  );

  it('is writable for a missing entry but not for one that says no, with its lock reason', () => {
    const open = providerForm(settingsWith([settingEntry('provider.active', 'x')]), 'openai');
    expect(open.writable).toBe(true);
    const locked = providerForm(
      settingsWith([
        settingEntry('provider.openai.model', 'gpt', notWritable('Model pinned by policy')),
        settingEntry('provider.openai.credential', 'present', notWritable('Key managed')),
      ]),
      'openai',
    );
    expect(locked.writable).toBe(false);
    expect(locked.lockWarning).toBe('Key managed');
    const local = providerForm(
      settingsWith([settingEntry('provider.active', 'local', notWritable())]),
      'local',
    );
    expect(local.writable).toBe(false);
  });

  it.each([
    [
      'local',
      { model: ' tiny ', apiKey: 'ignored' },
      'in-network',
      { provider: 'local', model: 'tiny' },
    ],
    ['local', {}, 'in-network', { provider: 'local' }],
    [
      'openai',
      { apiKey: ' sk-1 ', model: 'gpt' },
      'in-network',
      { provider: 'openai', apiKey: 'sk-1', model: 'gpt' },
    ],
    [
      'openai-compatible',
      { model: 'm' },
      'in-network',
      { provider: 'openai-compatible', model: 'm', locus: 'in-network' },
    ],
    [
      'azure',
      { apiKey: 'k', model: 'gpt', endpoint: 'https://a', deployment: 'd' },
      'cloud',
      { provider: 'azure', apiKey: 'k', endpoint: 'https://a', locus: 'cloud', deployment: 'd' },
    ],
  ] as const)('%s body from %j', (id, fields, location, body) => {
    const built = buildConfigureBody(id, typed(fields), location);
    expect(built).toEqual(body);
    expect(Object.keys(built)).toEqual(Object.keys(body));
  });
});

describe('autonomy', () => {
  it.each([
    ['no allowed list allows no level', authority({}), []],
    [
      'the allowed list',
      authority({ allowedValues: ['advisory', 'read-only', 'full'] }),
      ['advisory', 'read-only'],
    ],
    ['not writable', notWritable(), []],
  ])('%s', (_name, extra, enabled) => {
    const view = autonomyView(
      settingsWith([settingEntry('agent.maxAutonomy', 'read-only', extra)]),
    );
    expect([...view.enabledLevels]).toEqual(enabled);
    expect(view.current).toBe('read-only');
  });

  it('defaults to approved changes and marks an unknown stored level as not chosen', () => {
    expect(autonomyView(settingsWith([])).current).toBe('approved-writes');
    const odd = autonomyView(settingsWith([settingEntry('agent.maxAutonomy', 'full-auto')]));
    expect(odd).toMatchObject({ current: 'full-auto', known: false });
  });
});

describe('operations', () => {
  const field = (name: string) => OPERATIONS_FIELDS.find((f) => f.field === name)!;

  it('reads the five values with their defaults', () => {
    const settings = settingsWith([
      settingEntry('agent.run.maxSteps', 7),
      settingEntry('history.maxThreads', 'x'),
    ]);
    expect(operationsFromSettings(settings)).toEqual({
      maxSteps: 7,
      maxWallClockSeconds: 600,
      maxConcurrentBackground: 1,
      retentionDays: 30,
      maxThreads: 50,
    });
  });

  it.each([
    ['maxSteps', 7, {}, [1, 3, 5, 7, 10]],
    ['maxSteps', 5, { allowedValues: ['1', 3, 5] }, [1, 3, 5]],
    ['maxSteps', 5, { allowedValues: [] }, [1, 3, 5, 10]],
    [
      'maxWallClockSeconds',
      3600,
      { allowedRange: { minimum: 60, maximum: 1800 } },
      [120, 300, 600, 1800],
    ],
    ['retentionDays', 30, { allowedRange: { minimum: null, maximum: 30 } }, [0, 7, 30]],
  ])('%s at %d with %j offers %j', (name, current, extra, offered) => {
    const f = field(name);
    const settings = settingsWith([settingEntry(f.key, current, authority(extra))]);
    expect(offeredChoices(f, current, settings)).toEqual(offered);
  });

  it('shows a placeholder for a current value that is not offered', () => {
    expect(selectValue(3600, [120, 300])).toBe('');
    expect(selectValue(300, [120, 300])).toBe('300');
  });

  it.each([
    ['maxWallClockSeconds', 30, '30 sec'],
    ['maxWallClockSeconds', 1800, '30 min'],
    ['maxSteps', 10, '10 turns'],
    ['maxConcurrentBackground', 0, '0 runs'],
    ['retentionDays', 0, 'This session only'],
    ['retentionDays', 90, '90 days'],
    ['maxThreads', 0, 'No persistence'],
    ['maxThreads', 25, '25 conversations'],
  ])('%s %d reads %s', (name, value, shown) => {
    expect(field(name).format(value)).toBe(shown);
  });

  it.each([
    [[], 'No inference provider is active.'],
    [[{ id: 'local', active: true, isLocal: true }], 'This device supplies inference compute.'],
    [
      [{ id: 'openai-compatible', active: true, locus: 'in-network' }],
      'Your in-network endpoint supplies inference compute.',
    ],
    [
      [{ id: 'openai', active: true, locus: 'cloud' }],
      'Your provider account supplies inference compute and billing.',
    ],
  ])('compute line for %j', (providers, line) => {
    expect(computeLine(settingsWith([], { providers }))).toBe(line);
  });
});

describe('governance', () => {
  const HOST = 'account.tessary.app';
  it('reads a managed, verified policy', () => {
    const settings = settingsWith(
      [
        settingEntry('provider.active', 'local', { effectiveScope: 'organization' }),
        settingEntry('agent.maxAutonomy', 'advisory', { effectiveScope: 'organization' }),
        settingEntry('provider.openai.credential', 'present', {
          provenance: { kind: 'environment', sourceReference: 'env' },
        }),
      ],
      {
        revision: 'r9',
        policy: {
          present: true,
          invalid: false,
          managementMode: 'managed',
          issuer: HOST,
          freshness: 'offline-grace',
          revision: 12,
          deviceStatus: 'active',
          signature: 'verified',
          managedAiAvailable: true,
        },
      },
    );
    expect(governanceView(settings, HOST)).toEqual({
      tiles: [
        { label: 'Authority', value: 'Tessary account', detail: '2 organization controls' },
        { label: 'Policy state', value: 'Offline grace', detail: 'Signed revision 12' },
        { label: 'Device', value: 'active', detail: 'Signature verified' },
        {
          label: 'Local custody',
          value: '1 protected input',
          detail: 'Secrets and private targets stay here',
        },
      ],
      revision: 'r9',
      managedAiAvailable: true,
      invalidError: undefined,
    });
  });

  it('reads a standalone device and an invalid policy', () => {
    const settings = settingsWith([], {
      policy: {
        present: true,
        invalid: true,
        managementMode: 'standalone',
        error: 'bad signature',
        signature: 'unsigned',
      },
    });
    const view = governanceView(settings, HOST);
    expect(view.tiles.map((tile) => [tile.value, tile.detail])).toEqual([
      ['This device', 'Standalone configuration'],
      ['Local only', 'No remote revision'],
      ['Local', 'unsigned'],
      ['No OS inputs', 'Secrets and private targets stay here'],
    ]);
    expect(view.invalidError).toBe('bad signature');
  });
});

describe('hosted inference', () => {
  it('is hidden without the environment entry', () => {
    expect(hostedInferenceView(settingsWith([]))).toBeUndefined();
  });

  it('shows chips and status without a form when the workspace entry is missing', () => {
    const view = hostedInferenceView(
      settingsWith([
        settingEntry('hostedInference.environment', 'staging'),
        settingEntry('hostedInference.activationState', 'pending-review'),
        settingEntry('hostedInference.provider', 'tessary-hosted'),
        settingEntry('hostedInference.model', 'automatic'),
        settingEntry('hostedInference.workspaceAdminAuthorized', false),
      ]),
    );
    expect(view).toMatchObject({
      environment: 'staging',
      activationState: 'pending review',
      reason: 'Hosted inference is unavailable in this environment.',
      form: undefined,
    });
  });
});

describe('organization controls', () => {
  it.each([
    [undefined, 'tok', 'loading'],
    [{ featureEnabled: false, enrolled: false }, 'tok', 'standalone'],
    [{ featureEnabled: true, enrolled: true }, undefined, 'enrolled'],
    [{ featureEnabled: true, enrolled: false }, undefined, 'signed-out'],
    [{ featureEnabled: true, enrolled: false }, 'tok', 'enroll-form'],
  ])('status %j with token %s shows %s', (status, token, body) => {
    expect(organizationBody(status as never, token)).toBe(body);
  });

  it.each([
    [
      {
        deviceStatus: 'active',
        deviceName: 'Box',
        policyRevision: 4,
        policyFreshness: 'offline-grace-x',
      },
      {
        active: true,
        name: 'Box',
        status: 'Active',
        policy: 'Policy r4',
        freshness: 'Offline grace-x',
      },
    ],
    [
      { managementMode: 'managed' },
      {
        active: false,
        name: 'This device',
        status: 'Enrolled',
        policy: 'Policy pending',
        freshness: 'Managed',
      },
    ],
  ])('device card of %j', (status, card) => {
    expect(
      deviceCard({ featureEnabled: true, enrolled: true, managementMode: 'managed', ...status }),
    ).toEqual(card);
  });

  it('lists organizations only with a token and enrolls with the trimmed name', async () => {
    const fake = fakeAISettingsClient();
    const onPolicyChanged = vi.fn(async () => {});
    const client = asClient(fake);
    const { result, rerender } = renderHook(
      ({ token }: { token?: string }) => useOrganizationControls(client, token, onPolicyChanged),
      { initialProps: {} },
    );
    await waitFor(() => expect(result.current.body).toBe('signed-out'));
    expect(fake.listAdminOrganizations).not.toHaveBeenCalled();

    rerender({ token: 'tok-1' });
    await waitFor(() => expect(result.current.chosenId).toBe('org-1'));
    expect(fake.listAdminOrganizations).toHaveBeenCalledWith('tok-1');
    expect(result.current.canConnect).toBe(true);

    act(() => result.current.setDeviceName('  Lab box  '));
    await act(() => result.current.connect());
    expect(fake.enrollAdmin).toHaveBeenCalledWith('org-1', 'Lab box', 'tok-1');
    expect(result.current.message).toBe(
      'Enrollment sent. A Nimbra administrator must approve this device.',
    );
    expect(result.current.body).toBe('enrolled');
    expect(onPolicyChanged).toHaveBeenCalledTimes(1);
  });

  it('keeps the loading placeholder and shows the bridge message when nothing answers', async () => {
    const fake = fakeAISettingsClient();
    fake.getAdminStatus.mockResolvedValue({
      ok: false,
      error: { code: 'NETWORK_ERROR', message: "Can't reach the Bridge" },
    } as never);
    const { result } = renderHook(() => useOrganizationControls(asClient(fake), 't', () => {}));
    await waitFor(() => expect(result.current.message).toBe("Can't reach the Bridge"));
    expect(result.current.body).toBe('loading');
  });

  it('reloads the status after a deferred sync and after removal', async () => {
    const fake = fakeAISettingsClient();
    fake.getAdminStatus.mockResolvedValue({
      ok: true,
      value: { featureEnabled: true, managementMode: 'managed', enrolled: true },
    } as never);
    const onPolicyChanged = vi.fn();
    const { result } = renderHook(() =>
      useOrganizationControls(asClient(fake), 't', onPolicyChanged),
    );
    await waitFor(() => expect(result.current.body).toBe('enrolled'));
    fake.syncAdmin.mockResolvedValue({ ok: false, error: undefined } as never);
    await act(() => result.current.sync());
    expect(result.current.message).toBe('Policy refresh was deferred.');
    expect(fake.getAdminStatus).toHaveBeenCalledTimes(2);

    act(() => result.current.setConfirmingDisconnect(true));
    await act(() => result.current.disconnect());
    expect(fake.getAdminStatus).toHaveBeenCalledTimes(3);
    expect(result.current).toMatchObject({
      message: 'Local enrollment and cached organization policy were removed.',
      confirmingDisconnect: false,
      busy: undefined,
    });
    expect(onPolicyChanged).toHaveBeenCalledTimes(1);
    expect(fake.listAdminOrganizations).not.toHaveBeenCalled();
  });
});
