// The front end's only road to the launcher: commands, events and platform services.
export * from './channel';
export * from './invoke';
export * from './wrappers';
export * from './events';
export * from './platform';
