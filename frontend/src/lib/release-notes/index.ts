export * from './feed';
export * from './parse';
export * from './hooks';
