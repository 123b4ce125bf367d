import { safeInvoke, type InvokeResult } from './invoke';

// The page's side of its contract with the launcher: every call the page makes through `call`,
// with each argument's kind (a trailing '?' when the launcher lets it be left out), and the events
// the launcher sends. The wrappers' argument types come from here, and a test compares these
// tables with the launcher's own, so a key renamed, a kind changed or an event renamed on either
// side fails.

export interface ProxyConfig {
  scheme: 'http' | 'https';
  host: string;
  port: number;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// What the page sends for each kind of argument the launcher decodes.
interface ArgKinds {
  text: string;
  u64: number;
  u16: number;
  count: number;
  proxy: ProxyConfig;
  bool: boolean;
  any: unknown;
  fileFilters: FileFilter[];
}
export type ArgKind = keyof ArgKinds;
export type ArgSpec = ArgKind | `${ArgKind}?`;

export const CALLS = {
  get_session: {},
  sign_out: {},
  start_relay: { redirectAfter: 'text?' },
  download_artifact: { url: 'text', expectedSize: 'u64', filename: 'text', proxy: 'proxy?' },
  export_diagnostics: { payloadJson: 'text', path: 'text' },
  fetch_text: { url: 'text', proxy: 'proxy?' },
  is_installed: { bundleId: 'text' },
  notify_update_available: { product: 'text', version: 'text' },
  open_product_url: { url: 'text' },
  tessary_health_probe: { port: 'u16' },
  bridge_request: {
    url: 'text',
    method: 'text',
    headers: 'any?',
    body: 'text?',
    timeoutMs: 'count?',
  },
  restart_bridge: { port: 'u16' },
  run_installer: { path: 'text', expectedSha256: 'text' },
  run_uninstaller: { bundleId: 'text' },
  sideload_import: { bundlePath: 'text', expectedSha256: 'text' },
  tail_bridge_log: { port: 'u16', lines: 'count?' },
  verify_checksum: { path: 'text', expectedSha256: 'text' },
  open_external_url: { url: 'text' },
  'platform:dialog:open': { multiple: 'bool?', directory: 'bool?', title: 'text?' },
  'platform:dialog:save': { title: 'text?', defaultPath: 'text?', filters: 'fileFilters?' },
  'platform:download:save': { fileName: 'text', contents: 'text', filters: 'fileFilters?' },
  'platform:autostart:is_enabled': {},
  'platform:autostart:enable': {},
  'platform:autostart:disable': {},
  'platform:store:load': { path: 'text' },
  'platform:store:set': { path: 'text', key: 'text', value: 'any' },
  'platform:store:delete': { path: 'text', key: 'text' },
  'platform:store:save': { path: 'text' },
} as const satisfies Record<string, Record<string, ArgSpec>>;

// Every event the launcher sends the page.
export const EVENTS = [
  'install-progress',
  'installer-ended',
  'session-changed',
  'cloud-auth-changed',
] as const;
export type EventName = (typeof EVENTS)[number];

type Calls = typeof CALLS;
export type CallName = keyof Calls;
type RequiredKeys<S> = { [K in keyof S]: S[K] extends ArgKind ? K : never }[keyof S];
type TypeOf<S> = S extends `${infer K extends ArgKind}?`
  ? ArgKinds[K]
  : S extends ArgKind
    ? ArgKinds[S]
    : never;
// The arguments object of a call: its required keys, each of its kind's type, and any of its
// optional ones, which may also be null (as good as left out).
export type CallArgs<N extends CallName> = {
  [K in RequiredKeys<Calls[N]>]: TypeOf<Calls[N][K]>;
} & {
  [K in Exclude<keyof Calls[N], RequiredKeys<Calls[N]>>]?: TypeOf<Calls[N][K]> | null;
};

// A call of the table as safeInvoke makes it; a call without arguments sends none.
export function call<N extends CallName, T>(
  name: N,
  ...args: keyof Calls[N] extends never ? [] : [CallArgs<N>]
): Promise<InvokeResult<T>> {
  return safeInvoke<T>(name, args[0]);
}
