import { useCallback, useEffect, useState } from 'react';
import {
  refusalText,
  type AdminOrganization,
  type AdminStatus,
  type AISettingsClient,
} from '../bridge-client';
import { buildSettings } from '../config';

export type OrganizationBusy = 'connect' | 'sync' | 'disconnect' | undefined;

export type OrganizationBody = 'loading' | 'standalone' | 'enrolled' | 'signed-out' | 'enroll-form';

export function organizationBody(
  status: AdminStatus | undefined,
  accessToken: string | undefined,
): OrganizationBody {
  if (!status) return 'loading';
  if (!status.featureEnabled) return 'standalone';
  if (status.enrolled) return 'enrolled';
  return accessToken ? 'enroll-form' : 'signed-out';
}

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export interface DeviceCard {
  active: boolean;
  name: string;
  status: string;
  policy: string;
  freshness: string;
}

export function deviceCard(status: AdminStatus): DeviceCard {
  const revision = status.policyRevision;
  const freshness = status.policyFreshness
    ? status.policyFreshness.replace('-', ' ')
    : status.managementMode;
  return {
    active: status.deviceStatus === 'active',
    name: status.deviceName || 'This device',
    status: capitalise(status.deviceStatus || 'enrolled'),
    policy: typeof revision === 'number' ? `Policy r${revision}` : 'Policy pending',
    freshness: capitalise(freshness),
  };
}

export function organizationLabel(organization: AdminOrganization): string {
  return `${organization.name} · ${organization.role}`;
}

export const DEFAULT_DEVICE_NAME = 'Tessary on this device';
export const DEVICE_NAME_MAX = 120;

export interface OrganizationControlsState {
  status: AdminStatus | undefined;
  organizations: AdminOrganization[];
  chosenId: string;
  deviceName: string;
  busy: OrganizationBusy;
  message: string | undefined;
  confirmingDisconnect: boolean;
  body: OrganizationBody;
  chosen: AdminOrganization | undefined;
  canConnect: boolean;
  setChosenId: (id: string) => void;
  setDeviceName: (name: string) => void;
  setConfirmingDisconnect: (open: boolean) => void;
  connect: () => Promise<void>;
  sync: () => Promise<void>;
  disconnect: () => Promise<void>;
}

// The session token is passed in from the session view and only ever reaches the two admin
// calls that need it; it is not kept here.
export function useOrganizationControls(
  client: AISettingsClient,
  accessToken: string | undefined,
  onPolicyChanged: () => Promise<void> | void,
): OrganizationControlsState {
  const [status, setStatus] = useState<AdminStatus>();
  const [organizations, setOrganizations] = useState<AdminOrganization[]>([]);
  const [chosenId, setChosenId] = useState('');
  const [deviceName, setDeviceName] = useState(DEFAULT_DEVICE_NAME);
  const [busy, setBusy] = useState<OrganizationBusy>();
  const [message, setMessage] = useState<string>();
  const [confirmingDisconnect, setConfirmingDisconnect] = useState(false);

  const loadStatus = useCallback(async () => {
    const answer = await client.getAdminStatus();
    if (answer.ok && answer.value) setStatus(answer.value);
    else setMessage(refusalText(answer) || 'Organization status could not be loaded.');
  }, [client]);

  useEffect(() => {
    void loadStatus();
  }, [loadStatus]);

  const enrolled = status?.enrolled;
  const featureEnabled = status?.featureEnabled;
  useEffect(() => {
    if (!accessToken || featureEnabled !== true || enrolled !== false) return;
    let current = true;
    void client.listAdminOrganizations(accessToken).then((answer) => {
      if (!current) return;
      if (answer.ok && answer.value) {
        const list = answer.value;
        setOrganizations(list);
        setChosenId((chosen) => (chosen === '' && list.length > 0 ? list[0].id : chosen));
      } else {
        setMessage(refusalText(answer) || 'Organizations could not be loaded.');
      }
    });
    return () => {
      current = false;
    };
  }, [client, accessToken, enrolled, featureEnabled]);

  const name = deviceName.trim();
  const chosen = organizations.find((organization) => organization.id === chosenId);

  const connect = async () => {
    if (!accessToken || chosenId === '' || name === '') return;
    setBusy('connect');
    setMessage(undefined);
    const answer = await client.enrollAdmin(chosenId, name, accessToken);
    if (answer.ok && answer.value) {
      setStatus(answer.value);
      setMessage(
        answer.value.deviceStatus === 'pending'
          ? 'Enrollment sent. A Nimbra administrator must approve this device.'
          : 'Device connected and organization policy checked.',
      );
      await onPolicyChanged();
    } else {
      setMessage(refusalText(answer) || 'This device could not be connected.');
    }
    setBusy(undefined);
  };

  const sync = async () => {
    setBusy('sync');
    setMessage(undefined);
    const answer = await client.syncAdmin();
    if (answer.ok && answer.value) {
      setStatus(answer.value);
      setMessage('Organization policy is current.');
      await onPolicyChanged();
    } else {
      setMessage(refusalText(answer) || 'Policy refresh was deferred.');
      await loadStatus();
    }
    setBusy(undefined);
  };

  const disconnect = async () => {
    setBusy('disconnect');
    const answer = await client.disconnectAdmin();
    if (answer.ok) {
      await loadStatus();
      setOrganizations([]);
      setChosenId('');
      setMessage('Local enrollment and cached organization policy were removed.');
      await onPolicyChanged();
    } else {
      setMessage(refusalText(answer) || 'Local enrollment could not be removed.');
    }
    setBusy(undefined);
    setConfirmingDisconnect(false);
  };

  return {
    status,
    organizations,
    chosenId,
    deviceName,
    busy,
    message,
    confirmingDisconnect,
    body: organizationBody(status, accessToken),
    chosen,
    canConnect: !!accessToken && chosenId !== '' && name !== '' && busy === undefined,
    setChosenId,
    setDeviceName: (value) => setDeviceName(value.slice(0, DEVICE_NAME_MAX)),
    setConfirmingDisconnect,
    connect,
    sync,
    disconnect,
  };
}

// The account site's AI administration page; the launcher checks the address before opening it.
export function organizationSettingsUrl(accountUrl = buildSettings.accountUrl): string {
  return `${accountUrl.replace(/\/$/, '')}/admin/nimbra`;
}
