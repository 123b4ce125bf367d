import { safeInvoke, type InvokeResult } from './invoke';

// Every launcher call the page makes through `call`, with the arguments each takes: key, and
// whether the launcher requires it. The wrappers' argument types come from here, and a test
// compares this table with the launcher's own tables, so a key renamed on either side fails.
export const CALLS = {
  get_session: {},
  sign_out: {},
  start_relay: { redirectAfter: 'optional' },
  download_artifact: {
    url: 'required',
    expectedSize: 'required',
    filename: 'required',
    proxy: 'optional',
  },
  export_diagnostics: { payloadJson: 'required', path: 'required' },
  fetch_text: { url: 'required', proxy: 'optional' },
  is_installed: { bundleId: 'required' },
  notify_update_available: { product: 'required', version: 'required' },
  open_product_url: { url: 'required' },
  tessary_health_probe: { port: 'required' },
  bridge_request: { url: 'required', method: 'required', headers: 'optional', body: 'optional' },
  restart_bridge: { port: 'required' },
  run_installer: { path: 'required', expectedSha256: 'required' },
  run_uninstaller: { bundleId: 'required' },
  sideload_import: { bundlePath: 'required', expectedSha256: 'required' },
  tail_bridge_log: { port: 'required', lines: 'optional' },
  verify_checksum: { path: 'required', expectedSha256: 'required' },
  open_external_url: { url: 'required' },
  'platform:dialog:open': { multiple: 'optional', directory: 'optional', title: 'optional' },
  'platform:dialog:save': { title: 'optional', defaultPath: 'optional', filters: 'optional' },
  'platform:download:save': { fileName: 'required', contents: 'required', filters: 'optional' },
  'platform:autostart:is_enabled': {},
  'platform:autostart:enable': {},
  'platform:autostart:disable': {},
  'platform:store:load': { path: 'required' },
  'platform:store:set': { path: 'required', key: 'required', value: 'required' },
  'platform:store:delete': { path: 'required', key: 'required' },
  'platform:store:save': { path: 'required' },
} as const satisfies Record<string, Record<string, 'required' | 'optional'>>;

type Calls = typeof CALLS;
export type CallName = keyof Calls;
type RequiredKeys<S> = { [K in keyof S]: S[K] extends 'required' ? K : never }[keyof S];
// The arguments object of a call: its required keys, and any of its optional ones.
export type CallArgs<N extends CallName> = { [K in RequiredKeys<Calls[N]>]: unknown } & {
  [K in Exclude<keyof Calls[N], RequiredKeys<Calls[N]>>]?: unknown;
};

// A call of the table as safeInvoke makes it; a call without arguments sends none.
export function call<N extends CallName, T>(
  name: N,
  ...args: keyof Calls[N] extends never ? [] : [CallArgs<N>]
): Promise<InvokeResult<T>> {
  return safeInvoke<T>(name, args[0]);
}
