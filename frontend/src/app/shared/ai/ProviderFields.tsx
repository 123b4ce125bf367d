import type { ReactNode } from 'react';
import { Field, PasswordInput, TextInput } from '../../../design';
import {
  DECLARED_LOCATIONS,
  deploymentPlaceholder,
  endpointPlaceholder,
  isWritable,
  modelPlaceholder,
  offersReveal,
  usesEndpoint,
  type DeclaredLocation,
  type ProviderForm,
  type TypedProviderFields,
} from '../../../lib/ai-settings';
import { ChoiceSelect } from './parts';
import styles from './ai.module.css';

const fieldId = (name: string) => `nimbra-provider-${name}`;

function TypedText({
  name,
  label,
  value,
  placeholder,
  disabled,
  onChange,
  action,
}: {
  name: keyof TypedProviderFields;
  label: string;
  value: string;
  placeholder: string;
  disabled: boolean;
  onChange: (value: string) => void;
  action?: ReactNode;
}) {
  return (
    <Field compact label={label} htmlFor={fieldId(name)} action={action}>
      <TextInput
        id={fieldId(name)}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        spellCheck={name === 'endpoint' ? false : undefined}
        onChange={(event) => onChange(event.target.value)}
      />
    </Field>
  );
}

export interface ProviderFieldsProps {
  form: ProviderForm;
  typed: TypedProviderFields;
  location: DeclaredLocation;
  locked: boolean;
  revealing: boolean;
  onType: (field: keyof TypedProviderFields, value: string) => void;
  onLocate: (location: DeclaredLocation) => void;
  onReveal: () => void;
}

// The selected provider's fields, in its order: endpoint, model (or deployment), credential,
// declared location; on-device only its model.
export function ProviderFields({
  form,
  typed,
  location,
  locked,
  revealing,
  onType,
  onLocate,
  onReveal,
}: ProviderFieldsProps) {
  const id = form.providerId;
  const isLocal = id === 'local';
  const writable = (entry: keyof ProviderForm['entries']) =>
    !locked && isWritable(form.entries[entry]);
  return (
    <>
      {usesEndpoint(id) && (
        <TypedText
          name="endpoint"
          label="Endpoint"
          value={typed.endpoint}
          placeholder={endpointPlaceholder(form)}
          disabled={!writable('endpoint')}
          onChange={(value) => onType('endpoint', value)}
          action={
            offersReveal(form) && (
              <button
                type="button"
                className={styles.linkButton}
                aria-label="Reveal private target for editing"
                disabled={locked}
                onClick={onReveal}
              >
                {revealing ? 'Revealing…' : 'Reveal for editing'}
              </button>
            )
          }
        />
      )}
      {id === 'azure' ? (
        <TypedText
          name="deployment"
          label="Deployment"
          value={typed.deployment}
          placeholder={deploymentPlaceholder(form)}
          disabled={!writable('deployment')}
          onChange={(value) => onType('deployment', value)}
        />
      ) : (
        <TypedText
          name="model"
          label={isLocal ? 'On-device model' : 'Model'}
          value={typed.model}
          placeholder={modelPlaceholder(form)}
          disabled={!writable('model')}
          onChange={(value) => onType('model', value)}
        />
      )}
      {isLocal ? (
        <p className={styles.text}>
          Content stays on this device and never crosses a network interface.
        </p>
      ) : (
        <Field compact label={form.credentialStored ? 'Replace credential' : 'Credential'}>
          <PasswordInput
            id={fieldId('credential')}
            value={typed.apiKey}
            placeholder={
              form.credentialStored
                ? 'Stored securely · enter only to replace'
                : 'Paste key or bearer token'
            }
            disabled={!writable('credential')}
            onChange={(event) => onType('apiKey', event.target.value)}
          />
        </Field>
      )}
      {usesEndpoint(id) && (
        <ChoiceSelect
          id={fieldId('location')}
          label="Declared location"
          value={location}
          options={DECLARED_LOCATIONS}
          placeholder="Choose a location"
          disabled={locked}
          onChange={(value) => onLocate(value as DeclaredLocation)}
        />
      )}
    </>
  );
}
