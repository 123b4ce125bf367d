import type { AiProviderState, ConfigureProviderBody, EffectiveAiSettings } from '../bridge-client';
import {
  allowedValuesOf,
  findNimbraSetting,
  findProvider,
  isManagedByOrganization,
  isWritable,
  lockReasonOf,
  saysNotWritable,
  settingString,
  textField,
} from './readers';

export type ProviderIcon = 'processor' | 'server' | 'cloud' | 'network' | 'building' | 'key';

export interface ProviderOption {
  id: string;
  label: string;
  note: string;
  icon: ProviderIcon;
}

export const AI_PROVIDER_OPTIONS: readonly ProviderOption[] = [
  {
    id: 'local',
    label: 'On-device',
    note: 'Private and available without network egress',
    icon: 'processor',
  },
  {
    id: 'openai-compatible',
    label: 'Your infrastructure',
    note: 'GPU box or in-tenant compatible endpoint',
    icon: 'server',
  },
  { id: 'openai', label: 'OpenAI', note: 'Your key, sent directly to the provider', icon: 'cloud' },
  {
    id: 'anthropic',
    label: 'Anthropic',
    note: 'Your key, sent directly to the provider',
    icon: 'cloud',
  },
  {
    id: 'openrouter',
    label: 'OpenRouter',
    note: 'Your key with flexible model routing',
    icon: 'network',
  },
  {
    id: 'azure',
    label: 'Azure OpenAI',
    note: 'Your deployment with a declared network boundary',
    icon: 'building',
  },
  { id: 'gemini', label: 'Gemini', note: 'Your key, sent directly to Google AI', icon: 'cloud' },
];

export interface CustodyLane {
  id: string;
  label: string;
  note: string;
  icon: ProviderIcon;
  providers: readonly string[];
  defaultProvider: string;
}

export const CUSTODY_LANES: readonly CustodyLane[] = [
  {
    id: 'on-device',
    label: 'On-device',
    note: 'Private and available without network egress',
    icon: 'processor',
    providers: ['local'],
    defaultProvider: 'local',
  },
  {
    id: 'network',
    label: 'Network',
    note: 'Your infrastructure or in-network endpoint',
    icon: 'server',
    providers: ['openai-compatible'],
    defaultProvider: 'openai-compatible',
  },
  {
    id: 'cloud',
    label: 'Cloud',
    note: 'Managed cloud deployment with an explicit boundary',
    icon: 'building',
    providers: ['azure'],
    defaultProvider: 'azure',
  },
  {
    id: 'api',
    label: 'API',
    note: 'Bring a provider key for direct model access',
    icon: 'key',
    providers: ['openai', 'anthropic', 'openrouter', 'gemini'],
    defaultProvider: 'openai',
  },
];

export type DeclaredLocation = 'in-network' | 'cloud';

export const DECLARED_LOCATIONS: readonly { value: DeclaredLocation; label: string }[] = [
  { value: 'in-network', label: 'Inside your network' },
  { value: 'cloud', label: 'Cloud-hosted' },
];

const ENDPOINT_PROVIDERS = new Set(['openai-compatible', 'azure']);

export function usesEndpoint(providerId: string): boolean {
  return ENDPOINT_PROVIDERS.has(providerId);
}

export function activeProviderId(settings: EffectiveAiSettings | undefined): string {
  const active = settingString(findNimbraSetting(settings, 'provider.active')) ?? 'local';
  return active === 'ollama' ? 'local' : active;
}

// Without a list from the bridge every provider may be chosen.
export function allowedProviders(settings: EffectiveAiSettings | undefined): string[] {
  const allowed = allowedValuesOf(findNimbraSetting(settings, 'provider.active'));
  if (!allowed || allowed.length === 0) return AI_PROVIDER_OPTIONS.map((option) => option.id);
  return allowed.filter((value): value is string => typeof value === 'string');
}

export function laneOf(providerId: string): CustodyLane {
  return CUSTODY_LANES.find((lane) => lane.providers.includes(providerId)) ?? CUSTODY_LANES[0];
}

export function laneProviders(lane: CustodyLane): ProviderOption[] {
  return lane.providers.flatMap((id) => AI_PROVIDER_OPTIONS.filter((option) => option.id === id));
}

export function isLaneDisabled(lane: CustodyLane, allowed: readonly string[]): boolean {
  return !lane.providers.some((id) => allowed.includes(id));
}

// Clicking the selected lane keeps its provider; another lane starts at its default, allowed or
// not: the bridge has the last word on a save.
export function providerForLaneClick(lane: CustodyLane, selectedProvider: string): string {
  return lane.providers.includes(selectedProvider) ? selectedProvider : lane.defaultProvider;
}

export interface ProviderEntries {
  credential: ReturnType<typeof findNimbraSetting>;
  model: ReturnType<typeof findNimbraSetting>;
  endpoint: ReturnType<typeof findNimbraSetting>;
  deployment: ReturnType<typeof findNimbraSetting>;
}

export function providerEntries(
  settings: EffectiveAiSettings | undefined,
  providerId: string,
): ProviderEntries {
  const entry = (field: string) => findNimbraSetting(settings, `provider.${providerId}.${field}`);
  return {
    credential: entry('credential'),
    model: entry('model'),
    endpoint: entry('endpoint'),
    deployment: entry('deployment'),
  };
}

export function declaredLocationFor(state: AiProviderState | undefined): DeclaredLocation {
  return state?.locus === 'cloud' ? 'cloud' : 'in-network';
}

export function providerStatusLine(state: AiProviderState | undefined): string {
  const parts = [state?.active === true ? 'Active now' : 'Configure selection'];
  for (const value of [state?.model, state?.endpointSummary, state?.locus]) {
    const shown = textField(value);
    if (shown) parts.push(`· ${shown}`);
  }
  return parts.join(' ');
}

export interface TypedProviderFields {
  apiKey: string;
  model: string;
  endpoint: string;
  deployment: string;
}

export const EMPTY_TYPED_FIELDS: TypedProviderFields = {
  apiKey: '',
  model: '',
  endpoint: '',
  deployment: '',
};

export interface ProviderForm {
  providerId: string;
  state: AiProviderState | undefined;
  entries: ProviderEntries;
  configured: boolean;
  credentialStored: boolean;
  // The form as a whole may be saved; each field still checks its own entry.
  writable: boolean;
  lockWarning: string | undefined;
  managedByOrganization: boolean;
}

export function providerForm(
  settings: EffectiveAiSettings | undefined,
  providerId: string,
): ProviderForm {
  const entries = providerEntries(settings, providerId);
  const activeEntry = findNimbraSetting(settings, 'provider.active');
  const writable =
    providerId === 'local'
      ? isWritable(activeEntry)
      : ![entries.model, entries.credential, entries.endpoint, entries.deployment].some(
          saysNotWritable,
        );
  const state = findProvider(settings, providerId);
  return {
    providerId,
    state,
    entries,
    configured: state?.configured === true,
    credentialStored: settingString(entries.credential) === 'present',
    writable,
    lockWarning: writable
      ? undefined
      : (lockReasonOf(entries.credential) ?? lockReasonOf(entries.model)),
    managedByOrganization: isManagedByOrganization(activeEntry),
  };
}

export function saveLabel(form: ProviderForm): string {
  if (form.providerId === 'local') return 'Use on-device';
  return form.configured ? 'Save & use' : 'Configure & use';
}

export function isSaveDisabled(form: ProviderForm, typed: TypedProviderFields): boolean {
  if (!form.writable) return true;
  const id = form.providerId;
  if (id === 'local') return false;
  const has = (typedText: string, stored: unknown) =>
    typedText.trim() !== '' || !!textField(stored);
  if (usesEndpoint(id) && !has(typed.endpoint, form.state?.endpointSummary)) return true;
  if (
    id === 'openai-compatible' &&
    !has(typed.model, settingString(form.entries.model) ?? form.state?.model)
  ) {
    return true;
  }
  if (
    id === 'azure' &&
    !has(typed.deployment, settingString(form.entries.deployment) ?? form.state?.deployment)
  ) {
    return true;
  }
  if (id !== 'openai-compatible' && !form.credentialStored && typed.apiKey.trim() === '') {
    return true;
  }
  return false;
}

// Keys in the form's order: the bridge sees them as the user filled the form.
export function buildConfigureBody(
  providerId: string,
  typed: TypedProviderFields,
  location: DeclaredLocation,
): ConfigureProviderBody {
  const model = typed.model.trim();
  const body: ConfigureProviderBody = { provider: providerId };
  if (providerId === 'local') {
    if (model) body.model = model;
    return body;
  }
  const apiKey = typed.apiKey.trim();
  const endpoint = typed.endpoint.trim();
  const deployment = typed.deployment.trim();
  if (apiKey) body.apiKey = apiKey;
  if (model && providerId !== 'azure') body.model = model;
  if (usesEndpoint(providerId)) {
    if (endpoint) body.endpoint = endpoint;
    body.locus = location;
  }
  if (providerId === 'azure' && deployment) body.deployment = deployment;
  return body;
}

export function canTestConnection(form: ProviderForm): boolean {
  return form.configured || form.providerId === 'local';
}

export function offersCapabilityTest(providerId: string): boolean {
  return providerId === 'openai-compatible' || providerId === 'openrouter';
}

export function offersCredentialRemoval(form: ProviderForm): boolean {
  return form.credentialStored && isWritable(form.entries.credential);
}

export function offersReveal(form: ProviderForm): boolean {
  return (
    usesEndpoint(form.providerId) &&
    !!textField(form.state?.endpointSummary) &&
    form.entries.endpoint?.redaction.revealAllowed === true
  );
}

export function endpointPlaceholder(form: ProviderForm): string {
  const stored = settingString(form.entries.endpoint);
  if (stored !== undefined) return stored;
  return form.providerId === 'azure'
    ? 'https://your-resource.openai.azure.com'
    : 'https://inference.your-network.internal:8443/v1';
}

export function modelPlaceholder(form: ProviderForm): string {
  const model = textField(form.state?.model);
  if (model) return model;
  return form.providerId === 'local' ? 'Bundled model' : 'Provider default';
}

export function deploymentPlaceholder(form: ProviderForm): string {
  return textField(form.state?.deployment) ?? 'Azure deployment name';
}
