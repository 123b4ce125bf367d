import { describe, expect, it } from 'vitest';
import {
  providerFormStart,
  providerFormStep,
  type ProviderFormEvent,
  type ProviderFormState,
} from './provider-form';
import { EMPTY_TYPED_FIELDS } from './providers';

const TYPED = { apiKey: 'sk-1', model: 'm', endpoint: 'https://gw.corp', deployment: 'd' };
// A form with something typed, the removal strip open and a last answer shown.
const filled: ProviderFormState = {
  ...providerFormStart('openai', 'in-network'),
  typed: TYPED,
  confirmingRemoval: true,
  answer: { success: true, message: 'Provider updated.' },
};
const busy = (call: ProviderFormState['busy']): ProviderFormState => ({ ...filled, busy: call });
const ok = { success: true, message: '' };
const refused = { success: false, message: '' };

describe('provider form steps', () => {
  it.each<[string, ProviderFormState, ProviderFormEvent, Partial<ProviderFormState>]>([
    [
      'picking another provider forgets what was about the last',
      filled,
      { type: 'picked', id: 'azure' },
      { selected: 'azure', typed: EMPTY_TYPED_FIELDS, confirmingRemoval: false, answer: null },
    ],
    [
      'the settings naming another active one',
      filled,
      { type: 'activated', id: 'local' },
      { selected: 'local', typed: TYPED, confirmingRemoval: true },
    ],
    [
      'new settings drop a typed key and endpoint',
      filled,
      { type: 'revised' },
      { typed: { ...TYPED, apiKey: '', endpoint: '' } },
    ],
    [
      'typing',
      filled,
      { type: 'typed', field: 'model', value: 'gpt' },
      { typed: { ...TYPED, model: 'gpt' } },
    ],
    ['a declared location', filled, { type: 'located', location: 'cloud' }, { location: 'cloud' }],
    [
      'a call starting',
      filled,
      { type: 'started', call: 'test' },
      { busy: 'test', answer: filled.answer },
    ],
    [
      'a saved configuration forgets the key and endpoint',
      busy('save'),
      { type: 'answered', call: 'save', result: ok },
      {
        busy: null,
        typed: { ...TYPED, apiKey: '', endpoint: '' },
        answer: { success: true, message: 'Provider updated.' },
      },
    ],
    [
      'a refused save keeps what was typed',
      busy('save'),
      { type: 'answered', call: 'save', result: refused },
      {
        busy: null,
        typed: TYPED,
        answer: { success: false, message: 'Provider could not be updated.' },
      },
    ],
    [
      'a revealed target fills the endpoint',
      busy('reveal'),
      {
        type: 'answered',
        call: 'reveal',
        result: { success: true, message: 'Shown.', value: 'https://10.0.0.5' },
      },
      {
        typed: { ...TYPED, endpoint: 'https://10.0.0.5' },
        answer: { success: true, message: 'Shown.', value: 'https://10.0.0.5' },
      },
    ],
    [
      'a removal, done or refused, closes its strip',
      busy('remove'),
      { type: 'answered', call: 'remove', result: refused },
      { busy: null, confirmingRemoval: false, typed: TYPED },
    ],
    [
      'a test answer changes nothing typed',
      busy('test'),
      { type: 'answered', call: 'test', result: ok },
      { busy: null, typed: TYPED, confirmingRemoval: true },
    ],
    [
      'a call that broke frees the buttons only',
      busy('remove'),
      { type: 'broke' },
      { busy: null, confirmingRemoval: true, answer: filled.answer },
    ],
  ])('%s', (_case, state, event, expected) => {
    expect(providerFormStep(state, event)).toMatchObject(expected);
  });
});
