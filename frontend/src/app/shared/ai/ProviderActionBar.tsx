import { FlaskConical, Trash2 } from 'lucide-react';
import { Button } from '../../../design';
import {
  canTestConnection,
  isSaveDisabled,
  offersCapabilityTest,
  offersCredentialRemoval,
  saveLabel,
  type ProviderCall,
  type ProviderForm,
  type TypedProviderFields,
} from '../../../lib/ai-settings';
import styles from './ai.module.css';

export interface ProviderActionBarProps {
  form: ProviderForm;
  typed: TypedProviderFields;
  busy: ProviderCall | null;
  confirmingRemoval: boolean;
  onCall: (call: ProviderCall) => void;
  onRemovalAsked: (asked: boolean) => void;
}

// Save, the explicit tests and the credential's removal with its confirmation. While one call
// runs nothing else may start.
export function ProviderActionBar({
  form,
  typed,
  busy,
  confirmingRemoval,
  onCall,
  onRemovalAsked,
}: ProviderActionBarProps) {
  const locked = busy !== null;
  return (
    <>
      <div className={styles.buttons}>
        <Button
          variant="primary"
          loading={busy === 'save'}
          disabled={locked || isSaveDisabled(form, typed)}
          onClick={() => onCall('save')}
        >
          {saveLabel(form)}
        </Button>
        <Button
          icon={<FlaskConical size={14} aria-hidden="true" />}
          loading={busy === 'test'}
          disabled={locked || !canTestConnection(form)}
          onClick={() => onCall('test')}
        >
          Test connection
        </Button>
        {offersCapabilityTest(form.providerId) && (
          <Button
            loading={busy === 'capability'}
            disabled={locked || !form.configured}
            onClick={() => onCall('capability')}
          >
            Test capability
          </Button>
        )}
        {offersCredentialRemoval(form) && (
          <Button
            variant="ghost"
            icon={<Trash2 size={14} aria-hidden="true" />}
            disabled={locked}
            onClick={() => onRemovalAsked(true)}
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
          <Button disabled={locked} onClick={() => onRemovalAsked(false)}>
            Cancel
          </Button>
          <Button
            variant="danger"
            loading={busy === 'remove'}
            disabled={locked}
            onClick={() => onCall('remove')}
          >
            Remove key
          </Button>
        </div>
      )}
    </>
  );
}
