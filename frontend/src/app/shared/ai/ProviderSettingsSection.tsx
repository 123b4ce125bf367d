import {
  Building2,
  Check,
  Cloud,
  Cpu,
  FlaskConical,
  KeyRound,
  Network,
  Server,
  Trash2,
} from 'lucide-react';
import { useEffect, useReducer } from 'react';
import { Button, Field, PasswordInput, TextInput } from '../../../design';
import type { ConfigureProviderBody, EffectiveAiSettings } from '../../../lib/bridge-client';
import {
  activeProviderId,
  allowedProviders,
  buildConfigureBody,
  canTestConnection,
  CUSTODY_LANES,
  declaredLocationFor,
  DECLARED_LOCATIONS,
  deploymentPlaceholder,
  endpointPlaceholder,
  isLaneDisabled,
  isSaveDisabled,
  isWritable,
  laneOf,
  laneProviders,
  modelPlaceholder,
  offersCapabilityTest,
  offersCredentialRemoval,
  offersReveal,
  policySourcePath,
  providerForLaneClick,
  providerForm,
  providerFormStart,
  providerFormStep,
  providerStatusLine,
  saveLabel,
  usesEndpoint,
  type DeclaredLocation,
  type ProviderCall,
  type ProviderIcon,
  type SettingsActionResult,
  type TypedProviderFields,
} from '../../../lib/ai-settings';
import { AnswerLine, ChoiceSelect, ManagedByOrgChip, SectionHeading } from './parts';
import styles from './ai.module.css';

const ICONS: Record<ProviderIcon, typeof Cpu> = {
  processor: Cpu,
  server: Server,
  cloud: Cloud,
  network: Network,
  building: Building2,
  key: KeyRound,
};

export interface ProviderHandlers {
  onConfigureProvider: (body: ConfigureProviderBody) => Promise<SettingsActionResult>;
  onRemoveCredential: (providerId: string) => Promise<SettingsActionResult>;
  onTestConnection: (providerId: string) => Promise<SettingsActionResult>;
  onTestCapability: (providerId: string) => Promise<SettingsActionResult>;
  onRevealTarget: (providerId: string) => Promise<SettingsActionResult>;
}

export function ProviderSettingsSection({
  settings,
  ...handlers
}: ProviderHandlers & { settings: EffectiveAiSettings }) {
  const activeId = activeProviderId(settings);
  const [state, dispatch] = useReducer(providerFormStep, undefined, () =>
    providerFormStart(activeId, declaredLocationFor(providerForm(settings, activeId).state)),
  );
  const { selected, typed, location, confirmingRemoval, busy, answer } = state;
  const form = providerForm(settings, selected);
  const locus = typeof form.state?.locus === 'string' ? form.state.locus : '';

  const select = (id: string) => dispatch({ type: 'picked', id });

  useEffect(() => {
    dispatch({ type: 'activated', id: activeId });
  }, [activeId]);

  useEffect(() => {
    dispatch({ type: 'revised' });
  }, [settings.revision]);

  useEffect(() => {
    dispatch({ type: 'located', location: locus === 'cloud' ? 'cloud' : 'in-network' });
  }, [selected, locus, settings.revision]);

  const allowed = allowedProviders(settings);
  const lane = laneOf(selected);
  const pills = laneProviders(lane);
  const type = (field: keyof TypedProviderFields) => (value: string) =>
    dispatch({ type: 'typed', field, value });
  const setLocation = (value: DeclaredLocation) => dispatch({ type: 'located', location: value });

  const run = async (which: ProviderCall, call: () => Promise<SettingsActionResult>) => {
    dispatch({ type: 'started', call: which });
    let result: SettingsActionResult;
    try {
      result = await call();
    } catch (error) {
      dispatch({ type: 'broke' });
      throw error;
    }
    dispatch({ type: 'answered', call: which, result });
  };

  const save = () =>
    run('save', () => handlers.onConfigureProvider(buildConfigureBody(selected, typed, location)));
  const reveal = () => run('reveal', () => handlers.onRevealTarget(selected));

  const isLocal = selected === 'local';
  // One call at a time: while one runs nothing else may start one or change what it was about.
  const locked = busy !== null;
  const fieldId = (name: string) => `nimbra-provider-${name}`;

  return (
    <section
      id="nimbra-provider"
      aria-labelledby="nimbra-provider-heading"
      className={styles.section}
    >
      <SectionHeading
        id="nimbra-provider"
        title="AI deployment"
        chip={
          form.managedByOrganization ? (
            <ManagedByOrgChip sourcePath={policySourcePath(settings)} />
          ) : undefined
        }
      />
      <p className={styles.text}>
        Start with where inference runs; provider-specific configuration appears only after that
        choice.
      </p>
      <p className={styles.text}>
        Choose where inference runs first. Then choose the provider or deployment inside that
        custody lane.
      </p>

      <div role="list" aria-label="AI custody lanes" className={styles.lanes}>
        {CUSTODY_LANES.map((candidate) => {
          const Icon = ICONS[candidate.icon];
          const pressed = candidate.id === lane.id;
          return (
            <div role="listitem" key={candidate.id}>
              <button
                type="button"
                className={styles.lane}
                aria-pressed={pressed}
                disabled={locked || isLaneDisabled(candidate, allowed)}
                onClick={() => select(providerForLaneClick(candidate, selected))}
              >
                <Icon size={16} aria-hidden="true" />
                <span className={styles.laneLabel}>{candidate.label}</span>
                <span className={styles.note}>{candidate.note}</span>
                {pressed && <Check size={14} aria-hidden="true" className={styles.check} />}
              </button>
            </div>
          );
        })}
      </div>

      {pills.length > 1 && (
        <div role="group" aria-label={`${lane.label} provider options`} className={styles.pills}>
          <span className={styles.caption}>Provider</span>
          {pills.map((pill) => (
            <button
              type="button"
              key={pill.id}
              className={styles.pill}
              aria-pressed={pill.id === selected}
              disabled={locked || !allowed.includes(pill.id)}
              title={pill.note}
              onClick={() => select(pill.id)}
            >
              {pill.label}
            </button>
          ))}
        </div>
      )}

      <div className={styles.panel}>
        <p className={styles.statusLine}>{providerStatusLine(form.state)}</p>

        {isLocal ? (
          <>
            <Field compact label="On-device model">
              <TextInput
                id={fieldId('model')}
                value={typed.model}
                placeholder={modelPlaceholder(form)}
                disabled={locked || !isWritable(form.entries.model)}
                onChange={(event) => type('model')(event.target.value)}
              />
            </Field>
            <p className={styles.text}>
              Content stays on this device and never crosses a network interface.
            </p>
          </>
        ) : (
          <>
            {usesEndpoint(selected) && (
              <Field
                compact
                label="Endpoint"
                htmlFor={fieldId('endpoint')}
                action={
                  offersReveal(form) && (
                    <button
                      type="button"
                      className={styles.linkButton}
                      aria-label="Reveal private target for editing"
                      disabled={locked}
                      onClick={() => void reveal()}
                    >
                      {busy === 'reveal' ? 'Revealing…' : 'Reveal for editing'}
                    </button>
                  )
                }
              >
                <TextInput
                  id={fieldId('endpoint')}
                  value={typed.endpoint}
                  placeholder={endpointPlaceholder(form)}
                  disabled={locked || !isWritable(form.entries.endpoint)}
                  spellCheck={false}
                  onChange={(event) => type('endpoint')(event.target.value)}
                />
              </Field>
            )}
            {selected === 'azure' ? (
              <Field compact label="Deployment">
                <TextInput
                  id={fieldId('deployment')}
                  value={typed.deployment}
                  placeholder={deploymentPlaceholder(form)}
                  disabled={locked || !isWritable(form.entries.deployment)}
                  onChange={(event) => type('deployment')(event.target.value)}
                />
              </Field>
            ) : (
              <Field compact label="Model">
                <TextInput
                  id={fieldId('model')}
                  value={typed.model}
                  placeholder={modelPlaceholder(form)}
                  disabled={locked || !isWritable(form.entries.model)}
                  onChange={(event) => type('model')(event.target.value)}
                />
              </Field>
            )}
            <Field compact label={form.credentialStored ? 'Replace credential' : 'Credential'}>
              <PasswordInput
                id={fieldId('credential')}
                value={typed.apiKey}
                placeholder={
                  form.credentialStored
                    ? 'Stored securely · enter only to replace'
                    : 'Paste key or bearer token'
                }
                disabled={locked || !isWritable(form.entries.credential)}
                onChange={(event) => type('apiKey')(event.target.value)}
              />
            </Field>
            {usesEndpoint(selected) && (
              <ChoiceSelect
                id={fieldId('location')}
                label="Declared location"
                value={location}
                options={DECLARED_LOCATIONS}
                placeholder="Choose a location"
                disabled={locked}
                onChange={(value) => setLocation(value as DeclaredLocation)}
              />
            )}
          </>
        )}

        {form.lockWarning && (
          <p className={styles.warning} role="note">
            {form.lockWarning}
          </p>
        )}

        <div className={styles.buttons}>
          <Button
            variant="primary"
            loading={busy === 'save'}
            disabled={locked || isSaveDisabled(form, typed)}
            onClick={() => void save()}
          >
            {saveLabel(form)}
          </Button>
          <Button
            icon={<FlaskConical size={14} aria-hidden="true" />}
            loading={busy === 'test'}
            disabled={locked || !canTestConnection(form)}
            onClick={() => void run('test', () => handlers.onTestConnection(selected))}
          >
            Test connection
          </Button>
          {offersCapabilityTest(selected) && (
            <Button
              loading={busy === 'capability'}
              disabled={locked || !form.configured}
              onClick={() => void run('capability', () => handlers.onTestCapability(selected))}
            >
              Test capability
            </Button>
          )}
          {offersCredentialRemoval(form) && (
            <Button
              variant="ghost"
              icon={<Trash2 size={14} aria-hidden="true" />}
              disabled={locked}
              onClick={() => dispatch({ type: 'removal-asked' })}
            >
              Remove credential
            </Button>
          )}
          <span className={styles.note}>Saving never runs a model test or spends a token.</span>
        </div>
        {confirmingRemoval && (
          <div className={styles.strip} role="group" aria-label="Remove credential">
            <p>
              Remove the key from this device? The provider, model, endpoint, and declared location
              stay configured.
            </p>
            <Button disabled={locked} onClick={() => dispatch({ type: 'removal-dropped' })}>
              Cancel
            </Button>
            <Button
              variant="danger"
              loading={busy === 'remove'}
              disabled={locked}
              onClick={() => void run('remove', () => handlers.onRemoveCredential(selected))}
            >
              Remove key
            </Button>
          </div>
        )}
        <p className={styles.note}>
          Connection tests are explicit synthetic requests. Your provider may meter or bill them; no
          message or patient content is sent.
        </p>
        <AnswerLine answer={answer} />
      </div>
    </section>
  );
}
