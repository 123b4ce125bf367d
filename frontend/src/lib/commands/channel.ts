// Shape of the globals the launcher's web view injects before the page runs (docs/page-api.md).

export interface TessaryEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface TessaryGlobals {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  event: {
    listen(name: string, handler: (event: TessaryEvent) => void): Promise<() => void>;
  };
  window: {
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    close(): Promise<void>;
    startDragging(): Promise<void>;
  };
  os: {
    platform: string;
    arch: string;
    family: string;
    type: string;
    version: string;
    locale: string;
    exeExtension: string;
  };
  app: {
    getVersion(): Promise<string>;
    getName(): Promise<string>;
    getIdentifier(): Promise<string>;
  };
}

declare global {
  interface Window {
    __TESSARY__?: TessaryGlobals;
  }
}

// Read on every use, never cached, so callers always see whether the object is there now.
export function tessary(): TessaryGlobals | undefined {
  return window.__TESSARY__;
}

export const CORE_UNAVAILABLE = 'The bridge to the desktop core is unavailable in this runtime.';
