// The AI settings screens' logic: the settings state hook, setting readers and each section's
// rules. Nothing here is stored by the launcher: the bridge owns these settings.
export * from './use-ai-settings';
export * from './readers';
export * from './providers';
export * from './hosted';
export * from './autonomy';
export * from './operations';
export * from './organization';
export * from './governance';
export * from './select';
export * from './support-bundle';
export * from './provider-form';
