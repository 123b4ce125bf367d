import { EMPTY_TYPED_FIELDS, type DeclaredLocation, type TypedProviderFields } from './providers';
import type { SettingsActionResult } from './use-ai-settings';

export type ProviderCall = 'save' | 'test' | 'capability' | 'remove' | 'reveal';

// Typed values live only here: the key is sent once and never kept anywhere else. One call runs
// at a time; `busy` names it.
export interface ProviderFormState {
  selected: string;
  typed: TypedProviderFields;
  location: DeclaredLocation;
  confirmingRemoval: boolean;
  busy: ProviderCall | null;
  answer: SettingsActionResult | null;
}

export type ProviderFormEvent =
  // The user picks another provider: what was typed, asked or answered was about the last one.
  | { type: 'picked'; id: string }
  // The settings name another active provider.
  | { type: 'activated'; id: string }
  // New settings arrived: a typed key or endpoint is not kept past them.
  | { type: 'revised' }
  | { type: 'located'; location: DeclaredLocation }
  | { type: 'typed'; field: keyof TypedProviderFields; value: string }
  | { type: 'removal-asked' }
  | { type: 'removal-dropped' }
  | { type: 'started'; call: ProviderCall }
  | { type: 'answered'; call: ProviderCall; result: SettingsActionResult }
  // The call threw: nothing to show, the buttons come back.
  | { type: 'broke' };

export function providerFormStart(selected: string, location: DeclaredLocation): ProviderFormState {
  return {
    selected,
    typed: EMPTY_TYPED_FIELDS,
    location,
    confirmingRemoval: false,
    busy: null,
    answer: null,
  };
}

const forgetSecrets = (typed: TypedProviderFields): TypedProviderFields => ({
  ...typed,
  apiKey: '',
  endpoint: '',
});

function afterAnswer(state: ProviderFormState, call: ProviderCall, result: SettingsActionResult) {
  const answered: ProviderFormState = {
    ...state,
    busy: null,
    answer: {
      ...result,
      message:
        result.message || (result.success ? 'Provider updated.' : 'Provider could not be updated.'),
    },
  };
  if (call === 'remove') return { ...answered, confirmingRemoval: false };
  if (!result.success) return answered;
  if (call === 'save') return { ...answered, typed: forgetSecrets(state.typed) };
  if (call === 'reveal' && result.value !== undefined) {
    return { ...answered, typed: { ...state.typed, endpoint: result.value } };
  }
  return answered;
}

export function providerFormStep(
  state: ProviderFormState,
  event: ProviderFormEvent,
): ProviderFormState {
  switch (event.type) {
    case 'picked':
      return {
        ...state,
        selected: event.id,
        typed: EMPTY_TYPED_FIELDS,
        confirmingRemoval: false,
        answer: null,
      };
    case 'activated':
      return { ...state, selected: event.id };
    case 'revised':
      return { ...state, typed: forgetSecrets(state.typed) };
    case 'located':
      return { ...state, location: event.location };
    case 'typed':
      return { ...state, typed: { ...state.typed, [event.field]: event.value } };
    case 'removal-asked':
      return { ...state, confirmingRemoval: true };
    case 'removal-dropped':
      return { ...state, confirmingRemoval: false };
    case 'started':
      return { ...state, busy: event.call };
    case 'answered':
      return afterAnswer(state, event.call, event.result);
    case 'broke':
      return { ...state, busy: null };
  }
}
