export * from './stages';
export * from './flow';
export * from './follow';
export * from './runs';
export * from './update-runs';
export * from './sessions';
