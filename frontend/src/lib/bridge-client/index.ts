// Talking to the local bridges over HTTP: the envelope reader, the base address, the AI settings
// client and the hook that loads one call.
export * from './envelope';
export * from './shape';
export * from './connection';
export * from './request';
export * from './payloads';
export * from './ai-settings-client';
export * from './use-bridge-call';
export * from './download';
