import type { EffectiveAiSettings } from '../bridge-client';
import { textField } from './readers';

export interface GovernanceTile {
  label: 'Authority' | 'Policy state' | 'Device' | 'Local custody';
  value: string;
  detail: string;
}

export interface GovernanceView {
  tiles: GovernanceTile[];
  revision: string;
  managedAiAvailable: boolean;
  invalidError: string | undefined;
}

const FRESHNESS: Record<string, string> = {
  'offline-grace': 'Offline grace',
  fresh: 'Current',
  expired: 'Expired',
};

export function governanceView(settings: EffectiveAiSettings, accountHost: string): GovernanceView {
  const policy = settings.policy;
  const mode = textField(policy.managementMode);
  const managed = mode !== undefined && mode !== 'standalone';
  const issuer = policy.issuer;
  const revision = policy.revision;
  const hasRevision =
    (typeof revision === 'string' && revision !== '') || typeof revision === 'number';
  const signature = textField(policy.signature);
  const organizationControls = settings.settings.filter(
    (entry) => entry.effectiveScope === 'organization',
  ).length;
  const protectedInputs = settings.settings.filter(
    (entry) => entry.provenance.kind === 'environment',
  ).length;

  const tiles: GovernanceTile[] = [
    {
      label: 'Authority',
      value:
        issuer === accountHost
          ? 'Tessary account'
          : issuer === 'customer-control-plane'
            ? 'Customer control plane'
            : 'This device',
      detail: managed
        ? `${organizationControls} organization controls`
        : 'Standalone configuration',
    },
    {
      label: 'Policy state',
      value: FRESHNESS[String(policy.freshness)] ?? 'Local only',
      detail: hasRevision ? `Signed revision ${String(revision)}` : 'No remote revision',
    },
    {
      label: 'Device',
      value: textField(policy.deviceStatus) ?? (managed ? 'Not enrolled' : 'Local'),
      detail: signature === 'verified' ? 'Signature verified' : (signature ?? 'Not applicable'),
    },
    {
      label: 'Local custody',
      value:
        protectedInputs > 0
          ? `${protectedInputs} protected input${protectedInputs === 1 ? '' : 's'}`
          : 'No OS inputs',
      detail: 'Secrets and private targets stay here',
    },
  ];
  return {
    tiles,
    revision: settings.revision,
    managedAiAvailable: policy.managedAiAvailable === true,
    invalidError: policy.invalid
      ? typeof policy.error === 'string'
        ? policy.error
        : ''
      : undefined,
  };
}
