import { useEffect, useReducer } from 'react';
import type { ConfigureProviderBody, EffectiveAiSettings } from '../../../lib/bridge-client';
import {
  activeProviderId,
  allowedProviders,
  buildConfigureBody,
  declaredLocationFor,
  policySourcePath,
  providerForm,
  providerFormStart,
  providerFormStep,
  providerStatusLine,
  type ProviderCall,
  type SettingsActionResult,
} from '../../../lib/ai-settings';
import { AnswerLine, ManagedByOrgChip, SectionHeading } from './parts';
import { ProviderActionBar } from './ProviderActionBar';
import { ProviderFields } from './ProviderFields';
import { ProviderLanePicker } from './ProviderLanePicker';
import styles from './ai.module.css';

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

  useEffect(() => {
    dispatch({ type: 'activated', id: activeId });
  }, [activeId]);

  useEffect(() => {
    dispatch({ type: 'revised' });
  }, [settings.revision]);

  useEffect(() => {
    dispatch({ type: 'located', location: locus === 'cloud' ? 'cloud' : 'in-network' });
  }, [selected, locus, settings.revision]);

  const calls: Record<ProviderCall, () => Promise<SettingsActionResult>> = {
    save: () => handlers.onConfigureProvider(buildConfigureBody(selected, typed, location)),
    test: () => handlers.onTestConnection(selected),
    capability: () => handlers.onTestCapability(selected),
    remove: () => handlers.onRemoveCredential(selected),
    reveal: () => handlers.onRevealTarget(selected),
  };
  const run = async (which: ProviderCall) => {
    dispatch({ type: 'started', call: which });
    let result: SettingsActionResult;
    try {
      result = await calls[which]();
    } catch (error) {
      dispatch({ type: 'broke' });
      throw error;
    }
    dispatch({ type: 'answered', call: which, result });
  };

  // One call at a time: while one runs nothing else may start one or change what it was about.
  const locked = busy !== null;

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

      <ProviderLanePicker
        selected={selected}
        allowed={allowedProviders(settings)}
        locked={locked}
        onSelect={(id) => dispatch({ type: 'picked', id })}
      />

      <div className={styles.panel}>
        <p className={styles.statusLine}>{providerStatusLine(form.state)}</p>
        <ProviderFields
          form={form}
          typed={typed}
          location={location}
          locked={locked}
          revealing={busy === 'reveal'}
          onType={(field, value) => dispatch({ type: 'typed', field, value })}
          onLocate={(value) => dispatch({ type: 'located', location: value })}
          onReveal={() => void run('reveal')}
        />
        {form.lockWarning && (
          <p className={styles.warning} role="note">
            {form.lockWarning}
          </p>
        )}
        <ProviderActionBar
          form={form}
          typed={typed}
          busy={busy}
          confirmingRemoval={confirmingRemoval}
          onCall={(call) => void run(call)}
          onRemovalAsked={(asked) =>
            dispatch({ type: asked ? 'removal-asked' : 'removal-dropped' })
          }
        />
        <p className={styles.note}>
          Connection tests are explicit synthetic requests. Your provider may meter or bill them; no
          message or patient content is sent.
        </p>
        <AnswerLine answer={answer} />
      </div>
    </section>
  );
}
