import { Check, Clock, ExternalLink, RefreshCw, Unlink } from 'lucide-react';
import { Button, Field, TextInput, UnopenedAddress } from '../../../design';
import { aiSettingsClient, type AISettingsClient } from '../../../lib/bridge-client';
import {
  DEVICE_NAME_MAX,
  deviceCard,
  organizationLabel,
  organizationSettingsUrl,
  useOrganizationControls,
} from '../../../lib/ai-settings';
import { useExternalLink } from '../../../lib/links';
import { useSession } from '../../../lib/session';
import { ChoiceSelect, SectionHeading } from './parts';
import styles from './ai.module.css';

export interface OrganizationControlsProps {
  onPolicyChanged: () => Promise<void> | void;
  client?: AISettingsClient;
}

export function OrganizationControls({
  onPolicyChanged,
  client = aiSettingsClient,
}: OrganizationControlsProps) {
  const session = useSession();
  const token = session.status === 'signed-in' ? session.session.access_token : undefined;
  const org = useOrganizationControls(client, token, onPolicyChanged);
  const busy = org.busy !== undefined;
  const link = useExternalLink();

  return (
    <section
      id="nimbra-organization"
      aria-labelledby="nimbra-organization-heading"
      className={styles.section}
    >
      <div className={styles.headRow}>
        <SectionHeading id="nimbra-organization" title="Organization" />
        <Button
          size="sm"
          icon={<ExternalLink size={14} aria-hidden="true" />}
          onClick={() => void link.follow(organizationSettingsUrl())}
        >
          Organization settings
        </Button>
      </div>
      {link.unopened !== null && <UnopenedAddress address={link.unopened} />}
      <p className={styles.text}>
        Receive signed, non-secret policy here. Provider keys, private inference targets, prompts,
        and clinical data never sync to your account.
      </p>

      {org.body === 'loading' && (
        <div className={styles.placeholder} role="img" aria-label="Loading organization status" />
      )}

      {org.body === 'standalone' && (
        <div className={styles.panel}>
          <p className={styles.blockTitle}>Standalone by default</p>
          <p className={styles.text}>
            Managed account sync is not activated for this installation. Device-local settings and
            any OS-deployed policy remain fully available.
          </p>
        </div>
      )}

      {org.body === 'enrolled' && org.status && (
        <div className={styles.panel}>
          {(() => {
            const card = deviceCard(org.status);
            return (
              <div className={styles.deviceCard}>
                {card.active ? (
                  <Check size={16} aria-hidden="true" />
                ) : (
                  <Clock size={16} aria-hidden="true" />
                )}
                <span className={styles.laneLabel}>{card.name}</span>
                <span>{card.status}</span>
                <span>{card.policy}</span>
                <span>{card.freshness}</span>
              </div>
            );
          })()}
          <div className={styles.buttons}>
            <Button
              icon={
                <RefreshCw
                  size={14}
                  aria-hidden="true"
                  className={org.busy === 'sync' ? styles.spin : undefined}
                />
              }
              disabled={busy}
              onClick={() => void org.sync()}
            >
              Sync now
            </Button>
            <Button
              variant="ghost"
              icon={<Unlink size={14} aria-hidden="true" />}
              disabled={busy}
              onClick={() => org.setConfirmingDisconnect(true)}
            >
              Disconnect
            </Button>
          </div>
          {org.confirmingDisconnect && (
            <div className={styles.strip} role="group" aria-label="Disconnect">
              <p>
                This removes local enrollment only. Organization administrators revoke devices in
                the account portal.
              </p>
              <Button onClick={() => org.setConfirmingDisconnect(false)}>Cancel</Button>
              <Button variant="danger" disabled={busy} onClick={() => void org.disconnect()}>
                Remove locally
              </Button>
            </div>
          )}
        </div>
      )}

      {org.body === 'signed-out' && (
        <p className={styles.text}>Sign in to Tessary to connect this device to an organization.</p>
      )}

      {org.body === 'enroll-form' && (
        <div className={styles.panel}>
          <ChoiceSelect
            id="nimbra-organization-choice"
            label="Organization"
            value={org.chosen ? org.chosenId : ''}
            options={org.organizations.map((o) => ({ value: o.id, label: organizationLabel(o) }))}
            placeholder={
              org.organizations.length === 0
                ? 'No organizations available'
                : 'Choose an organization'
            }
            disabled={org.organizations.length === 0}
            onChange={org.setChosenId}
          />
          <Field compact label="Device name">
            <TextInput
              id="nimbra-device-name"
              value={org.deviceName}
              maxLength={DEVICE_NAME_MAX}
              onChange={(event) => org.setDeviceName(event.target.value)}
            />
          </Field>
          <p className={styles.note}>
            {org.chosen ? organizationLabel(org.chosen) : 'Choose an organization to continue'}
          </p>
          <div className={styles.buttons}>
            <Button variant="primary" disabled={!org.canConnect} onClick={() => void org.connect()}>
              {org.busy === 'connect' ? 'Connecting…' : 'Connect device'}
            </Button>
          </div>
        </div>
      )}

      {org.message !== undefined && (
        <p role="status" className={styles.answerIdle}>
          {org.message}
        </p>
      )}
    </section>
  );
}
