import {
  bool,
  finiteNumber,
  listOf,
  optional,
  record,
  text,
  type JsonObject,
  type Shape,
} from './shape';

// Payloads of the AI settings routes. Only the checked fields are typed strictly; everything
// else the bridge sends rides along and is read defensively.

export interface AiSettingAuthority extends JsonObject {
  writable: boolean;
  writer: string;
  persistence: string;
  allowedValues?: unknown;
  allowedRange?: unknown;
  lockReason?: unknown;
}

export interface AiSettingEntry extends JsonObject {
  key: string;
  valueType: string;
  value?: unknown;
  effectiveScope: string;
  provenance: { kind: string; sourceReference: string } & JsonObject;
  authority: AiSettingAuthority;
  redaction: { class: string; masked: boolean; revealAllowed: boolean } & JsonObject;
  enforcement: { state: string; owner: string } & JsonObject;
}

export interface AiProviderState extends JsonObject {
  id: string;
  active: boolean;
  configured?: unknown;
  model?: unknown;
  endpointSummary?: unknown;
  locus?: unknown;
  deployment?: unknown;
  isLocal?: unknown;
}

export interface AiAction extends JsonObject {
  id: string;
  label: string;
  available: boolean;
  reason?: unknown;
}

export interface AiPolicy extends JsonObject {
  present: boolean;
  invalid: boolean;
}

export interface EffectiveAiSettings extends JsonObject {
  contractVersion: number;
  revision: string;
  resolvedAt: string;
  settings: AiSettingEntry[];
  providers: AiProviderState[];
  actions: AiAction[];
  policy: AiPolicy;
}

export interface AdminStatus extends JsonObject {
  featureEnabled: boolean;
  managementMode: string;
  enrolled: boolean;
  tenantId?: string | null;
  deviceId?: string | null;
  deviceName?: string | null;
  deviceStatus?: string | null;
  keyProtection?: string | null;
  policyFreshness?: string | null;
  refreshAfter?: string | null;
  offlineGraceUntil?: string | null;
  lastSyncedAt?: string | null;
  reasonCode?: string | null;
  message?: string | null;
  policyRevision?: number | null;
}

export interface AdminOrganization extends JsonObject {
  id: string;
  name: string;
  slug: string;
  role: string;
}

export interface OperationsValues {
  maxSteps: number;
  maxWallClockSeconds: number;
  maxConcurrentBackground: number;
  retentionDays: number;
  maxThreads: number;
}

const settingEntry = record({
  key: text,
  valueType: text,
  effectiveScope: text,
  provenance: record({ kind: text, sourceReference: text }),
  authority: record({ writable: bool, writer: text, persistence: text }),
  redaction: record({ class: text, masked: bool, revealAllowed: bool }),
  enforcement: record({ state: text, owner: text }),
});

export const effectiveAiSettingsShape: Shape = record({
  contractVersion: finiteNumber,
  revision: text,
  resolvedAt: text,
  settings: listOf(settingEntry),
  providers: listOf(record({ id: text, active: bool })),
  actions: listOf(record({ id: text, label: text, available: bool })),
  policy: record({ present: bool, invalid: bool }),
});

const optionalText = optional(text);

export const adminStatusShape: Shape = record({
  featureEnabled: bool,
  managementMode: text,
  enrolled: bool,
  tenantId: optionalText,
  deviceId: optionalText,
  deviceName: optionalText,
  deviceStatus: optionalText,
  keyProtection: optionalText,
  policyFreshness: optionalText,
  refreshAfter: optionalText,
  offlineGraceUntil: optionalText,
  lastSyncedAt: optionalText,
  reasonCode: optionalText,
  message: optionalText,
  policyRevision: optional(finiteNumber),
});

export const adminOrganizationsShape: Shape = listOf(
  record({ id: text, name: text, slug: text, role: text }),
);
