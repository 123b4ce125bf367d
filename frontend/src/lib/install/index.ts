export * from './stages';
export * from './flow';
export * from './runs';
export * from './update-runs';
export * from './sessions';
