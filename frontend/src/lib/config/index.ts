import type { BuildSettings } from '../../../build-settings';

declare const __BUILD_SETTINGS__: BuildSettings;

// Fixed when the front end is built; see build-settings.ts.
export const buildSettings: BuildSettings = __BUILD_SETTINGS__;
export type { BuildSettings };

declare const __FRONTEND_VERSION__: string;

// The front end's own version (package.json), shown in the status bar; the launcher's is apart.
export const FRONTEND_VERSION: string = __FRONTEND_VERSION__;
