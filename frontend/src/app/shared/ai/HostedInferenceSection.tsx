import { Check, Cloud, ShieldAlert } from 'lucide-react';
import { Button, Field, TextInput } from '../../../design';
import type { HostedInferenceView } from '../../../lib/ai-settings';
import { SectionHeading } from './parts';
import styles from './ai.module.css';

// Read-only in the launcher: no change of the hosted lane is offered here.
export function HostedInferenceSection({ view }: { view: HostedInferenceView }) {
  return (
    <section
      id="nimbra-hosted-inference"
      aria-labelledby="nimbra-hosted-inference-heading"
      className={styles.section}
    >
      <SectionHeading
        id="nimbra-hosted-inference"
        title="Tessary-hosted inference"
        icon={<Cloud size={16} aria-hidden="true" />}
        chip={
          <>
            <span className={styles.chip}>{view.environment}</span>
            <span className={view.enabled ? styles.chipOk : styles.chip}>
              {view.activationState}
            </span>
          </>
        }
      />
      <p className={styles.text}>
        A managed route for Tessary-verified projections. Raw D3 content remains blocked even when
        this lane is enabled.
      </p>
      <div role="status" className={view.callReady ? styles.statusOk : styles.statusBox}>
        {view.callReady ? (
          <Check size={14} aria-hidden="true" />
        ) : (
          <ShieldAlert size={14} aria-hidden="true" />
        )}
        <span>{view.reason}</span>
      </div>
      {view.form && (
        <div className={styles.panel}>
          <Field compact label="Managed provider">
            <TextInput value={view.form.provider} disabled readOnly />
          </Field>
          <Field compact label="Hosted model key">
            <TextInput value={view.form.model} disabled readOnly />
          </Field>
          <Field compact label="Opaque workspace scope">
            <TextInput
              value={view.form.workspaceId}
              placeholder="workspace:qualification-01"
              disabled
              readOnly
            />
          </Field>
          <label className={styles.checkRow}>
            <input type="checkbox" checked={view.form.authorized} disabled readOnly />
            <span>
              I am a workspace administrator and authorize off-device use of Tessary-verified D1/D2
              projections. This does not authorize raw D3 content.
            </span>
          </label>
          <div className={styles.buttons}>
            <Button disabled>Save hosted settings</Button>
            <span className={styles.note}>Read-only in this environment.</span>
          </div>
        </div>
      )}
    </section>
  );
}
