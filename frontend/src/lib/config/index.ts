import type { BuildSettings } from '../../../build-settings';

declare const __BUILD_SETTINGS__: BuildSettings;

// Fixed when the front end is built; see build-settings.ts.
export const buildSettings: BuildSettings = __BUILD_SETTINGS__;
export type { BuildSettings };
